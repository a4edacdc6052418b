#include "batch/compile_cache.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "batch/message_text.h"
#include "dxc/object_format.h"
#include "platform/platform.h"
#include "tzshaders/byte_records.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

constexpr char kEntryMagic[4] = {'Q', 'W', 'C', 'C'};
constexpr size_t kChecksumOffset = 48;
constexpr size_t kKeyDigits = 32;
constexpr size_t kShardDigits = 2;
// No shader's object and messages come near this; a larger file is no entry
// and is not read.
constexpr uint64_t kMaxEntryContent = uint64_t(1) << 30;
// A writer holds its temporary file for the moment of one write; one older
// than this was left by a writer that died.
constexpr auto kStaleTemporaryAge = std::chrono::hours(1);
constexpr int64_t kMarkInterval = 3600;  // seconds

using tzshaders::storeU32;
using tzshaders::storeU64;

// An entry file's header, as entryHeaderFields lays it out.
struct EntryHeader {
  uint32_t version = kCacheFormatVersion;
  uint64_t keyLow = 0;
  uint64_t keyHigh = 0;
  uint32_t target = 0;
  uint32_t kind = 0;
  uint64_t messagesSize = 0;
  uint64_t objectSize = 0;
  uint64_t checksum = 0;  // XXH3-64 over the 48 bytes before it and the content
};

template <typename Io, typename Header>
void entryHeaderFields(Io& io, Header& h) {
  io.tag(kEntryMagic, "not a cache entry");
  io.u32(h.version, "the format version");
  io.u64(h.keyLow, "the key");
  io.u64(h.keyHigh, "the key");
  io.u32(h.target, "the target");
  io.u32(h.kind, "the kind");
  io.u64(h.messagesSize, "the messages' size");
  io.u64(h.objectSize, "the object's size");
  io.u64(h.checksum, "the checksum");
}

// The header at the start of bytes; nullopt when they are too few or do not
// start with the magic.
std::optional<EntryHeader> readEntryHeader(std::span<const uint8_t> bytes) {
  EntryHeader header;
  tzshaders::ByteReader reader(bytes, "");
  entryHeaderFields(reader, header);
  if (reader.failed()) return std::nullopt;
  return header;
}

// The key's input as a little-endian stream with every variable part
// preceded by its length, so no two different inputs give the same bytes.
class KeyHasher {
 public:
  KeyHasher() {
    XXH3_INITSTATE(&state_);
    XXH3_128bits_reset(&state_);
  }
  void u32(uint32_t value) {
    uint8_t bytes[4];
    storeU32(bytes, value);
    XXH3_128bits_update(&state_, bytes, sizeof bytes);
  }
  void u64(uint64_t value) {
    uint8_t bytes[8];
    storeU64(bytes, value);
    XXH3_128bits_update(&state_, bytes, sizeof bytes);
  }
  void text(std::string_view value) {
    u64(value.size());
    XXH3_128bits_update(&state_, value.data(), value.size());
  }
  // Each character as 32 bits, whatever the platform's wchar_t, so Linux and
  // Windows machines sharing a folder agree on the key.
  void wide(const wchar_t* value) {
    std::wstring_view view(value ? value : L"");
    u64(view.size());
    for (wchar_t c : view) u32(uint32_t(c));
  }
  XXH128_hash_t digest() { return XXH3_128bits_digest(&state_); }

 private:
  XXH3_state_t state_;
};

uint64_t entryChecksum(std::span<const uint8_t> header, std::span<const uint8_t> content) {
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  XXH3_64bits_update(&state, header.data(), kChecksumOffset);
  XXH3_64bits_update(&state, content.data(), content.size());
  return XXH3_64bits_digest(&state);
}

