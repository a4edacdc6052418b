// What a run leaves after its workers: "results.tsv", "interface.jsonl" and
// the summary on standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/run_pipeline.h"

namespace quillwork {

inline constexpr std::string_view kResultsHeader =
    "name\tkind\tstage\thlsl\tdxil\tspirv\tsigned\ttranslate_ms\tdxil_ms\tspirv_ms\terror\twarnings\n";

// One row of "results.tsv", line feed included.
std::string resultsRow(const RunEntry& entry);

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

// The summary lines, in their order, for the entries of a run whose workers
// took wallNanoseconds with jobCount threads.
std::string runSummary(const std::vector<RunEntry>& entries, uint64_t wallNanoseconds, uint32_t jobCount);

// Writes both report files into outFolder. A report file that cannot be
// written is named on standard error as "cannot write <path>: <reason>",
// keeps what an earlier run wrote there, and makes the result false; the
// other file is still written.
bool writeRunReports(const std::vector<RunEntry>& entries, const std::filesystem::path& outFolder);

}  // namespace quillwork
