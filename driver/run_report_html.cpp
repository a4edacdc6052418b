#include "driver/run_report_html.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "batch/message_text.h"
#include "driver/json_text.h"
#include "driver/run_files.h"
#include "driver/run_reports.h"

namespace quillwork {

// The page asset (driver/report_page.html), embedded at build time.
extern const unsigned char kReportPageBytes[];
extern const std::size_t kReportPageBytesSize;

namespace {

// Where the page asset takes its data; it stands alone inside the data's
// script element.
constexpr std::string_view kDataMarker = "@RUN_DATA@";

// Files the run writes are derived from the entry and the settings, so
// files left by an earlier run into the same folder are never linked.
unsigned fileBits(const RunEntry& e, const RunSettings& settings) {
  unsigned bits = 0;
  for (size_t i = 0; i < kRunFileKinds; ++i)
    if (runWrote(RunFile(i), e, settings)) bits |= 1u << i;
  return bits;
}

// The page's strings go inside a script element, so markup characters are
// escaped; control bytes are escapes, not blanks.
constexpr JsonTextStyle kPageStyle{.blankControlBytes = false, .escapeMarkup = true};

// The results table's %g form (std::to_chars' general form with six digits
// is printf's, and faster than fmt's), which is also a JSON number; a time is
// never infinite or NaN, but a page whose data does not parse shows nothing.
void writeTime(JsonWriter& json, double milliseconds) {
  if (!std::isfinite(milliseconds)) milliseconds = 0;
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, milliseconds, std::chars_format::general, 6);
  json.raw(std::string_view(text, size_t(result.ptr - text)));
}

void writeFacts(JsonWriter& json, const RunFacts& facts, size_t done) {
  const RunSettings& s = facts.settings;
  json.key("folder").string(s.folder);
  json.key("out").string(s.outFolder);
  json.key("dxcFolder").string(s.dxcFolder);
  json.key("dxc").string(facts.dxcDescription);
  json.key("filter").string(s.filter);
  json.key("jobs").number(s.jobs);
  json.key("wallSeconds").raw(fmt::format("{}", double(facts.wallNanoseconds) / 1e9));
  json.key("writeHlsl").boolean(s.writeHlsl);
  json.key("dxil").boolean(s.dxil);
  json.key("spirv").boolean(s.spirv);
  if (facts.interruptedOf) json.key("interrupted").beginArray().number(done).number(*facts.interruptedOf).endArray();
}

void writeFileTable(JsonWriter& json) {
  json.key("files").beginArray();
  for (size_t i = 0; i < kRunFileKinds; ++i) {
    const RunFileKind& file = runFileKind(RunFile(i));
    json.beginArray().plainString(std::string(file.folder) + "/").plainString(file.suffix).plainString(file.label);
    json.endArray();
  }
  json.endArray();
}

void writeRow(JsonWriter& json, const RunEntry& e, unsigned files) {
  json.beginArray();
  json.string(e.name).string(e.kind).string(e.step);
  for (uint64_t number : {e.hlsl, e.dxil, e.spirv, uint64_t(e.signed_ ? 1 : 0)}) json.number(number);
  for (double milliseconds : {e.translate_ms, e.dxil_ms, e.spirv_ms}) writeTime(json, milliseconds);
  json.string(flattenLineBreaks(e.error)).string(flattenLineBreaks(e.warnings));
  json.number(files);
  if (!isUtf8(e.name)) json.string(percentEncode(e.name));
  json.endArray();
}

// The group messages of the rows whose error names a path, as pairs of row
// index and message: the page counts failures by them, as the summary does,
// and only these rows need one besides their error.
void writeFailureGroups(JsonWriter& json, const std::vector<RunEntry>& entries) {
  json.key("groups").beginArray();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].step == "ok" || entries[i].errorGroup.empty()) continue;
    json.beginArray().number(i).string(flattenLineBreaks(entries[i].errorGroup)).endArray();
  }
  json.endArray();
}

std::string_view pageAsset() {
  return {reinterpret_cast<const char*>(kReportPageBytes), kReportPageBytesSize};
}

void appendPageData(std::string& out, const std::vector<RunEntry>& entries, const RunFacts& facts) {
  JsonWriter json(out, kPageStyle);
  json.beginObject();
  writeFacts(json, facts, entries.size());
  writeFileTable(json);
  json.key("rows").array(entries, [&](const RunEntry& e) { writeRow(json, e, fileBits(e, facts.settings)); });
  writeFailureGroups(json, entries);
  json.endObject();
}

}  // namespace

void appendPageJsonString(std::string& out, std::string_view text) { JsonWriter(out, kPageStyle).string(text); }

std::string percentEncode(std::string_view bytes) {
  return percentEncode(bytes, [](unsigned char byte) {
    static constexpr std::string_view kKept = "-_.!~*'()";
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           kKept.find(char(byte)) != std::string_view::npos;
  });
}

std::string runPageData(const std::vector<RunEntry>& entries, const RunFacts& facts) {
  std::string out;
  appendPageData(out, entries, facts);
  return out;
}

std::string runReportPage(const std::vector<RunEntry>& entries, const RunFacts& facts) {
  std::string_view page = pageAsset();
  size_t marker = page.find(kDataMarker);
  std::string html;
  // A row is its texts plus some 60 bytes of numbers and punctuation.
  html.reserve(page.size() + 512 + entries.size() * 96);
  html.append(page.substr(0, marker));
  appendPageData(html, entries, facts);
  html.append(page.substr(marker + kDataMarker.size()));
  return html;
}

void writeRunReportPage(const std::vector<RunEntry>& entries, const RunFacts& facts, OutputTree& tree) {
  tree.write("", "report.html", runReportPage(entries, facts));
}

}  // namespace quillwork
