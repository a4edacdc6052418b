/*
 * Reads the tool's results table into rows of strings, stopping at the first malformed one, and
 * blanks the values in a summary's JSON that vary between runs.
 */
#include "support/results_table.h"

#include <regex>

#include "support/process.h"
#include "support/text_compare.h"

namespace quillwork::test {

// Empty fields count: "a\t\tb" gives three fields, "a\t" two and an empty line one.
Row splitTabs(const std::string& line) {
  Row fields;
  size_t at = 0;
  for (;;) {
    size_t end = line.find('\t', at);
    fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return fields;
}

ResultsTable readResultsTable(const std::filesystem::path& file) {
  ResultsTable table;
  std::vector<std::string> lines = splitLines(readTextFile(file));
  if (lines.empty() || lines[0] != kResultsHeader) {
    table.error = file.string() + " does not start with the results header";
    return table;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    Row row = splitTabs(lines[i]);
    // kWarnings is the last column, 11, so a row needs 12 fields. Rows read before a bad one stay
    // in the table, with ok false.
    if (row.size() != kWarnings + 1) {
      table.error = "row of " + std::to_string(row.size()) + " fields: " + lines[i];
      return table;
    }
    table.rows.push_back(std::move(row));
  }
  table.ok = true;
  return table;
}

std::string summaryFileWithoutTimes(const std::string& json) {
  std::string text = std::regex_replace(json, std::regex("\"(threads|wallSeconds)\":[0-9.e+-]+"), "\"$1\":T");
  // The match ends at the first closing brace, so stepSeconds has to be a flat object.
  return std::regex_replace(text, std::regex("\"stepSeconds\":\\{[^}]*\\}"), "\"stepSeconds\":T");
}

}  // namespace quillwork::test
