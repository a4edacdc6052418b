// Emitter tests state a shader the way a person writes it and the HLSL they
// expect the way it reads:
//
//   TEST(AluEmitter, RetainWithClampWritesSaturatedPs) {
//     EXPECT_HLSL(R"(
//       exec_end
//         alu add r0._ retain_prev.sat r1.x
//     )", R"(
//       {
//           r1.x = saturate(ps);
//       }
//       return;
//     )");
//   }
//
// The shader is microcode notation (docs/microcode_notation.md), translated
// as a pixel shader unless a ProgramBuilder says otherwise; the builder gives
// what is not microcode (the stage, interpolators, vertex elements, literals,
// constants). The expected text is main's body: every statement after the
// declarations, written one level less indented than main indents it. On a
// mismatch the failure shows a line-numbered diff, and the error when the
// translation failed.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/microcode_builder.h"
#include "support/program_translation.h"

namespace quillwork::test {

// Assembles the notation into the program's microcode and translates it. Each
// vertex fetch the program does not bind yet is bound to an element of its
// own, in the order the fetches are written: when the builder binds none, the
// vfetch lines have vertex bindings 0, 1, 2 ... A notation the assembler
// rejects fails the translation with its error.
ProgramTranslation translateNotation(std::string_view notation, ProgramBuilder program = pixelProgram());

// main's statements after the declarations, one tab less indented.
std::string mainStatements(std::string_view text);

// The first brace block of mainStatements, from its "{" line at the left
// margin to the "}" that closes it: the one instruction a test is about when
// the shader's exit code is not.
std::string firstBlock(std::string_view statements);

// What a vertex shader runs at each exit, as mainStatements shows it: clip
// distances from the position, then the viewport mapping.
inline constexpr std::string_view kVertexShaderExit =
    "oClip0 = float4(tz_ClipDistance(oPos, 0), tz_ClipDistance(oPos, 1), tz_ClipDistance(oPos, 2), "
    "tz_ClipDistance(oPos, 3));\n"
    "oClip1 = float2(tz_ClipDistance(oPos, 4), tz_ClipDistance(oPos, 5));\n"
    "oPos.xyz = oPos.xyz * tz_NdcScale.xyz + tz_NdcOffset.xyz * oPos.w;\n";

// Success when the translation succeeded and mainStatements of its text is
// the expected text (see dedent).
testing::AssertionResult translatesTo(const ProgramTranslation& translation, std::string_view expected);

// Success when the translation failed with exactly this error.
testing::AssertionResult failsWith(const ProgramTranslation& translation, std::string_view error);

}  // namespace quillwork::test

#define EXPECT_HLSL(notation, expected) \
  EXPECT_TRUE(::quillwork::test::translatesTo(::quillwork::test::translateNotation(notation), (expected)))
// The same for a program other than a plain pixel shader.
#define EXPECT_HLSL_OF(program, notation, expected) \
  EXPECT_TRUE(::quillwork::test::translatesTo(::quillwork::test::translateNotation((notation), (program)), (expected)))
