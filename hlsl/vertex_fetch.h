// Vertex fetch instructions to HLSL statements.
#pragma once

#include <cstdint>

#include "hlsl/shader_translator.h"
#include "microcode/microcode_fields.h"

namespace quillwork {

// One vertex fetch at `slot`: the element of the binding the analysis gave
// the slot, read through the prelude's tz_FetchElement (or the inputs
// preloaded at entry), written through the destination swizzle.
void emitVertexFetch(ShaderTranslator& t, const FetchWords& words, uint32_t slot);

}  // namespace quillwork
