// The 24-byte header every XDK shader container starts with, read the same
// way by the container reader and by the container key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillwork {

inline constexpr size_t kContainerHeaderSize = 24;

// No shader container comes near this size: a declared size above it is not
// believed, and a file above it is refused before it is read.
inline constexpr uint64_t kMaxContainerSize = 64ull * 1024 * 1024;

inline uint32_t readBigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The magic bytes 0x10 0x2A 0x0E of the 2005 XDK format; needs 3 bytes.
inline bool hasContainerMagic(const uint8_t* bytes) {
  return bytes[0] == 0x10 && bytes[1] == 0x2A && bytes[2] == 0x0E;
}

// The metadata area's length, which is also the microcode's offset, and the
// microcode's length; needs the whole header.
inline uint32_t containerVirtualSize(const uint8_t* header) { return readBigEndian32(header + 4); }
inline uint32_t containerPhysicalSize(const uint8_t* header) { return readBigEndian32(header + 8); }

}  // namespace quillwork
