// Translated ALU shaders executed on the device and compared with the
// reference interpreter, for the cases where the order of an instruction's
// reads and writes is the point.
#include <gtest/gtest.h>

#include <cmath>

#include "execution/shader_execution.h"
#include "support/microcode_assembler.h"
#include "support/microcode_builder.h"

namespace quillwork::test {
namespace {

constexpr uint32_t kTexcoord = 5;

#define REQUIRE_EXECUTION(env) \
  if (!(env).ready()) GTEST_SKIP() << (env).skipReason

// r0 arrives from TEXCOORD0; c2 holds the value a relative read should find.
ExecutionCase caseOf(const char* name, std::string_view notation, ProgramBuilder program = pixelProgram()) {
  ExecutionCase c{name, program.microcode(assembleWords(notation)).interpolator(kTexcoord, 0, 0), {}};
  c.inputs.interpolators[0] = {1.0f, 2.0f, 3.0f, -4.2f};  // w rounds to -4 for a0
  c.inputs.constants[2] = {0.5f, 0.25f, 2.0f, 3.0f};
  c.inputs.constants[6] = {9.0f, 9.0f, 9.0f, 9.0f};
  return c;
}

// The vector half's max-with-address (opcode 29) sets a0 to -4 while the
// scalar half of the same instruction reads c[a0 + 2]: both halves read
// their operands before either result is stored, so the scalar half still
// sees a0 = 0 and reads c2. The next instruction reads c[a0 + 6], which is
// c2 again under the new a0.
TEST(AluSemantics, VectorAddressWriteComesAfterTheScalarHalfReadsItsOperands) {
  ExecutionEnvironment& env = executionEnvironment();
  REQUIRE_EXECUTION(env);
  ExecutionCase c = caseOf("max with address, scalar sin of c[a0 + 2]", R"(
    exec_end
      alu maxa r1.xyzw sin r2.x r0 r0 c[2+a0].x
      alu max r3.xyzw c[6+a0] c[6+a0]
  )");

  std::vector<CaseResult> results = executeAndCompare(env, {c});
  ASSERT_TRUE(results[0].agrees) << results[0].failure;
  ASSERT_EQ(results[0].steps.size(), 2u);
  const StepRecord& maxa = results[0].steps[0];
  EXPECT_EQ(maxa.scalarA, 0.5f) << "the scalar half reads c[0 + 2]";
  EXPECT_EQ(maxa.a0, -4);
  EXPECT_NEAR(maxa.scalarValue[0], std::sin(0.5), 1e-6);
  EXPECT_EQ(results[0].steps[1].vectorValue, c.inputs.constants[2]) << "the next instruction reads c[-4 + 6]";
}

// When both halves set a0 the scalar half's value stays: the vector half's
// rounded -4.2 (-4) is replaced by the scalar half's floor of 7.5 (7).
TEST(AluSemantics, ScalarAddressWriteWinsOverTheVectorHalf) {
  ExecutionEnvironment& env = executionEnvironment();
  REQUIRE_EXECUTION(env);
  ExecutionCase c = caseOf("both halves set a0", R"(
    exec_end
      alu maxa r1.xyzw maxas_floor r0._ r0 r0 c4.yx
  )");
  c.inputs.constants[4] = {7.5f, 1.0f, 0.0f, 0.0f};

  std::vector<CaseResult> results = executeAndCompare(env, {c});
  ASSERT_TRUE(results[0].agrees) << results[0].failure;
  ASSERT_EQ(results[0].steps.size(), 1u);
  EXPECT_EQ(results[0].steps[0].a0, 7);
}

// A relative destination is addressed by aL, never by a0: inside a loop
// whose aL is 2, the max-with-address instruction that sets a0 to -4 writes
// r[4 + aL] = r6 and r[0 + aL] = r2, whichever a0 (old or new) is current.
TEST(AluSemantics, RelativeDestinationsOfAnAddressWriteUseTheLoopIndex) {
  ExecutionEnvironment& env = executionEnvironment();
  REQUIRE_EXECUTION(env);
  constexpr uint32_t kOnceFromTwo = 1u | (2u << 8);  // count 1, start 2, step 0
  ExecutionCase c = caseOf("relative destinations of max with address", R"(
    loop i0 @3
    exec
      alu maxa r[4+aL].xyzw adds r[0+aL].x r0 r0 c2.yx
    endloop i0 @1
    exec_end
      alu add r7.x r6 r2
  )", pixelProgram().loopConstant(0, kOnceFromTwo));

  std::vector<CaseResult> results = executeAndCompare(env, {c});
  ASSERT_TRUE(results[0].agrees) << results[0].failure;
  ASSERT_EQ(results[0].steps.size(), 2u);
  const StepRecord& maxa = results[0].steps[0];
  EXPECT_EQ(maxa.aL, 2);
  EXPECT_EQ(maxa.a0, -4);
  EXPECT_EQ(maxa.vectorTarget, 6u);
  EXPECT_EQ(maxa.scalarTarget, 2u);
}

// The position register holds the guest pixel position: the host position
// scaled by the render scale's zw, minus half a pixel, x negated for back
// faces, z and w zero.
TEST(AluSemantics, PositionRegisterHoldsTheGuestPixelPosition) {
  ExecutionEnvironment& env = executionEnvironment();
  REQUIRE_EXECUTION(env);
  ExecutionCase c = caseOf("position register", R"(
    exec_end
      alu add r2.xyzw r1 c3
  )", pixelProgram().positionRegister(1));
  c.inputs.position = {10.5f, 20.5f, 0.25f, 1.0f};
  c.inputs.renderScale = {1.0f, 1.0f, 2.0f, 0.5f};
  c.inputs.frontFace = false;
  c.inputs.constants[3] = {0.25f, 0.5f, 1.0f, 2.0f};

  std::vector<CaseResult> results = executeAndCompare(env, {c});
  ASSERT_TRUE(results[0].agrees) << results[0].failure;
  ASSERT_EQ(results[0].steps.size(), 1u);
  EXPECT_EQ(results[0].steps[0].vectorValue, (Float4{-20.25f, 10.25f, 1.0f, 2.0f}));
}

}  // namespace
}  // namespace quillwork::test
