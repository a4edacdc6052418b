// Texture fetches sample as the instruction asks: each of two sampler states
// on one texture, a stacked 3D texture beside a cube, a 3D fetch with
// gradients from registers, the min filter of a minified fetch, and the mip
// level that a computed LOD, a LOD bias, a register LOD and the mip filter
// choose. Every texel is checked against what the texture holds (point
// filtering) or what filtering its texels gives (linear, within 2 / 255).
//
// On a device without dynamic indexing of sampled-image arrays, the pairs
// the host cannot draw right are refused before drawing; which ones is the
// binding decision's (tests/host/draw_bindings_test.cpp), and here each
// refusal is checked to be one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "host/texture_patterns.h"
#include "render/render_harness.h"
#include "render/render_programs.h"
#include "support/container_builder.h"
#include "support/microcode_assembler.h"

namespace quillwork::test {
namespace {

using host::Float4;

host::Texture noiseTexture(uint32_t fetchConstant, uint8_t dimension, bool stacked, host::TextureExtent size,
                           uint32_t levels, uint32_t seed) {
  host::Texture t;
  t.fetchConstant = fetchConstant;
  t.dimension = dimension;
  t.stacked = stacked;
  t.address = host::TextureAddress::Clamp;
  host::PatternSpec spec;
  spec.name = "noise";
  spec.width = size.width;
  spec.height = size.height;
  spec.depth = size.depth;
  spec.levels = levels;
  spec.seed = seed;
  host::fillPattern(spec, t);
  return t;
}

// One texel of a level (x and y clamped to it), as the shader reads it.
Float4 texel(const host::Texture& t, uint32_t level, int x, int y, uint32_t slice) {
  const host::TextureExtent e = host::levelExtent(t.dimension, t.stacked, {t.width, t.height, t.depth}, level);
  x = std::clamp(x, 0, int(e.width) - 1);
  y = std::clamp(y, 0, int(e.height) - 1);
  const size_t at = size_t(host::levelOffset(t, level)) + ((size_t(slice) * e.height + size_t(y)) * e.width + size_t(x)) * 4;
  return {t.rgba[at] / 255.0f, t.rgba[at + 1] / 255.0f, t.rgba[at + 2] / 255.0f, t.rgba[at + 3] / 255.0f};
}

Float4 mix(const Float4& a, const Float4& b, float f) {
  Float4 r;
  for (int c = 0; c < 4; ++c) r[c] = a[c] + (b[c] - a[c]) * f;
  return r;
}

// A 2D sample at normalised (u, v) of one level, clamped at the edges.
Float4 sample2D(const host::Texture& t, uint32_t level, float u, float v, bool linear, uint32_t slice = 0) {
  const host::TextureExtent e = host::levelExtent(t.dimension, t.stacked, {t.width, t.height, t.depth}, level);
  const float x = u * float(e.width), y = v * float(e.height);
  if (!linear) return texel(t, level, int(std::floor(x)), int(std::floor(y)), slice);
  const float fx = x - 0.5f, fy = y - 0.5f;
  const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  const float ax = fx - float(x0), ay = fy - float(y0);
  return mix(mix(texel(t, level, x0, y0, slice), texel(t, level, x0 + 1, y0, slice), ax),
             mix(texel(t, level, x0, y0 + 1, slice), texel(t, level, x0 + 1, y0 + 1, slice), ax), ay);
}

struct Target {
  uint32_t index;  // oC<n>
  // What pixel (x, y) holds, at its centre ((x + 0.5) / width, ...).
  std::function<Float4(const host::Scene&, float u, float v)> expected;
  float tolerance = 0;  // 0: exact to the 8 bits of the texel
};

struct Case {
  const char* name;
  const char* pixelShader;
  host::FrameSize size;
  std::function<void(host::Scene&)> setUp;  // the textures and constants
  std::vector<Target> targets;
};

constexpr float kLinearTolerance = 2.0f / 255.0f;

const Case kCases[] = {
    // K1: one texture, two sampler states.
    {"OneTextureWithPointAndLinear", R"(
      exec_end
        tfetch r1 r0.xy fc=0 mag=0 min=0
        tfetch r2 r0.xy fc=0 mag=1 min=1
        alu max oC0.xyzw r1 r1
        alu max oC1.xyzw r2 r2
     )",
     {8, 8},
     [](host::Scene& s) { s.textures.push_back(noiseTexture(0, tzshaders::kDimension2D, false, {4, 4, 1}, 1, 11)); },
     {{0, [](const host::Scene& s, float u, float v) { return sample2D(s.textures[0], 0, u, v, false); }},
      {1, [](const host::Scene& s, float u, float v) { return sample2D(s.textures[0], 0, u, v, true); },
       kLinearTolerance}}},
    // K2: a stacked 3D texture (slice 1) and a cube (face 2) in one shader.
    {"StackedVolumeBesideACube", R"(
      exec_end
        alu mad r3.xyzw r0 c0 c1
        alu mad r4.xyzw r0 c0 c2
        tfetch r1 r3.xyz fc=0 dim=3d
        tfetch r2 r4.xyz fc=1 dim=cube
        alu max oC0.xyzw r1 r1
        alu max oC1.xyzw r2 r2
     )",
     {8, 8},
     [](host::Scene& s) {
       s.textures.push_back(noiseTexture(0, tzshaders::kDimension3D, true, {8, 8, 4}, 1, 21));
       s.textures.push_back(noiseTexture(1, tzshaders::kDimensionCube, false, {8, 8, 6}, 1, 22));
       s.pixelConstants[0] = {1, 1, 0, 0};
       s.pixelConstants[1] = {0, 0, 1.5f / 4, 0};
       s.pixelConstants[2] = {1, 1, 2, 0};  // the console's cube coordinates: S and T in [1, 2], face 2
     },
     {{0, [](const host::Scene& s, float u, float v) { return sample2D(s.textures[0], 0, u, v, false, 1); }},
      {1, [](const host::Scene& s, float u, float v) {
         // Face +Y: the face's texel rows run along z.
         return sample2D(s.textures[1], 0, u, v, false, 2);
       }}}},
    // K3: a 3D fetch with gradients from registers of one texel a pixel.
    {"VolumeWithRegisterGradients", R"(
      exec
        alu mad r3.xyzw r0 c0 c1
        alu max r5.xyzw c4 c4
        alu max r6.xyzw c5 c5
      exec_end
        setgradh r0 r5
        setgradv r0 r6
        tfetch r1 r3.xyz fc=0 dim=3d rgrad
        alu max oC0.xyzw r1 r1
     )",
     {8, 8},
     [](host::Scene& s) {
       s.textures.push_back(noiseTexture(0, tzshaders::kDimension3D, false, {8, 8, 4}, 1, 31));
       s.pixelConstants[0] = {1, 1, 0, 0};
       s.pixelConstants[1] = {0, 0, 2.5f / 4, 0};
       s.pixelConstants[4] = {1.0f / 8, 0, 0, 0};
       s.pixelConstants[5] = {0, 1.0f / 8, 0, 0};
     },
     {{0, [](const host::Scene& s, float u, float v) { return sample2D(s.textures[0], 0, u, v, false, 2); }}}},
    // K4: minified (8 x 8 texels on 4 x 4 pixels, LOD 1 from the hardware)
    // with min point and mag linear: each pixel centre lies between four
    // texels and takes the nearest one down and right.
    {"MinifiedTakesTheMinFilter", R"(
      exec_end
        tfetch r1 r0.xy fc=0 mag=1 min=0 clod
        alu max oC0.xyzw r1 r1
     )",
     {4, 4},
     [](host::Scene& s) { s.textures.push_back(noiseTexture(0, tzshaders::kDimension2D, false, {8, 8, 1}, 1, 41)); },
     {{0, [](const host::Scene& s, float u, float v) { return sample2D(s.textures[0], 0, u, v, false); }}}},
    // Mip levels: 16 x 16 texels with 5 levels on 4 x 4 pixels is LOD 2; a
    // bias of 1 reads level 3, a register LOD of 1 level 1, the linear mip
    // filter at LOD 2.5 blends levels 2 and 3, the base filter level 0.
    {"ComputedLodBiasRegisterLodAndMipFilter", R"(
      exec
        tfetch r1 r0.xy fc=0 clod
        tfetch r2 r0.xy fc=0 clod bias=16
        alu max r5.xyzw c0 c0
        setlod r0 r5.x
      exec_end
        tfetch r3 r0.xy fc=0 rlod
        tfetch r4 r0.xy fc=0 clod bias=8 mip=1
        alu max oC0.xyzw r1 r1
        alu max oC1.xyzw r2 r2
        alu max oC2.xyzw r3 r3
        alu max oC3.xyzw r4 r4
     )",
     {4, 4},
     [](host::Scene& s) {
       s.textures.push_back(noiseTexture(0, tzshaders::kDimension2D, false, {16, 16, 1}, 5, 51));
       s.pixelConstants[0] = {1, 0, 0, 0};
     },
     {{0, [](const host::Scene& s, float u, float v) { return sample2D(s.textures[0], 2, u, v, false); }},
      {1, [](const host::Scene& s, float u, float v) { return sample2D(s.textures[0], 3, u, v, false); }},
      {2, [](const host::Scene& s, float u, float v) { return sample2D(s.textures[0], 1, u, v, false); }},
      {3, [](const host::Scene& s, float u, float v) {
         return mix(sample2D(s.textures[0], 2, u, v, false), sample2D(s.textures[0], 3, u, v, false), 0.5f);
       },
       kLinearTolerance}}},
    // The base mip filter reads level 0 whatever the LOD, with the min filter.
    {"BaseMipFilterReadsLevelZero", R"(
      exec_end
        tfetch r1 r0.xy fc=0 clod mip=2
        alu max oC0.xyzw r1 r1
     )",
     {4, 4},
     [](host::Scene& s) { s.textures.push_back(noiseTexture(0, tzshaders::kDimension2D, false, {16, 16, 1}, 5, 61)); },
     {{0, [](const host::Scene& s, float u, float v) { return sample2D(s.textures[0], 0, u, v, false); }}}},
};

