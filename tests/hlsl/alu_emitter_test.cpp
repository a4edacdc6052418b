/*
 * Checks the HLSL text that ALU instructions turn into, by translating short programs written in a
 * notation and comparing the generated statements. Pixel-stage cases mostly go through
 * EXPECT_HLSL; vertex-stage and failing ones call translateNotation and look at the first block or
 * the error. The expected blocks share an order: vector operands, vector result, scalar operands,
 * the ps assignment, then the stores. Names such as kv1, kvr, ksv, ka_ and ps are part of the
 * generated text, so renaming one in the emitter means changing it here. Parameterised tables run
 * one shared test body per row.
 */
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/hlsl_expectation.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

using test::firstBlock;
using test::mainStatements;
using test::pixelProgram;
using test::ProgramBuilder;
using test::ProgramTranslation;
using test::translateNotation;
using test::vertexProgram;

// ---------------------------------------------------------------------------
// Vector operations

struct VectorCase {
  const char* op;
  // How many of r1, r2 and r3 the operation reads. The test expects one load line per operand:
  // three for mad, one for frc.
  unsigned operands;
  // The text assigned to kvr, a float4. Operations that yield a single value therefore carry .xxxx
  // to spread it over the four components.
  const char* expression;
};

class VectorOpcode : public testing::TestWithParam<VectorCase> {};

// r0 = op(r1, r2, r3): the operation loads the sources it reads, and only those.
TEST_P(VectorOpcode, LoadsItsOperandsAndFormsItsExpression) {
  // The notation names three sources whatever the opcode reads, so loading one too many shows up
  // as an extra line. With operands = 2 the expected block holds kv1 and kv2 and no kv3.
  const VectorCase& c = GetParam();
  std::string expected = "{\n";
  for (unsigned i = 1; i <= c.operands; ++i) expected += fmt::format("    float4 kv{0} = r{0}.xyzw;\n", i);
  // Doubled braces are fmt's escape for a single one. The opening brace above is written once
  // because that string does not pass through fmt.
  expected += fmt::format("    float4 kvr = {};\n    r0.xyzw = kvr.xyzw;\n}}\n", c.expression);
  EXPECT_HLSL(fmt::format("exec\n  alu {} r0.xyzw r1 r2 r3", c.op), expected);
}

// Equality and greater-than use the plain HLSL operators, while greater-or-equal and not-equal go
// through tz_Ge and tz_Ne. The conditional moves choose per component between kv2 and kv3 by
// testing kv1 against zero.
INSTANTIATE_TEST_SUITE_P(
    AluEmitter, VectorOpcode,
    testing::Values(VectorCase{"add", 2, "kv1 + kv2"}, VectorCase{"mul", 2, "tz_Mul(kv1, kv2)"},
                    VectorCase{"max", 2, "tz_Max(kv1, kv2)"}, VectorCase{"min", 2, "tz_Min(kv1, kv2)"},
                    VectorCase{"seq", 2, "float4(kv1 == kv2)"}, VectorCase{"sgt", 2, "float4(kv1 > kv2)"},
                    VectorCase{"sge", 2, "float4(tz_Ge(kv1, kv2))"}, VectorCase{"sne", 2, "float4(tz_Ne(kv1, kv2))"},
                    VectorCase{"frc", 1, "kv1 - floor(kv1)"}, VectorCase{"trunc", 1, "trunc(kv1)"},
                    VectorCase{"floor", 1, "floor(kv1)"}, VectorCase{"mad", 3, "tz_Mul(kv1, kv2) + kv3"},
                    VectorCase{"cnde", 3, "select(kv1 == 0.0, kv2, kv3)"},
                    VectorCase{"cndge", 3, "select(tz_Ge(kv1, 0.0), kv2, kv3)"},
                    VectorCase{"cndgt", 3, "select(kv1 > 0.0, kv2, kv3)"},
                    VectorCase{"dp4", 2, "tz_Dot4(kv1, kv2).xxxx"}, VectorCase{"dp3", 2, "tz_Dot3(kv1, kv2).xxxx"},
                    VectorCase{"dp2add", 3, "tz_Dot2Add(kv1, kv2, kv3).xxxx"}, VectorCase{"cube", 1, "tz_Cube(kv1)"},
                    VectorCase{"max4", 1, "tz_Max4(kv1).xxxx"}, VectorCase{"dst", 2, "tz_Dst(kv1, kv2)"}));

// Both strings test the second operand, kv2. The matching test of kv1 against zero is the same for
// the four opcodes and stands in the test body.
struct PredicateSetCase {
  const char* op;
  const char* wTest;  // the predicate, from w
  const char* xTest;  // the result, from x
};

class VectorPredicateSet : public testing::TestWithParam<PredicateSetCase> {};

