// Sample interfaces and byte helpers shared by the pack writer and reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/pack_format.h"
#include "tzshaders/pack_reader.h"

namespace quillwork::test {

// The smallest interface: every list empty, every flag clear.
inline ShaderInterface bareInterface(uint64_t key, uint8_t stage) {
  // The two other hashes are derived from the key so that swapped fields are noticed: key 10 gives
  // 31 and 72. Large keys simply wrap, as the arithmetic is unsigned.
  ShaderInterface s;
  s.stage = stage;
  s.containerHash = key;
  s.microcodeHash = key * 3 + 1;
  s.inputHash = key * 7 + 2;
  return s;
}

// An interface with something in every list and every flag set.
inline ShaderInterface richInterface(uint64_t key) {
  ShaderInterface s = bareInterface(key, 0);
  s.instructions = 17;
  s.bindings.vertexInputs = {{0, 0, 0, 0}, {0, 5, 1, 0}};
  s.bindings.samplers = {{3, 1, 1, 1, 2, 0, 1, 1}};
  s.bindings.textureFetchConstants = {{3, 1}, {4, 3}};
  s.constants = {ConstantInfo{"world", 2, 0, 4, 3, 3, 4, 4, 1}, ConstantInfo{"useFog", 0, 5, 1, 0, 1, 1, 1, 1}};
  s.declaredBools = {1u << 5, 0, 0, 0, 0, 0, 0, 0x80000000u};
  // The repeated 250 must survive a round trip, so this list may not be sorted or stripped of
  // duplicates. The empty write list on the next line and the empty last warning likewise test
  // zero lengths inside non-empty lists.
  s.floatLiteralRegisters = {250, 251, 250};
  s.registerWrites = {RegisterWrite{0x2300, {1, 2}}, RegisterWrite{0x0300, {}}};
  s.pixelOutputs = 0;
  s.exportedInterpolators = 0x3;
  s.readInterpolators = 0x90000;
  s.readsVPos = true;
  s.tempRegisters = 64;
  s.generalControlFlow = true;
  s.dynamicRegisters = true;
  s.warnings = {"first warning", ""};
  return s;
}

inline std::vector<uint8_t> filledBytes(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

// Little-endian on any host: bytes 78 56 34 12 give 0x12345678. The caller must keep at + 4 within
// the vector, as nothing checks it.
inline uint32_t loadU32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint64_t loadU64(const std::vector<uint8_t>& b, size_t at) {
  return uint64_t(loadU32(b, at)) | uint64_t(loadU32(b, at + 4)) << 32;
}
inline void storeU32(std::vector<uint8_t>& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(value >> (8 * i));
}
// Low word first, matching loadU64. It overwrites eight existing bytes and never grows the vector.
inline void storeU64(std::vector<uint8_t>& b, size_t at, uint64_t value) {
  storeU32(b, at, uint32_t(value));
  storeU32(b, at + 4, uint32_t(value >> 32));
}

}  // namespace quillwork::test