TEST(Sampling, EachFetchSamplesAsItsInstructionAsks) {
  RenderEnvironment& env = renderEnvironment();
  if (!env.ready()) GTEST_SKIP() << env.skipReason;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> named = {{"vs", coordinateVertexShader()}};
  for (const Case& c : kCases)
    named.emplace_back(c.name, ContainerBuilder::pixel()
                                   .microcode(assembleWords(c.pixelShader))
                                   .interpolator(kUsageTexcoord, 0, 0)
                                   .build());
  std::vector<CompiledShader> shaders = compileContainers(named);
  for (const CompiledShader& s : shaders) ASSERT_TRUE(s.ok) << s.object.name << ": " << s.error << "\n" << s.hlsl;

  for (size_t k = 0; k < std::size(kCases); ++k) {
    const Case& c = kCases[k];
    SCOPED_TRACE(c.name);
    host::Scene scene = quadScene();
    scene.elements.push_back(
        cornerElement(kUsageTexcoord, 0, {Float4{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}}));
    c.setUp(scene);
    host::DrawResult drawn = drawClean(env, {shaders[0].object, shaders[k + 1].object}, scene, c.size);
    if (!env.vulkan->features().sampledImageArrayDynamicIndexing && !drawn.ok &&
        drawn.error.find("shaderSampledImageArrayDynamicIndexing") != std::string::npos) {
      std::cout << "[  NOTE    ] " << c.name << " refused on " << env.vulkan->deviceName() << ": " << drawn.error
                << "\n";
      continue;
    }
    ASSERT_TRUE(drawn.ok) << drawn.error;
    for (const Target& target : c.targets) {
      SCOPED_TRACE(fmt::format("oC{}", target.index));
      const std::vector<float>& got = drawn.frame.colors[target.index];
      ASSERT_EQ(got.size(), size_t(c.size.width) * c.size.height * 4);
      size_t wrong = 0;
      std::string first;
      for (uint32_t y = 0; y < c.size.height; ++y) {
        for (uint32_t x = 0; x < c.size.width; ++x) {
          const Float4 want = target.expected(scene, (float(x) + 0.5f) / float(c.size.width),
                                              (float(y) + 0.5f) / float(c.size.height));
          for (size_t i = 0; i < 4; ++i) {
            const float have = got[(size_t(y) * c.size.width + x) * 4 + i];
            const bool close = target.tolerance == 0 ? std::lround(have * 255.0f) == std::lround(want[i] * 255.0f)
                                                     : std::fabs(have - want[i]) <= target.tolerance;
            if (close) continue;
            if (wrong++ == 0)
              first = fmt::format("pixel ({}, {}) component {}: {}, expected {}", x, y, i, have, want[i]);
          }
        }
      }
      EXPECT_EQ(wrong, 0u) << first;
    }
  }
}

}  // namespace
}  // namespace quillwork::test
