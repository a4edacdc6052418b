// How adding entries to a PackBuilder and writing the pack grow with the
// number of entries. The duplicate test runs under the pack command's lock for
// every container, so it must stay constant-time: the time per entry should
// not grow from 25k to 100k entries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/pack_format.h"

namespace quillwork {
namespace {

ShaderInterface tinyInterface(uint64_t key) {
  ShaderInterface s;
  s.stage = uint8_t(key & 1);
  s.containerHash = key;
  s.microcodeHash = key ^ 0x5555;
  s.inputHash = key ^ 0xAAAA;
  s.instructions = 4;
  return s;
}

// Keys spread over the whole 64-bit range, as container hashes are.
uint64_t keyOf(uint64_t i) { return (i + 1) * 0x9E3779B97F4A7C15ull; }

void BM_AddEntries(benchmark::State& state) {
  const uint64_t count = uint64_t(state.range(0));
  for (auto _ : state) {
    PackBuilder builder(CompileTarget::Spirv, 0);
    for (uint64_t i = 0; i < count; ++i) {
      builder.addEntry(std::vector<uint8_t>(16, uint8_t(i)), tinyInterface(keyOf(i)));
    }
    // Every key once more: the duplicates the command folds.
    for (uint64_t i = 0; i < count; ++i) {
      benchmark::DoNotOptimize(builder.addEntry({}, tinyInterface(keyOf(i))));
    }
    benchmark::DoNotOptimize(builder.entries().data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * count));
  state.counters["time_per_entry"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AddAndWritePack(benchmark::State& state) {
  const uint64_t count = uint64_t(state.range(0));
  std::filesystem::path path = std::filesystem::temp_directory_path() / "quillwork-pack-bench.qwsp";
  for (auto _ : state) {
    PackBuilder builder(CompileTarget::Spirv, 0);
    for (uint64_t i = 0; i < count; ++i) {
      builder.addEntry(std::vector<uint8_t>(16, uint8_t(i)), tinyInterface(keyOf(i)));
    }
    std::string error;
    if (!writePack(builder, path.string(), error)) state.SkipWithError(error.c_str());
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(int64_t(state.iterations() * count));
  state.counters["time_per_entry"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_AddEntries)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddAndWritePack)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillwork

BENCHMARK_MAIN();
