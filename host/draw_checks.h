// What a user gets wrong when pairing shaders with a scene, found before
// anything is drawn so that it is said plainly instead of showing as a black
// image: two shaders of one stage, interpolators the pixel shader reads and
// the vertex shader does not write, vertex data missing or shorter than the
// draw reads, textures missing for the fetch constants the shaders sample.
#pragma once

#include <cstdint>
#include <string>

#include "host/scene.h"
#include "host/vulkan_loader.h"
#include "tzshaders/shader_interface.h"

namespace quillwork::host {

// The first problem of drawing the scene with the pair, named as a user
// reads it ("the pixel shader reads TEXCOORD1, which the vertex shader does
// not write"); empty when there is none.
std::string checkDraw(const tzshaders::ShaderInterface& vertex, const tzshaders::ShaderInterface& pixel,
                      const Scene& scene);

// What the frame's targets may take together (colour targets of 16 bytes a
// pixel, depth and stencil): beyond it the frame is refused, not attempted.
inline constexpr uint64_t kMaxFrameBytes = 512ull << 20;

// Sizes the device cannot take or the host does not attempt, found from the
// device's limits before any object is made, each named by the scene's key
// ("textures[2].size: 8192 x 8192 x 1 is beyond the device's
// maxImageDimension2D of 4096"): the frame, the viewport, every texture and
// vertex element. colorTargets is how many colour targets the frame has.
std::string checkSizes(const Scene& scene, uint32_t width, uint32_t height, uint32_t colorTargets,
                       const VkPhysicalDeviceLimits& limits);

}  // namespace quillwork::host
