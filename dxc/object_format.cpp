/*
 * Checks compiled objects by walking the offsets and lengths they declare, without decoding their
 * contents. isObjectFormatOf picks the walk by target, and each walk proves that a word lies
 * inside the bytes before u32At reads it.
 */
#include "dxc/object_format.h"

#include <algorithm>

namespace quillwork {
namespace {

constexpr uint8_t kDxilMagic[4] = {'D', 'X', 'B', 'C'};
constexpr uint64_t kDxilHeaderSize = 32;  // magic, hash, version, total size, part count
constexpr uint64_t kDxilPartHeaderSize = 8;  // four-character code, size
constexpr uint32_t kSpirvMagic = 0x07230203u;
constexpr uint64_t kSpirvHeaderWords = 5;

// Assembles a little-endian word at any alignment; the caller must ensure at + 4 does not pass the
// end.
uint32_t u32At(std::span<const uint8_t> bytes, uint64_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

}  // namespace

bool isDxilContainer(std::span<const uint8_t> bytes) {
  uint64_t size = bytes.size();
  if (size < kDxilHeaderSize || !std::equal(std::begin(kDxilMagic), std::end(kDxilMagic), bytes.begin())) return false;
  uint32_t majorVersion = u32At(bytes, 20) & 0xFFFFu;
  if (majorVersion != 1 || u32At(bytes, 24) != size) return false;
  uint64_t parts = u32At(bytes, 28);
  // In 64 bits even the largest part count cannot wrap; one part gives 32 + 4 = 36.
  uint64_t tableEnd = kDxilHeaderSize + 4 * parts;
  if (parts == 0 || tableEnd > size) return false;
  for (uint64_t i = 0; i < parts; ++i) {
    uint64_t offset = u32At(bytes, kDxilHeaderSize + 4 * i);
    if (offset < tableEnd || offset + kDxilPartHeaderSize > size) return false;
    // The check above ensures offset + 8 <= size, so this subtraction cannot wrap.
    if (u32At(bytes, offset + 4) > size - offset - kDxilPartHeaderSize) return false;
  }
  return true;
}

bool isSpirvModule(std::span<const uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return false;
  uint64_t words = bytes.size() / 4;
  if (words <= kSpirvHeaderWords || u32At(bytes, 0) != kSpirvMagic) return false;
  uint32_t version = u32At(bytes, 4);
  // Version 1.2 is 0x00010200: outer bytes zero, upper half 1.
  if ((version & 0xFF0000FFu) != 0 || (version >> 16) != 1 || u32At(bytes, 16) != 0) return false;
  uint64_t at = kSpirvHeaderWords;
  while (at < words) {
    uint32_t wordCount = u32At(bytes, 4 * at) >> 16;
    // A zero count would keep the loop from advancing.
    if (wordCount == 0) return false;
    at += wordCount;
  }
  // An overrunning last instruction leaves at beyond words.
  return at == words;
}

bool isObjectFormatOf(CompileTarget target, std::span<const uint8_t> bytes) {
  return target == CompileTarget::Dxil ? isDxilContainer(bytes) : isSpirvModule(bytes);
}

}  // namespace quillwork
