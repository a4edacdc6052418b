#include "driver/run_report_html.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "batch/message_text.h"
#include "batch/output_files.h"
#include "batch/standard_error.h"
#include "driver/json_text.h"
#include "driver/run_reports.h"
#include "platform/platform.h"

namespace quillwork {

// The page asset (driver/report_page.html), embedded at build time.
extern const unsigned char kReportPageBytes[];
extern const std::size_t kReportPageBytesSize;

namespace {

namespace fs = std::filesystem;

// Where the page asset takes its data; it stands alone inside the data's
// script element.
constexpr std::string_view kDataMarker = "@RUN_DATA@";


// The per-shader files the page links to, as its "files" table: the bit of
// an entry's file set is the row's index. Files the run writes are derived
// from the entry and the settings, so files left by an earlier run into the
// same folder are never linked; disassembly is written by later tool
// versions only, so it is linked when it is there.
struct PageFile {
  const char* folder;
  const char* suffix;
  const char* label;
  const char* shortLabel;  // in the table of every shader, which has less room
  bool (*written)(const RunEntry&, const RunSettings&);
};

bool translated(const RunEntry& e) { return e.step != "parse" && e.step != "translate"; }
bool compileFailed(const RunEntry& e) { return e.step == "dxil" || e.step == "spirv"; }
// A SPIR-V compile that failed after a failed DXIL compile leaves the step
// at dxil; a module is never empty, so a size of 0 tells it.
bool spirvFailed(const RunEntry& e, const RunSettings& s) {
  return e.step == "spirv" || (e.step == "dxil" && s.spirv && e.spirv == 0);
}
bool onDisk(const RunEntry&, const RunSettings&) { return false; }  // looked up instead

// A file that could not be written has the size 0 in its column.
constexpr PageFile kPageFiles[] = {
    {"hlsl/", ".hlsl", "hlsl", "hlsl",
     [](const RunEntry& e, const RunSettings& s) { return s.writeHlsl && translated(e) && e.hlsl > 0; }},
    {"dxil/", ".dxil", "dxil", "dxil",
     [](const RunEntry& e, const RunSettings& s) {
       return s.dxil && translated(e) && e.step != "dxil" && e.dxil > 0;
     }},
    {"spirv/", ".spv", "spv", "spv",
     [](const RunEntry& e, const RunSettings& s) {
       return s.spirv && translated(e) && !spirvFailed(e, s) && e.spirv > 0;
     }},
    {"failed/", ".hlsl", "failed hlsl", "failed", [](const RunEntry& e, const RunSettings&) { return compileFailed(e); }},
    {"failed/", ".dxil.txt", "dxil.txt", "dxil.txt", [](const RunEntry& e, const RunSettings&) { return e.step == "dxil"; }},
    {"failed/", ".spirv.txt", "spirv.txt", "spirv.txt", spirvFailed},
    {"failed/", ".asm", "failed asm", "f.asm", onDisk},
    {"asm/", ".asm", "asm", "asm", onDisk},
};
constexpr size_t kFailedAsm = 6;
constexpr size_t kAsm = 7;

// Looks up the disassembly files only where there is any: one listing of
// "failed" and one look at "asm" spare a run without disassembly a
// file-system call per shader.
class DisassemblyLookup {
 public:
  explicit DisassemblyLookup(const fs::path& outFolder) : outFolder_(outFolder) {
    std::error_code code;
    asmFolder_ = fs::is_directory(outFolder / "asm", code);
    const fs::path::string_type extension = fs::path(".asm").native();
    for (fs::directory_iterator it(outFolder / "failed", code), end; !code && it != end; it.increment(code)) {
      if (it->path().extension().native() != extension) continue;
      failedAsm_ = true;
      break;
    }
  }

  unsigned bits(const RunEntry& e) const {
    unsigned found = 0;
    if (failedAsm_ && compileFailed(e) && exists("failed", e.name)) found |= 1u << kFailedAsm;
    // "--asm" lists every container that reads, the ones the translator refuses too.
    if (asmFolder_ && e.step != "parse" && exists("asm", e.name)) found |= 1u << kAsm;
    return found;
  }

