// The predicate guard: consecutive instructions predicated on the same p0
// value share one if-block, which closes when the predicate changes.
#pragma once

#include <cstdint>

#include "hlsl/shader_translator.h"

namespace quillwork {

// Opens, keeps or closes the guard for an instruction with these predicate bits.
void openGuard(ShaderTranslator& t, bool predicated, uint32_t condition);
void closeGuard(ShaderTranslator& t);

}  // namespace quillwork
