#include <bitset>

#include "container/shader_records.h"

namespace quillwork {
namespace {

constexpr uint32_t kBoolCount = 256;
constexpr uint32_t kPixelBoolBase = 128;
constexpr uint32_t kBoolWordCount = kBoolCount / 32;

// Bools the constant table declares are set by the game at draw time, so the
// shader reads them from the bool table; only the undeclared bits of the
// register block's words are fixed for the shader's lifetime.
std::map<uint32_t, bool> boolLiterals(const ShaderContainer& container) {
  std::bitset<kBoolCount> declared;
  uint32_t base = container.isPixelShader ? kPixelBoolBase : 0;
  for (const ConstantInfo& constant : container.constants) {
    if (constant.registerSet != 0) continue;
    for (uint32_t j = 0; j < constant.registerCount; ++j) {
      uint32_t number = base + constant.registerIndex + j;
      if (number < kBoolCount) declared.set(number);
    }
  }
  std::map<uint32_t, bool> literals;
  for (const ConstantWord& word : container.boolConstants) {
    if (word.index >= kBoolWordCount) continue;
    for (uint32_t bit = 0; bit < 32; ++bit) {
      uint32_t number = word.index * 32 + bit;
      if (!declared.test(number)) literals[number] = (word.value >> bit & 1) != 0;
    }
  }
  return literals;
}

}  // namespace

ShaderProgram makeShaderProgram(const ShaderContainer& container) {
  ShaderProgram program;
  program.isPixelShader = container.isPixelShader;
  program.microcode = container.microcode;
  for (const ConstantInfo& constant : container.constants)
    program.constants.push_back({constant.name, constant.registerSet, constant.registerIndex, constant.registerCount});
  for (const FloatLiteral& literal : container.floatLiterals) program.floatLiterals[literal.register_] = literal.value;
  for (const ConstantWord& word : container.loopConstants) program.loopConstants[word.index] = word.value;
  program.boolLiterals = boolLiterals(container);
  for (const VertexFetchBinding& binding : container.vertexFetchBindings)
    program.vertexElements.push_back({binding.slot, binding.usage, binding.usageIndex});
  for (const InterpolatorBinding& binding : container.interpolators)
    program.interpolators.push_back({binding.usage, binding.usageIndex, binding.register_});
  program.initialPixelOutputs = 0;
  program.positionRegister = container.isPixelShader && container.readsVPos ? container.pixelInterpolatorCount : -1;
  return program;
}

}  // namespace quillwork