// The x result works as a counter: it is 0.0 when kv1.x is zero and the test on kv2.x holds,
// otherwise kv1.x + 1.0, so 2.0 becomes 3.0. r1 is both source and destination, which works
// because kv1 is loaded before r1.x is stored. p0 is stored from kp after kvr has been formed.
TEST_P(VectorPredicateSet, WritesP0FromWAndTheResultFromX) {
  const PredicateSetCase& c = GetParam();
  EXPECT_HLSL(fmt::format("exec\n  alu {} r1.x r1 r2", c.op), fmt::format(R"(
    {{
        float4 kv1 = r1.xyzw;
        float4 kv2 = r2.xyzw;
        bool kp = and(kv1.w == 0.0, {});
        float4 kvr = select(and(kv1.x == 0.0, {}), 0.0, kv1.x + 1.0).xxxx;
        p0 = kp;
        r1.x = kvr.x;
    }}
  )", c.wTest, c.xTest));
}

// A row applies the same comparison to w and to x, so a mix-up of the two components would show in
// the p0 line or the kvr line.
INSTANTIATE_TEST_SUITE_P(
    AluEmitter, VectorPredicateSet,
    testing::Values(PredicateSetCase{"setp_eq_push", "kv2.w == 0.0", "kv2.x == 0.0"},
                    PredicateSetCase{"setp_ne_push", "tz_Ne(kv2.w, 0.0)", "tz_Ne(kv2.x, 0.0)"},
                    PredicateSetCase{"setp_gt_push", "kv2.w > 0.0", "kv2.x > 0.0"},
                    PredicateSetCase{"setp_ge_push", "tz_Ge(kv2.w, 0.0)", "tz_Ge(kv2.x, 0.0)"}));

struct KillCase {
  const char* op;
  // The condition is wrapped in any(), so one passing component out of four is enough to kill the
  // pixel.
  const char* test;
};

class VectorKill : public testing::TestWithParam<KillCase> {};

// A kill runs for its effect even though it writes no component.
TEST_P(VectorKill, DiscardsInPixelShaders) {
  // The mask in r0._ is empty, so no store follows kvr. An emitter that skipped instructions by
  // their mask alone would lose the discard here.
  EXPECT_HLSL(fmt::format("exec\n  alu {} r0._ r1 r2", GetParam().op), fmt::format(R"(
    {{
        float4 kv1 = r1.xyzw;
        float4 kv2 = r2.xyzw;
        bool tz = {};
        if (tz) discard;
        float4 kvr = select(tz, 1.0, 0.0).xxxx;
    }}
  )", GetParam().test));
}

TEST_P(VectorKill, OnlyComputesInVertexShaders) {
  // The stage comes from the program passed in. HLSL allows discard in pixel shaders only, so the
  // vertex text keeps the test and its 1.0 or 0.0 result but has no discard line.
  ProgramTranslation r = translateNotation(fmt::format("exec\n  alu {} r0._ r1 r2", GetParam().op),
                                                 vertexProgram());
  ASSERT_TRUE(r.ok) << r.error;
  // firstBlock cuts the instruction's own braces out of the main statements, which keeps the
  // vertex shader's exit text out of the comparison.
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), fmt::format(R"(
    {{
        float4 kv1 = r1.xyzw;
        float4 kv2 = r2.xyzw;
        bool tz = {};
        float4 kvr = select(tz, 1.0, 0.0).xxxx;
    }}
  )", GetParam().test));
}

INSTANTIATE_TEST_SUITE_P(AluEmitter, VectorKill,
                         testing::Values(KillCase{"kill_eq", "any(kv1 == kv2)"}, KillCase{"kill_gt", "any(kv1 > kv2)"},
                                         KillCase{"kill_ge", "any(tz_Ge(kv1, kv2))"},
                                         KillCase{"kill_ne", "any(tz_Ne(kv1, kv2))"}));

TEST(AluEmitter, VectorMaxAddressSetsA0FromRoundedW) {
  // a0 takes w rounded by adding 0.5 and flooring, so halves go up: 2.5 gives 3 and -2.5 gives -2.
  // The clamp to -256..255 comes before the conversion to int, which bounds the index. The
  // instruction runs with an empty mask because it sets a0.
  EXPECT_HLSL(R"(
    exec_end
      alu maxa r0._ r4 r5
  )", R"(
    {
        float4 kv1 = r4.xyzw;
        float4 kv2 = r5.xyzw;
        int ka = int(floor(clamp(kv1.w, -256.0, 255.0) + 0.5));
        float4 kvr = tz_Max(kv1, kv2);
        a0 = ka;
    }
    return;
  )");
}

// Both halves read their operands before either stores a result: the
// scalar half's c[2+a0] is read with the a0 the instruction started with,
// and its own a0 is stored last, so it wins when both halves set a0.
TEST(AluEmitter, VectorAddressIsStoredAfterTheScalarHalfReadsItsOperands) {
  // Suppose a0 is 2 and r4.w is 7.2. The scalar half must read c[4], from the old a0; had a0 = ka
  // come first, it would read c[9]. Of the swizzle yx, the last letter gives A from x and the
  // first gives B from y. The floor form leaves out the added 0.5.
  EXPECT_HLSL(R"(
    exec_end
      alu maxa r0._ maxas_floor r0._ r4 r5 c[2+a0].yx
  )", R"(
    {
        float4 kv1 = r4.xyzw;
        float4 kv2 = r5.xyzw;
        int ka = int(floor(clamp(kv1.w, -256.0, 255.0) + 0.5));
        float4 kvr = tz_Max(kv1, kv2);
        float4 ksv = tz_PSConst(2 + a0);
        float ka_ = ksv.x;
        float kb_ = ksv.y;
        a0 = ka;
        int ksa = int(floor(clamp(ka_, -256.0, 255.0)));
        ps = select(tz_Ge(ka_, kb_), ka_, kb_);
        a0 = ksa;
    }
    return;
  )");
}

TEST(AluEmitter, VectorPartWithoutComponentsIsSkipped) {
  // mul has no effect beyond its result, so an empty mask removes the operand loads and the
  // expression as well. The braces stay, which lets other tests use such an instruction as a
  // visible placeholder.
  EXPECT_HLSL(R"(
    exec_end
      alu mul r0._ r1 r2
  )", R"(
    {
    }
    return;
  )");
}

TEST(AluEmitter, VectorClampSaturatesTheResult) {
  // The saturate goes around the expression itself, so kvr already holds the clamped value. The
  // scalar half differs: there the clamp is put on the store.
  EXPECT_HLSL(R"(
    exec_end
      alu add.sat r3.xyzw r1 r2
  )", R"(
    {
        float4 kv1 = r1.xyzw;
        float4 kv2 = r2.xyzw;
        float4 kvr = saturate(kv1 + kv2);
        r3.xyzw = kvr.xyzw;
    }
    return;
  )");
}

// ---------------------------------------------------------------------------
// Scalar operations

struct ScalarCase {
  const char* op;
  // The right-hand side of the ps assignment. The _prev forms name ps there, which still holds the
  // previous scalar result because HLSL evaluates the right side before it assigns.
  const char* expression;
};

class ScalarOpcode : public testing::TestWithParam<ScalarCase> {};

// r0.x = op(r7.w, r7.x): the scalar unit reads A through the last swizzle
// letter and B through the first.
TEST_P(ScalarOpcode, AssignsPs) {
  // The vector half is add with an empty mask, so it contributes no text and c0 c0 merely fill its
  // two source places. ka_ and kb_ are both loaded even for opcodes whose expression uses one of
  // them.
  EXPECT_HLSL(fmt::format("exec\n  alu add r0._ {} r0.x c0 c0 r7", GetParam().op), fmt::format(R"(
    {{
        float4 ksv = r7;
        float ka_ = ksv.w;
        float kb_ = ksv.x;
        ps = {};
        r0.x = ps;
    }}
  )", GetParam().expression));
}

// Operations that share a root but differ in their suffix map to separate helpers: rcp_clamp,
// rcp_ff and rcp become tz_RcpC, tz_RcpF and tz_Rcp. Folding such rows together would lose the
// difference between them.
INSTANTIATE_TEST_SUITE_P(
    AluEmitter, ScalarOpcode,
    testing::Values(ScalarCase{"adds", "ka_ + kb_"}, ScalarCase{"adds_prev", "ka_ + ps"},
                    ScalarCase{"muls", "tz_Muls(ka_, kb_)"}, ScalarCase{"muls_prev", "tz_Muls(ka_, ps)"},
                    ScalarCase{"muls_prev2", "tz_MulsPrev2(ka_, kb_, ps)"},
                    ScalarCase{"maxs", "select(tz_Ge(ka_, kb_), ka_, kb_)"},
                    ScalarCase{"mins", "select(ka_ < kb_, ka_, kb_)"},
                    ScalarCase{"seqs", "select(ka_ == 0.0, 1.0, 0.0)"},
                    ScalarCase{"sgts", "select(ka_ > 0.0, 1.0, 0.0)"},
                    ScalarCase{"sges", "select(tz_Ge(ka_, 0.0), 1.0, 0.0)"},
                    ScalarCase{"snes", "select(tz_Ne(ka_, 0.0), 1.0, 0.0)"}, ScalarCase{"frcs", "(ka_ - floor(ka_))"},
                    ScalarCase{"truncs", "trunc(ka_)"}, ScalarCase{"floors", "floor(ka_)"},
                    ScalarCase{"exp", "tz_Exp(ka_)"}, ScalarCase{"log_clamp", "tz_LogC(ka_)"},
                    ScalarCase{"log", "tz_Log(ka_)"}, ScalarCase{"rcp_clamp", "tz_RcpC(ka_)"},
                    ScalarCase{"rcp_ff", "tz_RcpF(ka_)"}, ScalarCase{"rcp", "tz_Rcp(ka_)"},
                    ScalarCase{"rsq_clamp", "tz_RsqC(ka_)"}, ScalarCase{"rsq_ff", "tz_RsqF(ka_)"},
                    ScalarCase{"rsq", "tz_Rsq(ka_)"}, ScalarCase{"subs", "ka_ - kb_"},
                    ScalarCase{"subs_prev", "ka_ - ps"}, ScalarCase{"sqrt", "tz_Sqrt(ka_)"},
                    ScalarCase{"sin", "sin(ka_)"}, ScalarCase{"cos", "cos(ka_)"}));

struct ScalarEffectCase {
  const char* op;
  const char* block;  // the instruction's whole block
};

class ScalarEffect : public testing::TestWithParam<ScalarEffectCase> {};

// Address, predicate and kill operations add their lines around the ps
// assignment, and run without a written component.
TEST_P(ScalarEffect, SurroundsThePsAssignment) {
  // Neither half has a written component, so a block that appears at all shows that the scalar
  // operation was kept for its effect or for ps.
  EXPECT_HLSL(fmt::format("exec\n  alu add r0._ {} r0._ c0 c0 r7", GetParam().op), GetParam().block);
}

INSTANTIATE_TEST_SUITE_P(AluEmitter, ScalarEffect, testing::Values(
    ScalarEffectCase{"maxas", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          int ksa = int(floor(clamp(ka_, -256.0, 255.0) + 0.5));
          ps = select(tz_Ge(ka_, kb_), ka_, kb_);
          a0 = ksa;
      }
    )"},
    ScalarEffectCase{"maxas_floor", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          int ksa = int(floor(clamp(ka_, -256.0, 255.0)));
          ps = select(tz_Ge(ka_, kb_), ka_, kb_);
          a0 = ksa;
      }
    )"},
    ScalarEffectCase{"setp_eq", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksp = ka_ == 0.0;
          ps = select(ksp, 0.0, 1.0);
          p0 = ksp;
      }
    )"},
    ScalarEffectCase{"setp_ne", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksp = tz_Ne(ka_, 0.0);
          ps = select(ksp, 0.0, 1.0);
          p0 = ksp;
      }
    )"},
    ScalarEffectCase{"setp_gt", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksp = ka_ > 0.0;
          ps = select(ksp, 0.0, 1.0);
          p0 = ksp;
      }
    )"},
    ScalarEffectCase{"setp_ge", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksp = tz_Ge(ka_, 0.0);
          ps = select(ksp, 0.0, 1.0);
          p0 = ksp;
      }
    )"},
    ScalarEffectCase{"setp_inv", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksp = ka_ == 1.0;
          ps = select(ksp, 0.0, select(ka_ == 0.0, 1.0, ka_));
          p0 = ksp;
      }
    )"},
    ScalarEffectCase{"setp_pop", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          float kst = ka_ - 1.0;
          bool ksp = kst <= 0.0;
          ps = select(ksp, 0.0, kst);
          p0 = ksp;
      }
    )"},
    // Clearing the predicate reads no operand.
    ScalarEffectCase{"setp_clr", R"(
      {
          bool ksp = false;
          ps = TZ_FLT_MAX;
          p0 = ksp;
      }
    )"},
    ScalarEffectCase{"setp_rstr", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksp = ka_ == 0.0;
          ps = select(ksp, 0.0, ka_);
          p0 = ksp;
      }
    )"},
    ScalarEffectCase{"kills_eq", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksk = ka_ == 0.0;
          ps = select(ksk, 1.0, 0.0);
          if (ksk) discard;
      }
    )"},
    ScalarEffectCase{"kills_gt", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksk = ka_ > 0.0;
          ps = select(ksk, 1.0, 0.0);
          if (ksk) discard;
      }
    )"},
    ScalarEffectCase{"kills_ge", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksk = tz_Ge(ka_, 0.0);
          ps = select(ksk, 1.0, 0.0);
          if (ksk) discard;
      }
    )"},
    ScalarEffectCase{"kills_ne", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksk = tz_Ne(ka_, 0.0);
          ps = select(ksk, 1.0, 0.0);
          if (ksk) discard;
      }
    )"},
    ScalarEffectCase{"kills_one", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          bool ksk = ka_ == 1.0;
          ps = select(ksk, 1.0, 0.0);
          if (ksk) discard;
      }
    )"},
    // An operation without effects still sets ps for the next instruction.
    ScalarEffectCase{"sqrt", R"(
      {
          float4 ksv = r7;
          float ka_ = ksv.w;
          float kb_ = ksv.x;
          ps = tz_Sqrt(ka_);
      }
    )"}));

