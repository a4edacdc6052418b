// Reading quillwork shader packs in a renderer: header-only, C++20, no
// dependency beyond xxHash's header.
//
// A pack holds the compiled shaders of a container folder for one target
// (DXIL or SPIR-V), each followed by its packed interface record, and an
// index of 64 bytes per entry, sorted by key, at the end of the file. Every
// part is covered by a checksum (XXH3-64): the header's last eight bytes
// cover the rest of the header, the header's index hash covers the index,
// and each index record holds the checksums of its entry's object and
// interface record. So checking the header and the index, and then only the
// entries a renderer uses, checks everything those entries are made of.
//
//   std::vector<uint8_t> bytes = readWholeFile("shaders.qwsp");
//   tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);  // checks every entry
//   if (!opened.ok) fail(opened.error);
//   uint64_t key = tzshaders::packKey(containerBytes);               // pack_key.h
//   if (std::optional<tzshaders::PackShader> shader = opened.pack.find(key)) {
//     std::span<const uint8_t> object = shader->object();
//     tzshaders::InterfaceDecodeResult record = shader->readInterface();
//   }
//
// A renderer that maps a large pack and touches few of its shaders opens it
// with PackChecks::kStructure (the header and the index alone) and checks
// each shader it uses with shader->verify() before handing its object on.
//
// The reader and the PackShader handles it gives keep views of the bytes:
// the bytes must outlive them. A handle is the only way to an entry's bytes,
// and it holds the bytes of the pack it was found in, so an entry of one
// pack can never be read through another. Nothing is copied until an
// interface record is decoded. Every offset and size is checked against the
// bytes before it is used, whatever the file holds.
#pragma once

#include "tzshaders/language_level.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzshaders/abi.h"
#include "tzshaders/byte_records.h"
#include "tzshaders/pack_key.h"
#include "tzshaders/shader_interface.h"

namespace tzshaders {

// 2: checksums of the header, of each object and of each interface record;
// index records of 64 bytes.
inline constexpr uint32_t kPackFormatVersion = 2;
inline constexpr uint32_t kPackHeaderSize = 64;
// The header checksum covers the bytes before it.
inline constexpr uint32_t kPackHeaderHashOffset = 56;
inline constexpr uint32_t kPackIndexRecordSize = 64;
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
  uint64_t indexHash = 0;  // XXH3-64 of the index
  uint32_t abiVersion = 0;
  uint32_t reserved = 0;    // 0 in every pack
  uint64_t headerHash = 0;  // XXH3-64 of the header's first 56 bytes
};

// One index record.
struct PackIndexEntry {
  uint64_t key = 0;  // packKey of the source container's bytes
  uint64_t microcodeHash = 0;
  uint64_t inputHash = 0;
  uint64_t dataOffset = 0;  // of the object; the interface record follows it
  uint32_t objectSize = 0;
  uint32_t interfaceSize = 0;
  uint32_t stage = 0;     // 0 vertex, 1 pixel
  uint32_t reserved = 0;  // 0 in every pack
  uint64_t objectHash = 0;     // XXH3-64 of the object
  uint64_t interfaceHash = 0;  // XXH3-64 of the interface record
};

struct InterfaceDecodeResult {
  bool ok = false;
  std::string error;
  ShaderInterface record;
};

// The outcome of a check: ok, or the first fault found.
struct PackCheck {
  bool ok = false;
  std::string error;
};

// How much openPack checks before it gives a reader.
enum class PackChecks {
  kEveryEntry,  // the header, the index and every entry: a reader of a sound pack
  kStructure,   // the header and the index; each entry is checked when it is verified
};

class PackReader;
class PackShader;
struct PackOpenResult;

// Checks the file and gives a reader over it, or the first fault found.
inline PackOpenResult openPack(std::span<const uint8_t> bytes, PackChecks checks = PackChecks::kEveryEntry);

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
  io.u32(h.reserved, "the reserved word");
  io.u64(h.headerHash, "the header hash");
}

// One 64-byte index record.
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
  io.u64(e.objectHash, "the object hash");
  io.u64(e.interfaceHash, "the interface hash");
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
  io.u32(r.readInterpolators, "the read interpolators");
  io.u32(r.tempRegisters, "the temporary register count");
  // Bit 0 kFlagReadsVPos, bit 1 kFlagGeneralControlFlow, bit 2 kFlagDynamicRegisters.
  io.flags("the flags", r.readsVPos, r.generalControlFlow, r.dynamicRegisters);
  io.list(r.warnings, 4, "warnings", [](auto& io, auto& warning) { io.text(warning, "a warning"); });
}

// XXH3-64 of the header's first 56 bytes, the value of its last field.
inline uint64_t packHeaderHash(std::span<const uint8_t> header) {
  return XXH3_64bits(header.data(), kPackHeaderHashOffset);
}

