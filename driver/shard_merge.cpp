#include "driver/shard_merge.h"

#include <algorithm>
#include <map>
#include <queue>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "batch/batch_session.h"
#include "batch/output_files.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "driver/run_report_html.h"
#include "driver/run_reports.h"
#include "driver/run_summary_file.h"
#include "driver/run_results_reader.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

// A per-shader file is a few kilobytes; this only bounds a copy.
constexpr uint64_t kMaxShaderFileSize = uint64_t(1) << 30;

// The subfolders whose files a run writes per shader, with the suffixes of
// those files.
struct ShaderFolder {
  const char* name;
  std::vector<const char*> suffixes;
  bool (*written)(const RunSettings&);
};
const ShaderFolder kShaderFolders[] = {
    {"failed", {".hlsl", ".dxil.txt", ".spirv.txt", ".asm"}, [](const RunSettings&) { return true; }},
    {"dxil", {".dxil"}, [](const RunSettings& s) { return s.dxil; }},
    {"spirv", {".spv"}, [](const RunSettings& s) { return s.spirv; }},
    {"hlsl", {".hlsl"}, [](const RunSettings& s) { return s.writeHlsl; }},
    {"asm", {".asm"}, [](const RunSettings& s) { return s.writeAsm; }},
};

std::string notShard(const std::string& folder, const std::string& why) {
  return fmt::format("{} is not a shard output: {}\n", folder, why);
}

bool readManifest(const std::string& folder, ShardManifest& manifest, std::string& error) {
  fs::path path = platform::pathFromNarrow(folder) / kShardManifestName;
  platform::RegularFileRead read = platform::readRegularFile(path, kMaxShaderFileSize);
  if (read.status != platform::RegularFileRead::Status::Ok) {
    error = notShard(folder, fmt::format("no readable {}", kShardManifestName));
    return false;
  }
  std::string reason;
  if (parseShardManifest(std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()),
                         manifest, reason))
    return true;
  error = notShard(folder, fmt::format("{}: {}", kShardManifestName, reason));
  return false;
}

// The names and groups results.tsv does not hold, put back by row.
bool restoreRowTexts(ShardFolder& shard, std::string& error) {
  auto outside = [&](const auto& rows) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.first >= shard.entries.size(); });
  };
  if (outside(shard.manifest.names) || outside(shard.manifest.groups)) {
    error = notShard(shard.folder, fmt::format("{} names a row results.tsv does not hold", kShardManifestName));
    return false;
  }
  for (const auto& [row, name] : shard.manifest.names) shard.entries[row].name = name;
  for (const auto& [row, group] : shard.manifest.groups) shard.entries[row].errorGroup = group;
  return true;
}

// Every row is of the folder's shard, and the rows are in name order.
bool checkRows(const ShardFolder& shard, std::string& error) {
  const Shard& s = shard.manifest.shard;
  for (size_t i = 0; i < shard.entries.size(); ++i) {
    const std::string& name = shard.entries[i].name;
    if (shardOfName(name, s.count) != s.index) {
      error = notShard(shard.folder, fmt::format("its row {} is not of shard {}", name, shardText(s)));
      return false;
    }
    if (i > 0 && !(shard.entries[i - 1].name < name)) {
      error = notShard(shard.folder, "its rows are not in name order");
      return false;
    }
  }
  return true;
}

// The rows, keyed by shard index, of the shards given; a doubled one is named.
bool shardsByIndex(const std::vector<ShardFolder>& shards, std::map<uint32_t, const ShardFolder*>& byIndex,
                   std::string& error) {
  for (const ShardFolder& shard : shards) {
    auto [at, added] = byIndex.emplace(shard.manifest.shard.index, &shard);
    if (added) continue;
    error = fmt::format("shard {} given twice: {} and {}\n", shardText(shard.manifest.shard), at->second->folder,
                        shard.folder);
    return false;
  }
  return true;
}

std::string missingShards(const std::map<uint32_t, const ShardFolder*>& byIndex, uint32_t count) {
  // A split of thousands given one folder lists ten, not thousands.
  std::string text;
  size_t listed = 0;
  for (uint32_t k = 1; k <= count && listed < 10; ++k) {
    if (byIndex.count(k)) continue;
    text += (listed++ ? ", " : "") + shardText(Shard{k, count});
  }
  size_t more = count - byIndex.size() - listed;
  if (more > 0) text += fmt::format(" and {} more", more);
  return text;
}

