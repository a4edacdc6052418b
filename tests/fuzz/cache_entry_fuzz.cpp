// Feeds arbitrary bytes to the compile cache as an entry file, as anyone who
// can write a shared cache folder can. Each input is given the checksum its
// bytes call for (a checksum without a secret is no obstacle to such a
// writer) and is looked up under the key its header names, so the checks
// behind the checksum (sizes, kind, the object's framing) are reached.
// Nothing may crash or read outside the file; what the reader accepts must be
// exactly the encoding of what it returned, with an object framed as its
// target's; and the lookup through the file must agree with decoding the
// bytes. libFuzzer's memory limit catches a read that sizes itself by what
// the header claims instead of by the file.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch/compile_cache.h"
#include "dxc/object_format.h"
#include "tests/support/cache_entries.h"

namespace {

namespace fs = std::filesystem;
using namespace quillwork;

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kFolderPrefix = "qw-cache-fuzz-";

// The cache folder of this process. libFuzzer ends a process without running
// its exit handlers, and making and removing folders per input would take
// most of the time, so a process removes what ended ones left instead.
fs::path cacheFolder() { return fs::temp_directory_path() / (std::string(kFolderPrefix) + std::to_string(getpid())); }

void removeFoldersOfEndedProcesses() {
  std::error_code code;
  for (fs::directory_iterator it(fs::temp_directory_path(), code), end; !code && it != end; it.increment(code)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    pid_t pid = pid_t(std::atol(name.c_str() + kFolderPrefix.size()));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(it->path(), code);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  removeFoldersOfEndedProcesses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  CompileCacheKey key;
  if (bytes.size() >= kCacheEntryHeaderSize) {
    bytes[23] = 0;  // the key's first two digits: every entry in one shard folder
    key = test::cacheEntryKey(bytes);
    test::resignCacheEntry(bytes);
  }

  std::optional<CompileResult> decoded = decodeCacheEntry(bytes, key);
  if (decoded) {
    require(encodeCacheEntry(key, *decoded) == bytes);
    require(decoded->ok == !decoded->object.empty());
    if (decoded->ok) require(isObjectFormatOf(key.target, decoded->object));
  }

  fs::path folder = cacheFolder();
  CompileCache cache(folder);
  fs::path entry = cache.entryPath(key);
  std::error_code code;
  fs::create_directories(entry.parent_path(), code);
  if (std::FILE* file = std::fopen(entry.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  std::optional<CompileResult> found = cache.lookup(key);
  require(found.has_value() == decoded.has_value());
  if (found) require(found->messages == decoded->messages && found->object == decoded->object);
  fs::remove(entry, code);
  return 0;
}
