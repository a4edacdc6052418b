// What a translated shader expects from the renderer, as one record: the
// translation returns it whole, the pack writer stores it after each object,
// the pack reader decodes it, and the run prints it as a line of
// interface.jsonl.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tzshaders/abi.h"

namespace tzshaders {

// A constant-table entry of the source container.
struct ConstantInfo {
  std::string name;
  uint8_t registerSet = 0;  // 0 bool, 1 int4, 2 float4, 3 sampler
  uint16_t registerIndex = 0;
  uint16_t registerCount = 0;
  uint16_t typeClass = 0;
  uint16_t type = 0;
  uint16_t rows = 0;
  uint16_t columns = 0;
  uint16_t elements = 0;
  bool operator==(const ConstantInfo&) const = default;
};

// A GPU register write the container asks for before the shader runs.
struct RegisterWrite {
  uint16_t address = 0;
  std::vector<uint32_t> values;
  bool operator==(const RegisterWrite&) const = default;
};

// An interpolator of the container's list: the Direct3D usage it carries and
// the register that holds it (written by a vertex shader, read by a pixel
// shader).
struct Interpolator {
  uint8_t usage = 0;
  uint8_t usageIndex = 0;
  uint8_t register_ = 0;
  bool operator==(const Interpolator&) const = default;
};

struct ShaderInterface {
  uint8_t stage = 0;  // 0 vertex, 1 pixel
  uint64_t containerHash = 0;  // the key of the container file
  uint64_t microcodeHash = 0;
  uint64_t inputHash = 0;  // everything of the container the translation reads
  uint32_t instructions = 0;  // instruction slots of the microcode
  ShaderBindings bindings;
  std::vector<ConstantInfo> constants;  // the whole constant table, in order
  // Bool constant n (vertex 0-127, pixel 128-255) is declared by the constant
  // table when bit n % 32 of word n / 32 is set: the renderer supplies these
  // through tz_Bool, the others are compiled into the shader.
  std::array<uint32_t, 8> declaredBools{};
  std::vector<uint16_t> floatLiteralRegisters;  // float constants the shader sets itself, in write order
  std::vector<RegisterWrite> registerWrites;
  uint32_t pixelOutputs = 0;           // bits 0-3 colour targets, bit 4 depth
  uint32_t exportedInterpolators = 0;  // bit s for interpolator slot s
  bool readsVPos = false;
  uint32_t tempRegisters = 0;
  bool generalControlFlow = false;
  bool dynamicRegisters = false;
  std::vector<std::string> warnings;
  // The container's interpolators, in its order. Not stored in packs: the
  // packed record's version 1 has no place for them, so a record read from a
  // pack has none.
  std::vector<Interpolator> interpolators;
  bool operator==(const ShaderInterface&) const = default;
};

}  // namespace tzshaders
