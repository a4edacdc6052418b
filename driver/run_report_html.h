// "report.html": the run's results as one self-contained page (inline style
// and script, nothing fetched) for people who would rather look than read
// results.tsv. The page is a fixed asset built into the tool; the writer only
// fills in the run's data as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/output_tree.h"
#include "driver/run_pipeline.h"
#include "driver/run_reports.h"

namespace quillwork {

// Appends text as a JSON string, quotes included, that is safe inside an HTML
// script element: '<', '>' and '&' are written as \u003c, \u003e and \u0026,
// control bytes as escapes, and every byte of a sequence that is not UTF-8 as
// \u00XX (the byte read as Latin-1), so the result always parses.
void appendPageJsonString(std::string& out, std::string_view text);

// Percent-encodes every byte outside A-Z a-z 0-9 and -_.!~*'(), as the page's
// encodeURIComponent does for names that are UTF-8.
std::string percentEncode(std::string_view bytes);

// The page's data: one JSON object with the run facts, the table of the
// per-shader files the page links to (run_files.h), and one array per entry
// whose first twelve items are the results.tsv columns in their order (the
// numbers as numbers, the times in the table's %g form), then a bit set of
// the files the run wrote for the entry, then, for a name that is not UTF-8,
// the name percent-encoded byte by byte for its links. A stopped run's
// facts hold "interrupted": [done, containers].
std::string runPageData(const std::vector<RunEntry>& entries, const RunFacts& facts);

// The whole page with the data in its place.
std::string runReportPage(const std::vector<RunEntry>& entries, const RunFacts& facts);

// Writes "report.html" into the tree; a page that cannot be written is said
// by the tree and counted as its failure.
void writeRunReportPage(const std::vector<RunEntry>& entries, const RunFacts& facts, OutputTree& tree);

}  // namespace quillwork
