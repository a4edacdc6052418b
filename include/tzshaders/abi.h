// The renderer's side of the binding ABI of quillwork's translated shaders.
//
// hlsl/prelude.hlsl is the shader side of the same contract. The two change
// together, and kAbiVersion is raised whenever either of them changes: packs
// record it, and a renderer must refuse shaders built for another version.
#pragma once

#include <cstdint>
#include <vector>

namespace tzshaders {

inline constexpr uint32_t kAbiVersion = 2;

// One vertex binding the shader reads: binding b is entry b of vertexInputs.
struct VertexInput {
  uint8_t kind = 0;  // 0: an element of the container's vertex declaration
  uint8_t usage = 0;
  uint8_t usageIndex = 0;
  uint8_t fetchConstant = 0;  // 0 for kind 0
  bool operator==(const VertexInput&) const = default;
};

// Texture dimensions as the texture fetch instruction encodes them.
enum : uint8_t { kDimension1D = 0, kDimension2D = 1, kDimension3D = 2, kDimensionCube = 3 };

// One sampler binding: the fetch constant and the filter fields of the fetch
// instructions that share it. Binding b is entry b of samplers; the renderer
// fills tz_VSSampler / tz_PSSampler in this order.
struct SamplerBinding {
  uint8_t fetchConstant = 0;
  uint8_t dimension = 0;
  uint8_t magFilter = 0;
  uint8_t minFilter = 0;
  uint8_t mipFilter = 0;
  uint8_t anisoFilter = 0;
  uint8_t volMagFilter = 0;
  uint8_t volMinFilter = 0;
  bool operator==(const SamplerBinding&) const = default;
};

// A texture fetch constant the shader samples, with the dimension of its first use.
struct TextureFetchConstant {
  uint8_t fetchConstant = 0;
  uint8_t dimension = 0;
  bool operator==(const TextureFetchConstant&) const = default;
};

inline constexpr uint32_t kMaxVertexInputs = 16;
inline constexpr uint32_t kMaxSamplerBindings = 32;

// What a translated shader expects the renderer to bind.
struct ShaderBindings {
  std::vector<VertexInput> vertexInputs;
  std::vector<SamplerBinding> samplers;
  std::vector<TextureFetchConstant> textureFetchConstants;
  bool operator==(const ShaderBindings&) const = default;
};

// The renderer's entry for one vertex binding in tz_VertexFetch.
struct VertexBinding {
  uint32_t bufferIndex = 0;  // into tz_Buffer
  uint32_t byteOffset = 0;   // of the element within a vertex
  uint32_t byteStride = 0;   // of a vertex
  uint32_t format = 0;       // the element's VertexFormatWord
};

}  // namespace tzshaders