std::FILE* openFile(const fs::path& path, bool write) {
#if defined(_WIN32)
  return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

// The entry file's bytes, empty for anything that is no entry. Read as
// inputs are: regular files only, opened without waiting (anyone who can
// write the folder can put a FIFO or a device at an entry's name), and the
// memory taken from the file's own size, never from the sizes its header
// claims, which decoding then holds against the bytes read. Entries are
// only ever renamed into place, so a link at the name is someone else's,
// and is not followed to whatever large file it points to.
platform::RegularFileRead readEntryFile(const fs::path& path) {
  platform::RegularFileRead read =
      platform::readRegularFile(path, kCacheEntryHeaderSize + kMaxEntryContent, platform::Links::Refuse);
  if (read.status != platform::RegularFileRead::Status::Ok) read.bytes.clear();
  return read;
}

// Whether a hit on an entry last marked at modifiedSeconds marks it again.
// Trimming wants the order of uses, not their second: like a file system's
// relative access times, an entry marked within the last hour is not marked
// again, which spares a rerun a write to the folder for every hit. A time
// ahead of this machine's clock (another machine's, on a shared folder)
// tells nothing, and is marked as every hit was before.
bool markAgain(int64_t modifiedSeconds) {
  int64_t now = int64_t(std::time(nullptr));
  return now - modifiedSeconds >= kMarkInterval || now < modifiedSeconds;
}

// Beside the entry, so the rename stays inside one folder (and one file
// system); unique per process and thread, as a thread writes one at a time.
fs::path temporaryPath(const fs::path& entry) {
  fs::path name = entry.filename();
  name += fmt::format(".{:016x}-{}.tmp", cacheWriterToken(), platform::currentThreadId());
  return entry.parent_path() / name;
}

bool isHexDigits(std::string_view text, size_t count) {
  if (text.size() != count) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isTemporaryName(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  return name.size() > kKeyDigits + kSuffix.size() && isHexDigits(name.substr(0, kKeyDigits), kKeyDigits) &&
         name[kKeyDigits] == '.' && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

std::string errnoText(int error) { return std::generic_category().message(error); }

// Writes the bytes to a new file, making the shard folder (and the cache
// folder) when they are missing. On failure the reason names the path.
bool writeTemporary(const fs::path& path, std::span<const uint8_t> bytes, std::string& reason) {
  std::FILE* file = openFile(path, true);
  if (!file) {
    std::error_code code;
    fs::create_directories(path.parent_path(), code);
    if (code) {
      reason = "cannot create " + platform::narrowFromPath(path.parent_path()) + ": " + code.message();
      return false;
    }
    file = openFile(path, true);
    if (!file) {
      reason = "cannot create " + platform::narrowFromPath(path) + ": " + errnoText(errno);
      return false;
    }
  }
  // No flush to stable storage: a crash can leave a renamed entry with
  // missing contents, but its checksum makes that a miss, and a forced
  // write per shader would cost more than many compiles on a network folder.
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int error = ok ? 0 : errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) return true;
  std::error_code ignored;
  fs::remove(path, ignored);
  reason = "cannot write " + platform::narrowFromPath(path) + ": " + errnoText(error);
  return false;
}

// False when the entry could not be put in place: Windows refuses to
// replace a file another process has open, and that process is reading an
// entry for this same key.
bool renameIntoPlace(const fs::path& temporary, const fs::path& entry) {
  std::error_code code;
  fs::rename(temporary, entry, code);
  std::error_code ignored;
  if (code && fs::is_directory(entry, ignored)) {
    // Nothing but an entry belongs at this name, so a folder there is junk.
    fs::remove_all(entry, ignored);
    code.clear();
    fs::rename(temporary, entry, code);
  }
  if (!code) return true;
  fs::remove(temporary, ignored);
  return false;
}

struct FoundEntry {
  fs::file_time_type used;
  uint64_t size = 0;
  fs::path path;
};

// The entries of one shard folder; with staleBefore, temporary files older
// than it are removed on the way. Whatever vanishes while the folder is read
// is simply not found.
void collectShard(const fs::path& shard, std::optional<fs::file_time_type> staleBefore,
                  std::vector<FoundEntry>& found) {
  std::error_code code;
  fs::directory_iterator it(shard, code);
  for (; !code && it != fs::directory_iterator(); it.increment(code)) {
    std::string name = platform::narrowFromPath(it->path().filename());
    std::error_code statusCode;
    if (!it->is_regular_file(statusCode) || statusCode) continue;
    fs::file_time_type used = it->last_write_time(statusCode);
    if (statusCode) continue;
    if (isTemporaryName(name)) {
      if (staleBefore && used < *staleBefore) fs::remove(it->path(), statusCode);
      continue;
    }
    if (!isHexDigits(name, kKeyDigits)) continue;
    uint64_t size = it->file_size(statusCode);
    if (statusCode) continue;
    found.push_back({used, size, it->path()});
  }
}

std::vector<FoundEntry> collectEntries(const fs::path& folder, std::optional<fs::file_time_type> staleBefore) {
  std::vector<FoundEntry> found;
  std::error_code code;
  fs::directory_iterator it(folder, code);
  for (; !code && it != fs::directory_iterator(); it.increment(code)) {
    std::error_code statusCode;
    if (!isHexDigits(platform::narrowFromPath(it->path().filename()), kShardDigits)) continue;
    if (!it->is_directory(statusCode) || statusCode) continue;
    collectShard(it->path(), staleBefore, found);
  }
  return found;
}

// XXH3-128 of a whole file in 32 hexadecimal digits, read in pieces: a DXC
// library is tens of megabytes. Nullopt when it cannot be read.
std::optional<std::string> fileHash(const fs::path& path) {
  std::FILE* file = openFile(path, false);
  if (!file) return std::nullopt;
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_128bits_reset(&state);
  std::vector<char> buffer(size_t(1) << 20);
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) XXH3_128bits_update(&state, buffer.data(), got);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  XXH128_hash_t hash = XXH3_128bits_digest(&state);
  return fmt::format("{:016x}{:016x}", hash.high64, hash.low64);
}

}  // namespace

