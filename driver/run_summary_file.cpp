#include "driver/run_summary_file.h"

#include <functional>
#include <map>

#include <fmt/format.h>

#include "batch/message_text.h"
#include "driver/json_text.h"
#include "driver/run_reports.h"

namespace quillwork {
namespace {

// Names and messages are any bytes; escapes keep the file parseable.
constexpr JsonTextStyle kSummaryStyle{};

// Every step a row can end in, each written even when no shader ended there,
// so a reader need not know which keys may be missing.
constexpr std::string_view kSteps[] = {"ok", "parse", "translate", "dxil", "spirv"};
constexpr std::string_view kKinds[] = {"VS", "PS"};

void writeCounts(JsonWriter& json, const std::vector<RunEntry>& entries) {
  std::map<std::string, uint64_t, std::less<>> steps, kinds;
  for (const RunEntry& entry : entries) {
    ++steps[entry.step];
    ++kinds[entry.kind];
  }
  auto writeCount = [&](const std::map<std::string, uint64_t, std::less<>>& counts, std::string_view word) {
    auto found = counts.find(word);
    json.key(word).number(found == counts.end() ? 0 : found->second);
  };
  json.key("steps").beginObject();
  for (std::string_view step : kSteps) writeCount(steps, step);
  json.endObject();
  json.key("kinds").beginObject();
  for (std::string_view kind : kKinds) writeCount(kinds, kind);
  json.endObject();
}

// Milliseconds are the finest any time of a run is measured to matter.
std::string seconds(double value) { return fmt::format("{:.3f}", value); }

void writeTotals(JsonWriter& json, const RunTotals& totals, const RunFacts& facts) {
  json.key("threads").number(facts.settings.jobs);
  json.key("wallSeconds").raw(seconds(double(facts.wallNanoseconds) / 1e9));
  json.key("stepSeconds").beginObject();
  json.key("translate").raw(seconds(totals.translateMs / 1000));
  json.key("dxil").raw(seconds(totals.dxilMs / 1000));
  json.key("spirv").raw(seconds(totals.spirvMs / 1000));
  json.endObject();
  json.key("bytes").beginObject();
  json.key("hlsl").number(totals.hlsl);
  json.key("dxil").number(totals.dxil);
  json.key("spirv").number(totals.spirv);
  json.endObject();
  json.key("signedDxil").number(totals.signedCount);
  json.key("withWarnings").number(totals.warned);
}

void writeFailures(JsonWriter& json, const std::vector<RunEntry>& entries, const RunTotals& totals) {
  json.key("failureGroups").array(totals.failures, [&](const auto& group) {
    json.beginObject().key("count").number(group.first).key("failure").string(group.second).endObject();
  });
  json.key("failedShaders").beginArray();
  for (const RunEntry& entry : entries) {
    if (entry.step == "ok") continue;
    json.beginObject();
    json.key("name").string(entry.name).key("step").string(entry.step).key("error").string(entry.error);
    json.endObject();
  }
  json.endArray();
}

}  // namespace

std::string runSummaryJson(const std::vector<RunEntry>& entries, const RunFacts& facts) {
  RunTotals totals = runTotals(entries);
  std::string text;
  JsonWriter json(text, kSummaryStyle);
  json.beginObject();
  json.key("formatVersion").number(kRunSummaryFormatVersion);
  json.key("quillwork").plainString(QW_VERSION);
  json.key("dxc").string(facts.dxcDescription);
  json.key("containers").number(entries.size());
  // A stopped run reports the containers it finished of those it listed.
  json.key("listed").number(facts.interruptedOf.value_or(entries.size()));
  json.key("interrupted").boolean(facts.interruptedOf.has_value());
  json.key("failed").number(totals.failed);
  writeCounts(json, entries);
  writeTotals(json, totals, facts);
  writeFailures(json, entries, totals);
  json.endObject();
  text += '\n';
  return text;
}

void writeRunSummaryFile(const std::vector<RunEntry>& entries, const RunFacts& facts, OutputTree& tree) {
  // A text file, as the other reports beside it are.
  tree.write("", kRunSummaryFileName, runSummaryJson(entries, facts), FileForm::Text);
}

}  // namespace quillwork
