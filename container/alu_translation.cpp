// One Xenos ALU instruction issues a vector and a scalar operation together.
// Both read their operands before either result is stored, so every
// instruction becomes a brace-scoped block that loads operands into locals,
// computes the vector result, then the scalar result, and writes last. The
// arithmetic with the console's rules lives in prelude functions; this file
// only picks them and builds the operand texts.
#include "container/alu_translation.h"

#include <array>

#include <fmt/format.h>

namespace quillwork {
namespace {

constexpr char kComponents[] = "xyzw";

// The letters of a write mask, x y z w in that order.
std::string maskLetters(uint32_t mask) {
  std::string letters;
  for (unsigned i = 0; i < 4; ++i) {
    if (bit(mask, i)) letters.push_back(kComponents[i]);
  }
  return letters;
}

// ---------------------------------------------------------------------------
// Opcode tables

enum class VectorEffect : uint8_t { None, PredicateSet, Kill, SetAddress };

struct VectorOp {
  uint8_t operands = 0;
  const char* expression = nullptr;  // nullptr: not an opcode the console defines
  VectorEffect effect = VectorEffect::None;
  const char* compareOp = nullptr;  // predicate set and kill
};

constexpr std::array<VectorOp, 32> kVectorOps = [] {
  std::array<VectorOp, 32> op{};
  op[0] = {2, "kv1 + kv2"};
  op[1] = {2, "tz_Mul(kv1, kv2)"};
  op[2] = {2, "tz_Max(kv1, kv2)"};
  op[3] = {2, "tz_Min(kv1, kv2)"};
  op[4] = {2, "float4(kv1 == kv2)"};
  op[5] = {2, "float4(kv1 > kv2)"};
  op[6] = {2, "float4(tz_Ge(kv1, kv2))"};
  op[7] = {2, "float4(tz_Ne(kv1, kv2))"};
  op[8] = {1, "kv1 - floor(kv1)"};
  op[9] = {1, "trunc(kv1)"};
  op[10] = {1, "floor(kv1)"};
  op[11] = {3, "tz_Mul(kv1, kv2) + kv3"};
  op[12] = {3, "select(kv1 == 0.0, kv2, kv3)"};
  op[13] = {3, "select(tz_Ge(kv1, 0.0), kv2, kv3)"};
  op[14] = {3, "select(kv1 > 0.0, kv2, kv3)"};
  op[15] = {2, "tz_Dot4(kv1, kv2).xxxx"};
  op[16] = {2, "tz_Dot3(kv1, kv2).xxxx"};
  op[17] = {3, "tz_Dot2Add(kv1, kv2, kv3).xxxx"};
  op[18] = {1, "tz_Cube(kv1)"};
  op[19] = {1, "tz_Max4(kv1).xxxx"};
  constexpr const char* kPredicate = "select(and(kv1.x == 0.0, {}), 0.0, kv1.x + 1.0).xxxx";
  op[20] = {2, kPredicate, VectorEffect::PredicateSet, "=="};
  op[21] = {2, kPredicate, VectorEffect::PredicateSet, "!="};
  op[22] = {2, kPredicate, VectorEffect::PredicateSet, ">"};
  op[23] = {2, kPredicate, VectorEffect::PredicateSet, ">="};
  constexpr const char* kKill = "select(tz, 1.0, 0.0).xxxx";
  op[24] = {2, kKill, VectorEffect::Kill, "=="};
  op[25] = {2, kKill, VectorEffect::Kill, ">"};
  op[26] = {2, kKill, VectorEffect::Kill, ">="};
  op[27] = {2, kKill, VectorEffect::Kill, "!="};
  op[28] = {2, "tz_Dst(kv1, kv2)"};
  op[29] = {2, "tz_Max(kv1, kv2)", VectorEffect::SetAddress};
  return op;
}();

enum class ScalarOperands : uint8_t {
  Source,                // ka_ and kb_ from two components of source 3
  None,                  // nothing is read
  ConstantAndTemporary,  // ka_ from a constant, kb_ from a temporary (42-47)
  Retain,                // the operation keeps ps and emits nothing
};

enum class ScalarEffect : uint8_t { None, PredicateSet, Kill, SetAddress };

struct ScalarOp {
  const char* expression = nullptr;  // nullptr: not an opcode the console defines
  ScalarOperands operands = ScalarOperands::Source;
  ScalarEffect effect = ScalarEffect::None;
  std::array<const char*, 2> before{};  // fixed lines ahead of the ps assignment
  const char* compareOp = nullptr;      // 27-30: "bool ksp = ..." through compareText
};

constexpr std::array<ScalarOp, 64> kScalarOps = [] {
  using O = ScalarOperands;
  using E = ScalarEffect;
  std::array<ScalarOp, 64> op{};
  op[0] = {"ka_ + kb_"};
  op[1] = {"ka_ + ps"};
  op[2] = {"tz_Muls(ka_, kb_)"};
  op[3] = {"tz_Muls(ka_, ps)"};
  op[4] = {"tz_MulsPrev2(ka_, kb_, ps)"};
  op[5] = {"select(tz_Ge(ka_, kb_), ka_, kb_)"};
  op[6] = {"select(ka_ < kb_, ka_, kb_)"};
  op[7] = {"select(ka_ == 0.0, 1.0, 0.0)"};
  op[8] = {"select(ka_ > 0.0, 1.0, 0.0)"};
  op[9] = {"select(tz_Ge(ka_, 0.0), 1.0, 0.0)"};
  op[10] = {"select(tz_Ne(ka_, 0.0), 1.0, 0.0)"};
  op[11] = {"(ka_ - floor(ka_))"};
  op[12] = {"trunc(ka_)"};
  op[13] = {"floor(ka_)"};
  op[14] = {"tz_Exp(ka_)"};
  op[15] = {"tz_LogC(ka_)"};
  op[16] = {"tz_Log(ka_)"};
  op[17] = {"tz_RcpC(ka_)"};
  op[18] = {"tz_RcpF(ka_)"};
  op[19] = {"tz_Rcp(ka_)"};
  op[20] = {"tz_RsqC(ka_)"};
  op[21] = {"tz_RsqF(ka_)"};
  op[22] = {"tz_Rsq(ka_)"};
  // The address register takes the rounded value for 23 and the floor for 24.
  op[23] = {"select(tz_Ge(ka_, kb_), ka_, kb_)", O::Source, E::SetAddress,
            {"int ksa = int(floor(clamp(ka_, -256.0, 255.0) + 0.5));"}};
  op[24] = {"select(tz_Ge(ka_, kb_), ka_, kb_)", O::Source, E::SetAddress,
            {"int ksa = int(floor(clamp(ka_, -256.0, 255.0)));"}};
  op[25] = {"ka_ - kb_"};
  op[26] = {"ka_ - ps"};
  constexpr const char* kPredicate = "select(ksp, 0.0, 1.0)";
  op[27] = {kPredicate, O::Source, E::PredicateSet, {}, "=="};
  op[28] = {kPredicate, O::Source, E::PredicateSet, {}, "!="};
  op[29] = {kPredicate, O::Source, E::PredicateSet, {}, ">"};
  op[30] = {kPredicate, O::Source, E::PredicateSet, {}, ">="};
  op[31] = {"select(ksp, 0.0, select(ka_ == 0.0, 1.0, ka_))", O::Source, E::PredicateSet,
            {"bool ksp = ka_ == 1.0;"}};
  op[32] = {"select(ksp, 0.0, kst)", O::Source, E::PredicateSet,
            {"float kst = ka_ - 1.0;", "bool ksp = kst <= 0.0;"}};
  op[33] = {"TZ_FLT_MAX", O::None, E::PredicateSet, {"bool ksp = false;"}};
  op[34] = {"select(ksp, 0.0, ka_)", O::Source, E::PredicateSet, {"bool ksp = ka_ == 0.0;"}};
  constexpr const char* kKill = "select(ksk, 1.0, 0.0)";
  op[35] = {kKill, O::Source, E::Kill, {"bool ksk = ka_ == 0.0;"}};
  op[36] = {kKill, O::Source, E::Kill, {"bool ksk = ka_ > 0.0;"}};
  op[37] = {kKill, O::Source, E::Kill, {"bool ksk = tz_Ge(ka_, 0.0);"}};
  op[38] = {kKill, O::Source, E::Kill, {"bool ksk = tz_Ne(ka_, 0.0);"}};
  op[39] = {kKill, O::Source, E::Kill, {"bool ksk = ka_ == 1.0;"}};
  op[40] = {"tz_Sqrt(ka_)"};
  op[42] = {"tz_Muls(ka_, kb_)", O::ConstantAndTemporary};
  op[43] = {"tz_Muls(ka_, kb_)", O::ConstantAndTemporary};
  op[44] = {"ka_ + kb_", O::ConstantAndTemporary};
  op[45] = {"ka_ + kb_", O::ConstantAndTemporary};
  op[46] = {"ka_ - kb_", O::ConstantAndTemporary};
  op[47] = {"ka_ - kb_", O::ConstantAndTemporary};
  op[48] = {"sin(ka_)"};
  op[49] = {"cos(ka_)"};
  op[50] = {"ps", O::Retain};
  return op;
}();

// ---------------------------------------------------------------------------
// Operands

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
  if (absolute) text = fmt::format("abs({})", text);
  if (negate) text = fmt::format("(-{})", text);
  return text;
}

std::string wrapOperand(const AluWords& a, unsigned operand, std::string base) {
  bool absolute = a.selectsTemporary(operand) ? registerAbsolute(a.registerByte(operand))
                                              : a.constantAbsolute();
  return applyModifiers(std::move(base), absolute, a.negate(operand));
}

// The scalar unit reads two components of source 3: A through the last
// swizzle field, B through the first.
char scalarComponentA(const AluWords& a) { return kComponents[swizzleComponent(a.swizzle(3), 3)]; }
char scalarComponentB(const AluWords& a) { return kComponents[swizzleComponent(a.swizzle(3), 0)]; }

// ---------------------------------------------------------------------------
// The two halves of the instruction

struct ComponentSets {
  uint32_t vector = 0;
  uint32_t scalar = 0;
  uint32_t one = 0;
  uint32_t zero = 0;
};

// An export writes each component once: a component that both units would
// write becomes 1.0, and with bit 14 the components neither writes become 0.0.
ComponentSets componentSets(const AluWords& a) {
  uint32_t v = a.vectorWriteMask();
  uint32_t s = a.scalarWriteMask();
  if (!a.exports()) return {v, s, 0, 0};
  uint32_t zero = a.scalarDestRelative() ? (~(v | s) & 0xFu) : 0u;
  return {v & ~s, s & ~v, v & s, zero};
}

// Returns whether the vector half computed an address ("ka") that the
// scalar half must store once it has read its own operands.
bool emitVectorOperation(ShaderTranslator& t, const AluWords& a, uint32_t vectorComponents) {
  uint32_t opcode = a.vectorOpcode();
  const VectorOp& op = kVectorOps[opcode];
  if (op.expression == nullptr) {
    // The analysis rejects these before any text is written.
    setError(t, fmt::format("unknown vector opcode {}", opcode));
    return false;
  }
  // Predicate sets, kills and the address write have effects beyond the
  // result, so they run even when no component is written.
  if (vectorComponents == 0 && op.effect == VectorEffect::None) return false;

  for (unsigned i = 1; i <= op.operands; ++i) {
    emit(t, "float4 kv{} = {};", i, vectorOperand(t, a, i));
  }
  std::string expression = op.expression;
  switch (op.effect) {
    case VectorEffect::PredicateSet:
      emit(t, "bool kp = and(kv1.w == 0.0, {});", compareText("kv2.w", op.compareOp, "0.0"));
      expression = fmt::format(fmt::runtime(op.expression), compareText("kv2.x", op.compareOp, "0.0"));
      break;
    case VectorEffect::Kill:
      emit(t, "bool tz = any({});", compareText("kv1", op.compareOp, "kv2"));
      if (t.isPixelShader()) emitLine(t, "if (tz) discard;");
      break;
    case VectorEffect::SetAddress:
      emitLine(t, "int ka = int(floor(clamp(kv1.w, -256.0, 255.0) + 0.5));");
      break;
    case VectorEffect::None:
      break;
  }
  if (a.vectorClamp()) {
    emit(t, "float4 kvr = saturate({});", expression);
  } else {
    emit(t, "float4 kvr = {};", expression);
  }
  if (op.effect == VectorEffect::PredicateSet) {
    emitLine(t, "p0 = kp;");
    t.p0Written = true;
  }
  return op.effect == VectorEffect::SetAddress;
}

void loadScalarOperands(ShaderTranslator& t, const AluWords& a, ScalarOperands kind) {
  char componentA = scalarComponentA(a);
  char componentB = scalarComponentB(a);
  if (kind == ScalarOperands::Source) {
    emit(t, "float4 ksv = {};", scalarOperand(t, a));
    emit(t, "float ka_ = ksv.{};", componentA);
    emit(t, "float kb_ = ksv.{};", componentB);
    return;
  }
  if (kind != ScalarOperands::ConstantAndTemporary) return;
  // The two-operand forms share one abs flag and one negate flag.
  bool absolute = a.constantAbsolute();
  bool negate = a.negate(3);
  std::string constant = constantOperand(t, a.registerByte(3), constantRelative(a, 3),
                                         a.constantAddressAbsolute());
  uint32_t reg = a.scalarConstantOpRegister();
  std::string temporary = t.dynamicRegisters ? fmt::format("r[{}]", reg) : fmt::format("r{}", reg);
  emit(t, "float ka_ = {}.{};", applyModifiers(std::move(constant), absolute, negate), componentA);
  emit(t, "float kb_ = {}.{};", applyModifiers(std::move(temporary), absolute, negate), componentB);
}

void emitScalarOperation(ShaderTranslator& t, const AluWords& a, bool storeVectorAddress) {
  uint32_t opcode = a.scalarOpcode();
  const ScalarOp& op = kScalarOps[opcode];
  if (op.expression == nullptr) {
    // The analysis rejects these before any text is written.
    setError(t, fmt::format("unknown scalar opcode {}", opcode));
    return;
  }
  loadScalarOperands(t, a, op.operands);
  // The vector half's a0 is stored only now, when the scalar half has read
  // operands that may be relative to the a0 the instruction started with,
  // and before the scalar half's own a0, which wins when both set it.
  if (storeVectorAddress) emitLine(t, "a0 = ka;");
  if (op.operands == ScalarOperands::Retain) return;
  if (op.compareOp != nullptr) emit(t, "bool ksp = {};", compareText("ka_", op.compareOp, "0.0"));
  for (const char* line : op.before) {
    if (line != nullptr) emitLine(t, line);
  }
  emit(t, "ps = {};", op.expression);
  switch (op.effect) {
    case ScalarEffect::PredicateSet:
      emitLine(t, "p0 = ksp;");
      t.p0Written = true;
      break;
    case ScalarEffect::SetAddress:
      emitLine(t, "a0 = ksa;");
      break;
    case ScalarEffect::Kill:
      if (t.isPixelShader()) emitLine(t, "if (ksk) discard;");
      break;
    case ScalarEffect::None:
      break;
  }
}

void emitWrites(ShaderTranslator& t, const AluWords& a, const ComponentSets& sets) {
  std::string_view scalarResult = a.scalarClamp() ? "saturate(ps)" : "ps";
  if (!a.exports()) {
    if (sets.vector != 0) {
      std::string m = maskLetters(sets.vector);
      emit(t, "{}.{} = kvr.{};", temporaryName(t, a.vectorDest(), a.vectorDestRelative()), m, m);
    }
    if (sets.scalar != 0) {
      emit(t, "{}.{} = {};", temporaryName(t, a.scalarDest(), a.scalarDestRelative()),
           maskLetters(sets.scalar), scalarResult);
    }
    return;
  }
  std::string destination = exportRegisterName(t, a.vectorDest());
  if (destination.empty()) {
    setError(t, fmt::format("export to unknown register {}", a.vectorDest()));
    return;
  }
  if (sets.vector != 0) {
    std::string m = maskLetters(sets.vector);
    emit(t, "{}.{} = kvr.{};", destination, m, m);
  }
  if (sets.scalar != 0) emit(t, "{}.{} = {};", destination, maskLetters(sets.scalar), scalarResult);
  if (sets.zero != 0) emit(t, "{}.{} = 0.0;", destination, maskLetters(sets.zero));
  if (sets.one != 0) emit(t, "{}.{} = 1.0;", destination, maskLetters(sets.one));
}

}  // namespace

