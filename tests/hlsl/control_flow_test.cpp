/*
 * Checks the HLSL text that shader control flow is translated into, by comparing generated
 * statements with expected ones. Two output shapes are covered: structured code with nested if and
 * for blocks, and a general form that runs a switch over a program counter inside a loop. Programs
 * are written in a short notation where @n is the index of a control flow instruction, counted
 * from 0, with ALU and fetch lines not counted. The structured tests compare the whole body of
 * main, while most general form tests translate first, check for success, and then cut out single
 * switch cases with caseBlock.
 */
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/hlsl_expectation.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

using test::mainStatements;
using test::pixelProgram;
using test::ProgramBuilder;
using test::translateNotation;

// The shaders below are built from `alu add oC0._`: an export of no
// component, which writes only its braces but makes the shader a colour
// writer, so every exit shows as the alpha test of colour 0.

// The lines of `case n:` of the general form's switch, from the label to the
// brace that closes the case, less the indentation of the label.
std::string caseBlock(std::string_view statements, int n) {
  // The label is compared with the whole line after its tabs, so looking for "case 1:" does not
  // stop at "case 10:".
  std::string label = fmt::format("case {}:", n);
  std::string block;
  // Holds npos until the label is found, then the label's tab count. If the label is absent, the
  // result stays empty, so a comparison with a non-empty expectation fails instead of passing by
  // accident.
  size_t indent = std::string::npos;
  for (const std::string& line : test::splitLines(statements)) {
    size_t tabs = line.find_first_not_of('\t');
    if (indent == std::string::npos) {
      // The npos test has to come first: an empty or tabs-only line has no first character, and
      // substr with npos would throw.
      if (tabs == std::string::npos || line.substr(tabs) != label) continue;
      indent = tabs;
    }
    // Removes at most the label's indentation and never more than the line holds, so deeper lines
    // keep their relative depth and blank lines stay valid. With the label at two tabs, a line
    // with three tabs keeps one.
    block += line.substr(std::min(indent, tabs == std::string::npos ? line.size() : tabs));
    block += '\n';
    // A closing brace at the label's own depth is exactly indent + 1 characters long. With the
    // label at two tabs that is length 3, while the brace of an inner block is longer and does not
    // end the copy.
    if (line.size() == indent + 1 && line.back() == '}') break;
  }
  return block;
}

// ---------------------------------------------------------------------------
// Exits

TEST(StructuredControlFlow, ExecEndReturnsAfterTheEpilogue) {
  // The alpha test must precede the return, as nothing after the return would run on this path.
  EXPECT_HLSL(R"(
    exec_end
      alu add oC0._
  )", R"(
    {
    }
    tz_AlphaTest(oC0.w);
    return;
  )");
}

TEST(StructuredControlFlow, PlainExecAtTheEndFallsOffMainWithTheEpilogue) {
  // Without an end instruction the program simply runs out, so the epilogue is written once at the
  // close of main and no return follows it.
  EXPECT_HLSL(R"(
    exec
      alu add oC0._
  )", R"(
    {
    }
    tz_AlphaTest(oC0.w);
  )");
}

// The second exec uses a predicated write to r1 on purpose: had it been translated, a p0 guard and
// an assignment would show up in the text and break the match.
TEST(StructuredControlFlow, NothingIsWrittenAfterATopLevelExecEnd) {
  EXPECT_HLSL(R"(
    exec_end
      alu add oC0._
    exec
      alu (p0) add r1.x r1 r1
  )", R"(
    {
    }
    tz_AlphaTest(oC0.w);
    return;
  )");
}

