/*
 * Checks the HLSL text that emitControlFlow writes for hand-assembled control-flow programs, line
 * by line. Each test builds microcode and passes it through structured() or general(), which both
 * use emitBody to fill a ShaderTranslator and split its output into lines. The structured form
 * turns loops and jumps into for and if; the general form runs a switch over a program counter
 * inside a loop, and caseLines cuts single cases out of it. The instructions inside the blocks are
 * kept nearly empty so that the control flow stands out.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generated_text.h"
#include "hlsl/shader_generator.h"
#include "support/microcode_builder.h"

namespace quillwork {
namespace {

using test::Alu;
using test::Cf;
using test::Lines;
using test::Microcode;
using test::ProgramBuilder;

// An ALU instruction that does nothing visible: it writes only its braces,
// so the tests below see the control flow around it.
const Alu kPlain;
// Predicated on p0 being true.
Alu predicatedOnP0() { return Alu().predicated(true); }
// Sets p0 (scalar predicate-set opcode 33 needs no operands).
Alu setsP0() { return Alu().scalarOp(33).predicated(true); }

// Stands in the output wherever the epilogue is written. It carries its own single tab and is
// inserted as it is, so the expectations show it at one tab even inside deeper blocks.
const char* const kExit = "\t<exit>";

// Runs the control-flow emitter alone, in the form the test chooses, on the
// control-flow program the microcode builder assembled.
Lines emitBody(const ProgramBuilder& builder, const Microcode& code, bool general) {
  const ShaderProgram& program = builder.program();
  ShaderTranslator t(program);
  // The emitter reads the control-flow instructions from this list, so it has to be filled from
  // the same microcode that the builder's program was given.
  for (const Cf& cf : code.controlFlow()) t.controlFlow.push_back(cf.value());
  // Three elements of the microcode make one instruction slot.
  t.slotCount = uint32_t(program.microcode.size() / 3);
  t.generalControlFlow = general;
  // The line feed keeps the marker on a line of its own when the output is split.
  t.epilogue = std::string(kExit) + "\n";
  // The expected lines start at one tab because the body is emitted at this depth.
  t.indent = 1;
  emitControlFlow(t);
  // Every test through this helper also requires that emission reported no error; a failure here
  // doesn't stop the test, so the line comparison still runs.
  EXPECT_EQ(t.error, "");
  return test::splitLines(t.out);
}

// The builder comes by value, so a test can prepare literals in its own builder and this call sets
// the microcode on a copy.
Lines structured(const Microcode& code, ProgramBuilder builder = ProgramBuilder(true)) {
  return emitBody(builder.microcode(code), code, false);
}
// Same route as structured(), but it forces the program counter form even for programs that the
// structured form could express.
Lines general(const Microcode& code, ProgramBuilder builder = ProgramBuilder(true)) {
  return emitBody(builder.microcode(code), code, true);
}

// The lines of one case of the general form's switch, without its braces.
Lines caseLines(const Lines& body, int index) {
  // The label has exactly two tabs, like the brace that closes the case. Braces of nested blocks
  // sit deeper and so don't end the copy.
  std::string label = "\t\tcase " + std::to_string(index) + ":";
  Lines out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != label) continue;
    // Starting at i + 2 skips the label and the opening brace. A missing case gives no lines, so a
    // caller that indexes the result needs a case that exists.
    for (size_t j = i + 2; j < body.size() && body[j] != "\t\t}"; ++j) out.push_back(body[j]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Exits

TEST(StructuredControlFlow, ExecEndReturnsAfterTheEpilogue) {
  // The pair of braces is the plain instruction; the epilogue must come before the return, or it
  // would never run.
  EXPECT_EQ(structured(Microcode().execEnd(kPlain)), (Lines{"\t{", "\t}", kExit, "\treturn;"}));
}

// Nothing follows the last block, so the epilogue alone is enough and no return is written.
TEST(StructuredControlFlow, PlainExecAtTheEndFallsOffMainWithTheEpilogue) {
  EXPECT_EQ(structured(Microcode().exec(kPlain)), (Lines{"\t{", "\t}", kExit}));
}

// The second block is predicated on purpose: if it were emitted, its if (p0) would show up in the
// output.
TEST(StructuredControlFlow, NothingIsWrittenAfterATopLevelExecEnd) {
  EXPECT_EQ(structured(Microcode().execEnd(kPlain).exec(predicatedOnP0())),
            (Lines{"\t{", "\t}", kExit, "\treturn;"}));
}

// The epilogue appears twice: once before the return inside the block, and once at the end for the
// path where bool constant 9 is false and the program runs on.
TEST(StructuredControlFlow, ConditionalExecEndReturnsInsideItsBlockAndTheEndStillExits) {
  Microcode code = Microcode().block(Cf::condExecEnd(9, true), {kPlain});
  EXPECT_EQ(structured(code), (Lines{"\tif (tz_BoolConst(9))", "\t{", "\t\t{", "\t\t}", kExit, "\t\treturn;",
                                     "\t}", kExit}));
}

// ---------------------------------------------------------------------------
// Exec conditions

struct ExecCondition {
  // The instruction that opens the block; its kind and operands decide the condition expected in
  // text.
  Cf header;
  bool literal;       // bool constant 130 is a literal of the program
  bool literalValue;  // its value then
  const char* text;
};

class ExecConditionTest : public testing::TestWithParam<ExecCondition> {};

// Only the condition varies between the cases: the if, the block's braces, the instruction's
// braces and the epilogue stay the same.
TEST_P(ExecConditionTest, IsTestedAroundTheBlock) {
  ProgramBuilder builder(true);
  // Without a literal the builder is left alone, and the condition has to read the constant at run
  // time.
  if (GetParam().literal) builder.boolLiteral(130, GetParam().literalValue);
  Lines body = structured(Microcode().block(GetParam().header, {kPlain}), builder);
  EXPECT_EQ(body, (Lines{std::string("\tif (") + GetParam().text + ")", "\t{", "\t\t{", "\t\t}", "\t}", kExit}));
}

// A literal is compared with the wanted value while generating: condExec(130, false) with a
// literal of false gives "true", and with a literal of true gives "false". The if is written even
// then. The clean variant tests the same condition as the ordinary one.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ExecConditionTest,
    testing::Values(ExecCondition{Cf::condExec(130, true), false, false, "tz_BoolConst(130)"},
                    ExecCondition{Cf::condExec(130, false), false, false, "!tz_BoolConst(130)"},
                    ExecCondition{Cf::condExecClean(130, true), false, false, "tz_BoolConst(130)"},
                    ExecCondition{Cf::condExec(130, true), true, true, "true"},
                    ExecCondition{Cf::condExec(130, false), true, true, "false"},
                    ExecCondition{Cf::condExec(130, false), true, false, "true"},
                    ExecCondition{Cf::predExec(true), false, false, "p0"},
                    ExecCondition{Cf::predExec(false), false, false, "!p0"}));

// ---------------------------------------------------------------------------
// Predicate guards

TEST(ExecBlock, ConsecutivePredicatedInstructionsShareOneGuard) {
  // Three instructions with the same predicate give one if (p0) that holds three pairs of braces,
  // rather than three ifs.
  Microcode code = Microcode().exec(predicatedOnP0(), predicatedOnP0(), predicatedOnP0());
  EXPECT_EQ(structured(code),
            (Lines{"\tif (p0)", "\t{", "\t\t{", "\t\t}", "\t\t{", "\t\t}", "\t\t{", "\t\t}", "\t}", kExit}));
}

// The middle instruction is itself predicated, so it still belongs to the first guard. Once it has
// assigned p0, the guard has to close, because a third instruction inside it would run on the old
// value.
TEST(ExecBlock, AnInstructionThatWritesP0ClosesTheGuardSoTheNextTestsTheNewValue) {
  Microcode code = Microcode().exec(predicatedOnP0(), setsP0(), predicatedOnP0());
  EXPECT_EQ(structured(code), (Lines{"\tif (p0)", "\t{", "\t\t{", "\t\t}", "\t\t{", "\t\t\tbool ksp = false;",
                                     "\t\t\tps = TZ_FLT_MAX;", "\t\t\tp0 = ksp;", "\t\t}", "\t}", "\tif (p0)", "\t{",
                                     "\t\t{", "\t\t}", "\t}", kExit}));
}

// Both blocks test the same p0, yet each opens its own guard. The last one closes before the
// epilogue and the return, which must run whatever p0 holds.
TEST(ExecBlock, NoGuardStaysOpenAcrossExecBlocks) {
  Microcode code = Microcode().exec(predicatedOnP0()).execEnd(predicatedOnP0());
  EXPECT_EQ(structured(code), (Lines{"\tif (p0)", "\t{", "\t\t{", "\t\t}", "\t}", "\tif (p0)", "\t{", "\t\t{",
                                     "\t\t}", "\t}", kExit, "\treturn;"}));
}

TEST(ExecBlock, FetchSlotsGoToTheFetchEmitters) {
  // A border-colour query writes its zeros without a block of its own.
  test::TextureFetch bcf(kFetchGetBorderColorFraction);
  bcf.dest(3, "x___");
  // A fetch and an ALU instruction share one exec block, so the output shows each slot going to
  // its own emitter, in slot order.
  EXPECT_EQ(structured(Microcode().exec(bcf, kPlain)),
            (Lines{"\tr3.x = float4(0.0, 0.0, 0.0, 0.0).x;", "\t{", "\t}", kExit}));
}

// ---------------------------------------------------------------------------
// Structured loops and jumps

TEST(StructuredControlFlow, LoopBecomesAForLoopThatRestoresTheOuterLoopIndex) {
  // The loop start names the instruction after the loop (3) and the loop end names the first of
  // the body (1); the second argument of both is the loop constant.
  Microcode code = Microcode().cf(Cf::loopStart(3, 2)).exec(kPlain).cf(Cf::loopEnd(1, 2)).execEnd(kPlain);
  // The constant's low byte is the count, the next the start index and the third a signed step.
  // With 0x00FF0203 the body runs three times with aL at 2, 1 and 0. aL is clamped but tzRawAL is
  // not, so both are saved and restored.
  EXPECT_EQ(structured(code), (Lines{
                                  "\t{",
                                  "\t\tint tzSavedAL0 = aL;",
                                  "\t\tint tzSavedRawAL0 = tzRawAL;",
                                  "\t\tuint tzLoop0 = tz_LoopConst(2);",
                                  "\t\tint tzBaseAL0 = int((tzLoop0 >> 8) & 0xFFu);",
                                  "\t\t[loop] for (uint tzIt0 = 0; tzIt0 < (tzLoop0 & 0xFFu); tzIt0++)",
                                  "\t\t{",
                                  "\t\t\ttzRawAL = tzBaseAL0 + int(tzIt0) * (int(tzLoop0 << 8) >> 24);",
                                  "\t\t\taL = clamp(tzRawAL, -256, 256);",
                                  "\t\t\t{",
                                  "\t\t\t}",
                                  "\t\t}",
                                  "\t\taL = tzSavedAL0;",
                                  "\t\ttzRawAL = tzSavedRawAL0;",
                                  "\t}",
                                  "\t{",
                                  "\t}",
                                  kExit,
                                  "\treturn;",
                              }));
}

// The inner loop's variables take number 1 since it opens while loop 0 is active. It saves the
// outer loop's aL and tzRawAL on entry and puts them back before the outer body goes on.
TEST(StructuredControlFlow, NestedLoopUsesTheNextLoopNumber) {
  Microcode code = Microcode()
                       .cf(Cf::loopStart(5, 0))
                       .cf(Cf::loopStart(4, 1))
                       .exec(kPlain)
                       .cf(Cf::loopEnd(2, 1))
                       .cf(Cf::loopEnd(1, 0));
  EXPECT_EQ(structured(code), (Lines{
                                  "\t{",
                                  "\t\tint tzSavedAL0 = aL;",
                                  "\t\tint tzSavedRawAL0 = tzRawAL;",
                                  "\t\tuint tzLoop0 = tz_LoopConst(0);",
                                  "\t\tint tzBaseAL0 = int((tzLoop0 >> 8) & 0xFFu);",
                                  "\t\t[loop] for (uint tzIt0 = 0; tzIt0 < (tzLoop0 & 0xFFu); tzIt0++)",
                                  "\t\t{",
                                  "\t\t\ttzRawAL = tzBaseAL0 + int(tzIt0) * (int(tzLoop0 << 8) >> 24);",
                                  "\t\t\taL = clamp(tzRawAL, -256, 256);",
                                  "\t\t\t{",
                                  "\t\t\t\tint tzSavedAL1 = aL;",
                                  "\t\t\t\tint tzSavedRawAL1 = tzRawAL;",
                                  "\t\t\t\tuint tzLoop1 = tz_LoopConst(1);",
                                  "\t\t\t\tint tzBaseAL1 = int((tzLoop1 >> 8) & 0xFFu);",
                                  "\t\t\t\t[loop] for (uint tzIt1 = 0; tzIt1 < (tzLoop1 & 0xFFu); tzIt1++)",
                                  "\t\t\t\t{",
                                  "\t\t\t\t\ttzRawAL = tzBaseAL1 + int(tzIt1) * (int(tzLoop1 << 8) >> 24);",
                                  "\t\t\t\t\taL = clamp(tzRawAL, -256, 256);",
                                  "\t\t\t\t\t{",
                                  "\t\t\t\t\t}",
                                  "\t\t\t\t}",
                                  "\t\t\t\taL = tzSavedAL1;",
                                  "\t\t\t\ttzRawAL = tzSavedRawAL1;",
                                  "\t\t\t}",
                                  "\t\t}",
                                  "\t\taL = tzSavedAL0;",
                                  "\t\ttzRawAL = tzSavedRawAL0;",
                                  "\t}",
                                  kExit,
                              }));
}

// The first loop is closed when the second opens, so both are number 0. That is valid HLSL only
// because each loop's declarations sit in a block of their own.
TEST(StructuredControlFlow, SiblingLoopsReuseTheirNumberInSeparateScopes) {
  Microcode code = Microcode()
                       .cf(Cf::loopStart(3, 0))
                       .exec(kPlain)
                       .cf(Cf::loopEnd(1, 0))
                       .cf(Cf::loopStart(6, 1))
                       .exec(kPlain)
                       .cf(Cf::loopEnd(4, 1));
  Lines body = structured(code);
  int declarations = 0;
  for (const std::string& line : body) {
    // Loop constant 1 doesn't trip this check: it is read as tz_LoopConst(1), which has an
    // underscore where the variable name has none.
    EXPECT_EQ(line.find("tzLoop1"), std::string::npos) << line;
    if (line == "\t\tint tzSavedAL0 = aL;") ++declarations;
  }
  // One declaration per loop shows that the second loop saves the index afresh instead of reusing
  // the first loop's variable.
  EXPECT_EQ(declarations, 2);
  EXPECT_TRUE(test::contains(body, "\t\tuint tzLoop0 = tz_LoopConst(1);"));
}

TEST(StructuredControlFlow, LiteralLoopConstantKeptIndexAndPredicatedBreak) {
  Microcode code = Microcode()
                       .cf(Cf::loopStart(3, 4).unconditional())  // bit 13 of a loop start keeps the loop index
                       .exec(kPlain)
                       .cf(Cf::loopEnd(1, 4).predicatedBreak(false));
  // The value 16 is known while generating, so it is written as 0x10u in place of a tz_LoopConst
  // call.
  Lines body = structured(code, ProgramBuilder(true).loopConstant(4, 16));
  EXPECT_TRUE(test::contains(body, "\t\tuint tzLoop0 = 0x10u;"));
  // With the index kept, counting starts from the current tzRawAL and the start byte of the
  // constant is not used.
  EXPECT_TRUE(test::contains(body, "\t\tint tzBaseAL0 = tzRawAL;"));
  // At three tabs the break is inside the for loop; predicatedBreak(false) leaves the loop when p0
  // is false.
  EXPECT_TRUE(test::contains(body, "\t\t\tif (!p0) break;"));
}

// The counterpart of the break on false above: the argument is the value of p0 that leaves the
// loop.
TEST(StructuredControlFlow, PredicatedBreakOnTrueTestsP0) {
  Microcode code =
      Microcode().cf(Cf::loopStart(3, 0)).exec(kPlain).cf(Cf::loopEnd(1, 0).predicatedBreak(true));
  EXPECT_TRUE(test::contains(structured(code), "\t\t\tif (p0) break;"));
}

// Jump 0 goes to instruction 2, so only instruction 1 is skipped. It must run when the jump is not
// taken, which is why the guard negates the jump's condition; it closes before instruction 2.
TEST(StructuredControlFlow, ForwardJumpGuardsTheSkippedCode) {
  Microcode code = Microcode().cf(Cf::jump(2).boolConstant(5, true)).exec(kPlain).execEnd(kPlain);
  EXPECT_EQ(structured(code), (Lines{"\tif (!tz_BoolConst(5))", "\t{", "\t\t{", "\t\t}", "\t}", "\t{", "\t}", kExit,
                                     "\treturn;"}));
}

// The program has instructions 0 to 2, so target 3 lies just past the end. No instruction is
// reached at which the guard could close, and it must be closed after the last one, ahead of the
// epilogue.
TEST(StructuredControlFlow, JumpToTheEndClosesAfterTheWalk) {
  Microcode code = Microcode().exec(kPlain).cf(Cf::jump(3).predicated(false)).exec(kPlain);
  EXPECT_EQ(structured(code), (Lines{"\t{", "\t}", "\tif (p0)", "\t{", "\t\t{", "\t\t}", "\t}", kExit}));
}

struct JumpCondition {
  // The forward jump under test, placed as instruction 0 with target 2 so that it skips the one
  // block after it.
  Cf jump;
  int literal;  // -1: none, else the value of bool constant 5
  const char* text;
};

class StructuredJumpTest : public testing::TestWithParam<JumpCondition> {};

// The jump comes first in the program, so its guard is the first line of the output and the rest
// need not be compared.
TEST_P(StructuredJumpTest, GuardRunsWhenTheJumpIsNotTaken) {
  ProgramBuilder builder(true);
  if (GetParam().literal >= 0) builder.boolLiteral(5, GetParam().literal != 0);
  Microcode code = Microcode().cf(GetParam().jump).exec(kPlain);
  EXPECT_EQ(structured(code, builder).front(), std::string("\tif (") + GetParam().text + ")");
}

// The text is the condition for not jumping. With bool constant 5 a literal true, a jump on true
// is always taken and its guard is "false", while a jump on false is never taken and its guard is
// "true".
INSTANTIATE_TEST_SUITE_P(Conditions, StructuredJumpTest,
                         testing::Values(JumpCondition{Cf::jump(2).boolConstant(5, true), -1, "!tz_BoolConst(5)"},
                                         JumpCondition{Cf::jump(2).boolConstant(5, false), -1, "tz_BoolConst(5)"},
                                         JumpCondition{Cf::jump(2).boolConstant(5, true), 1, "false"},
                                         JumpCondition{Cf::jump(2).boolConstant(5, false), 1, "true"},
                                         JumpCondition{Cf::jump(2).boolConstant(5, true), 0, "true"},
                                         JumpCondition{Cf::jump(2).predicated(true), -1, "!p0"},
                                         JumpCondition{Cf::jump(2).predicated(false), -1, "p0"}));

// ---------------------------------------------------------------------------
// General form

TEST(GeneralControlFlow, CallAndReturnRunThroughTheProgramCounterLoop) {
  // The program counter goes 0, 2, 3, 1: the call stores 1 as its return address and goes to 2,
  // the exec moves on to 3, the return takes 1 back off the stack, and the exec end there leaves
  // the shader.
  Microcode code = Microcode().cf(Cf::call(2).unconditional()).execEnd(kPlain).exec(kPlain).cf(Cf::ret());
  // A pc of 0xFFFFFFFF ends the loop, and the epilogue after it serves programs that leave without
  // an exec end. tzBudget bounds the number of steps, so a program that never leaves still ends.
  // The & 3 keeps each index inside the four-entry arrays. Jump and call targets are written in
  // decimal, the next instruction in hexadecimal.
  EXPECT_EQ(general(code), (Lines{
                               "\tuint pc = 0;",
                               "\tuint tzLoopIt[4] = { 0, 0, 0, 0 };",
                               "\tuint tzLoopConst[4] = { 0, 0, 0, 0 };",
                               "\tint tzLoopBase[4] = { 0, 0, 0, 0 };",
                               "\tuint tzLoopDepth = 0;",
                               "\tuint tzCallStack[4] = { 0, 0, 0, 0 };",
                               "\tuint tzCallDepth = 0;",
                               "\tuint tzBudget = 0x1000000u;",
                               "\t[loop] while (pc != 0xFFFFFFFFu && tzBudget != 0u)",
                               "\t{",
                               "\t\ttzBudget--;",
                               "\t\tswitch (pc)",
                               "\t\t{",
                               "\t\tcase 0:",
                               "\t\t{",
                               "\t\t\tif (true)",
                               "\t\t\t{ tzCallStack[tzCallDepth & 3] = 0x1u; tzCallDepth++; pc = 2u; }",
                               "\t\t\telse pc = 0x1u;",
                               "\t\t\tbreak;",
                               "\t\t}",
                               "\t\tcase 1:",
                               "\t\t{",
                               "\t\t\t{",
                               "\t\t\t}",
                               kExit,
                               "\t\t\treturn;",
                               "\t\t\tpc = 0x2u;",
                               "\t\t\tbreak;",
                               "\t\t}",
                               "\t\tcase 2:",
                               "\t\t{",
                               "\t\t\t{",
                               "\t\t\t}",
                               "\t\t\tpc = 0x3u;",
                               "\t\t\tbreak;",
                               "\t\t}",
                               "\t\tcase 3:",
                               "\t\t{",
                               "\t\t\tif (tzCallDepth != 0) { tzCallDepth--; pc = tzCallStack[tzCallDepth & 3]; } else pc "
                               "= 0xFFFFFFFFu;",
                               "\t\t\tbreak;",
                               "\t\t}",
                               "\t\tdefault:",
                               "\t\t\tpc = 0xFFFFFFFFu;",
                               "\t\t\tbreak;",
                               "\t\t}",
                               "\t}",
                               kExit,
                           }));
}

// Recomputes the loop index from the innermost loop on the stack as base plus iteration times
// step, or 0 outside any loop. It is expected after each change of depth or iteration. At depth 0
// the index (0 - 1) & 3 is 3, which is still inside the arrays even though select evaluates both
// values.
constexpr const char* kRefresh =
    "tzRawAL = select(tzLoopDepth == 0, 0, tzLoopBase[(tzLoopDepth - 1) & 3] + int(tzLoopIt[(tzLoopDepth - 1) & 3]) * "
    "(int(tzLoopConst[(tzLoopDepth - 1) & 3] << 8) >> 24)); aL = clamp(tzRawAL, -256, 256);";

TEST(GeneralControlFlow, LoopKeepsItsStateOnTheLoopStack) {
  Microcode code = Microcode()
                       .cf(Cf::loopStart(3, 1))
                       .exec(kPlain)
                       .cf(Cf::loopEnd(1, 1).predicatedBreak(true))
                       .cf(Cf::jump(0).unconditional());
  Lines body = general(code, ProgramBuilder(true).loopConstant(1, 0x10));
  // The new entry is written at tzLoopDepth before the depth goes up; from then on the innermost
  // loop is at tzLoopDepth - 1. A count of 0 pops the entry at once and skips to 3 without running
  // the body.
  EXPECT_EQ(caseLines(body, 0), (Lines{
                                    "\t\t\ttzLoopConst[tzLoopDepth & 3] = 0x10u;",
                                    "\t\t\ttzLoopBase[tzLoopDepth & 3] = int((tzLoopConst[tzLoopDepth & 3] >> 8) & 0xFFu);",
                                    "\t\t\ttzLoopIt[tzLoopDepth & 3] = 0;",
                                    "\t\t\ttzLoopDepth++;",
                                    "\t\t\tif (tzLoopIt[(tzLoopDepth - 1) & 3] >= (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu))",
                                    std::string("\t\t\t{ tzLoopDepth--; ") + kRefresh + " pc = 3u; }",
                                    "\t\t\telse",
                                    std::string("\t\t\t{ ") + kRefresh + " pc = 0x1u; }",
                                    "\t\t\tbreak;",
                                }));
  // The iteration is raised before it is tested, so a count of 16 runs the body for 0 to 15.
  // Breaking on p0 true becomes !p0 in the condition for going on. On leaving, the pop comes
  // before the refresh, so aL returns to the enclosing loop's value.
  EXPECT_EQ(caseLines(body, 2),
            (Lines{
                "\t\t\ttzLoopIt[(tzLoopDepth - 1) & 3]++;",
                "\t\t\tif (tzLoopIt[(tzLoopDepth - 1) & 3] < (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu) && !p0)",
                std::string("\t\t\t{ ") + kRefresh + " pc = 1u; }",
                "\t\t\telse",
                std::string("\t\t\t{ tzLoopDepth--; ") + kRefresh + " pc = 0x3u; }",
                "\t\t\tbreak;",
            }));
  // The last instruction leaves the program when it does not jump.
  EXPECT_EQ(caseLines(body, 3), (Lines{"\t\t\tpc = (true) ? 0u : 0xFFFFFFFFu;", "\t\t\tbreak;"}));
}

TEST(GeneralControlFlow, KeptLoopIndexAndUnpredicatedLoopEnd) {
  Microcode code = Microcode()
                       .cf(Cf::loopStart(3, 0).unconditional())  // bit 13 of a loop start keeps the loop index
                       .exec(kPlain)
                       .cf(Cf::loopEnd(1, 0));
  Lines body = general(code);
  EXPECT_EQ(caseLines(body, 0)[0], "\t\t\ttzLoopConst[tzLoopDepth & 3] = tz_LoopConst(0);");
  // The base takes tzRawAL before the refresh later in the same case overwrites it.
  EXPECT_EQ(caseLines(body, 0)[1], "\t\t\ttzLoopBase[tzLoopDepth & 3] = tzRawAL;");
  EXPECT_EQ(caseLines(body, 2)[1],
            "\t\t\tif (tzLoopIt[(tzLoopDepth - 1) & 3] < (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu))");
}

struct GeneralBranch {
  // Placed as instruction 0, so the expected lines are those of case 0 and the next instruction is
  // 0x1u.
  Cf instruction;
  int literal;  // -1: none, else the value of bool constant 7
  // The expected case without its closing break, which the test adds for every entry.
  Lines lines;
};

class GeneralBranchTest : public testing::TestWithParam<GeneralBranch> {};

// Unlike the structured guards, the condition is not negated here: it picks the target, and its
// opposite goes on to the next instruction.
TEST_P(GeneralBranchTest, TakesTheBranchWhenTheConditionHolds) {
  ProgramBuilder builder(true);
  if (GetParam().literal >= 0) builder.boolLiteral(7, GetParam().literal != 0);
  // The exec after the branch gives instruction 1 a place in the program; without it, going on
  // would leave through 0xFFFFFFFFu instead.
  Microcode code = Microcode().cf(GetParam().instruction).exec(kPlain);
  Lines expected = GetParam().lines;
  expected.push_back("\t\t\tbreak;");
  EXPECT_EQ(caseLines(general(code, builder), 0), expected);
}

// A literal that differs from the wanted value gives "false", but both ways out are still written.
// A return with an empty call stack goes on to the next instruction. The last three entries have
// no effect in the general form other than moving on.
INSTANTIATE_TEST_SUITE_P(
    Branches, GeneralBranchTest,
    testing::Values(
        GeneralBranch{Cf::jump(0).boolConstant(7, false), -1, {"\t\t\tpc = (!tz_BoolConst(7)) ? 0u : 0x1u;"}},
        GeneralBranch{Cf::jump(0).boolConstant(7, true), -1, {"\t\t\tpc = (tz_BoolConst(7)) ? 0u : 0x1u;"}},
        GeneralBranch{Cf::jump(0).boolConstant(7, true), 0, {"\t\t\tpc = (false) ? 0u : 0x1u;"}},
        GeneralBranch{Cf::jump(0).predicated(true), -1, {"\t\t\tpc = (p0) ? 0u : 0x1u;"}},
        GeneralBranch{Cf::jump(0).predicated(false), -1, {"\t\t\tpc = (!p0) ? 0u : 0x1u;"}},
        GeneralBranch{Cf::call(1).boolConstant(7, false),
                      1,
                      {"\t\t\tif (false)", "\t\t\t{ tzCallStack[tzCallDepth & 3] = 0x1u; tzCallDepth++; pc = 1u; }",
                       "\t\t\telse pc = 0x1u;"}},
        GeneralBranch{Cf::call(1).predicated(false),
                      -1,
                      {"\t\t\tif (!p0)", "\t\t\t{ tzCallStack[tzCallDepth & 3] = 0x1u; tzCallDepth++; pc = 1u; }",
                       "\t\t\telse pc = 0x1u;"}},
        GeneralBranch{Cf::ret(), -1,
                      {"\t\t\tif (tzCallDepth != 0) { tzCallDepth--; pc = tzCallStack[tzCallDepth & 3]; } else pc = "
                       "0x1u;"}},
        GeneralBranch{Cf::nop(), -1, {"\t\t\tpc = 0x1u;"}},
        GeneralBranch{Cf::alloc(), -1, {"\t\t\tpc = 0x1u;"}},
        GeneralBranch{Cf::markVsFetchDone(), -1, {"\t\t\tpc = 0x1u;"}}));

TEST(GeneralControlFlow, ConditionalExecEndReturnsInsideItsCondition) {
  Microcode code = Microcode().block(Cf::predExecEnd(true), {kPlain});
  // The epilogue and the return sit inside the if. When p0 is false the case goes on, and as this
  // is the only instruction, that means leaving the loop through 0xFFFFFFFFu.
  EXPECT_EQ(caseLines(general(code), 0), (Lines{"\t\t\tif (p0)", "\t\t\t{", "\t\t\t\t{", "\t\t\t\t}", kExit,
                                                 "\t\t\t\treturn;", "\t\t\t}", "\t\t\tpc = 0xFFFFFFFFu;",
                                                 "\t\t\tbreak;"}));
}

}  // namespace
}  // namespace quillwork
