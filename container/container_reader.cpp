#include "container/container_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

#include "container/container_header.h"
#include "container/content_hash.h"

namespace quillwork {
namespace {

// Register file image addresses: float constants 0-511 at 16 units each,
// then 8 bool words and 32 loop words at 4 units each.
constexpr uint32_t kFloatBegin = 0x0300;
constexpr uint32_t kBoolBegin = 0x2300;
constexpr uint32_t kLoopBegin = 0x2320;
constexpr uint32_t kLoopEnd = 0x23A0;

constexpr uint32_t kFloatConstantCount = 512;
constexpr uint32_t kStageConstantCount = 256;
constexpr uint32_t kSlotBytes = 12;

static_assert(kMaxConstantNameBytes == 1024 * 1024, "the budget's message names it");

constexpr const char* kUsageNames[kUsageCount] = {
    "POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",    "PSIZE", "TEXCOORD", "TANGENT",
    "BINORMAL", "TESSFACTOR",  "POSITIONT",    "COLOR",     "FOG",   "DEPTH",    "SAMPLE",
};

// The container is the console's big-endian image. Every position handed to
// these accessors has been range-checked against the metadata or microcode
// bounds first, and those bounds lie inside the given bytes.
class Bytes {
 public:
  Bytes(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  uint64_t size() const { return size_; }
  const uint8_t* at(uint64_t offset) const { return data_ + offset; }
  uint8_t u8(uint64_t offset) const { return data_[offset]; }
  uint16_t be16(uint64_t offset) const { return uint16_t(data_[offset] << 8 | data_[offset + 1]); }
  uint32_t be32(uint64_t offset) const {
    return uint32_t(data_[offset]) << 24 | uint32_t(data_[offset + 1]) << 16 | uint32_t(data_[offset + 2]) << 8 |
           uint32_t(data_[offset + 3]);
  }

  // A NUL-terminated string starting at `start` whose NUL lies before `limit`.
  std::optional<std::string> string(uint64_t start, uint64_t limit) const {
    if (start >= limit) return std::nullopt;
    const void* nul = std::memchr(data_ + start, 0, size_t(limit - start));
    if (!nul) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data_ + start), static_cast<const uint8_t*>(nul) - (data_ + start));
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// Lists are reserved for at most this many entries from the counts a file
// gives, which only its bytes can vouch for.
constexpr uint64_t kReservedEntries = 64;

// One read in progress. Every offset is widened to 64 bits before it is
// added to, so a field near 2^32 fails its range test instead of wrapping.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : bytes_(data, size) {}

  // Returns the first failure message, or nothing when the container is good.
  std::optional<std::string_view> read(ShaderContainer& out);

 private:
  std::optional<std::string_view> readRegisterBlock(uint64_t offset, ShaderContainer& out);
  std::optional<std::string_view> readConstantTable(uint64_t offset, ShaderContainer& out);
  std::optional<std::string_view> readBindingTable(uint64_t offset, ShaderContainer& out);
  std::optional<std::string_view> readInterpolators(const std::vector<uint32_t>& words, uint64_t first,
                                                    uint64_t count, ShaderContainer& out);