void translateAlu(ShaderTranslator& t, const AluWords& a) {
  openGuard(t, a.predicated(), a.predicateCondition());
  emitLine(t, "{");
  ++t.indent;
  ComponentSets sets = componentSets(a);
  bool vectorAddress = emitVectorOperation(t, a, sets.vector);
  emitScalarOperation(t, a, vectorAddress);
  emitWrites(t, a, sets);
  --t.indent;
  emitLine(t, "}");
}

std::string vectorOperand(const ShaderTranslator& t, const AluWords& a, unsigned operand) {
  uint32_t swizzle = a.swizzle(operand);
  std::string text = operandBase(t, a, operand);
  text.push_back('.');
  for (unsigned i = 0; i < 4; ++i) text.push_back(kComponents[swizzleComponent(swizzle, i)]);
  return wrapOperand(a, operand, std::move(text));
}

std::string scalarOperand(const ShaderTranslator& t, const AluWords& a) {
  return wrapOperand(a, 3, operandBase(t, a, 3));
}

std::string constantOperand(const ShaderTranslator& t, uint32_t index, bool relative,
                            bool absolute) {
  const auto& literals = t.program.floatLiterals;
  if (relative) {
    std::string_view indexRegister = absolute ? "a0" : "aL";
    // tzConstRel exists only when there are literals; it lets a relative
    // read land on a literal register and still see the literal value.
    if (!literals.empty()) return fmt::format("tzConstRel({} + {})", index, indexRegister);
    return fmt::format("tz_{}Const({} + {})", t.isPixelShader() ? "PS" : "VS", index,
                       indexRegister);
  }
  if (literals.count(uint16_t(index)) != 0) return fmt::format("tzLiteral{}", index);
  return fmt::format("tz_{}[{}]", t.isPixelShader() ? "PC" : "VC", index);
}

