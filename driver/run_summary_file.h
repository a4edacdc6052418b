// "summary.json": what a run's summary tells, for a program to read (a CI
// step that decides on the counts, a dashboard): the counts per step and
// kind, the sizes, the times, every failure group with its count and every
// failed shader with its step and error. Written beside results.tsv by run
// and by merge, from the same rows as the summary on standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "batch/output_tree.h"
#include "driver/run_pipeline.h"
#include "driver/run_reports.h"

namespace quillwork {

inline constexpr std::string_view kRunSummaryFileName = "summary.json";

// Raised when a key changes meaning or goes; new keys leave it alone.
inline constexpr unsigned kRunSummaryFormatVersion = 1;

// The file's text: one JSON object on one line, with its line feed.
std::string runSummaryJson(const std::vector<RunEntry>& entries, const RunFacts& facts);

// Writes "summary.json" into the tree; a file that cannot be written is said
// by the tree and counted as its failure.
void writeRunSummaryFile(const std::vector<RunEntry>& entries, const RunFacts& facts, OutputTree& tree);

}  // namespace quillwork
