#include "batch/cache_statistics.h"

#include <xxhash.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "batch/output_files.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "quillwork-cache-statistics 1";
constexpr std::string_view kReplaces = "replaces";
// The count lines, in their order, with the field each one holds.
struct CountLine {
  std::string_view key;
  bool hits;
  size_t target;
};
constexpr CountLine kCountLines[] = {
    {"dxil-hits", true, 0}, {"dxil-misses", false, 0}, {"spirv-hits", true, 1}, {"spirv-misses", false, 1}};
// A statistics file is a few lines; a fold names at most a few hundred files.
constexpr uint64_t kMaxFileSize = uint64_t(1) << 20;
// A reader that saw files vanish under it (a fold) lists the folder again.
constexpr int kReadAttempts = 5;

uint64_t& countOf(CacheCounts& counts, const CountLine& line) {
  return line.hits ? counts.hits[line.target] : counts.misses[line.target];
}

// A claimed file's name: what a fold renamed it to, taken from no other fold.
constexpr std::string_view kHeldSuffix = ".held";

bool isHeld(std::string_view name) { return name.ends_with(kHeldSuffix); }

// Statistics files are named "<writer token>-<number>": 16 hexadecimal
// digits, a dash and decimal digits; a fold's claimed files have ".held"
// after that. Anything else in the folder is not one.
bool isStatisticsName(std::string_view name) {
  if (isHeld(name)) name.remove_suffix(kHeldSuffix.size());
  if (name.size() < 18 || name[16] != '-') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = i < 16 ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : i == 16 || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// A name no other writer, and no earlier call, has used.
std::string freshName() {
  static std::atomic<uint64_t> next{0};
  return fmt::format("{:016x}-{}", cacheWriterToken(), next.fetch_add(1));
}

fs::path statisticsFolder(const fs::path& cacheFolder) { return cacheFolder / kCacheStatisticsFolder; }

std::vector<std::string> listNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    std::string name = platform::narrowFromPath(it->path().filename());
    if (isStatisticsName(name)) names.push_back(std::move(name));
  }
  return names;
}

enum class FileState { Read, Damaged, Vanished };

FileState readFile(const fs::path& path, CacheStatisticsFile& file) {
  std::error_code code;
  if (!fs::exists(fs::symlink_status(path, code))) return FileState::Vanished;
  platform::RegularFileRead read = platform::readRegularFile(path, kMaxFileSize, platform::Links::Refuse);
  if (read.status != platform::RegularFileRead::Status::Ok) {
    return fs::exists(fs::symlink_status(path, code)) ? FileState::Damaged : FileState::Vanished;
  }
  std::string_view text(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
  return parseCacheStatistics(text, file) ? FileState::Read : FileState::Damaged;
}

// The folder's files as read at one moment: each one's content, or none for
// one that did not read. Nullopt when a file vanished while the folder was
// read (a fold was under way).
using FolderFiles = std::map<std::string, std::optional<CacheStatisticsFile>>;
std::optional<FolderFiles> readFolderOnce(const fs::path& folder) {
  FolderFiles files;
  for (std::string& name : listNames(folder)) {
    CacheStatisticsFile file;
    FileState state = readFile(folder / platform::pathFromNarrow(name), file);
    if (state == FileState::Vanished) return std::nullopt;
    files[std::move(name)] = state == FileState::Read ? std::optional(std::move(file)) : std::nullopt;
  }
  return files;
}

FolderFiles readFolder(const fs::path& folder) {
  for (int attempt = 1;; ++attempt) {
    std::optional<FolderFiles> files = readFolderOnce(folder);
    if (files || attempt == kReadAttempts) return files.value_or(FolderFiles{});
  }
}

// The names that a present file replaces: already counted in that file.
std::set<std::string> replacedNames(const FolderFiles& files) {
  std::set<std::string> replaced;
  for (const auto& [name, file] : files) {
    if (file) replaced.insert(file->replaces.begin(), file->replaces.end());
  }
  return replaced;
}

bool writeFile(const fs::path& folder, const CacheStatisticsFile& file, std::string& error) {
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) {
    error = "cannot create " + platform::narrowFromPath(folder) + ": " + code.message();
    return false;
  }
  std::string text = cacheStatisticsText(file);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return writeNewOutputFile(folder / platform::pathFromNarrow(freshName()), bytes, &error);
}

}  // namespace

CacheCounts& CacheCounts::operator+=(const CacheCounts& other) {
  for (size_t t = 0; t < 2; ++t) {
    hits[t] += other.hits[t];
    misses[t] += other.misses[t];
  }
  return *this;
}

