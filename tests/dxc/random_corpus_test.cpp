// Acceptance with a real DXC (QUILLWORK_DXC_DIR): a seeded random corpus of
// containers and the bundled samples go through the built quillwork's run
// command in its own process (this test program has the stand-in DXC
// loaded). Every container the translator accepts must compile to DXIL,
// which DXC validates, and to SPIR-V, which spirv-val validates.
//
// The corpus is randomShader(seed, 0 .. count - 1); QUILLWORK_ACCEPTANCE_SEED
// and QUILLWORK_ACCEPTANCE_COUNT choose another or a larger one. A failure
// names the container, its seed and index; make_random_shaders writes it
// again on its own.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support/process.h"
#include "support/random_shaders.h"
#include "support/real_dxc.h"
#include "support/results_table.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::kError;
using test::kName;
using test::kStage;
using test::RandomShader;
using test::realDxcFolder;
using test::Row;

// A whole number from the environment, or fallback when it is unset.
uint64_t environmentNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  uint64_t value = 0;
  std::string_view view(text);
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size()) {
    ADD_FAILURE() << name << " is not a whole number: " << text;
    return fallback;
  }
  return value;
}

// DXC's message lines; some end in a carriage return.
std::vector<std::string> messageLines(const std::string& messages) {
  std::vector<std::string> lines = test::splitLines(messages);
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

// The lines of DXC's messages that say what went wrong, for a failure text.
std::string errorLines(const std::string& messages) {
  std::string lines;
  size_t kept = 0;
  for (const std::string& line : messageLines(messages)) {
    if (line.find("error") == std::string::npos || ++kept > 6) continue;
    lines += "    " + line + "\n";
  }
  return lines.empty() ? "    (no error line)\n" : lines;
}

// The message that tells failures apart: DXC's first error line past its
// "validation errors" header, without the file position.
std::string causeOf(const std::string& messages) {
  for (const std::string& line : messageLines(messages)) {
    if (line.find("error") == std::string::npos || line == "error: validation errors") continue;
    size_t at = line.find("error: ");
    return at == std::string::npos ? line : line.substr(at);
  }
  return "(no error line)";
}

std::string describe(const RandomShader& shader) {
  return shader.name + " (seed " + std::to_string(shader.seed) + ", index " + std::to_string(shader.index) +
         "; again with: make_random_shaders <folder> 1 " + std::to_string(shader.seed) + " " +
         std::to_string(shader.index) + ")";
}

struct CorpusRun {
  uint64_t seed = 0;
  uint32_t count = 0;
  std::vector<RandomShader> shaders;
  test::CorpusCoverage coverage;
  test::TempDir dir;
  test::ProcessResult run;

  fs::path in() const { return dir / "in"; }
  fs::path out() const { return dir / "out"; }
};

class RandomCorpusOnRealDxc : public ::testing::Test {
 protected:
  // One corpus and one run for all the checks below: the run is the
  // expensive part.
  static void SetUpTestSuite() {
    if (!realDxcFolder()) return;
    corpus_ = std::make_unique<CorpusRun>();
    CorpusRun& c = *corpus_;
    c.seed = environmentNumber("QUILLWORK_ACCEPTANCE_SEED", test::kDefaultCorpusSeed);
    c.count = uint32_t(environmentNumber("QUILLWORK_ACCEPTANCE_COUNT", test::kAcceptanceCorpusSize));
    for (uint32_t i = 0; i < c.count; ++i) {
      c.shaders.push_back(test::randomShader(c.seed, i, &c.coverage));
      if (!test::writeFile(c.in() / (c.shaders.back().name + ".fxo"), c.shaders.back().bytes)) {
        ADD_FAILURE() << "cannot write " << (c.in() / c.shaders.back().name).string();
      }
    }
    c.run = test::runQuillwork({"run", c.in().string(), "--dxc", realDxcFolder(), "--out", c.out().string(), "--jobs",
                                "2"});
  }
  static void TearDownTestSuite() { corpus_.reset(); }

  static std::unique_ptr<CorpusRun> corpus_;
};

std::unique_ptr<CorpusRun> RandomCorpusOnRealDxc::corpus_;

TEST_F(RandomCorpusOnRealDxc, AcceptedContainersCompileToDxilAndSpirv) {
  REQUIRE_REAL_DXC();
  const CorpusRun& c = *corpus_;
  ASSERT_EQ(c.run.exitCode, 0) << c.run.out << c.run.err;
  test::ResultsTable table = test::readResultsTable(c.out() / "results.tsv");
  ASSERT_TRUE(table.ok) << table.error;
  std::map<std::string, Row> rows;
  for (const Row& row : table.rows) rows[row[kName]] = row;
  ASSERT_EQ(rows.size(), c.shaders.size());

  std::map<std::string, size_t> causes;
  size_t failed = 0;
  for (const RandomShader& shader : c.shaders) {
    auto found = rows.find(shader.name);
    if (found == rows.end()) {
      ADD_FAILURE() << describe(shader) << " has no row";
      continue;
    }
    const Row& row = found->second;
    if (!shader.expectedError.empty()) {
      EXPECT_EQ(row[kStage] + ": " + row[kError], "translate: " + shader.expectedError) << describe(shader);
      continue;
    }
    if (row[kStage] == "ok") continue;
    ++failed;
    std::string detail;
    for (const char* target : {"dxil", "spirv"}) {
      fs::path messages = c.out() / "failed" / (shader.name + "." + target + ".txt");
      if (!fs::exists(messages)) continue;
      std::string text = test::readTextFile(messages);
      detail += std::string("  ") + target + ":\n" + errorLines(text);
      ++causes[std::string(target) + " " + causeOf(text)];
    }
    if (detail.empty()) ++causes[row[kStage] + ": " + row[kError]];
    ADD_FAILURE() << describe(shader) << " failed at " << row[kStage] << ": " << row[kError] << "\n" << detail;
  }
  if (failed == 0) return;
  std::string summary;
  for (const auto& [cause, count] : causes) summary += "  " + std::to_string(count) + " x " + cause + "\n";
  ADD_FAILURE() << failed << " of " << c.shaders.size() << " containers of seed " << c.seed
                << " did not compile; by target and first error:\n"
                << summary;
}

TEST_F(RandomCorpusOnRealDxc, SpirvModulesPassSpirvVal) {
  REQUIRE_REAL_DXC();
  std::string spirvVal = QW_SPIRV_VAL;
  if (spirvVal.empty()) GTEST_SKIP() << "spirv-val was not found when this was built (Debian: spirv-tools)";
  const CorpusRun& c = *corpus_;
  std::map<std::string, const RandomShader*> byName;
  for (const RandomShader& shader : c.shaders) byName[shader.name] = &shader;
  size_t modules = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(c.out() / "spirv", error)) {
    if (entry.path().extension() != ".spv") continue;
    ++modules;
    test::ProcessResult check = test::runProcess(spirvVal, {"--target-env", "vulkan1.2", entry.path().string()});
    const RandomShader* shader = byName[entry.path().stem().string()];
    EXPECT_EQ(check.exitCode, 0) << (shader ? describe(*shader) : entry.path().string()) << ": spirv-val\n"
                                 << check.out << check.err;
  }
  EXPECT_FALSE(error) << error.message();
  EXPECT_GT(modules, 0u);
}