namespace pack_detail {

inline PackIndexEntry loadIndexEntry(const uint8_t* p) {
  PackIndexEntry e;
  ByteReader reader(std::span(p, kPackIndexRecordSize), "");
  indexRecordFields(reader, e);
  return e;
}

inline std::string entryName(size_t position, uint64_t key) {
  return "entry " + std::to_string(position) + " (key " + keyText(key) + ")";
}

// Why a pack of another format version cannot be read; empty for this one.
inline std::string versionFault(uint32_t version) {
  if (version == kPackFormatVersion) return {};
  const std::string read = "format version " + std::to_string(version);
  const std::string own = " than this reader's " + std::to_string(kPackFormatVersion);
  if (version < kPackFormatVersion) return read + " is older" + own + ": rebuild the pack with quillwork pack";
  return read + " is newer" + own + ": read it with the tzshaders headers of the quillwork that wrote it";
}

// The first fault of a header whose checksum matched, which the file's size
// has room for; empty when there is none.
inline std::string headerFault(const PackHeader& h, uint64_t fileSize) {
  if (h.target != kPackTargetDxil && h.target != kPackTargetSpirv) {
    return "target " + std::to_string(h.target) + " is neither 0 (DXIL) nor 1 (SPIR-V)";
  }
  // The shaders read their bindings through the prelude of the ABI they were
  // built with; a renderer of another ABI would bind them wrongly.
  if (h.abiVersion != kAbiVersion) {
    return "built for ABI version " + std::to_string(h.abiVersion) + ", this renderer uses ABI version " +
           std::to_string(kAbiVersion);
  }
  if (h.reserved != 0) return "the reserved header word is not zero";
  const uint64_t indexSize = uint64_t(h.entryCount) * kPackIndexRecordSize;
  if (h.indexOffset < kPackHeaderSize || h.indexOffset > fileSize || fileSize - h.indexOffset != indexSize) {
    return "the file has " + std::to_string(fileSize) + " bytes, but the index at offset " +
           std::to_string(h.indexOffset) + " with " + std::to_string(h.entryCount) +
           " entries of 64 bytes must end the file";
  }
  return {};
}

// The first fault of the index, whose bytes are there and match its hash:
// keys strictly increasing, stages and reserved words sound, and the data
// area laid out without gaps up to the index. Empty when there is none.
inline std::string indexFault(const uint8_t* index, const PackHeader& h) {
  uint64_t expectedOffset = kPackHeaderSize;
  uint64_t previousKey = 0;
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    PackIndexEntry e = loadIndexEntry(index + size_t(i) * kPackIndexRecordSize);
    // Named only for a fault: a sound index is read without a string made.
    const auto name = [&] { return entryName(i, e.key); };
    if (i > 0 && e.key <= previousKey) return name() + ": keys are not strictly increasing";
    if (e.stage > 1) return name() + ": stage " + std::to_string(e.stage) + " is neither 0 nor 1";
    if (e.reserved != 0) return name() + ": reserved index word is not zero";
    if (e.dataOffset != expectedOffset) {
      return name() + ": data offset " + std::to_string(e.dataOffset) + ", expected " + std::to_string(expectedOffset);
    }
    expectedOffset += uint64_t(e.objectSize) + e.interfaceSize;
    if (expectedOffset > h.indexOffset) return name() + ": data runs into the index";
    previousKey = e.key;
  }
  if (expectedOffset != h.indexOffset) {
    return "the data area ends at " + std::to_string(expectedOffset) + ", but the index starts at " +
           std::to_string(h.indexOffset);
  }
  return {};
}

}  // namespace pack_detail

// One shader of a pack, as found by PackReader::find or PackReader::shader:
// its index record and views of its bytes in that pack.
class PackShader {
 public:
  // Where the entry stands in the index (key order).
  size_t position() const { return position_; }
  const PackIndexEntry& index() const { return index_; }
  uint64_t key() const { return index_.key; }
  uint32_t stage() const { return index_.stage; }

  // The DXIL container or SPIR-V module and the packed interface record, as
  // stored. From a pack opened with PackChecks::kStructure, verify() them
  // before use.
  std::span<const uint8_t> object() const { return object_; }
  std::span<const uint8_t> interfaceBytes() const { return interface_; }

  // Checks the entry's object and interface record against their checksums,
  // and that the record decodes and names the shader the index does.
  PackCheck verify() const {
    PackCheck check;
    if (XXH3_64bits(object_.data(), object_.size()) != index_.objectHash) {
      check.error = fault("the object does not match its checksum (damaged object)");
      return check;
    }
    InterfaceDecodeResult record = readInterface();
    check.ok = record.ok;
    check.error = std::move(record.error);
    return check;
  }

