// A run's reports read back: the rows of "results.tsv" with the lines of
// "interface.jsonl" beside the rows that have one, as the entries the report
// writers (run_reports.h, run_report_html.h) take. The texts come back as the
// table holds them: error, warnings and name flattened (flattenLineBreaks),
// which is all the reports show of them; no failure groups.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_pipeline.h"

namespace quillwork {

// The rows of a results table's text, header included. False with the
// reason (naming the line) for a text the table's writer does not write.
bool parseResultsTable(std::string_view text, std::vector<RunEntry>& entries, std::string& reason);

// Gives each translated row (its step neither parse nor translate) the next
// line of the interface file's text, in order. False with the reason when
// the lines and the rows do not pair up.
bool attachInterfaceLines(std::string_view text, std::vector<RunEntry>& entries, std::string& reason);

// Both files of a run's output folder. The reason names the file.
bool readRunResults(const std::filesystem::path& folder, std::vector<RunEntry>& entries, std::string& reason);

}  // namespace quillwork