// What makes shard b unlike shard a, or empty.
std::string difference(const ShardFolder& a, const ShardFolder& b) {
  const ShardManifest& x = a.manifest;
  const ShardManifest& y = b.manifest;
  if (x.shard.count != y.shard.count)
    return fmt::format("{} is shard {} and {} shard {}: not one split", a.folder, shardText(x.shard), b.folder,
                       shardText(y.shard));
  if (!(x.listing == y.listing))
    return fmt::format("{} and {} are shards of different listings ({} containers, hash {:016X}; {} containers, "
                       "hash {:016X})",
                       a.folder, b.folder, x.listing.count, x.listing.hash, y.listing.count, y.listing.hash);
  if (!sameOutputOptions(x.settings, y.settings))
    return fmt::format("{} and {} were run with different options (--no-dxil, --no-spirv, --hlsl, --asm, --filter)",
                       a.folder, b.folder);
  if (x.dxc != y.dxc)
    return fmt::format("{} and {} were compiled with different DXC builds ({} and {})", a.folder, b.folder,
                       x.dxcDescription.empty() ? "none" : x.dxcDescription,
                       y.dxcDescription.empty() ? "none" : y.dxcDescription);
  if (x.version != y.version)
    return fmt::format("{} and {} were written by different quillwork versions ({} and {})", a.folder, b.folder,
                       x.version, y.version);
  return {};
}

// The output folder is none of the shard folders (nor the same folder by
// another path).
bool checkOutFolder(const MergeSettings& settings, std::string& error) {
  fs::path out = platform::pathFromNarrow(settings.outFolder);
  for (const std::string& folder : settings.folders) {
    std::error_code code;
    bool same = fs::equivalent(out, platform::pathFromNarrow(folder), code);
    if (code || !same) continue;
    error = fmt::format("the output folder {} is the shard folder {}\n", settings.outFolder, folder);
    return false;
  }
  return true;
}

// The merged rows make up the listing every shard names.
bool checkMergedListing(const std::vector<RunEntry>& merged, const ShardFolder& first, std::string& error) {
  std::vector<std::string_view> names;
  names.reserve(merged.size());
  for (const RunEntry& e : merged) names.push_back(e.name);
  if (listingFacts(names) == first.manifest.listing) return true;
  error = fmt::format("the rows of the shards are not the listing they were made from ({} containers)\n",
                      first.manifest.listing.count);
  return false;
}

// Hard link when the file system allows, else a whole copy; either way the
// file takes its name whole.
bool placeFile(const fs::path& from, const fs::path& to, std::string& error) {
  fs::path temporary = to.parent_path() / temporaryFileName();
  std::error_code code;
  fs::create_hard_link(from, temporary, code);
  if (!code) {
    fs::rename(temporary, to, code);
    if (!code) return true;
    platform::removeFile(temporary);
  }
  platform::RegularFileRead read = platform::readRegularFile(from, kMaxShaderFileSize);
  if (read.status != platform::RegularFileRead::Status::Ok) {
    error = "cannot read " + platform::narrowFromPath(from);
    return false;
  }
  return writeOutputFile(to, read.bytes, &error);
}

// The file name's shader, by the folder's suffixes, if it is one of names.
const std::string* shaderOf(const std::string& fileName, const ShaderFolder& folder,
                            const std::unordered_set<std::string>& names) {
  for (const char* suffix : folder.suffixes) {
    std::string_view s(suffix);
    if (fileName.size() <= s.size() || !std::string_view(fileName).ends_with(s)) continue;
    auto found = names.find(fileName.substr(0, fileName.size() - s.size()));
    if (found != names.end()) return &*found;
  }
  return nullptr;
}

// The per-shader files of one shard's rows; a file of another name (left by
// an earlier run) is not taken. Counts the files that could not be placed.
uint64_t placeShardFiles(const ShardFolder& shard, const fs::path& out, const RunSettings& settings) {
  std::unordered_set<std::string> names;
  for (const RunEntry& e : shard.entries) names.insert(e.name);
  uint64_t failures = 0;
  fs::path from = platform::pathFromNarrow(shard.folder);
  for (const ShaderFolder& folder : kShaderFolders) {
    if (!folder.written(settings)) continue;
    std::error_code code;
    for (fs::directory_iterator it(from / folder.name, code), end; !code && it != end; it.increment(code)) {
      std::string fileName = platform::narrowFromPath(it->path().filename());
      std::error_code status;
      if (!it->is_regular_file(status) || !shaderOf(fileName, folder, names)) continue;
      std::string error;
      if (placeFile(it->path(), out / folder.name / it->path().filename(), error)) continue;
      printErrorLine(error);
      ++failures;
    }
  }
  return failures;
}

bool makeOutFolders(const fs::path& out, const RunSettings& settings, std::string& error) {
  for (const ShaderFolder& folder : kShaderFolders) {
    if (!folder.written(settings)) continue;
    std::error_code code;
    fs::create_directories(out / folder.name, code);
    if (code || !fs::is_directory(out / folder.name, code)) {
      error = "cannot create " + platform::narrowFromPath(out / folder.name) + ": " + code.message() + "\n";
      return false;
    }
  }
  return true;
}

bool readAll(const MergeSettings& settings, std::vector<ShardFolder>& shards, std::string& error) {
  shards.resize(settings.folders.size());
  for (size_t i = 0; i < shards.size(); ++i)
    if (!readShardFolder(settings.folders[i], shards[i], error)) return false;
  return checkOutFolder(settings, error) && checkShardSet(shards, error);
}