  // Checks the interface record against its checksum, decodes it and checks
  // that it describes the shader the index says it does.
  InterfaceDecodeResult readInterface() const;

 private:
  friend class PackReader;
  PackShader(size_t position, const PackIndexEntry& index, std::span<const uint8_t> object,
             std::span<const uint8_t> interfaceRecord)
      : position_(position), index_(index), object_(object), interface_(interfaceRecord) {}

  std::string fault(std::string_view what) const {
    return "pack: " + pack_detail::entryName(position_, index_.key) + ": " + std::string(what);
  }

  size_t position_;
  PackIndexEntry index_;
  std::span<const uint8_t> object_;
  std::span<const uint8_t> interface_;
};

// A pack whose header and index are sound. Cheap to copy; views the bytes
// given to openPack.
class PackReader {
 public:
  const PackHeader& header() const { return header_; }
  size_t size() const { return header_.entryCount; }

  // Shader i in key order; none when i is not below size().
  std::optional<PackShader> shader(size_t i) const {
    if (i >= size()) return std::nullopt;
    PackIndexEntry e = pack_detail::loadIndexEntry(record(i));
    // openPack checked that every entry's bytes lie between the header and
    // the index.
    std::span<const uint8_t> data = bytes_.subspan(size_t(e.dataOffset), size_t(e.objectSize) + e.interfaceSize);
    return PackShader(i, e, data.first(e.objectSize), data.subspan(e.objectSize));
  }

  // The shader of a key: binary search of the sorted index.
  std::optional<PackShader> find(uint64_t key) const {
    size_t low = 0;
    size_t high = size();
    while (low < high) {
      size_t mid = low + (high - low) / 2;
      uint64_t midKey = loadU64(record(mid));
      if (midKey == key) return shader(mid);
      if (midKey < key) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return std::nullopt;
  }

  // Verifies every entry in index order; the first damaged one is the error.
  PackCheck verifyEveryEntry() const {
    for (size_t i = 0; i < size(); ++i) {
      PackCheck check = shader(i)->verify();
      if (!check.ok) return check;
    }
    return {true, {}};
  }

 private:
  friend PackOpenResult openPack(std::span<const uint8_t> bytes, PackChecks checks);
  const uint8_t* record(size_t i) const { return bytes_.data() + header_.indexOffset + i * kPackIndexRecordSize; }

  std::span<const uint8_t> bytes_;
  PackHeader header_;
};

struct PackOpenResult {
  bool ok = false;
  std::string error;
  PackReader pack;
};

inline PackOpenResult openPack(std::span<const uint8_t> bytes, PackChecks checks) {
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
  // The version first: the rest of the header means something else in
  // another version.
  if (std::string fault = versionFault(h.formatVersion); !fault.empty()) return fail(std::move(fault));
  if (packHeaderHash(bytes) != h.headerHash) return fail("the header does not match its checksum (damaged header)");
  if (std::string fault = headerFault(h, bytes.size()); !fault.empty()) return fail(std::move(fault));
  const uint8_t* index = bytes.data() + h.indexOffset;
  if (XXH3_64bits(index, size_t(h.entryCount) * kPackIndexRecordSize) != h.indexHash) {
    return fail("the index does not match its checksum (damaged index)");
  }
  if (std::string fault = indexFault(index, h); !fault.empty()) return fail(std::move(fault));
  result.pack.bytes_ = bytes;
  result.pack.header_ = h;
  if (checks == PackChecks::kEveryEntry) {
    PackCheck check = result.pack.verifyEveryEntry();
    if (!check.ok) {
      result.error = std::move(check.error);
      result.pack = PackReader();
      return result;
    }
  }
  result.ok = true;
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

inline InterfaceDecodeResult PackShader::readInterface() const {
  InterfaceDecodeResult result;
  if (XXH3_64bits(interface_.data(), interface_.size()) != index_.interfaceHash) {
    result.error = fault("the interface record does not match its checksum (damaged interface record)");
    return result;
  }
  result = decodeInterface(interface_);
  if (!result.ok) {
    result.error = fault(result.error);
    return result;
  }
  const ShaderInterface& r = result.record;
  const char* mismatch = r.containerHash != index_.key             ? "container hash"
                         : r.microcodeHash != index_.microcodeHash ? "microcode hash"
                         : r.inputHash != index_.inputHash         ? "input hash"
                         : r.stage != index_.stage                 ? "stage"
                                                                   : nullptr;
  if (mismatch) {
    result.ok = false;
    result.error = fault(std::string("the interface record's ") + mismatch + " differs from the index");
    result.record = ShaderInterface();
  }
  return result;
}

}  // namespace tzshaders