std::string CompileCacheKey::hex() const { return fmt::format("{:016x}{:016x}", high, low); }

CompileCacheKey compileCacheKey(std::string_view hlsl, bool isPixel, CompileTarget target,
                                std::string_view compiler) {
  std::vector<const wchar_t*> arguments = compileArguments(isPixel, target);
  return compileCacheKey(hlsl, target, arguments, compiler);
}

CompileCacheKey compileCacheKey(std::string_view hlsl, CompileTarget target,
                                std::span<const wchar_t* const> arguments, std::string_view compiler) {
  KeyHasher hasher;
  hasher.u32(uint32_t(target));
  hasher.text(compiler);
  hasher.u64(arguments.size());
  for (const wchar_t* argument : arguments) hasher.wide(argument);
  hasher.text(hlsl);
  XXH128_hash_t hash = hasher.digest();
  return {hash.high64, hash.low64, target};
}

std::vector<uint8_t> encodeCacheEntry(const CompileCacheKey& key, const CompileResult& result) {
  CacheEntryKind kind = result.ok ? CacheEntryKind::Object : CacheEntryKind::Failure;
  // A failure never carries an object; compileHlsl leaves it empty anyway.
  size_t objectSize = result.ok ? result.object.size() : 0;
  EntryHeader header;
  header.keyLow = key.low;
  header.keyHigh = key.high;
  header.target = uint32_t(key.target);
  header.kind = uint32_t(kind);
  header.messagesSize = result.messages.size();
  header.objectSize = objectSize;
  std::vector<uint8_t> bytes;
  bytes.reserve(kCacheEntryHeaderSize + result.messages.size() + objectSize);
  tzshaders::ByteWriter writer(bytes);
  entryHeaderFields(writer, header);
  writer.bytes(result.messages.data(), result.messages.size());
  writer.bytes(result.object.data(), objectSize);
  // The checksum covers the header before it, so it goes in last.
  std::span<const uint8_t> all(bytes);
  storeU64(bytes.data() + kChecksumOffset, entryChecksum(all, all.subspan(kCacheEntryHeaderSize)));
  return bytes;
}

