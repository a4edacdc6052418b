// "report.html": the run's results as one self-contained page (inline style
// and script, nothing fetched) for people who would rather look than read
// results.tsv. The page is a fixed asset built into the tool; the writer only
// fills in the run's data as JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_options.h"
#include "driver/run_pipeline.h"

namespace quillwork {

// One shard of a merged run, as the page lists it.
struct ShardPageFacts {
  std::string shard;                     // "K/N"
  std::string folder;                    // as merge was given it
  std::vector<std::string> commandLine;  // the shard run's, as typed; empty when not recorded
  uint32_t workers = 0;
  uint64_t wallNanoseconds = 0;
  uint64_t rows = 0;
};

// What the page tells about the run besides its entries.
struct RunPageFacts {
  RunSettings settings;  // its commandLine is the one the page shows
  std::string dxcDescription;  // empty when DXC was not loaded
  uint64_t wallNanoseconds = 0;
  bool cacheOn = false;
  std::string cacheFolder;  // the compile cache's, when one run used one
  // For a merge: the shards it put together, in shard order.
  std::vector<ShardPageFacts> shards;
};

// Appends text as a JSON string, quotes included, that is safe inside an HTML
// script element: '<', '>' and '&' are written as \u003c, \u003e and \u0026,
// control bytes as escapes, and every byte of a sequence that is not UTF-8 as
// \u00XX (the byte read as Latin-1), so the result always parses.
void appendPageJsonString(std::string& out, std::string_view text);

// Percent-encodes every byte outside A-Z a-z 0-9 and -_.!~*'(), as the page's
// encodeURIComponent does for names that are UTF-8.
std::string percentEncode(std::string_view bytes);

// The page's data: one JSON object with the run facts, the table of the
// per-shader files the page links to, and one array per entry whose first
// twelve items are the results.tsv columns in their order (the numbers as
// numbers, the times in the table's %g form), then a bit set of the files
// the run wrote for the entry, then what the compile cache did for it (the
// DXIL compile's CacheUse, plus four times the SPIR-V compile's), then, for
// a name that is not UTF-8, the name percent-encoded byte by byte for its
// links. outFolder is where files that
// this version of the run does not write itself are looked for.
std::string runPageData(const std::vector<RunEntry>& entries, const RunPageFacts& facts,
                        const std::filesystem::path& outFolder);

// The whole page with the data in its place.
std::string runReportPage(const std::vector<RunEntry>& entries, const RunPageFacts& facts,
                          const std::filesystem::path& outFolder);

// Writes outFolder/"report.html". A page that cannot be written is named on
// standard error as "cannot write <path>" and makes the result false.
bool writeRunReportPage(const std::vector<RunEntry>& entries, const RunPageFacts& facts,
                        const std::filesystem::path& outFolder);

}  // namespace quillwork
