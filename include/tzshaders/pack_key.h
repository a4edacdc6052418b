// The key a pack finds a shader by: the 64-bit XXH3 hash (seed 0, default
// secret) of the shader's container, the bytes of its ".fxo" file, which are
// also the bytes the title hands the Direct3D device for the shader. Header-
// only, C++20, xxHash's header.
//
// Bytes after the container's declared size (its header's virtual size plus
// physical size) are left out when that size is plausible, so a copy with
// padding at its end has the key of the container itself. With only a
// pointer, the container's own header gives the size to hash:
//
//   const uint8_t* function = ...;  // what the title passed to CreatePixelShader
//   size_t size = tzshaders::declaredContainerSize({function, tzshaders::kContainerHeaderSize});
//   if (size == 0) fail("not a shader container");
//   uint64_t key = tzshaders::packKey({function, size});
//
// The pack writer computes its keys with this same function.
#pragma once

#include "tzshaders/language_level.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#if defined(XXH_INLINE_ALL)
#include <xxhash.h>
#else
#define XXH_INLINE_ALL
#include <xxhash.h>
#undef XXH_INLINE_ALL
#endif

namespace tzshaders {

// The 24-byte header every XDK shader container starts with.
inline constexpr size_t kContainerHeaderSize = 24;

// No shader container comes near this size: a declared size above it is not
// believed (and quillwork refuses to read a larger file).
inline constexpr uint64_t kMaxContainerSize = 64ull * 1024 * 1024;

inline uint32_t loadBigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The magic bytes 0x10 0x2A 0x0E of the 2005 XDK format; needs 3 bytes.
inline bool hasContainerMagic(const uint8_t* bytes) {
  return bytes[0] == 0x10 && bytes[1] == 0x2A && bytes[2] == 0x0E;
}

// The metadata area's length, which is also the microcode's offset, and the
// microcode's length; each needs the whole header.
inline uint32_t containerVirtualSize(const uint8_t* header) { return loadBigEndian32(header + 4); }
inline uint32_t containerPhysicalSize(const uint8_t* header) { return loadBigEndian32(header + 8); }

// The size the container's header declares (virtual plus physical size),
// from its first kContainerHeaderSize bytes; 0 when they are fewer, are not a
// container header, or declare a size below the header or above
// kMaxContainerSize.
inline size_t declaredContainerSize(std::span<const uint8_t> header) {
  if (header.size() < kContainerHeaderSize) return 0;
  const uint8_t* p = header.data();
  if (!hasContainerMagic(p) || p[3] > 1) return 0;
  const uint64_t declared = uint64_t(containerVirtualSize(p)) + containerPhysicalSize(p);
  if (declared < kContainerHeaderSize || declared > kMaxContainerSize) return 0;
  return size_t(declared);
}

// The key of a container file's bytes: XXH3-64 of its first
// declaredContainerSize bytes when those are all there, else of every byte.
inline uint64_t packKey(std::span<const uint8_t> bytes) {
  const size_t declared = declaredContainerSize(bytes);
  const size_t hashed = declared != 0 && declared <= bytes.size() ? declared : bytes.size();
  return XXH3_64bits(bytes.data(), hashed);
}

// A key or hash as the tool prints it: 16 upper-case hexadecimal digits.
inline std::string keyText(uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[size_t(i)] = kDigits[value & 15];
  return text;
}

}  // namespace tzshaders