TEST(AluEmitter, ScalarKillInVertexShaderDoesNotDiscard) {
  // The result still matters in a vertex shader: ksk and ps must be computed as in the pixel
  // stage, since a later instruction can read ps. The discard is the one line that drops out.
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu add r0._ kills_eq r0._ c0 c0 r7
  )", vertexProgram());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), R"(
    {
        float4 ksv = r7;
        float ka_ = ksv.w;
        float kb_ = ksv.x;
        bool ksk = ka_ == 0.0;
        ps = select(ksk, 1.0, 0.0);
    }
  )");
}

TEST(AluEmitter, RetainWithClampWritesSaturatedPs) {
  // retain_prev takes no operands and leaves ps alone, so there is neither a load nor an
  // assignment, just the store. The clamp therefore has to sit on the store.
  EXPECT_HLSL(R"(
    exec_end
      alu add r0._ retain_prev.sat r1.x
  )", R"(
    {
        r1.x = saturate(ps);
    }
    return;
  )");
}

// The clamp applies to the write; ps keeps the unclamped value for the next
// instruction.
TEST(AluEmitter, ScalarClampKeepsPsUnclamped) {
  // If ps comes out as 8.0, r1.w receives 1.0 while a following adds_prev must still see 8.0.
  // Moving saturate into the ps assignment would break such a chain.
  EXPECT_HLSL(R"(
    exec_end
      alu add r0._ exp.sat r1.w c0 c0 r7
  )", R"(
    {
        float4 ksv = r7;
        float ka_ = ksv.w;
        float kb_ = ksv.x;
        ps = tz_Exp(ka_);
        r1.w = saturate(ps);
    }
    return;
  )");
}

