// Vertex and texture fetch instructions to HLSL statements.
#pragma once

#include <cstdint>

#include "microcode/microcode_fields.h"
#include "hlsl/shader_translator.h"

namespace quillwork {

void emitVertexFetch(ShaderTranslator& t, const FetchWords& words, uint32_t slot);
void emitTextureFetch(ShaderTranslator& t, const FetchWords& words, uint32_t slot);

}  // namespace quillwork
