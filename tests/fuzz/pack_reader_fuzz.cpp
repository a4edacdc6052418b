// Feeds arbitrary bytes to the renderer's pack reader, as a renderer that
// maps whatever file it is given does. Each input is read twice: as it is,
// and with every checksum recomputed (the header's, the index's and each
// entry's, where the header and index records point inside the bytes), as
// any writer can, so that the checks behind the checksums are reached too.
// The bytes lie in a buffer of exactly their size: nothing may read outside
// it or crash, whatever the header and index claim. What opens must hold
// together: every shader found by position is found by its key, its bytes
// lie inside the buffer, and a pack opened with every entry checked has no
// entry that fails to verify.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "tzshaders/pack_reader.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The checksums a writer would give these bytes.
void recomputeChecksums(std::span<uint8_t> b) {
  using namespace tzshaders;
  if (b.size() < kPackHeaderSize) return;
  const uint64_t index = loadU64(b.data() + 32);
  if (index <= b.size()) {
    for (uint64_t at = index; at + kPackIndexRecordSize <= b.size(); at += kPackIndexRecordSize) {
      uint8_t* record = b.data() + at;
      const uint64_t offset = loadU64(record + 24);
      const uint64_t objectSize = loadU32(record + 32);
      const uint64_t interfaceSize = loadU32(record + 36);
      if (offset > b.size() || objectSize + interfaceSize > b.size() - offset) continue;
      storeU64(record + 48, XXH3_64bits(b.data() + offset, size_t(objectSize)));
      storeU64(record + 56, XXH3_64bits(b.data() + offset + objectSize, size_t(interfaceSize)));
    }
    storeU64(b.data() + 40, XXH3_64bits(b.data() + index, size_t(b.size() - index)));
  }
  storeU64(b.data() + kPackHeaderHashOffset, packHeaderHash(b));
}

void readPack(std::span<const uint8_t> bytes, tzshaders::PackChecks checks) {
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes, checks);
  if (!opened.ok) {
    require(opened.error.rfind("pack: ", 0) == 0);
    return;
  }
  const tzshaders::PackReader& pack = opened.pack;
  require(!pack.shader(pack.size()).has_value());
  for (size_t i = 0; i < pack.size(); ++i) {
    std::optional<tzshaders::PackShader> shader = pack.shader(i);
    require(shader.has_value() && shader->position() == i);
    std::optional<tzshaders::PackShader> found = pack.find(shader->key());
    require(found.has_value() && found->position() == i);
    for (std::span<const uint8_t> part : {shader->object(), shader->interfaceBytes()}) {
      require(part.empty() || (part.data() >= bytes.data() && part.data() + part.size() <= bytes.data() + bytes.size()));
    }
    tzshaders::PackCheck check = shader->verify();
    require(check.ok || check.error.rfind("pack: entry ", 0) == 0);
    if (checks == tzshaders::PackChecks::kEveryEntry) require(check.ok);
    tzshaders::InterfaceDecodeResult record = shader->readInterface();
    if (record.ok) require(record.record.containerHash == shader->key() && record.record.stage == shader->stage());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  std::span<uint8_t> view(bytes.get(), size);
  for (bool recomputed : {false, true}) {
    if (recomputed) recomputeChecksums(view);
    readPack(view, tzshaders::PackChecks::kStructure);
    readPack(view, tzshaders::PackChecks::kEveryEntry);
  }
  return 0;
}
