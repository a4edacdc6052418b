#include "container/content_hash.h"

#include <xxhash.h>

#include "tzshaders/byte_records.h"

namespace quillwork {

uint64_t xxh3(const void* data, size_t size) { return XXH3_64bits(data, size); }

// Byte by byte: an input hash appends a few hundred values, and a push is
// cheaper than growing the vector through resize for each.
void HashStream::appendU32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(uint8_t(value >> shift));
}

void HashStream::appendU32s(std::span<const uint32_t> values) {
  size_t at = bytes_.size();
  bytes_.resize(at + 4 * values.size());
  for (uint32_t value : values) {
    tzshaders::storeU32(bytes_.data() + at, value);
    at += 4;
  }
}

void HashStream::appendU64(uint64_t value) { tzshaders::ByteWriter(bytes_).u64(value); }

void HashStream::appendBytes(const void* data, size_t size) { tzshaders::ByteWriter(bytes_).bytes(data, size); }

HashStream inputHashStream(const ShaderContainer& c) {
  HashStream s;
  // The microcode and the constant table are nearly all of it.
  s.reserve(64 + 4 * c.microcode.size() + c.constantTableBytes.size() + 20 * c.floatLiterals.size() +
            8 * (c.loopConstants.size() + c.boolConstants.size()) +
            12 * (c.vertexFetchBindings.size() + c.interpolators.size()));
  s.appendU32(c.isPixelShader ? 1 : 0);
  s.appendU32(0);  // reserved flag, never set by this tool
  s.appendU64(c.microcodeHash);
  s.appendCount(c.microcode.size());
  s.appendU32s(c.microcode);
  s.appendCount(c.constantTableBytes.size());
  s.appendBytes(c.constantTableBytes);
  s.appendCount(c.floatLiterals.size());
  for (const FloatLiteral& literal : c.floatLiterals) {
    s.appendU32(literal.register_);
    for (uint32_t bits : literal.value) s.appendU32(bits);
  }
  s.appendCount(c.loopConstants.size());
  for (const ConstantWord& word : c.loopConstants) {
    s.appendU32(word.index);
    s.appendU32(word.value);
  }
  s.appendCount(c.boolConstants.size());
  for (const ConstantWord& word : c.boolConstants) {
    s.appendU32(word.index);
    s.appendU32(word.value);
  }
  // The extra bits of fetch and interpolator entries are not interpreted by
  // the translation, so they stay out of the hash.
  s.appendCount(c.vertexFetchBindings.size());
  for (const VertexFetchBinding& binding : c.vertexFetchBindings) {
    s.appendU32(binding.slot);
    s.appendU32(binding.usage);
    s.appendU32(binding.usageIndex);
  }
  s.appendCount(c.interpolators.size());
  for (const InterpolatorBinding& binding : c.interpolators) {
    s.appendU32(binding.usage);
    s.appendU32(binding.usageIndex);
    s.appendU32(binding.register_);
  }
  // The position register follows the interpolators, so the count matters
  // only when the shader reads the pixel position.
  s.appendU32(c.readsVPos ? uint32_t(c.pixelInterpolatorCount) + 1 : 0);
  return s;
}

uint64_t inputHash(const ShaderContainer& container) { return inputHashStream(container).hash(); }

}  // namespace quillwork