// Every exit runs the epilogue at its own depth.
TEST(StructuredControlFlow, ConditionalExecEndReturnsInsideItsBlockAndTheEndStillExits) {
  // Two epilogues are needed here. When b9 is set the inner one runs before the return; when it is
  // clear the whole block is skipped and the outer one is the only alpha test that pixel gets.
  EXPECT_HLSL(R"(
    cexec_end b9
      alu add oC0._
  )", R"(
    if (tz_BoolConst(9))
    {
        {
        }
        tz_AlphaTest(oC0.w);
        return;
    }
    tz_AlphaTest(oC0.w);
  )");
}

// ---------------------------------------------------------------------------
// Exec conditions

struct ExecCondition {
  // The exec instruction with its condition, without the ALU line, which the test appends.
  const char* exec;
  // Carries the constants the program defines itself, which decide whether a condition folds to a
  // literal.
  ProgramBuilder program;
  // The exact text expected between the parentheses of the if.
  const char* condition;
};

class ExecConditionTest : public testing::TestWithParam<ExecCondition> {};

// The expected text passes through fmt::format, so literal braces are doubled and only the single
// pair takes the condition.
TEST_P(ExecConditionTest, IsTestedAroundTheBlock) {
  const ExecCondition& c = GetParam();
  EXPECT_HLSL_OF(c.program, fmt::format("{}\n  alu add oC0._", c.exec), fmt::format(R"(
    if ({})
    {{
        {{
        }}
    }}
    tz_AlphaTest(oC0.w);
  )", c.condition));
}

// Folding depends on the register number as well as the value: with b3 set to true, !b3 becomes
// false, but setting only b4 leaves a test of b3 as a run-time lookup. A folded condition still
// keeps its if, even when it is the constant false.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ExecConditionTest,
    testing::Values(ExecCondition{"cexec b130", pixelProgram(), "tz_BoolConst(130)"},
                    ExecCondition{"cexec !b130", pixelProgram(), "!tz_BoolConst(130)"},
                    ExecCondition{"cexec_clean b130", pixelProgram(), "tz_BoolConst(130)"},
                    // A bool constant the program sets itself folds to its value.
                    ExecCondition{"cexec b3", pixelProgram().boolLiteral(3, true), "true"},
                    ExecCondition{"cexec !b3", pixelProgram().boolLiteral(3, true), "false"},
                    ExecCondition{"cexec !b3", pixelProgram().boolLiteral(3, false), "true"},
                    ExecCondition{"cexec b3", pixelProgram().boolLiteral(4, true), "tz_BoolConst(3)"},
                    ExecCondition{"pexec p0", pixelProgram(), "p0"},
                    ExecCondition{"pexec !p0", pixelProgram(), "!p0"}));

// ---------------------------------------------------------------------------
// Exec blocks

// The next predicated instruction must test the new p0, so the guard ends
// after the write and a new one opens.
TEST(ExecBlock, AnInstructionThatWritesP0ClosesTheGuardSoTheNextTestsTheNewValue) {
  // The instruction that sets p0 shares the first guard with the one before it, because its own
  // predicate still reads the old value; p0 is assigned as the last step of its block.
  EXPECT_HLSL(R"(
    exec
      alu (p0) add oC0._
      alu (p0) add r0._ setp_clr r0._
      alu (p0) add oC0._
  )", R"(
    if (p0)
    {
        {
        }
        {
            bool ksp = false;
            ps = TZ_FLT_MAX;
            p0 = ksp;
        }
    }
    if (p0)
    {
        {
        }
    }
    tz_AlphaTest(oC0.w);
  )");
}

// Both instructions test the same unchanged p0, so merging them would be possible by value. The
// guard nevertheless closes with its exec, which keeps the second one in the block that ends with
// the epilogue and return.
TEST(ExecBlock, NoGuardStaysOpenAcrossExecBlocks) {
  EXPECT_HLSL(R"(
    exec
      alu (p0) add oC0._
    exec_end
      alu (p0) add oC0._
  )", R"(
    if (p0)
    {
        {
        }
    }
    if (p0)
    {
        {
        }
    }
    tz_AlphaTest(oC0.w);
    return;
  )");
}

