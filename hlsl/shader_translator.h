// The state of one translation: the program, the analysis results, the text
// being generated and the first error. Emitters are free functions over it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "container/shader_records.h"

namespace quillwork {

struct ShaderTranslator {
  explicit ShaderTranslator(const ShaderProgram& p) : stage(p.isPixelShader ? 1 : 0), program(p) {}

  std::string out;
  uint32_t indent = 0;
  uint8_t stage = 1;  // 0 vertex, 1 pixel
  const ShaderProgram& program;
  std::string error;
  std::vector<std::string> warnings;

  // Analysis results.
  uint32_t slotCount = 0;
  std::vector<uint64_t> controlFlow;
  uint32_t tempRegisters = 0;
  bool dynamicRegisters = false;
  bool generalControlFlow = false;
  uint32_t pixelOutputs = 0;
  bool preloadVertexInputs = false;
  ShaderBindings bindings;
  std::map<uint32_t, uint32_t> vertexBindingOf;   // slot -> vertex binding
  std::map<uint32_t, uint32_t> samplerBindingOf;  // slot -> sampler binding

  uint32_t interpolatorSlotMask = 0;
  std::map<uint32_t, uint32_t> exportMap;  // interpolator register -> slot
  std::string epilogue;
  int32_t openGuard = -1;
  bool p0Written = false;

  // Called after each instruction of an exec block has been written, inside
  // the instruction's predicate guard, so that what it emits runs exactly
  // when the instruction does. The tool leaves it empty; tests that execute
  // translated shaders record the machine state through it.
  std::function<void(ShaderTranslator&, uint32_t slot, bool isFetch)> afterInstruction;

  bool isPixelShader() const { return stage == 1; }
};

// The first error wins; later ones are dropped.
inline void setError(ShaderTranslator& t, std::string message) {
  if (t.error.empty()) t.error = std::move(message);
}

inline void addWarning(ShaderTranslator& t, std::string message) {
  t.warnings.push_back(std::move(message));
}

// Appends one statement line: the indentation tabs, the text, a line feed.
inline void emitLine(ShaderTranslator& t, std::string_view text) {
  t.out.append(t.indent, '\t');
  t.out.append(text);
  t.out.push_back('\n');
}

template <typename... Args>
void emit(ShaderTranslator& t, fmt::format_string<Args...> format, Args&&... args) {
  t.out.append(t.indent, '\t');
  fmt::format_to(std::back_inserter(t.out), format, std::forward<Args>(args)...);
  t.out.push_back('\n');
}

}  // namespace quillwork
