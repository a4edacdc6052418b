// The records one shader travels through the tool in: what the container
// reader extracts (ShaderContainer) and the translator's view of it
// (ShaderProgram). Plain values; nothing points into the file's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tzshaders/abi.h"

namespace quillwork {

using tzshaders::SamplerBinding;
using tzshaders::ShaderBindings;
using tzshaders::TextureFetchConstant;
using tzshaders::VertexBinding;
using tzshaders::VertexInput;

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

struct FloatLiteral {
  uint16_t register_ = 0;  // the stage's own constant number 0-255
  std::array<uint32_t, 4> value{};  // raw bits of x, y, z, w
  bool operator==(const FloatLiteral&) const = default;
};

struct ConstantWord {
  uint32_t index = 0;
  uint32_t value = 0;
  bool operator==(const ConstantWord&) const = default;
};

struct RegisterWrite {
  uint16_t address = 0;
  std::vector<uint32_t> values;
  bool operator==(const RegisterWrite&) const = default;
};

struct VertexFetchBinding {
  uint16_t slot = 0;  // instruction slot of the vertex fetch
  uint8_t usage = 0;
  uint8_t usageIndex = 0;
  uint8_t extra = 0;  // bits 20-23 of the entry, not interpreted
  bool operator==(const VertexFetchBinding&) const = default;
};

struct InterpolatorBinding {
  uint8_t usage = 0;
  uint8_t usageIndex = 0;
  uint8_t register_ = 0;
  uint8_t extra = 0;  // bits 12-15 of the entry, not interpreted
  bool operator==(const InterpolatorBinding&) const = default;
};

struct ShaderContainer {
  bool isPixelShader = true;
  uint32_t virtualSize = 0;
  uint32_t physicalSize = 0;
  uint32_t programControl = 0;
  std::vector<uint32_t> microcode;
  uint64_t microcodeHash = 0;
  std::string target;
  std::vector<ConstantInfo> constants;
  std::vector<FloatLiteral> floatLiterals;
  std::vector<ConstantWord> loopConstants;
  std::vector<ConstantWord> boolConstants;
  std::vector<RegisterWrite> registerWrites;
  std::vector<VertexFetchBinding> vertexFetchBindings;
  std::vector<InterpolatorBinding> interpolators;
  bool readsVPos = false;
  uint8_t pixelInterpolatorCount = 0;
  std::vector<uint32_t> bindingTable;
  std::vector<uint8_t> constantTableBytes;
};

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
  uint32_t initialPixelOutputs = 0;
  int32_t positionRegister = -1;
  // Translation option, set by the translation entry (always on in this tool).
  bool renderScale = false;
};

// Derives the translator's view of a container, applying the bool rule.
ShaderProgram makeShaderProgram(const ShaderContainer& container);

}  // namespace quillwork
