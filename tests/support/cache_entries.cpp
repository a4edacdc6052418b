#include "support/cache_entries.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace quillwork::test {

namespace fs = std::filesystem;

std::vector<fs::path> cacheEntryFiles(const fs::path& cache) {
  std::vector<fs::path> entries;
  std::error_code code;
  for (fs::recursive_directory_iterator it(cache, code), end; !code && it != end; it.increment(code)) {
    std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.size() == 32 && name.find('.') == std::string::npos)
      entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

CompileCacheKey cacheEntryKey(const std::vector<uint8_t>& entry) {
  auto u64At = [&](size_t at) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t(entry.at(at + size_t(i))) << (8 * i);
    return value;
  };
  CompileCacheKey key;
  key.low = u64At(8);
  key.high = u64At(16);
  key.target = entry.at(24) == 1 ? CompileTarget::Spirv : CompileTarget::Dxil;
  return key;
}

}  // namespace quillwork::test
