#include "hlsl/translate_shader.h"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "container/shader_program.h"
#include "hlsl/entry_point.h"
#include "hlsl/interpolator_slots.h"
#include "hlsl/prelude.h"
#include "hlsl/shader_translator.h"
#include "microcode/microcode_analysis.h"

namespace quillwork {
namespace {

constexpr const char* kHeaderLine =
    "// Translated by quillwork (Ferrule core, Tidewater Native rework) from Xbox 360 microcode.\n";

TranslationResult failed(std::string error) {
  TranslationResult result;
  result.error = error.empty() ? std::string("translation failed") : std::move(error);
  return result;
}

ShaderInterface interfaceOf(const ShaderContainer& container, MicrocodeInfo& info, ShaderTranslator& translator) {
  ShaderInterface s;
  s.stage = container.isPixelShader ? 1 : 0;
  s.microcodeHash = container.microcodeHash;
  s.instructions = container.physicalSize / 12;
  s.bindings = std::move(info.bindings);
  s.constants = container.constants;
  s.declaredBools = declaredBools(container);
  for (const FloatLiteral& literal : container.floatLiterals) s.floatLiteralRegisters.push_back(literal.register_);
  s.registerWrites = container.registerWrites;
  s.pixelOutputs = info.pixelOutputs;
  s.exportedInterpolators = translator.interpolatorSlotMask;
  if (container.isPixelShader) {
    for (const ProgramInterpolator& input : translator.program.interpolators) {
      if (std::optional<uint32_t> slot = interpolatorSlot(input)) s.readInterpolators |= 1u << *slot;
    }
  }
  s.readsVPos = container.readsVPos;
  s.tempRegisters = info.tempRegisters;
  s.generalControlFlow = info.generalControlFlow;
  s.dynamicRegisters = info.dynamicRegisters;
  s.warnings = std::move(translator.warnings);
  return s;
}

}  // namespace

TranslationResult translateShader(const ShaderContainer& container) {
  // Everything below lives on this call's stack; the prelude is the only
  // shared state and is immutable once built, so workers need no locks.
  ShaderProgram program = makeShaderProgram(container);
  program.renderScale = true;
  MicrocodeInfo info = analyzeMicrocode(program);
  if (!info.ok) return failed(std::move(info.error));

  ShaderTranslator translator(program, info);
  // An error recorded by an emitter fails the translation even when the
  // generator itself ran to the end.
  bool generated = generateShader(translator, preludeText());
  if (!generated || !translator.error.empty()) return failed(std::move(translator.error));

  std::string hashLine = fmt::format("// Microcode hash {:016X}\n", container.microcodeHash);
  TranslationResult result;
  result.hlsl.reserve(std::string_view(kHeaderLine).size() + hashLine.size() + translator.out.size());
  result.hlsl += kHeaderLine;
  result.hlsl += hashLine;
  result.hlsl += translator.out;
  result.shaderInterface = interfaceOf(container, info, translator);
  result.ok = true;
  return result;
}

}  // namespace quillwork
