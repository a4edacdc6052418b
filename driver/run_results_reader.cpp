#include "driver/run_results_reader.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "driver/interface_line.h"
#include "driver/run_reports.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

// Reports of a run of millions of shaders stay well below this.
constexpr uint64_t kMaxReportSize = uint64_t(4) << 30;

// Matches the names in kResultsHeader. readRow picks fields by position, so the header, this count
// and those indexes have to change together.
constexpr size_t kColumns = 12;

// The next line of text from at, without its line end; at moves past it.
// False when the line does not end as a text-mode file's lines end here.
bool nextLine(std::string_view text, size_t& at, std::string_view& line) {
  size_t end = text.find(platform::kTextLineEnd, at);
  if (end == std::string_view::npos) return false;
  line = text.substr(at, end - at);
  at = end + platform::kTextLineEnd.size();
  return line.find('\n') == std::string_view::npos;
}

bool readCount(std::string_view text, uint64_t& value) {
  auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12x" fails the end test; a
  // number too large for 64 bits fails by its code.
  return !text.empty() && code == std::errc() && end == text.data() + text.size();
}

// A time as "%g" wrote it; strtod reads every form it writes.
bool readTime(std::string_view text, double& value) {
  // strtod needs a terminating zero, which a field inside the line does not have.
  std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size();
}

bool isStep(std::string_view step) {
  return step == "ok" || step == "parse" || step == "translate" || step == "dxil" || step == "spirv";
}

bool readRow(std::string_view line, RunEntry& e) {
  std::string_view fields[kColumns];
  size_t count = 0;
  for (size_t at = 0;;) {
    if (count == kColumns) return false;  // more columns than the table has
    size_t tab = line.find('\t', at);
    // A row needs exactly eleven tabs. With an empty last column the line ends in a tab, at equals
    // the line's size and substr gives the empty twelfth field.
    fields[count++] = line.substr(at, tab == std::string_view::npos ? tab : tab - at);
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  if (count != kColumns || !isStep(fields[2])) return false;
  e.name = fields[0];
  e.kind = fields[1];
  e.step = fields[2];
  uint64_t signedFlag = 0;
  if (!readCount(fields[3], e.hlsl) || !readCount(fields[4], e.dxil) || !readCount(fields[5], e.spirv) ||
      !readCount(fields[6], signedFlag) || signedFlag > 1)
    return false;
  e.signed_ = signedFlag == 1;
  if (!readTime(fields[7], e.translate_ms) || !readTime(fields[8], e.dxil_ms) || !readTime(fields[9], e.spirv_ms))
    return false;
  e.error = fields[10];
  e.warnings = fields[11];
  return true;
}

// A row that failed at dxil or spirv had been translated before, so it has an interface line just
// as an ok row does. isStep has already limited the values seen here.
bool translatedStep(const std::string& step) { return step != "parse" && step != "translate"; }

std::string readWhole(const platform::FolderReader& folder, const char* name, bool& ok) {
  platform::RegularFileRead read = folder.read(name, kMaxReportSize);
  ok = read.status == platform::RegularFileRead::Status::Ok;
  return ok ? std::string(read.bytes.begin(), read.bytes.end()) : std::string();
}

// The line is the record buildInterfaceLine writes for the shader: one JSON
// object whose first member is the name. The name is compared as the record
// writes it, control bytes as blanks, so the table's flattened name serves.
bool isInterfaceLineOf(std::string_view line, const std::string& name) {
  std::string start = "{\"name\":\"" + escapeJsonText(name) + "\",";
  return line.starts_with(start) && nlohmann::json::accept(line);
}

}  // namespace

bool parseResultsTable(std::string_view text, std::vector<RunEntry>& entries, std::string& reason) {
  size_t at = 0;
  std::string_view line;
  std::string_view header = kResultsHeader.substr(0, kResultsHeader.size() - 1);
  if (!nextLine(text, at, line) || line != header) {
    reason = "line 1 is not the header";
    return false;
  }
  for (size_t number = 2; at < text.size(); ++number) {
    RunEntry entry;
    // The row must be the one the writer makes of what it holds.
    if (!nextLine(text, at, line) || !readRow(line, entry) || resultsRow(entry) != std::string(line) + '\n') {
      reason = fmt::format("line {} is not a row", number);
      return false;
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

bool attachInterfaceLines(std::string_view text, std::vector<RunEntry>& entries, std::string& reason) {
  size_t at = 0;
  size_t number = 0;
  for (RunEntry& entry : entries) {
    if (!translatedStep(entry.step)) continue;
    ++number;
    std::string_view line;
    if (at >= text.size()) {
      reason = "fewer lines than translated rows";
      return false;
    }
    if (!nextLine(text, at, line) || !isInterfaceLineOf(line, entry.name)) {
      reason = fmt::format("line {} is not the record of {}", number, entry.name);
      return false;
    }
    entry.interfaceLine = line;
  }
  if (at < text.size()) {
    reason = "more lines than translated rows";
    return false;
  }
  return true;
}

bool readRunResults(const platform::FolderReader& folder, std::vector<RunEntry>& entries, std::string& reason) {
  auto refuse = [&](const char* file, const std::string& why) {
    reason = platform::narrowFromPath(folder.path() / file) + ": " + why;
    return false;
  };
  bool ok = false;
  std::string table = readWhole(folder, "results.tsv", ok);
  if (!ok) return refuse("results.tsv", "cannot be read");
  std::string why;
  if (!parseResultsTable(table, entries, why)) return refuse("results.tsv", why);
  std::string interfaces = readWhole(folder, "interface.jsonl", ok);
  if (!ok) return refuse("interface.jsonl", "cannot be read");
  if (!attachInterfaceLines(interfaces, entries, why)) return refuse("interface.jsonl", why);
  return true;
}

}  // namespace quillwork
