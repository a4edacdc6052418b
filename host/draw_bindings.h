// What one draw binds, decided from the contract and the device's class
// alone: the four constant buffers filled from the scene with abi.h's own
// structures, the vertex data behind the fetch table, the textures with their
// places in the arrays and their indices, the samplers at theirs, and which
// stage sees which texture array. host/renderer.cpp turns this into Vulkan
// objects; a renderer of another API binds the same.
//
// Two classes of device:
// - With dynamic indexing of sampled-image arrays
//   (shaderSampledImageArrayDynamicIndexing, every desktop GPU, Mesa 23 and
//   later): the general binding. Every array is visible to both stages,
//   textures take the next index of their array, samplers one place per
//   distinct state.
// - Without it (Mesa's lavapipe 22, as in Debian 12): such a device compiles
//   a sample from an array indexed by a buffer value into a switch over every
//   texture descriptor the stage sees (the arrays in set order, each whole),
//   and samples texture descriptor u with sampler descriptor u, whatever
//   sampler the shader names, as OpenGL's texture units pair. The host draws
//   right there by showing each stage only the arrays it indexes and putting
//   each texture where the sampler at its unit is the one its fetches want;
//   what cannot be drawn right so is refused, with the reason, before
//   anything is made (a texture sampled with two sampler states, a unit past
//   the 32 samplers, 2D samples beside 3D or cube ones, 3D samples with
//   gradients from registers: its compiler crashes on the last two).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/scene.h"
#include "tzshaders/abi.h"
#include "tzshaders/shader_interface.h"

namespace quillwork::host {

// The texture arrays, in set order: 2D (1D and 2D textures), 3D, cube, and
// stacked 3D (a 2D array per texture).
enum class TextureArray : uint8_t { Flat = 0, Volume = 1, Cube = 2, Stack = 3 };
inline constexpr uint32_t kTextureArrayCounts[4] = {tzshaders::kTexture2DCount, tzshaders::kTexture3DCount,
                                                     tzshaders::kTextureCubeCount, tzshaders::kTexture2DArrayCount};

TextureArray textureArrayOf(const Texture& texture);

// Which stages see which texture arrays: bit 2a + s for array a and stage s
// (0 vertex, 1 pixel).
inline constexpr uint32_t kEveryStageSeesEveryArray = 0xFFu;

// The arrays each stage's code indexes: 1D and 2D fetches the 2D array, 3D
// fetches both the 3D and the stacked array (the code picks one by the
// texture index's bit 31), cube fetches the cube array.
uint32_t textureVisibility(const tzshaders::ShaderInterface& vertex, const tzshaders::ShaderInterface& pixel);

// One shader as the binding decision sees it: its interface record, and
// what its code does that the record does not say.
struct ShaderShape {
  const tzshaders::ShaderInterface& shaderInterface;
  // A 3D fetch samples with gradients from registers (samplesVolumeWithGradients).
  bool volumeGradients = false;
};

// What of the device decides how a draw binds.
struct DeviceClass {
  bool dynamicIndexing = true;  // shaderSampledImageArrayDynamicIndexing
  std::string name;             // for messages
};

struct BoundTexture {
  const Texture* texture = nullptr;
  TextureArray array = TextureArray::Flat;
  uint32_t index = 0;  // in its array
};

// A sampler as the fetch instruction's filter fields and the texture ask
// for it. The LOD range is always open, so that a minified fetch takes the
// min filter; MipFilter::Base keeps it to level 0.
struct SamplerState {
  TextureFilter mag = TextureFilter::Nearest;
  TextureFilter min = TextureFilter::Nearest;
  MipFilter mip = MipFilter::Nearest;
  TextureAddress address = TextureAddress::Wrap;  // cube textures always clamp to their edges
  bool operator==(const SamplerState&) const = default;
};

// The sampler a sampler binding of a shader asks for: its filter fields (0
// point, 1 linear; mip 2 the base level; the other values leave the choice
// to the fetch constant, the scene's texture), the texture's address mode.
SamplerState samplerStateOf(const tzshaders::SamplerBinding& binding, const Texture* texture);

struct DrawBindings {
  tzshaders::FloatConstants vertexConstants{};
  tzshaders::FloatConstants pixelConstants{};
  tzshaders::TZDrawConstants draw{};
  tzshaders::TZScaleConstants scale{};
  std::vector<std::vector<uint8_t>> vertexBuffers;  // tz_Buffer[i], padded to whole dwords
  std::vector<BoundTexture> textures;
  std::array<std::optional<SamplerState>, tzshaders::kSamplerCount> samplers;  // tz_Sampler[i]
  uint32_t visibility = kEveryStageSeesEveryArray;  // which stage sees which texture array
};

// Fills the bindings of drawing the scene with the pair, on a device of the
// class, in a viewport of the given size. False with the reason when the
// scene needs more textures of one kind, or more distinct samplers, than the
// arrays hold, or when a device without dynamic indexing cannot draw the
// pair right.
bool bindDraw(const ShaderShape& vertex, const ShaderShape& pixel, const Scene& scene, float viewportWidth,
              float viewportHeight, const DeviceClass& device, DrawBindings& bindings, std::string& error);

}  // namespace quillwork::host
