#include "hlsl/operand_text.h"

#include <fmt/format.h>

namespace quillwork {
namespace {

// The instruction carries two relative flags for constants: the first
// constant operand in source order uses one, every later one the other.
bool constantRelative(const AluWords& a, unsigned operand) {
  for (unsigned earlier = 1; earlier < operand; ++earlier) {
    if (!a.selectsTemporary(earlier)) return a.secondConstantRelative();
  }
  return a.firstConstantRelative();
}

// The operand's register or constant text before swizzle, abs and negate.
OperandText operandBase(const ShaderTranslator& t, const AluWords& a, unsigned operand) {
  uint32_t byte = a.registerByte(operand);
  if (a.selectsTemporary(operand)) {
    return temporaryName(t, registerNumber(byte), registerRelative(byte));
  }
  return constantOperand(t, byte, constantRelative(a, operand), a.constantAddressAbsolute());
}

OperandText applyModifiers(OperandText text, bool absolute, bool negate) {
  if (absolute) text = operandText(FMT_COMPILE("abs({})"), text.view());
  if (negate) text = operandText(FMT_COMPILE("(-{})"), text.view());
  return text;
}

OperandText wrapOperand(const AluWords& a, unsigned operand, OperandText base) {
  bool absolute = a.selectsTemporary(operand) ? registerAbsolute(a.registerByte(operand))
                                              : a.constantAbsolute();
  return applyModifiers(std::move(base), absolute, a.negate(operand));
}

}  // namespace

OperandText temporaryName(const ShaderTranslator& t, uint32_t reg, bool relative) {
  if (!t.info.dynamicRegisters) return operandText(FMT_COMPILE("r{}"), reg);
  if (relative) return operandText(FMT_COMPILE("r[({} + aL) & 63]"), reg);
  return operandText(FMT_COMPILE("r[{}]"), reg);
}

OperandText vectorOperand(const ShaderTranslator& t, const AluWords& a, unsigned operand) {
  uint32_t swizzle = a.swizzle(operand);
  OperandText text = operandBase(t, a, operand);
  text.append('.');
  for (unsigned i = 0; i < 4; ++i) text.append(kComponentLetters[swizzleComponent(swizzle, i)]);
  return wrapOperand(a, operand, std::move(text));
}

OperandText scalarOperand(const ShaderTranslator& t, const AluWords& a) {
  return wrapOperand(a, 3, operandBase(t, a, 3));
}

std::pair<OperandText, OperandText> scalarConstantOperands(const ShaderTranslator& t, const AluWords& a) {
  // The two operands share one abs flag and one negate flag.
  bool absolute = a.constantAbsolute();
  bool negate = a.negate(3);
  OperandText constant =
      constantOperand(t, a.registerByte(3), constantRelative(a, 3), a.constantAddressAbsolute());
  uint32_t reg = a.scalarConstantOpRegister();
  OperandText temporary =
      t.info.dynamicRegisters ? operandText(FMT_COMPILE("r[{}]"), reg) : operandText(FMT_COMPILE("r{}"), reg);
  return {applyModifiers(std::move(constant), absolute, negate), applyModifiers(std::move(temporary), absolute, negate)};
}

OperandText constantOperand(const ShaderTranslator& t, uint32_t index, bool relative, bool absolute) {
  const auto& literals = t.program.floatLiterals;
  if (relative) {
    std::string_view indexRegister = absolute ? "a0" : "aL";
    // tzConstRel exists only when there are literals; it lets a relative
    // read land on a literal register and still see the literal value.
    if (!literals.empty()) return operandText(FMT_COMPILE("tzConstRel({} + {})"), index, indexRegister);
    return operandText(FMT_COMPILE("tz_{}Const({} + {})"), t.isPixelShader() ? "PS" : "VS", index, indexRegister);
  }
  if (literals.contains(index)) return operandText(FMT_COMPILE("tzLiteral{}"), index);
  return operandText(FMT_COMPILE("tz_{}[{}]"), t.isPixelShader() ? "PC" : "VC", index);
}

// != and >= go through prelude functions because their NaN behaviour differs
// between the HLSL operators on the two targets and the console.
OperandText compareText(std::string_view left, std::string_view op, std::string_view right) {
  if (op == "!=") return operandText(FMT_COMPILE("tz_Ne({}, {})"), left, right);
  if (op == ">=") return operandText(FMT_COMPILE("tz_Ge({}, {})"), left, right);
  return operandText(FMT_COMPILE("{} {} {}"), left, op, right);
}

OperandText boolConstantOperand(const ShaderTranslator& t, uint32_t index, bool wanted) {
  if (std::optional<bool> literal = t.program.boolLiterals.find(index)) return *literal == wanted ? "true" : "false";
  return operandText(FMT_COMPILE("{}tz_BoolConst({})"), wanted ? "" : "!", index);
}

OperandText loopConstantOperand(const ShaderTranslator& t, uint32_t index) {
  auto literal = t.program.loopConstants.find(index);
  if (literal != t.program.loopConstants.end()) return operandText(FMT_COMPILE("0x{:X}u"), literal->second);
  return operandText(FMT_COMPILE("tz_LoopConst({})"), index);
}

}  // namespace quillwork