TEST(AluEmitter, ScalarOperandTakesModifiersButNoSwizzle) {
  // The register is loaded unswizzled and the letters are applied afterwards: yxxz gives A from z
  // and B from y, wzyx gives A from x and B from w. The middle letters select nothing here.
  // Modifiers wrap the whole load, with the absolute value taken before the negation.
  EXPECT_HLSL(R"(
    exec_end
      alu add r0._ rcp r0._ c0 c0 r7.yxxz
      alu add r0._ adds r0._ c0 c0 -|r7|.wzyx
  )", R"(
    {
        float4 ksv = r7;
        float ka_ = ksv.z;
        float kb_ = ksv.y;
        ps = tz_Rcp(ka_);
    }
    {
        float4 ksv = (-abs(r7));
        float ka_ = ksv.x;
        float kb_ = ksv.w;
        ps = ka_ + kb_;
    }
    return;
  )");
}

// The constant-and-temporary forms take A from the constant in source 3 and
// B from a temporary whose number is spread over spare bits: here c3.w and
// r23.y.
TEST(AluEmitter, ScalarConstantAndTemporaryOperands) {
  // The source is written r3, yet its number is used for the constant, tz_PC[3]. The last swizzle
  // letter picks A's component and the first picks B's, which leaves the middle letters free to
  // carry part of the temporary's number: xyzx names r0 or r1 in the table below, while xzzz names
  // r4 further down.
  EXPECT_HLSL(R"(
    exec_end
      alu add r0._ mul_const_1 r0.x c0 c0 r3.yzww
  )", R"(
    {
        float ka_ = tz_PC[3].w;
        float kb_ = r23.y;
        ps = tz_Muls(ka_, kb_);
        r0.x = ps;
    }
    return;
  )");
}

struct ConstantTemporaryCase {
  const char* op;
  // It is given by register alone; the test adds .x, the first letter of the swizzle.
  const char* temporary;  // the temporary a source of c3.xyzx names with this opcode
  const char* expression;
};

class ScalarConstantOpcode : public testing::TestWithParam<ConstantTemporaryCase> {};

