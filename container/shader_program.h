// The translator's read-only view of one shader, derived from its container.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "container/shader_container.h"

namespace quillwork {

struct ProgramConstant {
  std::string name;
  uint8_t registerSet = 0;
  uint32_t registerIndex = 0;
  uint32_t registerCount = 0;
};

struct VertexElement {
  uint32_t slot = 0;
  uint32_t usage = 0;
  uint32_t usageIndex = 0;
};

struct ProgramInterpolator {
  uint32_t usage = 0;
  uint32_t usageIndex = 0;
  uint32_t register_ = 0;
};

struct ShaderProgram {
  bool isPixelShader = true;
  std::vector<uint32_t> microcode;
  std::vector<ProgramConstant> constants;
  std::map<uint16_t, std::array<uint32_t, 4>> floatLiterals;
  std::map<uint32_t, uint32_t> loopConstants;
  std::map<uint32_t, bool> boolLiterals;  // bool number 0-255 -> value
  std::vector<VertexElement> vertexElements;
  std::vector<ProgramInterpolator> interpolators;
  int32_t positionRegister = -1;
  // The shader's interface record as far as the container tells it: stage,
  // hashes, instruction count, constant table, declared bools, literal
  // registers, register writes, interpolators and the pixel position. The
  // translation completes it with what the analysis and the generator find.
  ShaderInterface shaderInterface;
};

// Derives the translator's view of a container, applying the bool rule.
ShaderProgram makeShaderProgram(const ShaderContainer& container);

// The bool constants the constant table declares, bit n % 32 of word n / 32:
// the game sets them at draw time, so the shader reads them from the bool
// table and only the other bits of the register block become literals.
std::array<uint32_t, 8> declaredBools(const ShaderContainer& container);

}  // namespace quillwork