  Bytes bytes_;
  uint64_t virtualSize_ = 0;
  uint64_t physicalSize_ = 0;
  std::string registerMessage_;  // holds the one message that carries a number
};

std::optional<std::string_view> Reader::read(ShaderContainer& out) {
  if (bytes_.size() < kContainerHeaderSize) return "container shorter than its header";
  if (!hasContainerMagic(bytes_.at(0))) return "not a 2005 XDK shader container (bad magic)";
  virtualSize_ = containerVirtualSize(bytes_.at(0));
  physicalSize_ = containerPhysicalSize(bytes_.at(0));
  if (virtualSize_ < 24 || virtualSize_ % 4 != 0 || physicalSize_ % 4 != 0) return "bad virtual or physical size";
  if (physicalSize_ == 0 || physicalSize_ % kSlotBytes != 0) return "microcode size is not a multiple of 12 bytes";
  if (virtualSize_ + physicalSize_ > bytes_.size()) return "container runs past the end of its data";

  out.isPixelShader = (bytes_.u8(3) & 1) == 0;
  out.virtualSize = uint32_t(virtualSize_);
  out.physicalSize = uint32_t(physicalSize_);
  out.microcode.resize(size_t(physicalSize_ / 4));
  for (size_t i = 0; i < out.microcode.size(); ++i) out.microcode[i] = bytes_.be32(virtualSize_ + 4 * i);
  // The hash identifies the microcode as the console stores it, so it is
  // taken over the big-endian bytes, not the converted words.
  out.microcodeHash = xxh3(bytes_.at(virtualSize_), size_t(physicalSize_));

  uint64_t registerBlock = bytes_.be32(12);
  uint64_t constantTable = bytes_.be32(16);
  uint64_t bindingTable = bytes_.be32(20);
  // The table header the reader uses spans 28 bytes after the size word.
  if (constantTable != 0 && constantTable + 32 > virtualSize_) return "constant table offset out of range";
  if (bindingTable == 0 || bindingTable + 4 > virtualSize_) return "binding table offset out of range";

  if (registerBlock != 0) {
    if (auto error = readRegisterBlock(registerBlock, out)) return error;
  }
  if (constantTable != 0) {
    if (auto error = readConstantTable(constantTable, out)) return error;
  }
  return readBindingTable(bindingTable, out);
}

std::optional<std::string_view> Reader::readRegisterBlock(uint64_t offset, ShaderContainer& out) {
  if (offset + 24 > virtualSize_) return "register block out of range";
  uint64_t position = offset + 24;
  uint64_t end = position + bytes_.be32(offset + 16);
  if (end > virtualSize_) return "register block list out of range";

  // Room for the writes the block can hold, up to a few dozen: a hostile
  // count must not reserve memory its bytes do not back.
  out.registerWrites.reserve(size_t(std::min<uint64_t>((end - position) / 8, kReservedEntries)));
  while (end - position >= 4) {
    uint32_t address = bytes_.be16(position);
    uint32_t count = bytes_.be16(position + 2);
    if (count == 0) {
      // The console's list ends with an empty entry; an empty entry with a
      // mask in its second half-word is a masked write, which has no
      // equivalent in a constant buffer upload.
      if (end - position < 8 || bytes_.be16(position + 6) == 0) break;
      return "masked register writes are not supported";
    }
    uint64_t entryEnd = position + 4 + 4 * uint64_t(count);
    if (entryEnd > end) return "register write list runs past the block";

    RegisterWrite write;
    write.address = uint16_t(address);
    write.values.resize(count);
    for (uint32_t i = 0; i < count; ++i) write.values[i] = bytes_.be32(position + 4 + 4 * uint64_t(i));

    if (address >= kFloatBegin && address < kBoolBegin) {
      if (address % 16 != 0 || count % 4 != 0) return "register write not aligned to float constants";
      uint32_t first = (address - kFloatBegin) / 16;
      if (first + count / 4 > kFloatConstantCount) return "register write past the float constants";
      for (uint32_t j = 0; j < count / 4; ++j) {
        // The two stages share the 512 constants: vertex shaders own the
        // first half, pixel shaders the second, renumbered from 0.
        uint32_t constant = first + j;
        uint32_t stageRegister = constant;
        if (out.isPixelShader) {
          if (constant < kStageConstantCount) return "literal constant register outside this stage's range";
          stageRegister = constant - kStageConstantCount;
        } else if (constant >= kStageConstantCount) {
          return "literal constant register outside this stage's range";
        }
        FloatLiteral literal;
        literal.register_ = uint16_t(stageRegister);
        for (uint32_t c = 0; c < 4; ++c) literal.value[c] = write.values[4 * j + c];
        out.floatLiterals.push_back(literal);
      }
    } else if (address >= kBoolBegin && address < kLoopBegin) {
      if (address % 4 != 0 || address + 4 * count > kLoopBegin) return "bool constant write out of range";
      for (uint32_t i = 0; i < count; ++i) out.boolConstants.push_back({(address - kBoolBegin) / 4 + i, write.values[i]});
    } else if (address >= kLoopBegin && address < kLoopEnd) {
      if (address % 4 != 0 || address + 4 * count > kLoopEnd) return "loop constant write out of range";
      for (uint32_t i = 0; i < count; ++i) out.loopConstants.push_back({(address - kLoopBegin) / 4 + i, write.values[i]});
    } else {
      registerMessage_ = "register write outside the shader constants (offset " + std::to_string(address) + ")";
      return registerMessage_;
    }
    out.registerWrites.push_back(std::move(write));
    position = entryEnd;
  }
  return std::nullopt;
}

std::optional<std::string_view> Reader::readConstantTable(uint64_t offset, ShaderContainer& out) {
  uint64_t size = bytes_.be32(offset);
  if (offset + size + 4 > virtualSize_) return "constant table size out of range";
  uint64_t base = offset + 4;
  uint64_t count = bytes_.be32(base + 12);
  uint64_t infoOffset = bytes_.be32(base + 16);
  uint64_t targetOffset = bytes_.be32(base + 24);
  // Names may run on into the microcode area, as the console's loader allowed.
  uint64_t stringLimit = virtualSize_ + physicalSize_;

  // An unusable target string is only a missing label, never a rejection.
  if (targetOffset != 0 && targetOffset < size) {
    if (auto text = bytes_.string(base + targetOffset, stringLimit)) out.target = std::move(*text);
  }
  out.constantTableBytes.assign(bytes_.at(base), bytes_.at(base + size));

  // Entries may share one name, and every name is copied into the HLSL and
  // the interface record: the total is what bounds a small file's expansion.
  uint64_t nameBytes = 0;
  out.constants.reserve(size_t(std::min<uint64_t>(count, kReservedEntries)));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t entry = base + infoOffset + 20 * i;
    if (entry + 20 > virtualSize_) return "constant info out of range";
    auto name = bytes_.string(base + bytes_.be32(entry), stringLimit);
    if (!name) return "constant name out of range";
    nameBytes += name->size();
    if (nameBytes > kMaxConstantNameBytes) return "constant names longer than 1 MiB in total";
    uint64_t typeInfo = base + bytes_.be32(entry + 12);
    if (typeInfo + 16 > virtualSize_) return "constant type info out of range";

    ConstantInfo constant;
    constant.name = std::move(*name);
    constant.registerSet = bytes_.u8(entry + 5);
    constant.registerIndex = bytes_.be16(entry + 6);
    constant.registerCount = bytes_.be16(entry + 8);
    constant.typeClass = bytes_.be16(typeInfo);
    constant.type = bytes_.be16(typeInfo + 2);
    constant.rows = bytes_.be16(typeInfo + 4);
    constant.columns = bytes_.be16(typeInfo + 6);
    constant.elements = bytes_.be16(typeInfo + 8);
    out.constants.push_back(std::move(constant));
  }
  return std::nullopt;
}

std::optional<std::string_view> Reader::readInterpolators(const std::vector<uint32_t>& words, uint64_t first,
                                                          uint64_t count, ShaderContainer& out) {
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t word = words[size_t(first + i)];
    InterpolatorBinding binding;
    binding.usageIndex = uint8_t(word & 0xF);
    binding.usage = uint8_t(word >> 4 & 0xF);
    binding.register_ = uint8_t(word >> 8 & 0xF);
    binding.extra = uint8_t(word >> 12 & 0xF);
    if (binding.usage >= kUsageCount) return "interpolator with an unknown usage";
    out.interpolators.push_back(binding);
  }
  return std::nullopt;
}