TEST_P(ScalarConstantOpcode, AssignsPs) {
  const ConstantTemporaryCase& c = GetParam();
  // A reads x because xyzx ends in x, and B reads x because it begins with x. The constant is
  // indexed directly in tz_PC since its address is not relative.
  EXPECT_HLSL(fmt::format("exec\n  alu add r0._ {} r0.x c0 c0 c3.xyzx", c.op), fmt::format(R"(
    {{
        float ka_ = tz_PC[3].x;
        float kb_ = {}.x;
        ps = {};
        r0.x = ps;
    }}
  )", c.temporary, c.expression));
}

// The _0 and _1 forms compute the same expression and differ in the temporary they name, so the
// opcode itself supplies the lowest bit of that number.
INSTANTIATE_TEST_SUITE_P(AluEmitter, ScalarConstantOpcode,
                         testing::Values(ConstantTemporaryCase{"mul_const_0", "r0", "tz_Muls(ka_, kb_)"},
                                         ConstantTemporaryCase{"mul_const_1", "r1", "tz_Muls(ka_, kb_)"},
                                         ConstantTemporaryCase{"add_const_0", "r0", "ka_ + kb_"},
                                         ConstantTemporaryCase{"add_const_1", "r1", "ka_ + kb_"},
                                         ConstantTemporaryCase{"sub_const_0", "r0", "ka_ - kb_"},
                                         ConstantTemporaryCase{"sub_const_1", "r1", "ka_ - kb_"}));

// The shared abs and negate bits apply to both operands; the relative source
// 1 makes the temporaries an array.
TEST(AluEmitter, ScalarConstantAndTemporaryModifiersApplyToBoth) {
  // r[0+aL] is a source of the empty vector half, so it is not loaded, but its presence still
  // turns r4 into r[4] and the destination into r[0]. The swizzle xzzz gives A from z and B from
  // x. Fixed indices such as these carry no mask.
  EXPECT_HLSL(R"(
    exec_end
      alu add r0._ sub_const_0 r0.x r[0+aL] r0 -|c9|.xzzz
  )", R"(
    {
        float ka_ = (-abs(tz_PC[9])).z;
        float kb_ = (-abs(r[4])).x;
        ps = ka_ - kb_;
        r[0].x = ps;
    }
    return;
  )");
}

// The constant of 42-47 is the instruction's first constant operand only
// when sources 1 and 2 are both temporaries.
TEST(AluEmitter, ScalarConstantRelativeFlagFollowsSourceSelects) {
  // Sources 1 and 2 are both r0, so c[2+aL] counts as the first constant and its relative flag
  // applies. A relative read goes through tz_VSConst with the computed index.
  ProgramTranslation firstConstant = translateNotation(R"(
    exec_end
      alu add r0._ add_const_0 r0.x r0 r0 c[2+aL].xyzx
  )", vertexProgram());
  ASSERT_TRUE(firstConstant.ok) << firstConstant.error;
  EXPECT_TEXT(firstBlock(mainStatements(firstConstant.text)), R"(
    {
        float ka_ = tz_VSConst(2 + aL).x;
        float kb_ = r0.x;
        ps = ka_ + kb_;
        r0.x = ps;
    }
  )");
  // Source 2 is now a constant and takes the first constant's flag for itself. c2 must stay
  // absolute and be read straight from tz_VC; applying the neighbour's flag to it would give
  // c[2+aL].
  ProgramTranslation secondConstant = translateNotation(R"(
    exec_end
      alu add r0._ add_const_0 r0.x r0 c[1+aL] c2.xyzx
  )", vertexProgram());
  ASSERT_TRUE(secondConstant.ok) << secondConstant.error;
  EXPECT_TEXT(firstBlock(mainStatements(secondConstant.text)), R"(
    {
        float ka_ = tz_VC[2].x;
        float kb_ = r0.x;
        ps = ka_ + kb_;
        r0.x = ps;
    }
  )");
}

// ---------------------------------------------------------------------------
// Operands

struct OperandCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of letters,
  // digits or underscores, as GoogleTest requires.
  const char* name;
  // Sets the stage, which decides between tz_VC and tz_PC, and declares the float literals the
  // shader carries.
  ProgramBuilder program;
  const char* sources;  // of a mad into r0.x
  const char* kv1;      // the three operands as the block loads them
  const char* kv2;
  const char* kv3;
};

class OperandText : public testing::TestWithParam<OperandCase> {};

TEST_P(OperandText, ReadsAsExpected) {
  const OperandCase& c = GetParam();
  // mad reads three sources, so one instruction covers the three operand positions. Writing r0.x
  // alone keeps the store the same for the whole table.
  ProgramTranslation r = translateNotation(fmt::format("exec\n  alu mad r0.x {}", c.sources), c.program);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), fmt::format(R"(
    {{
        float4 kv1 = {};
        float4 kv2 = {};
        float4 kv3 = {};
        float4 kvr = tz_Mul(kv1, kv2) + kv3;
        r0.x = kvr.x;
    }}
  )", c.kv1, c.kv2, c.kv3));
}

// Fixed constants index tz_VC or tz_PC, while relative ones call a function with the sum. Declared
// literals change that function to tzConstRel: c[5+aL] reaches literal 9 when aL is 4, so a
// relative read has to be able to find literals too. Loads spell out the full swizzle even when it
// is xyzw. In the last row c1 comes first and stays absolute while the two later constants are
// relative together. The lambda at the end names the tests.
INSTANTIATE_TEST_SUITE_P(
    AluEmitter, OperandText,
    testing::Values(
        OperandCase{"TemporariesWithSwizzles", pixelProgram(), "r3 r3.wxyz r3.zyxw", "r3.xyzw", "r3.wxyz",
                    "r3.zyxw"},
        OperandCase{"TemporaryModifiers", pixelProgram(), "|r3| -r3 -|r3|", "abs(r3.xyzw)", "(-r3.xyzw)",
                    "(-abs(r3.xyzw))"},
        OperandCase{"VertexConstants", vertexProgram(), "c5 c255 r0", "tz_VC[5].xyzw", "tz_VC[255].xyzw", "r0.xyzw"},
        OperandCase{"PixelConstants", pixelProgram(), "c5 c255 r0", "tz_PC[5].xyzw", "tz_PC[255].xyzw", "r0.xyzw"},
        // Only the register holding the literal reads it.
        OperandCase{"Literal", vertexProgram().floatLiteral(5, 1, 2, 3, 4), "c5 c6 r0", "tzLiteral5.xyzw",
                    "tz_VC[6].xyzw", "r0.xyzw"},
        OperandCase{"RelativeWithLiterals", vertexProgram().floatLiteral(9, 1, 2, 3, 4), "c[5+aL] r0 r0",
                    "tzConstRel(5 + aL).xyzw", "r0.xyzw", "r0.xyzw"},
        OperandCase{"RelativeVertexConstant", vertexProgram(), "c[5+aL] r0 r0", "tz_VSConst(5 + aL).xyzw", "r0.xyzw",
                    "r0.xyzw"},
        OperandCase{"RelativeToA0", pixelProgram(), "c[5+a0] r0 r0", "tz_PSConst(5 + a0).xyzw", "r0.xyzw",
                    "r0.xyzw"},
        // One absolute bit covers every constant operand.
        OperandCase{"ConstantAbs", pixelProgram(), "r0 |c1| -|c2|", "r0.xyzw", "abs(tz_PC[1].xyzw)",
                    "(-abs(tz_PC[2].xyzw))"},
        // The first constant operand has a relative bit of its own; the later
        // ones share the other.
        OperandCase{"FirstConstantRelative", pixelProgram(), "r0 c[2+aL] c3", "r0.xyzw", "tz_PSConst(2 + aL).xyzw",
                    "tz_PC[3].xyzw"},
        OperandCase{"LaterConstantsRelative", pixelProgram(), "c1 c[2+aL] c[3+aL]", "tz_PC[1].xyzw",
                    "tz_PSConst(2 + aL).xyzw", "tz_PSConst(3 + aL).xyzw"}),
    [](const testing::TestParamInfo<OperandCase>& info) { return std::string(info.param.name); });