TEST_F(RandomCorpusOnRealDxc, CorpusCoversWhatTheGeneratorClaims) {
  REQUIRE_REAL_DXC();
  const CorpusRun& c = *corpus_;
  bool promised = c.count >= test::kDefaultCorpusSize ||
                  (c.seed == test::kDefaultCorpusSeed && c.count >= test::kAcceptanceCorpusSize);
  if (!promised) {
    GTEST_SKIP() << "a corpus of " << c.count << " of seed " << c.seed << " is smaller than the one whose coverage is"
                 << " promised (" << test::kAcceptanceCorpusSize << " of the default seed, else "
                 << test::kDefaultCorpusSize << ")";
  }
  EXPECT_EQ(test::coverageGaps(c.coverage), std::vector<std::string>{}) << "seed " << c.seed;
}

// The bundled samples through the same command: every row compiles.
TEST(RealDxcSamples, RunCommandCompilesEverySample) {
  REQUIRE_REAL_DXC();
  test::TempDir dir;
  fs::path samples = fs::path(QW_SOURCE_DIR) / "samples";
  test::ProcessResult run =
      test::runQuillwork({"run", samples.string(), "--dxc", realDxcFolder(), "--out", dir.path().string(), "--jobs", "2"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  test::ResultsTable table = test::readResultsTable(dir / "results.tsv");
  ASSERT_TRUE(table.ok) << table.error;
  size_t containers = 0;
  for (const auto& entry : fs::directory_iterator(samples)) containers += entry.path().extension() == ".fxo";
  EXPECT_EQ(table.rows.size(), containers);
  for (const Row& row : table.rows) EXPECT_EQ(row[kStage], "ok") << row[kName] << ": " << row[kError];
}

}  // namespace
}  // namespace quillwork
