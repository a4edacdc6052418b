// The three analysis steps run before any HLSL is written. Each records its
// failure through setError and returns false.
#pragma once

#include "hlsl/shader_translator.h"

namespace quillwork {

bool splitControlFlow(ShaderTranslator& t);
bool analyzeMicrocode(ShaderTranslator& t);
bool isStructuredControlFlow(const ShaderTranslator& t);

}  // namespace quillwork
