// The whole shader text: declarations, main and its epilogue; and the
// control-flow walk that fills main's body.
#pragma once

#include <cstdint>
#include <string_view>

#include "hlsl/shader_translator.h"

namespace quillwork {

bool generateShader(ShaderTranslator& t, std::string_view prelude);

void emitControlFlow(ShaderTranslator& t);
void emitExec(ShaderTranslator& t, size_t index);
void emitExit(ShaderTranslator& t);

}  // namespace quillwork
