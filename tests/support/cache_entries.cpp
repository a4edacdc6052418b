/*
 * Walks a cache folder recursively and returns its entry files sorted, since directory order is
 * unspecified.
 */
#include "support/cache_entries.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace quillwork::test {

namespace fs = std::filesystem;

std::vector<fs::path> cacheEntryFiles(const fs::path& cache) {
  std::vector<fs::path> entries;
  std::error_code code;
  // A missing folder or a failed step sets the code and ends the walk, keeping what was found.
  for (fs::recursive_directory_iterator it(cache, code), end; !code && it != end; it.increment(code)) {
    std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.size() == 32 && name.find('.') == std::string::npos)
      entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace quillwork::test
