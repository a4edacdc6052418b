// What a run leaves after its workers: "results.tsv", "interface.jsonl" and
// the summary for standard output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/cache_statistics.h"
#include "batch/output_tree.h"
#include "driver/run_options.h"
#include "driver/run_pipeline.h"

namespace quillwork {

inline constexpr std::string_view kResultsHeader =
    "name\tkind\tstage\thlsl\tdxil\tspirv\tsigned\ttranslate_ms\tdxil_ms\tspirv_ms\terror\twarnings\n";

// One row of "results.tsv", line feed included.
std::string resultsRow(const RunEntry& entry);

// One shard of a merged run, as the page lists it.
struct ShardFacts {
  std::string shard;                     // "K/N"
  std::string folder;                    // as merge was given it
  std::vector<std::string> commandLine;  // the shard run's, as typed; empty when not recorded
  uint32_t workers = 0;
  uint64_t wallNanoseconds = 0;
  uint64_t rows = 0;
};

// What the reports tell of a run besides its entries. Grows with what they
// come to tell; every writer takes it whole.
struct RunFacts {
  RunSettings settings;        // jobs: the workers that ran; commandLine: the one the page shows
  std::string dxcDescription;  // empty when DXC was not loaded
  uint64_t wallNanoseconds = 0;
  // Set when the run was stopped before its last container: the number of
  // containers it had. The entries are then those it finished.
  std::optional<uint64_t> interruptedOf;
  bool cacheOn = false;
  std::string cacheFolder;  // the compile cache's, when one run used one
  // For a merge: the shards it put together, in shard order.
  std::vector<ShardFacts> shards;
};

// The compile cache's hits and misses per target, as the entries tell them
// (RunEntry::cache).
CacheCounts cacheCountsOf(const std::vector<RunEntry>& entries);

// What the rows of a run add up to, as the summary and summary.json tell it.
struct RunTotals {
  // Shaders per "<kind> <step>" ("PS ok", " parse" for a container that did
  // not read), in byte order.
  std::map<std::string, uint64_t> outcomes;
  // Each failure group, "<step>: <message>" on one line with control
  // characters shown as '?', and its count, most frequent first.
  std::vector<std::pair<uint64_t, std::string>> failures;
  uint64_t failed = 0;  // entries whose step is not "ok"
  uint64_t hlsl = 0, dxil = 0, spirv = 0, signedCount = 0, warned = 0;
  double translateMs = 0, dxilMs = 0, spirvMs = 0;
};
// Failures are counted by step and message, a message that names a file with
// the path left out (RunEntry::errorGroup).
RunTotals runTotals(const std::vector<RunEntry>& entries);

// The summary lines, in their order, for the entries of a run. Failures are
// on one line each with control characters shown as '?'. A stopped run says
// so first: "Interrupted after <n> of <m> containers".
std::string runSummary(const std::vector<RunEntry>& entries, const RunFacts& facts);

// Writes results.tsv and interface.jsonl into the tree. A file that cannot
// be written is said by the tree and counted as its failure; the other is
// still written.
void writeRunReports(const std::vector<RunEntry>& entries, const RunFacts& facts, OutputTree& tree);

}  // namespace quillwork
