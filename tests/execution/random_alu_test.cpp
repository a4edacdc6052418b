// Several hundred random ALU pixel shaders, translated, compiled with the
// real DXC, run on lavapipe and compared after every executed instruction
// with the reference interpreter. QUILLWORK_RANDOM_SEED picks another seed
// (the default is fixed, so a failure reproduces).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "execution/shader_execution.h"
#include "support/random_alu_shaders.h"

namespace quillwork::test {
namespace {

constexpr uint32_t kDefaultSeed = 20240613;
constexpr uint32_t kShaders = 400;
constexpr size_t kFailuresShown = 3;

uint32_t seed() {
  const char* text = std::getenv("QUILLWORK_RANDOM_SEED");
  return text && *text ? uint32_t(std::strtoul(text, nullptr, 10)) : kDefaultSeed;
}

TEST(RandomAluShaders, AgreeWithTheInterpreterAfterEveryInstruction) {
  ExecutionEnvironment& env = executionEnvironment();
  if (!env.ready()) GTEST_SKIP() << env.skipReason;
  std::vector<ExecutionCase> cases;
  for (uint32_t i = 0; i < kShaders; ++i) cases.push_back(randomAluShader(seed(), i));

  std::vector<CaseResult> results = executeAndCompare(env, cases);
  size_t failures = 0;
  std::array<bool, 32> vectorSeen{};
  std::array<bool, 64> scalarSeen{};
  for (const CaseResult& result : results) {
    if (!result.agrees && ++failures <= kFailuresShown) ADD_FAILURE() << result.failure;
    std::vector<AluWords> ran;
    for (const StepRecord& step : result.steps) ran.push_back(step.words);
    if (result.outcome.killedByInstruction) ran.push_back(result.outcome.killer);
    for (const AluWords& a : ran) {
      vectorSeen[a.vectorOpcode()] = true;
      scalarSeen[a.scalarOpcode()] = true;
    }
  }
  EXPECT_EQ(failures, 0u) << failures << " of " << kShaders << " shaders differ (seed " << seed() << ")";

  // Every opcode ran somewhere (a kill counts when it killed), so none
  // escaped the comparison.
  for (uint32_t op = 0; op < 30; ++op) EXPECT_TRUE(vectorSeen[op]) << "vector opcode " << op << " never ran";
  for (uint32_t op = 0; op <= 50; ++op) {
    if (op == 41) continue;
    EXPECT_TRUE(scalarSeen[op]) << "scalar opcode " << op << " never ran";
  }
}

}  // namespace
}  // namespace quillwork::test
