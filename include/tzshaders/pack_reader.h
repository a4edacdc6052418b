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
#include "tzshaders/byte_records.h"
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
inline constexpr uint32_t kInterfaceRecordVersion = 1;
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
  uint32_t reserved32 = 0;  // 0 in every pack
  uint64_t reserved64 = 0;  // 0 in every pack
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
  uint32_t reserved = 0;  // 0 in every pack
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

// The fields of the pack's records in their order, for the writer and the
// reader alike (byte_records.h): io is a ByteWriter over a const record or a
// ByteReader over a record to fill.

// The 64-byte header.
template <typename Io, typename Header>
void packHeaderFields(Io& io, Header& h) {
  io.tag(kPackMagic, "not a shader pack (the file does not start with QWSP)");
  io.u32(h.formatVersion, "the format version");
  io.u32(h.target, "the target");
  io.u32(h.entryCount, "the entry count");
  io.u64(h.toolchainHash, "the toolchain hash");
  io.u64(h.abiHash, "the ABI hash");
  io.u64(h.indexOffset, "the index offset");
  io.u64(h.indexHash, "the index hash");
  io.u32(h.abiVersion, "the ABI version");
  io.u32(h.reserved32, "the reserved words");
  io.u64(h.reserved64, "the reserved words");
}

// One 48-byte index record.
template <typename Io, typename Entry>
void indexRecordFields(Io& io, Entry& e) {
  io.u64(e.key, "the key");
  io.u64(e.microcodeHash, "the microcode hash");
  io.u64(e.inputHash, "the input hash");
  io.u64(e.dataOffset, "the data offset");
  io.u32(e.objectSize, "the object size");
  io.u32(e.interfaceSize, "the interface size");
  io.u32(e.stage, "the stage");
  io.u32(e.reserved, "the reserved word");
}

// The packed interface record: every field of ShaderInterface but the
// interpolators, which this version has no place for.
template <typename Io, typename Record>
void interfaceRecordFields(Io& io, Record& r) {
  io.tag(kInterfaceMagic, "does not start with QWRL");
  io.version(kInterfaceRecordVersion, "the version");
  io.u32(r.stage, "the stage", 1, [](uint32_t v) { return "stage " + std::to_string(v) + " is neither 0 nor 1"; });
  io.u64(r.containerHash, "the container hash");
  io.u64(r.microcodeHash, "the microcode hash");
  io.u64(r.inputHash, "the input hash");
  io.u32(r.instructions, "the instruction count");
  io.list(r.bindings.vertexInputs, 4, "vertex inputs", [](auto& io, auto& v) {
    for (auto* field : {&v.kind, &v.usage, &v.usageIndex, &v.fetchConstant}) io.u8(*field, "a vertex input");
  });
  io.list(r.bindings.samplers, 8, "samplers", [](auto& io, auto& b) {
    for (auto* field : {&b.fetchConstant, &b.dimension, &b.magFilter, &b.minFilter, &b.mipFilter, &b.anisoFilter,
                        &b.volMagFilter, &b.volMinFilter})
      io.u8(*field, "a sampler");
  });
  io.list(r.bindings.textureFetchConstants, 2, "texture fetch constants", [](auto& io, auto& t) {
    io.u8(t.fetchConstant, "a texture fetch constant");
    io.u8(t.dimension, "a texture fetch constant");
  });
  io.list(r.constants, 4 + 1 + 7 * 2, "constants", [](auto& io, auto& k) {
    io.text(k.name, "a constant name");
    io.u8(k.registerSet, "a constant");
    for (auto* field : {&k.registerIndex, &k.registerCount, &k.typeClass, &k.type, &k.rows, &k.columns, &k.elements})
      io.u16(*field, "a constant");
  });
  for (auto& word : r.declaredBools) io.u32(word, "the declared bools");
  io.list(r.floatLiteralRegisters, 2, "float literal registers",
          [](auto& io, auto& reg) { io.u16(reg, "a float literal register"); });
  io.list(r.registerWrites, 2 + 4, "register writes", [](auto& io, auto& w) {
    io.u16(w.address, "a register write");
    io.list(w.values, 4, "register write values", [](auto& io, auto& value) { io.u32(value, "a register write value"); });
  });
  io.u32(r.pixelOutputs, "the pixel outputs");
  io.u32(r.exportedInterpolators, "the exported interpolators");
  io.u32(r.tempRegisters, "the temporary register count");
  // Bit 0 kFlagReadsVPos, bit 1 kFlagGeneralControlFlow, bit 2 kFlagDynamicRegisters.
  io.flags("the flags", r.readsVPos, r.generalControlFlow, r.dynamicRegisters);
  io.list(r.warnings, 4, "warnings", [](auto& io, auto& warning) { io.text(warning, "a warning"); });
}

