// Writing report.html for a large run: 100,000 synthetic entries (a tenth of
// them failed with a few dozen distinct messages, some with warnings), built
// into the page and written to disk. The page is written on the main thread
// after the workers, so it must stay well under a second next to a run that
// took minutes.
//
// Build with -DQW_BENCH=ON; run bench/report_page_bench. With
// --write-page=<folder> it only writes that run's report.html into the
// folder, for bench/report_page_open.py to open in a browser.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "batch/output_tree.h"
#include "batch/standard_error.h"
#include "driver/run_report_html.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

constexpr size_t kEntries = 100000;
constexpr double kTargetSeconds = 0.5;

// A fixed sequence, so every run measures the same page.
struct Lcg {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  }
  double unit() { return double(next() % 1000000) / 1e6; }
};

std::vector<RunEntry> syntheticRun() {
  static const char* kFolders[] = {"characters", "environment", "effects", "ui", "postprocess", "terrain"};
  Lcg random;
  std::vector<RunEntry> entries(kEntries);
  for (size_t i = 0; i < kEntries; ++i) {
    RunEntry& e = entries[i];
    char name[96];
    std::snprintf(name, sizeof name, "%s_%s_%06zu_variant%zu", kFolders[i % std::size(kFolders)],
                  i % 2 ? "ps" : "vs", i, size_t(random.next() % 64));
    e.name = name;
    e.kind = i % 2 ? "PS" : "VS";
    uint64_t roll = random.next() % 100;
    if (roll < 2) {
      e.kind.clear();
      e.step = "parse";
      e.error = "container shorter than its header";
      continue;
    }
    e.translate_ms = 0.05 + random.unit() * random.unit() * 3;
    if (roll < 4) {
      e.step = "translate";
      e.error = "unknown ALU opcode " + std::to_string(random.next() % 8 + 50);
      continue;
    }
    e.hlsl = 8000 + random.next() % 30000;
    e.dxil_ms = 5 + random.unit() * random.unit() * 400;
    e.spirv_ms = 3 + random.unit() * random.unit() * 250;
    if (roll < 10) {
      e.step = "dxil";
      e.error = "shader.hlsl:" + std::to_string(100 + random.next() % 40) +
                ":5: error: use of undeclared identifier 'tz_Sample" + std::to_string(random.next() % 3) + "'";
    } else {
      e.dxil = e.hlsl / 2 + random.next() % 4000;
      e.signed_ = true;
    }
    if (roll < 12) {
      if (e.step == "ok") e.step = "spirv";
      if (e.error.empty()) e.error = "shader.hlsl:12:1: error: SPIR-V does not support this texture format";
    } else {
      e.spirv = e.hlsl / 2 + random.next() % 5000;
    }
    if (roll % 20 == 7) e.warnings = "loop without a known trip count | predicate reused across blocks";
  }
  return entries;
}

RunFacts syntheticFacts() {
  RunFacts facts;
  facts.settings.folder = "title/shaders";
  facts.settings.outFolder = "quillwork-out";
  facts.settings.dxcFolder = "/opt/dxc/lib";
  facts.settings.jobs = 16;
  facts.settings.writeHlsl = true;
  facts.dxcDescription = "dxcompiler 1.8 commit 2405 0123abcd";
  facts.wallNanoseconds = 1'234'000'000'000ull;
  return facts;
}

const std::vector<RunEntry>& run() {
  static const std::vector<RunEntry> entries = syntheticRun();
  return entries;
}

void BM_BuildReportPage(benchmark::State& state) {
  RunFacts facts = syntheticFacts();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = runReportPage(run(), facts);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_BuildReportPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WriteReportPage(benchmark::State& state) {
  RunFacts facts = syntheticFacts();
  fs::path out = fs::temp_directory_path() / "qw_report_page_bench";
  {
    OutputTree tree({platform::narrowFromPath(out), {}}, printErrorLine);
    std::string error;
    if (!tree.hold(error)) state.SkipWithError(error.c_str());
    for (auto _ : state) {
      writeRunReportPage(run(), facts, tree);
      if (tree.failures() > 0) state.SkipWithError("cannot write the page");
    }
  }
  fs::remove_all(out);
}
BENCHMARK(BM_WriteReportPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints the median write time against the target after the benchmarks.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.benchmark_name().rfind("BM_WriteReportPage", 0) == 0 && r.iterations > 0)
        seconds_ = r.GetAdjustedRealTime() / 1e3;
  }
  double seconds() const { return seconds_; }

 private:
  double seconds_ = -1;
};

}  // namespace
}  // namespace quillwork

int main(int argc, char** argv) {
  using namespace quillwork;
  constexpr std::string_view kWritePage = "--write-page=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kWritePage.data(), kWritePage.size()) != 0) continue;
    OutputTree tree({argv[i] + kWritePage.size(), {}}, printErrorLine);
    std::string error;
    if (!tree.hold(error)) return 1;
    writeRunReportPage(run(), syntheticFacts(), tree);
    return tree.failures() == 0 ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  run();  // built before timing starts
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds() >= 0)
    std::printf("report.html for %zu entries written in %.3f s (target: under %.1f s) %s\n", kEntries,
                reporter.seconds(), kTargetSeconds, reporter.seconds() < kTargetSeconds ? "MET" : "MISSED");
  benchmark::Shutdown();
  return 0;
}
