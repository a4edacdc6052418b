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
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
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

// One cache folder for the whole fuzzing process, removed when it ends.
const fs::path& cacheFolder() {
  static const fs::path folder = [] {
    fs::path made = fs::temp_directory_path() / ("qw-cache-fuzz-" + std::to_string(getpid()));
    fs::create_directories(made);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(cacheFolder(), ignored);
    });
    return made;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  CompileCacheKey key;
  if (bytes.size() >= kCacheEntryHeaderSize) {
    key = test::cacheEntryKey(bytes);
    test::resignCacheEntry(bytes);
  }

  std::optional<CompileResult> decoded = decodeCacheEntry(bytes, key);
  if (decoded) {
    require(encodeCacheEntry(key, *decoded) == bytes);
    require(decoded->ok == !decoded->object.empty());
    if (decoded->ok) require(isObjectFormatOf(key.target, decoded->object));
  }

  CompileCache cache(cacheFolder());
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
