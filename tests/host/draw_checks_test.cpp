// What a user gets wrong when pairing shaders with a scene, each said plainly
// before anything is drawn.
#include <gtest/gtest.h>

#include <functional>

#include "container/container_reader.h"
#include "host/default_scene.h"
#include "host/draw_checks.h"
#include "host/vertex_formats.h"

namespace quillwork::host {
namespace {

using tzshaders::ShaderInterface;

// Returns a fresh shader by value, so a test can break one thing without touching the others. The
// order of vertexInputs matters: messages number inputs by their place here, which makes TEXCOORD0
// "vertex input 1", and defaultScene() puts its elements in the same order.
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
  // The same bit that vertexShader() exports. checkDraw() compares the two masks, so a bit set
  // here without its partner there is reported.
  s.readInterpolators = 1u << 0;
  // The sampler and the texture declaration must name the same fetch constant and dimension; the
  // texture messages below quote both, as "fetch constant 0" and "2D".
  s.bindings.samplers = {{0, tzshaders::kDimension2D}};
  s.bindings.textureFetchConstants = {{0, tzshaders::kDimension2D}};
  return s;
}

TEST(DrawChecks, TheDefaultSceneFitsItsPair) {
  // An empty string is the answer for a draw that passes. The scene is built from the same pair,
  // so its elements and textures match what the shaders ask for.
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), defaultScene(vertexShader(), pixelShader())), "");
}

TEST(DrawChecks, TwoShadersOfOneStage) {
  Scene scene = defaultScene(vertexShader(), pixelShader());
  // The whole text is compared, so a repeated stage has to be reported alone, ahead of whatever
  // else does not fit between two shaders of one kind.
  EXPECT_EQ(checkDraw(pixelShader(), pixelShader(), scene),
            "both shaders are pixel shaders; a draw needs a vertex shader and a pixel shader");
  EXPECT_EQ(checkDraw(vertexShader(), vertexShader(), scene),
            "both shaders are vertex shaders; a draw needs a vertex shader and a pixel shader");
}

TEST(DrawChecks, InterpolatorsThePixelShaderReadsAndNoOneWrites) {
  ShaderInterface ps = pixelShader();
  // Only bit 0 is exported, so bits 3, 17 and 19 are left over. The message lists them in rising
  // bit order: TEXCOORD3, COLOR1, QWPOS2.
  ps.readInterpolators = (1u << 0) | (1u << 3) | (1u << 17) | (1u << 19);
  EXPECT_EQ(checkDraw(vertexShader(), ps, defaultScene(vertexShader(), ps)),
            "the pixel shader reads TEXCOORD3, COLOR1, QWPOS2, which the vertex shader does not write");
}

TEST(DrawChecks, VertexDataMissingOrShort) {
  Scene scene = defaultScene(vertexShader(), pixelShader());
  // Drops the last element, TEXCOORD0; POSITION0 stays and must not be named.
  scene.elements.pop_back();
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "the scene has no vertex data for TEXCOORD0, vertex input 1 of the vertex shader");

  scene = defaultScene(vertexShader(), pixelShader());
  // Each element holds 4 vertices of 16 bytes, 64 in all. Five vertices make vertex 4 the last one
  // read, ending at (4 + 1) * 16 = 80. Both elements are short now, and the first is the one
  // named.
  scene.vertexCount = 5;
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "vertex data for POSITION0 holds 64 bytes; the draw reads vertex 4, which ends at byte 80");
  scene.vertexCount = 0;
  // With indices the reach comes from the largest index, not from how many there are: four
  // indices, but index 9 ends at (9 + 1) * 16 = 160.
  scene.indices = {0, 1, 2, 9};
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "vertex data for POSITION0 holds 64 bytes; the draw reads vertex 9, which ends at byte 160");

  scene = defaultScene(vertexShader(), pixelShader());
  // The smaller stride still keeps the last vertex inside the data (3 * 6 + 16 = 34 of 64 bytes),
  // so alignment is the one thing wrong.
  scene.elements[1].stride = 6;
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "vertex data for TEXCOORD0: offset 0 and stride 6 must be multiples of 4 bytes");
  // An element left out of the declaration reads (0, 0, 0, 1) and needs no data.
  scene = defaultScene(vertexShader(), pixelShader());
  scene.elements[1].format = tzshaders::VertexFormatWord{};
  // Emptied so that a size check applied to an absent element would fail here.
  scene.elements[1].bytes.clear();
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene), "");
}

