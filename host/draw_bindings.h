// What one draw binds, decided from the contract alone: the four constant
// buffers filled from the scene with abi.h's own structures, the vertex data
// behind the fetch table, the textures with their places in the arrays and
// their indices, the samplers at theirs. host/renderer.cpp turns this into
// Vulkan objects; a renderer of another API binds the same.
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

// Which stages index which texture arrays: bit 2a + s for array a and stage s
// (0 vertex, 1 pixel). 1D and 2D fetches index the 2D array, 3D fetches both
// the 3D and the stacked array (the code picks one by the texture index's
// bit 31), cube fetches the cube array.
uint32_t textureVisibility(const tzshaders::ShaderInterface& vertex, const tzshaders::ShaderInterface& pixel);

struct BoundTexture {
  const Texture* texture = nullptr;
  TextureArray array = TextureArray::Flat;
  uint32_t index = 0;  // in its array
};

struct SamplerState {
  TextureFilter mag = TextureFilter::Nearest;
  TextureFilter min = TextureFilter::Nearest;
  TextureAddress address = TextureAddress::Wrap;  // cube textures always clamp to their edges
  bool operator==(const SamplerState&) const = default;
};

struct DrawBindings {
  tzshaders::FloatConstants vertexConstants{};
  tzshaders::FloatConstants pixelConstants{};
  tzshaders::TZDrawConstants draw{};
  tzshaders::TZScaleConstants scale{};
  std::vector<std::vector<uint8_t>> vertexBuffers;  // tz_Buffer[i], padded to whole dwords
  std::vector<BoundTexture> textures;
  std::array<std::optional<SamplerState>, tzshaders::kSamplerCount> samplers;  // tz_Sampler[i]
};

// Fills the bindings of drawing the scene with the pair in a viewport of the
// given size; visibility as textureVisibility gives it. False with the
// reason when the scene needs more textures of one kind, or more distinct
// samplers, than the arrays hold.
bool bindDraw(const tzshaders::ShaderInterface& vertex, const tzshaders::ShaderInterface& pixel, const Scene& scene,
              float viewportWidth, float viewportHeight, uint32_t visibility, DrawBindings& bindings,
              std::string& error);

}  // namespace quillwork::host
