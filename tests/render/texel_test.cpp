// A textured quad reproduces its texture texel for texel with point
// filtering, for every kind of texture the shaders find through the bindless
// arrays: 1D (an N x 1 2D texture), 2D, 3D, stacked 3D (a 2D array, marked
// by bit 31 of the texture index) and cube. The target has the texture's size,
// so each pixel centre samples one texel centre; a 3D texture is drawn slice
// by slice and a cube face by face, the slice or face chosen by a constant.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "host/texture_patterns.h"
#include "render/render_harness.h"
#include "render/render_programs.h"
#include "support/container_builder.h"
#include "support/microcode_assembler.h"

namespace quillwork::test {
namespace {

constexpr uint32_t kSide = 8;
constexpr uint32_t kSlices = 4;

// The pixel shaders: the coordinate r0 from TEXCOORD0 as the texture's
// dimension wants it (mad with c0 and c1 picks the slice or face), one point-
// filtered fetch, its result to oC0.
struct Kind {
  const char* name;
  uint8_t dimension;
  bool stacked;
  const char* pixelShader;
};

const Kind kKinds[] = {
    {"1D", tzshaders::kDimension1D, false, R"(
      exec_end
        tfetch r1 r0.x fc=0 dim=1d
        alu max oC0.xyzw r1 r1
    )"},
    {"2D", tzshaders::kDimension2D, false, R"(
      exec_end
        tfetch r1 r0.xy fc=0 dim=2d
        alu max oC0.xyzw r1 r1
    )"},
    // The third coordinate is the slice centre, (slice + 0.5) / depth.
    {"3D", tzshaders::kDimension3D, false, R"(
      exec_end
        alu mad r3.xyzw r0 c0 c1
        tfetch r1 r3.xyz fc=0 dim=3d
        alu max oC0.xyzw r1 r1
    )"},
    {"stacked 3D", tzshaders::kDimension3D, true, R"(
      exec_end
        alu mad r3.xyzw r0 c0 c1
        tfetch r1 r3.xyz fc=0 dim=3d
        alu max oC0.xyzw r1 r1
    )"},
    // The console's cube coordinates: S and T in [1, 2], then the face.
    {"cube", tzshaders::kDimensionCube, false, R"(
      exec_end
        alu mad r3.xyzw r0 c0 c1
        tfetch r1 r3.xyz fc=0 dim=cube
        alu max oC0.xyzw r1 r1
    )"},
};

TEST(TexelForTexel, EveryTextureKindReproducesItsTexels) {
  RenderEnvironment& env = renderEnvironment();
  if (!env.ready()) GTEST_SKIP() << env.skipReason;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> named = {{"vs", coordinateVertexShader()}};
  for (const Kind& kind : kKinds) {
    named.emplace_back(kind.name,
                       ContainerBuilder::pixel().microcode(assembleWords(kind.pixelShader)).interpolator(kUsageTexcoord, 0, 0).build());
  }
  std::vector<CompiledShader> shaders = compileContainers(named);
  for (const CompiledShader& s : shaders) ASSERT_TRUE(s.ok) << s.object.name << ": " << s.error << "\n" << s.hlsl;
  if (getenv("QW_DUMP")) std::cout << shaders[3].hlsl.substr(shaders[3].hlsl.find("void main"));

  for (size_t k = 0; k < std::size(kKinds); ++k) {
    const Kind& kind = kKinds[k];
    SCOPED_TRACE(kind.name);
    host::Scene scene = quadScene();
    scene.elements.push_back(cornerElement(kUsageTexcoord, 0, {host::Float4{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}}));
    host::Texture texture;
    texture.dimension = kind.dimension;
    texture.stacked = kind.stacked;
    host::PatternSpec pattern;
    pattern.name = "noise";
    pattern.width = kSide;
    pattern.height = kSide;
    pattern.depth = kSlices;
    pattern.seed = uint32_t(k + 1);
    ASSERT_TRUE(host::fillPattern(pattern, texture));
    scene.textures.push_back(texture);

    const uint32_t layers = kind.dimension == tzshaders::kDimension3D ? kSlices
                            : kind.dimension == tzshaders::kDimensionCube ? 6
                                                                           : 1;
    const host::FrameSize size{texture.width, texture.height};
    for (uint32_t layer = 0; layer < layers; ++layer) {
      SCOPED_TRACE(fmt::format("slice or face {}", layer));
      if (kind.dimension == tzshaders::kDimension3D) {
        scene.pixelConstants[0] = {1, 1, 0, 0};
        scene.pixelConstants[1] = {0, 0, (float(layer) + 0.5f) / float(kSlices), 0};
      } else if (kind.dimension == tzshaders::kDimensionCube) {
        scene.pixelConstants[0] = {1, 1, 0, 0};
        scene.pixelConstants[1] = {1, 1, float(layer), 0};
      }
      host::DrawResult drawn = drawClean(env, {shaders[0].object, shaders[k + 1].object}, scene, size);
      ASSERT_TRUE(drawn.ok) << drawn.error;
      size_t wrong = 0;
      std::string first;
      for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
          const size_t pixel = (size_t(y) * size.width + x) * 4;
          const size_t texel = ((size_t(layer) * texture.height + y) * texture.width + x) * 4;
          for (size_t c = 0; c < 4; ++c) {
            long got = std::lround(drawn.frame.colors[0][pixel + c] * 255.0f);
            if (got == texture.rgba[texel + c]) continue;
            if (wrong++ == 0)
              first = fmt::format("pixel ({}, {}) component {}: {} (x255 = {}), texel holds {}", x, y, c,
                                  drawn.frame.colors[0][pixel + c], got, texture.rgba[texel + c]);
          }
        }
      }
      EXPECT_EQ(wrong, 0u) << first;
      if (wrong && getenv("QW_DUMP")) {
        for (uint32_t y = 0; y < size.height; ++y) {
          std::string row, trow;
          for (uint32_t x = 0; x < size.width; ++x) {
            row += fmt::format("{:4}", std::lround(drawn.frame.colors[0][(y * size.width + x) * 4] * 255.0f));
            trow += fmt::format("{:4}", texture.rgba[((size_t(layer) * texture.height + y) * texture.width + x) * 4]);
          }
          std::cout << row << "   |" << trow << "\n";
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillwork::test
