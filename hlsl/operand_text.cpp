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
std::string operandBase(const ShaderTranslator& t, const AluWords& a, unsigned operand) {
  uint32_t byte = a.registerByte(operand);
  if (a.selectsTemporary(operand)) {
    return temporaryName(t, registerNumber(byte), registerRelative(byte));
  }
  return constantOperand(t, byte, constantRelative(a, operand), a.constantAddressAbsolute());
}

std::string applyModifiers(std::string text, bool absolute, bool negate) {
  if (absolute) text = fmt::format(FMT_COMPILE("abs({})"), text);
  if (negate) text = fmt::format(FMT_COMPILE("(-{})"), text);
  return text;
}

std::string wrapOperand(const AluWords& a, unsigned operand, std::string base) {
  bool absolute = a.selectsTemporary(operand) ? registerAbsolute(a.registerByte(operand))
                                              : a.constantAbsolute();
  return applyModifiers(std::move(base), absolute, a.negate(operand));
}

}  // namespace

std::string temporaryName(const ShaderTranslator& t, uint32_t reg, bool relative) {
  if (!t.info.dynamicRegisters) return fmt::format(FMT_COMPILE("r{}"), reg);
  if (relative) return fmt::format(FMT_COMPILE("r[({} + aL) & 63]"), reg);
  return fmt::format(FMT_COMPILE("r[{}]"), reg);
}

std::string vectorOperand(const ShaderTranslator& t, const AluWords& a, unsigned operand) {
  uint32_t swizzle = a.swizzle(operand);
  std::string text = operandBase(t, a, operand);
  text.push_back('.');
  for (unsigned i = 0; i < 4; ++i) text.push_back(kComponentLetters[swizzleComponent(swizzle, i)]);
  return wrapOperand(a, operand, std::move(text));
}

std::string scalarOperand(const ShaderTranslator& t, const AluWords& a) {
  return wrapOperand(a, 3, operandBase(t, a, 3));
}

std::pair<std::string, std::string> scalarConstantOperands(const ShaderTranslator& t, const AluWords& a) {
  // The two operands share one abs flag and one negate flag.
  bool absolute = a.constantAbsolute();
  bool negate = a.negate(3);
  std::string constant =
      constantOperand(t, a.registerByte(3), constantRelative(a, 3), a.constantAddressAbsolute());
  uint32_t reg = a.scalarConstantOpRegister();
  std::string temporary = t.info.dynamicRegisters ? fmt::format(FMT_COMPILE("r[{}]"), reg) : fmt::format(FMT_COMPILE("r{}"), reg);
  return {applyModifiers(std::move(constant), absolute, negate), applyModifiers(std::move(temporary), absolute, negate)};
}

std::string constantOperand(const ShaderTranslator& t, uint32_t index, bool relative, bool absolute) {
  const auto& literals = t.program.floatLiterals;
  if (relative) {
    std::string_view indexRegister = absolute ? "a0" : "aL";
    // tzConstRel exists only when there are literals; it lets a relative
    // read land on a literal register and still see the literal value.
    if (!literals.empty()) return fmt::format(FMT_COMPILE("tzConstRel({} + {})"), index, indexRegister);
    return fmt::format(FMT_COMPILE("tz_{}Const({} + {})"), t.isPixelShader() ? "PS" : "VS", index, indexRegister);
  }
  if (literals.count(uint16_t(index)) != 0) return fmt::format(FMT_COMPILE("tzLiteral{}"), index);
  return fmt::format(FMT_COMPILE("tz_{}[{}]"), t.isPixelShader() ? "PC" : "VC", index);
}

// != and >= go through prelude functions because their NaN behaviour differs
// between the HLSL operators on the two targets and the console.
std::string compareText(std::string_view left, std::string_view op, std::string_view right) {
  if (op == "!=") return fmt::format(FMT_COMPILE("tz_Ne({}, {})"), left, right);
  if (op == ">=") return fmt::format(FMT_COMPILE("tz_Ge({}, {})"), left, right);
  return fmt::format(FMT_COMPILE("{} {} {}"), left, op, right);
}

std::string boolConstantOperand(const ShaderTranslator& t, uint32_t index, bool wanted) {
  if (std::optional<bool> literal = t.program.boolLiterals.find(index)) return *literal == wanted ? "true" : "false";
  return fmt::format(FMT_COMPILE("{}tz_BoolConst({})"), wanted ? "" : "!", index);
}

std::string loopConstantOperand(const ShaderTranslator& t, uint32_t index) {
  auto literal = t.program.loopConstants.find(index);
  if (literal != t.program.loopConstants.end()) return fmt::format(FMT_COMPILE("0x{:X}u"), literal->second);
  return fmt::format(FMT_COMPILE("tz_LoopConst({})"), index);
}

}  // namespace quillwork
