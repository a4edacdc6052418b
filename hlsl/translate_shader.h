#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/shader_records.h"

namespace quillwork {

struct TranslationResult {
  bool ok = false;
  std::string error;
  std::string hlsl;
  uint8_t stage = 1;  // 0 vertex, 1 pixel
  ShaderBindings bindings;
  uint32_t pixelOutputs = 0;
  uint32_t exportedInterpolators = 0;
  uint32_t tempRegisters = 0;
  bool generalControlFlow = false;
  bool dynamicRegisters = false;
  std::vector<RegisterWrite> registerWrites;
  std::vector<std::string> warnings;
};

// Translates one container into a complete HLSL source. Pure and thread-safe;
// every failure is reported in the result.
TranslationResult translateShader(const ShaderContainer& container);

}  // namespace quillwork
