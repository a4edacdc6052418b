// ALU instructions to HLSL statements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hlsl/shader_translator.h"
#include "microcode/microcode_fields.h"

namespace quillwork {

// Appends the brace-scoped block of one ALU instruction: operands loaded into
// locals, the vector result, the scalar result, then the writes.
void translateAlu(ShaderTranslator& t, const AluWords& a);

// The variables an export of the register writes: one, or one per
// interpolator slot mapped to an interpolator register. Empty when the stage
// has no export register with that number.
std::vector<std::string> exportRegisterNames(const ShaderTranslator& t, uint32_t reg);

}  // namespace quillwork
