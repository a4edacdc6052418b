// What a draw binds, decided from the contract before any Vulkan object
// exists: the constant buffers, the fetch table, the texture indices with the
// stacked bit, the samplers at their textures' places.
#include <gtest/gtest.h>

#include <bit>

#include "container/shader_container.h"
#include "host/default_scene.h"
#include "host/draw_bindings.h"

namespace quillwork::host {
namespace {

using namespace tzshaders;

ShaderInterface vertexShader() {
  ShaderInterface s;
  s.stage = 0;
  s.bindings.vertexInputs = {{0, kUsagePosition, 0, 0}, {0, kUsageNormal, 0, 0}, {0, kUsageTexcoord, 0, 0}};
  return s;
}

ShaderInterface pixelShader(std::vector<SamplerBinding> samplers, std::vector<TextureFetchConstant> textures) {
  ShaderInterface s;
  s.stage = 1;
  s.bindings.samplers = std::move(samplers);
  s.bindings.textureFetchConstants = std::move(textures);
  return s;
}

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
  ASSERT_TRUE(bindDraw(vs, ps, scene, 200, 100, textureVisibility(vs, ps), b, error)) << error;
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

TEST(DrawBindings, TexturesTakeIndicesInTheirArraysAndSamplersTheirPlaces) {
  ShaderInterface vs = vertexShader();
  // Fetch constant 3 sampled as 2D twice (point, then linear), 5 as a
  // stacked 3D texture, 7 as a true 3D texture.
  ShaderInterface ps = pixelShader({{3, kDimension2D, 0, 0}, {3, kDimension2D, 1, 1}, {5, kDimension3D}, {7, kDimension3D}},
                                   {{3, kDimension2D}, {5, kDimension3D}, {7, kDimension3D}});
  Scene scene = defaultScene(vs, ps);
  scene.textures[1].stacked = true;
  uint32_t visibility = textureVisibility(vs, ps);
  // The pixel shader sees the 2D array (bit 1), the 3D array (3) and the stacked one (7).
  EXPECT_EQ(visibility, (1u << 1) | (1u << 3) | (1u << 7));
  DrawBindings b;
  std::string error;
  ASSERT_TRUE(bindDraw(vs, ps, scene, 64, 64, visibility, b, error)) << error;
  ASSERT_EQ(b.textures.size(), 3u);
  EXPECT_EQ(b.draw.tz_TextureIndex[0].w, 0u);                       // fetch constant 3: tz_Tex2D[0]
  EXPECT_EQ(b.draw.tz_TextureIndex[1].y, 0u | kStackedTextureBit);  // 5: tz_Tex2DArray[0]
  EXPECT_EQ(b.draw.tz_TextureIndex[1].w, 0u);                       // 7: tz_Tex3D[0]
  // Sampler places: the texture's place among the stage's descriptors
  // (2D array, then 3D, then stacked): 0, taken by the point sampler, so the
  // linear one goes to the first free place; 32 + 0 and 32 + 16 + 0 lie past
  // the 32 samplers, so those share a place with an equal state.
  EXPECT_EQ(b.draw.tz_PSSampler[0].x, 0u);
  EXPECT_EQ(b.draw.tz_PSSampler[0].y, 1u);
  EXPECT_EQ(b.draw.tz_PSSampler[0].z, 0u);
  EXPECT_EQ(b.draw.tz_PSSampler[0].w, 0u);
  ASSERT_TRUE(b.samplers[1]);
  EXPECT_EQ(b.samplers[1]->mag, TextureFilter::Linear);
}

TEST(DrawBindings, ACubeStageSeesOnlyTheCubeArray) {
  ShaderInterface vs = vertexShader();
  ShaderInterface ps = pixelShader({{0, kDimensionCube, 1, 1}}, {{0, kDimensionCube}});
  Scene scene = defaultScene(vs, ps);
  EXPECT_EQ(textureVisibility(vs, ps), 1u << 5);
  DrawBindings b;
  std::string error;
  ASSERT_TRUE(bindDraw(vs, ps, scene, 64, 64, textureVisibility(vs, ps), b, error)) << error;
  EXPECT_EQ(b.draw.tz_PSSampler[0].x, 0u);
  EXPECT_EQ(b.samplers[0]->address, TextureAddress::Clamp);  // cube faces meet at their edges
}

}  // namespace
}  // namespace quillwork::host
