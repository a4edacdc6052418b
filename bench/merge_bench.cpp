// quillwork merge over the shard folders of a large translate-only run:
// 25,000, 50,000 and 100,000 rows split into 8 shards (results.tsv,
// interface.jsonl and shard.txt each, as `run --shard K/8 --no-dxil
// --no-spirv` leaves them, written here by the run's own writers), merged by
// the built quillwork as a child process, as a person runs it. The time
// should grow with the rows, not faster, and stay in seconds for 100,000:
// merge is the one step of a split run that no machine shares.
//
// Build with -DQW_BENCH=ON; run bench/merge_bench.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "batch/output_files.h"
#include "batch/shard.h"
#include "driver/run_reports.h"
#include "driver/shard_manifest.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kShards = 8;

// A translated shader's row and interface line, with the sizes and times of
// a real one; one row in fifty failed to translate (no interface line).
RunEntry syntheticEntry(size_t i) {
  RunEntry e;
  e.name = fmt::format("environment_{}_{:06}_variant{}", i % 2 ? "ps" : "vs", i, i % 64);
  e.kind = i % 2 ? "PS" : "VS";
  e.translate_ms = 0.05 + double(i % 997) / 500;
  if (i % 50 == 7) {
    e.step = "translate";
    e.error = fmt::format("unknown ALU opcode {}", 50 + i % 8);
    return e;
  }
  e.hlsl = 8000 + i % 30000;
  if (i % 20 == 3) e.warnings = "loop without a known trip count";
  e.interfaceLine = fmt::format(
      R"({{"name":"{}","kind":"{}","ucodeHash":"{:016X}","instructions":{},"constants":[{{"name":"g_World","set":"float4","reg":0,"count":4}},{{"name":"g_Color","set":"float4","reg":4,"count":1}}],"floatLiterals":[250,251],"vertexInputs":["POSITION0","TEXCOORD0"],"samplers":[{{"slot":0,"dim":"2D"}}],"interpolators":["TEXCOORD0@r1"],"pixelOutputs":1,"exportedInterpolators":0,"tempRegisters":6,"generalControlFlow":false,"dynamicRegisters":false,"readsVPos":false}})",
      e.name, e.kind, i * 0x9E3779B97F4A7C15ull, 40 + i % 200);
  return e;
}

bool writeShard(const fs::path& folder, uint32_t k, const std::vector<RunEntry>& entries, const ListingFacts& listing) {
  fs::create_directories(folder / "failed");
  std::string results(kResultsHeader), interfaces;
  for (const RunEntry& e : entries) {
    results += resultsRow(e);
    if (!e.interfaceLine.empty()) interfaces += e.interfaceLine + "\n";
  }
  RunSettings settings;
  settings.folder = "title/shaders";
  settings.dxil = settings.spirv = false;
  settings.shard = Shard{k, kShards};
  std::string manifest =
      shardManifestText(shardManifestOf(settings, listing, entries, 2, 60'000'000'000ull, /*cacheOn=*/false));
  std::string error;
  return writeTextOutputFile(folder / "results.tsv", results, &error) &&
         writeTextOutputFile(folder / "interface.jsonl", interfaces, &error) &&
         writeOutputFile(folder / kShardManifestName, manifest, &error);
}

// The shard folders of a run of rows containers, made once per size.
std::vector<std::string> shardFolders(size_t rows) {
  fs::path root = fs::temp_directory_path() / fmt::format("qw_merge_bench_{}", rows);
  std::vector<std::string> folders;
  for (uint32_t k = 1; k <= kShards; ++k) folders.push_back((root / fmt::format("shard-{}", k)).string());
  if (fs::exists(root / "ready")) return folders;
  std::vector<std::vector<RunEntry>> shards(kShards);
  std::vector<std::string> names;
  for (size_t i = 0; i < rows; ++i) {
    RunEntry e = syntheticEntry(i);
    names.push_back(e.name);
    shards[shardOfName(e.name, kShards) - 1].push_back(std::move(e));
  }
  std::vector<std::string_view> views(names.begin(), names.end());
  ListingFacts listing = listingFacts(views);
  for (uint32_t k = 0; k < kShards; ++k) {
    std::sort(shards[k].begin(), shards[k].end(), [](const RunEntry& a, const RunEntry& b) { return a.name < b.name; });
    if (!writeShard(folders[k], k + 1, shards[k], listing)) return {};
  }
  std::FILE* ready = std::fopen((root / "ready").string().c_str(), "w");
  if (ready) std::fclose(ready);
  return folders;
}

void BM_Merge(benchmark::State& state) {
  size_t rows = size_t(state.range(0));
  std::vector<std::string> folders = shardFolders(rows);
  if (folders.empty()) {
    state.SkipWithError("cannot write the shard folders");
    return;
  }
  fs::path out = fs::temp_directory_path() / fmt::format("qw_merge_bench_{}", rows) / "merged";
  std::string command = fmt::format("'{}' merge", QW_QUILLWORK_EXE);
  for (const std::string& folder : folders) command += " '" + folder + "'";
  command += " --out '" + out.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("merge failed");
  }
  state.SetComplexityN(state.range(0));
  state.counters["per_row"] =
      benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Merge)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace quillwork

BENCHMARK_MAIN();
