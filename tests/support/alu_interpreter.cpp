/*
 * Runs a shader's microcode on the CPU for a single vertex or pixel, one ALU instruction per
 * step() call, and records the operands and results of that instruction. The constructor splits
 * out the control flow and loads the start values into m_. From there step() alternates between
 * runControlFlow, which moves pc_ or opens an exec block, and the instructions of the open block,
 * which go to runVertexFetch or runAlu. runAlu looks up both halves of an instruction in two
 * opcode tables, whose functions are built on the tz_ float rules. The run is over once
 * outcome_.ended is set; finish() copies the final exports out, while kill() and stop() leave them
 * behind.
 */
#include "support/alu_interpreter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "microcode/control_flow_split.h"
#include "microcode/disassembly.h"
#include "microcode/exec_block.h"

namespace quillwork::test {

// ---------------------------------------------------------------------------
// Float rules

namespace xenos {
namespace {

uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }
float fromBits(uint32_t bits) { return std::bit_cast<float>(bits); }
// Masking off the sign bit lets one comparison cover both infinities. The same masked value orders
// the classes: below 0x7F800000 is finite, equal is infinite, above is NaN.
bool isInf(float v) { return (bitsOf(v) & 0x7FFFFFFFu) == 0x7F800000u; }
bool isFinite(float v) { return (bitsOf(v) & 0x7FFFFFFFu) < 0x7F800000u; }
float quietNaN() { return fromBits(kQuietNaN); }
float fltMax() { return fromBits(kFltMax); }

template <typename F>
Float4 perComponent(const Float4& a, const Float4& b, F f) {
  return {f(a[0], b[0]), f(a[1], b[1]), f(a[2], b[2]), f(a[3], b[3])};
}

// The reference of the transcendental functions: computed in double and
// rounded once, so it is the correctly rounded value in all but rare cases.
float rounded(double v) { return float(v); }

}  // namespace

bool isNaN(float v) { return (bitsOf(v) & 0x7FFFFFFFu) > 0x7F800000u; }
// 0x00800000 is the smallest normal float, so this holds for both zeros and every denormal, and
// for no NaN or infinity.
bool isTiny(float v) { return (bitsOf(v) & 0x7FFFFFFFu) < 0x00800000u; }

// Not-equal is unordered on the console: NaN differs from everything.
bool tz_Ne(float a, float b) { return !(a == b); }
// Greater-or-equal is ordered: false when either side is NaN.
bool tz_Ge(float a, float b) { return !isNaN(a) && !isNaN(b) && a >= b; }

// Zero or a denormal times anything is +0, even times infinity or NaN.
float tz_Muls(float a, float b) { return isTiny(a) || isTiny(b) ? 0.0f : a * b; }
Float4 tz_Mul(const Float4& a, const Float4& b) { return perComponent(a, b, tz_Muls); }

// NaN is not infinite and passes through unchanged; only the two infinities are replaced, each by
// the replacement with its own sign.
float tz_ClampInf(float v, float replacement) {
  if (!isInf(v)) return v;
  return v < 0.0f ? -replacement : replacement;
}

float tz_Exp(float a) { return a == 0.0f ? 1.0f : rounded(std::exp2(double(a))); }

// -0.0 is not below 0.0, so both zeros reach log2 and give negative infinity. A NaN fails both
// comparisons and comes out of log2 as NaN.
float tz_Log(float a) {
  if (a == 1.0f) return 0.0f;
  if (a < 0.0f) return quietNaN();
  return rounded(std::log2(double(a)));
}

float tz_Rcp(float a) { return a == 1.0f ? 1.0f : 1.0f / a; }

// For -0.0 the test against 0.0 fails and the square root stays -0.0, so the result is negative
// infinity. The clamped and fixed forms below rely on that sign.
float tz_Rsq(float a) {
  if (a == 1.0f) return 1.0f;
  if (a < 0.0f) return quietNaN();
  return rounded(1.0 / std::sqrt(double(a)));
}

float tz_Sqrt(float a) { return a < 0.0f ? quietNaN() : std::sqrt(a); }

// Division by zero shows up here as the largest magnitude: +0.0 gives fltMax(), -0.0 gives
// -fltMax().
float tz_RcpC(float a) { return tz_ClampInf(tz_Rcp(a), fltMax()); }
float tz_RsqC(float a) { return tz_ClampInf(tz_Rsq(a), fltMax()); }

// The "fixed" forms turn an infinite result into a zero of its sign.
float tz_RcpF(float a) {
  float r = tz_Rcp(a);
  if (!isInf(r)) return r;
  return r < 0.0f ? -0.0f : 0.0f;
}

float tz_RsqF(float a) {
  float r = tz_Rsq(a);
  if (!isInf(r)) return r;
  return r < 0.0f ? -0.0f : 0.0f;
}

// Only negative infinity, the logarithm of zero, is clamped. The logarithm of positive infinity
// stays infinite and NaN stays NaN.
float tz_LogC(float a) {
  float r = tz_Log(a);
  return bitsOf(r) == 0xFF800000u ? -fltMax() : r;
}

float tz_MulsPrev2(float a, float b, float previous) {
  bool lowest = previous == -fltMax() || !isFinite(previous) || !isFinite(b) || b <= 0.0f;
  return lowest ? -fltMax() : tz_Muls(a, previous);
}

// max and min are comparisons: a NaN on either side yields b.
Float4 tz_Max(const Float4& a, const Float4& b) {
  return perComponent(a, b, [](float x, float y) { return tz_Ge(x, y) ? x : y; });
}
// On equal inputs this yields b while tz_Max yields a, which shows when the two are zeros of
// different sign.
Float4 tz_Min(const Float4& a, const Float4& b) {
  return perComponent(a, b, [](float x, float y) { return x < y ? x : y; });
}

// The products are added in this order on the console.
float tz_Dot4(const Float4& a, const Float4& b) {
  Float4 p = tz_Mul(a, b);
  return ((p[0] + p[1]) + p[2]) + p[3];
}
float tz_Dot3(const Float4& a, const Float4& b) {
  Float4 p = tz_Mul(a, b);
  return (p[0] + p[1]) + p[2];
}
float tz_Dot2Add(const Float4& a, const Float4& b, const Float4& c) {
  Float4 p = tz_Mul(a, b);
  return (p[0] + p[1]) + c[0];
}

// A NaN fails each comparison it takes part in, so it also knocks out the components compared with
// it. For {5, NaN, 3, 2}, zw is 3, y fails, and x fails because of its comparison with y, so the
// result is 3 and not 5. Replacing this with nested std::max calls would change such cases.
float tz_Max4(const Float4& a) {
  float zw = tz_Ge(a[2], a[3]) ? a[2] : a[3];
  float yzw = tz_Ge(a[1], a[2]) && tz_Ge(a[1], a[3]) ? a[1] : zw;
  return tz_Ge(a[0], a[1]) && tz_Ge(a[0], a[2]) && tz_Ge(a[0], a[3]) ? a[0] : yzw;
}

Float4 tz_Dst(const Float4& a, const Float4& b) { return {1.0f, tz_Muls(a[1], b[1]), a[2], b[3]}; }

// The operand arrives as .z_xy of the direction; ties go to Z, then to Y.
Float4 tz_Cube(const Float4& src0) {
  // Component 1 of the operand is ignored. The result holds the two face coordinates, twice the
  // signed major axis, and the face number 0 to 5. The direction (0.5, 0.25, -1) has z as its
  // major axis and gives {-0.25, -0.5, -2, 5}.
  float x = src0[2], y = src0[3], z = src0[0];
  float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  Float4 r;
  if (az >= ax && az >= ay) {
    r = {-y, z < 0.0f ? -x : x, z, z < 0.0f ? 5.0f : 4.0f};
  } else if (ay >= ax) {
    r = {y < 0.0f ? -z : z, x, y, y < 0.0f ? 3.0f : 2.0f};
  } else {
    r = {-y, x < 0.0f ? z : -z, x, x < 0.0f ? 1.0f : 0.0f};
  }
  r[2] *= 2.0f;
  return r;
}

float saturate(float v) {
  // Written as a negated comparison so that NaN becomes 0.0; v <= 0.0f would let it through.
  if (!(v > 0.0f)) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}

// The value is clamped before the conversion, so the cast to int32_t cannot overflow; NaN becomes
// -256. An offset of 0.5 rounds to nearest with ties going up, and 0.0 floors: 2.5 gives 3 and 2
// respectively, -1.5 gives -1 and -2.
int32_t addressValue(float v, float roundingOffset) {
  float clamped = isNaN(v) ? -256.0f : std::min(std::max(v, -256.0f), 255.0f);
  return int32_t(std::floor(clamped + roundingOffset));
}

}  // namespace xenos