uint64_t cacheWriterToken() {
  // The process number alone repeats across machines.
  static const uint64_t token = [] {
    uint64_t seed = platform::currentProcessId();
    seed ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
    try {
      std::random_device device;
      seed ^= uint64_t(device()) << 32 | device();
    } catch (...) {
      // The process number and the clock have to do.
    }
    return XXH3_64bits(&seed, sizeof seed);
  }();
  return token;
}

std::string cacheStatisticsText(const CacheStatisticsFile& file) {
  std::string text = std::string(kHeader) + "\n";
  CacheCounts counts = file.counts;
  for (const CountLine& line : kCountLines) text += fmt::format("{} {}\n", line.key, countOf(counts, line));
  for (const std::string& name : file.replaces) text += fmt::format("{} {}\n", kReplaces, name);
  return text;
}

bool parseCacheStatistics(std::string_view text, CacheStatisticsFile& file) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;  // cut short
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 1 + std::size(kCountLines) || lines[0] != kHeader) return false;
  CacheStatisticsFile read;
  for (size_t i = 0; i < std::size(kCountLines); ++i) {
    std::string_view line = lines[1 + i], key = kCountLines[i].key;
    if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
    std::string_view number = line.substr(key.size() + 1);
    uint64_t& value = countOf(read.counts, kCountLines[i]);
    auto [end, code] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (code != std::errc() || end != number.data() + number.size()) return false;
  }
  for (size_t i = 1 + std::size(kCountLines); i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.starts_with(std::string(kReplaces) + " ")) return false;
    std::string_view name = line.substr(kReplaces.size() + 1);
    if (!isStatisticsName(name)) return false;
    read.replaces.emplace_back(name);
  }
  file = std::move(read);
  return true;
}

bool addCacheStatistics(const fs::path& cacheFolder, const CacheCounts& counts, std::string& error) {
  if (counts.empty()) return true;
  if (!writeFile(statisticsFolder(cacheFolder), {counts, {}}, error)) return false;
  // A folder's runs never stop, so neither may its files pile up.
  foldCacheStatistics(cacheFolder, 32);
  return true;
}

CacheStatistics readCacheStatistics(const fs::path& cacheFolder) {
  FolderFiles files = readFolder(statisticsFolder(cacheFolder));
  std::set<std::string> replaced = replacedNames(files);
  CacheStatistics statistics;
  for (const auto& [name, file] : files) {
    if (replaced.count(name)) continue;
    if (file) {
      statistics.counts += file->counts;
    } else {
      ++statistics.unreadable;
    }
  }
  return statistics;
}

void foldCacheStatistics(const fs::path& cacheFolder, size_t minFiles) {
  fs::path folder = statisticsFolder(cacheFolder);
  FolderFiles files = readFolder(folder);
  std::set<std::string> replaced = replacedNames(files);
  // A file a present one replaces is already counted there: it goes, the
  // leftover of a fold that died before removing it. One that cannot be
  // removed (open on Windows) is named by the new sum as well, so folding
  // the file that named it does not count it again.
  CacheStatisticsFile sum;
  // Another fold's claimed file is counted until that fold's sum names it;
  // one left by a fold that died stays, and is counted, for good. A file
  // that did not read stays too: on Windows a file another process is
  // renaming or removing cannot be opened for the moment, and folding it
  // as nothing would lose its counts.
  auto claimable = [&](const std::string& name, const std::optional<CacheStatisticsFile>& file) {
    return file && !isHeld(name) && !replaced.count(name);
  };
  size_t claimables = 0;
  for (const auto& [name, file] : files) {
    claimables += claimable(name, file) ? 1 : 0;
    if (replaced.count(name) && !platform::removeFile(folder / platform::pathFromNarrow(name)))
      sum.replaces.push_back(name);
  }
  if (claimables <= minFiles) return;

  for (const auto& [name, file] : files) {
    if (!claimable(name, file)) continue;
    // The rename is the claim: of two folds at once only one moves a file,
    // and the other finds it gone.
    std::string claimed = freshName() + std::string(kHeldSuffix);
    std::error_code code;
    fs::rename(folder / platform::pathFromNarrow(name), folder / platform::pathFromNarrow(claimed), code);
    if (code) continue;
    sum.counts += file->counts;
    sum.replaces.push_back(std::move(claimed));
  }
  std::string error;
  // Unwritten, the claimed files stay and are counted as they are.
  if (!writeFile(folder, sum, error)) return;
  for (const std::string& name : sum.replaces) platform::removeFile(folder / platform::pathFromNarrow(name));
}

}  // namespace quillwork