TEST(DrawChecks, TexturesMissingOrOfAnotherDimension) {
  Scene scene = defaultScene(vertexShader(), pixelShader());
  scene.textures.clear();
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "the scene has no texture for fetch constant 0, which the pixel shader samples as 2D");
  scene = defaultScene(vertexShader(), pixelShader());
  // The texture and its texels stay; only the dimension disagrees with the pixel shader's 2D.
  scene.textures[0].dimension = tzshaders::kDimensionCube;
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "fetch constant 0 holds a cube texture; the pixel shader samples it as 2D");
  scene = defaultScene(vertexShader(), pixelShader());
  // One byte missing is enough, since the size and levels still ask for the full count.
  scene.textures[0].rgba.pop_back();
  EXPECT_EQ(checkDraw(vertexShader(), pixelShader(), scene),
            "the texture of fetch constant 0 has no texels for its size and levels");
}

TEST(DefaultScene, FeedsPositionsThenCoordinatesAndATexturePerFetchConstant) {
  ShaderInterface vs = vertexShader();
  vs.bindings.vertexInputs.push_back({0, kUsageNormal, 0, 0});
  ShaderInterface ps = pixelShader();
  // Fetch constant 5 straight after 0 shows that scene.textures is a packed list: the cube lands
  // at index 1, not 5.
  ps.bindings.textureFetchConstants.push_back({5, tzshaders::kDimensionCube});
  Scene scene = defaultScene(vs, ps);
  EXPECT_EQ(scene.primitive, Primitive::TriangleStrip);
  EXPECT_EQ(scene.vertexCount, 4u);
  ASSERT_EQ(scene.elements.size(), 3u);
  EXPECT_EQ(scene.elements[2].usage, kUsageNormal);
  for (const VertexElement& e : scene.elements) {
    // All elements get one format whatever their usage, 4 vertices of 16 bytes each.
    EXPECT_EQ(e.format.format(), 38u);
    EXPECT_EQ(e.bytes.size(), 64u);
  }
  ASSERT_EQ(scene.textures.size(), 2u);
  EXPECT_EQ(scene.textures[1].fetchConstant, 5u);
  // A cube's depth counts its faces.
  EXPECT_EQ(scene.textures[1].depth, 6u);
  EXPECT_EQ(scene.vertexConstants[5], (Float4{0, 1, 0, 0}));
  EXPECT_EQ(scene.pixelConstants[200], (Float4{1, 1, 1, 1}));
  // Count 1 in the low bits and step 1 from bit 16, the packing that scene files use for loop
  // constants too.
  EXPECT_EQ(scene.loopConstants[31], 0x00010001u);
}

