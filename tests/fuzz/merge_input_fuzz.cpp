// Feeds arbitrary bytes to what merge reads from a shard folder, as anyone
// who can write one can: the manifest (shard.txt), the results table and
// the interface lines. Nothing may crash; what is taken must be exactly
// what the writers write of it: a manifest that parses prints back to the
// same text, a table whose rows parse prints back to the same rows, and an
// interface line is taken only as a JSON object naming its row's shader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/interface_line.h"
#include "driver/run_reports.h"
#include "driver/run_results_reader.h"
#include "driver/shard_manifest.h"
#include "platform/platform.h"

namespace {

using namespace quillwork;

void require(bool condition) {
  if (!condition) std::abort();
}

void manifestPrintsBack(std::string_view text) {
  ShardManifest manifest;
  std::string reason;
  if (parseShardManifest(text, manifest, reason)) require(shardManifestText(manifest) == text);
}

std::string withLineEnds(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += platform::kTextLineEnd;
    else out += c;
  }
  return out;
}

// The table's rows, then the same bytes as interface lines for them.
void tablePrintsBack(std::string_view text) {
  std::vector<RunEntry> entries;
  std::string reason;
  if (!parseResultsTable(text, entries, reason)) return;
  std::string printed(kResultsHeader);
  for (const RunEntry& entry : entries) printed += resultsRow(entry);
  require(withLineEnds(printed) == text);
}

// The input's first line names a shader; the rest is its interface file.
void interfaceLinesAreRecords(std::string_view text) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return;
  std::vector<RunEntry> entries(1);
  entries[0].name = std::string(text.substr(0, end));
  std::string reason;
  if (!attachInterfaceLines(text.substr(end + 1), entries, reason)) return;
  const std::string& line = entries[0].interfaceLine;
  require(nlohmann::json::accept(line));
  require(line.starts_with("{\"name\":\"" + escapeJsonText(entries[0].name) + "\","));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  manifestPrintsBack(text);
  tablePrintsBack(text);
  interfaceLinesAreRecords(text);
  return 0;
}
