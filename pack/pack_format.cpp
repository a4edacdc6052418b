#include "pack/pack_format.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "pack/content_hash.h"
#include "platform/platform.h"
#include "tzshaders/abi.h"

namespace quillwork {

namespace {

// Little-endian, gap-free writer for the pack and its records.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void u8(uint8_t value) { out_.push_back(value); }
  void u16(uint16_t value) {
    out_.push_back(uint8_t(value));
    out_.push_back(uint8_t(value >> 8));
  }
  void u32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out_.push_back(uint8_t(value >> shift));
  }
  void u64(uint64_t value) {
    u32(uint32_t(value));
    u32(uint32_t(value >> 32));
  }
  void count(size_t n) { u32(uint32_t(n)); }
  void bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }
  void text(std::string_view s) {
    count(s.size());
    bytes(s.data(), s.size());
  }

 private:
  std::vector<uint8_t>& out_;
};

// Bool constant numbers: vertex shaders own 0-127, pixel shaders 128-255.
std::array<uint32_t, 8> declaredBoolWords(const ShaderContainer& container) {
  std::array<uint32_t, 8> words{};
  uint32_t base = container.isPixelShader ? 128 : 0;
  for (const ConstantInfo& constant : container.constants) {
    if (constant.registerSet != 0) continue;
    for (uint32_t j = 0; j < constant.registerCount; ++j) {
      uint32_t n = base + constant.registerIndex + j;
      if (n > 255) break;
      words[n / 32] |= 1u << (n % 32);
    }
  }
  return words;
}

// Folder part of a narrow path as file systems see it, either separator
// counting; empty when the path is a bare file name.
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  size_t end = path.find_last_not_of("/\\", slash);
  // A path directly under the root keeps the root itself.
  if (end == std::string::npos) return path.substr(0, 1);
  return path.substr(0, end + 1);
}

// FNV-1a over the four little-endian bytes of the thread's id: a stable number
// that keeps concurrent writers of the same path apart.
uint64_t threadNumber() {
  uint32_t id = uint32_t(platform::currentThreadId());
  uint64_t h = 0xcbf29ce484222325ull;
  for (int shift = 0; shift < 32; shift += 8) {
    h ^= uint8_t(id >> shift);
    h *= 0x100000001b3ull;
  }
  return h;
}

bool writeBlock(std::FILE* file, std::span<const uint8_t> block) {
  if (block.empty()) return true;
  return std::fwrite(block.data(), 1, block.size(), file) == block.size();
}

}  // namespace

ShaderInterface makeShaderInterface(const ShaderContainer& container, const TranslationResult& result,
                                    uint64_t containerHash) {
  ShaderInterface s;
  s.stage = container.isPixelShader ? 1 : 0;
  s.containerHash = containerHash;
  s.microcodeHash = container.microcodeHash;
  s.inputHash = inputHash(container);
  s.instructions = container.physicalSize / 12;
  s.vertexInputs = result.bindings.vertexInputs;
  s.samplers = result.bindings.samplers;
  s.textureFetchConstants = result.bindings.textureFetchConstants;
  s.constants = container.constants;
  s.declaredBools = declaredBoolWords(container);
  for (const FloatLiteral& literal : container.floatLiterals) s.floatLiteralRegisters.push_back(literal.register_);
  s.registerWrites = result.registerWrites;
  s.pixelOutputs = result.pixelOutputs;
  s.exportedInterpolators = result.exportedInterpolators;
  s.readsVPos = container.readsVPos;
  s.tempRegisters = result.tempRegisters;
  s.generalControlFlow = result.generalControlFlow;
  s.dynamicRegisters = result.dynamicRegisters;
  s.warnings = result.warnings;
  return s;
}

std::vector<uint8_t> serializeInterface(const ShaderInterface& s) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.bytes(kInterfaceMagic, 4);
  w.u32(kInterfaceRecordVersion);
  w.u32(s.stage);
  w.u64(s.containerHash);
  w.u64(s.microcodeHash);
  w.u64(s.inputHash);
  w.u32(s.instructions);
  w.count(s.vertexInputs.size());
  for (const VertexInput& v : s.vertexInputs) {
    w.u8(v.kind);
    w.u8(v.usage);
    w.u8(v.usageIndex);
    w.u8(v.fetchConstant);
  }
  w.count(s.samplers.size());
  for (const SamplerBinding& b : s.samplers) {
    w.u8(b.fetchConstant);
    w.u8(b.dimension);
    w.u8(b.magFilter);
    w.u8(b.minFilter);
    w.u8(b.mipFilter);
    w.u8(b.anisoFilter);
    w.u8(b.volMagFilter);
    w.u8(b.volMinFilter);
  }
  w.count(s.textureFetchConstants.size());
  for (const TextureFetchConstant& t : s.textureFetchConstants) {
    w.u8(t.fetchConstant);
    w.u8(t.dimension);
  }
  w.count(s.constants.size());
  for (const ConstantInfo& c : s.constants) {
    w.text(c.name);
    w.u8(c.registerSet);
    w.u16(c.registerIndex);
    w.u16(c.registerCount);
    w.u16(c.typeClass);
    w.u16(c.type);
    w.u16(c.rows);
    w.u16(c.columns);
    w.u16(c.elements);
  }
  for (uint32_t word : s.declaredBools) w.u32(word);
  w.count(s.floatLiteralRegisters.size());
  for (uint16_t reg : s.floatLiteralRegisters) w.u16(reg);
  w.count(s.registerWrites.size());
  for (const RegisterWrite& rw : s.registerWrites) {
    w.u16(rw.address);
    w.count(rw.values.size());
    for (uint32_t value : rw.values) w.u32(value);
  }
  w.u32(s.pixelOutputs);
  w.u32(s.exportedInterpolators);
  w.u32(s.tempRegisters);
  w.u32((s.readsVPos ? tzshaders::kFlagReadsVPos : 0u) |
        (s.generalControlFlow ? tzshaders::kFlagGeneralControlFlow : 0u) |
        (s.dynamicRegisters ? tzshaders::kFlagDynamicRegisters : 0u));
  w.count(s.warnings.size());
  for (const std::string& warning : s.warnings) w.text(warning);
  return out;
}

