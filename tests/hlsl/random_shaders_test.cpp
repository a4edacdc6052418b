// The random shader generator against the translator, without DXC: the
// default corpus covers everything the generator claims, each container
// reads, and the translator accepts it with the control-flow form its shape
// promises or refuses it with the message its fault calls for. So a change
// on either side that quietly narrows the corpus, or makes it miss its
// target, shows up here before the real-DXC acceptance run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/container_reader.h"
#include "hlsl/translate_shader.h"
#include "support/random_shaders.h"

namespace quillwork {
namespace {

using test::CorpusCoverage;
using test::ExpectedForm;
using test::RandomShader;
using test::randomShader;

TEST(RandomShaders, SameSeedAndIndexGiveTheSameContainer) {
  for (uint32_t index : {0u, 7u, 33u, test::kDefaultCorpusSize - 1}) {
    RandomShader first = randomShader(test::kDefaultCorpusSeed, index);
    RandomShader again = randomShader(test::kDefaultCorpusSeed, index);
    EXPECT_EQ(first.name, again.name);
    EXPECT_EQ(first.bytes, again.bytes) << first.name;
    EXPECT_EQ(first.expectedError, again.expectedError);
  }
  EXPECT_NE(randomShader(1, 5).bytes, randomShader(2, 5).bytes);
  EXPECT_NE(randomShader(1, 5).bytes, randomShader(1, 6).bytes);
}

TEST(RandomShaders, DefaultCorpusCoversEveryOpcodeAndFeature) {
  CorpusCoverage coverage;
  for (uint32_t i = 0; i < test::kDefaultCorpusSize; ++i) randomShader(test::kDefaultCorpusSeed, i, &coverage);
  EXPECT_EQ(test::coverageGaps(coverage), std::vector<std::string>{});
  // A handful of each shape that needs its own compiler paths.
  for (test::Feature feature : {test::Feature::kDeepLoops, test::Feature::kDeepJumps, test::Feature::kEndless,
                                test::Feature::kGeneralForm, test::Feature::kRejected}) {
    EXPECT_GE(coverage.count(feature), 3u) << test::featureName(feature);
  }
}

TEST(RandomShaders, EveryShapeAppearsInAnyFullCycle) {
  for (uint64_t seed : {1ull, 2ull, 99ull}) {
    CorpusCoverage coverage;
    for (uint32_t i = 1000; i < 1000 + test::kShapeCycle; ++i) randomShader(seed, i, &coverage);
    for (test::Feature feature : {test::Feature::kStructuredForm, test::Feature::kGeneralForm, test::Feature::kEndless,
                                  test::Feature::kRejected, test::Feature::kLoop}) {
      EXPECT_GT(coverage.count(feature), 0u) << "seed " << seed << ": " << test::featureName(feature);
    }
    EXPECT_GT(coverage.count(test::Feature::kDeepLoops) + coverage.count(test::Feature::kDeepJumps), 0u);
  }
}

TEST(RandomShaders, TranslatorAcceptsOrRefusesEachAsGenerated) {
  size_t refused = 0;
  for (uint32_t i = 0; i < test::kDefaultCorpusSize; ++i) {
    RandomShader shader = randomShader(test::kDefaultCorpusSeed, i);
    SCOPED_TRACE(shader.name);
    ContainerReadResult read = readShaderContainer(shader.bytes.data(), shader.bytes.size());
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.container.isPixelShader, shader.pixel);
    TranslationResult translated = translateShader(read.container);
    if (!shader.expectedError.empty()) {
      ++refused;
      EXPECT_FALSE(translated.ok);
      EXPECT_EQ(translated.error, shader.expectedError);
      continue;
    }
    ASSERT_TRUE(translated.ok) << translated.error;
    if (shader.form != ExpectedForm::kEither) {
      EXPECT_EQ(translated.shaderInterface.generalControlFlow, shader.form == ExpectedForm::kGeneral);
    }
  }
  // Most of the corpus is for the compiler.
  EXPECT_LT(refused * 10, size_t(test::kDefaultCorpusSize));
}

}  // namespace
}  // namespace quillwork
