// One Xenos ALU instruction issues a vector and a scalar operation together.
// Both read their operands before either result is stored, so every
// instruction becomes a brace-scoped block that loads operands into locals,
// computes the vector result, then the scalar result, and writes last. The
// arithmetic with the console's rules lives in prelude functions; this file
// only picks them and builds the operand texts.
#include "hlsl/alu_emitter.h"

#include <array>

#include <fmt/format.h>

#include "hlsl/interpolator_slots.h"
#include "hlsl/operand_text.h"
#include "hlsl/predicate_guard.h"

namespace quillwork {
namespace {

// The letters of a write mask (bits 0-3), x y z w in that order.
std::string_view maskLetters(uint32_t mask) {
  static constexpr std::string_view kLetters[16] = {"",   "x",   "y",   "xy",   "z",   "xz",   "yz",   "xyz",
                                                     "w", "xw", "yw", "xyw", "zw", "xzw", "yzw", "xyzw"};
  return kLetters[mask & 0xFu];
}

// ---------------------------------------------------------------------------
// Opcode tables

enum class VectorEffect : uint8_t { None, PredicateSet, Kill, SetAddress };

struct VectorOp {
  const char* expression = nullptr;  // nullptr: not an opcode the console defines
  VectorEffect effect = VectorEffect::None;
  const char* compareOp = nullptr;  // predicate set and kill
};

constexpr std::array<VectorOp, kVectorOpcodeCount> kVectorOps = [] {
  std::array<VectorOp, kVectorOpcodeCount> op{};
  op[kVectorAdd] = {"kv1 + kv2"};
  op[kVectorMul] = {"tz_Mul(kv1, kv2)"};
  op[kVectorMax] = {"tz_Max(kv1, kv2)"};
  op[kVectorMin] = {"tz_Min(kv1, kv2)"};
  op[kVectorSetEq] = {"float4(kv1 == kv2)"};
  op[kVectorSetGt] = {"float4(kv1 > kv2)"};
  op[kVectorSetGe] = {"float4(tz_Ge(kv1, kv2))"};
  op[kVectorSetNe] = {"float4(tz_Ne(kv1, kv2))"};
  op[kVectorFrac] = {"kv1 - floor(kv1)"};
  op[kVectorTrunc] = {"trunc(kv1)"};
  op[kVectorFloor] = {"floor(kv1)"};
  op[kVectorMad] = {"tz_Mul(kv1, kv2) + kv3"};
  op[kVectorCndEq] = {"select(kv1 == 0.0, kv2, kv3)"};
  op[kVectorCndGe] = {"select(tz_Ge(kv1, 0.0), kv2, kv3)"};
  op[kVectorCndGt] = {"select(kv1 > 0.0, kv2, kv3)"};
  op[kVectorDot4] = {"tz_Dot4(kv1, kv2).xxxx"};
  op[kVectorDot3] = {"tz_Dot3(kv1, kv2).xxxx"};
  op[kVectorDot2Add] = {"tz_Dot2Add(kv1, kv2, kv3).xxxx"};
  op[kVectorCube] = {"tz_Cube(kv1)"};
  op[kVectorMax4] = {"tz_Max4(kv1).xxxx"};
  constexpr const char* kPredicate = "select(and(kv1.x == 0.0, {}), 0.0, kv1.x + 1.0).xxxx";
  op[kVectorPredSetEqPush] = {kPredicate, VectorEffect::PredicateSet, "=="};
  op[kVectorPredSetNePush] = {kPredicate, VectorEffect::PredicateSet, "!="};
  op[kVectorPredSetGtPush] = {kPredicate, VectorEffect::PredicateSet, ">"};
  op[kVectorPredSetGePush] = {kPredicate, VectorEffect::PredicateSet, ">="};
  constexpr const char* kKill = "select(tz, 1.0, 0.0).xxxx";
  op[kVectorKillEq] = {kKill, VectorEffect::Kill, "=="};
  op[kVectorKillGt] = {kKill, VectorEffect::Kill, ">"};
  op[kVectorKillGe] = {kKill, VectorEffect::Kill, ">="};
  op[kVectorKillNe] = {kKill, VectorEffect::Kill, "!="};
  op[kVectorDst] = {"tz_Dst(kv1, kv2)"};
  op[kVectorMaxA] = {"tz_Max(kv1, kv2)", VectorEffect::SetAddress};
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

constexpr std::array<ScalarOp, kScalarOpcodeCount> kScalarOps = [] {
  using O = ScalarOperands;
  using E = ScalarEffect;
  std::array<ScalarOp, kScalarOpcodeCount> op{};
  op[kScalarAdd] = {"ka_ + kb_"};
  op[kScalarAddPrev] = {"ka_ + ps"};
  op[kScalarMul] = {"tz_Muls(ka_, kb_)"};
  op[kScalarMulPrev] = {"tz_Muls(ka_, ps)"};
  op[kScalarMulPrev2] = {"tz_MulsPrev2(ka_, kb_, ps)"};
  op[kScalarMax] = {"select(tz_Ge(ka_, kb_), ka_, kb_)"};
  op[kScalarMin] = {"select(ka_ < kb_, ka_, kb_)"};
  op[kScalarSetEq] = {"select(ka_ == 0.0, 1.0, 0.0)"};
  op[kScalarSetGt] = {"select(ka_ > 0.0, 1.0, 0.0)"};
  op[kScalarSetGe] = {"select(tz_Ge(ka_, 0.0), 1.0, 0.0)"};
  op[kScalarSetNe] = {"select(tz_Ne(ka_, 0.0), 1.0, 0.0)"};
  op[kScalarFrac] = {"(ka_ - floor(ka_))"};
  op[kScalarTrunc] = {"trunc(ka_)"};
  op[kScalarFloor] = {"floor(ka_)"};
  op[kScalarExp] = {"tz_Exp(ka_)"};
  op[kScalarLogClamp] = {"tz_LogC(ka_)"};
  op[kScalarLog] = {"tz_Log(ka_)"};
  op[kScalarRcpClamp] = {"tz_RcpC(ka_)"};
  op[kScalarRcpFixed] = {"tz_RcpF(ka_)"};
  op[kScalarRcp] = {"tz_Rcp(ka_)"};
  op[kScalarRsqClamp] = {"tz_RsqC(ka_)"};
  op[kScalarRsqFixed] = {"tz_RsqF(ka_)"};
  op[kScalarRsq] = {"tz_Rsq(ka_)"};
  // The address register takes the rounded value for 23 and the floor for 24.
  op[kScalarMaxA] = {"select(tz_Ge(ka_, kb_), ka_, kb_)", O::Source, E::SetAddress,
            {"int ksa = int(floor(clamp(ka_, -256.0, 255.0) + 0.5));"}};
  op[kScalarMaxAFloor] = {"select(tz_Ge(ka_, kb_), ka_, kb_)", O::Source, E::SetAddress,
            {"int ksa = int(floor(clamp(ka_, -256.0, 255.0)));"}};
  op[kScalarSub] = {"ka_ - kb_"};
  op[kScalarSubPrev] = {"ka_ - ps"};
  constexpr const char* kPredicate = "select(ksp, 0.0, 1.0)";
  op[kScalarPredSetEq] = {kPredicate, O::Source, E::PredicateSet, {}, "=="};
  op[kScalarPredSetNe] = {kPredicate, O::Source, E::PredicateSet, {}, "!="};
  op[kScalarPredSetGt] = {kPredicate, O::Source, E::PredicateSet, {}, ">"};
  op[kScalarPredSetGe] = {kPredicate, O::Source, E::PredicateSet, {}, ">="};
  op[kScalarPredSetInv] = {"select(ksp, 0.0, select(ka_ == 0.0, 1.0, ka_))", O::Source, E::PredicateSet,
            {"bool ksp = ka_ == 1.0;"}};
  op[kScalarPredSetPop] = {"select(ksp, 0.0, kst)", O::Source, E::PredicateSet,
            {"float kst = ka_ - 1.0;", "bool ksp = kst <= 0.0;"}};
  op[kScalarPredSetClear] = {"TZ_FLT_MAX", O::None, E::PredicateSet, {"bool ksp = false;"}};
  op[kScalarPredSetRestore] = {"select(ksp, 0.0, ka_)", O::Source, E::PredicateSet, {"bool ksp = ka_ == 0.0;"}};
  constexpr const char* kKill = "select(ksk, 1.0, 0.0)";
  op[kScalarKillEq] = {kKill, O::Source, E::Kill, {"bool ksk = ka_ == 0.0;"}};
  op[kScalarKillGt] = {kKill, O::Source, E::Kill, {"bool ksk = ka_ > 0.0;"}};
  op[kScalarKillGe] = {kKill, O::Source, E::Kill, {"bool ksk = tz_Ge(ka_, 0.0);"}};
  op[kScalarKillNe] = {kKill, O::Source, E::Kill, {"bool ksk = tz_Ne(ka_, 0.0);"}};
  op[kScalarKillOne] = {kKill, O::Source, E::Kill, {"bool ksk = ka_ == 1.0;"}};
  op[kScalarSqrt] = {"tz_Sqrt(ka_)"};
  op[kScalarMulConst0] = {"tz_Muls(ka_, kb_)", O::ConstantAndTemporary};
  op[kScalarMulConst1] = {"tz_Muls(ka_, kb_)", O::ConstantAndTemporary};
  op[kScalarAddConst0] = {"ka_ + kb_", O::ConstantAndTemporary};
  op[kScalarAddConst1] = {"ka_ + kb_", O::ConstantAndTemporary};
  op[kScalarSubConst0] = {"ka_ - kb_", O::ConstantAndTemporary};
  op[kScalarSubConst1] = {"ka_ - kb_", O::ConstantAndTemporary};
  op[kScalarSin] = {"sin(ka_)"};
  op[kScalarCos] = {"cos(ka_)"};
  op[kScalarRetainPrev] = {"ps", O::Retain};
  return op;
}();

// The scalar unit reads two components of source 3: A through the last
// swizzle field, B through the first.
char scalarComponentA(const AluWords& a) { return kComponentLetters[swizzleComponent(a.swizzle(3), 3)]; }
char scalarComponentB(const AluWords& a) { return kComponentLetters[swizzleComponent(a.swizzle(3), 0)]; }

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
    setError(t, fmt::format(FMT_COMPILE("unknown vector opcode {}"), opcode));
    return false;
  }
  // Predicate sets, kills and the address write have effects beyond the
  // result, so they run even when no component is written.
  if (vectorComponents == 0 && op.effect == VectorEffect::None) return false;