bool PackBuilder::addEntry(uint64_t key, uint8_t stage, std::vector<uint8_t> object,
                           const ShaderInterface& shaderInterface) {
  if (!keys_.insert(key).second) return false;
  PackEntry& entry = entries_.emplace_back();
  entry.key = key;
  entry.microcodeHash = shaderInterface.microcodeHash;
  entry.inputHash = shaderInterface.inputHash;
  entry.stage = stage;
  entry.object = std::move(object);
  entry.interfaceBytes = serializeInterface(shaderInterface);
  return true;
}

bool writePack(const PackBuilder& builder, const std::string& path, std::string& error) {
  std::vector<const PackEntry*> sorted;
  sorted.reserve(builder.entries().size());
  for (const PackEntry& entry : builder.entries()) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const PackEntry* a, const PackEntry* b) { return a->key < b->key; });

  std::vector<uint8_t> data;
  std::vector<uint8_t> index;
  index.reserve(sorted.size() * kPackIndexRecordSize);
  ByteWriter dataWriter(data);
  ByteWriter indexWriter(index);
  uint64_t offset = kPackHeaderSize;
  for (const PackEntry* entry : sorted) {
    indexWriter.u64(entry->key);
    indexWriter.u64(entry->microcodeHash);
    indexWriter.u64(entry->inputHash);
    indexWriter.u64(offset);
    indexWriter.u32(uint32_t(entry->object.size()));
    indexWriter.u32(uint32_t(entry->interfaceBytes.size()));
    indexWriter.u32(entry->stage);
    indexWriter.u32(0);
    dataWriter.bytes(entry->object.data(), entry->object.size());
    dataWriter.bytes(entry->interfaceBytes.data(), entry->interfaceBytes.size());
    offset += entry->object.size() + entry->interfaceBytes.size();
  }

  std::vector<uint8_t> header;
  ByteWriter headerWriter(header);
  headerWriter.bytes(kPackMagic, 4);
  headerWriter.u32(kPackFormatVersion);
  headerWriter.u32(uint32_t(builder.target()));
  headerWriter.count(sorted.size());
  headerWriter.u64(builder.toolchainHash());
  headerWriter.u64(abiHash());
  headerWriter.u64(offset);
  headerWriter.u64(xxh3(index.data(), index.size()));
  headerWriter.u32(tzshaders::kAbiVersion);
  headerWriter.u32(0);
  headerWriter.u64(0);

  std::string parent = parentOf(path);
  if (!parent.empty()) {
    // A folder that cannot be made shows up as "cannot create" just below.
    std::error_code ignored;
    std::filesystem::create_directories(platform::pathFromNarrow(parent), ignored);
  }
  return writeFileAtomically(path, header, data, index, error);
}

std::string temporaryFileName(const std::string& path) { return path + "." + std::to_string(threadNumber()) + ".tmp"; }

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> data,
                         std::span<const uint8_t> index, std::string& error) {
  std::string temporary = temporaryFileName(path);
  // fopen takes the narrow name as the platform's file-name encoding, as
  // pathFromNarrow does.
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) {
    error = "cannot create " + temporary;
    return false;
  }
  // The data must be on disk before the rename makes it the pack: otherwise a
  // crash or power cut just after the rename can leave a renamed file with
  // missing contents in place of the previous complete pack.
  bool ok = writeBlock(file, header) && writeBlock(file, data) && writeBlock(file, index) && platform::flushFile(file);
  ok = std::fclose(file) == 0 && ok;
  if (ok) {
    std::error_code ec;
    std::filesystem::rename(platform::pathFromNarrow(temporary), platform::pathFromNarrow(path), ec);
    ok = !ec;
  }
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(platform::pathFromNarrow(temporary), ignored);
    error = "cannot write " + path;
    return false;
  }
  // Makes the rename itself durable. The new pack is already in place, so a
  // failure here cannot be reported as a failed write without lying about
  // the previous pack; it is left unreported.
  std::string parent = parentOf(path);
  platform::flushDirectory(platform::pathFromNarrow(parent.empty() ? std::string(".") : parent));
  return true;
}

}  // namespace quillwork
