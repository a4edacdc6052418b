#include "pack/pack_format.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "batch/output_files.h"
#include "container/content_hash.h"
#include "pack/toolchain_hash.h"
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

}  // namespace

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
  w.count(s.bindings.vertexInputs.size());
  for (const VertexInput& v : s.bindings.vertexInputs) {
    w.u8(v.kind);
    w.u8(v.usage);
    w.u8(v.usageIndex);
    w.u8(v.fetchConstant);
  }
  w.count(s.bindings.samplers.size());
  for (const SamplerBinding& b : s.bindings.samplers) {
    w.u8(b.fetchConstant);
    w.u8(b.dimension);
    w.u8(b.magFilter);
    w.u8(b.minFilter);
    w.u8(b.mipFilter);
    w.u8(b.anisoFilter);
    w.u8(b.volMagFilter);
    w.u8(b.volMinFilter);
  }
  w.count(s.bindings.textureFetchConstants.size());
  for (const TextureFetchConstant& t : s.bindings.textureFetchConstants) {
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

bool PackBuilder::addEntry(std::vector<uint8_t> object, const ShaderInterface& shaderInterface) {
  if (!keys_.insert(shaderInterface.containerHash).second) return false;
  PackEntry& entry = entries_.emplace_back();
  entry.key = shaderInterface.containerHash;
  entry.microcodeHash = shaderInterface.microcodeHash;
  entry.inputHash = shaderInterface.inputHash;
  entry.stage = shaderInterface.stage;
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

  std::string parent = parentFolderOf(path);
  if (!parent.empty()) {
    // A folder that cannot be made shows up as "cannot create" just below.
    std::error_code ignored;
    std::filesystem::create_directories(platform::pathFromNarrow(parent), ignored);
  }
  return writeFileAtomically(path, header, data, index, error);
}

}  // namespace quillwork