// A border-colour query writes its zeros without a block of its own.
TEST(ExecBlock, FetchSlotsGoToTheFetchEmitters) {
  // The destination mask r3.x___ selects x alone, so one component of the zero vector is assigned
  // and the rest of r3 is left untouched.
  EXPECT_HLSL(R"(
    exec
      getbcf r3.x___ r0.xyz
      alu add oC0._
  )", R"(
    r3.x = float4(0.0, 0.0, 0.0, 0.0).x;
    {
    }
    tz_AlphaTest(oC0.w);
  )");
}

// ---------------------------------------------------------------------------
// Structured loops and jumps

TEST(StructuredControlFlow, LoopBecomesAForLoopThatRestoresTheOuterLoopIndex) {
  // The loop constant packs the iteration count in bits 0 to 7, the start index in bits 8 to 15
  // and a signed step in bits 16 to 23; shifting left by 8 and then right by 24 as an int extends
  // the step's sign. The raw index is saved next to the clamped one, since an index beyond 256
  // could not be recovered from aL. The outer braces keep the declared names local to this loop.
  EXPECT_HLSL(R"(
    loop i2 @3
    exec
      alu add oC0._
    endloop i2 @1
    exec_end
      alu add oC0._
  )", R"(
    {
        int tzSavedAL0 = aL;
        int tzSavedRawAL0 = tzRawAL;
        uint tzLoop0 = tz_LoopConst(2);
        int tzBaseAL0 = int((tzLoop0 >> 8) & 0xFFu);
        [loop] for (uint tzIt0 = 0; tzIt0 < (tzLoop0 & 0xFFu); tzIt0++)
        {
            tzRawAL = tzBaseAL0 + int(tzIt0) * (int(tzLoop0 << 8) >> 24);
            aL = clamp(tzRawAL, -256, 256);
            {
            }
        }
        aL = tzSavedAL0;
        tzRawAL = tzSavedRawAL0;
    }
    {
    }
    tz_AlphaTest(oC0.w);
    return;
  )");
}

// The suffix follows nesting depth. The inner loop saves the index inside the outer body and
// restores it there, so outer code placed after the inner loop would see the outer index again.
TEST(StructuredControlFlow, NestedLoopUsesTheNextLoopNumber) {
  EXPECT_HLSL(R"(
    loop i0 @5
    loop i1 @4
    exec
      alu add oC0._
    endloop i1 @2
    endloop i0 @1
  )", R"(
    {
        int tzSavedAL0 = aL;
        int tzSavedRawAL0 = tzRawAL;
        uint tzLoop0 = tz_LoopConst(0);
        int tzBaseAL0 = int((tzLoop0 >> 8) & 0xFFu);
        [loop] for (uint tzIt0 = 0; tzIt0 < (tzLoop0 & 0xFFu); tzIt0++)
        {
            tzRawAL = tzBaseAL0 + int(tzIt0) * (int(tzLoop0 << 8) >> 24);
            aL = clamp(tzRawAL, -256, 256);
            {
                int tzSavedAL1 = aL;
                int tzSavedRawAL1 = tzRawAL;
                uint tzLoop1 = tz_LoopConst(1);
                int tzBaseAL1 = int((tzLoop1 >> 8) & 0xFFu);
                [loop] for (uint tzIt1 = 0; tzIt1 < (tzLoop1 & 0xFFu); tzIt1++)
                {
                    tzRawAL = tzBaseAL1 + int(tzIt1) * (int(tzLoop1 << 8) >> 24);
                    aL = clamp(tzRawAL, -256, 256);
                    {
                    }
                }
                aL = tzSavedAL1;
                tzRawAL = tzSavedRawAL1;
            }
        }
        aL = tzSavedAL0;
        tzRawAL = tzSavedRawAL0;
    }
    tz_AlphaTest(oC0.w);
  )");
}