std::string temporaryName(const ShaderTranslator& t, uint32_t reg, bool relative) {
  if (!t.dynamicRegisters) return fmt::format("r{}", reg);
  if (relative) return fmt::format("r[({} + aL) & 63]", reg);
  return fmt::format("r[{}]", reg);
}

// != and >= go through prelude functions because their NaN behaviour differs
// between the HLSL operators on the two targets and the console.
std::string compareText(std::string_view left, std::string_view op, std::string_view right) {
  if (op == "!=") return fmt::format("tz_Ne({}, {})", left, right);
  if (op == ">=") return fmt::format("tz_Ge({}, {})", left, right);
  return fmt::format("{} {} {}", left, op, right);
}

std::string exportRegisterName(const ShaderTranslator& t, uint32_t reg) {
  if (reg >= 32 && reg <= 37) return "oMemExport";
  if (t.isPixelShader()) {
    if (reg <= 3) return fmt::format("oC{}", reg);
    if (reg == 61) return "oDepthV";
    return {};
  }
  if (reg == 62) return "oPos";
  if (reg == 63) return "oMisc";
  if (reg > 15) return {};
  // Interpolator registers go to the fixed slot their semantic maps to, so
  // that every vertex shader's outputs line up with every pixel shader's inputs.
  auto slot = t.exportMap.find(reg);
  if (slot == t.exportMap.end()) return "oUnlinked";
  if (slot->second < 16) return fmt::format("{}T{}", "o", slot->second);
  if (slot->second < 18) return fmt::format("{}D{}", "o", slot->second - 16);
  return fmt::format("{}P{}", "o", slot->second - 17);
}

