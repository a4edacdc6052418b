// Reading quillwork shader packs in a renderer: header-only, C++20, no
// dependency beyond xxHash's header.
//
// A pack holds the compiled shaders of a container folder for one target
// (DXIL or SPIR-V), each followed by its packed interface record, and a
// 48-byte-per-entry index sorted by container key at the end of the file.
// openPack checks every invariant of the file before anything is read from
// it, so a damaged or foreign file is refused with a message instead of being
// trusted; interface records are checked as they are decoded.
//
//   std::vector<uint8_t> bytes = readWholeFile("shaders.qwsp");
//   tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
//   if (!opened.ok) fail(opened.error);
//   if (auto entry = opened.pack.find(key)) {
//     std::span<const uint8_t> object = opened.pack.object(*entry);
//     tzshaders::InterfaceDecodeResult record = opened.pack.readInterface(*entry);
//   }
//
// The reader keeps a view of the bytes: they must outlive it. Nothing is
// copied until an interface record is decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzshaders/abi.h"
#include "tzshaders/shader_interface.h"

#if defined(XXH_INLINE_ALL)
#include <xxhash.h>
#else
#define XXH_INLINE_ALL
#include <xxhash.h>
#undef XXH_INLINE_ALL
#endif

namespace tzshaders {

inline constexpr uint32_t kPackFormatVersion = 1;
inline constexpr uint32_t kPackHeaderSize = 64;
inline constexpr uint32_t kPackIndexRecordSize = 48;
// 2: the record holds the interpolator slots a pixel shader reads.
inline constexpr uint32_t kInterfaceRecordVersion = 2;
inline constexpr char kPackMagic[4] = {'Q', 'W', 'S', 'P'};
inline constexpr char kInterfaceMagic[4] = {'Q', 'W', 'R', 'L'};

// The pack's compile target, as in the header's target field.
enum : uint32_t { kPackTargetDxil = 0, kPackTargetSpirv = 1 };

// Bits of the interface record's flags word.
enum : uint32_t { kFlagReadsVPos = 1, kFlagGeneralControlFlow = 2, kFlagDynamicRegisters = 4 };

struct PackHeader {
  uint32_t formatVersion = 0;
  uint32_t target = 0;  // kPackTargetDxil or kPackTargetSpirv
  uint32_t entryCount = 0;
  uint64_t toolchainHash = 0;  // the ABI together with the DXC build
  uint64_t abiHash = 0;        // the prelude and ABI constants the shaders were built with
  uint64_t indexOffset = 0;
  uint64_t indexHash = 0;
  uint32_t abiVersion = 0;
};

// One index record.
struct PackIndexEntry {
  uint64_t key = 0;  // hash of the source container's bytes
  uint64_t microcodeHash = 0;
  uint64_t inputHash = 0;
  uint64_t dataOffset = 0;  // of the object; the interface record follows it
  uint32_t objectSize = 0;
  uint32_t interfaceSize = 0;
  uint32_t stage = 0;  // 0 vertex, 1 pixel
};

struct InterfaceDecodeResult {
  bool ok = false;
  std::string error;
  ShaderInterface record;
};

class PackReader;
struct PackOpenResult;

// Checks the whole file and gives a reader over it, or the first fault found.
inline PackOpenResult openPack(std::span<const uint8_t> bytes);

// Decodes one packed interface record; any structural fault is an error.
inline InterfaceDecodeResult decodeInterface(std::span<const uint8_t> bytes);

namespace pack_detail {

inline uint16_t loadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t loadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t loadU64(const uint8_t* p) { return uint64_t(loadU32(p)) | uint64_t(loadU32(p + 4)) << 32; }

inline std::string hex64(uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[size_t(i)] = kDigits[value & 15];
  return text;
}

inline PackIndexEntry loadIndexEntry(const uint8_t* p) {
  PackIndexEntry e;
  e.key = loadU64(p);
  e.microcodeHash = loadU64(p + 8);
  e.inputHash = loadU64(p + 16);
  e.dataOffset = loadU64(p + 24);
  e.objectSize = loadU32(p + 32);
  e.interfaceSize = loadU32(p + 36);
  e.stage = loadU32(p + 40);
  return e;
}

// Bounds-checked little-endian cursor; the first failure sticks.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  size_t position() const { return pos_; }