// The second loop reads constant 1 but is still numbered 0, which shows that the suffix does not
// come from the constant register. Redeclaring the same names compiles only because each loop has
// its own enclosing braces.
TEST(StructuredControlFlow, SiblingLoopsReuseTheirNumberInSeparateScopes) {
  EXPECT_HLSL(R"(
    loop i0 @3
    exec
      alu add oC0._
    endloop i0 @1
    loop i1 @6
    exec
      alu add oC0._
    endloop i1 @4
  )", R"(
    {
        int tzSavedAL0 = aL;
        int tzSavedRawAL0 = tzRawAL;
        uint tzLoop0 = tz_LoopConst(0);
        int tzBaseAL0 = int((tzLoop0 >> 8) & 0xFFu);
        [loop] for (uint tzIt0 = 0; tzIt0 < (tzLoop0 & 0xFFu); tzIt0++)
        {
            tzRawAL = tzBaseAL0 + int(tzIt0) * (int(tzLoop0 << 8) >> 24);
            aL = clamp(tzRawAL, -256, 256);
            {
            }
        }
        aL = tzSavedAL0;
        tzRawAL = tzSavedRawAL0;
    }
    {
        int tzSavedAL0 = aL;
        int tzSavedRawAL0 = tzRawAL;
        uint tzLoop0 = tz_LoopConst(1);
        int tzBaseAL0 = int((tzLoop0 >> 8) & 0xFFu);
        [loop] for (uint tzIt0 = 0; tzIt0 < (tzLoop0 & 0xFFu); tzIt0++)
        {
            tzRawAL = tzBaseAL0 + int(tzIt0) * (int(tzLoop0 << 8) >> 24);
            aL = clamp(tzRawAL, -256, 256);
            {
            }
        }
        aL = tzSavedAL0;
        tzRawAL = tzSavedRawAL0;
    }
    tz_AlphaTest(oC0.w);
  )");
}

// `keep` starts from the current loop index; a predicated break leaves the
// loop after the body.
TEST(StructuredControlFlow, LiteralLoopConstantKeptIndexAndPredicatedBreak) {
  // A constant the program defines is written as a literal: 16 becomes 0x10u, which means 16
  // iterations, start 0 and step 0. With keep, the start byte is ignored and the base is the
  // unclamped tzRawAL, so with step 0 the index stays at its incoming value throughout.
  EXPECT_HLSL_OF(pixelProgram().loopConstant(4, 16), R"(
    loop i4 @3 keep
    exec
      alu add oC0._
    endloop i4 @1 break !p0
  )", R"(
    {
        int tzSavedAL0 = aL;
        int tzSavedRawAL0 = tzRawAL;
        uint tzLoop0 = 0x10u;
        int tzBaseAL0 = tzRawAL;
        [loop] for (uint tzIt0 = 0; tzIt0 < (tzLoop0 & 0xFFu); tzIt0++)
        {
            tzRawAL = tzBaseAL0 + int(tzIt0) * (int(tzLoop0 << 8) >> 24);
            aL = clamp(tzRawAL, -256, 256);
            {
            }
            if (!p0) break;
        }
        aL = tzSavedAL0;
        tzRawAL = tzSavedRawAL0;
    }
    tz_AlphaTest(oC0.w);
  )");
}

// With all bits set the count is 255, the start is 255 and the step is -1, so the index runs 255,
// 254 and so on down to 1. The value also checks that the literal is printed as unsigned.
TEST(StructuredControlFlow, PredicatedBreakOnTrueTestsP0) {
  EXPECT_HLSL_OF(pixelProgram().loopConstant(0, 0xFFFFFFFFu), R"(
    loop i0 @3
    exec
      alu add oC0._
    endloop i0 @1 break p0
  )", R"(
    {
        int tzSavedAL0 = aL;
        int tzSavedRawAL0 = tzRawAL;
        uint tzLoop0 = 0xFFFFFFFFu;
        int tzBaseAL0 = int((tzLoop0 >> 8) & 0xFFu);
        [loop] for (uint tzIt0 = 0; tzIt0 < (tzLoop0 & 0xFFu); tzIt0++)
        {
            tzRawAL = tzBaseAL0 + int(tzIt0) * (int(tzLoop0 << 8) >> 24);
            aL = clamp(tzRawAL, -256, 256);
            {
            }
            if (p0) break;
        }
        aL = tzSavedAL0;
        tzRawAL = tzSavedRawAL0;
    }
    tz_AlphaTest(oC0.w);
  )");
}

