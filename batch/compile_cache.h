// A content-addressed cache of DXC's answers, shared by the batch commands,
// by processes running at once and by machines that mount one folder.
//
// DXC's answer depends only on the HLSL text, the target, the argument list
// and the compiler build, so a compile already done under the same four is
// read back instead of run again. Failures are kept as well: DXC fails as
// deterministically as it succeeds, and as slowly.
//
// One file per entry, <folder>/<first two key digits>/<32 key digits>, each
// written under a name unique to its process and thread and renamed into
// place, so a reader sees a whole entry or none and writers may race on one
// key. A file that does not decode as an entry for its key (truncated,
// damaged, another format version, another key, an object not framed as a
// DXIL container or SPIR-V module), and anything at an entry's name that is
// not a regular file, is a miss, never an error or a wait, and the next
// store replaces it.
//
// Whoever can write the folder decides what a hit returns: the checksum has
// no secret and the framing check cannot tell one shader's code from
// another's. The cache is shared only among people who trust each other.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/cache_limit.h"
#include "batch/cache_statistics.h"
#include "dxc/compile_hlsl.h"

namespace quillwork {

// XXH3-128 over everything that decides DXC's answer, and the target it is
// for (also covered by the hash; kept for the per-target counts).
struct CompileCacheKey {
  uint64_t high = 0;
  uint64_t low = 0;
  CompileTarget target = CompileTarget::Dxil;
  bool operator==(const CompileCacheKey&) const = default;
  // 32 lower-case hexadecimal digits, high half first: the entry's file name.
  std::string hex() const;
};

// The key of compiling hlsl for a stage and target with one DXC (compiler:
// its compilerIdentity), over the argument list compileHlsl passes.
CompileCacheKey compileCacheKey(std::string_view hlsl, bool isPixel, CompileTarget target,
                                std::string_view compiler);
// The same with the argument list spelled out.
CompileCacheKey compileCacheKey(std::string_view hlsl, CompileTarget target,
                                std::span<const wchar_t* const> arguments, std::string_view compiler);

// What keys say of a DXC: its description (dxcDescription), and hashes of
// its library file and of the DXIL validator beside it ("none" when there is
// none). The description alone would not do: a build without commit
// information describes itself by its version only, which every build of
// that version shares, and the same library signs its DXIL with the
// validator beside it and leaves it unsigned without. Nullopt when a file
// that is there cannot be read.
std::optional<std::string> compilerIdentity(std::string_view description, const std::filesystem::path& library);
// The identity of the DXC this process loaded (loadDxc); nullopt before a
// load or when its file cannot be found or read.
std::optional<std::string> loadedCompilerIdentity();

// Entry files, little-endian: "QWCC", format version (u32), key low and high
// halves (u64 each), target (u32), kind (u32), messages size and object size
// (u64 each), checksum (u64: XXH3-64 over the 48 bytes before it and the
// content); then the content, the messages followed by the object.
inline constexpr uint32_t kCacheFormatVersion = 1;
inline constexpr size_t kCacheEntryHeaderSize = 56;
enum class CacheEntryKind : uint32_t { Object = 0, Failure = 1 };

std::vector<uint8_t> encodeCacheEntry(const CompileCacheKey& key, const CompileResult& result);
// The result an entry holds; nullopt for anything but a whole, undamaged
// entry of this format version for this key whose object, if any, is framed
// as the key's target's (isObjectFormatOf).
std::optional<CompileResult> decodeCacheEntry(std::span<const uint8_t> bytes, const CompileCacheKey& key);

struct CacheStoreResult {
  // This call's entry is in place. False when nothing was kept: not DXC's
  // answer, storing off, or Windows refusing to replace a file that another
  // process has open (it is reading an entry for this same key).
  bool stored = false;
  // Set for the one store that found the folder cannot be written and
  // turned storing off; print it as a warning.
  std::string warning;
};

struct CacheTrimResult {
  uint64_t keptEntries = 0;
  uint64_t keptBytes = 0;
  uint64_t removedEntries = 0;
  uint64_t removedBytes = 0;
};

// Worker threads look up and store concurrently; trim runs when they are done.
class CompileCache {
 public:
  // A cache that keeps nothing and counts nothing ("--no-cache").
  CompileCache() = default;
  // Nothing is created before the first store. compiler is the identity
  // (compilerIdentity) of the DXC whose answers this object looks up and
  // stores.
  explicit CompileCache(std::filesystem::path folder, std::string compiler = {});
  CompileCache(const CompileCache&) = delete;
  CompileCache& operator=(const CompileCache&) = delete;

