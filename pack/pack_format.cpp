/*
 * Lays out one pack file in memory and writes it in a single atomic step. Entries gather in the
 * builder in arrival order; writePack then sorts them by key and, in one pass, appends the shader
 * bytes and the index records that point at them. The header is built after that pass because it
 * needs the index's position and hash.
 */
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

std::vector<uint8_t> serializeInterface(const ShaderInterface& shaderInterface) {
  std::vector<uint8_t> out;
  tzshaders::ByteWriter writer(out);
  tzshaders::interfaceRecordFields(writer, shaderInterface);
  return out;
}

bool PackBuilder::addEntry(std::vector<uint8_t> object, const ShaderInterface& shaderInterface) {
  // One insert both tests and claims the key, so a duplicate returns before an entry is made or
  // the object is moved.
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
  // Sorting pointers leaves the builder's entries and their object bytes where they are. Keys are
  // unique here, so the order of entries in the file does not depend on which was added first.
  std::sort(sorted.begin(), sorted.end(), [](const PackEntry* a, const PackEntry* b) { return a->key < b->key; });

  std::vector<uint8_t> data;
  std::vector<uint8_t> index;
  index.reserve(sorted.size() * kPackIndexRecordSize);
  tzshaders::ByteWriter dataWriter(data);
  tzshaders::ByteWriter indexWriter(index);
  // Offsets count from the start of the file, so the first object sits right after the header.
  // With a 100-byte object and a 20-byte interface record, the next entry starts at
  // kPackHeaderSize + 120; nothing is padded.
  uint64_t offset = kPackHeaderSize;
  for (const PackEntry* entry : sorted) {
    tzshaders::PackIndexEntry record;
    record.key = entry->key;
    record.microcodeHash = entry->microcodeHash;
    record.inputHash = entry->inputHash;
    // One offset serves both parts: the interface record begins at dataOffset + objectSize, so the
    // object must be appended first.
    record.dataOffset = offset;
    record.objectSize = uint32_t(entry->object.size());
    record.interfaceSize = uint32_t(entry->interfaceBytes.size());
    record.stage = entry->stage;
    record.objectHash = xxh3(entry->object.data(), entry->object.size());
    record.interfaceHash = xxh3(entry->interfaceBytes.data(), entry->interfaceBytes.size());
    tzshaders::indexRecordFields(indexWriter, record);
    dataWriter.bytes(entry->object.data(), entry->object.size());
    dataWriter.bytes(entry->interfaceBytes.data(), entry->interfaceBytes.size());
    offset += entry->object.size() + entry->interfaceBytes.size();
  }

  tzshaders::PackHeader header;
  header.formatVersion = kPackFormatVersion;
  header.target = uint32_t(builder.target());
  header.entryCount = uint32_t(sorted.size());
  header.toolchainHash = builder.toolchainHash();
  header.abiHash = abiHash();
  // After the loop this is the end of the shader data; for an empty pack it equals
  // kPackHeaderSize.
  header.indexOffset = offset;
  header.indexHash = xxh3(index.data(), index.size());
  header.abiVersion = tzshaders::kAbiVersion;
  std::vector<uint8_t> headerBytes;
  tzshaders::ByteWriter headerWriter(headerBytes);
  tzshaders::packHeaderFields(headerWriter, header);
  // The checksum covers the header's fields before it, so it is filled in last.
  tzshaders::storeU64(headerBytes.data() + tzshaders::kPackHeaderHashOffset, tzshaders::packHeaderHash(headerBytes));

  std::string parent = parentFolderOf(path);
  if (!parent.empty()) {
    // A folder that cannot be made shows up as "cannot create" just below.
    std::error_code ignored;
    std::filesystem::create_directories(platform::pathFromNarrow(parent), ignored);
  }
  return writeFileAtomically(path, headerBytes, data, index, error);
}

}  // namespace quillwork