// What the page and the summary say of the run the shards make: the first
// shard's settings into the merged folder; the shards ran at once, so the
// run took as long as the longest, with the threads of all of them.
RunPageFacts mergedFacts(const MergeSettings& settings, const std::vector<ShardFolder>& shards) {
  RunPageFacts facts{shards[0].manifest.settings, shards[0].manifest.dxcDescription, 0};
  facts.settings.outFolder = settings.outFolder;
  facts.settings.shard.reset();
  facts.settings.jobs = 0;
  for (const ShardFolder& shard : shards) {
    facts.settings.jobs += shard.manifest.workers;
    facts.wallNanoseconds = std::max(facts.wallNanoseconds, shard.manifest.wallNanoseconds);
  }
  return facts;
}

// Holds the output folder as a run does, so a run and a merge (or two
// merges) never write into it at once; a file system without locks goes on
// without, as a run does.
bool holdOutFolder(const MergeSettings& settings, platform::FileLock& lock, std::string& error) {
  fs::path out = platform::pathFromNarrow(settings.outFolder);
  std::error_code code;
  fs::create_directories(out, code);
  if (code || !fs::is_directory(out, code)) {
    error = "cannot create " + settings.outFolder + ": " + code.message() + "\n";
    return false;
  }
  std::string reason;
  if (lock.acquire(out / kOutputLockFileName, reason) != platform::FileLock::Outcome::Busy) return true;
  error = "another run is writing into " + settings.outFolder + "\n";
  return false;
}

// Writes the merged folder; the exit code.
int writeMerged(const MergeSettings& settings, const std::vector<ShardFolder>& shards,
                const std::vector<RunEntry>& merged) {
  fs::path out = platform::pathFromNarrow(settings.outFolder);
  RunPageFacts facts = mergedFacts(settings, shards);
  platform::FileLock lock;
  std::string error;
  if (!holdOutFolder(settings, lock, error) || !makeOutFolders(out, facts.settings, error)) {
    printErrorLine(error);
    return 1;
  }
  platform::removeFile(out / kShardManifestName);
  uint64_t failures = 0;
  for (const ShardFolder& shard : shards) failures += placeShardFiles(shard, out, facts.settings);
  bool reports = writeRunReports(merged, out);
  bool page = writeRunReportPage(merged, facts, out);
  bool summary = writeRunSummaryFile(merged, facts, out);
  writeStandardOutput(runSummary(merged, facts.wallNanoseconds, facts.settings.jobs));
  flushStandardOutput();
  return reports && page && summary && failures == 0 ? 0 : 1;
}

}  // namespace

bool readShardFolder(const std::string& folder, ShardFolder& shard, std::string& error) {
  shard.folder = folder;
  if (!readManifest(folder, shard.manifest, error)) return false;
  std::string reason;
  if (!readRunResults(platform::pathFromNarrow(folder), shard.entries, reason)) {
    error = notShard(folder, reason);
    return false;
  }
  if (shard.entries.size() != shard.manifest.rows) {
    error = notShard(folder, fmt::format("results.tsv holds {} rows, {} says {}", shard.entries.size(),
                                         kShardManifestName, shard.manifest.rows));
    return false;
  }
  return restoreRowTexts(shard, error) && checkRows(shard, error);
}

bool checkShardSet(const std::vector<ShardFolder>& shards, std::string& error) {
  for (const ShardFolder& shard : shards) {
    std::string differs = difference(shards[0], shard);
    if (differs.empty()) continue;
    error = differs + "\n";
    return false;
  }
  std::map<uint32_t, const ShardFolder*> byIndex;
  if (!shardsByIndex(shards, byIndex, error)) return false;
  uint32_t count = shards[0].manifest.shard.count;
  if (byIndex.size() == count) return true;
  error = fmt::format("missing shard {} ({} of {} shards given, the first {})\n", missingShards(byIndex, count),
                      byIndex.size(), count, shards[0].folder);
  return false;
}

std::vector<RunEntry> mergedEntries(const std::vector<ShardFolder>& shards) {
  // Each shard is in name order already: a merge of sorted lists, the
  // smallest head next.
  using Head = std::pair<size_t, size_t>;  // shard, row
  auto later = [&](const Head& a, const Head& b) {
    return shards[b.first].entries[b.second].name < shards[a.first].entries[a.second].name;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  size_t total = 0;
  for (size_t s = 0; s < shards.size(); ++s) {
    total += shards[s].entries.size();
    if (!shards[s].entries.empty()) heads.push({s, 0});
  }
  std::vector<RunEntry> merged;
  merged.reserve(total);
  while (!heads.empty()) {
    auto [s, row] = heads.top();
    heads.pop();
    merged.push_back(shards[s].entries[row]);
    if (row + 1 < shards[s].entries.size()) heads.push({s, row + 1});
  }
  return merged;
}

int mergePipeline(const MergeSettings& settings) {
  std::vector<ShardFolder> shards;
  std::string error;
  if (!readAll(settings, shards, error)) {
    printErrorLine(error);
    return 1;
  }
  std::vector<RunEntry> merged = mergedEntries(shards);
  if (!checkMergedListing(merged, shards[0], error)) {
    printErrorLine(error);
    return 1;
  }
  return writeMerged(settings, shards, merged);
}

}  // namespace quillwork
