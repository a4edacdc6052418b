// What a draw binds, decided from the contract and the device's class before
// any Vulkan object exists: the constant buffers, the fetch table, the
// texture indices with the stacked bit, the samplers at their places, or the
// reason a device without dynamic indexing cannot draw the pair right.
#include <gtest/gtest.h>

#include <bit>

#include <fmt/format.h>

#include "container/shader_container.h"
#include "host/default_scene.h"
#include "host/draw_bindings.h"

namespace quillwork::host {
namespace {

using namespace tzshaders;

ShaderInterface vertexShader(std::vector<SamplerBinding> samplers = {}, std::vector<TextureFetchConstant> textures = {}) {
  ShaderInterface s;
  s.stage = 0;
  s.bindings.vertexInputs = {{0, kUsagePosition, 0, 0}, {0, kUsageNormal, 0, 0}, {0, kUsageTexcoord, 0, 0}};
  s.bindings.samplers = std::move(samplers);
  s.bindings.textureFetchConstants = std::move(textures);
  return s;
}

ShaderInterface pixelShader(std::vector<SamplerBinding> samplers, std::vector<TextureFetchConstant> textures) {
  ShaderInterface s;
  s.stage = 1;
  s.bindings.samplers = std::move(samplers);
  s.bindings.textureFetchConstants = std::move(textures);
  return s;
}

const DeviceClass kGpu{true, "a GPU"};
const DeviceClass kLavapipe22{false, "llvmpipe (LLVM 15.0.6, 256 bits)"};

TEST(DrawBindings, ConstantsAndTheFetchTableComeFromTheScene) {
  ShaderInterface vs = vertexShader(), ps = pixelShader({}, {});
  Scene scene = defaultScene(vs, ps);
  scene.elements[1].format = VertexFormatWord{};  // NORMAL0 left out of the declaration
  scene.boolConstants[4] = 0x5u;
  scene.alphaFunction = 5;
  scene.alphaReference = 0.25f;
  scene.halfPixelOffset = true;
  scene.renderScale = {0.5f, 2.0f};
  DrawBindings b;
  std::string error;
  ASSERT_TRUE(bindDraw({vs}, {ps}, scene, 200, 100, kGpu, b, error)) << error;
  EXPECT_EQ(b.vertexConstants.c[5].y, 1.0f);
  EXPECT_EQ(b.pixelConstants.c[9].w, 1.0f);
  EXPECT_EQ(b.draw.tz_Bool[1].x, 0x5u);  // bool word 4: element 1, component 0
  EXPECT_EQ(b.draw.tz_Loop[0].x, 0x00010001u);
  EXPECT_EQ(b.draw.tz_Flags.y, 5u);
  EXPECT_EQ(b.draw.tz_Flags.z, std::bit_cast<uint32_t>(0.25f));
  EXPECT_EQ(b.draw.tz_NdcScale.y, 1.0f);
  EXPECT_EQ(b.draw.tz_NdcOffset.x, -1.0f / 200);
  EXPECT_EQ(b.draw.tz_NdcOffset.y, 1.0f / 100);
  EXPECT_EQ(b.scale.tz_RenderScale.z, 0.5f);
  EXPECT_EQ(b.scale.tz_TexInvScale[31].y, 1.0f);
  // Inputs 0 and 2 get buffers 0 and 1; the absent one a zero entry.
  ASSERT_EQ(b.vertexBuffers.size(), 2u);
  EXPECT_EQ(b.draw.tz_VertexFetch[0].x, 0u);
  EXPECT_EQ(b.draw.tz_VertexFetch[0].w, scene.elements[0].format.value);
  EXPECT_EQ(b.draw.tz_VertexFetch[1].w, 0u);
  EXPECT_EQ(b.draw.tz_VertexFetch[2].x, 1u);
  EXPECT_EQ(b.draw.tz_VertexFetch[2].z, 16u);
}

TEST(DrawBindings, FilterFieldsMapToTheSampler) {
  Texture linearMips;
  linearMips.filter = TextureFilter::Linear;
  linearMips.mipFilter = MipFilter::Linear;
  linearMips.address = TextureAddress::Mirror;
  struct FieldCase {
    SamplerBinding binding;
    SamplerState state;
  };
  const FieldCase cases[] = {
      // mag, min, mip: 0 point (nearest level), 1 linear, mip 2 the base level, 3 the fetch constant's.
      {{0, kDimension2D, 0, 0, 0}, {TextureFilter::Nearest, TextureFilter::Nearest, MipFilter::Nearest, TextureAddress::Mirror}},
      {{0, kDimension2D, 1, 0, 1}, {TextureFilter::Linear, TextureFilter::Nearest, MipFilter::Linear, TextureAddress::Mirror}},
      {{0, kDimension2D, 0, 1, 2}, {TextureFilter::Nearest, TextureFilter::Linear, MipFilter::Base, TextureAddress::Mirror}},
      {{0, kDimension2D, 3, 3, 3}, {TextureFilter::Linear, TextureFilter::Linear, MipFilter::Linear, TextureAddress::Mirror}},
      // A 3D fetch's own fields win where they name a filter.
      {{0, kDimension3D, 1, 1, 0, 0, 0, 0}, {TextureFilter::Nearest, TextureFilter::Nearest, MipFilter::Nearest, TextureAddress::Mirror}},
      {{0, kDimension3D, 0, 0, 0, 0, 3, 3}, {TextureFilter::Nearest, TextureFilter::Nearest, MipFilter::Nearest, TextureAddress::Mirror}},
      // Cube faces meet at their edges whatever the texture's address mode.
      {{0, kDimensionCube, 0, 0, 0}, {TextureFilter::Nearest, TextureFilter::Nearest, MipFilter::Nearest, TextureAddress::Clamp}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(fmt::format("mag {} min {} mip {} vol {} {} dimension {}", c.binding.magFilter, c.binding.minFilter,
                             c.binding.mipFilter, c.binding.volMagFilter, c.binding.volMinFilter, c.binding.dimension));
    EXPECT_EQ(samplerStateOf(c.binding, &linearMips), c.state);
  }
}

// The decision as a person reads it: each texture's place, each sampler
// binding's sampler (mag/min/mip filter, address mode), or the refusal.
std::string decision(const ShaderShape& vs, const ShaderShape& ps, const Scene& scene, const DeviceClass& device) {
  DrawBindings b;
  std::string error;
  if (!bindDraw(vs, ps, scene, 64, 64, device, b, error)) return "refused: " + error;
  constexpr const char* kArrays[] = {"tz_Tex2D", "tz_Tex3D", "tz_TexCube", "tz_Tex2DArray"};
  constexpr const char* kFilters[] = {"point", "linear"};
  constexpr const char* kMips[] = {"nearest", "linear", "base"};
  constexpr const char* kAddresses[] = {"wrap", "mirror", "clamp", "border"};
  std::string text;
  for (const BoundTexture& t : b.textures)
    text += fmt::format("fc{} {}[{}]; ", t.texture->fetchConstant, kArrays[size_t(t.array)], t.index);
  for (uint32_t stage = 0; stage < 2; ++stage) {
    const ShaderInterface& s = (stage == 0 ? vs : ps).shaderInterface;
    for (uint32_t i = 0; i < s.bindings.samplers.size(); ++i) {
      const uint32_t place = tableValue(stage == 0 ? b.draw.tz_VSSampler : b.draw.tz_PSSampler, i);
      const SamplerState& state = *b.samplers[place];
      text += fmt::format("{}{} s{} {}/{}/{} {}; ", stage == 0 ? "vs" : "ps", i, place, kFilters[size_t(state.mag)],
                          kFilters[size_t(state.min)], kMips[size_t(state.mip)], kAddresses[size_t(state.address)]);
    }
  }
  return text;
}

struct ShapeCase {
  const char* name;
  std::vector<SamplerBinding> vsSamplers;
  std::vector<SamplerBinding> psSamplers;
  bool psVolumeGradients;
  std::vector<std::pair<uint32_t, bool>> stacked;  // fetch constants whose 3D texture is a stack
  const char* onGpu;
  const char* onLavapipe22;  // what the expected text starts with
};

const ShapeCase kShapes[] = {
    {"OneTextureTwoSamplerStates", {}, {{3, kDimension2D, 0, 0}, {3, kDimension2D, 1, 1}}, false, {},
     "fc3 tz_Tex2D[0]; ps0 s0 point/point/nearest wrap; ps1 s1 linear/linear/nearest wrap; ",
     "refused: the pixel shader samples fetch constant 3 with two sampler states (point / point / nearest level; "
     "linear / linear / nearest level), and llvmpipe (LLVM 15.0.6, 256 bits) cannot index sampled-image arrays "
     "dynamically (no shaderSampledImageArrayDynamicIndexing): it samples each texture with the sampler at the "
     "texture's own place, one sampler"},
    {"StackedVolumeBesideACube", {}, {{0, kDimension3D}, {1, kDimensionCube}}, false, {{0, true}},
     "fc0 tz_Tex2DArray[0]; fc1 tz_TexCube[0]; ps0 s0 point/point/nearest wrap; ps1 s1 point/point/nearest clamp; ",
     "refused: the stacked 3D texture of fetch constant 0 is texture descriptor 32 of its stage (the arrays it sees, "
     "in set order), past the 32 samplers"},
    {"VolumeWithRegisterGradients", {}, {{0, kDimension3D}}, true, {},
     "fc0 tz_Tex3D[0]; ps0 s0 point/point/nearest wrap; ",
     "refused: the pixel shader samples a 3D texture with gradients from registers, and llvmpipe (LLVM 15.0.6, 256 "
     "bits) cannot index sampled-image arrays dynamically (no shaderSampledImageArrayDynamicIndexing): its compiler "
     "crashes on such a sample"},
    {"MinifiedMinPointMagLinear", {}, {{0, kDimension2D, 1, 0}}, false, {},
     "fc0 tz_Tex2D[0]; ps0 s0 linear/point/nearest wrap; ", "fc0 tz_Tex2D[0]; ps0 s0 linear/point/nearest wrap; "},
    {"TwoDimensionsInOneStage", {}, {{0, kDimension2D}, {1, kDimensionCube}}, false, {},
     "fc0 tz_Tex2D[0]; fc1 tz_TexCube[0]; ps0 s0 point/point/nearest wrap; ps1 s1 point/point/nearest clamp; ",
     "refused: the pixel shader samples 1D or 2D textures beside 3D or cube ones"},
    // 3D alone: the stack follows the 16 3D descriptors, within the samplers.
    {"TrueAndStackedVolumes", {}, {{0, kDimension3D}, {1, kDimension3D, 0, 0, 0, 0, 1, 1}}, false, {{1, true}},
     "fc0 tz_Tex3D[0]; fc1 tz_Tex2DArray[0]; ps0 s0 point/point/nearest wrap; ps1 s1 linear/linear/nearest wrap; ",
     "fc0 tz_Tex3D[0]; fc1 tz_Tex2DArray[0]; ps0 s0 point/point/nearest wrap; ps1 s16 linear/linear/nearest wrap; "},
    // Two stages each see their own arrays from unit 0: the cube moves on to
    // index 1, where the sampler is free for its state.
    {"VertexAndPixelShaderShareUnitZero", {{0, kDimension2D, 1, 1}}, {{1, kDimensionCube}}, false, {},
     "fc0 tz_Tex2D[0]; fc1 tz_TexCube[0]; vs0 s0 linear/linear/nearest wrap; ps0 s1 point/point/nearest clamp; ",
     "fc0 tz_Tex2D[0]; fc1 tz_TexCube[1]; vs0 s0 linear/linear/nearest wrap; ps0 s1 point/point/nearest clamp; "},
    {"TwoTexturesOneState", {}, {{0, kDimension2D}, {1, kDimension2D}}, false, {},
     "fc0 tz_Tex2D[0]; fc1 tz_Tex2D[1]; ps0 s0 point/point/nearest wrap; ps1 s0 point/point/nearest wrap; ",
     "fc0 tz_Tex2D[0]; fc1 tz_Tex2D[1]; ps0 s0 point/point/nearest wrap; ps1 s1 point/point/nearest wrap; "},
};

TEST(DrawBindings, EachShapeDrawsOrIsRefusedByDeviceClass) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.name);
    auto texturesOf = [](const std::vector<SamplerBinding>& samplers) {
      std::vector<TextureFetchConstant> textures;
      for (const SamplerBinding& s : samplers) {
        bool known = false;
        for (const TextureFetchConstant& t : textures) known = known || t.fetchConstant == s.fetchConstant;
        if (!known) textures.push_back({s.fetchConstant, s.dimension});
      }
      return textures;
    };
    ShaderInterface vs = vertexShader(c.vsSamplers, texturesOf(c.vsSamplers));
    ShaderInterface ps = pixelShader(c.psSamplers, texturesOf(c.psSamplers));
    Scene scene = defaultScene(vs, ps);
    for (auto [fetchConstant, stacked] : c.stacked)
      for (Texture& t : scene.textures)
        if (t.fetchConstant == fetchConstant) t.stacked = stacked;
    const ShaderShape vsShape{vs}, psShape{ps, c.psVolumeGradients};
    EXPECT_EQ(decision(vsShape, psShape, scene, kGpu), c.onGpu);
    const std::string stock = decision(vsShape, psShape, scene, kLavapipe22);
    EXPECT_EQ(stock.rfind(c.onLavapipe22, 0), 0u) << stock;
  }
}

