// The way into the HLSL generator: a program and its analysis in, with the
// options of the translation beside them; the complete HLSL source and the
// shader's whole interface record out. Every command that translates (run,
// pack, translate) and every tool that embeds the translator goes through it.
//
//   ContainerReadResult read = readContainerFile(path);   // batch/input_files.h
//   TranslationResult t = translateShader(read.container);
//   if (t.ok) use(t.hlsl, t.shaderInterface);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "container/shader_container.h"
#include "container/shader_program.h"
#include "microcode/exec_block.h"
#include "microcode/microcode_analysis.h"

namespace quillwork {

struct ShaderTranslator;

// Called after each instruction of an exec block has been written, inside the
// instruction's predicate guard, so that what it emits runs exactly when the
// instruction does. Tests that execute translated shaders record the machine
// state through it.
using InstructionHook = std::function<void(ShaderTranslator&, const ExecInstruction&)>;

struct TranslationOptions {
  // Declares the render-scale constants, converts texture sizes to guest
  // sizes and scales the pixel position: the renderer may draw at another
  // resolution than the console did. The tool always translates with it.
  bool renderScale = true;
  // The text between the stage define and the shader's own declarations.
  // Unset, the tool's choice: the pieces of the prelude the shader uses.
  std::optional<std::string_view> prelude;
  InstructionHook afterInstruction;
};

struct TranslationResult {
  bool ok = false;
  // The first error of the analysis or an emitter, or "translation failed";
  // empty on success.
  std::string error;
  // The two header lines followed by the generated text; empty on failure.
  std::string hlsl;
  // The whole record on success: the container's part from the program, the
  // analysis's and the generator's findings, the warnings. A failed result
  // has stage 1 and nothing else.
  ShaderInterface shaderInterface{.stage = 1};
};

// Translates a program its analysis accepted (an analysis that failed gives
// its error). Pure and thread-safe; every failure is reported in the result.
TranslationResult translateProgram(const ShaderProgram& program, const MicrocodeInfo& analysis,
                                   const TranslationOptions& options = {});

// The program of the container, its analysis and the translation.
TranslationResult translateShader(const ShaderContainer& container, const TranslationOptions& options = {});

}  // namespace quillwork
