// The reference interpreter against the console's rules where they give
// exact values: the float rules' special cases, and small programs whose
// effect on a0, aL, p0, ps, the temporaries and the exports follows from
// the rules alone.
#include "support/alu_interpreter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <limits>

#include "support/microcode_assembler.h"
#include "support/microcode_builder.h"

namespace quillwork::test {
namespace {

using namespace xenos;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kDenormal = 1e-40f;
const float kLargest = std::bit_cast<float>(kFltMax);
constexpr uint32_t kTexcoord = 5;

uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

// ---------------------------------------------------------------------------
// Float rules

struct RuleCase {
  const char* name;
  float result;
  uint32_t expected;  // bits
};

class FloatRule : public testing::TestWithParam<RuleCase> {};

TEST_P(FloatRule, GivesTheConsolesValue) {
  EXPECT_EQ(bitsOf(GetParam().result), GetParam().expected) << GetParam().name << " = " << GetParam().result;
}

INSTANTIATE_TEST_SUITE_P(
    AluInterpreter, FloatRule,
    testing::Values(RuleCase{"Mul(0, inf)", tz_Mul({0, 0, 0, 0}, {kInf, 0, 0, 0})[0], 0u},
                    RuleCase{"Mul(NaN, 0)", tz_Mul({kNaN, 0, 0, 0}, {0, 0, 0, 0})[0], 0u},
                    RuleCase{"Mul(denormal, 1e30)", tz_Muls(kDenormal, 1e30f), 0u},
                    RuleCase{"Mul(-0, 5)", tz_Muls(-0.0f, 5.0f), 0u},
                    RuleCase{"Exp(0)", tz_Exp(0.0f), bitsOf(1.0f)},
                    RuleCase{"Log(1)", tz_Log(1.0f), 0u},
                    RuleCase{"Rcp(1)", tz_Rcp(1.0f), bitsOf(1.0f)},
                    RuleCase{"Rsq(1)", tz_Rsq(1.0f), bitsOf(1.0f)},
                    RuleCase{"Log(-1)", tz_Log(-1.0f), kQuietNaN},
                    RuleCase{"Rsq(-1)", tz_Rsq(-1.0f), kQuietNaN},
                    RuleCase{"Sqrt(-1)", tz_Sqrt(-1.0f), kQuietNaN},
                    RuleCase{"RcpC(0)", tz_RcpC(0.0f), kFltMax},
                    RuleCase{"RcpC(-0)", tz_RcpC(-0.0f), 0x80000000u | kFltMax},
                    RuleCase{"RcpF(0)", tz_RcpF(0.0f), 0u},
                    RuleCase{"RcpF(-0)", tz_RcpF(-0.0f), 0x80000000u},
                    RuleCase{"RsqC(0)", tz_RsqC(0.0f), kFltMax},
                    RuleCase{"RsqF(0)", tz_RsqF(0.0f), 0u},
                    RuleCase{"LogC(0)", tz_LogC(0.0f), 0x80000000u | kFltMax},
                    RuleCase{"MulsPrev2(2, 1, -FLT_MAX)", tz_MulsPrev2(2, 1, -kLargest), 0x80000000u | kFltMax},
                    RuleCase{"MulsPrev2(2, 1, inf)", tz_MulsPrev2(2, 1, kInf), 0x80000000u | kFltMax},
                    RuleCase{"MulsPrev2(2, 1, NaN)", tz_MulsPrev2(2, 1, kNaN), 0x80000000u | kFltMax},
                    RuleCase{"MulsPrev2(2, 0, 5)", tz_MulsPrev2(2, 0, 5), 0x80000000u | kFltMax},
                    RuleCase{"MulsPrev2(2, 1, 5)", tz_MulsPrev2(2, 1, 5), bitsOf(10.0f)},
                    RuleCase{"Max(NaN, 1)", tz_Max({kNaN, 0, 0, 0}, {1, 0, 0, 0})[0], bitsOf(1.0f)},
                    RuleCase{"Min(NaN, 1)", tz_Min({kNaN, 0, 0, 0}, {1, 0, 0, 0})[0], bitsOf(1.0f)},
                    RuleCase{"Max4(1, NaN, 3, 2)", tz_Max4({1, kNaN, 3, 2}), bitsOf(3.0f)},
                    RuleCase{"Dot4((0, 2, 3, 4), (inf, 1, 1, 1))", tz_Dot4({0, 2, 3, 4}, {kInf, 1, 1, 1}), bitsOf(9.0f)},
                    RuleCase{"Dst((9, 0, 3, 9), (9, inf, 9, 5)).y", tz_Dst({9, 0, 3, 9}, {9, kInf, 9, 5})[1], 0u},
                    RuleCase{"saturate(NaN)", saturate(kNaN), 0u},
                    RuleCase{"saturate(-0)", saturate(-0.0f), 0u},
                    RuleCase{"saturate(1.5)", saturate(1.5f), bitsOf(1.0f)}),
    [](const auto& info) {
      std::string name;
      for (const char* c = info.param.name; *c; ++c) name += std::isalnum(uint8_t(*c)) ? *c : '_';
      return name + "_" + std::to_string(info.index);
    });

TEST(AluInterpreter, NaNComparesAsTheConsoleDoes) {
  EXPECT_TRUE(tz_Ne(kNaN, kNaN));
  EXPECT_FALSE(tz_Ge(kNaN, 1.0f));
  EXPECT_FALSE(tz_Ge(1.0f, kNaN));
  EXPECT_TRUE(tz_Ge(kInf, kInf));
  EXPECT_TRUE(isNaN(tz_Max({1, 0, 0, 0}, {kNaN, 0, 0, 0})[0]));
  EXPECT_TRUE(isNaN(tz_Min({1, 0, 0, 0}, {kNaN, 0, 0, 0})[0]));
  EXPECT_TRUE(isNaN(tz_Mul({kNaN, 0, 0, 0}, {1, 0, 0, 0})[0]));
}

TEST(AluInterpreter, CubeTiesGoToTheZFace) {
  EXPECT_EQ(tz_Cube({2, 0, 2, 2}), (Float4{-2, 2, 4, 4}));  // direction (2, 2, 2): +Z
  EXPECT_EQ(tz_Cube({2, 0, 1, -3}), (Float4{-2, 1, -6, 3}));  // -Y major
}

TEST(AluInterpreter, AddressValuesRoundClampAndTakeTheLowBoundForNaN) {
  EXPECT_EQ(addressValue(-4.2f, 0.5f), -4);
  EXPECT_EQ(addressValue(7.5f, 0.0f), 7);
  EXPECT_EQ(addressValue(1000.0f, 0.5f), 255);
  EXPECT_EQ(addressValue(kNaN, 0.5f), -256);
}

// ---------------------------------------------------------------------------
// Programs

struct Executed {
  std::vector<StepRecord> steps;
  Outcome outcome;
};

Executed run(const ShaderProgram& program, const DrawInputs& inputs) {
  AluInterpreter machine(program, inputs);
  Executed r;
  while (const StepRecord* step = machine.step()) r.steps.push_back(*step);
  r.outcome = machine.outcome();
  return r;
}

DrawInputs withTexcoord0(Float4 value) {
  DrawInputs inputs;
  inputs.interpolators[0] = value;
  return inputs;
}

// The vector half's address write follows the scalar half's operand reads.
TEST(AluInterpreter, BothHalvesReadBeforeEitherStoresA0) {
  DrawInputs inputs = withTexcoord0({1, 2, 3, -4.2f});
  inputs.constants[2] = {0.5f, 0, 0, 0};
  Executed r = run(pixelProgram(assembleWords(R"(
    exec_end
      alu maxa r1.xyzw adds r2.x r0 r0 c[2+a0].yx
  )")).interpolator(kTexcoord, 0, 0), inputs);
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(r.steps[0].scalarA, 0.5f);
  EXPECT_EQ(r.steps[0].a0, -4);
}

// Loop constant: 3 iterations from 1 in steps of 2; aL is 1, 3, 5 inside
// and 0 again after the loop.
TEST(AluInterpreter, LoopIndexFollowsTheLoopConstant) {
  std::vector<uint32_t> code = assembleWords(R"(
    loop i0 @3
    exec
      alu add r[1+aL].x c0 c0
    endloop i0 @1
    exec_end
      alu add r2.x c0 c0
  )");
  DrawInputs inputs;
  inputs.loopConstants[0] = 3u | (1u << 8) | (2u << 16);
  Executed r = run(pixelProgram(code), inputs);
  ASSERT_EQ(r.steps.size(), 4u);
  EXPECT_EQ(r.steps[0].aL, 1);
  EXPECT_EQ(r.steps[1].aL, 3);
  EXPECT_EQ(r.steps[2].aL, 5);
  EXPECT_EQ(r.steps[2].vectorTarget, 6u);  // r[1 + aL]
  EXPECT_EQ(r.steps[3].aL, 0);
}

// A predicated break leaves the loop at its end once p0 has the condition
// value: the body sets p0 (x == 0 against r0 = 0) on the first pass.
TEST(AluInterpreter, PredicatedBreakLeavesTheLoop) {
  std::vector<uint32_t> code = assembleWords(R"(
    loop i0 @3
    exec
      alu add r0._ setp_eq r0._ c0 c0 r0
    endloop i0 @1 break p0
    exec_end
      alu add r2.x c0 c0
  )");
  DrawInputs inputs;
  inputs.loopConstants[0] = 4u;
  Executed r = run(pixelProgram(code), inputs);
  ASSERT_EQ(r.steps.size(), 2u);
  EXPECT_TRUE(r.steps[0].p0);
}

// A call runs its target and the return comes back to the instruction after
// the call; a return without a call goes on with the next instruction.
TEST(AluInterpreter, CallsReturnAfterTheCall) {
  std::vector<uint32_t> code = assembleWords(R"(
    call @3 always
    exec
      alu add r1.x c0 c0
    exec_end
      alu add r2.x c0 c0
    exec
      alu add r3.x c0 c0
    ret
  )");
  Executed r = run(pixelProgram(code), {});
  ASSERT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(r.steps[0].vectorTarget, 3u);
  EXPECT_EQ(r.steps[1].vectorTarget, 1u);
  EXPECT_EQ(r.steps[2].vectorTarget, 2u);
}

// A kill ends the shader before the killing instruction stores anything.
TEST(AluInterpreter, KillEndsTheShaderWithoutItsWrites) {
  std::vector<uint32_t> code = assembleWords(R"(
    exec_end
      alu add r0._ kills_eq r1.x c0 c0 r0
      alu add r2.x c0 c0
  )");
  Executed r = run(pixelProgram(code), {});
  EXPECT_TRUE(r.steps.empty());
  EXPECT_TRUE(r.outcome.killed);
  EXPECT_EQ(r.outcome.killer.scalarOpcode(), 35u);
}

// An export writes 1.0 where both halves would write, and with bit 14 0.0
// where neither does; ps keeps the unclamped scalar result.
TEST(AluInterpreter, ExportsWriteEachComponentOnce) {
  DrawInputs inputs = withTexcoord0({4, 5, 6, 7});
  std::vector<uint32_t> code = assembleWords(R"(
    exec_end
      alu add oC0.xy adds.sat r0.y r0 c0 r0.yx zero
  )");
  Executed r = run(pixelProgram(code).interpolator(kTexcoord, 0, 0), inputs);
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(r.steps[0].ps, 9.0f);
  EXPECT_EQ(r.outcome.colors[0], (Float4{4, 1, 0, 0}));
}

// A relative read that lands on a literal register reads the literal; one
// outside c0-c255 reads zeros.
TEST(AluInterpreter, RelativeConstantsSeeLiteralsAndZerosOutside) {
  DrawInputs inputs = withTexcoord0({0, 0, 0, 4.0f});
  inputs.constants[5] = {1, 1, 1, 1};
  std::vector<uint32_t> code = assembleWords(R"(
    exec_end
      alu maxa r0._ r0 r0
      alu max r1.xyzw c[1+a0] c[1+a0]
      alu max r2.xyzw c[254+a0] c[254+a0]
  )");
  Executed r = run(pixelProgram(code).interpolator(kTexcoord, 0, 0).floatLiteral(5, 2, 3, 4, 5), inputs);
  ASSERT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(r.steps[1].vectorValue, (Float4{2, 3, 4, 5}));
  EXPECT_EQ(r.steps[2].vectorValue, (Float4{0, 0, 0, 0}));
}

// The alpha test after the shader kills a pixel whose alpha fails it.
TEST(AluInterpreter, AlphaTestRunsAtTheEnd) {
  DrawInputs inputs = withTexcoord0({0, 0, 0, 0.25f});
  inputs.alphaFunction = 5;  // greater
  inputs.alphaReference = 0.5f;
  std::vector<uint32_t> code = assembleWords(R"(
    exec_end
      alu max oC0.xyzw r0 r0
  )");
  Executed r = run(pixelProgram(code).interpolator(kTexcoord, 0, 0), inputs);
  EXPECT_EQ(r.steps.size(), 1u);
  EXPECT_TRUE(r.outcome.killed);
  EXPECT_FALSE(r.outcome.killedByInstruction);
}

}  // namespace
}  // namespace quillwork::test
