/*
 * Builds small shader programs from a text notation, runs them through the translator and compares
 * the HLSL that comes back with expected text. Two tests pin a whole pixel and a whole vertex
 * shader; the others cut out one region, such as the parameters, the register setup, the
 * statements or the text before main, and compare just that. The cutting helpers chain: suffixFrom
 * finds a line, from and between choose the range, and atLeftMargin removes the shared
 * indentation. A test checks that the translation succeeded, or failed with a given message,
 * before it relies on the text. Tests share no mutable state, so their order does not matter.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/hlsl_expectation.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

using test::afterPrelude;
using test::entryPoint;
using test::firstBlock;
using test::mainStatements;
using test::pixelProgram;
using test::ProgramBuilder;
using test::ProgramTranslation;
using test::translateNotation;
using test::vertexProgram;

// The text from the first line that starts with `start` (after its
// indentation) to the end.
std::string_view suffixFrom(std::string_view text, std::string_view start) {
  // `at` stays on the first character of a line, so the returned text keeps the indentation of the
  // matched line. atLeftMargin needs those tabs to work out what the lines share.
  size_t at = 0;
  while (at < text.size()) {
    size_t content = text.find_first_not_of('\t', at);
    // Just tabs are skipped, so a line indented with spaces does not match. On a blank line
    // `content` lands on the newline, or on a later one, and the comparison fails for the
    // single-line starts used here.
    if (content != std::string_view::npos && text.substr(content, start.size()) == start) return text.substr(at);
    size_t next = text.find('\n', at);
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  // No match gives an empty view rather than an error. A test can use this to show that a line is
  // absent, and a mistyped `start` shows up as a mismatch against the expected text.
  return {};
}

// A part of the text as it would read at the left margin: the tabs that all
// its lines share are removed.
std::string atLeftMargin(std::string_view part) {
  // Takes two passes: the first finds the smallest indentation, the second cuts that many tabs
  // from each non-empty line. With "\t\ta" and "\t}" the shared count is 1, giving "\ta" and "}",
  // so relative nesting survives.
  std::vector<std::string> lines = test::splitLines(part);
  size_t common = std::string::npos;
  for (const std::string& line : lines) {
    // Empty lines are left out, as they would force the shared count to 0. A line of tabs alone
    // has no other character to find, so its size is used instead; this keeps `common` within each
    // non-empty line and substr from throwing.
    if (!line.empty()) common = std::min(common, std::min(line.find_first_not_of('\t'), line.size()));
  }
  std::string out;
  // If all lines are empty, `common` is still npos, but then substr is not reached. Each line gets
  // a newline, including a last one that had none.
  for (const std::string& line : lines) out += (line.empty() ? line : line.substr(common)) + "\n";
  return out;
}

// From the line that starts with `start` to the end, at the left margin.
std::string from(std::string_view text, std::string_view start) { return atLeftMargin(suffixFrom(text, start)); }

// From the line that starts with `start` up to the next line that starts
// with `end`, at the left margin.
std::string between(std::string_view text, std::string_view start, std::string_view end) {
  std::string_view part = suffixFrom(text, start);
  // The search for `end` begins on the second line, so the opening line cannot end its own range
  // even when it matches both prefixes. A part without a newline is a single line and is returned
  // whole.
  size_t firstLineEnd = part.find('\n');
  if (firstLineEnd == std::string_view::npos) return atLeftMargin(part);
  std::string_view rest = suffixFrom(part.substr(firstLineEnd + 1), end);
  // `rest` is a suffix of `part`, so subtracting the sizes gives the length before the end line.
  // If `end` is not found, `rest` is empty and the range runs to the end of the text.
  return atLeftMargin(part.substr(0, part.size() - rest.size()));
}

// The text before `void main(`.
std::string beforeMain(std::string_view text) {
  std::string after = afterPrelude(text);
  // The newline in the pattern relies on the parameters starting on their own line. Without a
  // match, find gives npos and the whole text after the prelude is returned.
  return after.substr(0, after.find("void main(\n"));
}

// A shader of one instruction that writes nothing.
constexpr const char* kEmpty = R"(
  exec_end
    alu add r0._
)";

// ---------------------------------------------------------------------------
// Whole shaders

TEST(EntryPoint, WholePixelShader) {
  // c2 is a literal, so the multiply reads tzLiteral2 directly, while tzConstRel is written even
  // though no operand here is relative. r1 is declared although no instruction uses it, because
  // the position register is 1 and has to be filled at entry.
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu mul oC0.xyzw r0 c2
  )", pixelProgram()
          .interpolator(kUsageTexcoord, 0, 0)
          .positionRegister(1)
          .constant("tint", 2, 0, 1)
          .constant("g_World", 2, 8, 4)
          .floatLiteral(2, 1.0f, 0.5f, 0.0f, 1.0f));
  ASSERT_TRUE(r.ok) << r.error;
  // Compared byte for byte, since the define must come before the prelude and the prelude's
  // carriage return must come through unchanged.
  EXPECT_TRUE(r.text.starts_with("#define TZ_PIXEL_SHADER 1\n// prelude\r\n\n"));
  EXPECT_TEXT(afterPrelude(r.text), R"(
    // Constant table:
    //   tint                             float4  c0
    //   g_World                          float4  c8-11

    static const float4 tzLiteral2 = float4(asfloat(0x3F800000u), asfloat(0x3F000000u), asfloat(0x00000000u), asfloat(0x3F800000u));
    cbuffer TZScaleConstants : register(b3, space0)
    {
        float4 tz_RenderScale;
        float4 tz_TexInvScale[32];
    };

    uint2 tz_GuestSize(uint2 hostSize, uint slot)
    {
        return uint2(float2(hostSize) * tz_TexInvScale[slot].xy + 0.5);
    }

    float4 tzConstRel(int index)
    {
        float4 v = tz_PSConst(index);
        v = select(index == 2, tzLiteral2, v);
        return v;
    }

    void main(
        float4 iPos : SV_Position,
        float4 iT0 : TEXCOORD0,
        float4 iT1 : TEXCOORD1,
        float4 iT2 : TEXCOORD2,
        float4 iT3 : TEXCOORD3,
        float4 iT4 : TEXCOORD4,
        float4 iT5 : TEXCOORD5,
        float4 iT6 : TEXCOORD6,
        float4 iT7 : TEXCOORD7,
        float4 iT8 : TEXCOORD8,
        float4 iT9 : TEXCOORD9,
        float4 iT10 : TEXCOORD10,
        float4 iT11 : TEXCOORD11,
        float4 iT12 : TEXCOORD12,
        float4 iT13 : TEXCOORD13,
        float4 iT14 : TEXCOORD14,
        float4 iT15 : TEXCOORD15,
        float4 iD0 : COLOR0,
        float4 iD1 : COLOR1,
        float4 iP1 : QWPOS1,
        float4 iP2 : QWPOS2,
        bool iFace : SV_IsFrontFace,
        out float4 oC0 : SV_Target0)
    {
        float4 r0 = 0.0;
        float4 r1 = 0.0;
        int a0 = 0;
        int aL = 0;
        int tzRawAL = 0;
        bool p0 = false;
        float ps = 0.0;
        uint vfIndex = 0;
        uint vfBinding = 0;
        uint vfStride = 0;
        float tzTexLod = 0.0;
        float3 tzGradH = 0.0;
        float3 tzGradV = 0.0;
        float4 oMemExport = 0.0;
        oC0 = 0.0;
        float4 oDepthV = float4(iPos.z, 0.0, 0.0, 0.0);
        r0 = iT0;
        r1 = float4((iPos.xy * tz_RenderScale.zw - 0.5) * float2(select(iFace, 1.0, -1.0), 1.0), 0.0, 0.0);

        {
            float4 kv1 = r0.xyzw;
            float4 kv2 = tzLiteral2.xyzw;
            float4 kvr = tz_Mul(kv1, kv2);
            oC0.xyzw = kvr.xyzw;
        }
        tz_AlphaTest(oC0.w);
        return;
    }
  )");
}

// Every output slot is declared and zeroed whatever the interpolators, and
// the vertex inputs are fetched once at entry when every fetch reads the
// untouched vertex index.
TEST(EntryPoint, WholeVertexShader) {
  // The interpolator entry ties o0 to TEXCOORD0, so the second add lands in oT0. c0 has no literal
  // here and is read as tz_VC[0]. At the end, the clip distances are taken from oPos before the
  // scale and offset rewrite its xyz; swapping those steps would clip against the changed
  // position.
  ProgramTranslation r = translateNotation(R"(
    exec_end
      vfetch r1 r0.x
      alu add oPos.xyzw r1 c0
      alu add o0.xyzw r1 c0
  )", vertexProgram().interpolator(kUsageTexcoord, 0, 0));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.text.starts_with("#define TZ_VERTEX_SHADER 1\n// prelude\r\n\n"));
  EXPECT_TEXT(afterPrelude(r.text), R"(
    cbuffer TZScaleConstants : register(b3, space0)
    {
        float4 tz_RenderScale;
        float4 tz_TexInvScale[32];
    };

    uint2 tz_GuestSize(uint2 hostSize, uint slot)
    {
        return uint2(float2(hostSize) * tz_TexInvScale[slot].xy + 0.5);
    }

    void main(
        uint iVertexId : SV_VertexID,
        out float4 oPos : SV_Position,
        out float4 oT0 : TEXCOORD0,
        out float4 oT1 : TEXCOORD1,
        out float4 oT2 : TEXCOORD2,
        out float4 oT3 : TEXCOORD3,
        out float4 oT4 : TEXCOORD4,
        out float4 oT5 : TEXCOORD5,
        out float4 oT6 : TEXCOORD6,
        out float4 oT7 : TEXCOORD7,
        out float4 oT8 : TEXCOORD8,
        out float4 oT9 : TEXCOORD9,
        out float4 oT10 : TEXCOORD10,
        out float4 oT11 : TEXCOORD11,
        out float4 oT12 : TEXCOORD12,
        out float4 oT13 : TEXCOORD13,
        out float4 oT14 : TEXCOORD14,
        out float4 oT15 : TEXCOORD15,
        out float4 oD0 : COLOR0,
        out float4 oD1 : COLOR1,
        out float4 oP1 : QWPOS1,
        out float4 oP2 : QWPOS2,
        out float4 oClip0 : SV_ClipDistance0,
        out float2 oClip1 : SV_ClipDistance1
    #ifdef __spirv__
        , out TZPointSize oPointSize
    #endif
    )
    {
        float4 r0 = 0.0;
        float4 r1 = 0.0;
        int a0 = 0;
        int aL = 0;
        int tzRawAL = 0;
        bool p0 = false;
        float ps = 0.0;
        uint vfIndex = 0;
        uint vfBinding = 0;
        uint vfStride = 0;
        float tzTexLod = 0.0;
        float3 tzGradH = 0.0;
        float3 tzGradV = 0.0;
        float4 oMemExport = 0.0;
        oPos = 0.0;
    #ifdef __spirv__
        oPointSize.size = 1.0;
    #endif
        oT0 = 0.0;
        oT1 = 0.0;
        oT2 = 0.0;
        oT3 = 0.0;
        oT4 = 0.0;
        oT5 = 0.0;
        oT6 = 0.0;
        oT7 = 0.0;
        oT8 = 0.0;
        oT9 = 0.0;
        oT10 = 0.0;
        oT11 = 0.0;
        oT12 = 0.0;
        oT13 = 0.0;
        oT14 = 0.0;
        oT15 = 0.0;
        oD0 = 0.0;
        oD1 = 0.0;
        oP1 = 0.0;
        oP2 = 0.0;
        float4 oMisc = 0.0;
        float4 oUnlinked = 0.0;
        r0.x = float(iVertexId);
        float4 tzIn[1];
        [loop] for (uint kb = 0; kb < 1u; kb++)
            tzIn[kb] = tz_FetchElement(kb, iVertexId);

        r1.x = tzIn[0].x;
        r1.y = tzIn[0].y;
        r1.z = tzIn[0].z;
        r1.w = tzIn[0].w;
        {
            float4 kv1 = r1.xyzw;
            float4 kv2 = tz_VC[0].xyzw;
            float4 kvr = kv1 + kv2;
            oPos.xyzw = kvr.xyzw;
        }
        {
            float4 kv1 = r1.xyzw;
            float4 kv2 = tz_VC[0].xyzw;
            float4 kvr = kv1 + kv2;
            oT0.xyzw = kvr.xyzw;
        }
        oClip0 = float4(tz_ClipDistance(oPos, 0), tz_ClipDistance(oPos, 1), tz_ClipDistance(oPos, 2), tz_ClipDistance(oPos, 3));
        oClip1 = float2(tz_ClipDistance(oPos, 4), tz_ClipDistance(oPos, 5));
        oPos.xyz = oPos.xyz * tz_NdcScale.xyz + tz_NdcOffset.xyz * oPos.w;
        return;
    }
  )");
  // One bit per slot: TEXCOORD0 is slot 0, so the mask is 1. Slots that are declared and zeroed
  // but not linked to a register do not count.
  EXPECT_EQ(r.exportedInterpolators, 1u);
}

// ---------------------------------------------------------------------------
// Parameters and outputs

// Only colour target 0 feeds the alpha test.
TEST(EntryPoint, PixelShaderDeclaresOnlyTheTargetsItWrites) {
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu add oC1.xyzw r0 r0
  )", pixelProgram().interpolator(kUsageTexcoord, 0, 0));
  ASSERT_TRUE(r.ok) << r.error;
  // No position register is set, so the setup ends after the interpolator copy and r0 is the one
  // register declared.
  EXPECT_TEXT(from(entryPoint(r.text), "bool iFace"), R"(
        bool iFace : SV_IsFrontFace,
        out float4 oC1 : SV_Target1)
    {
        float4 r0 = 0.0;
        int a0 = 0;
        int aL = 0;
        int tzRawAL = 0;
        bool p0 = false;
        float ps = 0.0;
        uint vfIndex = 0;
        uint vfBinding = 0;
        uint vfStride = 0;
        float tzTexLod = 0.0;
        float3 tzGradH = 0.0;
        float3 tzGradV = 0.0;
        float4 oMemExport = 0.0;
        oC1 = 0.0;
        float4 oDepthV = float4(iPos.z, 0.0, 0.0, 0.0);
        r0 = iT0;
  )");
  EXPECT_TEXT(mainStatements(r.text), R"(
    {
        float4 kv1 = r0.xyzw;
        float4 kv2 = r0.xyzw;
        float4 kvr = kv1 + kv2;
        oC1.xyzw = kvr.xyzw;
    }
    return;
  )");
}

TEST(EntryPoint, PixelShaderWithoutOutputsEndsItsParametersWithTheFaceFlag) {
  ProgramTranslation r = translateNotation(kEmpty);
  ASSERT_TRUE(r.ok) << r.error;
  // With no outputs, the closing parenthesis has to move to the iFace line; a comma left there
  // would make the parameter list invalid HLSL.
  EXPECT_TEXT(between(entryPoint(r.text), "float4 iP2", "float4 r0"), R"(
        float4 iP2 : QWPOS2,
        bool iFace : SV_IsFrontFace)
    {
  )");
}

TEST(EntryPoint, PixelShaderWritingColourZeroThreeAndDepth) {
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu add oC0.xyzw r0 r0
      alu add oC3.xyzw r0 r0
      alu add oDepth.x r0 r0
  )");
  ASSERT_TRUE(r.ok) << r.error;
  std::string entry = entryPoint(r.text);
  // Targets keep their own numbers: 0 and 3 are declared with nothing in between, and depth comes
  // last.
  EXPECT_TEXT(between(entry, "bool iFace", "{"), R"(
        bool iFace : SV_IsFrontFace,
        out float4 oC0 : SV_Target0,
        out float4 oC3 : SV_Target3,
        out float oDepth : SV_Depth)
  )");
  // oDepth is missing from the zeroed outputs because it is assigned from oDepthV at the end.
  // oDepthV starts as the incoming iPos.z.
  EXPECT_TEXT(from(entry, "oC0 = 0.0;"), R"(
        oC0 = 0.0;
        oC3 = 0.0;
        float4 oDepthV = float4(iPos.z, 0.0, 0.0, 0.0);
  )");
  // The alpha test comes first, then the depth copy. The copy narrows the float4 working value to
  // its x, since oDepth is a single float.
  EXPECT_TEXT(from(mainStatements(r.text), "tz_AlphaTest"), R"(
    tz_AlphaTest(oC0.w);
    oDepth = oDepthV.x;
    return;
  )");
}

// One relative operand makes the registers an array of 64.
TEST(EntryPoint, PixelPositionGoesToItsRegisterThroughTheRegisterArray) {
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu add r0.x r[3+aL] r0
  )", pixelProgram().positionRegister(2));
  ASSERT_TRUE(r.ok) << r.error;
  std::string entry = entryPoint(r.text);
  // The array form replaces the separate r0, r1 and so on, and needs a loop to zero its elements.
  // Setup code must then write r[2] rather than r2, which the next check covers.
  EXPECT_TEXT(between(entry, "{", "int aL"), R"(
    {
        float4 r[64];
        [unroll] for (int ri = 0; ri < 64; ri++) r[ri] = 0.0;
        int a0 = 0;
  )");
  EXPECT_TEXT(from(entry, "float4 oDepthV"), R"(
        float4 oDepthV = float4(iPos.z, 0.0, 0.0, 0.0);
        r[2] = float4((iPos.xy * tz_RenderScale.zw - 0.5) * float2(select(iFace, 1.0, -1.0), 1.0), 0.0, 0.0);
  )");
}

// The interpolator list decides the slots; the outputs are zeroed all the same.
TEST(EntryPoint, VertexShaderExportsToTheSlotsOfItsInterpolators) {
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu add o3._ retain_prev r0.x
  )", vertexProgram().interpolator(kUsageColor, 1, 3));
  ASSERT_TRUE(r.ok) << r.error;
  // COLOR1 is slot 17, so the mask follows the semantic and not the register number 3.
  EXPECT_EQ(r.exportedInterpolators, 1u << 17);
  EXPECT_TEXT(from(entryPoint(r.text), "oP2 = 0.0;"), R"(
        oP2 = 0.0;
        float4 oMisc = 0.0;
        float4 oUnlinked = 0.0;
        r0.x = float(iVertexId);
  )");
  // The `_` mask leaves no vector write, so the block shrinks to the scalar result ps going to x.
  // That isolates the output name, which is what is being tested.
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), R"(
    {
        oD1.x = ps;
    }
  )");
}

// ---------------------------------------------------------------------------
// Interpolator mapping

struct Mapping {
  // A semantic such as COLOR1 is given as its usage and its index, here kUsageColor and 1.
  uint32_t usage, usageIndex;
  // Also the bit position in exportedInterpolators, so it must stay below 32; the highest one used
  // is 19.
  uint32_t slot;
  const char* input;   // the pixel shader's input variable
  const char* output;  // the vertex shader's output variable
};

// Each row runs through both stages, so the vertex output and the pixel input of one semantic are
// checked as a pair. If just one side of the mapping changes, one of the two tests fails.
class InterpolatorMappingTest : public testing::TestWithParam<Mapping> {};

TEST_P(InterpolatorMappingTest, PixelShaderCopiesTheSlotInputIntoTheRegister) {
  const Mapping& m = GetParam();
  // Register 5 matches none of the slots in the table, so code that confused the register number
  // with the slot number would not pass.
  ProgramTranslation r = translateNotation(kEmpty, pixelProgram().interpolator(m.usage, m.usageIndex, 5));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TEXT(from(entryPoint(r.text), "r5 = "), fmt::format("    r5 = {};\n", m.input));
  // The mask describes vertex exports; a pixel shader leaves it at 0 even when it reads
  // interpolators.
  EXPECT_EQ(r.exportedInterpolators, 0u);
}

TEST_P(InterpolatorMappingTest, VertexShaderClaimsTheSlotForTheRegister) {
  const Mapping& m = GetParam();
  ProgramTranslation r = translateNotation("exec_end\n  alu add o5._ retain_prev r0.x",
                                           vertexProgram().interpolator(m.usage, m.usageIndex, 5));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.exportedInterpolators, 1u << m.slot);
  // Doubled braces come out of fmt::format as single ones; the lone pair takes the output name.
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), fmt::format(R"(
    {{
        {}.x = ps;
    }}
  )", m.output));
}

// Slots run in groups: TEXCOORD n is n, COLOR n is 16 + n, and POSITION n is 17 + n for n of 1 or
// 2. The rows take the ends of each group. Adding a semantic means giving it a slot and matching
// names in both stages.
INSTANTIATE_TEST_SUITE_P(
    Slots, InterpolatorMappingTest,
    testing::Values(Mapping{kUsageTexcoord, 0, 0, "iT0", "oT0"}, Mapping{kUsageTexcoord, 15, 15, "iT15", "oT15"},
                    Mapping{kUsageColor, 0, 16, "iD0", "oD0"}, Mapping{kUsageColor, 1, 17, "iD1", "oD1"},
                    Mapping{kUsagePosition, 1, 18, "iP1", "oP1"}, Mapping{kUsagePosition, 2, 19, "iP2", "oP2"},
                    // Fog travels in the last texture coordinate.
                    Mapping{kUsageFog, 0, 15, "iT15", "oT15"}));

struct Unsupported {
  uint32_t usage, usageIndex;
  // Holds the semantic name directly followed by its index, as in COLOR2.
  const char* message;
};

class UnsupportedInterpolatorTest : public testing::TestWithParam<Unsupported> {};

TEST_P(UnsupportedInterpolatorTest, FailsInBothStages) {
  for (bool pixel : {true, false}) {
    // A valid TEXCOORD0 entry comes first, so the failure has to come from the second entry; one
    // good entry must not hide a bad one.
    ProgramBuilder program = ProgramBuilder(pixel)
                                 .interpolator(kUsageTexcoord, 0, 0)
                                 .interpolator(GetParam().usage, GetParam().usageIndex, 1);
    EXPECT_TRUE(test::failsWith(translateNotation(kEmpty, program), GetParam().message))
        << (pixel ? "pixel" : "vertex");
  }
}

// The rows sit just outside the accepted ranges: POSITION 0 and 3 around 1 and 2, COLOR 2 after 1,
// FOG 1 after 0. A usage number without a known name is reported as UNKNOWN.
INSTANTIATE_TEST_SUITE_P(
    Semantics, UnsupportedInterpolatorTest,
    testing::Values(Unsupported{kUsagePosition, 0, "unsupported interpolator semantic POSITION0"},
                    Unsupported{kUsagePosition, 3, "unsupported interpolator semantic POSITION3"},
                    Unsupported{kUsageNormal, 0, "unsupported interpolator semantic NORMAL0"},
                    Unsupported{kUsageColor, 2, "unsupported interpolator semantic COLOR2"},
                    Unsupported{kUsageFog, 1, "unsupported interpolator semantic FOG1"},
                    Unsupported{14, 0, "unsupported interpolator semantic UNKNOWN0"}));

TEST(InterpolatorMapping, VertexShaderFailsBeforeWritingAnything) {
  ProgramTranslation r = translateNotation(kEmpty, vertexProgram().interpolator(kUsageNormal, 0, 0));
  EXPECT_FALSE(r.ok);
  // Not even the prelude is present, so the mapping must be checked before the first text is
  // written. An emitter error differs: it leaves text behind.
  EXPECT_EQ(r.text, "");
}

TEST(InterpolatorMapping, FogAndTexcoord15CollideNamingTheSecond) {
  EXPECT_TRUE(test::failsWith(
      translateNotation(kEmpty, vertexProgram().interpolator(kUsageTexcoord, 15, 0).interpolator(kUsageFog, 0, 1)),
      "interpolator slot collision FOG0"));
  // The order of the entries decides which one is named, not the register number: TEXCOORD15 has
  // the lower register 0 here but is added second, so it is reported.
  EXPECT_TRUE(test::failsWith(
      translateNotation(kEmpty, vertexProgram().interpolator(kUsageFog, 0, 1).interpolator(kUsageTexcoord, 15, 0)),
      "interpolator slot collision TEXCOORD15"));
}

TEST(InterpolatorMapping, PixelShadersHaveNoCollisionCheck) {
  ProgramTranslation r = translateNotation(
      kEmpty, pixelProgram().interpolator(kUsageTexcoord, 15, 0).interpolator(kUsageFog, 0, 1));
  ASSERT_TRUE(r.ok) << r.error;
  // Two registers can read one input without conflict, whereas two vertex exports would compete
  // for one output.
  EXPECT_TEXT(from(entryPoint(r.text), "r0 = "), R"(
        r0 = iT15;
        r1 = iT15;
  )");
}

TEST(InterpolatorMapping, TwoEntriesForOneRegisterClaimBothSlots) {
  ProgramTranslation r = translateNotation(
      kEmpty, vertexProgram().interpolator(kUsageTexcoord, 2, 4).interpolator(kUsageColor, 0, 4));
  ASSERT_TRUE(r.ok) << r.error;
  // A collision is about the slot, not the register: register 4 feeds slots 2 and 16, which
  // differ, so the mask is 4 + 65536 and no error is raised.
  EXPECT_EQ(r.exportedInterpolators, (1u << 2) | (1u << 16));
}

// ---------------------------------------------------------------------------
// Text before main

TEST(EntryPoint, ConstantTableListsEveryRegisterSet) {
  // The arguments after the name are register set, first register and count. Sets 0 to 3 print as
  // b, i, c and s. A count above 1 prints a range ending at first + count - 1, so 8 and 4 give
  // c8-11; a count of 1 prints a single register.
  ProgramTranslation r = translateNotation(kEmpty, pixelProgram()
                                                       .constant("flag", 0, 3, 1)
                                                       .constant("counts", 1, 0, 2)
                                                       .constant("g_World", 2, 8, 4)
                                                       .constant("diffuse", 3, 1, 1));
  ASSERT_TRUE(r.ok) << r.error;
  std::string text = beforeMain(r.text);
  EXPECT_TEXT(text.substr(0, text.find("cbuffer")), R"(
    // Constant table:
    //   flag                             bool    b3
    //   counts                           int4    i0-1
    //   g_World                          float4  c8-11
    //   diffuse                          sampler s1

  )");
}

// Names come from the file; a line break in one would end the comment.
TEST(EntryPoint, ConstantNamesCannotBreakOutOfTheComment) {
  ProgramTranslation r = translateNotation(kEmpty, pixelProgram().constant("a\nfloat4 evil;\r", 2, 0, 1));
  ASSERT_TRUE(r.ok) << r.error;
  std::string text = beforeMain(r.text);
  // Each line break is replaced by one question mark, so the name keeps its length and the type
  // column stays aligned.
  EXPECT_TEXT(text.substr(0, text.find("cbuffer")), R"(
    // Constant table:
    //   a?float4 evil;?                  float4  c0

  )");
}

TEST(EntryPoint, WithoutConstantsOrLiteralsTheRenderScaleBlockFollowsThePrelude) {
  ProgramTranslation r = translateNotation(kEmpty);
  ASSERT_TRUE(r.ok) << r.error;
  // The table heading and tzConstRel are both left out when they would have no content, so the
  // cbuffer comes first and tz_GuestSize last before main.
  EXPECT_TEXT(beforeMain(r.text), R"(
    cbuffer TZScaleConstants : register(b3, space0)
    {
        float4 tz_RenderScale;
        float4 tz_TexInvScale[32];
    };

    uint2 tz_GuestSize(uint2 hostSize, uint slot)
    {
        return uint2(float2(hostSize) * tz_TexInvScale[slot].xy + 0.5);
    }

  )");
}

TEST(EntryPoint, LiteralsAreWrittenAndSelectedInRegisterOrder) {
  // Added as 7, then 3, to show that the output is sorted by register and does not follow the
  // order of insertion.
  ProgramTranslation r = translateNotation(kEmpty, vertexProgram()
                                                       .floatLiteral(7, -2.0f, 0.0f, 0.0f, 0.0f)
                                                       .floatLiteral(3, 0.25f, 1.0f, 2.0f, 4.0f));
  ASSERT_TRUE(r.ok) << r.error;
  std::string text = beforeMain(r.text);
  // Values are written as bit patterns, which avoids rounding through decimal text: 0.25 is
  // 0x3E800000 and -2.0 is 0xC0000000.
  EXPECT_TEXT(text.substr(0, text.find("cbuffer")), R"(
    static const float4 tzLiteral3 = float4(asfloat(0x3E800000u), asfloat(0x3F800000u), asfloat(0x40000000u), asfloat(0x40800000u));
    static const float4 tzLiteral7 = float4(asfloat(0xC0000000u), asfloat(0x00000000u), asfloat(0x00000000u), asfloat(0x00000000u));
  )");
  // The lookup starts from the bound constant and each select replaces it when the index matches.
  // Index 3 gives tzLiteral3, while index 4 matches neither and keeps the tz_VSConst value.
  EXPECT_TEXT(from(text, "float4 tzConstRel"), R"(
    float4 tzConstRel(int index)
    {
        float4 v = tz_VSConst(index);
        v = select(index == 3, tzLiteral3, v);
        v = select(index == 7, tzLiteral7, v);
        return v;
    }

  )");
}

// ---------------------------------------------------------------------------
// Failures

TEST(EntryPoint, AnalysisFailureWritesNothing) {
  // Two dwords cannot form a whole instruction of three. The raw words are passed in directly,
  // bypassing the notation.
  ProgramTranslation r = test::translateProgram(pixelProgram(std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(test::failsWith(r, "microcode size is not a multiple of 3 dwords"));
  EXPECT_EQ(r.text, "");
}

// Vertex shaders have no export register 20; main still closes.
TEST(EntryPoint, EmitterErrorFailsButTheTextStaysBalanced) {
  ProgramTranslation r = translateNotation(R"(
    exec_end
      alu add o20.xyzw r0 r0
  )", vertexProgram());
  EXPECT_TRUE(test::failsWith(r, "export to unknown register 20"));
  // The ending alone would also match if an inner block were left open, so the brace counts are
  // compared as well.
  EXPECT_TRUE(r.text.ends_with("\n}\n"));
  EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '{'), std::count(r.text.begin(), r.text.end(), '}'));
}

// ---------------------------------------------------------------------------
// Structured or general

TEST(EntryPoint, ControlFlowFormFollowsTheStructureTest) {
  // Targets are clause numbers counted from 0: the loop leaves to clause 3 and endloop returns to
  // clause 1, the first of the body. Such a properly nested loop can be written as structured
  // HLSL.
  ProgramTranslation loop = translateNotation(R"(
    loop i0 @3
    exec
      alu add r0._
    endloop i0 @1
    exec_end
      alu add r0._
  )");
  ASSERT_TRUE(loop.ok) << loop.error;
  EXPECT_FALSE(loop.info.generalControlFlow);
  // An empty result means that no statement line starts the pc variable, so the general form was
  // not used.
  EXPECT_EQ(from(mainStatements(loop.text), "uint pc = 0;"), "");
  // Two shapes that take the general form: a call to clause 2 that comes back through ret, and a
  // conditional jump back to clause 0 made without a loop instruction.
  const char* general[] = {R"(
    call @2 always
    exec_end
      alu add r0._
    exec
      alu add r0._
    ret
  )", R"(
    exec
      alu add r0._
    jmp @0 b1
    exec_end
      alu add r0._
  )"};
  for (const char* notation : general) {
    ProgramTranslation r = translateNotation(notation);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.info.generalControlFlow) << notation;
    // Checking the text as well as the flag ensures that the analysis result really steers what is
    // written.
    EXPECT_TRUE(mainStatements(r.text).starts_with("uint pc = 0;\n")) << notation;
  }
}

}  // namespace
}  // namespace quillwork