namespace {

// The size of the messages of a whole entry for the key, which the object
// follows to the end; nullopt for anything else.
std::optional<size_t> checkCacheEntry(std::span<const uint8_t> bytes, const CompileCacheKey& key) {
  std::optional<EntryHeader> header = readEntryHeader(bytes);
  if (!header || header->version != kCacheFormatVersion) return std::nullopt;
  if (header->keyLow != key.low || header->keyHigh != key.high || header->target != uint32_t(key.target))
    return std::nullopt;

  uint64_t messagesSize = header->messagesSize;
  uint64_t objectSize = header->objectSize;
  std::span<const uint8_t> content = bytes.subspan(kCacheEntryHeaderSize);
  if (messagesSize > content.size() || objectSize != content.size() - messagesSize) return std::nullopt;
  bool isObject = header->kind == uint32_t(CacheEntryKind::Object);
  if (isObject ? objectSize == 0 : (header->kind != uint32_t(CacheEntryKind::Failure) || objectSize != 0))
    return std::nullopt;
  if (header->checksum != entryChecksum(bytes, content)) return std::nullopt;
  // The checksum has no secret, so it tells damage from a whole entry, not
  // DXC's output from anyone's; an object that is not even framed as the
  // target's is no answer of DXC's.
  std::span<const uint8_t> object = content.subspan(size_t(messagesSize));
  if (isObject && !isObjectFormatOf(key.target, object)) return std::nullopt;
  return size_t(messagesSize);
}

// A hit's result made from the entry file's own buffer: the object stays
// where it was read, only moved to the front, so no second buffer of its
// size is taken per hit.
std::optional<CompileResult> takeCacheEntry(std::vector<uint8_t>&& bytes, const CompileCacheKey& key) {
  std::optional<size_t> messagesSize = checkCacheEntry(bytes, key);
  if (!messagesSize) return std::nullopt;
  auto messages = bytes.begin() + ptrdiff_t(kCacheEntryHeaderSize);
  auto object = messages + ptrdiff_t(*messagesSize);
  CompileResult result;
  result.ok = object != bytes.end();
  result.messages.assign(messages, object);
  bytes.erase(bytes.begin(), object);
  result.object = std::move(bytes);
  return result;
}

}  // namespace

std::optional<CompileResult> decodeCacheEntry(std::span<const uint8_t> bytes, const CompileCacheKey& key) {
  return takeCacheEntry(std::vector<uint8_t>(bytes.begin(), bytes.end()), key);
}

std::optional<std::string> compilerIdentity(std::string_view description, const fs::path& library) {
  std::optional<std::string> libraryHash = fileHash(library);
  if (!libraryHash) return std::nullopt;
  std::string validatorHash = "none";
  fs::path validator = library.parent_path() / platform::dxilLibraryName();
  std::error_code code;
  if (fs::exists(validator, code) || code) {
    std::optional<std::string> hash = fileHash(validator);
    if (!hash) return std::nullopt;
    validatorHash = *hash;
  }
  return fmt::format("{}\nlibrary {}\nvalidator {}", description, *libraryHash, validatorHash);
}

std::optional<std::string> loadedCompilerIdentity() {
  auto entryPoint = dxcLibrary().entryPoint.load();
  if (!entryPoint) return std::nullopt;
  fs::path library = platform::loadedLibraryFile(reinterpret_cast<const void*>(entryPoint));
  if (library.empty()) return std::nullopt;
  return compilerIdentity(dxcDescription(), library);
}

CompileCache::CompileCache(fs::path folder, std::string compiler)
    : folder_(std::move(folder)), compiler_(std::move(compiler)) {}

fs::path CompileCache::entryPath(const CompileCacheKey& key) const {
  std::string hex = key.hex();
  return folder_ / hex.substr(0, kShardDigits) / hex;
}

std::optional<CompileResult> CompileCache::lookup(const CompileCacheKey& key) {
  if (!enabled()) return std::nullopt;
  fs::path path = entryPath(key);
  platform::RegularFileRead read = readEntryFile(path);
  std::optional<CompileResult> result = takeCacheEntry(std::move(read.bytes), key);
  if (!result) {
    misses_[index(key.target)].fetch_add(1);
    return std::nullopt;
  }
  // Modification times order the entries for trimming; access times are
  // often not kept at all. A cache shared read-only cannot be marked, and
  // needs no trimming by this user either.
  if (markAgain(read.modifiedSeconds)) platform::touchFile(path);
  hits_[index(key.target)].fetch_add(1);
  return result;
}

CacheStoreResult CompileCache::store(const CompileCacheKey& key, const CompileResult& result) {
  CacheStoreResult stored;
  if (!storing() || !isDxcAnswer(result)) return stored;
  fs::path entry = entryPath(key);
  fs::path temporary = temporaryPath(entry);
  std::string reason;
  if (!writeTemporary(temporary, encodeCacheEntry(key, result), reason)) {
    stored.warning = disableStoring(reason);
    return stored;
  }
  stored.stored = renameIntoPlace(temporary, entry);
  return stored;
}

// Several workers can fail at once; only the one that turns storing off
// reports it, so the run shows one warning line.
std::string CompileCache::disableStoring(const std::string& reason) {
  if (!storing_.exchange(false)) return {};
  return fmt::format("compile cache {} cannot be written ({}); this run stores no compiles",
                     platform::narrowFromPath(folder_), reason);
}