  for (unsigned i = 1; i <= vectorSourceCount(opcode); ++i) {
    emit(t, FMT_COMPILE("float4 kv{} = {};"), i, vectorOperand(t, a, i));
  }
  std::string_view expression = op.expression;
  std::string predicateExpression;
  switch (op.effect) {
    case VectorEffect::PredicateSet:
      emit(t, FMT_COMPILE("bool kp = and(kv1.w == 0.0, {});"), compareText("kv2.w", op.compareOp, "0.0"));
      predicateExpression = fmt::format(fmt::runtime(op.expression), compareText("kv2.x", op.compareOp, "0.0"));
      expression = predicateExpression;
      break;
    case VectorEffect::Kill:
      emit(t, FMT_COMPILE("bool tz = any({});"), compareText("kv1", op.compareOp, "kv2"));
      if (t.isPixelShader()) emitLine(t, "if (tz) discard;");
      break;
    case VectorEffect::SetAddress:
      emitLine(t, "int ka = int(floor(clamp(kv1.w, -256.0, 255.0) + 0.5));");
      break;
    case VectorEffect::None:
      break;
  }
  if (a.vectorClamp()) {
    emit(t, FMT_COMPILE("float4 kvr = saturate({});"), expression);
  } else {
    emit(t, FMT_COMPILE("float4 kvr = {};"), expression);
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
    emit(t, FMT_COMPILE("float4 ksv = {};"), scalarOperand(t, a));
    emit(t, FMT_COMPILE("float ka_ = ksv.{};"), componentA);
    emit(t, FMT_COMPILE("float kb_ = ksv.{};"), componentB);
    return;
  }
  if (kind != ScalarOperands::ConstantAndTemporary) return;
  auto [constant, temporary] = scalarConstantOperands(t, a);
  emit(t, FMT_COMPILE("float ka_ = {}.{};"), constant, componentA);
  emit(t, FMT_COMPILE("float kb_ = {}.{};"), temporary, componentB);
}

void emitScalarOperation(ShaderTranslator& t, const AluWords& a, bool storeVectorAddress) {
  uint32_t opcode = a.scalarOpcode();
  const ScalarOp& op = kScalarOps[opcode];
  if (op.expression == nullptr) {
    // The analysis rejects these before any text is written.
    setError(t, fmt::format(FMT_COMPILE("unknown scalar opcode {}"), opcode));
    return;
  }
  loadScalarOperands(t, a, op.operands);
  // The vector half's a0 is stored only now, when the scalar half has read
  // operands that may be relative to the a0 the instruction started with,
  // and before the scalar half's own a0, which wins when both set it.
  if (storeVectorAddress) emitLine(t, "a0 = ka;");
  if (op.operands == ScalarOperands::Retain) return;
  if (op.compareOp != nullptr) emit(t, FMT_COMPILE("bool ksp = {};"), compareText("ka_", op.compareOp, "0.0"));
  for (const char* line : op.before) {
    if (line != nullptr) emitLine(t, line);
  }
  emit(t, FMT_COMPILE("ps = {};"), op.expression);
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
      std::string_view m = maskLetters(sets.vector);
      emit(t, FMT_COMPILE("{}.{} = kvr.{};"), temporaryName(t, a.vectorDest(), a.vectorDestRelative()), m, m);
    }
    if (sets.scalar != 0) {
      emit(t, FMT_COMPILE("{}.{} = {};"), temporaryName(t, a.scalarDest(), a.scalarDestRelative()),
           maskLetters(sets.scalar), scalarResult);
    }
    return;
  }
  std::vector<std::string> destinations = exportRegisterNames(t, a.vectorDest());
  if (destinations.empty()) {
    setError(t, fmt::format(FMT_COMPILE("export to unknown register {}"), a.vectorDest()));
    return;
  }
  for (const std::string& destination : destinations) {
    if (sets.vector != 0) {
      std::string_view m = maskLetters(sets.vector);
      emit(t, FMT_COMPILE("{}.{} = kvr.{};"), destination, m, m);
    }
    if (sets.scalar != 0) emit(t, FMT_COMPILE("{}.{} = {};"), destination, maskLetters(sets.scalar), scalarResult);
    if (sets.zero != 0) emit(t, FMT_COMPILE("{}.{} = 0.0;"), destination, maskLetters(sets.zero));
    if (sets.one != 0) emit(t, FMT_COMPILE("{}.{} = 1.0;"), destination, maskLetters(sets.one));
  }
}

}  // namespace

