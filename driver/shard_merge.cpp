#include "driver/shard_merge.h"

#include <algorithm>
#include <map>
#include <queue>
#include <system_error>

#include <fmt/format.h>

#include "batch/output_tree.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "driver/run_files.h"
#include "driver/run_report_html.h"
#include "driver/run_reports.h"
#include "driver/run_summary_file.h"
#include "driver/run_results_reader.h"
#include "dxc/object_format.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

// A per-shader file is a few kilobytes; this only bounds a copy.
constexpr uint64_t kMaxShaderFileSize = uint64_t(1) << 30;

std::string notShard(const std::string& folder, const std::string& why) {
  return fmt::format("{} is not a shard output: {}\n", folder, why);
}

bool readManifest(const ShardFolder& shard, ShardManifest& manifest, std::string& error) {
  platform::RegularFileRead read = shard.root->read(std::string(kShardManifestName), kMaxShaderFileSize);
  if (read.status != platform::RegularFileRead::Status::Ok) {
    error = notShard(shard.folder, fmt::format("no readable {}", kShardManifestName));
    return false;
  }
  std::string reason;
  if (parseShardManifest(std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()),
                         manifest, reason))
    return true;
  error = notShard(shard.folder, fmt::format("{}: {}", kShardManifestName, reason));
  return false;
}

// What results.tsv does not hold of the rows, put back: flattened names,
// failure groups and what the compile cache did.
bool restoreRowFacts(ShardFolder& shard, std::string& error) {
  auto outside = [&](const auto& rows) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.first >= shard.entries.size(); });
  };
  if (outside(shard.manifest.names) || outside(shard.manifest.groups)) {
    error = notShard(shard.folder, fmt::format("{} names a row results.tsv does not hold", kShardManifestName));
    return false;
  }
  const std::vector<std::array<CacheUse, 2>>& cache = shard.manifest.cache;
  if (shard.manifest.format >= 2 && cache.size() != shard.entries.size()) {
    error = notShard(shard.folder, fmt::format("{} tells the compile cache of {} rows, results.tsv holds {}",
                                               kShardManifestName, cache.size(), shard.entries.size()));
    return false;
  }
  for (const auto& [row, name] : shard.manifest.names) shard.entries[row].name = name;
  for (const auto& [row, group] : shard.manifest.groups) shard.entries[row].errorGroup = group;
  for (size_t row = 0; row < cache.size(); ++row) shard.entries[row].cache = cache[row];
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

// What is wrong with the file a row names, as read; empty when nothing is.
std::string fileProblem(RunFile file, const RunEntry& e, const platform::RegularFileRead& read) {
  using Status = platform::RegularFileRead::Status;
  switch (read.status) {
    case Status::Ok:
      break;
    case Status::CannotRead:
      return "cannot be read: " + read.reason;
    case Status::NotRegular:
      return "is not a regular file (a symbolic link is not followed)";
    case Status::TooLarge:
      return "is larger than any file a run writes";
  }
  std::optional<uint64_t> size = rowSize(file, e);
  if (size && *size != read.bytes.size())
    return fmt::format("holds {} bytes, results.tsv says {}", read.bytes.size(), *size);
  std::optional<CompileTarget> target = runFileKind(file).object;
  if (!target) return {};
  if (!isObjectFormatOf(*target, read.bytes))
    return *target == CompileTarget::Dxil ? "is not a DXIL container" : "is not a SPIR-V module";
  if (*target == CompileTarget::Dxil && isDxilSigned(read.bytes) != e.signed_)
    return fmt::format("is {}signed, results.tsv says otherwise", e.signed_ ? "not " : "");
  return {};
}

// The shard's subfolder, opened on first use; a link at its name is no
// folder of the shard's.
const platform::FolderReader* shardSubfolder(ShardFolder& shard, const std::string& name, std::string& error) {
  std::unique_ptr<platform::FolderReader>& reader = shard.subfolders[name];
  if (reader) return reader.get();
  auto opened = std::make_unique<platform::FolderReader>();
  std::string reason;
  if (!opened->openInside(*shard.root, name, reason)) {
    error = notShard(shard.folder, fmt::format("{}: {}", platform::narrowFromPath(shard.root->path() / name), reason));
    return nullptr;
  }
  reader = std::move(opened);
  return reader.get();
}

// Takes every file the shard's rows say the run wrote into the tree, each
// checked against its row first. False with the message for a file that is
// not as its row says; false with nothing more when the tree could not take
// one (the tree said why) or a stop was requested.
bool placeShardFiles(ShardFolder& shard, OutputTree& tree, const RunSettings& settings, std::string& error) {
  for (const RunEntry& e : shard.entries) {
    if (platform::stopRequested()) return false;
    for (size_t i = 0; i < kRunFileKinds; ++i) {
      RunFile file = RunFile(i);
      if (!runWrote(file, e, settings)) continue;
      const char* folder = runFileKind(file).folder;
      const platform::FolderReader* from = shardSubfolder(shard, folder, error);
      if (!from) return false;
      std::string name = runFileName(file, e.name);
      platform::RegularFileRead read = from->read(name, kMaxShaderFileSize);
      std::string problem = fileProblem(file, e, read);
      if (!problem.empty()) {
        error = notShard(shard.folder, fmt::format("{} {}", platform::narrowFromPath(from->path() / name), problem));
        return false;
      }
      if (!tree.place(folder, name, *from, name, read)) return false;
    }
  }
  return true;
}