std::optional<std::string_view> Reader::readBindingTable(uint64_t offset, ShaderContainer& out) {
  std::vector<uint32_t> words(size_t((virtualSize_ - offset) / 4));
  for (size_t i = 0; i < words.size(); ++i) words[i] = bytes_.be32(offset + 4 * i);
  out.programControl = words[0];

  if (out.isPixelShader) {
    if (words.size() < 8) return "pixel binding table too short";
    // Either count may be the larger one in the console toolchain's output;
    // the entries present cover the larger.
    uint64_t count = std::max<uint64_t>(std::popcount(words[6] & 0xFFFFu), words[1] >> 8 & 0xFF);
    if (words.size() < count + 8) return "pixel interpolator list out of range";
    if (auto error = readInterpolators(words, 8, count, out)) return error;
    out.readsVPos = (words[0] >> 18 & 1) != 0;
    out.pixelInterpolatorCount = uint8_t(count);
  } else {
    if (words.size() < 11) return "vertex binding table too short";
    uint64_t skipped = words[6];
    uint64_t fetchCount = words[7];
    uint64_t interpolatorCount = words[8];
    if (10 + skipped + fetchCount + interpolatorCount > words.size()) return "vertex binding table lists out of range";
    uint64_t slotCount = physicalSize_ / kSlotBytes;
    for (uint64_t i = 0; i < fetchCount; ++i) {
      uint32_t word = words[size_t(10 + skipped + i)];
      VertexFetchBinding binding;
      binding.slot = uint16_t(word & 0xFFF);
      binding.usage = uint8_t(word >> 12 & 0xF);
      binding.usageIndex = uint8_t(word >> 16 & 0xF);
      binding.extra = uint8_t(word >> 20 & 0xF);
      if (binding.slot >= slotCount) return "vfetch binding address outside the microcode";
      if (binding.usage >= kUsageCount) return "vfetch binding with an unknown usage";
      out.vertexFetchBindings.push_back(binding);
    }
    // Entries past the exported count describe interpolators the shader
    // never writes.
    uint64_t exported = (words[0] >> 20 & 0xF) + 1;
    if (auto error = readInterpolators(words, 10 + skipped + fetchCount, std::min(exported, interpolatorCount), out))
      return error;
  }
  out.bindingTable = std::move(words);
  return std::nullopt;
}

}  // namespace

ContainerReadResult readShaderContainer(const uint8_t* data, size_t size) {
  ContainerReadResult result;
  if (!data) {
    result.error = "null container";
    return result;
  }
  ShaderContainer container;
  Reader reader(data, size);
  if (auto error = reader.read(container)) {
    result.error = std::string(*error);
    return result;
  }
  container.containerHash = containerHash(data, size);
  result.ok = true;
  result.container = std::move(container);
  return result;
}

ContainerReadResult readShaderContainer(std::span<const uint8_t> bytes) {
  // An empty span may hand out a null pointer, which the reader would report
  // as a null container rather than as a file too short to hold one.
  static const uint8_t kNoBytes[1] = {};
  return readShaderContainer(bytes.empty() ? kNoBytes : bytes.data(), bytes.size());
}

const char* usageName(uint32_t code) { return code < kUsageCount ? kUsageNames[code] : "UNKNOWN"; }

const char* registerSetName(uint32_t set) {
  constexpr const char* kNames[kRegisterSetCount] = {"bool", "int4", "float4", "sampler"};
  return kNames[std::min(set, kRegisterSetCount - 1)];
}

char registerSetLetter(uint32_t set) { return "bics"[std::min(set, kRegisterSetCount - 1)]; }

}  // namespace quillwork