void translateAlu(ShaderTranslator& t, const AluWords& a) {
  openGuard(t, a.predicated(), a.predicateCondition());
  emitBlock(t, [&] {
    ComponentSets sets = componentSets(a);
    bool vectorAddress = emitVectorOperation(t, a, sets.vector);
    emitScalarOperation(t, a, vectorAddress);
    emitWrites(t, a, sets);
  });
}

std::vector<std::string> exportRegisterNames(const ShaderTranslator& t, uint32_t reg) {
  if (isMemoryExport(reg)) return {"oMemExport"};
  if (t.isPixelShader()) {
    if (reg < kExportColor0 + 4) return {fmt::format(FMT_COMPILE("oC{}"), reg)};
    if (reg == kExportDepth) return {"oDepthV"};
    return {};
  }
  if (reg == kExportPosition) return {"oPos"};
  if (reg == kExportMisc) return {"oMisc"};
  if (reg >= kExportInterpolator0 + 16) return {};
  // Interpolator registers go to the fixed slots their semantics map to, so
  // that every vertex shader's outputs line up with every pixel shader's inputs.
  auto slots = t.exportMap.find(reg);
  if (slots == t.exportMap.end()) return {"oUnlinked"};
  std::vector<std::string> names;
  for (uint32_t slot : slots->second) names.push_back(slotVariable('o', slot));
  return names;
}

}  // namespace quillwork