namespace pack_detail {

inline std::string hex64(uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[size_t(i)] = kDigits[value & 15];
  return text;
}

inline PackIndexEntry loadIndexEntry(const uint8_t* p) {
  PackIndexEntry e;
  ByteReader reader(std::span(p, kPackIndexRecordSize), "");
  indexRecordFields(reader, e);
  return e;
}

// The first fault of the header, which the file's size has room for; empty
// when there is none.
inline std::string headerFault(const PackHeader& h, uint64_t fileSize) {
  if (h.formatVersion != kPackFormatVersion) {
    return "format version " + std::to_string(h.formatVersion) + " is not supported (expected 1)";
  }
  if (h.target != kPackTargetDxil && h.target != kPackTargetSpirv) {
    return "target " + std::to_string(h.target) + " is neither 0 (DXIL) nor 1 (SPIR-V)";
  }
  // The shaders read their bindings through the prelude of the ABI they were
  // built with; a renderer of another ABI would bind them wrongly.
  if (h.abiVersion != kAbiVersion) {
    return "built for ABI version " + std::to_string(h.abiVersion) + ", this renderer uses ABI version " +
           std::to_string(kAbiVersion);
  }
  if (h.reserved32 != 0 || h.reserved64 != 0) return "reserved header fields are not zero";
  const uint64_t indexSize = uint64_t(h.entryCount) * kPackIndexRecordSize;
  if (h.indexOffset < kPackHeaderSize || h.indexOffset > fileSize || fileSize - h.indexOffset != indexSize) {
    return "the file has " + std::to_string(fileSize) + " bytes, but the index at offset " +
           std::to_string(h.indexOffset) + " with " + std::to_string(h.entryCount) +
           " entries of 48 bytes must end the file";
  }
  return {};
}

// The first fault of the index, whose bytes are there and match its hash:
// keys strictly increasing, stages and reserved words sound, and the data
// area laid out without gaps up to the index. Empty when there is none.
inline std::string indexFault(const uint8_t* index, const PackHeader& h) {
  uint64_t expectedOffset = kPackHeaderSize;
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    const uint8_t* record = index + size_t(i) * kPackIndexRecordSize;
    PackIndexEntry e = loadIndexEntry(record);
    std::string name = "entry " + std::to_string(i) + " (key " + hex64(e.key) + ")";
    if (i > 0 && e.key <= loadU64(record - kPackIndexRecordSize)) return name + ": keys are not strictly increasing";
    if (e.stage > 1) return name + ": stage " + std::to_string(e.stage) + " is neither 0 nor 1";
    if (e.reserved != 0) return name + ": reserved index word is not zero";
    if (e.dataOffset != expectedOffset) {
      return name + ": data offset " + std::to_string(e.dataOffset) + ", expected " + std::to_string(expectedOffset);
    }
    expectedOffset += uint64_t(e.objectSize) + e.interfaceSize;
    if (expectedOffset > h.indexOffset) return name + ": data runs into the index";
  }
  if (expectedOffset != h.indexOffset) {
    return "the data area ends at " + std::to_string(expectedOffset) + ", but the index starts at " +
           std::to_string(h.indexOffset);
  }
  return {};
}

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
      uint64_t midKey = loadU64(bytes_.data() + header_.indexOffset + mid * kPackIndexRecordSize);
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
  if (bytes.size() < kPackHeaderSize) {
    return fail("the file has " + std::to_string(bytes.size()) + " bytes, fewer than the 64-byte header");
  }
  PackHeader h;
  ByteReader header(bytes.first(kPackHeaderSize), "");
  packHeaderFields(header, h);
  if (header.failed()) return fail(header.error());
  if (std::string fault = headerFault(h, bytes.size()); !fault.empty()) return fail(std::move(fault));
  const uint8_t* index = bytes.data() + h.indexOffset;
  if (XXH3_64bits(index, size_t(h.entryCount) * kPackIndexRecordSize) != h.indexHash) {
    return fail("the index hash does not match the index (damaged index)");
  }
  if (std::string fault = indexFault(index, h); !fault.empty()) return fail(std::move(fault));
  result.ok = true;
  result.pack.bytes_ = bytes;
  result.pack.header_ = h;
  return result;
}

inline InterfaceDecodeResult decodeInterface(std::span<const uint8_t> bytes) {
  InterfaceDecodeResult result;
  ByteReader reader(bytes, "interface record: ");
  interfaceRecordFields(reader, result.record);
  if (!reader.failed() && reader.remaining() != 0) {
    reader.fail(std::to_string(reader.remaining()) + " bytes follow the end of the record");
  }
  if (reader.failed()) {
    result.error = reader.error();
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
