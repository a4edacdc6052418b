// "shard.txt": what a shard run (run --shard K/N) leaves in its output folder
// for merge to check it by and to rebuild one run's reports from the shards:
// which shard of which listing it is, what it was run with, and what of its
// rows results.tsv cannot hold. Plain text, one "key value" line each; texts
// that come from outside have their control bytes and '%' as %XX.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/shard.h"
#include "driver/run_options.h"
#include "driver/run_pipeline.h"

namespace quillwork {

inline constexpr std::string_view kShardManifestName = "shard.txt";
inline constexpr uint32_t kShardManifestVersion = 1;

struct ShardManifest {
  Shard shard;
  ListingFacts listing;  // of the whole filtered listing, the same in every shard
  std::string version;   // quillwork's
  // The identity of the DXC build (a hash of its description and library
  // files), "none" when the run loaded none.
  std::string dxc;
  std::string dxcDescription;
  // What the run was given: folder, dxcFolder and the options that change
  // what a run writes (dxil, spirv, writeHlsl, writeAsm, filter).
  RunSettings settings;
  uint32_t workers = 0;
  uint64_t wallNanoseconds = 0;
  uint64_t rows = 0;
  // By row index: names that results.tsv flattens (a tab or a line break in
  // a file name), and the failure groups of rows whose error names a path.
  std::vector<std::pair<uint64_t, std::string>> names;
  std::vector<std::pair<uint64_t, std::string>> groups;
};

// The manifest of a finished shard run over entries.
ShardManifest shardManifestOf(const RunSettings& settings, const ListingFacts& listing,
                              const std::vector<RunEntry>& entries, uint32_t workers, uint64_t wallNanoseconds);

// The identity merge compares: "none" without DXC loaded.
std::string loadedDxcIdentity();

// Both give the same options that change what a run writes.
bool sameOutputOptions(const RunSettings& a, const RunSettings& b);

std::string shardManifestText(const ShardManifest& manifest);
// False with the reason for a text that is no manifest of this version, or
// not the text shardManifestText makes of what it holds: a manifest that
// parses prints back to the same text.
bool parseShardManifest(std::string_view text, ShardManifest& manifest, std::string& reason);

}  // namespace quillwork
