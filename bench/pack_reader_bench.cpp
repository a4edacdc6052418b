// Opening a title-sized pack in a renderer: 10,000 shaders of about 15 KB
// each (about 150 MB), opened with every entry verified (its object and
// interface record against their checksums, the record decoded), and with
// the header and index alone. The checksums are XXH3, which streams at
// memory speed, so verifying everything on open should take well under a
// second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pack/pack_format.h"
#include "pack/pack_samples.h"

namespace quillwork {
namespace {

constexpr uint64_t kShaders = 10000;
constexpr size_t kObjectSize = 15000;

// Written once through the tool's writer, then read back whole, as a
// renderer reads (or maps) its pack.
const std::vector<uint8_t>& titlePack() {
  static const std::vector<uint8_t> bytes = [] {
    PackBuilder builder(CompileTarget::Dxil, 0x1234);
    std::mt19937_64 random(7);
    for (uint64_t i = 0; i < kShaders; ++i) {
      std::vector<uint8_t> object(kObjectSize);
      for (uint8_t& b : object) b = uint8_t(random());
      builder.addEntry(std::move(object), test::richInterface(random()));
    }
    std::filesystem::path path = std::filesystem::temp_directory_path() / "quillwork-pack-reader-bench.qwsp";
    std::string error;
    if (!writePack(builder, path.string(), error)) std::fprintf(stderr, "%s\n", error.c_str());
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> read((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return read;
  }();
  return bytes;
}

void openPack(benchmark::State& state, tzshaders::PackChecks checks) {
  const std::vector<uint8_t>& bytes = titlePack();
  for (auto _ : state) {
    tzshaders::PackOpenResult opened = tzshaders::openPack(bytes, checks);
    if (!opened.ok || opened.pack.size() != kShaders) state.SkipWithError(opened.error.c_str());
    benchmark::DoNotOptimize(opened.pack.header());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
  state.counters["pack_MB"] = double(bytes.size()) / 1e6;
}

void BM_OpenVerifyingEveryEntry(benchmark::State& state) { openPack(state, tzshaders::PackChecks::kEveryEntry); }
void BM_OpenHeaderAndIndex(benchmark::State& state) { openPack(state, tzshaders::PackChecks::kStructure); }

BENCHMARK(BM_OpenVerifyingEveryEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenHeaderAndIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillwork

BENCHMARK_MAIN();
