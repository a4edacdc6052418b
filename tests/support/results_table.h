// The run command's results table (results.tsv) as tests read it back: one
// row of twelve tab-separated fields per container, after a fixed header.
//
//   ResultsTable table = readResultsTable(out / "results.tsv");
//   for (const Row& row : table.rows) EXPECT_EQ(row[kStage], "ok") << row[kName];
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/text_compare.h"

namespace quillwork::test {

using Row = std::vector<std::string>;

enum ResultsColumn { kName, kKind, kStage, kHlsl, kDxil, kSpirv, kSigned, kTranslateMs, kDxilMs, kSpirvMs, kError, kWarnings };

inline const std::string kResultsHeader =
    "name\tkind\tstage\thlsl\tdxil\tspirv\tsigned\ttranslate_ms\tdxil_ms\tspirv_ms\terror\twarnings";

// The fields of one row.
Row splitTabs(const std::string& line);

struct ResultsTable {
  bool ok = false;     // the file had the header and every row twelve fields
  std::string error;   // what was wrong otherwise
  std::vector<Row> rows;
};

// Reads the table as the tool wrote it (text mode, see readTextFile).
ResultsTable readResultsTable(const std::filesystem::path& file);

// The text of a run's summary.json with what differs between two runs of the
// same folder blanked: the thread count and the times.
std::string summaryFileWithoutTimes(const std::string& json);

}  // namespace quillwork::test