std::string boolConstantOperand(const ShaderTranslator& t, uint32_t index, bool wanted) {
  auto literal = t.program.boolLiterals.find(index);
  if (literal != t.program.boolLiterals.end()) return literal->second == wanted ? "true" : "false";
  return fmt::format("{}tz_BoolConst({})", wanted ? "" : "!", index);
}

std::string loopConstantOperand(const ShaderTranslator& t, uint32_t index) {
  auto literal = t.program.loopConstants.find(index);
  if (literal != t.program.loopConstants.end()) return fmt::format("0x{:X}u", literal->second);
  return fmt::format("tz_LoopConst({})", index);
}

void openGuard(ShaderTranslator& t, bool predicated, uint32_t condition) {
  int32_t wanted = predicated ? int32_t(condition & 1u) : -1;
  if (wanted == t.openGuard) return;
  closeGuard(t);
  if (!predicated) return;
  emit(t, "if ({}p0)", wanted == 1 ? "" : "!");
  emitLine(t, "{");
  ++t.indent;
  t.openGuard = wanted;
}

void closeGuard(ShaderTranslator& t) {
  t.p0Written = false;
  if (t.openGuard < 0) return;
  --t.indent;
  emitLine(t, "}");
  t.openGuard = -1;
}

void writeFetchResult(ShaderTranslator& t, uint32_t reg, bool relative, uint32_t destSwizzle,
                      std::string_view source) {
  std::string destination = temporaryName(t, reg, relative);
  for (unsigned i = 0; i < 4; ++i) {
    uint32_t selector = bits(destSwizzle, 3 * i, 3);
    if (selector == 7) continue;
    if (selector <= 3) {
      emit(t, "{}.{} = {}.{};", destination, kComponents[i], source, kComponents[selector]);
    } else if (selector == 5) {
      emit(t, "{}.{} = 1.0;", destination, kComponents[i]);
    } else {
      emit(t, "{}.{} = 0.0;", destination, kComponents[i]);
    }
  }
}

}  // namespace quillwork
