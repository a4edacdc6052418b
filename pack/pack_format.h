// Pack files: the compiled shaders of a container folder for one target, each
// with the interface record a renderer needs to bind it, indexed by container
// key. include/tzshaders/pack_reader.h is the renderer's side of this format.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "container/shader_container.h"
#include "dxc/compile_hlsl.h"
#include "tzshaders/pack_reader.h"

namespace quillwork {

// The renderer's reader holds the format constants; writer and reader share them.
using tzshaders::kInterfaceMagic;
using tzshaders::kInterfaceRecordVersion;
using tzshaders::kPackFormatVersion;
using tzshaders::kPackHeaderSize;
using tzshaders::kPackIndexRecordSize;
using tzshaders::kPackMagic;

// The packed interface record stored after each object.
std::vector<uint8_t> serializeInterface(const ShaderInterface& shaderInterface);

struct PackEntry {
  uint64_t key = 0;  // containerHash
  uint64_t microcodeHash = 0;
  uint64_t inputHash = 0;
  uint32_t stage = 0;
  std::vector<uint8_t> object;          // DXIL container or SPIR-V module
  std::vector<uint8_t> interfaceBytes;  // packed interface record
};

// Collects the entries of one pack. Not synchronised: the pack command's
// workers call addEntry while holding the command's mutex, and the main
// thread writes the pack after joining them.
class PackBuilder {
 public:
  PackBuilder(CompileTarget target, uint64_t toolchainHash) : target_(target), toolchainHash_(toolchainHash) {}

  // False, and nothing added, when an entry with the record's container key
  // is present already (the first container with a key wins). Otherwise
  // takes the object and stores the serialized interface record, which
  // gives the entry its key, hashes and stage. Constant time per call, so a
  // folder of many thousands of shaders does not slow down under the lock.
  bool addEntry(std::vector<uint8_t> object, const ShaderInterface& shaderInterface);

  CompileTarget target() const { return target_; }
  uint64_t toolchainHash() const { return toolchainHash_; }
  // In the order they were added.
  const std::vector<PackEntry>& entries() const { return entries_; }

 private:
  CompileTarget target_;
  uint64_t toolchainHash_;
  std::vector<PackEntry> entries_;
  std::unordered_set<uint64_t> keys_;
};

// Writes the pack atomically; on failure `error` names the file and any
// earlier pack at `path` is left as it was.
bool writePack(const PackBuilder& builder, const std::string& path, std::string& error);

}  // namespace quillwork