  bool enabled() const { return !folder_.empty(); }
  const std::filesystem::path& folder() const { return folder_; }
  const std::string& compiler() const { return compiler_; }
  std::filesystem::path entryPath(const CompileCacheKey& key) const;

  // The kept answer for key, counted as a hit (and its entry marked as just
  // used), or nullopt counted as a miss.
  std::optional<CompileResult> lookup(const CompileCacheKey& key);

  // Keeps DXC's answer under key. Answers that are not DXC's (isDxcAnswer)
  // are not kept. A folder that cannot be created or written turns storing
  // off for the life of the object, with one warning; lookups go on, so a
  // cache shared read-only still serves its entries.
  CacheStoreResult store(const CompileCacheKey& key, const CompileResult& result);

  uint64_t hits(CompileTarget target) const { return hits_[index(target)].load(); }
  uint64_t misses(CompileTarget target) const { return misses_[index(target)].load(); }
  // This object's hits and misses, as the folder's statistics add them up.
  CacheCounts counts() const;
  bool storing() const { return enabled() && storing_.load(); }

  // Removes the least recently used entries until the entries left take at
  // most limitBytes, and temporary files a crashed writer left behind.
  // Entries that vanish or appear meanwhile (another process) are taken as
  // they come; one that cannot be removed (open on Windows) stays.
  CacheTrimResult trim(uint64_t limitBytes);

  // The entries in the folder and the bytes they take, removing nothing.
  CacheTrimResult inventory() const;

 private:
  static size_t index(CompileTarget target) { return target == CompileTarget::Dxil ? 0 : 1; }
  std::string disableStoring(const std::string& reason);

  std::filesystem::path folder_;
  std::string compiler_;
  std::array<std::atomic<uint64_t>, 2> hits_{};
  std::array<std::atomic<uint64_t>, 2> misses_{};
  std::atomic<bool> storing_{true};
};

// The cache options of the batch commands (run, pack).
struct CacheSettings {
  std::string folder;                   // "--cache"; empty: platform::defaultCacheFolder()
  bool off = false;                     // "--no-cache", whatever else is given
  // "--cache-limit"; none: the limit kept in the folder, else the default
  // (effectiveCacheLimit).
  std::optional<uint64_t> limit;
};

// The folder the settings name, or the default one; empty when there is none.
std::filesystem::path cacheFolderOf(const CacheSettings& settings);

// The cache a batch command compiles through, opened on the main thread
// after DXC has loaded. Without a folder ("--no-cache", or no "--cache" and
// no default folder) or without an identity for the loaded DXC it keeps
// nothing; the second case is said in warning (one line, no line end).
std::unique_ptr<CompileCache> openCompileCache(const CacheSettings& settings, std::string& warning);

// After the workers: adds this run's hits and misses to the folder's
// statistics and trims the cache to the limit (asked, else the folder's,
// else the default), unless this run cannot write it (a folder shared
// read-only is someone else's to look after). Returns a warning for
// standard error (one line, no line end), or empty: a limit file in the
// folder that does not read.
std::string closeCompileCache(CompileCache& cache, const std::optional<uint64_t>& limit);

// After the workers of a batch that was stopped: adds its hits and misses to
// the folder's statistics as closeCompileCache does, and trims nothing
// (trimming lists every entry, and a stopped batch ends at once).
void countCompileCache(CompileCache& cache);

// The summary line of a batch command, line feed included: the hits and
// misses of each target compiled, "Compile cache: DXIL 10 hits, 2 misses;
// SPIR-V 10 hits, 1 miss", or "Compile cache: off".
std::string compileCacheSummary(const CompileCache& cache, std::span<const CompileTarget> targets);
std::string compileCacheSummary(bool enabled, const CacheCounts& counts, std::span<const CompileTarget> targets);
// The counts of those targets as the summary line says them: "DXIL 10 hits,
// 1 miss; SPIR-V 10 hits, 1 miss".
std::string cacheCountsText(const CacheCounts& counts, std::span<const CompileTarget> targets);

}  // namespace quillwork
