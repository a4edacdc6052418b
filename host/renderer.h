// The reference host: draws one scene with a translated vertex and pixel
// shader, bound exactly as include/tzshaders/abi.h and the shaders'
// interface records describe, and reads the render targets back.
//
//   auto context = VulkanContext::open(options, &error);
//   Renderer renderer(*context);
//   DrawResult drawn = renderer.draw({vs, ps}, scene, {256, 256});
//   if (!drawn.ok) ... drawn.error ...
//   drawn.frame.colors[0]  // oC0, RGBA float, row after row from the top
//
// What it does, set by set, is the guide the README gives renderer authors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/scene.h"
#include "host/vulkan_device.h"
#include "tzshaders/shader_interface.h"

namespace quillwork::host {

// A translated shader as a renderer receives it.
struct ShaderObject {
  std::string name;  // how messages name it
  std::vector<uint32_t> spirv;
  tzshaders::ShaderInterface shaderInterface;
};

struct ShaderPair {
  const ShaderObject& vertex;
  const ShaderObject& pixel;
};

struct FrameSize {
  uint32_t width = 256;
  uint32_t height = 256;
};

struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t targets = 0;  // the pixel shader's outputs: bit n oCn, bit 4 depth
  // RGBA per pixel, row after row from the top, for each target written.
  std::array<std::vector<float>, 4> colors;
  std::vector<float> depth;
  // The pixels the draw wrote (a fragment of the pair passed there), when
  // the device has a stencil format to count them with.
  bool coverageCounted = false;
  uint64_t coveredPixels = 0;
};

struct DrawResult {
  bool ok = false;
  std::string error;
  Frame frame;
};

class Renderer {
 public:
  explicit Renderer(VulkanContext& context);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Checks the pair, the scene and the frame (host/draw_checks.h), decides
  // the bindings for the device's class (host/draw_bindings.h), then draws.
  // Nothing is made before the checks pass. Pipelines are kept for later
  // draws of the same pair.
  DrawResult draw(const ShaderPair& pair, const Scene& scene, FrameSize size);

  // The layouts and pipelines kept between draws.
  struct Caches;

 private:
  VulkanContext& context_;
  std::unique_ptr<Caches> caches_;
};

}  // namespace quillwork::host