// One relative operand makes the temporaries one array: every temporary is
// indexed, the relative ones by aL.
TEST(AluEmitter, RelativeTemporariesIndexTheRegisterArray) {
  // Relative indices are masked with 63, which keeps them inside 64 registers: 3 + aL = 65 wraps
  // to 1. r3 and r7 have fixed numbers and need no mask. The vector and scalar destinations are
  // relative too, and are stored in that order after both halves have computed.
  EXPECT_HLSL(R"(
    exec_end
      alu add r[2+aL].w adds r[5+aL].x r[3+aL] r3 r7
  )", R"(
    {
        float4 kv1 = r[(3 + aL) & 63].xyzw;
        float4 kv2 = r[3].xyzw;
        float4 kvr = kv1 + kv2;
        float4 ksv = r[7];
        float ka_ = ksv.w;
        float kb_ = ksv.x;
        ps = ka_ + kb_;
        r[(2 + aL) & 63].w = kvr.w;
        r[(5 + aL) & 63].x = ps;
    }
    return;
  )");
}

// ---------------------------------------------------------------------------
// Writes

TEST(AluEmitter, TemporaryWritesVectorThenScalar) {
  // r2 is a source as well as the destination, so its value must be in kv2 before r2.xy is
  // overwritten. The two masks do not overlap, and each unit stores just its own components.
  EXPECT_HLSL(R"(
    exec_end
      alu add r2.xy adds r2.z r1 r2 r3
  )", R"(
    {
        float4 kv1 = r1.xyzw;
        float4 kv2 = r2.xyzw;
        float4 kvr = kv1 + kv2;
        float4 ksv = r3;
        float ka_ = ksv.w;
        float kb_ = ksv.x;
        ps = ka_ + kb_;
        r2.xy = kvr.xy;
        r2.z = ps;
    }
    return;
  )");
}

// An export writes each component once: one both units write becomes 1.0.
TEST(AluEmitter, ExportWithBothMasksWritesOneOnly) {
  // Both masks are xyzw, so no component is left for either unit's value. The multiplication is
  // not emitted at all, and the single line writes the constant 1.0.
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu mul oPos.xyzw retain_prev r0.xyzw
  )", vertexProgram());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), R"(
    {
        oPos.xyzw = 1.0;
    }
  )");
}

TEST(AluEmitter, ExportZeroFillsUnwrittenComponents) {
  // The word zero asks for the components in neither mask to be filled. Here the vector half
  // writes xy and the scalar half nothing, so zw becomes 0.0.
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu add oPos.xy r1 r2 zero
  )", vertexProgram());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), R"(
    {
        float4 kv1 = r1.xyzw;
        float4 kv2 = r2.xyzw;
        float4 kvr = kv1 + kv2;
        oPos.xy = kvr.xy;
        oPos.zw = 0.0;
    }
  )");
}

// Vector components, scalar components, zeros, then ones.
TEST(AluEmitter, ExportSplitsComponentsInOrder) {
  // The vector mask is xy and the scalar mask yz, so x comes from kvr, z from ps, y is shared and
  // becomes 1.0, and w is in neither. Although the scalar destination is written r0, its
  // components go to oC0. The second instruction lacks zero and must leave oC0.w as it was. The
  // alpha test follows once, after the last export and before the return, so it sees the final w.
  EXPECT_HLSL(R"(
    exec_end
      alu add oC0.xy adds r0.yz r1 r2 r3 zero
      alu add oC0.xy adds r0.yz r1 r2 r3
  )", R"(
    {
        float4 kv1 = r1.xyzw;
        float4 kv2 = r2.xyzw;
        float4 kvr = kv1 + kv2;
        float4 ksv = r3;
        float ka_ = ksv.w;
        float kb_ = ksv.x;
        ps = ka_ + kb_;
        oC0.x = kvr.x;
        oC0.z = ps;
        oC0.w = 0.0;
        oC0.y = 1.0;
    }
    {
        float4 kv1 = r1.xyzw;
        float4 kv2 = r2.xyzw;
        float4 kvr = kv1 + kv2;
        float4 ksv = r3;
        float ka_ = ksv.w;
        float kb_ = ksv.x;
        ps = ka_ + kb_;
        oC0.x = kvr.x;
        oC0.z = ps;
        oC0.y = 1.0;
    }
    tz_AlphaTest(oC0.w);
    return;
  )");
}

struct ExportCase {
  const char* name;
  // The interpolator calls list a usage, an index and the export register that carries it; the
  // expected name depends on this list.
  ProgramBuilder program;
  // Written with an empty vector mask. The scalar half supplies the single x component.
  const char* destination;
  const char* block;
};

class ExportName : public testing::TestWithParam<ExportCase> {};