  void fail(std::string message) {
    if (error_.empty()) error_ = "interface record: " + std::move(message);
  }

  const uint8_t* take(size_t size, const char* what) {
    if (failed()) return nullptr;
    if (size > remaining()) {
      fail(std::string("ends inside ") + what + " at byte " + std::to_string(pos_));
      return nullptr;
    }
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += size;
    return p;
  }
  uint8_t u8(const char* what) {
    const uint8_t* p = take(1, what);
    return p ? *p : 0;
  }
  uint16_t u16(const char* what) {
    const uint8_t* p = take(2, what);
    return p ? loadU16(p) : 0;
  }
  uint32_t u32(const char* what) {
    const uint8_t* p = take(4, what);
    return p ? loadU32(p) : 0;
  }
  uint64_t u64(const char* what) {
    const uint8_t* p = take(8, what);
    return p ? loadU64(p) : 0;
  }
  // A count of elements of at least `minSize` bytes each; a count the rest of
  // the record cannot hold is refused before anything is allocated for it.
  uint32_t count(size_t minSize, const char* what) {
    uint32_t n = u32(what);
    if (failed()) return 0;
    if (uint64_t(n) * minSize > remaining()) {
      fail(std::string("count ") + std::to_string(n) + " of " + what + " exceeds the record");
      return 0;
    }
    return n;
  }
  std::string text(const char* what) {
    uint32_t size = count(1, what);
    const uint8_t* p = take(size, what);
    return p ? std::string(reinterpret_cast<const char*>(p), size) : std::string();
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace pack_detail

// A checked pack. Cheap to copy; views the bytes given to openPack.
class PackReader {
 public:
  const PackHeader& header() const { return header_; }
  size_t size() const { return header_.entryCount; }

  // Index record i, in key order.
  PackIndexEntry entry(size_t i) const {
    return pack_detail::loadIndexEntry(bytes_.data() + header_.indexOffset + i * kPackIndexRecordSize);
  }

  // Binary search of the sorted index.
  std::optional<PackIndexEntry> find(uint64_t key) const {
    size_t low = 0;
    size_t high = size();
    while (low < high) {
      size_t mid = low + (high - low) / 2;
      uint64_t midKey = pack_detail::loadU64(bytes_.data() + header_.indexOffset + mid * kPackIndexRecordSize);
      if (midKey == key) return entry(mid);
      if (midKey < key) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return std::nullopt;
  }

  // The DXIL container or SPIR-V module.
  std::span<const uint8_t> object(const PackIndexEntry& e) const {
    return bytes_.subspan(size_t(e.dataOffset), e.objectSize);
  }
  std::span<const uint8_t> interfaceBytes(const PackIndexEntry& e) const {
    return bytes_.subspan(size_t(e.dataOffset) + e.objectSize, e.interfaceSize);
  }

  // Decodes the entry's interface record and checks that it describes the
  // shader the index says it does.
  InterfaceDecodeResult readInterface(const PackIndexEntry& e) const;

 private:
  friend PackOpenResult openPack(std::span<const uint8_t> bytes);
  std::span<const uint8_t> bytes_;
  PackHeader header_;
};

struct PackOpenResult {
  bool ok = false;
  std::string error;
  PackReader pack;
};

inline PackOpenResult openPack(std::span<const uint8_t> bytes) {
  using namespace pack_detail;
  PackOpenResult result;
  auto fail = [&](std::string message) {
    result.error = "pack: " + std::move(message);
    return result;
  };
  const uint8_t* p = bytes.data();
  const uint64_t fileSize = bytes.size();
  if (fileSize < kPackHeaderSize) {
    return fail("the file has " + std::to_string(fileSize) + " bytes, fewer than the 64-byte header");
  }
  if (std::string_view(reinterpret_cast<const char*>(p), 4) != std::string_view(kPackMagic, 4)) {
    return fail("not a shader pack (the file does not start with QWSP)");
  }
  PackHeader h;
  h.formatVersion = loadU32(p + 4);
  h.target = loadU32(p + 8);
  h.entryCount = loadU32(p + 12);
  h.toolchainHash = loadU64(p + 16);
  h.abiHash = loadU64(p + 24);
  h.indexOffset = loadU64(p + 32);
  h.indexHash = loadU64(p + 40);
  h.abiVersion = loadU32(p + 48);
  if (h.formatVersion != kPackFormatVersion) {
    return fail("format version " + std::to_string(h.formatVersion) + " is not supported (expected 1)");
  }
  if (h.target != kPackTargetDxil && h.target != kPackTargetSpirv) {
    return fail("target " + std::to_string(h.target) + " is neither 0 (DXIL) nor 1 (SPIR-V)");
  }
  // The shaders read their bindings through the prelude of the ABI they were
  // built with; a renderer of another ABI would bind them wrongly.
  if (h.abiVersion != kAbiVersion) {
    return fail("built for ABI version " + std::to_string(h.abiVersion) + ", this renderer uses ABI version " +
                std::to_string(kAbiVersion));
  }
  if (loadU32(p + 52) != 0 || loadU64(p + 56) != 0) return fail("reserved header fields are not zero");
  const uint64_t indexSize = uint64_t(h.entryCount) * kPackIndexRecordSize;
  if (h.indexOffset < kPackHeaderSize || h.indexOffset > fileSize || fileSize - h.indexOffset != indexSize) {
    return fail("the file has " + std::to_string(fileSize) + " bytes, but the index at offset " +
                std::to_string(h.indexOffset) + " with " + std::to_string(h.entryCount) +
                " entries of 48 bytes must end the file");
  }
  const uint8_t* index = p + h.indexOffset;
  if (XXH3_64bits(index, size_t(indexSize)) != h.indexHash) {
    return fail("the index hash does not match the index (damaged index)");
  }
  uint64_t expectedOffset = kPackHeaderSize;
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    const uint8_t* record = index + size_t(i) * kPackIndexRecordSize;
    PackIndexEntry e = loadIndexEntry(record);
    std::string name = "entry " + std::to_string(i) + " (key " + hex64(e.key) + ")";
    if (i > 0 && e.key <= loadU64(record - kPackIndexRecordSize)) {
      return fail(name + ": keys are not strictly increasing");
    }
    if (e.stage > 1) return fail(name + ": stage " + std::to_string(e.stage) + " is neither 0 nor 1");
    if (loadU32(record + 44) != 0) return fail(name + ": reserved index word is not zero");
    if (e.dataOffset != expectedOffset) {
      return fail(name + ": data offset " + std::to_string(e.dataOffset) + ", expected " +
                  std::to_string(expectedOffset));
    }
    expectedOffset += uint64_t(e.objectSize) + e.interfaceSize;
    if (expectedOffset > h.indexOffset) return fail(name + ": data runs into the index");
  }
  if (expectedOffset != h.indexOffset) {
    return fail("the data area ends at " + std::to_string(expectedOffset) + ", but the index starts at " +
                std::to_string(h.indexOffset));
  }
  result.ok = true;
  result.pack.bytes_ = bytes;
  result.pack.header_ = h;
  return result;
}

inline InterfaceDecodeResult decodeInterface(std::span<const uint8_t> bytes) {
  InterfaceDecodeResult result;
  ShaderInterface& r = result.record;
  pack_detail::Cursor c(bytes);
  const uint8_t* magic = c.take(4, "the magic");
  if (magic && std::string_view(reinterpret_cast<const char*>(magic), 4) != std::string_view(kInterfaceMagic, 4)) {
    c.fail("does not start with QWRL");
  }
  uint32_t version = c.u32("the version");
  if (!c.failed() && version != kInterfaceRecordVersion) {
    c.fail("version " + std::to_string(version) + " is not supported (expected " +
           std::to_string(kInterfaceRecordVersion) + ")");
  }
  uint32_t stage = c.u32("the stage");
  if (!c.failed() && stage > 1) c.fail("stage " + std::to_string(stage) + " is neither 0 nor 1");
  r.stage = uint8_t(stage);
  r.containerHash = c.u64("the container hash");
  r.microcodeHash = c.u64("the microcode hash");
  r.inputHash = c.u64("the input hash");
  r.instructions = c.u32("the instruction count");

  uint32_t n = c.count(4, "vertex inputs");
  for (uint32_t i = 0; i < n && !c.failed(); ++i) {
    VertexInput& v = r.bindings.vertexInputs.emplace_back();
    v.kind = c.u8("a vertex input");
    v.usage = c.u8("a vertex input");
    v.usageIndex = c.u8("a vertex input");
    v.fetchConstant = c.u8("a vertex input");
  }
  n = c.count(8, "samplers");
  for (uint32_t i = 0; i < n && !c.failed(); ++i) {
    SamplerBinding& s = r.bindings.samplers.emplace_back();
    s.fetchConstant = c.u8("a sampler");
    s.dimension = c.u8("a sampler");
    s.magFilter = c.u8("a sampler");
    s.minFilter = c.u8("a sampler");
    s.mipFilter = c.u8("a sampler");
    s.anisoFilter = c.u8("a sampler");
    s.volMagFilter = c.u8("a sampler");
    s.volMinFilter = c.u8("a sampler");
  }
  n = c.count(2, "texture fetch constants");
  for (uint32_t i = 0; i < n && !c.failed(); ++i) {
    TextureFetchConstant& t = r.bindings.textureFetchConstants.emplace_back();
    t.fetchConstant = c.u8("a texture fetch constant");
    t.dimension = c.u8("a texture fetch constant");
  }
  n = c.count(4 + 1 + 7 * 2, "constants");
  for (uint32_t i = 0; i < n && !c.failed(); ++i) {
    ConstantInfo& k = r.constants.emplace_back();
    k.name = c.text("a constant name");
    k.registerSet = c.u8("a constant");
    k.registerIndex = c.u16("a constant");
    k.registerCount = c.u16("a constant");
    k.typeClass = c.u16("a constant");
    k.type = c.u16("a constant");
    k.rows = c.u16("a constant");
    k.columns = c.u16("a constant");
    k.elements = c.u16("a constant");
  }
  for (uint32_t& word : r.declaredBools) word = c.u32("the declared bools");
  n = c.count(2, "float literal registers");
  for (uint32_t i = 0; i < n && !c.failed(); ++i) r.floatLiteralRegisters.push_back(c.u16("a float literal register"));
  n = c.count(2 + 4, "register writes");
  for (uint32_t i = 0; i < n && !c.failed(); ++i) {
    RegisterWrite& w = r.registerWrites.emplace_back();
    w.address = c.u16("a register write");
    uint32_t values = c.count(4, "register write values");
    for (uint32_t j = 0; j < values && !c.failed(); ++j) w.values.push_back(c.u32("a register write value"));
  }
  r.pixelOutputs = c.u32("the pixel outputs");
  r.exportedInterpolators = c.u32("the exported interpolators");
  r.readInterpolators = c.u32("the read interpolators");
  r.tempRegisters = c.u32("the temporary register count");
  uint32_t flags = c.u32("the flags");
  if (!c.failed() && (flags & ~uint32_t(kFlagReadsVPos | kFlagGeneralControlFlow | kFlagDynamicRegisters)) != 0) {
    c.fail("unknown flag bits in " + std::to_string(flags));
  }
  r.readsVPos = (flags & kFlagReadsVPos) != 0;
  r.generalControlFlow = (flags & kFlagGeneralControlFlow) != 0;
  r.dynamicRegisters = (flags & kFlagDynamicRegisters) != 0;
  n = c.count(4, "warnings");
  for (uint32_t i = 0; i < n && !c.failed(); ++i) r.warnings.push_back(c.text("a warning"));
  if (!c.failed() && c.remaining() != 0) {
    c.fail(std::to_string(c.remaining()) + " bytes follow the end of the record");
  }
  if (c.failed()) {
    result.error = c.error();
    result.record = ShaderInterface();
    return result;
  }
  result.ok = true;
  return result;
}

inline InterfaceDecodeResult PackReader::readInterface(const PackIndexEntry& e) const {
  InterfaceDecodeResult result = decodeInterface(interfaceBytes(e));
  if (!result.ok) return result;
  const ShaderInterface& r = result.record;
  const char* mismatch = r.containerHash != e.key             ? "container hash"
                         : r.microcodeHash != e.microcodeHash ? "microcode hash"
                         : r.inputHash != e.inputHash         ? "input hash"
                         : r.stage != e.stage                 ? "stage"
                                                              : nullptr;
  if (mismatch) {
    result.ok = false;
    result.error =
        "interface record of key " + pack_detail::hex64(e.key) + ": its " + mismatch + " differs from the index";
    result.record = ShaderInterface();
  }
  return result;
}

}  // namespace tzshaders