namespace {

using namespace xenos;

constexpr char kLetters[] = "xyzw";

// ---------------------------------------------------------------------------
// Opcode tables

enum class Compare : uint8_t { Eq, Ne, Gt, Ge };

// With a NaN on either side only Ne is true. The set, predicate and kill opcodes get their NaN
// behaviour from here.
bool compare(float a, Compare op, float b) {
  switch (op) {
    case Compare::Eq: return a == b;
    case Compare::Ne: return tz_Ne(a, b);
    case Compare::Gt: return a > b;
    case Compare::Ge: return tz_Ge(a, b);
  }
  return false;
}

// What an instruction does besides producing a value. runAlu reads flag for PredicateSet and Kill,
// address for SetAddress, and neither for None.
enum class Effect : uint8_t { None, PredicateSet, Kill, SetAddress };

struct VectorResult {
  Float4 value{};
  bool flag = false;    // the new p0, or whether to kill
  int32_t address = 0;  // the new a0
};

using VectorFunction = VectorResult (*)(const std::array<Float4, 3>& kv);

// compute receives operands that are already swizzled, negated and made absolute. runAlu fills
// just the first `operands` entries of the array, so a rule must not use more than it declares.
struct VectorRule {
  const char* name = nullptr;  // null: no such opcode
  uint8_t operands = 0;
  Effect effect = Effect::None;
  VectorFunction compute = nullptr;
};

Float4 splat(float v) { return {v, v, v, v}; }
Float4 fromBool(bool x, bool y, bool z, bool w) {
  return {x ? 1.0f : 0.0f, y ? 1.0f : 0.0f, z ? 1.0f : 0.0f, w ? 1.0f : 0.0f};
}

template <typename F>
Float4 map1(const Float4& a, F f) {
  return {f(a[0]), f(a[1]), f(a[2]), f(a[3])};
}

template <Compare op>
Float4 compareEach(const Float4& a, const Float4& b) {
  return fromBool(compare(a[0], op, b[0]), compare(a[1], op, b[1]), compare(a[2], op, b[2]),
                  compare(a[3], op, b[3]));
}

// c decides component by component: a where choose holds, b elsewhere. A NaN in c fails all three
// tests used below and so selects b.
template <typename Choose>
Float4 selectEach(const Float4& c, const Float4& a, const Float4& b, Choose choose) {
  Float4 r;
  for (int i = 0; i < 4; ++i) r[i] = choose(c[i]) ? a[i] : b[i];
  return r;
}

// Predicate set: p0 from the w components, the result from the x components.
template <Compare op>
VectorResult predicateSet(const std::array<Float4, 3>& kv) {
  // The first operand works as a counter that has to be 0 for the test to count. With pred_gt, a
  // second operand of 3 and a counter of 0 set p0 and give 0.0; a counter of 2 clears p0 and gives
  // 3.0. The scalar pred_pop takes one off again.
  VectorResult r;
  r.flag = kv[0][3] == 0.0f && compare(kv[1][3], op, 0.0f);
  bool hit = kv[0][0] == 0.0f && compare(kv[1][0], op, 0.0f);
  r.value = splat(hit ? 0.0f : kv[0][0] + 1.0f);
  return r;
}

template <Compare op>
VectorResult kill(const std::array<Float4, 3>& kv) {
  VectorResult r;
  // One component that passes the comparison is enough to kill. The 1.0 result is not stored,
  // since runAlu returns as soon as the flag is set.
  for (int i = 0; i < 4; ++i) r.flag = r.flag || compare(kv[0][i], op, kv[1][i]);
  r.value = splat(r.flag ? 1.0f : 0.0f);
  return r;
}

VectorResult value(Float4 v) { return {v}; }

// Indexed directly by the opcode field. Entries 30 and 31 keep a null name, which runAlu turns
// into an error before it would call their null compute.
constexpr std::array<VectorRule, 32> kVectorRules = [] {
  using E = Effect;
  using K = const std::array<Float4, 3>&;
  std::array<VectorRule, 32> t{};
  t[0] = {"add", 2, E::None, [](K kv) {
            return value(perComponent(kv[0], kv[1], [](float a, float b) { return a + b; }));
          }};
  t[1] = {"mul", 2, E::None, [](K kv) { return value(tz_Mul(kv[0], kv[1])); }};
  t[2] = {"max", 2, E::None, [](K kv) { return value(tz_Max(kv[0], kv[1])); }};
  t[3] = {"min", 2, E::None, [](K kv) { return value(tz_Min(kv[0], kv[1])); }};
  t[4] = {"set_eq", 2, E::None, [](K kv) { return value(compareEach<Compare::Eq>(kv[0], kv[1])); }};
  t[5] = {"set_gt", 2, E::None, [](K kv) { return value(compareEach<Compare::Gt>(kv[0], kv[1])); }};
  t[6] = {"set_ge", 2, E::None, [](K kv) { return value(compareEach<Compare::Ge>(kv[0], kv[1])); }};
  t[7] = {"set_ne", 2, E::None, [](K kv) { return value(compareEach<Compare::Ne>(kv[0], kv[1])); }};
  // Subtracting the floor keeps the result positive for negative input: -0.25 gives 0.75, not
  // -0.25.
  t[8] = {"fract", 1, E::None, [](K kv) { return value(map1(kv[0], [](float a) { return a - std::floor(a); })); }};
  t[9] = {"trunc", 1, E::None, [](K kv) { return value(map1(kv[0], [](float a) { return std::trunc(a); })); }};
  t[10] = {"floor", 1, E::None, [](K kv) { return value(map1(kv[0], [](float a) { return std::floor(a); })); }};
  // The product follows the zero rule of tz_Mul, so 0 times infinity plus c gives c; a plain a * b
  // + c, or std::fma, would give NaN.
  t[11] = {"mad", 3, E::None, [](K kv) {
             return value(perComponent(tz_Mul(kv[0], kv[1]), kv[2], [](float a, float b) { return a + b; }));
           }};
  t[12] = {"select_eq0", 3, E::None, [](K kv) {
             return value(selectEach(kv[0], kv[1], kv[2], [](float c) { return c == 0.0f; }));
           }};
  t[13] = {"select_ge0", 3, E::None, [](K kv) {
             return value(selectEach(kv[0], kv[1], kv[2], [](float c) { return tz_Ge(c, 0.0f); }));
           }};
  t[14] = {"select_gt0", 3, E::None, [](K kv) {
             return value(selectEach(kv[0], kv[1], kv[2], [](float c) { return c > 0.0f; }));
           }};
  t[15] = {"dot4", 2, E::None, [](K kv) { return value(splat(tz_Dot4(kv[0], kv[1]))); }};
  t[16] = {"dot3", 2, E::None, [](K kv) { return value(splat(tz_Dot3(kv[0], kv[1]))); }};
  t[17] = {"dot2add", 3, E::None, [](K kv) { return value(splat(tz_Dot2Add(kv[0], kv[1], kv[2]))); }};
  t[18] = {"cube", 1, E::None, [](K kv) { return value(tz_Cube(kv[0])); }};
  t[19] = {"max4", 1, E::None, [](K kv) { return value(splat(tz_Max4(kv[0]))); }};
  // The predicate opcodes run eq, ne, gt, ge, but the set and kill opcodes run eq, gt, ge, ne. The
  // opcode therefore cannot be computed from the Compare value.
  t[20] = {"pred_eq", 2, E::PredicateSet, predicateSet<Compare::Eq>};
  t[21] = {"pred_ne", 2, E::PredicateSet, predicateSet<Compare::Ne>};
  t[22] = {"pred_gt", 2, E::PredicateSet, predicateSet<Compare::Gt>};
  t[23] = {"pred_ge", 2, E::PredicateSet, predicateSet<Compare::Ge>};
  t[24] = {"kill_eq", 2, E::Kill, kill<Compare::Eq>};
  t[25] = {"kill_gt", 2, E::Kill, kill<Compare::Gt>};
  t[26] = {"kill_ge", 2, E::Kill, kill<Compare::Ge>};
  t[27] = {"kill_ne", 2, E::Kill, kill<Compare::Ne>};
  t[28] = {"dst", 2, E::None, [](K kv) { return value(tz_Dst(kv[0], kv[1])); }};
  // The address register takes w rounded to nearest.
  t[29] = {"max_a0", 2, E::SetAddress, [](K kv) {
             VectorResult r = value(tz_Max(kv[0], kv[1]));
             // The address comes from w of the first operand alone, even where the second operand
             // wins the maximum.
             r.address = addressValue(kv[0][3], 0.5f);
             return r;
           }};
  return t;
}();

enum class ScalarOperands : uint8_t {
  Source,                // a and b: two components of source 3
  None,                  // nothing is read
  ConstantAndTemporary,  // a from a constant, b from a temporary
  Retain,                // ps stays as it is
};

// The rules below build this as {value, flag}, so the order of the fields matters.
struct ScalarResult {
  float value = 0.0f;
  bool flag = false;  // the new p0, or whether to kill
  int32_t address = 0;
};

using ScalarFunction = ScalarResult (*)(float a, float b, float ps);

// compute gets ps as the previous instruction left it, next to the two operands; rules that need
// fewer ignore the rest.
struct ScalarRule {
  const char* name = nullptr;  // null: no such opcode
  ScalarOperands operands = ScalarOperands::Source;
  Effect effect = Effect::None;
  ScalarFunction compute = nullptr;
};

ScalarResult scalar(float v) { return {v}; }

// The value is the reverse of the set opcodes: a test that holds gives 0.0 and sets p0. pred_gt
// with a = 3 gives 0.0 and p0 true, and with a = -1 gives 1.0 and p0 false.
template <Compare op>
ScalarResult scalarPredicateSet(float a, float, float) {
  bool p = compare(a, op, 0.0f);
  return {p ? 0.0f : 1.0f, p};
}

template <Compare op>
ScalarResult scalarKill(float a, float, float) {
  bool k = compare(a, op, 0.0f);
  return {k ? 1.0f : 0.0f, k};
}

ScalarResult killOne(float a, float, float) {
  bool k = a == 1.0f;
  return {k ? 1.0f : 0.0f, k};
}

// The address is taken from a, not from the larger value. With a = 1.5 and b = 4 the result is 4,
// while a0 becomes 2 when rounded and 1 when floored.
ScalarResult greaterOrEqualWithAddress(float a, float b, float roundingOffset) {
  ScalarResult r = scalar(tz_Ge(a, b) ? a : b);
  r.address = addressValue(a, roundingOffset);
  return r;
}

// Indexed directly by the opcode field. Entries 41 and 51 to 63 keep a null name and are rejected
// by runAlu.
constexpr std::array<ScalarRule, 64> kScalarRules = [] {
  using O = ScalarOperands;
  using E = Effect;
  std::array<ScalarRule, 64> t{};
  auto add = [](float a, float b, float) { return scalar(a + b); };
  auto mul = [](float a, float b, float) { return scalar(tz_Muls(a, b)); };
  auto sub = [](float a, float b, float) { return scalar(a - b); };
  t[0] = {"add", O::Source, E::None, add};
  t[1] = {"add_ps", O::Source, E::None, [](float a, float, float ps) { return scalar(a + ps); }};
  t[2] = {"mul", O::Source, E::None, mul};
  t[3] = {"mul_ps", O::Source, E::None, [](float a, float, float ps) { return scalar(tz_Muls(a, ps)); }};
  // ps takes the place of one factor and b is just the guard; see tz_MulsPrev2.
  t[4] = {"mul_ps2", O::Source, E::None, [](float a, float b, float ps) { return scalar(tz_MulsPrev2(a, b, ps)); }};
  t[5] = {"max", O::Source, E::None, [](float a, float b, float) { return scalar(tz_Ge(a, b) ? a : b); }};
  t[6] = {"min", O::Source, E::None, [](float a, float b, float) { return scalar(a < b ? a : b); }};
  t[7] = {"set_eq0", O::Source, E::None, [](float a, float, float) { return scalar(a == 0.0f ? 1.0f : 0.0f); }};
  t[8] = {"set_gt0", O::Source, E::None, [](float a, float, float) { return scalar(a > 0.0f ? 1.0f : 0.0f); }};
  t[9] = {"set_ge0", O::Source, E::None, [](float a, float, float) { return scalar(tz_Ge(a, 0.0f) ? 1.0f : 0.0f); }};
  t[10] = {"set_ne0", O::Source, E::None, [](float a, float, float) { return scalar(tz_Ne(a, 0.0f) ? 1.0f : 0.0f); }};
  t[11] = {"fract", O::Source, E::None, [](float a, float, float) { return scalar(a - std::floor(a)); }};
  t[12] = {"trunc", O::Source, E::None, [](float a, float, float) { return scalar(std::trunc(a)); }};
  t[13] = {"floor", O::Source, E::None, [](float a, float, float) { return scalar(std::floor(a)); }};
  t[14] = {"exp", O::Source, E::None, [](float a, float, float) { return scalar(tz_Exp(a)); }};
  t[15] = {"log_clamp", O::Source, E::None, [](float a, float, float) { return scalar(tz_LogC(a)); }};
  t[16] = {"log", O::Source, E::None, [](float a, float, float) { return scalar(tz_Log(a)); }};
  t[17] = {"rcp_clamp", O::Source, E::None, [](float a, float, float) { return scalar(tz_RcpC(a)); }};
  t[18] = {"rcp_fixed", O::Source, E::None, [](float a, float, float) { return scalar(tz_RcpF(a)); }};
  t[19] = {"rcp", O::Source, E::None, [](float a, float, float) { return scalar(tz_Rcp(a)); }};
  t[20] = {"rsq_clamp", O::Source, E::None, [](float a, float, float) { return scalar(tz_RsqC(a)); }};
  t[21] = {"rsq_fixed", O::Source, E::None, [](float a, float, float) { return scalar(tz_RsqF(a)); }};
  t[22] = {"rsq", O::Source, E::None, [](float a, float, float) { return scalar(tz_Rsq(a)); }};
  // a0 takes a rounded to nearest (23) or floored (24).
  t[23] = {"max_a0", O::Source, E::SetAddress,
           [](float a, float b, float) { return greaterOrEqualWithAddress(a, b, 0.5f); }};
  t[24] = {"max_a0_floor", O::Source, E::SetAddress,
           [](float a, float b, float) { return greaterOrEqualWithAddress(a, b, 0.0f); }};
  t[25] = {"sub", O::Source, E::None, sub};
  t[26] = {"sub_ps", O::Source, E::None, [](float a, float, float ps) { return scalar(a - ps); }};
  t[27] = {"pred_eq", O::Source, E::PredicateSet, scalarPredicateSet<Compare::Eq>};
  t[28] = {"pred_ne", O::Source, E::PredicateSet, scalarPredicateSet<Compare::Ne>};
  t[29] = {"pred_gt", O::Source, E::PredicateSet, scalarPredicateSet<Compare::Gt>};
  t[30] = {"pred_ge", O::Source, E::PredicateSet, scalarPredicateSet<Compare::Ge>};
  // Swaps 0 and 1 and leaves other counts alone: 1 gives 0 with p0 true, 0 gives 1 with p0 false,
  // and 3 stays 3 with p0 false.
  t[31] = {"pred_inv", O::Source, E::PredicateSet, [](float a, float, float) {
             bool p = a == 1.0f;
             return ScalarResult{p ? 0.0f : (a == 0.0f ? 1.0f : a), p};
           }};
  // Takes one off the counter and stops at 0: 3 gives 2 with p0 false, 1 gives 0 with p0 true, and
  // 0 also gives 0 with p0 true.
  t[32] = {"pred_pop", O::Source, E::PredicateSet, [](float a, float, float) {
             float decremented = a - 1.0f;
             bool p = decremented <= 0.0f;
             return ScalarResult{p ? 0.0f : decremented, p};
           }};
  t[33] = {"pred_clear", O::None, E::PredicateSet,
           [](float, float, float) { return ScalarResult{std::bit_cast<float>(kFltMax), false}; }};
  // Sets p0 again from a saved counter without changing it: 0 means true, any other value is
  // passed on with p0 false.
  t[34] = {"pred_restore", O::Source, E::PredicateSet, [](float a, float, float) {
             bool p = a == 0.0f;
             return ScalarResult{p ? 0.0f : a, p};
           }};
  t[35] = {"kill_eq0", O::Source, E::Kill, scalarKill<Compare::Eq>};
  t[36] = {"kill_gt0", O::Source, E::Kill, scalarKill<Compare::Gt>};
  t[37] = {"kill_ge0", O::Source, E::Kill, scalarKill<Compare::Ge>};
  t[38] = {"kill_ne0", O::Source, E::Kill, scalarKill<Compare::Ne>};
  t[39] = {"kill_one", O::Source, E::Kill, killOne};
  t[40] = {"sqrt", O::Source, E::None, [](float a, float, float) { return scalar(tz_Sqrt(a)); }};
  // Each operation with a constant takes up two neighbouring opcodes that share one rule. The
  // temporary is not part of the rule; scalarOperands gets it from scalarConstantOpRegister().
  t[42] = {"mul_const", O::ConstantAndTemporary, E::None, mul};
  t[43] = {"mul_const", O::ConstantAndTemporary, E::None, mul};
  t[44] = {"add_const", O::ConstantAndTemporary, E::None, add};
  t[45] = {"add_const", O::ConstantAndTemporary, E::None, add};
  t[46] = {"sub_const", O::ConstantAndTemporary, E::None, sub};
  t[47] = {"sub_const", O::ConstantAndTemporary, E::None, sub};
  t[48] = {"sin", O::Source, E::None, [](float a, float, float) { return scalar(rounded(std::sin(double(a)))); }};
  t[49] = {"cos", O::Source, E::None, [](float a, float, float) { return scalar(rounded(std::cos(double(a)))); }};
  // Returning ps lets runAlu store ps unconditionally and still leave it as it was.
  t[50] = {"retain", O::Retain, E::None, [](float, float, float ps) { return scalar(ps); }};
  return t;
}();

// ---------------------------------------------------------------------------
// Operands and write masks

Float4 swizzled(const Float4& v, uint32_t swizzle) {
  Float4 r;
  for (unsigned i = 0; i < 4; ++i) r[i] = v[swizzleComponent(swizzle, i)];
  return r;
}

// The order matters: absolute first, then negate, so that both flags together give -|c|. Both 2
// and -2 become -2.
Float4 modified(Float4 v, bool absolute, bool negate) {
  for (float& c : v) {
    if (absolute) c = std::fabs(c);
    if (negate) c = -c;
  }
  return v;
}

// The first constant operand in source order is relative by bit 31 of word
// 1, every later one by bit 30.
bool constantRelative(const AluWords& a, unsigned operand) {
  // Sources are numbered from 1. For a constant, a temporary and a constant, source 1 has no
  // earlier constant and uses bit 31, while source 3 finds source 1 and uses bit 30.
  for (unsigned earlier = 1; earlier < operand; ++earlier) {
    if (!a.selectsTemporary(earlier)) return a.secondConstantRelative();
  }
  return a.firstConstantRelative();
}

// Scalar component A comes from the last swizzle field, B from the first.
unsigned scalarComponentA(const AluWords& a) { return swizzleComponent(a.swizzle(3), 3); }
unsigned scalarComponentB(const AluWords& a) { return swizzleComponent(a.swizzle(3), 0); }

// Four-bit masks saying where each component of the result comes from. For an export they do not
// overlap. For a register write, vector and scalar may share components, as each half has its own
// destination.
struct ComponentSets {
  uint32_t vector = 0, scalar = 0, one = 0, zero = 0;
};

// An export writes each component once: both units' components become 1.0;
// with bit 14 the components neither writes become 0.0.
ComponentSets componentSets(const AluWords& a) {
  uint32_t v = a.vectorWriteMask(), s = a.scalarWriteMask();
  if (!a.exports()) return {v, s, 0, 0};
  // With v = 0b0111 and s = 0b1100 the vector unit writes 0b0011, the scalar unit 0b1000, and the
  // shared 0b0100 becomes 1.0. The flag for a relative scalar destination is free in an export,
  // because only vectorDest() names the target, and here it asks for the zero fill.
  return {v & ~s, s & ~v, v & s, a.scalarDestRelative() ? (~(v | s) & 0xFu) : 0u};
}

void writeMasked(Float4& target, uint32_t mask, const Float4& value) {
  for (unsigned i = 0; i < 4; ++i) {
    if (bit(mask, i)) target[i] = value[i];
  }
}

// The registers a pixel shader may export to: 0 to 3 are the colors and 61 is the depth, while 32
// to 37 end up in memExport. runAlu stops on any other.
bool isExportRegister(uint32_t reg) { return reg <= 3 || (reg >= 32 && reg <= 37) || reg == 61; }

// Walks the exec blocks as they are written, without evaluating conditions, jumps or loops, so
// instructions that would not run are visited too. The sequence field has two bits per
// instruction, and the lower one marks a fetch.
template <typename Visit>
void forEachBlockInstruction(const std::vector<uint64_t>& controlFlow, Visit visit) {
  for (uint64_t value : controlFlow) {
    CfWord cf{value};
    if (!cf.isExec()) continue;
    for (uint32_t k = 0; k < cf.execCount(); ++k) visit(cf.execAddress() + k, bit(cf.execSequence(), 2 * k));
  }
}

// The pixel outputs the shader has: every export register its blocks name.
uint32_t shaderOutputs(const ShaderProgram& program, const std::vector<uint64_t>& controlFlow) {
  // Bits 0 to 3 stand for the colors and bit 4 for the depth, so a shader exporting to registers 0
  // and 61 gives 17. Predicates and write masks are not looked at: an export that does not run
  // still counts. An instruction takes three dwords, and one that does not fit in the microcode is
  // left out.
  uint32_t outputs = 0;
  forEachBlockInstruction(controlFlow, [&](uint32_t slot, bool isFetch) {
    if (isFetch || slot * 3 + 2 >= program.microcode.size()) return;
    AluWords a{program.microcode[slot * 3], program.microcode[slot * 3 + 1], program.microcode[slot * 3 + 2]};
    if (!a.exports()) return;
    if (a.vectorDest() <= 3) outputs |= 1u << a.vectorDest();
    if (a.vectorDest() == 61) outputs |= 16u;
  });
  return outputs;
}

// A NaN alpha passes functions 0 and 6 and fails 1 to 5 and 7. Values above 7 pass like 0.
bool alphaTestPasses(uint32_t function, float alpha, float reference) {
  switch (function) {
    case 0: return true;
    case 1: return false;
    case 2: return alpha < reference;
    case 3: return alpha == reference;
    case 4: return alpha <= reference;
    case 5: return alpha > reference;
    case 6: return tz_Ne(alpha, reference);
    case 7: return alpha >= reference;
    default: return true;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Vertex fetch

namespace {

enum class ComponentKind { Integer, Half, Float };

// The vertex formats: component widths from bit 0 of the first dword up,
// their kind, the dwords a fetch reads.
struct GuestVertexFormat {
  uint32_t number;
  std::array<uint32_t, 4> widths;  // 0 past the last component
  ComponentKind kind;
  uint32_t dwords;
};

// The widths of a format add up to 32 times its dwords, and no component crosses a dword boundary.
// fetchVertexElement depends on this, since it takes each component out of one dword with a single
// shift.
constexpr GuestVertexFormat kGuestVertexFormats[] = {
    {6, {8, 8, 8, 8}, ComponentKind::Integer, 1},       {7, {10, 10, 10, 2}, ComponentKind::Integer, 1},
    {16, {11, 11, 10, 0}, ComponentKind::Integer, 1},   {17, {10, 11, 11, 0}, ComponentKind::Integer, 1},
    {25, {16, 16, 0, 0}, ComponentKind::Integer, 1},    {26, {16, 16, 16, 16}, ComponentKind::Integer, 2},
    {31, {16, 16, 0, 0}, ComponentKind::Half, 1},       {32, {16, 16, 16, 16}, ComponentKind::Half, 2},
    {33, {32, 0, 0, 0}, ComponentKind::Integer, 1},     {34, {32, 32, 0, 0}, ComponentKind::Integer, 2},
    {35, {32, 32, 32, 32}, ComponentKind::Integer, 4},  {36, {32, 0, 0, 0}, ComponentKind::Float, 1},
    {37, {32, 32, 0, 0}, ComponentKind::Float, 2},      {38, {32, 32, 32, 32}, ComponentKind::Float, 4},
    {57, {32, 32, 32, 0}, ComponentKind::Float, 3},
};

const GuestVertexFormat* guestVertexFormat(uint32_t number) {
  for (const GuestVertexFormat& f : kGuestVertexFormats)
    if (f.number == number) return &f;
  return nullptr;
}

// The guest's memory is read a dword at a time, little-endian as the host
// loads it, then reordered by the endian mode.
uint32_t guestDword(const std::vector<uint8_t>& buffer, uint32_t address, uint32_t endian) {
  // The low two address bits are dropped, and bytes past the end of the buffer read as 0. The
  // 64-bit position keeps an address near the top of the 32-bit range from wrapping to the start
  // of the buffer.
  uint32_t v = 0;
  for (uint32_t b = 0; b < 4; ++b) {
    uint64_t at = uint64_t(address & ~3u) + b;
    if (at < buffer.size()) v |= uint32_t(buffer[at]) << (8 * b);
  }
  // The bytes 11 22 33 44 load as 0x44332211. Mode 1 swaps the bytes in each half (0x33441122),
  // mode 2 reverses all four (0x11223344), and mode 3 swaps the halves (0x22114433).
  uint32_t halves = ((v & 0x00FF00FFu) << 8) | ((v & 0xFF00FF00u) >> 8);
  switch (endian) {
    case 1: return halves;
    case 2: return (halves << 16) | (halves >> 16);
    case 3: return (v << 16) | (v >> 16);
    default: return v;
  }
}

float halfToFloat(uint32_t h) {
  uint32_t sign = (h & 0x8000u) << 16, exponent = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu;
  // Infinity and NaN keep their mantissa bits, moved up to the float position.
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  if (exponent == 0) {
    // Zero and the half denormals have no implicit leading one: the value is the mantissa times
    // 2^-24, which a float holds exactly as a normal number.
    float magnitude = std::ldexp(float(mantissa), -24);
    return sign ? -magnitude : magnitude;
  }
  // 112 is the difference of the exponent biases, 127 - 15. 0x3C00 has exponent 15, which becomes
  // 127 and gives 1.0.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// One integer component. The shader computes in 32-bit floats, so do these
// sums: the divisors of the 32-bit forms round as floats do.
float integerComponent(uint32_t field, uint32_t width, tzshaders::VertexFormatWord word) {
  // The full width is handled apart because the mask below would shift a 32-bit value by 32, which
  // is undefined.
  if (width == 32) {
    if (word.isSigned()) {
      float r = float(int32_t(field));
      if (word.isInteger()) return r;
      // As floats both divisors round to 2147483648, so the lowest value divides to exactly -1 and
      // needs no clamp.
      return word.signedNoZero() ? (r + 0.5f) / float(2147483647.5) : r / float(2147483647.0);
    }
    float r = float(field);
    return word.isInteger() ? r : r / float(4294967295.0);
  }
  const uint32_t mask = (1u << width) - 1u;
  const uint32_t u = field & mask;
  // Moves the field's sign bit to bit 31 and shifts back arithmetically, which extends the sign.
  // For a width of 10, 0x3FF becomes 0xFFC00000 and then -1.
  const int32_t s = int32_t(u << (32 - width)) >> (32 - width);
  const float unsignedMax = float(mask);
  if (!word.isSigned()) return word.isInteger() ? float(u) : float(u) / unsignedMax;
  if (word.isInteger()) return float(s);
  // Spreads the codes evenly around zero without reaching it. For a width of 8, 127 gives 1, -128
  // gives -1 and 0 gives 1/255.
  if (word.signedNoZero()) return (float(s) + 0.5f) * 2.0f / unsignedMax;
  // The lowest code lies just outside the range and is clamped: at width 8, -128 / 127 becomes
  // -1.0, the same as -127.
  return std::max(-1.0f, float(s) / float((1u << (width - 1)) - 1u));
}

}  // namespace

Float4 fetchVertexElement(const tzshaders::VertexBinding& entry, const std::vector<std::vector<uint8_t>>& buffers,
                          uint32_t index) {
  // Reads the element's dwords, unpacks the components, applies the exponent, and swizzles last. A
  // buffer index without a buffer behaves like an empty buffer, so its dwords are 0.
  const tzshaders::VertexFormatWord word{entry.format};
  const GuestVertexFormat* format = guestVertexFormat(word.format());
  // An element the declaration leaves out, or a format without components.
  if (!format) return {0.0f, 0.0f, 0.0f, 1.0f};
  static const std::vector<uint8_t> none;
  const std::vector<uint8_t>& buffer = entry.bufferIndex < buffers.size() ? buffers[entry.bufferIndex] : none;
  const uint32_t address = entry.byteOffset + index * entry.byteStride;
  std::array<uint32_t, 4> d{};
  for (uint32_t i = 0; i < format->dwords; ++i) d[i] = guestDword(buffer, address + 4 * i, word.endian());

  Float4 decoded{0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t position = 0;
  for (uint32_t c = 0; c < 4 && format->widths[c] != 0; ++c) {
    const uint32_t width = format->widths[c];
    // The upper bits of position pick the dword and the lower five the shift. The third component
    // of format 26 starts at bit 32, which is d[1] shifted by 0. Bits of later components may
    // remain above the field, so the narrower kinds mask them off.
    const uint32_t dword = d[std::min(position >> 5, 3u)] >> (position & 31);
    switch (format->kind) {
      case ComponentKind::Float: decoded[c] = std::bit_cast<float>(dword); break;
      case ComponentKind::Half: decoded[c] = halfToFloat(dword & 0xFFFFu); break;
      case ComponentKind::Integer: decoded[c] = integerComponent(dword, width, word); break;
    }
    position += width;
  }
  // The exponent scales every component by a power of two.
  if (int32_t e = word.exponentAdjust(); e != 0) {
    for (float& v : decoded) v *= std::ldexp(1.0f, e);
  }
  Float4 result;
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t s = word.componentSwizzle(c);
    // Codes 0 to 3 pick a decoded component, 5 gives 1.0 and the others 0.0. A component the
    // format lacks was left at 0.0 above, so w becomes 1.0 only if the swizzle asks for it.
    result[c] = s < 4 ? decoded[s] : s == 5 ? 1.0f : 0.0f;
  }
  return result;
}

// Maps a usage to its index in the interpolator array. Both kinds of shader use this mapping, so
// what the vertex shader writes can be fed to the pixel shader by slot. Texture coordinates take 0
// to 15, colors 16 and 17, positions 1 and 2 take 18 and 19, and fog 0 shares slot 15 with texture
// coordinate 15. -1 means no slot.
int interpolatorSlot(const ProgramInterpolator& input) {
  constexpr uint32_t kPosition = 0, kTexcoord = 5, kColor = 10, kFog = 11;
  if (input.usage == kTexcoord && input.usageIndex < 16) return int(input.usageIndex);
  if (input.usage == kColor && input.usageIndex < 2) return 16 + int(input.usageIndex);
  if (input.usage == kPosition && (input.usageIndex == 1 || input.usageIndex == 2)) return 17 + int(input.usageIndex);
  if (input.usage == kFog && input.usageIndex == 0) return 15;
  return -1;
}

// ---------------------------------------------------------------------------
// Control flow

AluInterpreter::AluInterpreter(const ShaderProgram& program, const DrawInputs& inputs, size_t stepLimit)
    : program_(program), inputs_(inputs), budget_(stepLimit) {
  // The start state depends on the kind of shader. An interpolator without a slot calls stop()
  // here, in which case the first step() returns null without running anything.
  controlFlow_ = splitControlFlow(program.microcode);
  if (!program.isPixelShader) {
    // Each export register feeds the slots of every interpolator naming it;
    // a register no interpolator names goes nowhere.
    for (const ProgramInterpolator& output : program.interpolators) {
      int slot = interpolatorSlot(output);
      if (slot < 0) {
        stop(fmt::format("interpolator usage {} index {} has no slot", output.usage, output.usageIndex));
        return;
      }
      // A register can feed several slots, so the slots are collected per register and finish()
      // copies the value to each of them.
      slotsOf_[output.register_ & 15].push_back(uint32_t(slot));
    }
    // The vertex index arrives in r0.x.
    m_.r[0][0] = float(inputs.vertexIndex);
    return;
  }
  // Collected before the run, because finish() needs to know whether color 0 is exported at all
  // before it applies the alpha test.
  outcome_.outputs = shaderOutputs(program, controlFlow_);
  for (const ProgramInterpolator& input : program.interpolators) {
    int slot = interpolatorSlot(input);
    if (slot < 0) {
      stop(fmt::format("interpolator usage {} index {} has no slot", input.usage, input.usageIndex));
      return;
    }
    m_.r[input.register_ & 63] = inputs.interpolators[size_t(slot)];
  }
  // A negative register means the shader does not use the position. This comes after the
  // interpolators, so the position wins if both name the same register.
  if (program.positionRegister >= 0) {
    float face = inputs.frontFace ? 1.0f : -1.0f;
    // The sign of x carries the facing. With a scale of 1, a pixel center at 100.5 gives 100 on a
    // front face and -100 on a back face.
    float x = (inputs.position[0] * inputs.renderScale[2] - 0.5f) * face;
    float y = inputs.position[1] * inputs.renderScale[3] - 0.5f;
    m_.r[size_t(program.positionRegister) & 63] = {x, y, 0.0f, 0.0f};
  }
  // The depth starts as the incoming one, so a shader that does not export depth leaves it
  // unchanged.
  m_.depth = {inputs.position[2], 0.0f, 0.0f, 0.0f};
}

// The first error is kept; a later call does not overwrite it.
void AluInterpreter::stop(std::string error) {
  outcome_.ended = true;
  if (outcome_.error.empty()) outcome_.error = std::move(error);
}

// A kill ends the shader at once; nothing the instruction computed is stored.
void AluInterpreter::kill(const AluWords& a) {
  // finish() is not reached after this, so the outcome gets no colors or depth.
  // killedByInstruction tells this case from a failed alpha test, which sets only killed.
  outcome_.ended = true;
  outcome_.killed = true;
  outcome_.killedByInstruction = true;
  outcome_.killer = a;
}

// The end of the program: the fixed-function steps after the shader.
void AluInterpreter::finish() {
  outcome_.ended = true;
  if (!program_.isPixelShader) {
    outcome_.position = m_.position;
    for (size_t reg = 0; reg < slotsOf_.size(); ++reg)
      for (uint32_t slot : slotsOf_[reg]) outcome_.interpolators[slot] = m_.vertexExports[reg];
    return;
  }
  outcome_.colors = m_.colors;
  outcome_.depth = m_.depth[0];
  // The test uses the alpha of color 0 and is skipped when the shader never names that output. The
  // colors are already stored at this point and stay in the outcome of a pixel that fails.
  if ((outcome_.outputs & 1u) && !alphaTestPasses(inputs_.alphaFunction, m_.colors[0][3], inputs_.alphaReference)) {
    outcome_.killed = true;
  }
}

// A literal in the program takes priority over the value set for the draw. The draw's values are
// packed 32 to a word: index 40 is bit 8 of word 1.
bool AluInterpreter::boolConstant(uint32_t index) const {
  if (std::optional<bool> literal = program_.boolLiterals.find(index)) return *literal;
  return bit(inputs_.boolConstants[(index >> 5) & 7], index & 31);
}

uint32_t AluInterpreter::loopConstant(uint32_t index) const {
  auto literal = program_.loopConstants.find(index);
  if (literal != program_.loopConstants.end()) return literal->second;
  return inputs_.loopConstants[index & 31];
}

// aL follows the innermost running loop: base plus iteration times the
// signed step; outside loops it is 0.
void AluInterpreter::refreshLoopIndex() {
  if (loopDepth_ == 0) {
    m_.rawAL = 0;
  } else {
    // loopDepth_ counts the running loops, so the innermost is one below it. The mask keeps the
    // index within four entries.
    const LoopEntry& loop = loops_[(loopDepth_ - 1) & 3];
    // The constant holds the count in bits 0 to 7, the base in bits 8 to 15 and the signed step in
    // bits 16 to 23. 0x00FF0A03 runs three times from 10 with step -1, so iteration 2 has 8.
    int32_t step = int32_t(int8_t(uint8_t(loop.constant >> 16)));
    m_.rawAL = loop.base + int32_t(loop.iteration) * step;
  }
  // The unclamped value is kept as well, because a nested loop that keeps the index starts from
  // rawAL. Operands are addressed with the clamped aL.
  m_.aL = std::clamp(m_.rawAL, -256, 256);
}

void AluInterpreter::runControlFlow(uint32_t pc) {
  // Handles one control-flow instruction. An exec that runs leaves pc_ where it is, since step()
  // still reads the block's address and count through it and moves on afterwards; the other cases
  // set pc_ here.
  CfWord cf{controlFlow_[pc]};
  const uint32_t next = pc + 1;  // past the end: the program ends
  switch (cf.opcode()) {
    case kCfExec:
    case kCfExecEnd:
      inBlock_ = true;
      blockNext_ = 0;
      return;
    case kCfCondExec:
    case kCfCondExecEnd:
    case kCfCondExecPredClean:
    case kCfCondExecPredCleanEnd:
      // A block whose condition fails is passed over, and this holds for the End forms too: the
      // program goes on with the next instruction instead of ending.
      inBlock_ = boolConstant(cf.boolConstant()) == (cf.condition() != 0);
      blockNext_ = 0;
      if (!inBlock_) pc_ = next;
      return;
    case kCfCondExecPred:
    case kCfCondExecPredEnd:
      // p0 is tested once, on entry. If an instruction in the block changes it, the rest of the
      // block still runs.
      inBlock_ = m_.p0 == (cf.condition() != 0);
      blockNext_ = 0;
      if (!inBlock_) pc_ = next;
      return;
    case kCfLoopStart: {
      LoopEntry& loop = loops_[loopDepth_ & 3];
      loop.constant = loopConstant(cf.loopConstant());
      // rawAL still belongs to the enclosing loop at this point, or is 0 outside loops. It has to
      // be read before refreshLoopIndex() replaces it.
      loop.base = cf.keepLoopIndex() ? m_.rawAL : int32_t((loop.constant >> 8) & 0xFFu);
      loop.iteration = 0;
      ++loopDepth_;
      // A loop whose count is 0 is skipped, body and all.
      if ((loop.constant & 0xFFu) == 0) {
        --loopDepth_;
        pc_ = cf.loopAddress();
      } else {
        pc_ = next;
      }
      refreshLoopIndex();
      return;
    }
    case kCfLoopEnd: {
      LoopEntry& loop = loops_[(loopDepth_ - 1) & 3];
      // Counting up before the comparison makes a count of 3 run the body three times: iterations
      // 1 and 2 jump back, 3 leaves. The jump target has to lie after the loop start, which would
      // otherwise push a new entry and reset the count.
      ++loop.iteration;
      bool breaks = cf.predicatedBreak() && m_.p0 == (cf.condition() != 0);
      if (loop.iteration < (loop.constant & 0xFFu) && !breaks) {
        pc_ = cf.loopAddress();
      } else {
        --loopDepth_;
        pc_ = next;
      }
      // Needed on both paths: either the iteration has changed, or the enclosing loop is the
      // innermost again.
      refreshLoopIndex();
      return;
    }
    case kCfCondCall:
    case kCfCondJump: {
      bool wanted = cf.condition() != 0;
      // An unconditional jump ignores the condition altogether. Otherwise the predicated flag
      // chooses between p0 and a bool constant.
      bool taken = cf.unconditional() || (cf.predicated() ? m_.p0 == wanted : boolConstant(cf.boolConstant()) == wanted);
      // Only a taken call stores a return address. calls_ has four entries in use, and the index
      // wraps around them.
      if (taken && cf.opcode() == kCfCondCall) calls_[callDepth_++ & 3] = next;
      pc_ = taken ? cf.jumpAddress() : next;
      return;
    }
    case kCfReturn:
      // A return without a pending call carries on with the next instruction.
      if (callDepth_ == 0) {
        pc_ = next;
      } else {
        pc_ = calls_[--callDepth_ & 3];
      }
      return;
    default:  // no-op, allocation, the vertex-fetch marker
      pc_ = next;
      return;
  }
}

const StepRecord* AluInterpreter::step() {
  // Runs until an ALU instruction has executed and returns its record, or null once the shader has
  // ended. The pointer refers to record_, which the next executed instruction overwrites, so a
  // caller that needs the record for longer must copy it.
  while (!outcome_.ended) {
    if (budget_ == 0) {
      stop("the shader runs past the step limit");
      break;
    }
    // Every pass costs one, control flow and skipped instructions included, so a loop with an
    // empty body also runs into the limit. A block of three instructions takes five passes: one to
    // enter, three to run and one to leave.
    --budget_;
    if (pc_ >= controlFlow_.size()) {
      finish();
      break;
    }
    if (!inBlock_) {
      runControlFlow(pc_);
      continue;
    }
    CfWord cf{controlFlow_[pc_]};
    if (blockNext_ < cf.execCount()) {
      uint32_t k = blockNext_++;
      uint32_t slot = cf.execAddress() + k;
      if (bit(cf.execSequence(), 2 * k)) {
        // The bounds test comes before the opcode is read from the microcode. A pixel shader stops
        // on any fetch, a vertex shader on anything but a vertex fetch.
        if (program_.isPixelShader || slot * 3 + 2 >= program_.microcode.size() ||
            FetchWords{program_.microcode[slot * 3]}.opcode() != kFetchVertex) {
          stop(fmt::format("fetch instruction at slot {}: texture fetches are not interpreted", slot));
          break;
        }
        // Fetches change the registers but give no record, so the loop goes on to the next ALU
        // instruction.
        runVertexFetch(slot);
        continue;
      }
      // False means the predicate failed or the shader has ended; the loop condition tells the two
      // apart.
      if (runAlu(slot)) {
        ++outcome_.steps;
        return &record_;
      }
      continue;
    }
    inBlock_ = false;
    if (cf.endsProgram()) {
      finish();
      break;
    }
    ++pc_;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// ALU

Float4 AluInterpreter::readTemporary(uint32_t registerByte) const {
  uint32_t n = registerNumber(registerByte);
  // The unsigned sum is masked to 64 registers, so a negative aL wraps: register 1 with aL = -2
  // reads register 63.
  return m_.r[registerRelative(registerByte) ? ((n + uint32_t(m_.aL)) & 63u) : n];
}

// Relative reads add a0 or aL; a read outside c0-c255 gives zeros, and a
// read that lands on a register with a literal value gives the literal.
Float4 AluInterpreter::readConstant(uint32_t index, bool relative, bool viaA0) const {
  // The sum is signed so that a negative address fails the range test below. Literals are looked
  // up by the final address, after the relative part is added.
  int32_t at = int32_t(index) + (relative ? (viaA0 ? m_.a0 : m_.aL) : 0);
  if (at < 0 || at >= 256) return {};
  const FloatLiterals::Value* literal = program_.floatLiterals.find(uint32_t(at));
  if (!literal) return inputs_.constants[size_t(at)];
  Float4 v;
  for (int i = 0; i < 4; ++i) v[i] = std::bit_cast<float>((*literal)[i]);
  return v;
}

// Source k before its swizzle: the temporary or constant it names, with
// the abs and negate modifiers applied.
Float4 AluInterpreter::sourceValue(const AluWords& a, unsigned operand) const {
  // A temporary carries its absolute flag in its own register byte, while the constants of an
  // instruction share one flag. Negate is separate for each source in both cases.
  uint32_t byte = a.registerByte(operand);
  if (a.selectsTemporary(operand)) {
    return modified(readTemporary(byte), registerAbsolute(byte), a.negate(operand));
  }
  Float4 constant = readConstant(byte, constantRelative(a, operand), a.constantAddressAbsolute());
  return modified(constant, a.constantAbsolute(), a.negate(operand));
}

// Returns a reference into m_, so exports that write different components of the same register add
// up over several instructions. Registers without a field of their own share memExport, which
// finish() does not copy out.
Float4& AluInterpreter::exportRegister(uint32_t reg) {
  if (!program_.isPixelShader) {
    if (reg < 16) return m_.vertexExports[reg];
    if (reg == 62) return m_.position;
    if (reg == 63) return m_.misc;
    return m_.memExport;
  }
  if (reg <= 3) return m_.colors[reg];
  if (reg == 61) return m_.depth;
  return m_.memExport;
}

// The fetch writes each destination component the swizzle names: a source
// component, 0.0 or 1.0, or nothing.
void AluInterpreter::runVertexFetch(uint32_t slot) {
  const FetchWords f{program_.microcode[slot * 3], program_.microcode[slot * 3 + 1], program_.microcode[slot * 3 + 2]};
  if (f.predicated() && m_.p0 != (f.predicateCondition() != 0)) return;
  // A mini fetch reads no index of its own and uses fetchIndex from the last full fetch, so the
  // order of fetches matters.
  if (!f.isMiniFetch()) {
    uint32_t source = f.sourceRelative() ? (f.sourceRegister() + uint32_t(m_.aL)) & 63u : f.sourceRegister();
    double index = std::floor(m_.r[source][f.sourceComponent()] + (f.indexRounded() ? 0.5f : 0.0f));
    // The range test keeps the cast to int32_t defined. NaN fails it too and, like any value out
    // of range, becomes 0x80000000. An index of -1 becomes 0xFFFFFFFF.
    m_.fetchIndex = std::fabs(index) < 2147483648.0 ? uint32_t(int32_t(index)) : 0x80000000u;
  }
  // The binding is the vertex element that names this fetch's slot.
  std::optional<size_t> binding;
  for (size_t j = 0; j < program_.vertexElements.size(); ++j)
    if (program_.vertexElements[j].slot == slot) binding = j;
  // inputs_.vertexFetch runs parallel to the program's vertex elements, so one index serves both.
  if (!binding || *binding >= inputs_.vertexFetch.size()) {
    stop(fmt::format("vfetch at {} has no vertex element binding", slot));
    return;
  }
  Float4 value = fetchVertexElement(inputs_.vertexFetch[*binding], inputs_.buffers, m_.fetchIndex);
  uint32_t dest = f.destRelative() ? (f.destRegister() + uint32_t(m_.aL)) & 63u : f.destRegister();
  for (unsigned c = 0; c < 4; ++c) {
    uint32_t code = f.destSwizzleComponent(c);
    // Code 7 leaves the register's old component, which lets several fetches fill one register.
    if (code == 7) continue;
    m_.r[dest][c] = code < 4 ? value[code] : code == 5 ? 1.0f : 0.0f;
  }
}

// The scalar half's two operands: components A and B of source 3, or for
// the operations with a constant and a temporary, A of the constant and B
// of the temporary. The pair shares one abs and one negate flag, and the
// constant is relative by bit 31 only when sources 1 and 2 are temporaries.
std::array<float, 2> AluInterpreter::scalarOperands(const AluWords& a, bool constantAndTemporary) const {
  const unsigned componentA = scalarComponentA(a), componentB = scalarComponentB(a);
  if (!constantAndTemporary) {
    Float4 source = sourceValue(a, 3);
    return {source[componentA], source[componentB]};
  }
  // The sources are counted as in constantRelative: if 1 or 2 is a constant, source 3 is a later
  // one and uses bit 30.
  bool relative = a.selectsTemporary(1) && a.selectsTemporary(2) ? a.firstConstantRelative()
                                                                   : a.secondConstantRelative();
  Float4 constant = modified(readConstant(a.registerByte(3), relative, a.constantAddressAbsolute()),
                             a.constantAbsolute(), a.negate(3));
  // The temporary is addressed directly; aL is not added even when the constant is relative.
  Float4 temporary = modified(m_.r[a.scalarConstantOpRegister() & 63u], a.constantAbsolute(), a.negate(3));
  return {constant[componentA], temporary[componentB]};
}

// Stores the results through the write masks (or the export rules) and
// records the registers written.
void AluInterpreter::writeResults(const AluWords& a, const Float4& vector) {
  const ComponentSets sets = componentSets(a);
  // ps keeps the unclamped value; only the written copy is clamped.
  const Float4 scalar = splat(a.scalarClamp() ? saturate(m_.ps) : m_.ps);
  record_.scalarComponents = sets.scalar;
  if (a.exports()) {
    Float4& target = exportRegister(a.vectorDest());
    writeMasked(target, sets.vector, vector);
    writeMasked(target, sets.scalar, scalar);
    writeMasked(target, sets.zero, splat(0.0f));
    writeMasked(target, sets.one, splat(1.0f));
    // The offset kExportTarget sets export targets apart from register numbers in the record. The
    // value recorded is the whole export register, with components from earlier exports.
    record_.vectorTarget = record_.scalarTarget = kExportTarget + a.vectorDest();
    record_.vectorValue = record_.scalarValue = target;
    return;
  }
  auto destination = [&](uint32_t reg, bool relative) { return relative ? (reg + uint32_t(m_.aL)) & 63u : reg; };
  if (sets.vector != 0) {
    record_.vectorTarget = destination(a.vectorDest(), a.vectorDestRelative());
    writeMasked(m_.r[record_.vectorTarget], sets.vector, vector);
  }
  // The scalar half is written second, so it wins where both halves write the same component of
  // the same register.
  if (sets.scalar != 0) {
    record_.scalarTarget = destination(a.scalarDest(), a.scalarDestRelative());
    writeMasked(m_.r[record_.scalarTarget], sets.scalar, scalar);
  }
  // Read back after both writes, so that if the halves share a register, both values show its
  // final contents.
  if (record_.vectorTarget != kNoTarget) record_.vectorValue = m_.r[record_.vectorTarget];
  if (record_.scalarTarget != kNoTarget) record_.scalarValue = m_.r[record_.scalarTarget];
}

// Returns whether the instruction ran (its predicate held); a kill ends the
// shader before the instruction stores anything.
bool AluInterpreter::runAlu(uint32_t slot) {
  if (slot * 3 + 2 >= program_.microcode.size()) {
    stop(fmt::format("exec block runs past the microcode at slot {}", slot));
    return false;
  }
  const uint32_t* w = &program_.microcode[slot * 3];
  const AluWords a{w[0], w[1], w[2]};
  // Tested before the opcodes are looked up, so a skipped instruction with an unknown opcode is no
  // error.
  if (a.predicated() && m_.p0 != (a.predicateCondition() != 0)) return false;
  const VectorRule& vectorRule = kVectorRules[a.vectorOpcode()];
  const ScalarRule& scalarRule = kScalarRules[a.scalarOpcode()];
  if (!vectorRule.name || !scalarRule.name) {
    stop(fmt::format("unknown ALU opcode at slot {}", slot));
    return false;
  }
  if (a.exports() && program_.isPixelShader && !isExportRegister(a.vectorDest())) {
    stop(fmt::format("pixel shader export to register {}", a.vectorDest()));
    return false;
  }

  // Both halves read all their operands before either stores anything,
  // a0 and p0 included.
  record_ = StepRecord{};
  record_.slot = slot;
  record_.words = a;
  record_.previousPs = m_.ps;
  // The vector half runs if it has components left to write or an effect on p0, a0 or the kill
  // state. An export whose vector components are all shared with the scalar half has an empty
  // vector set, since those become 1.0 anyway.
  const bool vectorRuns = componentSets(a).vector != 0 || vectorRule.effect != Effect::None;
  if (vectorRuns) {
    record_.operandCount = vectorRule.operands;
    for (unsigned i = 0; i < vectorRule.operands; ++i)
      record_.operands[i] = swizzled(sourceValue(a, i + 1), a.swizzle(i + 1));
  }
  record_.scalarRead = scalarRule.operands == ScalarOperands::Source ||
                       scalarRule.operands == ScalarOperands::ConstantAndTemporary;
  if (record_.scalarRead) {
    auto [ka, kb] = scalarOperands(a, scalarRule.operands == ScalarOperands::ConstantAndTemporary);
    record_.scalarA = ka;
    record_.scalarB = kb;
  }

  VectorResult vector;
  if (vectorRuns) {
    vector = vectorRule.compute(record_.operands);
    // This returns before the scalar half is computed, so ps, p0 and a0 also keep their old
    // values.
    if (vectorRule.effect == Effect::Kill && vector.flag) {
      kill(a);
      return false;
    }
    // The clamp touches just the value to be written; the flag and the address were taken from
    // unclamped operands.
    if (a.vectorClamp()) vector.value = map1(vector.value, saturate);
  }
  ScalarResult scalar = scalarRule.compute(record_.scalarA, record_.scalarB, m_.ps);
  // nudge_, if set, replaces the result of the approximated functions, given the opcode, operand A
  // and the reference value. It acts before ps is stored, so later instructions see the changed
  // value too.
  if (nudge_ && isApproximated(a.scalarOpcode())) scalar.value = nudge_(a.scalarOpcode(), record_.scalarA, scalar.value);

  // The vector half's effects are stored first, so if both halves set p0 or a0, the scalar half
  // wins.
  if (vectorRule.effect == Effect::PredicateSet) m_.p0 = vector.flag;
  if (vectorRule.effect == Effect::SetAddress) m_.a0 = vector.address;
  // Stored even when the scalar write mask is empty: a later instruction can read ps without the
  // result going to a register.
  m_.ps = scalar.value;
  if (scalarRule.effect == Effect::PredicateSet) m_.p0 = scalar.flag;
  if (scalarRule.effect == Effect::SetAddress) m_.a0 = scalar.address;
  if (scalarRule.effect == Effect::Kill && scalar.flag) {
    kill(a);
    return false;
  }
  writeResults(a, vector.value);
  // These are the values after the instruction; previousPs above holds the one from before it.
  record_.p0 = m_.p0;
  record_.a0 = m_.a0;
  record_.aL = m_.aL;
  record_.ps = m_.ps;
  return true;
}

// The opcodes of exp, log, rcp and rsq in all their forms (14 to 22), and of sqrt, sin and cos.
// Keep this in step with kScalarRules, as it decides which results nudge_ may change.
bool AluInterpreter::isApproximated(uint32_t op) { return (op >= 14 && op <= 22) || op == 40 || op == 48 || op == 49; }

// ---------------------------------------------------------------------------
// Text

std::string describeAlu(const AluWords& a) { return aluLine(a, true); }

// In the notation with every exec's address and its instructions placed by
// slot, so that the text assembles back to the same words.
std::string describeProgram(const ShaderProgram& program) {
  std::string text;
  for (uint64_t value : splitControlFlow(program.microcode)) {
    CfWord cf{value};
    text += fmt::format("  {}\n", controlFlowLine(cf));
    forEachExecInstruction(program.microcode, cf, [&](const ExecInstruction& in) {
      std::string line = in.isFetch ? fetchLine(in.fetch()) : aluLine(in.alu(), true);
      text += fmt::format("    @{} {}\n", in.slot, line);
      return true;
    });
  }
  // The literal constants come last, on lines starting with a semicolon. Float literals are stored
  // as bits and converted for printing, while loop constants are printed in hexadecimal, where
  // count, base and step can be read off as bytes.
  for (const auto& [reg, bits] : program.floatLiterals)
    text += fmt::format("  ; literal c{} = ({}, {}, {}, {})\n", reg, std::bit_cast<float>(bits[0]),
                        std::bit_cast<float>(bits[1]), std::bit_cast<float>(bits[2]), std::bit_cast<float>(bits[3]));
  program.boolLiterals.forEach(
      [&](uint32_t index, bool value) { text += fmt::format("  ; literal b{} = {}\n", index, value); });
  for (const auto& [index, value] : program.loopConstants)
    text += fmt::format("  ; literal i{} = 0x{:08X}\n", index, value);
  return text;
}

}  // namespace quillwork::test
