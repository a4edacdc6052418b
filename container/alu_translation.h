// ALU instructions to HLSL statements, plus the operand, destination and
// predicate-guard helpers that the fetch and control-flow emitters share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "microcode/microcode_fields.h"
#include "hlsl/shader_translator.h"

namespace quillwork {

void translateAlu(ShaderTranslator& t, const AluWords& a);

std::string vectorOperand(const ShaderTranslator& t, const AluWords& a, unsigned operand);
std::string scalarOperand(const ShaderTranslator& t, const AluWords& a);
std::string constantOperand(const ShaderTranslator& t, uint32_t index, bool relative, bool absolute);
std::string temporaryName(const ShaderTranslator& t, uint32_t reg, bool relative);
std::string compareText(std::string_view left, std::string_view op, std::string_view right);
// The variables an export of the register writes: one, or one per
// interpolator slot mapped to an interpolator register. Empty when the stage
// has no export register with that number.
std::vector<std::string> exportRegisterNames(const ShaderTranslator& t, uint32_t reg);

// The text of a bool constant tested for the value `wanted`: a literal of the
// program folds to "true" or "false", any other reads the draw constants.
std::string boolConstantOperand(const ShaderTranslator& t, uint32_t index, bool wanted);
// The whole 32-bit loop constant: its literal value, or a draw-constant read.
std::string loopConstantOperand(const ShaderTranslator& t, uint32_t index);

void openGuard(ShaderTranslator& t, bool predicated, uint32_t condition);
void closeGuard(ShaderTranslator& t);

// Writes a fetch result into a temporary through the fetch destination swizzle.
void writeFetchResult(ShaderTranslator& t, uint32_t reg, bool relative, uint32_t destSwizzle,
                      std::string_view source);

}  // namespace quillwork
