#include "host/draw_bindings.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

namespace quillwork::host {
namespace {

using namespace tzshaders;

// Set 0: the stages' float constants, the bool and loop constants, the clip,
// viewport and alpha-test state, the render scale.
void fillConstants(const Scene& scene, float viewportWidth, float viewportHeight, DrawBindings& b) {
  for (size_t i = 0; i < 256; ++i) {
    const host::Float4& v = scene.vertexConstants[i];
    const host::Float4& p = scene.pixelConstants[i];
    b.vertexConstants.c[i] = {v[0], v[1], v[2], v[3]};
    b.pixelConstants.c[i] = {p[0], p[1], p[2], p[3]};
  }
  TZDrawConstants& d = b.draw;
  for (uint32_t i = 0; i < 8; ++i) tableValue(d.tz_Bool, i) = scene.boolConstants[i];
  for (uint32_t i = 0; i < 32; ++i) tableValue(d.tz_Loop, i) = scene.loopConstants[i];
  // The guest's clip space is Direct3D's. SPIR-V vertex shaders turn y over
  // into Vulkan's themselves (DXC's -fvk-invert-y, after this mapping), so
  // the scale stays 1 for both targets. Direct3D 9's pixel centres sit half
  // a pixel up and left of the host's.
  d.tz_NdcScale = {1.0f, 1.0f, 1.0f, 0.0f};
  if (scene.halfPixelOffset) d.tz_NdcOffset = {-1.0f / viewportWidth, 1.0f / viewportHeight, 0.0f, 0.0f};
  for (uint32_t p = 0; p < 6; ++p)
    d.tz_ClipPlane[p] = {scene.clipPlanes[p][0], scene.clipPlanes[p][1], scene.clipPlanes[p][2], scene.clipPlanes[p][3]};
  d.tz_Flags.x = scene.clipPlaneMask & 0x3Fu;
  d.tz_Flags.y = scene.alphaFunction;
  d.tz_Flags.z = std::bit_cast<uint32_t>(scene.alphaReference);
  b.scale.tz_RenderScale = {1.0f, 1.0f, scene.renderScale[0], scene.renderScale[1]};
  // The host's textures have the guest's sizes.
  for (tzshaders::Float4& s : b.scale.tz_TexInvScale) s = {1.0f, 1.0f, 1.0f, 1.0f};
}

// Set 6 and the fetch table: one buffer per element, in the guest's byte order.
void bindVertexData(const ShaderInterface& vertex, const Scene& scene, DrawBindings& b) {
  for (size_t binding = 0; binding < vertex.bindings.vertexInputs.size(); ++binding) {
    const VertexInput& input = vertex.bindings.vertexInputs[binding];
    const VertexElement* e = scene.element(input.usage, input.usageIndex);
    // An entry left at zero has format 0: the shader reads (0, 0, 0, 1).
    if (!e || e->format.format() == 0) continue;
    b.draw.tz_VertexFetch[binding] = {uint32_t(b.vertexBuffers.size()), e->offset, e->stride, e->format.value};
    std::vector<uint8_t>& bytes = b.vertexBuffers.emplace_back(e->bytes);
    bytes.resize((std::max<size_t>(bytes.size(), 4) + 3) / 4 * 4, 0);
  }
}

// Sets 1-4: each texture the shaders sample, once, in its array, its index
// (with the stacked bit) in tz_TextureIndex.
bool bindTextures(const ShaderInterface& vertex, const ShaderInterface& pixel, const Scene& scene, DrawBindings& b,
                  std::string& error) {
  std::array<uint32_t, 4> used{};
  for (const ShaderInterface* s : {&vertex, &pixel}) {
    for (const TextureFetchConstant& fetch : s->bindings.textureFetchConstants) {
      auto bound = std::find_if(b.textures.begin(), b.textures.end(),
                                [&](const BoundTexture& t) { return t.texture->fetchConstant == fetch.fetchConstant; });
      if (bound != b.textures.end()) continue;
      const Texture* t = scene.texture(fetch.fetchConstant);
      TextureArray array = textureArrayOf(*t);
      uint32_t& count = used[size_t(array)];
      if (count >= kTextureArrayCounts[size_t(array)]) {
        error = fmt::format("more textures of one kind than its array holds ({})", kTextureArrayCounts[size_t(array)]);
        return false;
      }
      b.textures.push_back({t, array, count});
      tableValue(b.draw.tz_TextureIndex, fetch.fetchConstant) =
          count | (array == TextureArray::Stack ? kStackedTextureBit : 0u);
      ++count;
    }
  }
  return true;
}

// The fetch instruction's filter field: 0 point, 1 linear; the other values
// leave the choice to the fetch constant (the scene's texture).
TextureFilter filterOf(uint32_t field, TextureFilter fromTexture) {
  if (field == 0) return TextureFilter::Nearest;
  if (field == 1) return TextureFilter::Linear;
  return fromTexture;
}

// Set 5 and the shaders' sampler tables. Each sampler sits at the place its
// texture has among every texture descriptor its stage sees (the arrays in
// set order) where that is free: a device without dynamic indexing of
// sampled-image arrays (Mesa's lavapipe 22) pairs texture and sampler units
// as OpenGL does, sampling texture descriptor i with sampler i whatever index
// the shader reads. That is also why each stage sees only the arrays it
// indexes. Elsewhere any place would do.
bool bindSamplers(const ShaderInterface& shader, uint32_t stage, const Scene& scene, uint32_t visibility,
                  DrawBindings& b, std::string& error) {
  for (uint32_t i = 0; i < shader.bindings.samplers.size(); ++i) {
    const SamplerBinding& binding = shader.bindings.samplers[i];
    const Texture* t = scene.texture(binding.fetchConstant);
    const TextureFilter fallback = t ? t->filter : TextureFilter::Nearest;
    const bool volume = binding.dimension == kDimension3D;
    SamplerState state;
    state.mag = filterOf(volume && binding.volMagFilter < 2 ? binding.volMagFilter : binding.magFilter, fallback);
    state.min = filterOf(volume && binding.volMinFilter < 2 ? binding.volMinFilter : binding.minFilter, fallback);
    state.address = binding.dimension == kDimensionCube ? TextureAddress::Clamp : t ? t->address : TextureAddress::Wrap;

    uint32_t wanted = kSamplerCount;
    for (const BoundTexture& bt : b.textures) {
      if (bt.texture->fetchConstant != binding.fetchConstant) continue;
      wanted = bt.index;
      for (size_t a = 0; a < size_t(bt.array); ++a)
        if ((visibility >> (2 * a + stage)) & 1u) wanted += kTextureArrayCounts[a];
    }
    std::optional<uint32_t> chosen;
    auto fits = [&](uint32_t at) { return !b.samplers[at] || *b.samplers[at] == state; };
    if (wanted < kSamplerCount && fits(wanted)) chosen = wanted;
    for (uint32_t at = 0; at < kSamplerCount && !chosen; ++at)
      if (b.samplers[at] == state) chosen = at;
    for (uint32_t at = 0; at < kSamplerCount && !chosen; ++at)
      if (!b.samplers[at]) chosen = at;
    if (!chosen) {
      error = fmt::format("more than {} distinct samplers", kSamplerCount);
      return false;
    }
    b.samplers[*chosen] = state;
    tableValue(stage == 0 ? b.draw.tz_VSSampler : b.draw.tz_PSSampler, i) = *chosen;
  }
  return true;
}

}  // namespace

TextureArray textureArrayOf(const Texture& t) {
  if (t.dimension == kDimension3D) return t.stacked ? TextureArray::Stack : TextureArray::Volume;
  if (t.dimension == kDimensionCube) return TextureArray::Cube;
  return TextureArray::Flat;
}

uint32_t textureVisibility(const ShaderInterface& vertex, const ShaderInterface& pixel) {
  uint32_t visibility = 0;
  for (uint32_t stage = 0; stage < 2; ++stage) {
    for (const SamplerBinding& s : (stage == 0 ? vertex : pixel).bindings.samplers) {
      auto see = [&](TextureArray a) { visibility |= 1u << (2 * uint32_t(a) + stage); };
      if (s.dimension == kDimension3D) {
        see(TextureArray::Volume);
        see(TextureArray::Stack);
      } else {
        see(s.dimension == kDimensionCube ? TextureArray::Cube : TextureArray::Flat);
      }
    }
  }
  return visibility;
}

bool bindDraw(const ShaderInterface& vertex, const ShaderInterface& pixel, const Scene& scene, float viewportWidth,
              float viewportHeight, uint32_t visibility, DrawBindings& bindings, std::string& error) {
  fillConstants(scene, viewportWidth, viewportHeight, bindings);
  bindVertexData(vertex, scene, bindings);
  return bindTextures(vertex, pixel, scene, bindings, error) &&
         bindSamplers(vertex, 0, scene, visibility, bindings, error) &&
         bindSamplers(pixel, 1, scene, visibility, bindings, error);
}

}  // namespace quillwork::host
