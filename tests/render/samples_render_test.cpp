// Every vertex and pixel shader pair of the bundled samples that links (the
// pixel shader reads only interpolators the vertex shader writes) draws with
// the default scene, bound as the interface records say, without a word from
// the validation layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/default_scene.h"
#include "render/render_harness.h"
#include "support/process.h"
#include "support/test_paths.h"

namespace quillwork::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kFailuresShown = 5;

std::vector<std::pair<std::string, std::vector<uint8_t>>> sampleContainers() {
  std::vector<fs::path> paths;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(kSourceDir) / "samples"))
    if (entry.path().extension() == ".fxo") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::pair<std::string, std::vector<uint8_t>>> named;
  for (const fs::path& path : paths) named.emplace_back(path.stem().string(), readFileBytes(path));
  return named;
}

bool links(const host::ShaderObject& vertex, const host::ShaderObject& pixel) {
  return (pixel.shaderInterface.readInterpolators & ~vertex.shaderInterface.exportedInterpolators) == 0;
}

// A stage sampling 1D or 2D textures beside 3D or cube ones, which a device
// without dynamic indexing of sampled-image arrays (lavapipe 22) cannot
// compile; the host refuses it there (host/renderer.cpp says why).
bool mixesDimensions(const host::ShaderObject& shader) {
  bool flat = false, deep = false;
  for (const tzshaders::SamplerBinding& s : shader.shaderInterface.bindings.samplers)
    (s.dimension <= tzshaders::kDimension2D ? flat : deep) = true;
  return flat && deep;
}

TEST(SamplesRender, EveryLinkablePairDrawsWithTheDefaultScene) {
  RenderEnvironment& env = renderEnvironment();
  if (!env.ready()) GTEST_SKIP() << env.skipReason;
  std::vector<CompiledShader> shaders = compileContainers(sampleContainers());
  std::vector<const CompiledShader*> vertex, pixel;
  for (const CompiledShader& s : shaders) {
    ASSERT_TRUE(s.ok) << s.object.name << ": " << s.error;
    (s.container.isPixelShader ? pixel : vertex).push_back(&s);
  }
  ASSERT_FALSE(vertex.empty());
  ASSERT_FALSE(pixel.empty());

  size_t drawn = 0, failures = 0;
  std::vector<std::string> unlinked, refused;
  for (const CompiledShader* vs : vertex) {
    for (const CompiledShader* ps : pixel) {
      if (!links(vs->object, ps->object)) {
        unlinked.push_back(vs->object.name + " + " + ps->object.name);
        continue;
      }
      if (!env.vulkan->features().sampledImageArrayDynamicIndexing && mixesDimensions(ps->object)) {
        refused.push_back(vs->object.name + " + " + ps->object.name);
        continue;
      }
      host::Scene scene = host::defaultScene(vs->object.shaderInterface, ps->object.shaderInterface);
      host::DrawResult result = drawClean(env, {vs->object, ps->object}, scene, {16, 16});
      if (!result.ok && ++failures <= kFailuresShown) ADD_FAILURE() << result.error;
      ++drawn;
    }
  }
  EXPECT_EQ(failures, 0u) << failures << " of " << drawn << " pairs failed";
  // The samples pair up widely: most vertex shaders write TEXCOORD0, which
  // most pixel shaders read.
  EXPECT_GE(drawn, 250u);
  RecordProperty("pairsDrawn", int(drawn));
  if (!refused.empty()) {
    std::string names;
    for (const std::string& n : refused) names += "\n  " + n;
    std::cout << "[  NOTE    ] " << refused.size() << " pairs not drawn: " << env.vulkan->deviceName()
              << " cannot index sampled-image arrays dynamically and the pixel shader mixes 1D/2D with 3D/cube "
                 "textures:"
              << names << "\n";
  }
}

}  // namespace
}  // namespace quillwork::test
