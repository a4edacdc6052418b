/*
 * Turns a parsed container into the translator's view of the shader, copying what it needs so the
 * result holds no reference to the container. The set of declared bools is worked out first,
 * because it decides which bits of the register block become literals and is also recorded in the
 * interface. Loop words and float literals are applied in container order, so a later write to the
 * same register wins.
 */
#include "container/shader_program.h"

#include "container/content_hash.h"

namespace quillwork {
namespace {

constexpr uint32_t kBoolCount = 256;
// Pixel shader bools take the upper half of the 256, so a table entry's register index is offset
// by this before it is compared with register block bits, which already count from 0 across both
// stages.
constexpr uint32_t kPixelBoolBase = 128;
constexpr uint32_t kBoolWordCount = kBoolCount / 32;

bool isDeclared(const std::array<uint32_t, 8>& declared, uint32_t number) {
  return (declared[number / 32] >> (number % 32) & 1u) != 0;
}

// Only the undeclared bits of the register block's words are fixed for the
// shader's lifetime; a later word replaces an earlier one.
BoolLiterals boolLiterals(const ShaderContainer& container, const std::array<uint32_t, 8>& declared) {
  BoolLiterals literals;
  for (const ConstantWord& word : container.boolConstants) {
    // Must come before isDeclared, which indexes its eight words unchecked: word 8 would start at
    // bool 256.
    if (word.index >= kBoolWordCount) continue;
    for (uint32_t bit = 0; bit < 32; ++bit) {
      uint32_t number = word.index * 32 + bit;
      if (!isDeclared(declared, number)) literals.set(number, (word.value >> bit & 1) != 0);
    }
  }
  return literals;
}

ShaderInterface interfaceOf(const ShaderContainer& container, const std::array<uint32_t, 8>& declared) {
  ShaderInterface s;
  s.stage = container.isPixelShader ? 1 : 0;
  s.containerHash = container.containerHash;
  s.microcodeHash = container.microcodeHash;
  s.inputHash = inputHash(container);
  s.instructions = container.physicalSize / 12;
  s.constants = container.constants;
  s.declaredBools = declared;
  s.floatLiteralRegisters.reserve(container.floatLiterals.size());
  // Kept in container order with repeats, unlike the program's own literal list, which is sorted
  // and holds each register once.
  for (const FloatLiteral& literal : container.floatLiterals) s.floatLiteralRegisters.push_back(literal.register_);
  s.registerWrites = container.registerWrites;
  s.readsVPos = container.readsVPos;
  s.interpolators.reserve(container.interpolators.size());
  for (const InterpolatorBinding& binding : container.interpolators)
    s.interpolators.push_back({binding.usage, binding.usageIndex, binding.register_});
  return s;
}

}  // namespace

std::array<uint32_t, 8> declaredBools(const ShaderContainer& container) {
  std::array<uint32_t, 8> declared{};
  uint32_t base = container.isPixelShader ? kPixelBoolBase : 0;
  for (const ConstantInfo& constant : container.constants) {
    if (constant.registerSet != 0) continue;
    for (uint32_t j = 0; j < constant.registerCount; ++j) {
      // For example, a pixel shader's bool at index 3 is number 128 + 3 = 131, stored as bit 3 of
      // word 4.
      uint32_t number = base + constant.registerIndex + j;
      // An entry whose range runs past bool 255 is cut off there, not rejected.
      if (number < kBoolCount) declared[number / 32] |= 1u << (number % 32);
    }
  }
  return declared;
}

ShaderProgram makeShaderProgram(const ShaderContainer& container) {
  ShaderProgram program;
  program.isPixelShader = container.isPixelShader;
  program.microcode = container.microcode;
  program.constants.reserve(container.constants.size());
  for (const ConstantInfo& constant : container.constants)
    program.constants.push_back({constant.name, constant.registerSet, constant.registerIndex, constant.registerCount});
  program.floatLiterals.reserve(container.floatLiterals.size());
  for (const FloatLiteral& literal : container.floatLiterals) program.floatLiterals.set(literal.register_, literal.value);
  for (const ConstantWord& word : container.loopConstants) program.loopConstants[word.index] = word.value;
  std::array<uint32_t, 8> declared = declaredBools(container);
  program.boolLiterals = boolLiterals(container, declared);
  program.vertexElements.reserve(container.vertexFetchBindings.size());
  for (const VertexFetchBinding& binding : container.vertexFetchBindings)
    program.vertexElements.push_back({binding.slot, binding.usage, binding.usageIndex});
  program.interpolators.reserve(container.interpolators.size());
  for (const InterpolatorBinding& binding : container.interpolators)
    program.interpolators.push_back({binding.usage, binding.usageIndex, binding.register_});
  // The pixel position takes the register after the interpolators: with 3 of them in registers 0-2
  // it is 3. A value of -1 means the shader doesn't read it.
  program.positionRegister = container.isPixelShader && container.readsVPos ? container.pixelInterpolatorCount : -1;
  program.shaderInterface = interfaceOf(container, declared);
  return program;
}

}  // namespace quillwork
