// A run's reports read back: the rows of "results.tsv" with the lines of
// "interface.jsonl" beside the rows that have one, as the entries the report
// writers (run_reports.h, run_report_html.h) take. The texts come back as the
// table holds them: error, warnings and name flattened (flattenLineBreaks),
// which is all the reports show of them; no failure groups. What is read is
// taken only in the form the writers write: a table whose rows would print
// back otherwise, or an interface line that is no JSON record of its row's
// shader, is refused, so nothing of a hostile folder is passed on unread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_pipeline.h"
#include "platform/platform.h"

namespace quillwork {

// The rows of a results table's text, header included, each line ending as
// a text-mode file's do on this platform. False with the reason (naming the
// line) for a text the table's writer does not write.
bool parseResultsTable(std::string_view text, std::vector<RunEntry>& entries, std::string& reason);

// Gives each translated row (its step neither parse nor translate) the next
// line of the interface file's text, in order. False with the reason when
// the lines and the rows do not pair up, or a line is not one JSON object
// naming its row's shader.
bool attachInterfaceLines(std::string_view text, std::vector<RunEntry>& entries, std::string& reason);

// Both files of a run's output folder, read without following a link at
// their names. The reason names the file.
bool readRunResults(const platform::FolderReader& folder, std::vector<RunEntry>& entries, std::string& reason);

}  // namespace quillwork
