// The compile cache's hits and misses since its folder was made, kept in
// the folder beside the entries, for whoever looks after a shared cache.
//
// Runs on many machines end at once and no lock is taken: each run adds its
// counts as a file of its own (under a name no other writer uses, written
// whole and renamed into place), and a reader sums the files. Once there are
// many, the run that finds them folds them into one: it claims each file by
// renaming it to a held name of its own (only one claimant can succeed, and
// no fold claims a held file), writes the sum as a new file that names the
// held files it replaces, and then removes them. A reader counts every file
// but those a present file replaces, so the sum is exact at every moment and
// after a fold that died halfway. A file that does not read (damaged,
// truncated, written by someone else) counts as zero, never as a failure.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillwork {

// Answers found (hits) and compiled (misses), indexed by CompileTarget.
struct CacheCounts {
  std::array<uint64_t, 2> hits{};
  std::array<uint64_t, 2> misses{};
  CacheCounts& operator+=(const CacheCounts& other);
  bool operator==(const CacheCounts&) const = default;
  bool empty() const { return *this == CacheCounts{}; }
};

// The folder inside the cache folder that holds the statistics files.
inline constexpr std::string_view kCacheStatisticsFolder = "stats";

// Tells this process apart from every other one writing into a cache
// folder, on this machine or another one mounting it.
uint64_t cacheWriterToken();

// Adds one run's counts to the folder's statistics, and folds the files
// when there are many. False with "cannot write <path>: <reason>" (or
// "cannot create ...") when the folder cannot be written.
bool addCacheStatistics(const std::filesystem::path& cacheFolder, const CacheCounts& counts, std::string& error);

struct CacheStatistics {
  CacheCounts counts;
  uint64_t unreadable = 0;  // files that did not read, counted as zero
};

// The sum over the folder's statistics files; zero for a folder without any.
CacheStatistics readCacheStatistics(const std::filesystem::path& cacheFolder);

// Folds the statistics files into one when there are more than minFiles.
void foldCacheStatistics(const std::filesystem::path& cacheFolder, size_t minFiles);

// One statistics file: its counts and the names of the files it replaces
// (a fold's).
struct CacheStatisticsFile {
  CacheCounts counts;
  std::vector<std::string> replaces;
};
std::string cacheStatisticsText(const CacheStatisticsFile& file);
// False for a text cacheStatisticsText does not write.
bool parseCacheStatistics(std::string_view text, CacheStatisticsFile& file);

}  // namespace quillwork
