// Translation speed on the bundled sample corpus (samples/*.fxo): one
// benchmark per sample, then the median time per shader against the target.
// Translation runs once per container in every batch command, so it must stay
// small next to the DXC compile that follows it.
//
// Build with -DQW_BENCH=ON; run bench/translate_bench (single-threaded).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "container/container_reader.h"
#include "hlsl/translate_shader.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

constexpr double kTargetMicroseconds = 50.0;

struct Sample {
  std::string name;
  ShaderContainer container;
};

std::vector<Sample> loadSamples() {
  std::vector<fs::path> paths;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(QW_SOURCE_DIR) / "samples", error)) {
    if (entry.path().extension() == ".fxo") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Sample> samples;
  for (const fs::path& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ContainerReadResult read = readShaderContainer(bytes.data(), bytes.size());
    if (!read.ok) {
      std::fprintf(stderr, "%s: %s\n", path.string().c_str(), read.error.c_str());
      continue;
    }
    samples.push_back({path.stem().string(), std::move(read.container)});
  }
  return samples;
}

void translateOne(benchmark::State& state, const ShaderContainer* container) {
  for (auto _ : state) {
    TranslationResult result = translateShader(*container);
    benchmark::DoNotOptimize(result.hlsl.data());
    if (!result.ok) state.SkipWithError(result.error.c_str());
  }
}

// Keeps the console output and collects each sample's time per translation.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // CPU time: the target is per core, and the machine may be shared.
      double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      microseconds_.push_back(seconds * 1e6);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool empty() const { return microseconds_.empty(); }
  double median() {
    std::sort(microseconds_.begin(), microseconds_.end());
    size_t n = microseconds_.size();
    return n % 2 ? microseconds_[n / 2] : (microseconds_[n / 2 - 1] + microseconds_[n / 2]) / 2;
  }

 private:
  std::vector<double> microseconds_;
};

}  // namespace
}  // namespace quillwork

int main(int argc, char** argv) {
  using namespace quillwork;
  std::vector<Sample> samples = loadSamples();
  if (samples.empty()) {
    std::fprintf(stderr, "no samples in %s/samples\n", QW_SOURCE_DIR);
    return 1;
  }
  for (const Sample& sample : samples) {
    benchmark::RegisterBenchmark(("translate/" + sample.name).c_str(), translateOne, &sample.container)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.empty()) return 0;
  double median = reporter.median();
  std::printf("median translation CPU time per shader: %.1f us (target: at most %.0f us per shader on one core) %s\n",
              median, kTargetMicroseconds, median <= kTargetMicroseconds ? "met" : "NOT MET");
  return 0;
}
