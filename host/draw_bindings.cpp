#include "host/draw_bindings.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

namespace quillwork::host {
namespace {

using namespace tzshaders;

constexpr const char* kStageNames[2] = {"vertex shader", "pixel shader"};
constexpr const char* kArrayNames[4] = {"2D", "3D", "cube", "stacked 3D"};
constexpr const char* kFilterNames[2] = {"point", "linear"};
constexpr const char* kMipNames[3] = {"nearest level", "linear between levels", "base level"};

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

std::string stateText(const SamplerState& s) {
  return fmt::format("{} / {} / {}", kFilterNames[size_t(s.mag)], kFilterNames[size_t(s.min)], kMipNames[size_t(s.mip)]);
}

// A sampler binding of a stage, with the state it asks for.
struct SamplerUse {
  uint32_t stage = 0;
  uint32_t binding = 0;
  uint32_t fetchConstant = 0;
  SamplerState state;
};

std::vector<SamplerUse> samplerUses(const ShaderInterface& vertex, const ShaderInterface& pixel, const Scene& scene) {
  std::vector<SamplerUse> uses;
  for (uint32_t stage = 0; stage < 2; ++stage) {
    const std::vector<SamplerBinding>& samplers = (stage == 0 ? vertex : pixel).bindings.samplers;
    for (uint32_t i = 0; i < samplers.size(); ++i)
      uses.push_back({stage, i, samplers[i].fetchConstant, samplerStateOf(samplers[i], scene.texture(samplers[i].fetchConstant))});
  }
  return uses;
}

// The fetch constants the pair samples, each once, vertex shader first.
std::vector<const Texture*> sampledTextures(const ShaderInterface& vertex, const ShaderInterface& pixel,
                                            const Scene& scene) {
  std::vector<const Texture*> textures;
  for (const ShaderInterface* s : {&vertex, &pixel}) {
    for (const TextureFetchConstant& fetch : s->bindings.textureFetchConstants) {
      const Texture* t = scene.texture(fetch.fetchConstant);
      if (t && std::find(textures.begin(), textures.end(), t) == textures.end()) textures.push_back(t);
    }
  }
  return textures;
}

void setSamplerTable(DrawBindings& b, const SamplerUse& use, uint32_t place) {
  tableValue(use.stage == 0 ? b.draw.tz_VSSampler : b.draw.tz_PSSampler, use.binding) = place;
}

void setTextureIndex(DrawBindings& b, const Texture* t, TextureArray array, uint32_t index) {
  b.textures.push_back({t, array, index});
  tableValue(b.draw.tz_TextureIndex, t->fetchConstant) = index | (array == TextureArray::Stack ? kStackedTextureBit : 0u);
}

// Sets 1-5 as a GPU binds them: each texture the next index of its array,
// each distinct sampler state one place.
bool bindGeneral(const std::vector<const Texture*>& textures, const std::vector<SamplerUse>& uses, DrawBindings& b,
                 std::string& error) {
  std::array<uint32_t, 4> used{};
  for (const Texture* t : textures) {
    const TextureArray array = textureArrayOf(*t);
    uint32_t& count = used[size_t(array)];
    if (count >= kTextureArrayCounts[size_t(array)]) {
      error = fmt::format("more {} textures than their array holds ({})", kArrayNames[size_t(array)],
                          kTextureArrayCounts[size_t(array)]);
      return false;
    }
    setTextureIndex(b, t, array, count++);
  }
  for (const SamplerUse& use : uses) {
    auto place = std::find(b.samplers.begin(), b.samplers.end(), use.state);
    if (place == b.samplers.end()) place = std::find(b.samplers.begin(), b.samplers.end(), std::nullopt);
    if (place == b.samplers.end()) {
      error = fmt::format("more than {} distinct samplers", kSamplerCount);
      return false;
    }
    *place = use.state;
    setSamplerTable(b, use, uint32_t(place - b.samplers.begin()));
  }
  return true;
}

// What a stage's code makes impossible on a device without dynamic indexing,
// whatever the binding: its compiler takes every sample against every
// texture descriptor the stage sees.
std::string stageProblem(const ShaderShape& shape, uint32_t stage, const std::string& device) {
  bool flat = false, deep = false;
  for (const SamplerBinding& s : shape.shaderInterface.bindings.samplers)
    (s.dimension == kDimension1D || s.dimension == kDimension2D ? flat : deep) = true;
  if (flat && deep) {
    return fmt::format(
        "the {} samples 1D or 2D textures beside 3D or cube ones, and {} cannot index sampled-image arrays "
        "dynamically (no shaderSampledImageArrayDynamicIndexing): it compiles each sample against every texture the "
        "stage sees, and a 2D sample against a 3D or cube texture crashes its compiler",
        kStageNames[stage], device);
  }
  if (shape.volumeGradients) {
    return fmt::format(
        "the {} samples a 3D texture with gradients from registers, and {} cannot index sampled-image arrays "
        "dynamically (no shaderSampledImageArrayDynamicIndexing): its compiler crashes on such a sample",
        kStageNames[stage], device);
  }
  return {};
}

// Sets 1-5 for a device that samples texture descriptor u of a stage (the
// visible arrays in set order, each whole) with sampler descriptor u. Each
// texture takes the first index of its array at which, in every stage that
// samples it, its unit is one of the samplers and holds the state its
// fetches want or none yet.
bool bindByUnits(const std::vector<const Texture*>& textures, const std::vector<SamplerUse>& uses,
                 const DeviceClass& device, DrawBindings& b, std::string& error) {
  auto unitsBefore = [&](uint32_t stage, TextureArray array) {
    uint32_t units = 0;
    for (uint32_t a = 0; a < uint32_t(array); ++a)
      if ((b.visibility >> (2 * a + stage)) & 1u) units += kTextureArrayCounts[a];
    return units;
  };
  std::array<std::vector<bool>, 4> taken;
  for (size_t a = 0; a < 4; ++a) taken[a].assign(kTextureArrayCounts[a], false);
  for (const Texture* t : textures) {
    const TextureArray array = textureArrayOf(*t);
    std::vector<const SamplerUse*> mine;
    for (const SamplerUse& use : uses) {
      if (use.fetchConstant != t->fetchConstant) continue;
      for (const SamplerUse* other : mine) {
        if (other->stage == use.stage && !(other->state == use.state)) {
          error = fmt::format(
              "the {} samples fetch constant {} with two sampler states ({}; {}), and {} cannot index sampled-image "
              "arrays dynamically (no shaderSampledImageArrayDynamicIndexing): it samples each texture with the "
              "sampler at the texture's own place, one sampler",
              kStageNames[use.stage], t->fetchConstant, stateText(other->state), stateText(use.state), device.name);
          return false;
        }
      }
      mine.push_back(&use);
    }
    std::optional<uint32_t> chosen;
    uint32_t lowestUnit = UINT32_MAX;
    for (uint32_t index = 0; index < kTextureArrayCounts[size_t(array)] && !chosen; ++index) {
      if (taken[size_t(array)][index]) continue;
      bool fits = true;
      for (const SamplerUse* use : mine) {
        const uint32_t unit = unitsBefore(use->stage, array) + index;
        lowestUnit = std::min(lowestUnit, unit);
        fits = fits && unit < kSamplerCount && (!b.samplers[unit] || *b.samplers[unit] == use->state);
      }
      if (fits) chosen = index;
    }
    if (!chosen) {
      error = lowestUnit >= kSamplerCount
                  ? fmt::format("the {} texture of fetch constant {} is texture descriptor {} of its stage (the arrays "
                                "it sees, in set order), past the {} samplers, and {} cannot index sampled-image "
                                "arrays dynamically (no shaderSampledImageArrayDynamicIndexing): it samples "
                                "descriptor u with sampler u",
                                kArrayNames[size_t(array)], t->fetchConstant, lowestUnit, kSamplerCount, device.name)
                  : fmt::format("no place for the texture of fetch constant {} whose sampler is free on {}, which "
                                "samples texture descriptor u with sampler u (no "
                                "shaderSampledImageArrayDynamicIndexing)",
                                t->fetchConstant, device.name);
      return false;
    }
    taken[size_t(array)][*chosen] = true;
    setTextureIndex(b, t, array, *chosen);
    for (const SamplerUse* use : mine) {
      const uint32_t unit = unitsBefore(use->stage, array) + *chosen;
      b.samplers[unit] = use->state;
      setSamplerTable(b, *use, unit);
    }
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

SamplerState samplerStateOf(const SamplerBinding& binding, const Texture* t) {
  const TextureFilter fallback = t ? t->filter : TextureFilter::Nearest;
  auto filterOf = [&](uint32_t field) {
    return field == 0 ? TextureFilter::Nearest : field == 1 ? TextureFilter::Linear : fallback;
  };
  // A 3D fetch's own filter fields, where they name one, override the others.
  const bool volume = binding.dimension == kDimension3D;
  SamplerState state;
  state.mag = filterOf(volume && binding.volMagFilter < 2 ? binding.volMagFilter : binding.magFilter);
  state.min = filterOf(volume && binding.volMinFilter < 2 ? binding.volMinFilter : binding.minFilter);
  state.mip = binding.mipFilter < 3 ? MipFilter(binding.mipFilter) : t ? t->mipFilter : MipFilter::Nearest;
  state.address = binding.dimension == kDimensionCube ? TextureAddress::Clamp : t ? t->address : TextureAddress::Wrap;
  return state;
}

bool bindDraw(const ShaderShape& vertex, const ShaderShape& pixel, const Scene& scene, float viewportWidth,
              float viewportHeight, const DeviceClass& device, DrawBindings& bindings, std::string& error) {
  const ShaderInterface& vs = vertex.shaderInterface;
  const ShaderInterface& ps = pixel.shaderInterface;
  fillConstants(scene, viewportWidth, viewportHeight, bindings);
  bindVertexData(vs, scene, bindings);
  const std::vector<const Texture*> textures = sampledTextures(vs, ps, scene);
  const std::vector<SamplerUse> uses = samplerUses(vs, ps, scene);
  if (device.dynamicIndexing) {
    bindings.visibility = kEveryStageSeesEveryArray;
    return bindGeneral(textures, uses, bindings, error);
  }
  for (uint32_t stage = 0; stage < 2; ++stage) {
    error = stageProblem(stage == 0 ? vertex : pixel, stage, device.name);
    if (!error.empty()) return false;
  }
  // Each stage sees only the arrays it indexes: the others would count
  // among its texture descriptors and push its textures past the samplers.
  bindings.visibility = textureVisibility(vs, ps);
  return bindByUnits(textures, uses, device, bindings, error);
}

}  // namespace quillwork::host