 private:
  bool exists(const char* folder, const std::string& name) const {
    std::error_code code;
    return fs::is_regular_file(outFolder_ / folder / platform::pathFromNarrow(name + ".asm"), code);
  }

  fs::path outFolder_;
  bool asmFolder_ = false;
  bool failedAsm_ = false;
};

unsigned fileBits(const RunEntry& e, const RunSettings& settings, const DisassemblyLookup& disassembly) {
  unsigned bits = disassembly.bits(e);
  for (size_t i = 0; i < std::size(kPageFiles); ++i)
    if (kPageFiles[i].written(e, settings)) bits |= 1u << i;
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

void writeWords(JsonWriter& json, const std::vector<std::string>& words) {
  json.array(words, [&](const std::string& word) { json.string(word); });
}

void writeShards(JsonWriter& json, const std::vector<ShardPageFacts>& shards) {
  json.key("shards").array(shards, [&](const ShardPageFacts& shard) {
    json.beginObject();
    json.key("shard").string(shard.shard);
    json.key("folder").string(shard.folder);
    json.key("command");
    writeWords(json, shard.commandLine);
    json.key("workers").number(shard.workers);
    json.key("wallSeconds").raw(fmt::format("{}", double(shard.wallNanoseconds) / 1e9));
    json.key("rows").number(shard.rows);
    json.endObject();
  });
}

void writeFacts(JsonWriter& json, const RunPageFacts& facts) {
  const RunSettings& s = facts.settings;
  json.key("command");
  writeWords(json, s.commandLine);
  json.key("cache").boolean(facts.cacheOn);
  json.key("cacheFolder").string(facts.cacheFolder);
  writeShards(json, facts.shards);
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
}

void writeFileTable(JsonWriter& json) {
  json.key("files").array(kPageFiles, [&](const PageFile& file) {
    json.beginArray().plainString(file.folder).plainString(file.suffix).plainString(file.label);
    json.plainString(file.shortLabel).endArray();
  });
}

void writeRow(JsonWriter& json, const RunEntry& e, unsigned files) {
  json.beginArray();
  json.string(e.name).string(e.kind).string(e.step);
  for (uint64_t number : {e.hlsl, e.dxil, e.spirv, uint64_t(e.signed_ ? 1 : 0)}) json.number(number);
  for (double milliseconds : {e.translate_ms, e.dxil_ms, e.spirv_ms}) writeTime(json, milliseconds);
  json.string(flattenLineBreaks(e.error)).string(flattenLineBreaks(e.warnings));
  json.number(files);
  json.number(unsigned(e.cache[0]) + 4 * unsigned(e.cache[1]));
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

void appendPageData(std::string& out, const std::vector<RunEntry>& entries, const RunPageFacts& facts,
                    const fs::path& outFolder) {
  JsonWriter json(out, kPageStyle);
  json.beginObject();
  writeFacts(json, facts);
  writeFileTable(json);
  DisassemblyLookup disassembly(outFolder);
  json.key("rows").array(entries, [&](const RunEntry& e) { writeRow(json, e, fileBits(e, facts.settings, disassembly)); });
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

std::string runPageData(const std::vector<RunEntry>& entries, const RunPageFacts& facts, const fs::path& outFolder) {
  std::string out;
  appendPageData(out, entries, facts, outFolder);
  return out;
}

std::string runReportPage(const std::vector<RunEntry>& entries, const RunPageFacts& facts,
                          const fs::path& outFolder) {
  std::string_view page = pageAsset();
  size_t marker = page.find(kDataMarker);
  std::string html;
  // A row is its texts plus some 60 bytes of numbers and punctuation.
  html.reserve(page.size() + 512 + entries.size() * 96);
  html.append(page.substr(0, marker));
  appendPageData(html, entries, facts, outFolder);
  html.append(page.substr(marker + kDataMarker.size()));
  return html;
}

bool writeRunReportPage(const std::vector<RunEntry>& entries, const RunPageFacts& facts,
                        const fs::path& outFolder) {
  std::string error;
  if (writeOutputFile(outFolder / "report.html", runReportPage(entries, facts, outFolder), &error)) return true;
  printErrorLine(error);
  return false;
}

}  // namespace quillwork
