// The entry files of a compile cache folder as tests see them: to find them,
// to tell their key, and to put something else in their place.
#pragma once

#include <xxhash.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "batch/compile_cache.h"

namespace quillwork::test {

// The entry files under a cache folder (<two digits>/<32 digits>), sorted.
std::vector<std::filesystem::path> cacheEntryFiles(const std::filesystem::path& cache);

// The two below are inline, so the fuzz targets use them without the test
// support library.

// The key an entry's header names (key halves and target); the bytes hold at
// least the header.
inline CompileCacheKey cacheEntryKey(const std::vector<uint8_t>& entry) {
  auto u64At = [&](size_t at) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value |= uint64_t(entry.at(at + i)) << (8 * i);
    return value;
  };
  CompileCacheKey key;
  key.low = u64At(8);
  key.high = u64At(16);
  key.target = entry.at(24) == 1 ? CompileTarget::Spirv : CompileTarget::Dxil;
  return key;
}

// Writes the checksum an entry's other bytes call for (XXH3-64 over the 48
// header bytes before it and the content), as anyone who writes the folder
// can: a test changes one field, or forges a whole entry, and only what it
// meant to be wrong is.
inline void resignCacheEntry(std::vector<uint8_t>& entry) {
  constexpr size_t kChecksumAt = 48;
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  XXH3_64bits_update(&state, entry.data(), kChecksumAt);
  XXH3_64bits_update(&state, entry.data() + kCacheEntryHeaderSize, entry.size() - kCacheEntryHeaderSize);
  uint64_t sum = XXH3_64bits_digest(&state);
  for (size_t i = 0; i < 8; ++i) entry[kChecksumAt + i] = uint8_t(sum >> (8 * i));
}

}  // namespace quillwork::test
