// The entry files of a compile cache folder as tests see them: to find them,
// to tell their key, and to put something else in their place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "batch/compile_cache.h"

namespace quillwork::test {

// The entry files under a cache folder (<two digits>/<32 digits>), sorted.
std::vector<std::filesystem::path> cacheEntryFiles(const std::filesystem::path& cache);

// The key an entry's header names (key halves and target); the bytes hold at
// least the header.
CompileCacheKey cacheEntryKey(const std::vector<uint8_t>& entry);

}  // namespace quillwork::test
