// What a run leaves after its workers: "results.tsv", "interface.jsonl" and
// the summary on standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_pipeline.h"

namespace quillwork {

inline constexpr std::string_view kResultsHeader =
    "name\tkind\tstage\thlsl\tdxil\tspirv\tsigned\ttranslate_ms\tdxil_ms\tspirv_ms\terror\twarnings\n";

// One row of "results.tsv", line feed included.
std::string resultsRow(const RunEntry& entry);

// The summary lines, in their order, for the entries of a run whose workers
// took wallNanoseconds with jobCount threads. Failures are counted by step
// and message, a message that names a file with the path left out
// (RunEntry::errorGroup), on one line with control characters shown as '?'.
std::string runSummary(const std::vector<RunEntry>& entries, uint64_t wallNanoseconds, uint32_t jobCount);

// The compile cache's hits and misses per target, as the entries tell them
// (RunEntry::cache).
CacheCounts cacheCountsOf(const std::vector<RunEntry>& entries);

// Writes both report files into outFolder and prints the summary to
// standard output. A report file that cannot be written is named on
// standard error as "cannot write <path>: <reason>", keeps what an earlier
// run wrote there, and makes the result false; the other file and the
// summary are still produced.
bool writeRunReports(const std::vector<RunEntry>& entries, const std::filesystem::path& outFolder,
                     uint32_t jobCount, uint64_t wallNanoseconds);

}  // namespace quillwork