// The skipped code runs when the jump is not taken.
TEST(StructuredControlFlow, ForwardJumpGuardsTheSkippedCode) {
  // The guard is the negated jump condition and closes just before instruction 2, the jump target,
  // so the target runs on both paths.
  EXPECT_HLSL(R"(
    jmp @2 b5
    exec
      alu add oC0._
    exec_end
      alu add oC0._
  )", R"(
    if (!tz_BoolConst(5))
    {
        {
        }
    }
    {
    }
    tz_AlphaTest(oC0.w);
    return;
  )");
}

// An exec_end inside code a jump may skip ends only that path.
TEST(StructuredControlFlow, ExecEndInsideAJumpedOverBlockDoesNotEndTheWalk) {
  // When b5 is set the first exec_end is skipped, so instruction 2 is still reachable and must be
  // written. This differs from a top-level exec_end, after which output stops.
  EXPECT_HLSL(R"(
    jmp @2 b5
    exec_end
      alu add oC0._
    exec_end
      alu add oC0._
  )", R"(
    if (!tz_BoolConst(5))
    {
        {
        }
        tz_AlphaTest(oC0.w);
        return;
    }
    {
    }
    tz_AlphaTest(oC0.w);
    return;
  )");
}

// Target 3 is one past the last instruction, so no instruction is left at which the guard could
// close. It has to close before the final epilogue, or pixels that take the jump would miss the
// alpha test.
TEST(StructuredControlFlow, JumpToTheEndClosesAfterTheWalk) {
  EXPECT_HLSL(R"(
    exec
      alu add oC0._
    jmp @3 !p0
    exec
      alu add oC0._
  )", R"(
    {
    }
    if (p0)
    {
        {
        }
    }
    tz_AlphaTest(oC0.w);
  )");
}

struct JumpCondition {
  // The operand of the jump, written after its target.
  const char* condition;
  ProgramBuilder program;
  // The expected guard, which is the negation of the jump condition.
  const char* notTaken;
};

class StructuredJumpTest : public testing::TestWithParam<JumpCondition> {};