// What the merged run would not have written goes, as a run removes it.
void removeWhatTheMergedRunReplaces(OutputTree& tree, const std::vector<RunEntry>& merged,
                                    const RunSettings& settings) {
  for (const RunEntry& e : merged) {
    RunFileSet written{};
    for (size_t i = 0; i < kRunFileKinds; ++i) written[i] = runWrote(RunFile(i), e, settings);
    removeReplacedFiles(tree, e.name, written, settings);
  }
  tree.removeEarlier("", kShardManifestName);
}

// False with an empty message when a stop was requested.
bool readAll(const MergeSettings& settings, std::vector<ShardFolder>& shards, std::string& error) {
  shards.resize(settings.folders.size());
  for (size_t i = 0; i < shards.size(); ++i) {
    if (platform::stopRequested()) return false;
    if (!readShardFolder(settings.folders[i], shards[i], error)) return false;
  }
  return checkOutFolder(settings, error) && checkShardSet(shards, error);
}

// What the page and the summary say of the run the shards make: the first
// shard's settings into the merged folder; the shards ran at once, so the
// run took as long as the longest, with the threads of all of them. The
// command the page shows is the merge's; each shard is listed with its own.
RunFacts mergedFacts(const MergeSettings& settings, const std::vector<ShardFolder>& shards) {
  RunFacts facts{shards[0].manifest.settings, shards[0].manifest.dxcDescription, 0};
  facts.settings.outFolder = settings.outFolder;
  facts.settings.shard.reset();
  facts.settings.jobs = 0;
  facts.settings.commandLine = settings.commandLine;
  for (const ShardFolder& shard : shards) {
    facts.settings.jobs += shard.manifest.workers;
    facts.wallNanoseconds = std::max(facts.wallNanoseconds, shard.manifest.wallNanoseconds);
    facts.cacheOn = facts.cacheOn || shard.manifest.cacheOn;
  }
  // The set was checked before: no shard is given twice.
  std::map<uint32_t, const ShardFolder*> byIndex;
  std::string doubled;
  shardsByIndex(shards, byIndex, doubled);
  for (const auto& [index, shard] : byIndex) {
    const ShardManifest& m = shard->manifest;
    facts.shards.push_back({shardText(m.shard), shard->folder, m.commandLine, m.workers, m.wallNanoseconds, m.rows});
  }
  return facts;
}

// The cache line one run prints, from the rows: what the cache did for the
// shards together. Shards of an older version did not tell; then no line.
std::string mergedCacheSummary(const std::vector<ShardFolder>& shards, const std::vector<RunEntry>& merged,
                               const RunFacts& facts) {
  const RunSettings& settings = facts.settings;
  bool told = std::all_of(shards.begin(), shards.end(), [](const ShardFolder& s) { return s.manifest.format >= 2; });
  std::vector<CompileTarget> targets;
  if (settings.dxil) targets.push_back(CompileTarget::Dxil);
  if (settings.spirv) targets.push_back(CompileTarget::Spirv);
  if (!told || targets.empty()) return {};
  return compileCacheSummary(facts.cacheOn, cacheCountsOf(merged), targets);
}

// A merge stopped before it wrote anything.
int stopped(const MergeSettings& settings) {
  printErrorLine("interrupted: " + settings.outFolder + " is left as it was");
  return platform::kStopExitCode;
}

// Writes the merged folder; the exit code. Everything is staged first and
// takes its name only once all of it is there.
int writeMerged(const MergeSettings& settings, std::vector<ShardFolder>& shards, const std::vector<RunEntry>& merged) {
  RunFacts facts = mergedFacts(settings, shards);
  OutputLayout layout = runOutputLayout(facts.settings);
  layout.staged = true;
  OutputTree tree(layout, printErrorLine);
  std::string error;
  if (!tree.hold(error)) {
    printErrorLine(error);
    return 1;
  }
  for (ShardFolder& shard : shards) {
    if (placeShardFiles(shard, tree, facts.settings, error)) continue;
    if (!error.empty()) printErrorLine(error);
    break;
  }
  if (error.empty() && tree.failures() == 0 && !platform::stopRequested()) {
    removeWhatTheMergedRunReplaces(tree, merged, facts.settings);
    writeRunReports(merged, facts, tree);
    writeRunReportPage(merged, facts, tree);
    writeRunSummaryFile(merged, facts, tree);
  }
  if (!error.empty() || tree.failures() > 0) return 1;
  // From here on the folder is written whole, stop or no stop.
  if (platform::stopRequested()) {
    tree.release();
    return stopped(settings);
  }
  bool committed = tree.commit();
  writeStandardOutput(mergedCacheSummary(shards, merged, facts));
  writeStandardOutput(runSummary(merged, facts));
  flushStandardOutput();
  return committed ? 0 : 1;
}

}  // namespace

bool readShardFolder(const std::string& folder, ShardFolder& shard, std::string& error) {
  shard.folder = folder;
  shard.root = std::make_unique<platform::FolderReader>();
  std::string reason;
  if (!shard.root->open(platform::pathFromNarrow(folder), reason)) {
    error = notShard(folder, reason);
    return false;
  }
  if (!readManifest(shard, shard.manifest, error)) return false;
  if (!readRunResults(*shard.root, shard.entries, reason)) {
    error = notShard(folder, reason);
    return false;
  }
  if (shard.entries.size() != shard.manifest.rows) {
    error = notShard(folder, fmt::format("results.tsv holds {} rows, {} says {}", shard.entries.size(),
                                         kShardManifestName, shard.manifest.rows));
    return false;
  }
  return restoreRowFacts(shard, error) && checkRows(shard, error);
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
  platform::catchStopRequests();
  std::vector<ShardFolder> shards;
  std::string error;
  if (!readAll(settings, shards, error)) {
    if (error.empty()) return stopped(settings);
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
