// The progress a run writes off a terminal, a line every few seconds, and
// its time left on a half-warm cache: the stand-in DXC takes a fixed time
// per compile, the cache answers for a random half of the shaders, and every
// line's time left must be within a factor of two of the time the run then
// really took.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/dxc_standin.h"
#include "support/process.h"
#include "support/standin_shaders.h"

namespace quillwork {
namespace {

using test::ProcessResult;
using test::TempDir;

// m:ss or h:mm:ss in seconds.
double secondsOf(const std::string& text) {
  double seconds = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t colon = text.find(':', at);
    seconds = seconds * 60 + std::stod(text.substr(at, colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return seconds;
}

struct ProgressLineSeen {
  uint64_t done = 0, total = 0, cached = 0;
  double elapsed = 0, left = 0;
};

std::vector<ProgressLineSeen> progressLines(const std::string& err) {
  std::vector<ProgressLineSeen> lines;
  std::regex line("  ([0-9]+)/([0-9]+)  [0-9]+%  ([0-9:]+) elapsed  [0-9.]+ shaders/s  ([0-9:]+) left  0 failed"
                  "(?:  ([0-9]+) from cache)?\n");
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    lines.push_back({std::stoull(m[1]), std::stoull(m[2]), m[5].matched ? std::stoull(m[5]) : 0, secondsOf(m[3]),
                     secondsOf(m[4])});
  }
  return lines;
}

double wallSeconds(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex("Run time ([0-9.]+) s \\(wall\\)"))) return 0;
  return std::stod(match[1]);
}

// 104 shaders to compile at a quarter of a second each on two workers take
// some 13 seconds: two lines, after five and ten.
TEST(RunProgress, TimeLeftOnAHalfWarmCacheIsWithinAFactorOfTwo) {
  TempDir dir;
  constexpr int kShaders = 208;
  std::mt19937 random(7);
  std::vector<int> order(kShaders);
  for (int i = 0; i < kShaders; ++i) order[size_t(i)] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (int i = 0; i < kShaders; ++i) {
    std::string name = "s" + std::to_string(1000 + i) + ".fxo";
    std::vector<uint8_t> bytes = test::standinPixelShader("", std::to_string(i));
    ASSERT_TRUE(test::writeFile(dir / "in" / name, bytes));
    // The cache learns a random half first, in a run of their own.
    if (std::find(order.begin(), order.begin() + kShaders / 2, i) != order.begin() + kShaders / 2) {
      ASSERT_TRUE(test::writeFile(dir / "half" / name, bytes));
    }
  }
  auto run = [&](const char* folder, std::vector<std::pair<std::string, std::string>> env) {
    test::ProcessOptions options;
    options.env = std::move(env);
    return test::runQuillwork({"run", (dir / folder).string(), "--dxc", test::kStandinDir, "--out",
                               (dir / "out" / folder).string(), "--cache", (dir / "cache").string(), "--no-spirv",
                               "--jobs", "2"},
                              options);
  };
  ASSERT_EQ(run("half", {}).exitCode, 0);
  ProcessResult r = run("in", {{"QW_STANDIN_COMPILE_MS", "250"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Compile cache: DXIL 104 hits, 104 misses\n"), std::string::npos) << r.out;

  double wall = wallSeconds(r.out);
  std::vector<ProgressLineSeen> lines = progressLines(r.err);
  ASSERT_GE(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines.size(), size_t(std::count(r.err.begin(), r.err.end(), '\n'))) << "nothing but progress lines:\n" << r.err;
  for (const ProgressLineSeen& line : lines) {
    EXPECT_EQ(line.total, uint64_t(kShaders));
    EXPECT_GT(line.cached, 0u);
    double truth = wall - line.elapsed;
    if (truth < 2) continue;  // the last seconds round too coarsely to judge
    EXPECT_GE(line.left, truth / 2) << "at " << line.elapsed << " s of " << wall << " s:\n" << r.err;
    EXPECT_LE(line.left, truth * 2) << "at " << line.elapsed << " s of " << wall << " s:\n" << r.err;
  }
}

}  // namespace
}  // namespace quillwork
