/*
 * Checks the HLSL text produced for whole shaders: what stands before main, the parameter list,
 * the setup at the top of main, the body and the epilogue. The tests describe a program with
 * ProgramBuilder, pass it to test::generate and compare the complete output or a slice cut out by
 * test::afterPrelude, entryPoint or mainBody. Expected text is joined from shared line tables, and
 * several tests index into the output by numbers that depend on the lengths of those tables. Other
 * tests follow an interpolator from semantic to slot to register, and the error cases settle how
 * much text a failed generation leaves behind.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generated_text.h"
#include "support/container_builder.h"
#include "support/microcode_builder.h"

namespace quillwork {
namespace {

using test::Alu;
using test::Const;
using test::Lines;
using test::Microcode;
using test::ProgramBuilder;
using test::Temp;
using test::VertexFetch;

// Every pixel shader declares these twenty inputs, whatever its interpolators.
const Lines kPixelInputParameters = {
    "\tfloat4 iPos : SV_Position,",  "\tfloat4 iT0 : TEXCOORD0,",   "\tfloat4 iT1 : TEXCOORD1,",
    "\tfloat4 iT2 : TEXCOORD2,",     "\tfloat4 iT3 : TEXCOORD3,",   "\tfloat4 iT4 : TEXCOORD4,",
    "\tfloat4 iT5 : TEXCOORD5,",     "\tfloat4 iT6 : TEXCOORD6,",   "\tfloat4 iT7 : TEXCOORD7,",
    "\tfloat4 iT8 : TEXCOORD8,",     "\tfloat4 iT9 : TEXCOORD9,",   "\tfloat4 iT10 : TEXCOORD10,",
    "\tfloat4 iT11 : TEXCOORD11,",   "\tfloat4 iT12 : TEXCOORD12,", "\tfloat4 iT13 : TEXCOORD13,",
    "\tfloat4 iT14 : TEXCOORD14,",   "\tfloat4 iT15 : TEXCOORD15,", "\tfloat4 iD0 : COLOR0,",
    "\tfloat4 iD1 : COLOR1,",        "\tfloat4 iP1 : QWPOS1,",      "\tfloat4 iP2 : QWPOS2,",
};

// And every vertex shader these twenty outputs, after the position.
const Lines kVertexOutputParameters = {
    "\tout float4 oPos : SV_Position,", "\tout float4 oT0 : TEXCOORD0,",   "\tout float4 oT1 : TEXCOORD1,",
    "\tout float4 oT2 : TEXCOORD2,",    "\tout float4 oT3 : TEXCOORD3,",   "\tout float4 oT4 : TEXCOORD4,",
    "\tout float4 oT5 : TEXCOORD5,",    "\tout float4 oT6 : TEXCOORD6,",   "\tout float4 oT7 : TEXCOORD7,",
    "\tout float4 oT8 : TEXCOORD8,",    "\tout float4 oT9 : TEXCOORD9,",   "\tout float4 oT10 : TEXCOORD10,",
    "\tout float4 oT11 : TEXCOORD11,",  "\tout float4 oT12 : TEXCOORD12,", "\tout float4 oT13 : TEXCOORD13,",
    "\tout float4 oT14 : TEXCOORD14,",  "\tout float4 oT15 : TEXCOORD15,", "\tout float4 oD0 : COLOR0,",
    "\tout float4 oD1 : COLOR1,",       "\tout float4 oP1 : QWPOS1,",      "\tout float4 oP2 : QWPOS2,",
};

// Both stages declare this state right after the registers. Emitted texture fetches use tzTexLod,
// tzGradH, tzGradV and aL without declaring them, so the names must exist before the body starts.
// The zeros count too: a fetch that takes its level from tzTexLod before an instruction has set it
// samples level 0. The gradients are float3 so that cube and volume fetches can read .xyz while
// flat ones read .xy.
const Lines kFixedState = {
    "\tint a0 = 0;",          "\tint aL = 0;",          "\tint tzRawAL = 0;",     "\tbool p0 = false;",
    "\tfloat ps = 0.0;",      "\tuint vfIndex = 0;",    "\tuint vfBinding = 0;",  "\tuint vfStride = 0;",
    "\tfloat tzTexLod = 0.0;", "\tfloat3 tzGradH = 0.0;", "\tfloat3 tzGradV = 0.0;", "\tfloat4 oMemExport = 0.0;",
};

// HLSL wants an out parameter assigned on every path, and a shader may export to only a few of
// these, so they get zeros before the body runs. oClip0 and oClip1 are absent because the epilogue
// assigns them in full.
const Lines kVertexOutputsZeroed = {
    "\toPos = 0.0;", "\toT0 = 0.0;",  "\toT1 = 0.0;",  "\toT2 = 0.0;",  "\toT3 = 0.0;",  "\toT4 = 0.0;",
    "\toT5 = 0.0;",  "\toT6 = 0.0;",  "\toT7 = 0.0;",  "\toT8 = 0.0;",  "\toT9 = 0.0;",  "\toT10 = 0.0;",
    "\toT11 = 0.0;", "\toT12 = 0.0;", "\toT13 = 0.0;", "\toT14 = 0.0;", "\toT15 = 0.0;", "\toD0 = 0.0;",
    "\toD1 = 0.0;",  "\toP1 = 0.0;",  "\toP2 = 0.0;",
};

// Eleven lines with the two empty ones, a length that the line numbers in later tests rely on.
// tz_GuestSize adds 0.5 because the conversion to uint truncates: with a scale of 0.5, 1280
// becomes 640.5 and then 640, and a product that lands on 639.9999 still gives 640.
const Lines kRenderScaleBlock = {
    "cbuffer TZScaleConstants : register(b3, space0)",
    "{",
    "\tfloat4 tz_RenderScale;",
    "\tfloat4 tz_TexInvScale[32];",
    "};",
    "",
    "uint2 tz_GuestSize(uint2 hostSize, uint slot)",
    "{",
    "\treturn uint2(float2(hostSize) * tz_TexInvScale[slot].xy + 0.5);",
    "}",
    "",
};

// The clip distances must be taken before oPos is rewritten, or they would measure the adjusted
// position. Six distances need two outputs, four and two. The offset is multiplied by w so that it
// survives the perspective divide: with x = 2, w = 4, scale 0.5 and offset 0.25, x becomes 1 + 1 =
// 2, and 2 / 4 equals 0.5 * 0.5 + 0.25.
const Lines kVertexEpilogue = {
    "\toClip0 = float4(tz_ClipDistance(oPos, 0), tz_ClipDistance(oPos, 1), tz_ClipDistance(oPos, 2), "
    "tz_ClipDistance(oPos, 3));",
    "\toClip1 = float2(tz_ClipDistance(oPos, 4), tz_ClipDistance(oPos, 5));",
    "\toPos.xyz = oPos.xyz * tz_NdcScale.xyz + tz_NdcOffset.xyz * oPos.w;",
};

// Keeps the argument order. An empty part adds nothing, and a braced list of strings can stand
// beside a named table.
Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Writes color target n from r0.
Alu exportColor(uint32_t n) { return Alu().vectorOp(0).dest(n, "xyzw").exportTo(n).src(1, Temp(0)).src(2, Temp(0)); }
// The value travels through oDepthV, whose x the epilogue copies to oDepth, so only x is written.
// Vector op 0 is an add, which makes the exported value r0 + r0, as in exportColor.
Alu exportDepth() { return Alu().vectorOp(0).dest(61, "x").exportTo(61).src(1, Temp(0)).src(2, Temp(0)); }

// Puts the instructions into a single block that ends the program. The builder is returned by
// value, so a test can go on chaining interpolators, constants or a position register before it
// generates.
ProgramBuilder pixelWriting(std::vector<test::Slot> instructions) {
  return ProgramBuilder(true).microcode(Microcode().block(test::Cf::execEnd(), std::move(instructions)));
}

// SV_Position lies at pixel centers, so 0.5 is taken off after scaling to get whole coordinates,
// and the sign of x carries the facing. With a scale of 1, iPos.xy = (10.5, 4.5) gives (10, 4) on
// a front face and (-10, 4) on a back face.
const std::string kPixelPosition =
    "float4((iPos.xy * tz_RenderScale.zw - 0.5) * float2(select(iFace, 1.0, -1.0), 1.0), 0.0, 0.0);";

// ---------------------------------------------------------------------------
// Whole shaders

TEST(EntryPoint, WholePixelShader) {
  // The multiply reads constant 2, which is also a literal, so its operand turns into tzLiteral2
  // instead of a constant buffer read. No instruction uses r1, yet the position register alone
  // gets it declared and filled. The last two arguments of constant are first register and count:
  // g_World starts at 8 and takes 4, which prints as c8-11.
  ProgramBuilder program = pixelWriting({Alu().vectorOp(1).dest(0, "xyzw").exportTo(0).src(1, Temp(0)).src(2, Const(2))})
                               .interpolator(kUsageTexcoord, 0, 0)
                               .positionRegister(1)
                               .constant("tint", 2, 0, 1)
                               .constant("g_World", 2, 8, 4)
                               .floatLiteral(2, 1.0f, 0.5f, 0.0f, 1.0f);
  test::Generated g = test::generate(program);
  ASSERT_TRUE(g.ok) << g.error;
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // test. The prelude keeps its own \r\n, and one more newline follows it.
  ASSERT_EQ(g.text.rfind("#define TZ_PIXEL_SHADER 1\n// prelude\r\n\n", 0), 0u);
  // The order is part of what is tested. HLSL needs a name declared before its use, so the
  // literals precede tzConstRel, which reads them. In main the registers are zeroed before the
  // inputs are copied, or r0 = iT0 would be lost. The alpha test stands after the last write to
  // oC0, whose w it reads.
  Lines expected = join({
      {
          "// Constant table:",
          "//   tint" + std::string(28, ' ') + " float4  c0",
          "//   g_World" + std::string(25, ' ') + " float4  c8-11",
          "",
          "static const float4 tzLiteral2 = float4(asfloat(0x3F800000u), asfloat(0x3F000000u), asfloat(0x00000000u), "
          "asfloat(0x3F800000u));",
      },
      kRenderScaleBlock,
      {
          "float4 tzConstRel(int index)",
          "{",
          "\tfloat4 v = tz_PSConst(index);",
          "\tv = select(index == 2, tzLiteral2, v);",
          "\treturn v;",
          "}",
          "",
          "void main(",
      },
      kPixelInputParameters,
      {
          "\tbool iFace : SV_IsFrontFace,",
          "\tout float4 oC0 : SV_Target0)",
          "{",
          "\tfloat4 r0 = 0.0;",
          "\tfloat4 r1 = 0.0;",
      },
      kFixedState,
      {
          "\toC0 = 0.0;",
          "\tfloat4 oDepthV = float4(iPos.z, 0.0, 0.0, 0.0);",
          "\tr0 = iT0;",
          "\tr1 = " + kPixelPosition,
          "",
          "\t{",
          "\t\tfloat4 kv1 = r0.xyzw;",
          "\t\tfloat4 kv2 = tzLiteral2.xyzw;",
          "\t\tfloat4 kvr = tz_Mul(kv1, kv2);",
          "\t\toC0.xyzw = kvr.xyzw;",
          "\t}",
          "\ttz_AlphaTest(oC0.w);",
          "\treturn;",
          "}",
      },
  });
  EXPECT_EQ(test::splitLines(test::afterPrelude(g.text)), expected);
}

TEST(EntryPoint, WholeVertexShader) {
  // The fetch takes its index from r0.x, which the setup fills with float(iVertexId), and leaves
  // the vertex data in r1. Export 62 is the position. Export 0 is an interpolator register and
  // arrives in oT0 through the TEXCOORD0 entry that the builder adds below.
  Microcode code = Microcode().execEnd(
      VertexFetch().source(0, 'x').dest(1, "xyzw"),
      Alu().vectorOp(0).dest(62, "xyzw").exportTo(62).src(1, Temp(1)).src(2, Const(0)),
      Alu().vectorOp(0).dest(0, "xyzw").exportTo(0).src(1, Temp(1)).src(2, Const(0)));
  ProgramBuilder program =
      ProgramBuilder(false).microcode(code).element(1, kUsagePosition, 0).interpolator(kUsageTexcoord, 0, 0);
  test::Generated g = test::generate(program);
  ASSERT_TRUE(g.ok) << g.error;
  ASSERT_EQ(g.text.rfind("#define TZ_VERTEX_SHADER 1\n// prelude\r\n\n", 0), 0u);
  // One vertex element makes tzIn an array of one, filled by a loop before the empty line that
  // parts setup from body. With no named constants and no literals, the render scale block opens
  // the text and tzConstRel is left out. The epilogue has to follow both exports, since it reads
  // and rewrites oPos.
  Lines expected = join({
      kRenderScaleBlock,
      {"void main(", "\tuint iVertexId : SV_VertexID,"},
      kVertexOutputParameters,
      {
          "\tout float4 oClip0 : SV_ClipDistance0,",
          "\tout float2 oClip1 : SV_ClipDistance1)",
          "{",
          "\tfloat4 r0 = 0.0;",
          "\tfloat4 r1 = 0.0;",
      },
      kFixedState,
      kVertexOutputsZeroed,
      {
          "\tfloat4 oMisc = 0.0;",
          "\tfloat4 oUnlinked = 0.0;",
          "\tr0.x = float(iVertexId);",
          "\tfloat4 tzIn[1];",
          "\t[loop] for (uint kb = 0; kb < 1u; kb++)",
          "\t\ttzIn[kb] = tz_FetchElement(kb, iVertexId);",
          "",
          "\tr1.x = tzIn[0].x;",
          "\tr1.y = tzIn[0].y;",
          "\tr1.z = tzIn[0].z;",
          "\tr1.w = tzIn[0].w;",
          "\t{",
          "\t\tfloat4 kv1 = r1.xyzw;",
          "\t\tfloat4 kv2 = tz_VC[0].xyzw;",
          "\t\tfloat4 kvr = kv1 + kv2;",
          "\t\toPos.xyzw = kvr.xyzw;",
          "\t}",
          "\t{",
          "\t\tfloat4 kv1 = r1.xyzw;",
          "\t\tfloat4 kv2 = tz_VC[0].xyzw;",
          "\t\tfloat4 kvr = kv1 + kv2;",
          "\t\toT0.xyzw = kvr.xyzw;",
          "\t}",
      },
      kVertexEpilogue,
      {"\treturn;", "}"},
  });
  EXPECT_EQ(test::splitLines(test::afterPrelude(g.text)), expected);
  // TEXCOORD0 is slot 0, hence bit 0. The position export claims no slot.
  EXPECT_EQ(g.slotMask, 1u);
}

// ---------------------------------------------------------------------------
// Parameters and outputs

TEST(EntryPoint, PixelShaderDeclaresOnlyTheTargetsItWrites) {
  // The semantic carries the number of the export, not a running count, so writing target 1 alone
  // gives SV_Target1. oDepthV is declared even though this shader has no oDepth parameter.
  test::Generated g = test::generate(pixelWriting({exportColor(1)}).interpolator(kUsageTexcoord, 0, 0));
  ASSERT_TRUE(g.ok) << g.error;
  Lines main = test::entryPoint(g.text);
  Lines expected = join({{"void main("}, kPixelInputParameters,
                         {"\tbool iFace : SV_IsFrontFace,", "\tout float4 oC1 : SV_Target1)", "{", "\tfloat4 r0 = 0.0;"},
                         kFixedState,
                         {"\toC1 = 0.0;", "\tfloat4 oDepthV = float4(iPos.z, 0.0, 0.0, 0.0);", "\tr0 = iT0;"}});
  EXPECT_EQ(main, expected);
  // Only color target 0 feeds the alpha test.
  EXPECT_EQ(g.epilogue, "");
}

TEST(EntryPoint, PixelShaderWithoutOutputsEndsItsParametersWithTheFaceFlag) {
  test::Generated g = test::generate(pixelWriting({Alu()}));
  ASSERT_TRUE(g.ok) << g.error;
  Lines main = test::entryPoint(g.text);
  ASSERT_GE(main.size(), 23u);
  EXPECT_EQ(main[22], "\tbool iFace : SV_IsFrontFace)");
  EXPECT_EQ(main[23], "{");
}

TEST(EntryPoint, PixelShaderWritingColorZeroAndDepth) {
  test::Generated g = test::generate(pixelWriting({exportColor(0), exportColor(3), exportDepth()}));
  ASSERT_TRUE(g.ok) << g.error;
  Lines main = test::entryPoint(g.text);
  EXPECT_EQ(Lines(main.begin() + 22, main.begin() + 26),
            (Lines{"\tbool iFace : SV_IsFrontFace,", "\tout float4 oC0 : SV_Target0,", "\tout float4 oC3 : SV_Target3,",
                   "\tout float oDepth : SV_Depth)"}));
  EXPECT_TRUE(test::contains(main, "\toC0 = 0.0;"));
  EXPECT_TRUE(test::contains(main, "\toC3 = 0.0;"));
  EXPECT_FALSE(test::contains(main, "\toC1 = 0.0;"));
  // The epilogue text is also reported by itself, tabs and newlines included, and must reappear in
  // the body just before the return. The test on oC0.w comes ahead of the depth copy. As oDepthV
  // starts out as iPos.z, a path that exports no depth passes the incoming depth on.
  EXPECT_EQ(g.epilogue, "\ttz_AlphaTest(oC0.w);\n\toDepth = oDepthV.x;\n");
  Lines body = test::mainBody(g.text);
  EXPECT_EQ(Lines(body.end() - 3, body.end()),
            (Lines{"\ttz_AlphaTest(oC0.w);", "\toDepth = oDepthV.x;", "\treturn;"}));
}

TEST(EntryPoint, PixelPositionGoesToItsRegisterThroughTheRegisterArray) {
  // One relative operand makes the registers an array of 64.
  ProgramBuilder program = pixelWriting({Alu().vectorOp(0).dest(0, "x").src(1, Temp(3).rel()).src(2, Temp(0))})
                               .positionRegister(2);
  test::Generated g = test::generate(program);
  ASSERT_TRUE(g.ok) << g.error;
  Lines main = test::entryPoint(g.text);
  EXPECT_EQ(main[24], "\tfloat4 r[64];");
  EXPECT_EQ(main[25], "\t[unroll] for (int ri = 0; ri < 64; ri++) r[ri] = 0.0;");
  EXPECT_EQ(main[26], "\tint a0 = 0;");
  EXPECT_EQ(main.back(), "\tr[2] = " + kPixelPosition);
}

// COLOR1 is linked to register 3, yet the setup declares r0 alone: in a vertex shader an
// interpolator entry names an export register, not a temporary.
TEST(EntryPoint, VertexShaderZeroesEveryOutputWhateverItsInterpolators) {
  ProgramBuilder program =
      ProgramBuilder(false).microcode(Microcode().execEnd(Alu())).interpolator(kUsageColor, 1, 3);
  test::Generated g = test::generate(program);
  ASSERT_TRUE(g.ok) << g.error;
  Lines main = test::entryPoint(g.text);
  Lines expected = join({{"void main(", "\tuint iVertexId : SV_VertexID,"}, kVertexOutputParameters,
                         {"\tout float4 oClip0 : SV_ClipDistance0,", "\tout float2 oClip1 : SV_ClipDistance1)", "{",
                          "\tfloat4 r0 = 0.0;"},
                         kFixedState, kVertexOutputsZeroed,
                         {"\tfloat4 oMisc = 0.0;", "\tfloat4 oUnlinked = 0.0;", "\tr0.x = float(iVertexId);"}});
  EXPECT_EQ(main, expected);
  // TEXCOORD0 to TEXCOORD15 fill slots 0 to 15 and COLOR0 takes 16, so COLOR1 is bit 17. exportMap
  // is keyed the other way, from export register 3 to the list of slots that receive it.
  EXPECT_EQ(g.slotMask, 1u << 17);
  EXPECT_EQ(g.exportMap, (std::map<uint32_t, std::vector<uint32_t>>{{3, {17}}}));
}

// ---------------------------------------------------------------------------
// Interpolator mapping

struct Mapping {
  uint32_t usage, usageIndex;
  // Bit number expected in slotMask, read by the vertex test only.
  uint32_t slot;
  // Parameter the pixel shader copies from, read by the pixel test only. Its number is not the
  // slot: slot 16 is iD0 and slot 18 is iP1.
  const char* input;
};

// Both stages run over the same rows, which ties them together: the slot a vertex shader writes
// must be the input a pixel shader reads for the same semantic.
class InterpolatorMappingTest : public testing::TestWithParam<Mapping> {};

TEST_P(InterpolatorMappingTest, PixelShaderCopiesTheSlotInputIntoTheRegister) {
  // Register 5 equals none of the slots in the table, so a mix-up of register and slot shows.
  // Without a position register, the copy is the last line of the setup.
  test::Generated g = test::generate(pixelWriting({Alu()}).interpolator(GetParam().usage, GetParam().usageIndex, 5));
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(test::entryPoint(g.text).back(), std::string("\tr5 = ") + GetParam().input + ";");
  // Claiming slots is left to the vertex stage; a pixel shader reports none.
  EXPECT_EQ(g.slotMask, 0u);
}

TEST_P(InterpolatorMappingTest, VertexShaderClaimsTheSlotForTheRegister) {
  test::Generated g = test::generate(ProgramBuilder(false)
                                         .microcode(Microcode().execEnd(Alu()))
                                         .interpolator(GetParam().usage, GetParam().usageIndex, 5));
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.slotMask, 1u << GetParam().slot);
  EXPECT_EQ(g.exportMap, (std::map<uint32_t, std::vector<uint32_t>>{{5, {GetParam().slot}}}));
}

// The rows take both ends of each accepted range. FOG0 has no slot of its own but shares 15 with
// TEXCOORD15, which is what makes the collision tested below possible.
INSTANTIATE_TEST_SUITE_P(Slots, InterpolatorMappingTest,
                         testing::Values(Mapping{kUsageTexcoord, 0, 0, "iT0"}, Mapping{kUsageTexcoord, 15, 15, "iT15"},
                                         Mapping{kUsageColor, 0, 16, "iD0"}, Mapping{kUsageColor, 1, 17, "iD1"},
                                         Mapping{kUsagePosition, 1, 18, "iP1"}, Mapping{kUsagePosition, 2, 19, "iP2"},
                                         Mapping{kUsageFog, 0, 15, "iT15"}));

struct Unsupported {
  uint32_t usage, usageIndex;
  const char* message;
};

class UnsupportedInterpolatorTest : public testing::TestWithParam<Unsupported> {};

TEST_P(UnsupportedInterpolatorTest, FailsInBothStages) {
  for (bool pixel : {true, false}) {
    // The valid TEXCOORD0 entry goes first, so the check has to get past it and name the second
    // entry in its message.
    ProgramBuilder program = ProgramBuilder(pixel)
                                 .microcode(Microcode().execEnd(Alu()))
                                 .interpolator(kUsageTexcoord, 0, 0)
                                 .interpolator(GetParam().usage, GetParam().usageIndex, 1);
    test::Generated g = test::generate(program);
    EXPECT_FALSE(g.ok);
    EXPECT_EQ(g.error, GetParam().message) << (pixel ? "pixel" : "vertex");
  }
}

// These lie just outside the accepted ranges: POSITION works for 1 and 2, so 0 and 3 fail, and
// COLOR2 and FOG1 are one too high. Usage 14 has no name to print, so the message says UNKNOWN
// followed by the usage index, 0, and not by the usage number.
INSTANTIATE_TEST_SUITE_P(
    Semantics, UnsupportedInterpolatorTest,
    testing::Values(Unsupported{kUsagePosition, 0, "unsupported interpolator semantic POSITION0"},
                    Unsupported{kUsagePosition, 3, "unsupported interpolator semantic POSITION3"},
                    Unsupported{kUsageNormal, 0, "unsupported interpolator semantic NORMAL0"},
                    Unsupported{kUsageColor, 2, "unsupported interpolator semantic COLOR2"},
                    Unsupported{kUsageFog, 1, "unsupported interpolator semantic FOG1"},
                    Unsupported{14, 0, "unsupported interpolator semantic UNKNOWN0"}));

TEST(InterpolatorMapping, VertexShaderFailsBeforeWritingAnything) {
  ProgramBuilder program =
      ProgramBuilder(false).microcode(Microcode().execEnd(Alu())).interpolator(kUsageNormal, 0, 0);
  // Interpolators are checked before the first line is output, so this failure leaves empty text.
  // An error found while instructions are written leaves a finished function instead.
  test::Generated g = test::generate(program);
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.text, "");
}

TEST(InterpolatorMapping, FogAndTexcoord15CollideNamingTheSecond) {
  // Both semantics map to slot 15, and one output cannot hold the exports of two registers.
  // Entries claim slots in the order they were added, so the message names the later one: swapping
  // the calls turns FOG0 into TEXCOORD15. The lambda starts a fresh program for each order.
  auto vertex = [] { return ProgramBuilder(false).microcode(Microcode().execEnd(Alu())); };
  test::Generated fogSecond = test::generate(vertex().interpolator(kUsageTexcoord, 15, 0).interpolator(kUsageFog, 0, 1));
  EXPECT_FALSE(fogSecond.ok);
  EXPECT_EQ(fogSecond.error, "interpolator slot collision FOG0");
  test::Generated texSecond = test::generate(vertex().interpolator(kUsageFog, 0, 1).interpolator(kUsageTexcoord, 15, 0));
  EXPECT_EQ(texSecond.error, "interpolator slot collision TEXCOORD15");
}

// Two registers can read the same input without losing anything, so the pair that a vertex shader
// rejects passes here, and both registers get a copy of iT15.
TEST(InterpolatorMapping, PixelShadersHaveNoCollisionCheck) {
  test::Generated g =
      test::generate(pixelWriting({Alu()}).interpolator(kUsageTexcoord, 15, 0).interpolator(kUsageFog, 0, 1));
  ASSERT_TRUE(g.ok) << g.error;
  Lines main = test::entryPoint(g.text);
  EXPECT_EQ(Lines(main.end() - 2, main.end()), (Lines{"\tr0 = iT15;", "\tr1 = iT15;"}));
}

TEST(InterpolatorMapping, TwoEntriesForOneRegisterBothTakeItsExport) {
  ProgramBuilder program = ProgramBuilder(false)
                               .microcode(Microcode().execEnd(Alu()))
                               .interpolator(kUsageTexcoord, 2, 4)
                               .interpolator(kUsageColor, 0, 4);
  test::Generated g = test::generate(program);
  ASSERT_TRUE(g.ok) << g.error;
  // One register feeding two slots is no collision, because the check is per slot. TEXCOORD2 sets
  // bit 2 and COLOR0 bit 16, 0x10004 together, and register 4 lists both slots.
  EXPECT_EQ(g.slotMask, (1u << 2) | (1u << 16));
  EXPECT_EQ(g.exportMap, (std::map<uint32_t, std::vector<uint32_t>>{{4, {2, 16}}}));
}

// ---------------------------------------------------------------------------
// Text before main

TEST(EntryPoint, ConstantTableListsEveryRegisterSet) {
  // The second argument picks the register set, and with it the type and the register letter: 0
  // gives bool and b, 1 int4 and i, 2 float4 and c, 3 sampler and s.
  ProgramBuilder program = pixelWriting({Alu()})
                               .constant("flag", 0, 3, 1)
                               .constant("counts", 1, 0, 2)
                               .constant("g_World", 2, 8, 4)
                               .constant("diffuse", 3, 1, 1);
  test::Generated g = test::generate(program);
  ASSERT_TRUE(g.ok) << g.error;
  Lines text = test::splitLines(test::afterPrelude(g.text));
  // Names are padded to 32 columns, so counts with 6 letters is followed by 26 spaces, and types
  // to 8 so that the registers line up. A single register prints as b3, a run as first and last:
  // two from 0 give i0-1.
  EXPECT_EQ(Lines(text.begin(), text.begin() + 7), (Lines{
                                                       "// Constant table:",
                                                       "//   flag" + std::string(28, ' ') + " bool    b3",
                                                       "//   counts" + std::string(26, ' ') + " int4    i0-1",
                                                       "//   g_World" + std::string(25, ' ') + " float4  c8-11",
                                                       "//   diffuse" + std::string(25, ' ') + " sampler s1",
                                                       "",
                                                       "cbuffer TZScaleConstants : register(b3, space0)",
                                                   }));
}

TEST(EntryPoint, ConstantNamesCannotBreakOutOfTheComment) {
  test::Generated g = test::generate(pixelWriting({Alu()}).constant("a\nfloat4 evil;\r", 2, 0, 1));
  ASSERT_TRUE(g.ok) << g.error;
  Lines text = test::splitLines(test::afterPrelude(g.text));
  // A // comment ends at a line break, so a raw \n in a name would turn the rest of it into live
  // HLSL. \n and \r are each replaced by one question mark, which keeps the length at 15 and the
  // padding at 32 - 15 = 17.
  EXPECT_EQ(text[1], "//   a?float4 evil;?" + std::string(17, ' ') + " float4  c0");
}

TEST(EntryPoint, WithoutConstantsOrLiteralsTheRenderScaleBlockFollowsThePrelude) {
  test::Generated g = test::generate(pixelWriting({Alu()}));
  ASSERT_TRUE(g.ok) << g.error;
  Lines text = test::splitLines(test::afterPrelude(g.text));
  EXPECT_EQ(Lines(text.begin(), text.begin() + 12), join({kRenderScaleBlock, {"void main("}}));
}

TEST(EntryPoint, LiteralsAreWrittenAndSelectedInRegisterOrder) {
  // Added as 7 and then 3, so the ascending order expected below cannot come from the order of
  // insertion.
  ProgramBuilder program = ProgramBuilder(false)
                               .microcode(Microcode().execEnd(Alu()))
                               .floatLiteral(7, -2.0f, 0.0f, 0.0f, 0.0f)
                               .floatLiteral(3, 0.25f, 1.0f, 2.0f, 4.0f);
  test::Generated g = test::generate(program);
  ASSERT_TRUE(g.ok) << g.error;
  Lines text = test::splitLines(test::afterPrelude(g.text));
  // The values are written as bit patterns, which avoids decimal rounding: 0.25 is 0x3E800000 and
  // 4.0 is 0x40800000.
  EXPECT_EQ(text[0],
            "static const float4 tzLiteral3 = float4(asfloat(0x3E800000u), asfloat(0x3F800000u), asfloat(0x40000000u), "
            "asfloat(0x40800000u));");
  EXPECT_EQ(text[1],
            "static const float4 tzLiteral7 = float4(asfloat(0xC0000000u), asfloat(0x00000000u), asfloat(0x00000000u), "
            "asfloat(0x00000000u));");
  EXPECT_EQ(Lines(text.begin() + 13, text.begin() + 21), (Lines{
                                                             "float4 tzConstRel(int index)",
                                                             "{",
                                                             "\tfloat4 v = tz_VSConst(index);",
                                                             "\tv = select(index == 3, tzLiteral3, v);",
                                                             "\tv = select(index == 7, tzLiteral7, v);",
                                                             "\treturn v;",
                                                             "}",
                                                             "",
                                                         }));
}

TEST(EntryPoint, AnalysisFailureWritesNothing) {
  // Two dwords do not fill one three-dword instruction, so analysis stops before there is any
  // text.
  test::Generated g = test::generate(ProgramBuilder(true).microcode(std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.error, "microcode size is not a multiple of 3 dwords");
  EXPECT_EQ(g.text, "");
}

TEST(EntryPoint, EmitterErrorFailsButTheTextStaysBalanced) {
  // Vertex shaders have no export register 20.
  ProgramBuilder program = ProgramBuilder(false).microcode(
      Microcode().execEnd(Alu().vectorOp(0).dest(20, "xyzw").exportTo(20).src(1, Temp(0)).src(2, Temp(0))));
  test::Generated g = test::generate(program);
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.error, "export to unknown register 20");
  // This error arises while the body is being written, when the parameters are already out, so the
  // function is completed rather than cut off. Text being present is therefore no sign of success;
  // ok is.
  EXPECT_EQ(test::splitLines(g.text).back(), "}");
}

// ---------------------------------------------------------------------------
// Structured or general

TEST(EntryPoint, ControlFlowFormFollowsTheStructureTest) {
  using test::Cf;
  // Counting clauses from 0, the loop runs from 1 to its loopEnd at 2 and leaves to 3, which nests
  // cleanly and can be written as structured code. The call enters clause 2 and returns, and the
  // jump at 1 goes back to 0 without a loop clause. Those two need the general form, whose body
  // begins by declaring pc.
  Microcode loop = Microcode().cf(Cf::loopStart(3, 0)).exec(Alu()).cf(Cf::loopEnd(1, 0)).execEnd(Alu());
  Microcode call = Microcode().cf(Cf::call(2).unconditional()).execEnd(Alu()).exec(Alu()).cf(Cf::ret());
  Microcode backJump = Microcode().exec(Alu()).cf(Cf::jump(0).boolConstant(1, true)).execEnd(Alu());
  test::Generated structured = test::generate(ProgramBuilder(true).microcode(loop));
  ASSERT_TRUE(structured.ok) << structured.error;
  EXPECT_FALSE(structured.generalControlFlow);
  EXPECT_FALSE(test::contains(test::mainBody(structured.text), "\tuint pc = 0;"));
  for (const Microcode& code : {call, backJump}) {
    test::Generated general = test::generate(ProgramBuilder(true).microcode(code));
    ASSERT_TRUE(general.ok) << general.error;
    EXPECT_TRUE(general.generalControlFlow);
    EXPECT_EQ(test::mainBody(general.text).front(), "\tuint pc = 0;");
  }
}

}  // namespace
}  // namespace quillwork
