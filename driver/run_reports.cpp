#include "driver/run_reports.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/message_text.h"
#include "container/name_text.h"

namespace quillwork {
namespace {

// The report formats are printf's ("%g", "%-14s"), so they are produced by
// printf itself rather than by a look-alike.
std::string printfText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.resize(size_t(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(length));
  }
  va_end(args);
  return text;
}

// A row's numbers and the tabs between its columns take at most this much.
constexpr size_t kRowNumbersBound = 192;

// The summary's key of a failed entry: the files of a folder that vanished
// fail alike, and are one failure, however many paths they name.
std::string failureGroupKey(const RunEntry& entry) {
  const std::string& message = entry.errorGroup.empty() ? entry.error : entry.errorGroup;
  return entry.step + ": " + replaceControlCharacters(flattenLineBreaks(message));
}

}  // namespace

std::string resultsRow(const RunEntry& entry) {
  // Three 20-digit numbers and three %g numbers of at most 13 characters fit
  // easily; this runs once per container on the main thread, so it avoids
  // measuring the text first.
  char numbers[kRowNumbersBound];
  int length = std::snprintf(numbers, sizeof numbers, "%llu\t%llu\t%llu\t%d\t%g\t%g\t%g\t",
                             static_cast<unsigned long long>(entry.hlsl), static_cast<unsigned long long>(entry.dxil),
                             static_cast<unsigned long long>(entry.spirv), entry.signed_ ? 1 : 0, entry.translate_ms,
                             entry.dxil_ms, entry.spirv_ms);
  std::string row;
  row.reserve(entry.name.size() + entry.kind.size() + entry.step.size() + size_t(length) + entry.error.size() +
              entry.warnings.size() + 5);
  // A name is a file name, which may hold a tab or a line break of its own.
  row += flattenLineBreaks(entry.name);
  row += '\t';
  row += entry.kind;
  row += '\t';
  row += entry.step;
  row += '\t';
  row.append(numbers, size_t(std::max(length, 0)));
  row += flattenLineBreaks(entry.error);
  row += '\t';
  row += flattenLineBreaks(entry.warnings);
  row += '\n';
  return row;
}

RunTotals runTotals(const std::vector<RunEntry>& entries) {
  RunTotals totals;
  // std::string orders by unsigned bytes (char_traits<char>::lt), which is
  // the order the summary promises.
  std::map<std::string, uint64_t> failures;
  for (const RunEntry& entry : entries) {
    ++totals.outcomes[entry.kind + " " + entry.step];
    if (entry.step != "ok") {
      ++failures[failureGroupKey(entry)];
      ++totals.failed;
    }
    totals.hlsl += entry.hlsl;
    totals.dxil += entry.dxil;
    totals.spirv += entry.spirv;
    totals.signedCount += entry.signed_ ? 1 : 0;
    totals.warned += entry.warnings.empty() ? 0 : 1;
    totals.translateMs += entry.translate_ms;
    totals.dxilMs += entry.dxil_ms;
    totals.spirvMs += entry.spirv_ms;
  }
  // Most frequent failure first, so the message that explains most of a run
  // is read first; ties by key, greater first.
  totals.failures.reserve(failures.size());
  for (auto& [key, count] : failures) totals.failures.emplace_back(count, key);
  std::sort(totals.failures.begin(), totals.failures.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  });
  return totals;
}

std::string runSummary(const std::vector<RunEntry>& entries, const RunFacts& facts) {
  RunTotals totals = runTotals(entries);
  std::string text;
  if (facts.interruptedOf)
    text += printfText("Interrupted after %zu of %zu containers\n", entries.size(), size_t(*facts.interruptedOf));
  text += printfText(
      "Run time %.2f s (wall), %s; total per step: translate %.1f s, DXIL %.1f s, SPIR-V %.1f s\n",
      double(facts.wallNanoseconds) / 1e9, countOf(facts.settings.jobs, "thread").c_str(), totals.translateMs / 1000,
      totals.dxilMs / 1000, totals.spirvMs / 1000);
  for (const auto& [key, count] : totals.outcomes) text += printfText("  %-14s %zu\n", key.c_str(), size_t(count));
  text += printfText("Sizes: HLSL %zu, DXIL %zu (%zu signed), SPIR-V %zu bytes; shaders with warnings %zu\n",
                     size_t(totals.hlsl), size_t(totals.dxil), size_t(totals.signedCount), size_t(totals.spirv),
                     size_t(totals.warned));
  for (const auto& [count, key] : totals.failures) text += printfText("  %5zu  %s\n", size_t(count), key.c_str());
  return text;
}

CacheCounts cacheCountsOf(const std::vector<RunEntry>& entries) {
  CacheCounts counts;
  for (const RunEntry& entry : entries) {
    for (size_t t = 0; t < 2; ++t) {
      counts.hits[t] += entry.cache[t] == CacheUse::Hit ? 1 : 0;
      counts.misses[t] += entry.cache[t] == CacheUse::Miss ? 1 : 0;
    }
  }
  return counts;
}

void writeRunReports(const std::vector<RunEntry>& entries, const RunFacts&, OutputTree& tree) {
  // The table is measured first, so it is not regrown by doubling; the
  // interface records, tens of megabytes in a large run, are written from
  // the entries as they are, without being joined first.
  size_t resultsSize = kResultsHeader.size();
  for (const RunEntry& entry : entries) {
    resultsSize += entry.name.size() + entry.kind.size() + entry.step.size() + entry.error.size() +
                   entry.warnings.size() + kRowNumbersBound;
  }
  std::string results;
  results.reserve(resultsSize);
  results += kResultsHeader;
  std::vector<std::span<const uint8_t>> interfaces;
  interfaces.reserve(2 * entries.size());
  auto bytesOf = [](std::string_view text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  for (const RunEntry& entry : entries) {
    results += resultsRow(entry);
    if (entry.interfaceLine.empty()) continue;
    interfaces.push_back(bytesOf(entry.interfaceLine));
    interfaces.push_back(bytesOf("\n"));
  }

  // Text files on purpose: the reports are read by people and spreadsheets
  // on the platform they were made on, so Windows gets its CR LF line ends.
  tree.write("", "results.tsv", results, FileForm::Text);
  tree.write("", "interface.jsonl", interfaces, FileForm::Text);
}

}  // namespace quillwork