TEST_P(ExportName, FollowsTheStageAndTheInterpolatorSlot) {
  const ExportCase& c = GetParam();
  // retain_prev needs no operands, so the block reduces to the store and shows nothing but the
  // chosen name.
  ProgramTranslation r =
      translateNotation(fmt::format("exec_end\n  alu add {}._ retain_prev r0.x", c.destination), c.program);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), c.block);
}

// An interpolator is named from its usage and index, not from its register: o2 becomes oT5 when
// texcoord 5 is listed on register 2. Memory exports with different numbers share the one name
// oMemExport, in both stages. The slots tried include the ends of the ranges, such as texcoord 15
// and register 15.
INSTANTIATE_TEST_SUITE_P(
    AluEmitter, ExportName,
    testing::Values(
        ExportCase{"PixelColour0", pixelProgram(), "oC0", R"(
            {
                oC0.x = ps;
            }
        )"},
        ExportCase{"PixelColour3", pixelProgram(), "oC3", R"(
            {
                oC3.x = ps;
            }
        )"},
        ExportCase{"PixelDepth", pixelProgram(), "oDepth", R"(
            {
                oDepthV.x = ps;
            }
        )"},
        ExportCase{"PixelMemory", pixelProgram(), "oMem0", R"(
            {
                oMemExport.x = ps;
            }
        )"},
        ExportCase{"PixelLastMemory", pixelProgram(), "oMem5", R"(
            {
                oMemExport.x = ps;
            }
        )"},
        ExportCase{"VertexPosition", vertexProgram(), "oPos", R"(
            {
                oPos.x = ps;
            }
        )"},
        ExportCase{"VertexMisc", vertexProgram(), "oMisc", R"(
            {
                oMisc.x = ps;
            }
        )"},
        ExportCase{"VertexMemory", vertexProgram(), "oMem1", R"(
            {
                oMemExport.x = ps;
            }
        )"},
        ExportCase{"Texcoord", vertexProgram().interpolator(kUsageTexcoord, 5, 2), "o2", R"(
            {
                oT5.x = ps;
            }
        )"},
        ExportCase{"LastTexcoord", vertexProgram().interpolator(kUsageTexcoord, 15, 2), "o2", R"(
            {
                oT15.x = ps;
            }
        )"},
        ExportCase{"Colour0", vertexProgram().interpolator(kUsageColor, 0, 0), "o0", R"(
            {
                oD0.x = ps;
            }
        )"},
        ExportCase{"Colour1", vertexProgram().interpolator(kUsageColor, 1, 1), "o1", R"(
            {
                oD1.x = ps;
            }
        )"},
        ExportCase{"Position1", vertexProgram().interpolator(kUsagePosition, 1, 15), "o15", R"(
            {
                oP1.x = ps;
            }
        )"},
        ExportCase{"Position2", vertexProgram().interpolator(kUsagePosition, 2, 3), "o3", R"(
            {
                oP2.x = ps;
            }
        )"},
        // A register no interpolator lists is written where no pixel shader reads it.
        ExportCase{"Unlinked", vertexProgram().interpolator(kUsageTexcoord, 5, 2), "o4", R"(
            {
                oUnlinked.x = ps;
            }
        )"},
        // A register listed for two slots writes both, in list order.
        ExportCase{"TwoSlots", vertexProgram().interpolator(kUsageColor, 0, 2).interpolator(kUsageTexcoord, 5, 2),
                   "o2", R"(
            {
                oD0.x = ps;
                oT5.x = ps;
            }
        )"}),
    [](const testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

TEST(AluEmitter, SaturatedExportToAnInterpolator) {
  // The clamp must survive the step from register o4 to the interpolator name oD0, and it applies
  // to the stored value, not to ps.
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu add o4._ retain_prev.sat r0.x
  )", vertexProgram().interpolator(kUsageColor, 0, 4));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), R"(
    {
        oD0.x = saturate(ps);
    }
  )");
}

// The text stays whole: the instruction computes, and nothing is written.
TEST(AluEmitter, VertexExportToUnknownRegisterFailsWithoutAWrite) {
  // Register 16 is one past o15, the highest interpolator register used above. The error is found
  // while the export is being written, after the operands and kvr are already in the text.
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu add o16.xyzw r1 r2
  )", vertexProgram());
  EXPECT_TRUE(test::failsWith(r, "export to unknown register 16"));
  // The block is dedented before the exit text is joined on, since the two pieces start at
  // different indentation. The exit and the return still have to be there after the error.
  EXPECT_TEXT(mainStatements(r.text), test::dedent(R"(
    {
        float4 kv1 = r1.xyzw;
        float4 kv2 = r2.xyzw;
        float4 kvr = kv1 + kv2;
    }
  )") + std::string(test::kVertexShaderExit) + "return;\n");
}

// Vertex shaders have no depth export, and nothing past the interpolators
// and memory exports.
TEST(AluEmitter, VertexExportErrorsNameTheRegister) {
  for (const char* reg : {"61", "38", "20"}) {
    // The vector half writes x, so an export is really attempted. The message has to repeat the
    // register number from the notation.
    EXPECT_TRUE(test::failsWith(translateNotation(fmt::format("exec_end\n  alu add o{}.x", reg), vertexProgram()),
                                fmt::format("export to unknown register {}", reg)));
  }
}

// A pixel shader exports colours, depth and memory only; the analysis says
// so before any text is written.
TEST(AluEmitter, PixelExportErrorsNameTheRegister) {
  // Register 4 is the first one past the colour exports oC0 to oC3.
  for (const char* reg : {"4", "62"}) {
    ProgramTranslation r = translateNotation(fmt::format("exec_end\n  alu add o{}.x", reg));
    EXPECT_TRUE(test::failsWith(r, fmt::format("pixel shader export to register {}", reg)));
    // The text is empty, unlike that of the failing vertex export to o16, which still holds the
    // instruction's block.
    EXPECT_EQ(r.text, "");
  }
}

TEST(AluEmitter, FirstExportErrorWins) {
  // Both instructions are wrong, and the message for o20 must not replace the one for o40. The
  // reported error thus points at the earliest bad export.
  EXPECT_TRUE(test::failsWith(translateNotation(R"(
    exec_end
      alu add o40.x
      alu add o20.x
  )", vertexProgram()), "export to unknown register 40"));
}

// The analysis rejects what the emitter's tables do not hold, before any
// text is written.
TEST(AluEmitter, UndefinedOpcodesFailTheTranslation) {
  // vop30 and sop63 name opcodes by number, since they have no mnemonic to use. The vector and
  // scalar halves are tried separately, so a missing check on either side would be noticed.
  EXPECT_TRUE(test::failsWith(translateNotation("exec_end\n  alu vop30 r0.x"), "unknown ALU opcode at 1"));
  EXPECT_TRUE(test::failsWith(translateNotation("exec_end\n  alu add r0._ sop63 r0.x"), "unknown ALU opcode at 1"));
}

// ---------------------------------------------------------------------------
// Predicate guard

TEST(AluEmitter, SamePredicateSharesOneGuard) {
  // The first two instructions have the same condition and stay under one if. The third has none,
  // so the guard must close before it; left inside, it would be skipped whenever p0 is false. The
  // empty blocks show where each instruction ended up.
  EXPECT_HLSL(R"(
    exec_end
      alu (p0) add r0.x adds r0.y r1 r2 r3
      alu (p0) add r0._
      alu add r0._
  )", R"(
    if (p0)
    {
        {
            float4 kv1 = r1.xyzw;
            float4 kv2 = r2.xyzw;
            float4 kvr = kv1 + kv2;
            float4 ksv = r3;
            float ka_ = ksv.w;
            float kb_ = ksv.x;
            ps = ka_ + kb_;
            r0.x = kvr.x;
            r0.y = ps;
        }
        {
        }
    }
    {
    }
    return;
  )");
}

TEST(AluEmitter, ChangedConditionReopensTheGuardAndTheBlockEndClosesIt) {
  // The opposite condition gets an if of its own, not an else. The second guard closes before the
  // return, which would otherwise depend on p0.
  EXPECT_HLSL(R"(
    exec_end
      alu (p0) add r0._
      alu (!p0) add r0._
  )", R"(
    if (p0)
    {
        {
        }
    }
    if (!p0)
    {
        {
        }
    }
    return;
  )");
}

// The next predicated instruction must test the new p0, so the guard ends
// after the write.
TEST(AluEmitter, VectorPredicateSetClosesTheGuard) {
  // If the first instruction turns p0 false, the second must not run. Keeping both under one if
  // would run it, because HLSL tests the condition once on entry, so the same condition is written
  // out again.
  EXPECT_HLSL(R"(
    exec_end
      alu (p0) setp_eq_push r0._ r1 r2
      alu (p0) add r0._
  )", R"(
    if (p0)
    {
        {
            float4 kv1 = r1.xyzw;
            float4 kv2 = r2.xyzw;
            bool kp = and(kv1.w == 0.0, kv2.w == 0.0);
            float4 kvr = select(and(kv1.x == 0.0, kv2.x == 0.0), 0.0, kv1.x + 1.0).xxxx;
            p0 = kp;
        }
    }
    if (p0)
    {
        {
        }
    }
    return;
  )");
}

TEST(AluEmitter, ScalarPredicateRestoreClosesTheGuardOnce) {
  // Here the predicate write and the end of the block both call for the guard to close. A second
  // closing brace would leave the text unbalanced, so the end of the block must notice that the
  // guard is already gone.
  EXPECT_HLSL(R"(
    exec_end
      alu (p0) add r0._ setp_rstr r0._ c0 c0 r7
  )", R"(
    if (p0)
    {
        {
            float4 ksv = r7;
            float ka_ = ksv.w;
            float kb_ = ksv.x;
            bool ksp = ka_ == 0.0;
            ps = select(ksp, 0.0, ka_);
            p0 = ksp;
        }
    }
    return;
  )");
}

// ---------------------------------------------------------------------------
// Fetch result writes, through a vertex fetch whose inputs are preloaded

struct FetchWriteCase {
  // The four places after the dot stand for x, y, z and w of the register. A letter picks a
  // fetched component, 0 and 1 store that constant, and an underscore leaves the component
  // untouched.
  const char* destination;
  const char* writes;
};

class FetchResult : public testing::TestWithParam<FetchWriteCase> {};

TEST_P(FetchResult, WritesTheSelectedComponents) {
  const FetchWriteCase& c = GetParam();
  // The program is opened by exec, not exec_end, so the expected text stops at the vertex shader's
  // exit without a return line. That exit text follows even when the fetch writes nothing.
  EXPECT_HLSL_OF(vertexProgram(), fmt::format("exec\n  vfetch {} r0.x", c.destination),
                 test::dedent(c.writes) + std::string(test::kVertexShaderExit));
}

// The selection is read by destination: in wzyx the first letter sends the fetched w to r1.x. The
// mask of four underscores yields no statement. A relative destination is wrapped with 63 in the
// same way as in ALU writes.
INSTANTIATE_TEST_SUITE_P(AluEmitter, FetchResult, testing::Values(
    FetchWriteCase{"r1.xy01", R"(
      r1.x = tzIn[0].x;
      r1.y = tzIn[0].y;
      r1.z = 0.0;
      r1.w = 1.0;
    )"},
    FetchWriteCase{"r1.____", ""},
    FetchWriteCase{"r1.wzyx", R"(
      r1.x = tzIn[0].w;
      r1.y = tzIn[0].z;
      r1.z = tzIn[0].y;
      r1.w = tzIn[0].x;
    )"},
    FetchWriteCase{"r1.0___", R"(
      r1.x = 0.0;
    )"},
    FetchWriteCase{"r[1+aL]._x__", R"(
      r[(1 + aL) & 63].y = tzIn[0].x;
    )"}));

}  // namespace
}  // namespace quillwork
