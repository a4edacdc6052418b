// The body of main: the control-flow program as nested HLSL loops and
// if-blocks when it is structured, else as a loop over a program counter.
#pragma once

#include <cstddef>

#include "hlsl/shader_translator.h"

namespace quillwork {

// Writes the body of main, dispatching every instruction of every exec block
// to its emitter, at the depth of main's body.
void emitControlFlow(ShaderTranslator& t);
// One exec-type instruction, with its condition, block and exit.
void emitExec(ShaderTranslator& t, size_t index);
// The epilogue's statements at the current depth.
void emitEpilogue(ShaderTranslator& t);
// The epilogue followed by "return;".
void emitExit(ShaderTranslator& t);

}  // namespace quillwork