CacheCounts CompileCache::counts() const {
  CacheCounts counts;
  for (CompileTarget target : {CompileTarget::Dxil, CompileTarget::Spirv}) {
    counts.hits[size_t(target)] = hits(target);
    counts.misses[size_t(target)] = misses(target);
  }
  return counts;
}

CacheTrimResult CompileCache::inventory() const {
  CacheTrimResult found;
  if (!enabled()) return found;
  for (const FoundEntry& entry : collectEntries(folder_, std::nullopt)) {
    ++found.keptEntries;
    found.keptBytes += entry.size;
  }
  return found;
}

CacheTrimResult CompileCache::trim(uint64_t limitBytes) {
  CacheTrimResult trimmed;
  if (!enabled()) return trimmed;
  std::vector<FoundEntry> found = collectEntries(folder_, fs::file_time_type::clock::now() - kStaleTemporaryAge);

  // Oldest use first; the path breaks ties so equal times trim the same way
  // on every machine.
  std::sort(found.begin(), found.end(), [](const FoundEntry& a, const FoundEntry& b) {
    return a.used != b.used ? a.used < b.used : a.path < b.path;
  });
  uint64_t total = 0;
  for (const FoundEntry& entry : found) total += entry.size;
  for (const FoundEntry& entry : found) {
    if (total > limitBytes) {
      std::error_code removeCode;
      fs::remove(entry.path, removeCode);
      // Gone either way when another process removed it first.
      if (!removeCode) {
        total -= entry.size;
        ++trimmed.removedEntries;
        trimmed.removedBytes += entry.size;
        continue;
      }
    }
    ++trimmed.keptEntries;
    trimmed.keptBytes += entry.size;
  }
  return trimmed;
}

std::filesystem::path cacheFolderOf(const CacheSettings& settings) {
  return settings.folder.empty() ? platform::defaultCacheFolder() : platform::pathFromNarrow(settings.folder);
}

std::unique_ptr<CompileCache> openCompileCache(const CacheSettings& settings, std::string& warning) {
  if (settings.off) return std::make_unique<CompileCache>();
  fs::path folder = cacheFolderOf(settings);
  if (folder.empty()) return std::make_unique<CompileCache>();
  std::optional<std::string> compiler = loadedCompilerIdentity();
  if (!compiler) {
    // Keys that cannot tell this DXC from another would hand out another
    // build's objects, so no cache is better than that.
    warning = "compile cache off: the loaded DXC library cannot be read to tell it from other builds";
    return std::make_unique<CompileCache>();
  }
  return std::make_unique<CompileCache>(std::move(folder), std::move(*compiler));
}

void countCompileCache(CompileCache& cache) {
  if (!cache.storing()) return;
  try {
    std::string error;
    // Statistics that cannot be written cost the team a count, not the run.
    addCacheStatistics(cache.folder(), cache.counts(), error);
  } catch (...) {
    // Out of memory: the team loses this run's count.
  }
}

std::string closeCompileCache(CompileCache& cache, const std::optional<uint64_t>& limit) {
  if (!cache.storing()) return {};
  countCompileCache(cache);
  std::string warning;
  try {
    cache.trim(effectiveCacheLimit(limit, cache.folder(), warning));
  } catch (...) {
    // Out of memory listing the entries: the next run trims.
  }
  if (!warning.empty()) warning += "; this run kept the cache to " + byteSizeText(kDefaultCacheLimit);
  return warning;
}

std::string compileCacheSummary(const CompileCache& cache, std::span<const CompileTarget> targets) {
  return compileCacheSummary(cache.enabled(), cache.counts(), targets);
}

std::string compileCacheSummary(bool enabled, const CacheCounts& counts, std::span<const CompileTarget> targets) {
  if (!enabled) return "Compile cache: off\n";
  std::string text = cacheCountsText(counts, targets);
  return text.empty() ? "Compile cache:\n" : "Compile cache: " + text + "\n";
}

std::string cacheCountsText(const CacheCounts& counts, std::span<const CompileTarget> targets) {
  std::string text;
  for (CompileTarget target : targets) {
    size_t t = size_t(target);
    text += fmt::format("{}{} {}, {}", text.empty() ? "" : "; ", target == CompileTarget::Dxil ? "DXIL" : "SPIR-V",
                        countOf(counts.hits[t], "hit"), countOf(counts.misses[t], "miss", "misses"));
  }
  return text;
}

}  // namespace quillwork
