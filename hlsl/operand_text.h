// The texts of registers, operands and constants that the emitters write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "hlsl/shader_translator.h"
#include "microcode/microcode_fields.h"

namespace quillwork {

// Component letters, indexed by component number 0-3.
inline constexpr char kComponentLetters[] = "xyzw";

// Temporary r: "r{}", or with relative addressing into the register array
// "r[{}]" and "r[({} + aL) & 63]".
std::string temporaryName(const ShaderTranslator& t, uint32_t reg, bool relative);

// Source k (1-3) of an ALU instruction with its swizzle, abs and negate.
std::string vectorOperand(const ShaderTranslator& t, const AluWords& a, unsigned operand);
// Source 3 without swizzle, as the scalar unit reads it.
std::string scalarOperand(const ShaderTranslator& t, const AluWords& a);
// The constant and the temporary operand of the scalar operations 42-47,
// without components.
std::pair<std::string, std::string> scalarConstantOperands(const ShaderTranslator& t, const AluWords& a);
// Float constant c; relative adds a0 (absolute) or aL.
std::string constantOperand(const ShaderTranslator& t, uint32_t index, bool relative, bool absolute);

std::string compareText(std::string_view left, std::string_view op, std::string_view right);

// The text of a bool constant tested for the value `wanted`: a literal of the
// program folds to "true" or "false", any other reads the draw constants.
std::string boolConstantOperand(const ShaderTranslator& t, uint32_t index, bool wanted);
// The whole 32-bit loop constant: its literal value, or a draw-constant read.
std::string loopConstantOperand(const ShaderTranslator& t, uint32_t index);

}  // namespace quillwork
