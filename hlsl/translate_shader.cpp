#include "hlsl/translate_shader.h"

#include <string>

#include <fmt/format.h>

#include "hlsl/prelude.h"
#include "hlsl/shader_generator.h"
#include "hlsl/shader_translator.h"

namespace quillwork {

namespace {

constexpr const char* kHeaderLine =
    "// Translated by quillwork (Ferrule core, Tidewater Native rework) from Xbox 360 microcode.\n";

}  // namespace

TranslationResult translateShader(const ShaderContainer& container) {
  // Everything below lives on this call's stack; the prelude is the only
  // shared state and is immutable once built, so workers need no locks.
  ShaderProgram program = makeShaderProgram(container);
  program.renderScale = true;
  ShaderTranslator translator(program);

  std::string header = kHeaderLine;
  header += fmt::format("// Microcode hash {:016X}\n", container.microcodeHash);

  bool generated = generateShader(translator, preludeText());

  TranslationResult result;
  // An error recorded by an emitter fails the translation even when the
  // generator itself ran to the end.
  if (!generated || !translator.error.empty()) {
    result.error = translator.error.empty() ? std::string("translation failed") : translator.error;
    return result;
  }

  header.reserve(header.size() + translator.out.size());
  result.hlsl = std::move(header);
  result.hlsl += translator.out;
  result.stage = container.isPixelShader ? 1 : 0;
  result.bindings = std::move(translator.bindings);
  result.pixelOutputs = translator.pixelOutputs;
  result.exportedInterpolators = translator.interpolatorSlotMask;
  result.tempRegisters = translator.tempRegisters;
  result.generalControlFlow = translator.generalControlFlow;
  result.dynamicRegisters = translator.dynamicRegisters;
  result.registerWrites = container.registerWrites;
  result.warnings = std::move(translator.warnings);
  result.ok = true;
  return result;
}

}  // namespace quillwork