// Sizes against the device's limits, each named by its key, before any
// Vulkan object: the limits here are small ones a device might have.
TEST(DrawChecks, SizesBeyondTheDevicesLimitsAreNamedByKey) {
  // Zero-initialised, so a limit that is not set below reads as 0 and lets nothing through.
  VkPhysicalDeviceLimits limits{};
  limits.maxImageDimension2D = 4096;
  limits.maxImageDimension3D = 256;
  limits.maxImageDimensionCube = 1024;
  limits.maxImageArrayLayers = 64;
  limits.maxFramebufferWidth = limits.maxFramebufferHeight = 4096;
  limits.maxViewportDimensions[0] = limits.maxViewportDimensions[1] = 4096;
  // Wider than the 4096 allowed for a viewport's side, so a viewport can leave the range while its
  // size is fine: 8000 + 400 = 8400 is past 8191, yet 400 is a legal height.
  limits.viewportBoundsRange[0] = -8192;
  limits.viewportBoundsRange[1] = 8191;
  limits.maxStorageBufferRange = 1024;
  // Makes a texture without texels, as checkSizes() is expected to judge the dimensions alone. The
  // stacked flag picks the limits: 512 x 512 x 65 is past the 3D limit of 256, but as a stack its
  // sides fall under the 2D limit and only its 65 layers exceed 64.
  auto texture = [](uint8_t dimension, bool stacked, uint32_t w, uint32_t h, uint32_t d) {
    Texture t;
    t.dimension = dimension;
    t.stacked = stacked;
    t.width = w;
    t.height = h;
    t.depth = d;
    return t;
  };
  struct Case {
    const char* name;
    // Some of these lambdas hold a reference to the texture lambda above, which therefore has to
    // outlive the loop that calls them.
    std::function<void(Scene&)> change;
    uint32_t width, height;
    std::string error;
  };
  // Each case breaks one limit and keeps clear of the rest. A frame of 4096 x 4096 is within the
  // framebuffer limit, but at 69 bytes a pixel with 4 targets its 16 Mi pixels take 1104 MiB; 8192
  // x 16 is small in memory and too wide instead.
  const std::vector<Case> cases = {
      {"Fits", [](Scene&) {}, 256, 256, ""},
      {"FrameLargerThanTheHostDrawsInto", [](Scene&) {}, 4096, 4096,
       "the frame of 4096 x 4096 pixels with 4 colour target(s) takes 1104 MiB, more than the 512 MiB the host draws "
       "into"},
      {"FrameBeyondTheFramebuffer", [](Scene&) {}, 8192, 16, "the frame of 8192 x 16 pixels is beyond the device's "
                                                            "largest framebuffer side of 4096"},
      {"ViewportWidth", [](Scene& s) { s.viewport = Viewport{0, 0, 5000, 10, 0, 1}; }, 256, 256,
       "viewport.width: 5000 is beyond the device's maxViewportDimensions of 4096 x 4096"},
      {"ViewportBounds", [](Scene& s) { s.viewport = Viewport{0, 8000, 16, 400, 0, 1}; }, 256, 256,
       "viewport.y: the viewport from 8000 to 8400 leaves the device's viewportBoundsRange of -8192 to 8191"},
      {"Volume", [&](Scene& s) { s.textures.push_back(texture(tzshaders::kDimension3D, false, 16, 16, 512)); }, 256, 256,
       "textures[0].size: 16 x 16 x 512 is beyond the device's maxImageDimension3D of 256"},
      {"StackedSlices", [&](Scene& s) { s.textures.push_back(texture(tzshaders::kDimension3D, true, 512, 512, 65)); }, 256,
       256, "textures[0].size: 512 x 512 x 65 is beyond the device's maxImageArrayLayers of 64"},
      {"Cube", [&](Scene& s) { s.textures.push_back(texture(tzshaders::kDimensionCube, false, 2048, 2048, 6)); }, 256,
       256, "textures[0].size: 2048 x 2048 x 6 is beyond the device's maxImageDimensionCube of 1024"},
      {"Flat", [&](Scene& s) { s.textures.push_back(texture(tzshaders::kDimension2D, false, 8192, 1, 1)); }, 256, 256,
       "textures[0].size: 8192 x 1 x 1 is beyond the device's maxImageDimension2D of 4096"},
      {"VertexData", [](Scene& s) { s.elements.resize(2); s.elements[1].bytes.resize(2048); }, 256, 256,
       "vertexElements[1]: 2048 bytes of data are beyond the device's maxStorageBufferRange of 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty scene for each case, not defaultScene(), so a pushed texture is textures[0] in the
    // message and no change carries over to the next case.
    Scene scene;
    c.change(scene);
    EXPECT_EQ(checkSizes(scene, c.width, c.height, 4, limits), c.error);
  }
}

}  // namespace
}  // namespace quillwork::host
