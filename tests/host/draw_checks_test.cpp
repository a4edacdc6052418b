// What a user gets wrong when pairing shaders with a scene, each said plainly
// before anything is drawn.
#include <gtest/gtest.h>

#include "container/container_reader.h"
#include "host/default_scene.h"
#include "host/draw_checks.h"
#include "host/vertex_formats.h"

namespace quillwork::host {
namespace {

using tzshaders::ShaderInterface;

ShaderInterface vertexShader() {
  ShaderInterface s;
  s.stage = 0;
  s.bindings.vertexInputs = {{0, kUsagePosition, 0, 0}, {0, kUsageTexcoord, 0, 0}};
  s.exportedInterpolators = 1u << 0;  // TEXCOORD0
  return s;
}

ShaderInterface pixelShader() {
  ShaderInterface s;
  s.stage = 1;
  s.readInterpolators = 1u << 0;
  s.bindings.samplers = {{0, tzshaders::kDimension2D}};
  s.bindings.textureFetchConstants = {{0, tzshaders::kDimension2D}};
  return s;
}

TEST(DrawChecks, TheDefaultSceneFitsItsPair) {
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), defaultScene(vertexShader(), pixelShader())), "");
}

TEST(DrawChecks, TwoShadersOfOneStage) {
  Scene scene = defaultScene(vertexShader(), pixelShader());
  EXPECT_EQ(checkDraw(pixelShader(), pixelShader(), scene),
            "both shaders are pixel shaders; a draw needs a vertex shader and a pixel shader");
  EXPECT_EQ(checkDraw(vertexShader(), vertexShader(), scene),
            "both shaders are vertex shaders; a draw needs a vertex shader and a pixel shader");
}

TEST(DrawChecks, InterpolatorsThePixelShaderReadsAndNoOneWrites) {
  ShaderInterface ps = pixelShader();
  ps.readInterpolators = (1u << 0) | (1u << 3) | (1u << 17) | (1u << 19);
  EXPECT_EQ(checkDraw(vertexShader(), ps, defaultScene(vertexShader(), ps)),
            "the pixel shader reads TEXCOORD3, COLOR1, QWPOS2, which the vertex shader does not write");
}

TEST(DrawChecks, VertexDataMissingOrShort) {
  Scene scene = defaultScene(vertexShader(), pixelShader());
  scene.elements.pop_back();
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "the scene has no vertex data for TEXCOORD0, vertex input 1 of the vertex shader");

  scene = defaultScene(vertexShader(), pixelShader());
  scene.vertexCount = 5;
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "vertex data for POSITION0 holds 64 bytes; the draw reads vertex 4, which ends at byte 80");
  scene.vertexCount = 0;
  scene.indices = {0, 1, 2, 9};
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "vertex data for POSITION0 holds 64 bytes; the draw reads vertex 9, which ends at byte 160");

  scene = defaultScene(vertexShader(), pixelShader());
  scene.elements[1].stride = 6;
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "vertex data for TEXCOORD0: offset 0 and stride 6 must be multiples of 4 bytes");
  // An element left out of the declaration reads (0, 0, 0, 1) and needs no data.
  scene = defaultScene(vertexShader(), pixelShader());
  scene.elements[1].format = tzshaders::VertexFormatWord{};
  scene.elements[1].bytes.clear();
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene), "");
}

TEST(DrawChecks, TexturesMissingOrOfAnotherDimension) {
  Scene scene = defaultScene(vertexShader(), pixelShader());
  scene.textures.clear();
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "the scene has no texture for fetch constant 0, which the pixel shader samples as 2D");
  scene = defaultScene(vertexShader(), pixelShader());
  scene.textures[0].dimension = tzshaders::kDimensionCube;
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "fetch constant 0 holds a cube texture; the pixel shader samples it as 2D");
  scene = defaultScene(vertexShader(), pixelShader());
  scene.textures[0].rgba.pop_back();
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "the texture of fetch constant 0 has no texels for its size and levels");
}

TEST(DefaultScene, FeedsPositionsThenCoordinatesAndATexturePerFetchConstant) {
  ShaderInterface vs = vertexShader();
  vs.bindings.vertexInputs.push_back({0, kUsageNormal, 0, 0});
  ShaderInterface ps = pixelShader();
  ps.bindings.textureFetchConstants.push_back({5, tzshaders::kDimensionCube});
  Scene scene = defaultScene(vs, ps);
  EXPECT_EQ(scene.primitive, Primitive::TriangleStrip);
  EXPECT_EQ(scene.vertexCount, 4u);
  ASSERT_EQ(scene.elements.size(), 3u);
  EXPECT_EQ(scene.elements[2].usage, kUsageNormal);
  for (const VertexElement& e : scene.elements) {
    EXPECT_EQ(e.format.format(), 38u);
    EXPECT_EQ(e.bytes.size(), 64u);
  }
  ASSERT_EQ(scene.textures.size(), 2u);
  EXPECT_EQ(scene.textures[1].fetchConstant, 5u);
  EXPECT_EQ(scene.textures[1].depth, 6u);
  EXPECT_EQ(scene.vertexConstants[5], (Float4{0, 1, 0, 0}));
  EXPECT_EQ(scene.pixelConstants[200], (Float4{1, 1, 1, 1}));
  EXPECT_EQ(scene.loopConstants[31], 0x00010001u);
}

}  // namespace
}  // namespace quillwork::host
