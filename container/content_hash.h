// The 64-bit hashes of a container: its key (the file's bytes) and the hash of
// every translation input. Like every hash the tool writes, they are XXH3-64
// (seed 0, default secret) over a little-endian byte stream, so packs written
// on any host agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "container/shader_container.h"
#include "tzshaders/pack_key.h"

namespace quillwork {

// XXH3-64 with seed 0 and the default secret; 0x2D06800538D394C2 for no bytes.
uint64_t xxh3(const void* data, size_t size);

// Bytes collected for one hash; built fresh for every hash.
class HashStream {
 public:
  void appendU32(uint32_t value);
  // Each value as appendU32 writes it, in one step.
  void appendU32s(std::span<const uint32_t> values);
  // Low half first.
  void appendU64(uint64_t value);
  // A count is hashed as its low 32 bits.
  void appendCount(size_t count) { appendU32(uint32_t(count)); }
  void appendBytes(const void* data, size_t size);
  void appendBytes(std::span<const uint8_t> bytes) { appendBytes(bytes.data(), bytes.size()); }
  void appendBytes(std::string_view text) { appendBytes(text.data(), text.size()); }
  void reserve(size_t size) { bytes_.reserve(size); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint64_t hash() const { return xxh3(bytes_.data(), bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

// The key of a container file, the renderer's pack key (tzshaders/pack_key.h).
// Bytes after a plausible declared container size are left out, so a copy
// with padding at its end is a duplicate.
inline uint64_t containerHash(std::span<const uint8_t> bytes) { return tzshaders::packKey(bytes); }
inline uint64_t containerHash(const uint8_t* bytes, size_t size) { return containerHash(std::span(bytes, size)); }

// Everything of a parsed container that the translation reads.
HashStream inputHashStream(const ShaderContainer& container);
uint64_t inputHash(const ShaderContainer& container);

}  // namespace quillwork
