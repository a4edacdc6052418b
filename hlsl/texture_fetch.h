// Instructions of the texture fetch family to HLSL statements.
#pragma once

#include <cstdint>

#include "hlsl/shader_translator.h"
#include "microcode/microcode_fields.h"

namespace quillwork {

// One texture fetch, LOD, weights, gradients or border-colour query, or one
// set-LOD or set-gradients instruction, at `slot`.
void emitTextureFetch(ShaderTranslator& t, const FetchWords& words, uint32_t slot);

}  // namespace quillwork
