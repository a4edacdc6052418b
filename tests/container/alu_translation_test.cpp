/*
 * Checks the shader text that single arithmetic instructions are translated to, by exact string
 * comparison. Tests assemble an instruction with the Alu builder, run it through a fresh
 * ShaderTranslator, split the output at newlines, and compare either the whole block or one line
 * picked by its prefix. Parameterized tables cover opcodes, operand spellings, export names and
 * fetch writes, while single tests pin the order of statements inside a block. The guard, the
 * first error and the p0 flag belong to the translator, so tests about them pass several
 * instructions to one translate call or drive the translator directly.
 */
#include "container/alu_translation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/microcode_builder.h"

namespace quillwork {
namespace {

using test::Alu;
using test::Const;
using test::pixelProgram;
using test::ProgramBuilder;
using test::Temp;
using test::vertexProgram;
using Lines = std::vector<std::string>;

// Newlines are dropped, and one at the very end adds no empty last line, so "{\n}\n" gives two
// entries. A blank line in the middle is kept as "", and empty text gives no lines.
Lines splitLines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Translator fields a test sets before the first instruction. The defaults mean registers named
// one by one (r3 rather than r[3]) and no interpolator linked to a slot.
struct TranslatorState {
  bool dynamicRegisters = false;
  std::map<uint32_t, uint32_t> exportMap;  // interpolator register -> slot
};

// What is left in the translator after the last instruction, copied out because the translator
// itself is local to translate.
struct Translation {
  Lines lines;
  std::string error;
  bool p0Written = false;
  // -1 means no guard is open. An open guard for a false predicate is 0, so 0 must not be read as
  // "none".
  int32_t openGuard = -1;
};

// All instructions go through one translator, in order, so a guard opened by one can be shared by
// the next and an earlier error is still there at the end. The guard is not closed here: when the
// last instruction is predicated, the text ends without the guard's closing brace.
Translation translate(const ShaderProgram& program, const std::vector<Alu>& instructions,
                      const TranslatorState& setup = {}) {
  ShaderTranslator t(program);
  t.dynamicRegisters = setup.dynamicRegisters;
  t.exportMap = setup.exportMap;
  for (const Alu& alu : instructions) translateAlu(t, alu.words());
  // The values fill Translation by position, so they have to stay in the order of its fields.
  return {splitLines(t.out), t.error, t.p0Written, t.openGuard};
}

Lines translateLines(const ShaderProgram& program, const Alu& alu, const TranslatorState& setup = {}) {
  return translate(program, {alu}, setup).lines;
}

// The one line that starts with prefix (after the block's tab), or "" when
// there is none.
std::string lineStartingWith(const Lines& lines, std::string_view prefix) {
  for (const std::string& line : lines) {
    std::string_view text(line);
    // find_first_not_of gives npos for an empty line or one of tabs only. Without the min,
    // remove_prefix would be asked to cut more than the view holds, which is undefined.
    text.remove_prefix(std::min(text.find_first_not_of('\t'), text.size()));
    if (text.substr(0, prefix.size()) == prefix) return std::string(text);
  }
  // An empty result stands for "no such line", so tests that compare with "" assert that a
  // statement was not emitted.
  return "";
}

// The min keeps the start inside the vector: asking for 3 of 2 lines returns both, and a failing
// test then shows a mismatch instead of reading before the first line.
Lines lastLines(const Lines& lines, size_t n) {
  return Lines(lines.end() - std::ptrdiff_t(std::min(n, lines.size())), lines.end());
}

// Unlike lineStartingWith this keeps the leading tabs, so the prefix must contain the tab that the
// block's indentation adds.
size_t countLinesStartingWith(const Lines& lines, std::string_view prefix) {
  size_t count = 0;
  for (const std::string& line : lines) {
    if (std::string_view(line).substr(0, prefix.size()) == prefix) ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Vector operations

struct VectorCase {
  uint32_t opcode;
  // How many of kv1, kv2 and kv3 the block must declare. An operand the opcode does not use must
  // not be loaded.
  size_t operands;
  const char* result;  // the whole kvr line
};

class VectorOpcode : public testing::TestWithParam<VectorCase> {};

// The full destination mask is needed: an ordinary vector operation without components is skipped
// and would give no kvr line. The space after each name in the prefixes restricts the count to the
// declarations of the operands.
TEST_P(VectorOpcode, LoadsItsOperandsAndFormsItsExpression) {
  const VectorCase& c = GetParam();
  Lines lines = translateLines(pixelProgram(), Alu().vectorOp(c.opcode).dest(0, "xyzw"));
  EXPECT_EQ(countLinesStartingWith(lines, "\tfloat4 kv1 ") + countLinesStartingWith(lines, "\tfloat4 kv2 ") +
                countLinesStartingWith(lines, "\tfloat4 kv3 "),
            c.operands);
  EXPECT_EQ(lineStartingWith(lines, "float4 kvr"), c.result);
}

// Opcodes 0 to 29, without gaps. Operations with a single result repeat it with .xxxx. In 12 to 14
// the second operand is taken when the test on the first holds, otherwise the third. The
// expressions of 24 to 27 are all alike because their comparison sits in the separate tz line,
// which VectorKill checks, and 29 has the text of 2 because its extra effect is on a0.
INSTANTIATE_TEST_SUITE_P(
    AluTranslation, VectorOpcode,
    testing::Values(
        VectorCase{0, 2, "float4 kvr = kv1 + kv2;"}, VectorCase{1, 2, "float4 kvr = tz_Mul(kv1, kv2);"},
        VectorCase{2, 2, "float4 kvr = tz_Max(kv1, kv2);"}, VectorCase{3, 2, "float4 kvr = tz_Min(kv1, kv2);"},
        VectorCase{4, 2, "float4 kvr = float4(kv1 == kv2);"}, VectorCase{5, 2, "float4 kvr = float4(kv1 > kv2);"},
        VectorCase{6, 2, "float4 kvr = float4(tz_Ge(kv1, kv2));"},
        VectorCase{7, 2, "float4 kvr = float4(tz_Ne(kv1, kv2));"},
        VectorCase{8, 1, "float4 kvr = kv1 - floor(kv1);"}, VectorCase{9, 1, "float4 kvr = trunc(kv1);"},
        VectorCase{10, 1, "float4 kvr = floor(kv1);"}, VectorCase{11, 3, "float4 kvr = tz_Mul(kv1, kv2) + kv3;"},
        VectorCase{12, 3, "float4 kvr = select(kv1 == 0.0, kv2, kv3);"},
        VectorCase{13, 3, "float4 kvr = select(tz_Ge(kv1, 0.0), kv2, kv3);"},
        VectorCase{14, 3, "float4 kvr = select(kv1 > 0.0, kv2, kv3);"},
        VectorCase{15, 2, "float4 kvr = tz_Dot4(kv1, kv2).xxxx;"},
        VectorCase{16, 2, "float4 kvr = tz_Dot3(kv1, kv2).xxxx;"},
        VectorCase{17, 3, "float4 kvr = tz_Dot2Add(kv1, kv2, kv3).xxxx;"},
        VectorCase{18, 1, "float4 kvr = tz_Cube(kv1);"}, VectorCase{19, 1, "float4 kvr = tz_Max4(kv1).xxxx;"},
        VectorCase{20, 2, "float4 kvr = select(and(kv1.x == 0.0, kv2.x == 0.0), 0.0, kv1.x + 1.0).xxxx;"},
        VectorCase{21, 2, "float4 kvr = select(and(kv1.x == 0.0, tz_Ne(kv2.x, 0.0)), 0.0, kv1.x + 1.0).xxxx;"},
        VectorCase{22, 2, "float4 kvr = select(and(kv1.x == 0.0, kv2.x > 0.0), 0.0, kv1.x + 1.0).xxxx;"},
        VectorCase{23, 2, "float4 kvr = select(and(kv1.x == 0.0, tz_Ge(kv2.x, 0.0)), 0.0, kv1.x + 1.0).xxxx;"},
        VectorCase{24, 2, "float4 kvr = select(tz, 1.0, 0.0).xxxx;"},
        VectorCase{25, 2, "float4 kvr = select(tz, 1.0, 0.0).xxxx;"},
        VectorCase{26, 2, "float4 kvr = select(tz, 1.0, 0.0).xxxx;"},
        VectorCase{27, 2, "float4 kvr = select(tz, 1.0, 0.0).xxxx;"},
        VectorCase{28, 2, "float4 kvr = tz_Dst(kv1, kv2);"}, VectorCase{29, 2, "float4 kvr = tz_Max(kv1, kv2);"}));

// The predicate comes from the w components and the result from the x components. With kv1.x = 0
// and kv2.x = 1 the result is 0, with kv1.x = 2 it is 3. Both are computed into locals before p0
// and r1 are stored, which matters here because r1 is source and destination at once.
TEST(AluTranslation, VectorPredicateSetWritesP0) {
  Translation r = translate(pixelProgram(),
                            {Alu().vectorOp(21).dest(1, "x").src(1, Temp(1)).src(2, Temp(2))});
  EXPECT_EQ(r.lines, (Lines{
                         "{",
                         "\tfloat4 kv1 = r1.xyzw;",
                         "\tfloat4 kv2 = r2.xyzw;",
                         "\tbool kp = and(kv1.w == 0.0, tz_Ne(kv2.w, 0.0));",
                         "\tfloat4 kvr = select(and(kv1.x == 0.0, tz_Ne(kv2.x, 0.0)), 0.0, kv1.x + 1.0).xxxx;",
                         "\tp0 = kp;",
                         "\tr1.x = kvr.x;",
                         "}",
                     }));
  EXPECT_TRUE(r.p0Written);
}

struct KillCase {
  uint32_t opcode;
  // The complete line that declares tz, without its tab.
  const char* test;
};

class VectorKill : public testing::TestWithParam<KillCase> {};

// The instruction has no destination components, yet the block is not empty: a kill has an effect
// besides its result, so it must not be skipped like other operations with an empty mask. One
// matching component of the four is enough to discard, because the comparison is wrapped in any.
TEST_P(VectorKill, DiscardsInPixelShaders) {
  Alu alu = Alu().vectorOp(GetParam().opcode).src(1, Temp(1)).src(2, Temp(2));
  std::string test = GetParam().test;
  EXPECT_EQ(translateLines(pixelProgram(), alu), (Lines{
                                                     "{",
                                                     "\tfloat4 kv1 = r1.xyzw;",
                                                     "\tfloat4 kv2 = r2.xyzw;",
                                                     "\t" + test,
                                                     "\tif (tz) discard;",
                                                     "\tfloat4 kvr = select(tz, 1.0, 0.0).xxxx;",
                                                     "}",
                                                 }));
}

// discard exists only in pixel shaders, so here the comparison is kept for the result and the
// statement that acts on it has to be absent.
TEST_P(VectorKill, OnlyComputesInVertexShaders) {
  Alu alu = Alu().vectorOp(GetParam().opcode).src(1, Temp(1)).src(2, Temp(2));
  Lines lines = translateLines(vertexProgram(), alu);
  EXPECT_EQ(lineStartingWith(lines, "bool tz"), GetParam().test);
  EXPECT_EQ(lineStartingWith(lines, "if (tz)"), "");
  EXPECT_EQ(lineStartingWith(lines, "float4 kvr"), "float4 kvr = select(tz, 1.0, 0.0).xxxx;");
}

// The comparisons come in the same order as in vector opcodes 4 to 7: equal, greater, greater or
// equal, not equal.
INSTANTIATE_TEST_SUITE_P(AluTranslation, VectorKill,
                         testing::Values(KillCase{24, "bool tz = any(kv1 == kv2);"},
                                         KillCase{25, "bool tz = any(kv1 > kv2);"},
                                         KillCase{26, "bool tz = any(tz_Ge(kv1, kv2));"},
                                         KillCase{27, "bool tz = any(tz_Ne(kv1, kv2));"}));

// The w component of the first operand is clamped and then rounded by adding 0.5 and taking the
// floor: 2.5 gives 3, -2.5 gives -2, and 300 is clamped to 255 and stays there. As with kills, the
// empty destination mask does not drop the operation, since a0 is still to be set.
TEST(AluTranslation, VectorMaxAddressSetsA0FromRoundedW) {
  EXPECT_EQ(translateLines(pixelProgram(), Alu().vectorOp(29).src(1, Temp(4)).src(2, Temp(5))),
            (Lines{
                "{",
                "\tfloat4 kv1 = r4.xyzw;",
                "\tfloat4 kv2 = r5.xyzw;",
                "\tint ka = int(floor(clamp(kv1.w, -256.0, 255.0) + 0.5));",
                "\tfloat4 kvr = tz_Max(kv1, kv2);",
                "\ta0 = ka;",
                "}",
            }));
}

// Both halves read their operands before either stores a result: the
// scalar half's c[2 + a0] is read with the a0 the instruction started with,
// and its own a0 is stored last, so it wins when both halves set a0.
TEST(AluTranslation, VectorAddressIsStoredAfterTheScalarHalfReadsItsOperands) {
  // constantAddressAbsolute makes the relative constant index with a0 instead of aL. With a0 = 1
  // beforehand and r4.w = 7, the scalar half has to read constant 3; storing the vector half's a0
  // too early would make it read constant 9.
  Alu alu = Alu()
                .vectorOp(29)
                .src(1, Temp(4))
                .src(2, Temp(5))
                .scalarOp(24)
                .src(3, Const(2).rel().swizzle(test::scalarPair('x', 'y')))
                .constantAddressAbsolute();
  EXPECT_EQ(translateLines(pixelProgram(), alu), (Lines{
                                                     "{",
                                                     "\tfloat4 kv1 = r4.xyzw;",
                                                     "\tfloat4 kv2 = r5.xyzw;",
                                                     "\tint ka = int(floor(clamp(kv1.w, -256.0, 255.0) + 0.5));",
                                                     "\tfloat4 kvr = tz_Max(kv1, kv2);",
                                                     "\tfloat4 ksv = tz_PSConst(2 + a0);",
                                                     "\tfloat ka_ = ksv.x;",
                                                     "\tfloat kb_ = ksv.y;",
                                                     "\ta0 = ka;",
                                                     "\tint ksa = int(floor(clamp(ka_, -256.0, 255.0)));",
                                                     "\tps = select(tz_Ge(ka_, kb_), ka_, kb_);",
                                                     "\ta0 = ksa;",
                                                     "}",
                                                 }));
}

// With no component to write and no side effect, neither the operands nor the result appear. The
// braces are still emitted, so each instruction keeps a block of its own.
TEST(AluTranslation, VectorPartWithoutComponentsIsSkipped) {
  EXPECT_EQ(translateLines(pixelProgram(), Alu().vectorOp(1).src(1, Temp(1)).src(2, Temp(2))),
            (Lines{"{", "}"}));
}

// The clamp is part of the expression that forms kvr, so the register write copies an already
// saturated value.
TEST(AluTranslation, VectorClampSaturatesResult) {
  Lines lines = translateLines(pixelProgram(), Alu().vectorOp(0).dest(3, "xyzw").clampVector());
  EXPECT_EQ(lineStartingWith(lines, "float4 kvr"), "float4 kvr = saturate(kv1 + kv2);");
  EXPECT_EQ(lineStartingWith(lines, "r3"), "r3.xyzw = kvr.xyzw;");
}

// ---------------------------------------------------------------------------
// Scalar operations

struct ScalarCase {
  uint32_t opcode;
  // The text between "ps = " and the semicolon.
  const char* expression;
};

class ScalarOpcode : public testing::TestWithParam<ScalarCase> {};

// A scalar result goes to ps first, and the destination register is then written from ps.
TEST_P(ScalarOpcode, AssignsPs) {
  Lines lines = translateLines(pixelProgram(), Alu().scalarOp(GetParam().opcode).scalarDest(0, "x"));
  EXPECT_EQ(lineStartingWith(lines, "ps = "), fmt::format("ps = {};", GetParam().expression));
  EXPECT_EQ(lineStartingWith(lines, "r0.x"), "r0.x = ps;");
}

// Opcodes 1, 3, 4 and 26 read the ps left by the previous instruction while assigning the new one.
// Predicate operations 27 to 30 give 0.0 when the predicate is true and 1.0 otherwise. For 31, an
// input of 1 gives 0, 0 gives 1 and 5 stays 5; for 32, an input of 3 gives 2 and anything up to 1
// gives 0. The pairs 42/43, 44/45 and 46/47 share an expression because their lowest bit is part
// of a register number. Opcode 50 assigns no ps and has its own test.
INSTANTIATE_TEST_SUITE_P(
    AluTranslation, ScalarOpcode,
    testing::Values(
        ScalarCase{0, "ka_ + kb_"}, ScalarCase{1, "ka_ + ps"}, ScalarCase{2, "tz_Muls(ka_, kb_)"},
        ScalarCase{3, "tz_Muls(ka_, ps)"}, ScalarCase{4, "tz_MulsPrev2(ka_, kb_, ps)"},
        ScalarCase{5, "select(tz_Ge(ka_, kb_), ka_, kb_)"}, ScalarCase{6, "select(ka_ < kb_, ka_, kb_)"},
        ScalarCase{7, "select(ka_ == 0.0, 1.0, 0.0)"}, ScalarCase{8, "select(ka_ > 0.0, 1.0, 0.0)"},
        ScalarCase{9, "select(tz_Ge(ka_, 0.0), 1.0, 0.0)"}, ScalarCase{10, "select(tz_Ne(ka_, 0.0), 1.0, 0.0)"},
        ScalarCase{11, "(ka_ - floor(ka_))"}, ScalarCase{12, "trunc(ka_)"}, ScalarCase{13, "floor(ka_)"},
        ScalarCase{14, "tz_Exp(ka_)"}, ScalarCase{15, "tz_LogC(ka_)"}, ScalarCase{16, "tz_Log(ka_)"},
        ScalarCase{17, "tz_RcpC(ka_)"}, ScalarCase{18, "tz_RcpF(ka_)"}, ScalarCase{19, "tz_Rcp(ka_)"},
        ScalarCase{20, "tz_RsqC(ka_)"}, ScalarCase{21, "tz_RsqF(ka_)"}, ScalarCase{22, "tz_Rsq(ka_)"},
        ScalarCase{23, "select(tz_Ge(ka_, kb_), ka_, kb_)"}, ScalarCase{24, "select(tz_Ge(ka_, kb_), ka_, kb_)"},
        ScalarCase{25, "ka_ - kb_"}, ScalarCase{26, "ka_ - ps"}, ScalarCase{27, "select(ksp, 0.0, 1.0)"},
        ScalarCase{28, "select(ksp, 0.0, 1.0)"}, ScalarCase{29, "select(ksp, 0.0, 1.0)"},
        ScalarCase{30, "select(ksp, 0.0, 1.0)"}, ScalarCase{31, "select(ksp, 0.0, select(ka_ == 0.0, 1.0, ka_))"},
        ScalarCase{32, "select(ksp, 0.0, kst)"}, ScalarCase{33, "TZ_FLT_MAX"},
        ScalarCase{34, "select(ksp, 0.0, ka_)"}, ScalarCase{35, "select(ksk, 1.0, 0.0)"},
        ScalarCase{36, "select(ksk, 1.0, 0.0)"}, ScalarCase{37, "select(ksk, 1.0, 0.0)"},
        ScalarCase{38, "select(ksk, 1.0, 0.0)"}, ScalarCase{39, "select(ksk, 1.0, 0.0)"},
        ScalarCase{40, "tz_Sqrt(ka_)"}, ScalarCase{42, "tz_Muls(ka_, kb_)"}, ScalarCase{43, "tz_Muls(ka_, kb_)"},
        ScalarCase{44, "ka_ + kb_"}, ScalarCase{45, "ka_ + kb_"}, ScalarCase{46, "ka_ - kb_"},
        ScalarCase{47, "ka_ - kb_"}, ScalarCase{48, "sin(ka_)"}, ScalarCase{49, "cos(ka_)"}));

// The lines a scalar operation adds around its ps assignment, in a pixel shader.
struct ScalarExtraCase {
  uint32_t opcode;
  // Lines between the operand loads and the ps assignment, and after it. Both lists are written
  // without the tab, which the test adds.
  Lines before;
  Lines after;
};

class ScalarExtraLines : public testing::TestWithParam<ScalarExtraCase> {};

// Compares everything in the block except the ps line itself, so an unexpected statement on either
// side fails as well. No scalar destination is set, which keeps a register write from following
// the listed lines.
TEST_P(ScalarExtraLines, SurroundThePsAssignment) {
  const ScalarExtraCase& c = GetParam();
  Lines lines = translateLines(pixelProgram(), Alu().scalarOp(c.opcode).src(3, Temp(7)));
  auto ps = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("\tps = "); });
  // This has to end the test when no ps line was found: ps + 1 below would otherwise step past the
  // end of the vector.
  ASSERT_NE(ps, lines.end());
  // With the default swizzle the first operand is the w component of source 3 and the second is
  // its x component.
  Lines before = {"{", "\tfloat4 ksv = r7;", "\tfloat ka_ = ksv.w;", "\tfloat kb_ = ksv.x;"};
  for (const std::string& line : c.before) before.push_back("\t" + line);
  Lines after;
  for (const std::string& line : c.after) after.push_back("\t" + line);
  after.push_back("}");
  EXPECT_EQ(Lines(lines.begin(), ps), before);
  EXPECT_EQ(Lines(ps + 1, lines.end()), after);
}

// 23 rounds to the nearest integer and 24 rounds down, so 2.7 sets a0 to 3 or to 2. Conditions are
// evaluated before ps is assigned, while p0, a0 and discard come after it. Opcode 40 stands for
// the operations that add nothing. Opcode 33 loads no operands, so it does not fit the common
// beginning and is tested alone.
INSTANTIATE_TEST_SUITE_P(
    AluTranslation, ScalarExtraLines,
    testing::Values(
        ScalarExtraCase{23, {"int ksa = int(floor(clamp(ka_, -256.0, 255.0) + 0.5));"}, {"a0 = ksa;"}},
        ScalarExtraCase{24, {"int ksa = int(floor(clamp(ka_, -256.0, 255.0)));"}, {"a0 = ksa;"}},
        ScalarExtraCase{27, {"bool ksp = ka_ == 0.0;"}, {"p0 = ksp;"}},
        ScalarExtraCase{28, {"bool ksp = tz_Ne(ka_, 0.0);"}, {"p0 = ksp;"}},
        ScalarExtraCase{29, {"bool ksp = ka_ > 0.0;"}, {"p0 = ksp;"}},
        ScalarExtraCase{30, {"bool ksp = tz_Ge(ka_, 0.0);"}, {"p0 = ksp;"}},
        ScalarExtraCase{31, {"bool ksp = ka_ == 1.0;"}, {"p0 = ksp;"}},
        ScalarExtraCase{32, {"float kst = ka_ - 1.0;", "bool ksp = kst <= 0.0;"}, {"p0 = ksp;"}},
        ScalarExtraCase{34, {"bool ksp = ka_ == 0.0;"}, {"p0 = ksp;"}},
        ScalarExtraCase{35, {"bool ksk = ka_ == 0.0;"}, {"if (ksk) discard;"}},
        ScalarExtraCase{36, {"bool ksk = ka_ > 0.0;"}, {"if (ksk) discard;"}},
        ScalarExtraCase{37, {"bool ksk = tz_Ge(ka_, 0.0);"}, {"if (ksk) discard;"}},
        ScalarExtraCase{38, {"bool ksk = tz_Ne(ka_, 0.0);"}, {"if (ksk) discard;"}},
        ScalarExtraCase{39, {"bool ksk = ka_ == 1.0;"}, {"if (ksk) discard;"}},
        ScalarExtraCase{40, {}, {}}));

// ksk must still be declared, because the ps assignment of a kill reads it; only the discard is
// left out.
TEST(AluTranslation, ScalarKillInVertexShaderDoesNotDiscard) {
  Lines lines = translateLines(vertexProgram(), Alu().scalarOp(35).src(3, Temp(7)));
  EXPECT_EQ(lineStartingWith(lines, "bool ksk"), "bool ksk = ka_ == 0.0;");
  EXPECT_EQ(lineStartingWith(lines, "if (ksk)"), "");
}

// Source 3 is set to r7 on purpose, to show that it is ignored. p0Written tells that p0 was
// assigned, not what it holds, so clearing the predicate sets it too.
TEST(AluTranslation, ScalarPredicateClearLoadsNoOperands) {
  Translation r = translate(pixelProgram(), {Alu().scalarOp(33).scalarDest(2, "y").src(3, Temp(7))});
  EXPECT_EQ(r.lines, (Lines{"{", "\tbool ksp = false;", "\tps = TZ_FLT_MAX;", "\tp0 = ksp;", "\tr2.y = ps;", "}"}));
  EXPECT_TRUE(r.p0Written);
}

// Opcode 50 leaves ps alone and loads nothing, so the block consists of the destination write, and
// that is where the clamp is applied.
TEST(AluTranslation, RetainWithClampWritesSaturatedPs) {
  EXPECT_EQ(translateLines(pixelProgram(), Alu().scalarOp(50).scalarDest(1, "x").clampScalar()),
            (Lines{"{", "\tr1.x = saturate(ps);", "}"}));
}

// The clamp belongs to the register write. If the result is 8, r1.w receives 1 but ps keeps 8, and
// a following instruction that reads ps sees the unclamped value.
TEST(AluTranslation, ScalarClampKeepsPsUnclamped) {
  Lines lines = translateLines(pixelProgram(), Alu().scalarOp(14).scalarDest(1, "w").clampScalar());
  EXPECT_EQ(lineStartingWith(lines, "ps = "), "ps = tz_Exp(ka_);");
  EXPECT_EQ(lineStartingWith(lines, "r1"), "r1.w = saturate(ps);");
}

// Unlike the vector half, a scalar operation with an empty mask is not skipped, since the next
// instruction may read ps. The first operand follows the last letter of the swizzle (z) and the
// second its first letter (y).
TEST(AluTranslation, ScalarWithoutComponentsStillAssignsPs) {
  EXPECT_EQ(translateLines(pixelProgram(), Alu().scalarOp(19).src(3, Temp(7).swizzle("yxxz"))),
            (Lines{"{", "\tfloat4 ksv = r7;", "\tfloat ka_ = ksv.z;", "\tfloat kb_ = ksv.y;", "\tps = tz_Rcp(ka_);",
                   "}"}));
}

// The swizzle is used up in choosing the components for ka_ and kb_. Were it also written on r7,
// it would be applied twice and pick other components. The absolute value is taken before the sign
// is changed.
TEST(AluTranslation, ScalarOperandTakesModifiersButNoSwizzle) {
  Lines lines = translateLines(pixelProgram(), Alu().scalarOp(0).src(3, Temp(7).swizzle("wzyx").abs().neg()));
  EXPECT_EQ(lineStartingWith(lines, "float4 ksv"), "float4 ksv = (-abs(r7));");
  EXPECT_EQ(lineStartingWith(lines, "float ka_"), "float ka_ = ksv.x;");
  EXPECT_EQ(lineStartingWith(lines, "float kb_"), "float kb_ = ksv.w;");
}

// Scalar opcodes 42-47 read a constant and a temporary whose number is spread
// over the source-3 swizzle, the opcode's low bit and the source-3 select bit.
TEST(AluTranslation, ScalarConstantTemporaryOperands) {
  // The two operands come from different places, so there is no common ksv and each is read
  // directly, with w for the constant and y for the temporary. The opcode's low bit is set in 43,
  // so losing it would name a register other than r23.
  EXPECT_EQ(translateLines(pixelProgram(), Alu().scalarConstantOp(43, Const(3), 23, 'w', 'y').scalarDest(0, "x")),
            (Lines{"{", "\tfloat ka_ = tz_PC[3].w;", "\tfloat kb_ = r23.y;", "\tps = tz_Muls(ka_, kb_);",
                   "\tr0.x = ps;", "}"}));
}

// The negation is set on the constant and the absolute value by the flag for constants, yet both
// must show up on the temporary as well.
TEST(AluTranslation, ScalarConstantTemporaryModifiersApplyToBoth) {
  Alu alu = Alu().scalarConstantOp(46, Const(9).neg(), 4, 'z', 'x').constantAbsolute();
  Lines lines = translateLines(pixelProgram(), alu, TranslatorState{.dynamicRegisters = true});
  EXPECT_EQ(lineStartingWith(lines, "float ka_"), "float ka_ = (-abs(tz_PC[9])).z;");
  EXPECT_EQ(lineStartingWith(lines, "float kb_"), "float kb_ = (-abs(r[4])).x;");
}

// The constant of 42-47 uses the first relative flag only when sources 1 and
// 2 are both temporaries.
TEST(AluTranslation, ScalarConstantRelativeFlagFollowsSourceSelects) {
  // With a constant in source 2, the constant of the scalar half no longer uses the first flag and
  // is read directly as number 2. Each check starts from its own copy of the instruction, so the
  // sources set for one do not reach the other.
  ShaderProgram program = vertexProgram();
  Alu firstOnly = Alu().scalarConstantOp(44, Const(2), 0).firstConstantRelative();
  EXPECT_EQ(lineStartingWith(translateLines(program, Alu(firstOnly).src(1, Temp(0)).src(2, Temp(0))), "float ka_"),
            "float ka_ = tz_VSConst(2 + aL).x;");
  EXPECT_EQ(lineStartingWith(translateLines(program, Alu(firstOnly).src(1, Temp(0)).src(2, Const(1))), "float ka_"),
            "float ka_ = tz_VC[2].x;");
}

// ---------------------------------------------------------------------------
// Operands

struct OperandCase {
  // Also becomes the name of the test case, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  ProgramBuilder program;
  Alu alu;
  // Source number as the instruction counts them, from 1 to 3.
  unsigned operand;
  bool dynamicRegisters;
  const char* expected;
};

class VectorOperandText : public testing::TestWithParam<OperandCase> {};

// Calls vectorOperand directly, so only the operand's spelling is tested and the opcode does not
// matter.
TEST_P(VectorOperandText, ReadsAsExpected) {
  const OperandCase& c = GetParam();
  ShaderProgram program = c.program;
  ShaderTranslator t(program);
  t.dynamicRegisters = c.dynamicRegisters;
  EXPECT_EQ(vectorOperand(t, c.alu.words(), c.operand), c.expected);
}

// A swizzle field is an offset from the component's own position, modulo 4. With all fields 3, x
// reads w, y reads x, z reads y and w reads z, hence wxyz. Relative registers wrap at 64: 3 + aL
// with aL = 62 is register 1. A literal replaces only the constant with its own number, but a
// relative read in a program with literals goes through tzConstRel, as its number is not known in
// advance. The absolute value of a constant is a flag of the instruction, not of the source.
INSTANTIATE_TEST_SUITE_P(
    AluTranslation, VectorOperandText,
    testing::Values(
        OperandCase{"Temporary", pixelProgram(), Alu().src(1, Temp(3)), 1, false, "r3.xyzw"},
        OperandCase{"AllFieldsThree", pixelProgram(), Alu().src(2, Temp(3).swizzleBits(0xFF)), 2, false, "r3.wxyz"},
        OperandCase{"Swizzle", pixelProgram(), Alu().src(3, Temp(3).swizzle("zyxw")), 3, false, "r3.zyxw"},
        OperandCase{"Abs", pixelProgram(), Alu().src(1, Temp(3).abs()), 1, false, "abs(r3.xyzw)"},
        OperandCase{"Negate", pixelProgram(), Alu().src(2, Temp(3).neg()), 2, false, "(-r3.xyzw)"},
        OperandCase{"AbsNegate", pixelProgram(), Alu().src(3, Temp(3).abs().neg()), 3, false, "(-abs(r3.xyzw))"},
        OperandCase{"DynamicTemporary", pixelProgram(), Alu().src(1, Temp(3)), 1, true, "r[3].xyzw"},
        OperandCase{"RelativeTemporary", pixelProgram(), Alu().src(1, Temp(3).rel()), 1, true,
                    "r[(3 + aL) & 63].xyzw"},
        OperandCase{"VertexConstant", vertexProgram(), Alu().src(1, Const(5)), 1, false, "tz_VC[5].xyzw"},
        OperandCase{"PixelConstant", pixelProgram(), Alu().src(1, Const(255)), 1, false, "tz_PC[255].xyzw"},
        OperandCase{"LiteralConstant", vertexProgram().floatLiteral(5, 1, 2, 3, 4), Alu().src(1, Const(5)), 1,
                    false, "tzLiteral5.xyzw"},
        OperandCase{"OtherLiteral", vertexProgram().floatLiteral(6, 1, 2, 3, 4), Alu().src(1, Const(5)), 1, false,
                    "tz_VC[5].xyzw"},
        OperandCase{"RelativeWithLiterals", vertexProgram().floatLiteral(9, 1, 2, 3, 4),
                    Alu().src(1, Const(5).rel()), 1, false, "tzConstRel(5 + aL).xyzw"},
        OperandCase{"RelativeVertex", vertexProgram(), Alu().src(1, Const(5).rel()), 1, false,
                    "tz_VSConst(5 + aL).xyzw"},
        OperandCase{"RelativeToA0", pixelProgram(), Alu().src(1, Const(5).rel()).constantAddressAbsolute(), 1,
                    false, "tz_PSConst(5 + a0).xyzw"},
        OperandCase{"ConstantAbs", pixelProgram(), Alu().src(2, Const(1)).constantAbsolute(), 2, false,
                    "abs(tz_PC[1].xyzw)"},
        OperandCase{"ConstantAbsNegate", pixelProgram(), Alu().src(2, Const(1).neg()).constantAbsolute(), 2, false,
                    "(-abs(tz_PC[1].xyzw))"},
        // The first constant operand takes bit 31, every later one bit 30.
        OperandCase{"FirstConstantUsesBit31", pixelProgram(),
                    Alu().src(1, Temp(0)).src(2, Const(2)).firstConstantRelative(), 2, false,
                    "tz_PSConst(2 + aL).xyzw"},
        OperandCase{"FirstConstantIgnoresBit30", pixelProgram(),
                    Alu().src(1, Temp(0)).src(2, Const(2)).secondConstantRelative(), 2, false, "tz_PC[2].xyzw"},
        OperandCase{"SecondConstantUsesBit30", pixelProgram(),
                    Alu().src(1, Const(1)).src(2, Const(2)).secondConstantRelative(), 2, false,
                    "tz_PSConst(2 + aL).xyzw"},
        OperandCase{"SecondConstantIgnoresBit31", pixelProgram(),
                    Alu().src(1, Const(1)).src(2, Const(2)).firstConstantRelative(), 2, false, "tz_PC[2].xyzw"}),
    [](const testing::TestParamInfo<OperandCase>& info) { return std::string(info.param.name); });

struct ExportNameCase {
  bool pixel;
  uint32_t reg;
  std::map<uint32_t, uint32_t> exportMap;
  // An empty name means that the stage has no such export register.
  const char* expected;
};

class ExportName : public testing::TestWithParam<ExportNameCase> {};

TEST_P(ExportName, FollowsStageAndInterpolatorSlot) {
  const ExportNameCase& c = GetParam();
  ShaderProgram program = c.pixel ? pixelProgram() : vertexProgram();
  ShaderTranslator t(program);
  t.exportMap = c.exportMap;
  EXPECT_EQ(exportRegisterName(t, c.reg), c.expected);
}

// Registers 32 to 37 are memory exports, and 38 is already outside. Vertex interpolators go
// through the map: slots up to 15 become oT, 16 and 17 become oD0 and oD1, and 18 and 19 become
// oP1 and oP2. An interpolator that is not in the map, such as 4, still gets a name, oUnlinked,
// whereas 16 is not an interpolator and gets none.
INSTANTIATE_TEST_SUITE_P(
    AluTranslation, ExportName,
    testing::Values(ExportNameCase{true, 0, {}, "oC0"}, ExportNameCase{true, 3, {}, "oC3"},
                    ExportNameCase{true, 4, {}, ""}, ExportNameCase{true, 61, {}, "oDepthV"},
                    ExportNameCase{true, 32, {}, "oMemExport"}, ExportNameCase{true, 37, {}, "oMemExport"},
                    ExportNameCase{true, 62, {}, ""}, ExportNameCase{false, 62, {}, "oPos"},
                    ExportNameCase{false, 63, {}, "oMisc"}, ExportNameCase{false, 33, {}, "oMemExport"},
                    ExportNameCase{false, 61, {}, ""}, ExportNameCase{false, 16, {}, ""},
                    ExportNameCase{false, 38, {}, ""}, ExportNameCase{false, 2, {{2, 5}}, "oT5"},
                    ExportNameCase{false, 2, {{2, 15}}, "oT15"}, ExportNameCase{false, 0, {{0, 16}}, "oD0"},
                    ExportNameCase{false, 1, {{1, 17}}, "oD1"}, ExportNameCase{false, 15, {{15, 18}}, "oP1"},
                    ExportNameCase{false, 3, {{3, 19}}, "oP2"}, ExportNameCase{false, 4, {{2, 5}}, "oUnlinked"}));

// Equal and greater stay plain operators; not equal and greater or equal have to be spelled as
// calls to tz_Ne and tz_Ge.
TEST(AluTranslation, CompareTextUsesPreludeForNeAndGe) {
  EXPECT_EQ(compareText("kv2.w", "==", "0.0"), "kv2.w == 0.0");
  EXPECT_EQ(compareText("kv1", ">", "kv2"), "kv1 > kv2");
  EXPECT_EQ(compareText("ka_", "!=", "0.0"), "tz_Ne(ka_, 0.0)");
  EXPECT_EQ(compareText("ka_", ">=", "0.0"), "tz_Ge(ka_, 0.0)");
}

// The last argument of boolConstantOperand is the value the condition asks for. Literal 3 is true,
// so asking for true folds to "true" and asking for false folds to "false". Constant 130 has no
// literal and becomes a call, negated when false is wanted. Loop literals are printed in
// hexadecimal with a u suffix, which keeps 0xFFFFFFFF unsigned.
TEST(AluTranslation, BoolAndLoopConstantTexts) {
  ShaderProgram program = pixelProgram().boolLiteral(3, true).loopConstant(1, 16).loopConstant(2, 0xFFFFFFFFu);
  ShaderTranslator t(program);
  EXPECT_EQ(boolConstantOperand(t, 3, true), "true");
  EXPECT_EQ(boolConstantOperand(t, 3, false), "false");
  EXPECT_EQ(boolConstantOperand(t, 130, true), "tz_BoolConst(130)");
  EXPECT_EQ(boolConstantOperand(t, 130, false), "!tz_BoolConst(130)");
  EXPECT_EQ(loopConstantOperand(t, 1), "0x10u");
  EXPECT_EQ(loopConstantOperand(t, 2), "0xFFFFFFFFu");
  EXPECT_EQ(loopConstantOperand(t, 3), "tz_LoopConst(3)");
}

// ---------------------------------------------------------------------------
// Writes

TEST(AluTranslation, TemporaryWritesVectorThenScalar) {
  // The order is fixed so that the scalar value would remain if both masks named the same
  // component.
  Lines lines = translateLines(pixelProgram(), Alu().vectorOp(0).dest(2, "xy").scalarOp(0).scalarDest(2, "z"));
  EXPECT_EQ(lastLines(lines, 3), (Lines{"\tr2.xy = kvr.xy;", "\tr2.z = ps;", "}"}));
}

// Each half has its own relative flag for its destination. dynamicRegisters is set because an
// index known only at run time needs the registers as an array.
TEST(AluTranslation, RelativeDestinationsUseTheLoopIndex) {
  Lines lines = translateLines(
      pixelProgram(), Alu().vectorOp(0).dest(2, "w").destRelative().scalarOp(0).scalarDest(5, "x").scalarDestRelative(),
      TranslatorState{.dynamicRegisters = true});
  EXPECT_EQ(lineStartingWith(lines, "r[(2"), "r[(2 + aL) & 63].w = kvr.w;");
  EXPECT_EQ(lineStartingWith(lines, "r[(5"), "r[(5 + aL) & 63].x = ps;");
}

// A component named in both masks of an export receives the constant 1.0 instead of either result.
// Here that is all four, so the vector result is not needed and its operands are not loaded.
TEST(AluTranslation, ExportWithBothMasksWritesOneOnly) {
  EXPECT_EQ(translateLines(vertexProgram(), Alu().vectorOp(1).dest(62, "xyzw").scalarDest(0, "xyzw").exportTo(62)),
            (Lines{"{", "\toPos.xyzw = 1.0;", "}"}));
}

// With zeroUnwritten, components that are in neither mask are set to 0.0, here z and w.
TEST(AluTranslation, ExportZeroFillsUnwrittenComponents) {
  Lines lines = translateLines(vertexProgram(), Alu().vectorOp(0).dest(62, "xy").exportTo(62).zeroUnwritten());
  EXPECT_EQ(lastLines(lines, 3), (Lines{"\toPos.xy = kvr.xy;", "\toPos.zw = 0.0;", "}"}));
}

// The vector mask is xy and the scalar mask yz. That leaves x for the vector result, z for the
// scalar result, w for the zero fill and y, present in both, for 1.0. Without the zero flag w is
// not written at all. The flag is set on a copy so that the second translation does not have it.
TEST(AluTranslation, ExportSplitsComponentsInOrder) {
  Alu alu = Alu().vectorOp(0).dest(0, "xy").scalarOp(0).scalarDest(0, "yz").exportTo(0);
  Lines withZero = translateLines(pixelProgram(), Alu(alu).zeroUnwritten());
  EXPECT_EQ(lastLines(withZero, 5),
            (Lines{"\toC0.x = kvr.x;", "\toC0.z = ps;", "\toC0.w = 0.0;", "\toC0.y = 1.0;", "}"}));
  Lines withoutZero = translateLines(pixelProgram(), alu);
  EXPECT_EQ(lastLines(withoutZero, 4),
            (Lines{"\toC0.x = kvr.x;", "\toC0.z = ps;", "\toC0.y = 1.0;", "}"}));
}

// Register 4 is mapped to slot 16, so the write goes to oD0 and not to a name made from the
// register number.
TEST(AluTranslation, ExportToInterpolatorUsesItsSlot) {
  Lines lines = translateLines(vertexProgram(), Alu().scalarOp(50).scalarDest(0, "x").clampScalar().exportTo(4),
                               TranslatorState{.exportMap = {{4, 16}}});
  EXPECT_EQ(lines, (Lines{"{", "\toD0.x = saturate(ps);", "}"}));
}

// Only the store is missing: the operands and the result are still emitted and the braces stay
// balanced. Sources that were not set read constant 0.
TEST(AluTranslation, ExportToUnknownRegisterFailsWithoutWrite) {
  Translation r = translate(vertexProgram(), {Alu().vectorOp(0).dest(16, "xyzw").exportTo(16)});
  EXPECT_EQ(r.error, "export to unknown register 16");
  EXPECT_EQ(r.lines, (Lines{"{", "\tfloat4 kv1 = tz_VC[0].xyzw;", "\tfloat4 kv2 = tz_VC[0].xyzw;",
                            "\tfloat4 kvr = kv1 + kv2;", "}"}));
}

// Both registers are invalid. The message of the first must survive the second, so that the report
// names the place where the trouble began.
TEST(AluTranslation, FirstExportErrorWins) {
  Translation r = translate(vertexProgram(), {Alu().dest(40, "x").exportTo(40), Alu().dest(20, "x").exportTo(20)});
  EXPECT_EQ(r.error, "export to unknown register 40");
}

// 30 is the first number after the last vector operation in the table above. An invalid opcode
// leaves a message in error, which the caller has to look at.
TEST(AluTranslation, InvalidOpcodesRecordAnErrorInsteadOfReadingPastTheTables) {
  EXPECT_EQ(translate(pixelProgram(), {Alu().vectorOp(30).dest(0, "x")}).error, "unknown vector opcode 30");
  EXPECT_EQ(translate(pixelProgram(), {Alu().scalarOp(63)}).error, "unknown scalar opcode 63");
}

// ---------------------------------------------------------------------------
// Predicate guard

TEST(AluTranslation, SamePredicateSharesOneGuard) {
  // The second instruction finds a guard with its own condition open and adds its block to it, one
  // level deeper. The third has no predicate, so the guard must be closed before its block, or it
  // would run only when p0 is set.
  Translation r = translate(pixelProgram(), {Alu().predicated(true), Alu().predicated(true), Alu()});
  EXPECT_EQ(r.lines, (Lines{"if (p0)", "{", "\t{", "\t}", "\t{", "\t}", "}", "{", "}"}));
  EXPECT_EQ(r.openGuard, -1);
}

// The condition differs, so the first guard is closed and another opened. The expected text ends
// inside the second one, without its closing brace, because nothing after the last instruction
// closes it; openGuard is 0 for the same reason.
TEST(AluTranslation, ChangedConditionReopensTheGuard) {
  Translation r = translate(pixelProgram(), {Alu().predicated(true), Alu().predicated(false)});
  EXPECT_EQ(r.lines, (Lines{"if (p0)", "{", "\t{", "\t}", "}", "if (!p0)", "{", "\t{", "\t}"}));
  EXPECT_EQ(r.openGuard, 0);
}

// Opcode 34 sets p0 inside the guard. Closing must reset the flag and the indentation, and a
// second call must change nothing: another closing brace would show up in the last two lines.
TEST(AluTranslation, CloseGuardClearsP0WrittenAndClosesOnce) {
  ShaderProgram program = pixelProgram();
  ShaderTranslator t(program);
  translateAlu(t, Alu().predicated(true).scalarOp(34).words());
  EXPECT_TRUE(t.p0Written);
  closeGuard(t);
  closeGuard(t);
  EXPECT_FALSE(t.p0Written);
  EXPECT_EQ(t.indent, 0u);
  Lines lines = splitLines(t.out);
  EXPECT_EQ(lastLines(lines, 2), (Lines{"\t}", "}"}));
}

// Uses both halves with ordinary operations, to show that neither marks p0 as written.
TEST(AluTranslation, OrdinaryInstructionLeavesP0Unwritten) {
  EXPECT_FALSE(translate(pixelProgram(), {Alu().vectorOp(0).dest(0, "x").scalarOp(0).scalarDest(0, "y")}).p0Written);
}

// ---------------------------------------------------------------------------
// Fetch result writes

struct FetchWriteCase {
  // Four fields of three bits, with x in the lowest. Values 0 to 3 pick a component of the fetched
  // value, 4 and 6 write 0.0, 5 writes 1.0 and 7 leaves the destination component as it is.
  uint32_t swizzle;
  bool relative;
  // Without leading tabs, because writeFetchResult is called outside a block, at indentation 0.
  Lines expected;
};

class FetchResult : public testing::TestWithParam<FetchWriteCase> {};

// The relative flag also switches on dynamicRegisters, since a relative destination is written as
// an element of the register array.
TEST_P(FetchResult, WritesSelectedComponents) {
  const FetchWriteCase& c = GetParam();
  ShaderProgram program = pixelProgram();
  ShaderTranslator t(program);
  t.dynamicRegisters = c.relative;
  writeFetchResult(t, 1, c.relative, c.swizzle, "kf");
  EXPECT_EQ(splitLines(t.out), c.expected);
}

// 0xB08 splits into the fields 0, 1, 4, 5 from x to w: two copied components, then 0.0 and 1.0.
// 0xFFF is 7 in all four and writes nothing. 0xFFE has 6 in x and 7 elsewhere, so only x is set.
// 0xFC7 has 0 in y and 7 elsewhere, so y takes the fetched x.
INSTANTIATE_TEST_SUITE_P(
    AluTranslation, FetchResult,
    testing::Values(FetchWriteCase{0xB08, false, {"r1.x = kf.x;", "r1.y = kf.y;", "r1.z = 0.0;", "r1.w = 1.0;"}},
                    FetchWriteCase{0xFFF, false, {}},
                    FetchWriteCase{test::encodeFetchSwizzle("wzyx"), false,
                                   {"r1.x = kf.w;", "r1.y = kf.z;", "r1.z = kf.y;", "r1.w = kf.x;"}},
                    FetchWriteCase{0xFFE, false, {"r1.x = 0.0;"}},
                    FetchWriteCase{0xFC7, true, {"r[(1 + aL) & 63].y = kf.x;"}}));

}  // namespace
}  // namespace quillwork