// The target is index 2, the end of this two-instruction program, so the exec is the only code
// under the guard.
TEST_P(StructuredJumpTest, GuardRunsWhenTheJumpIsNotTaken) {
  const JumpCondition& c = GetParam();
  EXPECT_HLSL_OF(c.program, fmt::format("jmp @2 {}\nexec\n  alu add oC0._", c.condition), fmt::format(R"(
    if ({})
    {{
        {{
        }}
    }}
    tz_AlphaTest(oC0.w);
  )", c.notTaken));
}

// Negation is applied before a known constant is folded: b5 set to true gives false, because the
// jump is taken and the exec must not run. A condition that is already negated loses its
// exclamation mark instead of gaining a second one.
INSTANTIATE_TEST_SUITE_P(Conditions, StructuredJumpTest,
                         testing::Values(JumpCondition{"b5", pixelProgram(), "!tz_BoolConst(5)"},
                                         JumpCondition{"!b5", pixelProgram(), "tz_BoolConst(5)"},
                                         JumpCondition{"b5", pixelProgram().boolLiteral(5, true), "false"},
                                         JumpCondition{"!b5", pixelProgram().boolLiteral(5, true), "true"},
                                         JumpCondition{"b5", pixelProgram().boolLiteral(5, false), "true"},
                                         JumpCondition{"p0", pixelProgram(), "!p0"},
                                         JumpCondition{"!p0", pixelProgram(), "p0"}));

// ---------------------------------------------------------------------------
// General form

TEST(GeneralControlFlow, CallAndReturnRunThroughTheProgramCounterLoop) {
  // Control goes 0, 2, 3, 1: the call pushes return address 1 and jumps to 2, the ret at 3 pops
  // that 1, and the exec_end there leaves main. A ret with an empty stack has no next instruction
  // here, so it sets pc to 0xFFFFFFFF, which ends the loop. The budget bounds the loop at
  // 0x1000000 passes, after which the final epilogue still runs. Jump targets are printed in
  // decimal and following addresses in hex, which matters because text is compared.
  EXPECT_HLSL(R"(
    call @2 always
    exec_end
      alu add oC0._
    exec
      alu add oC0._
    ret
  )", R"(
    uint pc = 0;
    uint tzLoopIt[4] = { 0, 0, 0, 0 };
    uint tzLoopConst[4] = { 0, 0, 0, 0 };
    int tzLoopBase[4] = { 0, 0, 0, 0 };
    uint tzLoopDepth = 0;
    uint tzCallStack[4] = { 0, 0, 0, 0 };
    uint tzCallDepth = 0;
    uint tzBudget = 0x1000000u;
    [loop] while (pc != 0xFFFFFFFFu && tzBudget != 0u)
    {
        tzBudget--;
        switch (pc)
        {
        case 0:
        {
            if (true)
            { tzCallStack[tzCallDepth & 3] = 0x1u; tzCallDepth++; pc = 2u; }
            else pc = 0x1u;
            break;
        }
        case 1:
        {
            {
            }
            tz_AlphaTest(oC0.w);
            return;
            pc = 0x2u;
            break;
        }
        case 2:
        {
            {
            }
            pc = 0x3u;
            break;
        }
        case 3:
        {
            if (tzCallDepth != 0) { tzCallDepth--; pc = tzCallStack[tzCallDepth & 3]; } else pc = 0xFFFFFFFFu;
            break;
        }
        default:
            pc = 0xFFFFFFFFu;
            break;
        }
    }
    tz_AlphaTest(oC0.w);
  )");
}

// Recomputes aL for the innermost loop still running.
constexpr const char* kRefresh =
    "tzRawAL = select(tzLoopDepth == 0, 0, tzLoopBase[(tzLoopDepth - 1) & 3] + int(tzLoopIt[(tzLoopDepth - 1) & 3]) * "
    "(int(tzLoopConst[(tzLoopDepth - 1) & 3] << 8) >> 24)); aL = clamp(tzRawAL, -256, 256);";

// Loop state lives in arrays of four entries because a switch case cannot keep locals from one
// pass to the next. tzLoopDepth counts running loops, so the innermost is at depth - 1, and the
// mask with 3 keeps the index in range: a fifth nested loop would reuse slot 0. At depth 0 the
// index expression wraps to slot 3, and the select yields 0 instead of that entry.
TEST(GeneralControlFlow, LoopKeepsItsStateOnTheLoopStack) {
  // The jump back makes the control flow general.
  test::ProgramTranslation r = translateNotation(R"(
    loop i1 @3
    exec
      alu add oC0._
    endloop i1 @1 break p0
    jmp @0 always
  )", pixelProgram().loopConstant(1, 0x10));
  // Stops the test here on failure, so the text comparisons below do not run on a failed
  // translation and hide its error message.
  ASSERT_TRUE(r.ok) << r.error;
  // Case 0 fills the slot at the current depth and only then raises the depth, so the count test
  // at depth - 1 reads the entry just written. On a skip the depth drops before aL is refreshed,
  // so aL is taken from the enclosing loop, or is 0 if there is none.
  std::string statements = mainStatements(r.text);
  // A loop whose count is zero is skipped without running its body.
  EXPECT_TEXT(caseBlock(statements, 0), fmt::format(R"(
    case 0:
    {{
        tzLoopConst[tzLoopDepth & 3] = 0x10u;
        tzLoopBase[tzLoopDepth & 3] = int((tzLoopConst[tzLoopDepth & 3] >> 8) & 0xFFu);
        tzLoopIt[tzLoopDepth & 3] = 0;
        tzLoopDepth++;
        if (tzLoopIt[(tzLoopDepth - 1) & 3] >= (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu))
        {{ tzLoopDepth--; {0} pc = 3u; }}
        else
        {{ {0} pc = 0x1u; }}
        break;
    }}
  )", kRefresh));
  // The counter is raised before the test: with count 16, the pass that raises it to 16 leaves the
  // loop after 16 runs of the body. The break on p0 appears negated because this condition is for
  // staying in. On exit the depth must drop before the refresh, otherwise aL would still belong to
  // the finished loop.
  EXPECT_TEXT(caseBlock(statements, 2), fmt::format(R"(
    case 2:
    {{
        tzLoopIt[(tzLoopDepth - 1) & 3]++;
        if (tzLoopIt[(tzLoopDepth - 1) & 3] < (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu) && !p0)
        {{ {0} pc = 1u; }}
        else
        {{ tzLoopDepth--; {0} pc = 0x3u; }}
        break;
    }}
  )", kRefresh));
  // The last instruction leaves the program when it does not jump.
  EXPECT_TEXT(caseBlock(statements, 3), R"(
    case 3:
    {
        pc = (true) ? 0u : 0xFFFFFFFFu;
        break;
    }
  )");
}

// The trailing ret forces the general form here, where the other loop test uses a backward jump.
TEST(GeneralControlFlow, KeptLoopIndexAndUnpredicatedLoopEnd) {
  test::ProgramTranslation r = translateNotation(R"(
    loop i0 @3 keep
    exec
      alu add oC0._
    endloop i0 @1
    ret
  )");
  ASSERT_TRUE(r.ok) << r.error;
  std::string statements = mainStatements(r.text);
  // The base copies tzRawAL before any refresh in this case, so it holds the index from before the
  // loop. The loop constant is stored all the same, since its count and step are still needed.
  EXPECT_TEXT(caseBlock(statements, 0), fmt::format(R"(
    case 0:
    {{
        tzLoopConst[tzLoopDepth & 3] = tz_LoopConst(0);
        tzLoopBase[tzLoopDepth & 3] = tzRawAL;
        tzLoopIt[tzLoopDepth & 3] = 0;
        tzLoopDepth++;
        if (tzLoopIt[(tzLoopDepth - 1) & 3] >= (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu))
        {{ tzLoopDepth--; {0} pc = 3u; }}
        else
        {{ {0} pc = 0x1u; }}
        break;
    }}
  )", kRefresh));
  // With no break clause the count alone decides, so the condition has no second operand.
  EXPECT_TEXT(caseBlock(statements, 2), fmt::format(R"(
    case 2:
    {{
        tzLoopIt[(tzLoopDepth - 1) & 3]++;
        if (tzLoopIt[(tzLoopDepth - 1) & 3] < (tzLoopConst[(tzLoopDepth - 1) & 3] & 0xFFu))
        {{ {0} pc = 1u; }}
        else
        {{ tzLoopDepth--; {0} pc = 0x3u; }}
        break;
    }}
  )", kRefresh));
}

struct GeneralBranch {
  // Placed at index 0, followed by an exec at 1 and a ret at 2, so the next address is 1 for every
  // row.
  const char* instruction;
  // Supplies bool constants for the rows that expect a folded condition.
  ProgramBuilder program;
  const char* statements;  // of case 0, before its break
};

class GeneralBranchTest : public testing::TestWithParam<GeneralBranch> {};

// The instruction under test, an exec and a return, which alone makes the
// control flow general.
TEST_P(GeneralBranchTest, TakesTheBranchWhenTheConditionHolds) {
  const GeneralBranch& c = GetParam();
  test::ProgramTranslation r =
      translateNotation(fmt::format("{}\nexec\n  alu add oC0._\nret", c.instruction), c.program);
  ASSERT_TRUE(r.ok) << r.error;
  std::string expected = "case 0:\n{\n";
  // The row's text is dedented and then given one tab per line, which matches the depth of
  // statements in a block returned by caseBlock. The braces and the closing break are added here
  // so that rows hold only what differs.
  for (const std::string& line : test::splitLines(test::dedent(c.statements))) expected += "\t" + line + "\n";
  EXPECT_TEXT(caseBlock(mainStatements(r.text), 0), expected + "\tbreak;\n}\n");
}

// Unlike the structured guards, these conditions are not inverted: the first value is the jump
// target and the second the following instruction. For call @1 both outcomes lead to 1, so the
// push onto the call stack is what tells them apart. Folded conditions keep the full branch, and
// instructions without an effect on flow just advance pc.
INSTANTIATE_TEST_SUITE_P(Branches, GeneralBranchTest, testing::Values(
    GeneralBranch{"jmp @0 !b7", pixelProgram(), R"(
            pc = (!tz_BoolConst(7)) ? 0u : 0x1u;
    )"},
    GeneralBranch{"jmp @0 b7", pixelProgram(), R"(
            pc = (tz_BoolConst(7)) ? 0u : 0x1u;
    )"},
    GeneralBranch{"jmp @0 b7", pixelProgram().boolLiteral(7, false), R"(
            pc = (false) ? 0u : 0x1u;
    )"},
    GeneralBranch{"jmp @0 p0", pixelProgram(), R"(
            pc = (p0) ? 0u : 0x1u;
    )"},
    GeneralBranch{"jmp @0 !p0", pixelProgram(), R"(
            pc = (!p0) ? 0u : 0x1u;
    )"},
    GeneralBranch{"call @1 !b7", pixelProgram().boolLiteral(7, true), R"(
            if (false)
            { tzCallStack[tzCallDepth & 3] = 0x1u; tzCallDepth++; pc = 1u; }
            else pc = 0x1u;
    )"},
    GeneralBranch{"call @1 !p0", pixelProgram(), R"(
            if (!p0)
            { tzCallStack[tzCallDepth & 3] = 0x1u; tzCallDepth++; pc = 1u; }
            else pc = 0x1u;
    )"},
    // A return without a pending call carries on with the next instruction.
    GeneralBranch{"ret", pixelProgram(), R"(
            if (tzCallDepth != 0) { tzCallDepth--; pc = tzCallStack[tzCallDepth & 3]; } else pc = 0x1u;
    )"},
    GeneralBranch{"nop", pixelProgram(), R"(
            pc = 0x1u;
    )"},
    GeneralBranch{"alloc", pixelProgram(), R"(
            pc = 0x1u;
    )"},
    GeneralBranch{"vfetch_done", pixelProgram(), R"(
            pc = 0x1u;
    )"}));

// The assignment of pc stands outside the condition, so when p0 is false the program carries on at
// instruction 1. No epilogue is written on that path, since it has not reached an exit yet.
TEST(GeneralControlFlow, ConditionalExecEndReturnsInsideItsCondition) {
  test::ProgramTranslation r = translateNotation(R"(
    pexec_end p0
      alu add oC0._
    ret
  )");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TEXT(caseBlock(mainStatements(r.text), 0), R"(
    case 0:
    {
        if (p0)
        {
            {
            }
            tz_AlphaTest(oC0.w);
            return;
        }
        pc = 0x1u;
        break;
    }
  )");
}

}  // namespace
}  // namespace quillwork