// The stacked bit marks a stack's index; only the arrays a stage indexes are
// visible to it on a device without dynamic indexing, every array elsewhere.
TEST(DrawBindings, StackedIndicesAndVisibility) {
  ShaderInterface vs = vertexShader();
  ShaderInterface ps = pixelShader({{5, kDimension3D}, {7, kDimension3D}}, {{5, kDimension3D}, {7, kDimension3D}});
  Scene scene = defaultScene(vs, ps);
  scene.textures[0].stacked = true;
  DrawBindings gpu, stock;
  std::string error;
  ASSERT_TRUE(bindDraw({vs}, {ps}, scene, 64, 64, kGpu, gpu, error)) << error;
  ASSERT_TRUE(bindDraw({vs}, {ps}, scene, 64, 64, kLavapipe22, stock, error)) << error;
  EXPECT_EQ(gpu.draw.tz_TextureIndex[1].y, 0u | kStackedTextureBit);  // 5: tz_Tex2DArray[0]
  EXPECT_EQ(gpu.draw.tz_TextureIndex[1].w, 0u);                       // 7: tz_Tex3D[0]
  EXPECT_EQ(gpu.visibility, kEveryStageSeesEveryArray);
  // The pixel shader sees the 3D array (bit 3) and the stacked one (7).
  EXPECT_EQ(stock.visibility, (1u << 3) | (1u << 7));
}

}  // namespace
}  // namespace quillwork::host
