/*
 * Checks the HLSL text that emitTextureFetch appends for a single fetch instruction. A
 * TextureFetch builder yields the instruction words, a ShaderTranslator made for a pixel or vertex
 * program collects the text in out, and that text is compared line by line. Sampled fetches share
 * a fixed frame, which sampledCore checks and strips so that the tables hold just the middle.
 * Other tests use emitOne, or set up a translator themselves when its indent, its guard or a
 * missing sampler binding matters. The binding for the slot must be in place before a sampled
 * fetch is emitted.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/shader_program.h"
#include "hlsl/fetch_emitters.h"
#include "hlsl/shader_translator.h"
#include "support/microcode_builder.h"

namespace quillwork {
namespace {

using test::pixelProgram;
using test::TextureFetch;
using test::vertexProgram;
using Lines = std::vector<std::string>;

// Passed along with the words of each fetch. The sampler binding is looked up under this number,
// and it comes back in messages such as "texture fetch at 5 has no sampler binding".
constexpr uint32_t kSlot = 5;

// A newline ends a line without starting another, so "a\nb\n" gives two lines and empty text gives
// none. Empty lines in the middle stay as empty strings. Text after the last newline is kept as
// well: end is then set to the size, and start moves past it, which ends the loop.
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

// One fetch emitted at indent 0 into a fresh translator.
struct Emitted {
  Lines lines;
  // Empty when the emitter had nothing to report.
  std::string error;
};

Emitted emitOne(const ShaderProgram& program, const FetchWords& words, bool dynamicRegisters = false) {
  ShaderTranslator t(program);
  // What the emitter reads has to be set before the call. dynamicRegisters changes register text
  // from r1 to an index into r, which relative operands need. Binding 4 differs from the slot, 5,
  // and from the fetch constant 3 used by sampledCore, so each number in the output points to its
  // source.
  t.dynamicRegisters = dynamicRegisters;
  t.samplerBindingOf[kSlot] = 4;
  emitTextureFetch(t, words, kSlot);
  return {splitLines(t.out), t.error};
}

// The lines a sampled fetch writes between its fixed head and its result
// writes. The destination writes are switched off and the head is checked
// here, so the tables below show only what differs from case to case.
Lines sampledCore(bool pixel, TextureFetch fetch) {
  // The fetch is a copy, so changing it here leaves the table row as it was. Constant 3 replaces
  // any that the row may have set, which is why expected size queries pass 3 to tz_GuestSize.
  ShaderProgram program = pixel ? pixelProgram().program() : vertexProgram().program();
  Lines lines = emitOne(program, fetch.fetchConstant(3).destSwizzleBits(0xFFF).words()).lines;
  // kt starts at zero, and some cases depend on it: a vertex shader asking for weights writes no
  // level fraction, so kt.w stays 0.
  Lines head{"{", "\tuint kti = tz_TexIndex(3);",
             pixel ? "\tSamplerState kts = tz_PSSamplerState(4);" : "\tSamplerState kts = tz_VSSamplerState(4);",
             "\tfloat4 kt = float4(0.0, 0.0, 0.0, 0.0);"};
  // The size test must come first, as it guards the other two: std::equal walks four lines of
  // output and back() needs at least one. Four head lines and the closing brace make five the
  // shortest valid frame.
  if (lines.size() < head.size() + 1 || !std::equal(head.begin(), head.end(), lines.begin()) ||
      lines.back() != "}") {
    // Handing back the whole text lets the comparison in the caller print what was really emitted.
    ADD_FAILURE() << "unexpected block frame";
    return lines;
  }
  return Lines(lines.begin() + head.size(), lines.end() - 1);
}

// GetDimensions reports the host texture, and tz_GuestSize turns that into the size that texel
// units refer to. The query is emitted only where a size is used: for unnormalized coordinates,
// for offsets that count, and for the weights of 1D and 2D fetches. Cube fetches share these
// lines, while 3D fetches have their own with a depth.
const Lines kSize2 = {"\tuint2 ktd;", "\tkto.GetDimensions(ktd.x, ktd.y);",
                      "\tktd.xy = tz_GuestSize(ktd.xy, 3);"};

Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct SampledCase {
  // Ends up in the test name through caseName.
  const char* name;
  // Picks the stage. Only pixel shaders have the screen derivatives behind Sample, SampleBias and
  // the level of detail query, so the same fetch can give different text in each.
  bool pixel;
  // lodBias counts sixteenths of a level and offsets counts half texels: lodBias(8) prints as 0.5,
  // lodBias(1) as 0.0625 and offsets(3) as 1.5.
  TextureFetch fetch;
  // The lines between the fixed head and the closing brace, with their tabs.
  Lines expected;
};

// For sampled fetches the rows settle which call wins. Register gradients come first and give
// SampleGrad, with the bias as a factor of two to its power: 16 is one level and doubles them, -64
// is minus four and gives 0.0625. Next, computed level of detail in a pixel shader gives Sample,
// or SampleBias once a bias or tzTexLod joins in, clamped to the range the method accepts.
// Whatever is left becomes SampleLevel, with tzTexLod, the bias, their sum or 0.0 as the level.
class SampledFetchTest : public testing::TestWithParam<SampledCase> {};

TEST_P(SampledFetchTest, EmitsCoordinatesAndSampling) {
  const SampledCase& c = GetParam();
  EXPECT_EQ(sampledCore(c.pixel, c.fetch), c.expected);
}

// googletest accepts only letters, digits and underscores here and wants names unique within one
// instantiation. WeightsInPixelShader can appear in several tables because the instantiation
// prefix tells them apart.
std::string caseName(const testing::TestParamInfo<SampledCase>& info) { return info.param.name; }

// Without further calls this samples level 0 with normalized coordinates from r1.xy, so a row
// shows just the settings it is about.
TextureFetch fetch2D() {
  return TextureFetch().dimension(tzshaders::kDimension2D).source(1, "xy");
}

// The coordinate is copied into kc first, so that later lines can divide and shift it without
// touching r1. Division by the size comes before the offset, which is itself divided by the size:
// at width 100, texel 20 with offsets(2) becomes 0.2 + 0.01 = 0.21.
const Lines k2DHead = {"\tfloat2 kc = r1.xy;", "\tTexture2D<float4> kto = tz_Tex2D[kti];"};

// How the LOD mode bits and the bias choose the sampling method.
INSTANTIATE_TEST_SUITE_P(
    SamplingMethod, SampledFetchTest,
    testing::Values(
        SampledCase{"LevelZeroWithoutLodBits", true, fetch2D(),
                    join({k2DHead, {"\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"ComputedLodSamples", true, fetch2D().computedLod(),
                    join({k2DHead, {"\tkt = kto.Sample(kts, kc);"}})},
        SampledCase{"ComputedLodWithBiasClampsIt", true, fetch2D().computedLod().lodBias(8),
                    join({k2DHead, {"\tkt = kto.SampleBias(kts, kc, clamp(0.5, -16.0, 15.99));"}})},
        SampledCase{"ComputedAndRegisterLodAddTheBias", true,
                    fetch2D().computedLod().registerLod().lodBias(8),
                    join({k2DHead, {"\tkt = kto.SampleBias(kts, kc, clamp(tzTexLod + 0.5, -16.0, 15.99));"}})},
        SampledCase{"ComputedAndRegisterLodWithoutBias", true, fetch2D().computedLod().registerLod(),
                    join({k2DHead, {"\tkt = kto.SampleBias(kts, kc, clamp(tzTexLod, -16.0, 15.99));"}})},
        SampledCase{"RegisterLodIsTheLevel", true, fetch2D().registerLod(),
                    join({k2DHead, {"\tkt = kto.SampleLevel(kts, kc, tzTexLod);"}})},
        SampledCase{"RegisterLodWithNegativeBias", true, fetch2D().registerLod().lodBias(-4),
                    join({k2DHead, {"\tkt = kto.SampleLevel(kts, kc, tzTexLod + -0.25);"}})},
        SampledCase{"BiasAloneIsTheLevel", true, fetch2D().lodBias(-16),
                    join({k2DHead, {"\tkt = kto.SampleLevel(kts, kc, -1);"}})},
        SampledCase{"SmallestBias", true, fetch2D().lodBias(1),
                    join({k2DHead, {"\tkt = kto.SampleLevel(kts, kc, 0.0625);"}})},
        SampledCase{"RegisterGradients", true, fetch2D().registerGradients(),
                    join({k2DHead, {"\tkt = kto.SampleGrad(kts, kc, tzGradH.xy, tzGradV.xy);"}})},
        SampledCase{"RegisterGradientsScaledByTwoToTheBias", true, fetch2D().registerGradients().lodBias(16),
                    join({k2DHead, {"\tkt = kto.SampleGrad(kts, kc, tzGradH.xy * 2, tzGradV.xy * 2);"}})},
        SampledCase{"GradientScaleInShortestFloatForm", true, fetch2D().registerGradients().lodBias(8),
                    join({k2DHead,
                          {"\tkt = kto.SampleGrad(kts, kc, tzGradH.xy * 1.4142135, tzGradV.xy * 1.4142135);"}})},
        SampledCase{"NegativeBiasShrinksGradients", true, fetch2D().registerGradients().lodBias(-64),
                    join({k2DHead, {"\tkt = kto.SampleGrad(kts, kc, tzGradH.xy * 0.0625, tzGradV.xy * 0.0625);"}})},
        SampledCase{"RegisterGradientsWinOverLodBits", true,
                    fetch2D().registerGradients().computedLod().registerLod(),
                    join({k2DHead, {"\tkt = kto.SampleGrad(kts, kc, tzGradH.xy, tzGradV.xy);"}})},
        SampledCase{"VertexShaderIgnoresComputedLod", false, fetch2D().computedLod(),
                    join({k2DHead, {"\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"VertexShaderIgnoresComputedLodWithBias", false, fetch2D().computedLod().lodBias(8),
                    join({k2DHead, {"\tkt = kto.SampleLevel(kts, kc, 0.5);"}})}),
    caseName);

// Texel coordinates, offsets and the size queries they need.
INSTANTIATE_TEST_SUITE_P(
    Addressing, SampledFetchTest,
    testing::Values(
        SampledCase{"OffsetXDividedByGuestSize", true, fetch2D().offsets(2),
                    join({k2DHead, kSize2,
                          {"\tkc += float2(1, 0) / float2(ktd);", "\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"OffsetYAloneCountsIn2D", true, fetch2D().offsets(0, 3),
                    join({k2DHead, kSize2,
                          {"\tkc += float2(0, 1.5) / float2(ktd);", "\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"OffsetZIsIgnoredIn2D", true, fetch2D().offsets(0, 0, 4),
                    join({k2DHead, {"\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"UnnormalizedDividesBySize", true, fetch2D().unnormalized(),
                    join({k2DHead, kSize2, {"\tkc /= float2(ktd);", "\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"UnnormalizedThenOffsets", true, fetch2D().unnormalized().offsets(-1, -16),
                    join({k2DHead, kSize2,
                          {"\tkc /= float2(ktd);", "\tkc += float2(-0.5, -8) / float2(ktd);",
                           "\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"SourceSwizzleSelectsComponents", true,
                    TextureFetch().dimension(tzshaders::kDimension2D).source(6, "wz"),
                    {"\tfloat2 kc = r6.wz;", "\tTexture2D<float4> kto = tz_Tex2D[kti];",
                     "\tkt = kto.SampleLevel(kts, kc, 0.0);"}}),
    caseName);

TextureFetch fetch1D() { return TextureFetch().dimension(tzshaders::kDimension1D).source(2, "y"); }

// A 1D fetch also reads a Texture2D. Its coordinate stays a single float while it is divided and
// shifted, and becomes the two-component kc2 just before use.
const Lines k1DHead = {"\tfloat kc = r2.y;", "\tTexture2D<float4> kto = tz_Tex2D[kti];"};

// The second coordinate is 0.5, the middle of the texture's height. Only the width matters for
// division, offsets and weights, so a y offset changes nothing and causes no size query. Gradients
// still need two components, because the object sampled is two-dimensional.
INSTANTIATE_TEST_SUITE_P(
    OneDimensional, SampledFetchTest,
    testing::Values(
        SampledCase{"SamplesTheCentreRow", true, fetch1D(),
                    join({k1DHead,
                          {"\tfloat2 kc2 = float2(kc, 0.5);", "\tkt = kto.SampleLevel(kts, kc2, 0.0);"}})},
        SampledCase{"GradientsUseTwoComponents", true, fetch1D().registerGradients(),
                    join({k1DHead,
                          {"\tfloat2 kc2 = float2(kc, 0.5);",
                           "\tkt = kto.SampleGrad(kts, kc2, tzGradH.xy, tzGradV.xy);"}})},
        SampledCase{"UnnormalizedWithOffsetUsesWidth", true, fetch1D().unnormalized().offsets(1),
                    join({k1DHead, kSize2,
                          {"\tkc /= float(ktd.x);", "\tkc += 0.5 / float(ktd.x);",
                           "\tfloat2 kc2 = float2(kc, 0.5);", "\tkt = kto.SampleLevel(kts, kc2, 0.0);"}})},
        SampledCase{"OffsetYIsIgnored", true, fetch1D().offsets(0, 4),
                    join({k1DHead,
                          {"\tfloat2 kc2 = float2(kc, 0.5);", "\tkt = kto.SampleLevel(kts, kc2, 0.0);"}})},
        SampledCase{"WeightsInPixelShader", true, fetch1D().opcode(kFetchGetWeights),
                    join({k1DHead, kSize2,
                          {"\tfloat2 kc2 = float2(kc, 0.5);",
                           "\tkt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc2));",
                           "\tkt.x = frac(kc * float(ktd.x) - 0.5);"}})},
        SampledCase{"WeightsInVertexShader", false, fetch1D().opcode(kFetchGetWeights),
                    join({k1DHead, kSize2,
                          {"\tfloat2 kc2 = float2(kc, 0.5);", "\tkt.x = frac(kc * float(ktd.x) - 0.5);"}})},
        SampledCase{"LodQuery", true, fetch1D().opcode(kFetchGetComputedLod),
                    join({k1DHead,
                          {"\tfloat2 kc2 = float2(kc, 0.5);",
                           "\tkt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc2);"}})}),
    caseName);

// A weight is the position between two texel centers, hence the 0.5: at width 10, kc = 0.3 gives 3
// - 0.5 = 2.5 and a fraction of 0.5, halfway between the third and fourth texels. Texel
// coordinates are normalized first even though the weights multiply the size back in, because the
// level query needs normalized ones. A vertex shader has no derivatives, so its level query gives
// 0.0 and its weights leave w alone.
INSTANTIATE_TEST_SUITE_P(
    Queries2D, SampledFetchTest,
    testing::Values(
        SampledCase{"WeightsInPixelShader", true, fetch2D().opcode(kFetchGetWeights),
                    join({k2DHead, kSize2,
                          {"\tkt.xy = frac(kc * float2(ktd) - 0.5);",
                           "\tkt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));"}})},
        SampledCase{"WeightsInVertexShader", false, fetch2D().opcode(kFetchGetWeights),
                    join({k2DHead, kSize2, {"\tkt.xy = frac(kc * float2(ktd) - 0.5);"}})},
        SampledCase{"WeightsOfTexelCoordinates", true, fetch2D().opcode(kFetchGetWeights).unnormalized(),
                    join({k2DHead, kSize2,
                          {"\tkc /= float2(ktd);", "\tkt.xy = frac(kc * float2(ktd) - 0.5);",
                           "\tkt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));"}})},
        SampledCase{"LodQueryInPixelShader", true, fetch2D().opcode(kFetchGetComputedLod),
                    join({k2DHead, {"\tkt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc);"}})},
        SampledCase{"LodQueryInVertexShader", false, fetch2D().opcode(kFetchGetComputedLod),
                    join({k2DHead, {"\tkt.x = 0.0;"}})}),
    caseName);

// Three source components are needed: x and y are the position on a face and z selects the face.
TextureFetch fetchCube() { return TextureFetch().dimension(tzshaders::kDimensionCube).source(1, "xyz"); }

// kc is still in face form here. Every cube case then turns it into a direction with
// tz_CubeDirection, and that call has to come after all arithmetic on the face coordinates.
const Lines kCubeHead = {"\tfloat3 kc = r1.xyz;", "\tTextureCube<float4> kto = tz_TexCube[kti];"};

// Offsets in x and y need the face size, but one in z is added to kc.z directly, so offsets(0, 0,
// -3) gives -1.5 with no size query. Unnormalized coordinates and offsets are combined in one
// division. The level query drops offsets, and weights give only the level fraction in w, which a
// vertex shader leaves out too; the coordinate is still converted there although nothing reads it.
INSTANTIATE_TEST_SUITE_P(
    Cube, SampledFetchTest,
    testing::Values(
        SampledCase{"NormalizedWithoutOffsetsQueriesNoSize", true, fetchCube(),
                    join({kCubeHead,
                          {"\tkc = tz_CubeDirection(kc);", "\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"UnnormalizedDividesFaceCoordinates", true, fetchCube().unnormalized(),
                    join({kCubeHead, kSize2,
                          {"\tkc.xy /= float2(ktd);", "\tkc = tz_CubeDirection(kc);",
                           "\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"OffsetsMoveWithinTheFace", true, fetchCube().offsets(2, -2),
                    join({kCubeHead, kSize2,
                          {"\tkc.xy += float2(1, -1) / float2(ktd);", "\tkc = tz_CubeDirection(kc);",
                           "\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"UnnormalizedWithOffsetsAndFaceOffset", true, fetchCube().unnormalized().offsets(1, 0, 4),
                    join({kCubeHead, kSize2,
                          {"\tkc.xy = (kc.xy + float2(0.5, 0)) / float2(ktd);", "\tkc.z += 2;",
                           "\tkc = tz_CubeDirection(kc);", "\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"FaceOffsetAloneQueriesNoSize", true, fetchCube().offsets(0, 0, -3),
                    join({kCubeHead,
                          {"\tkc.z += -1.5;", "\tkc = tz_CubeDirection(kc);",
                           "\tkt = kto.SampleLevel(kts, kc, 0.0);"}})},
        SampledCase{"GradientsUseThreeComponents", true, fetchCube().registerGradients().lodBias(-16),
                    join({kCubeHead,
                          {"\tkc = tz_CubeDirection(kc);",
                           "\tkt = kto.SampleGrad(kts, kc, tzGradH.xyz * 0.5, tzGradV.xyz * 0.5);"}})},
        SampledCase{"LodQueryIgnoresOffsets", true, fetchCube().opcode(kFetchGetComputedLod).offsets(2, 2, 2),
                    join({kCubeHead,
                          {"\tkc = tz_CubeDirection(kc);",
                           "\tkt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc);"}})},
        SampledCase{"WeightsGiveOnlyTheLodFraction", true, fetchCube().opcode(kFetchGetWeights),
                    join({kCubeHead,
                          {"\tkc = tz_CubeDirection(kc);",
                           "\tkt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));"}})},
        SampledCase{"UnnormalizedWeightsStillConvert", false, fetchCube().opcode(kFetchGetWeights).unnormalized(),
                    join({kCubeHead, kSize2, {"\tkc.xy /= float2(ktd);", "\tkc = tz_CubeDirection(kc);"}})}),
    caseName);

// The reversed swizzle zyx makes it visible that the source order is carried into kc.
TextureFetch fetch3D() { return TextureFetch().dimension(tzshaders::kDimension3D).source(1, "zyx"); }

// The two run-time paths of a 3D fetch around their differing lines.
Lines threeD(const Lines& adjustment, const Lines& stackedResult, const Lines& volumeResult) {
  // The top bit of kti tells at run time whether the texture is a stack of 2D layers or a true
  // volume, and is masked off before indexing. The two objects have different types, so each
  // branch declares its own kto and ktd. A layer is chosen by index, not by a normalized depth:
  // with 8 layers, z = 0.4375 gives 3.5 - 0.5 = 3. That needs ktd.z, so the size is queried even
  // without offsets. Only x and y go through tz_GuestSize.
  return join({{"\tfloat3 kc = r1.zyx;", "\t[branch] if ((kti & 0x80000000u) != 0)", "\t{",
                "\t\tTexture2DArray<float4> kto = tz_Tex2DArray[kti & 0x7FFFFFFFu];", "\t\tuint3 ktd;",
                "\t\tkto.GetDimensions(ktd.x, ktd.y, ktd.z);", "\t\tktd.xy = tz_GuestSize(ktd.xy, 3);"},
               adjustment,
               {"\t\tfloat3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);"},
               stackedResult,
               {"\t}", "\telse", "\t{", "\t\tTexture3D<float4> kto = tz_Tex3D[kti];", "\t\tuint3 ktd;",
                "\t\tkto.GetDimensions(ktd.x, ktd.y, ktd.z);", "\t\tktd.xy = tz_GuestSize(ktd.xy, 3);"},
               adjustment,
               volumeResult,
               {"\t}"}});
}

// The adjustment lines are the same in both branches because they work on normalized kc, before
// kcl is formed. The sampling lines differ: an array takes kcl and two-component gradients, a
// volume takes kc and three. The level query on an array gets kc.xy, since the layer has no part
// in choosing a level. Unlike in 2D, an offset in z alone counts here.
INSTANTIATE_TEST_SUITE_P(
    ThreeDimensional, SampledFetchTest,
    testing::Values(
        SampledCase{"StackedOrVolume", true, fetch3D(),
                    threeD({}, {"\t\tkt = kto.SampleLevel(kts, kcl, 0.0);"},
                           {"\t\tkt = kto.SampleLevel(kts, kc, 0.0);"})},
        SampledCase{"ComputedLod", true, fetch3D().computedLod(),
                    threeD({}, {"\t\tkt = kto.Sample(kts, kcl);"}, {"\t\tkt = kto.Sample(kts, kc);"})},
        SampledCase{"OffsetZAloneCounts", true, fetch3D().offsets(0, 0, 2),
                    threeD({"\t\tkc += float3(0, 0, 1) / float3(ktd);"},
                           {"\t\tkt = kto.SampleLevel(kts, kcl, 0.0);"},
                           {"\t\tkt = kto.SampleLevel(kts, kc, 0.0);"})},
        SampledCase{"UnnormalizedOffsetsAndGradients", true,
                    fetch3D().unnormalized().offsets(2, 0, -2).registerGradients().lodBias(16),
                    threeD({"\t\tkc /= float3(ktd);", "\t\tkc += float3(1, 0, -1) / float3(ktd);"},
                           {"\t\tkt = kto.SampleGrad(kts, kcl, tzGradH.xy * 2, tzGradV.xy * 2);"},
                           {"\t\tkt = kto.SampleGrad(kts, kc, tzGradH.xyz * 2, tzGradV.xyz * 2);"})},
        SampledCase{"LodQueryInPixelShader", true, fetch3D().opcode(kFetchGetComputedLod),
                    threeD({}, {"\t\tkt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc.xy);"},
                           {"\t\tkt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc);"})},
        SampledCase{"LodQueryInVertexShader", false, fetch3D().opcode(kFetchGetComputedLod),
                    threeD({}, {"\t\tkt.x = 0.0;"}, {"\t\tkt.x = 0.0;"})},
        SampledCase{"WeightsInPixelShader", true, fetch3D().opcode(kFetchGetWeights),
                    threeD({},
                           {"\t\tkt.xyz = frac(kc * float3(ktd) - 0.5);",
                            "\t\tkt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc.xy));"},
                           {"\t\tkt.xyz = frac(kc * float3(ktd) - 0.5);",
                            "\t\tkt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));"})},
        SampledCase{"WeightsInVertexShader", false, fetch3D().opcode(kFetchGetWeights),
                    threeD({}, {"\t\tkt.xyz = frac(kc * float3(ktd) - 0.5);"},
                           {"\t\tkt.xyz = frac(kc * float3(ktd) - 0.5);"})}),
    caseName);

TEST(TextureFetchEmission, WholeBlockWritesTheResultThroughTheDestinationSwizzle) {
  ShaderProgram program = vertexProgram().program();
  ShaderTranslator t(program);
  // Starting at indent 1 shows that the block is written relative to the caller's depth, and the
  // check at the end that the depth is given back unchanged.
  t.indent = 1;
  t.samplerBindingOf[kSlot] = 2;
  // The destination swizzle names the source of each component in turn, so zyx1 writes kt.z to x,
  // kt.y to y, kt.x to z and the constant 1.0 to w.
  emitTextureFetch(t, fetch2D().fetchConstant(31).dest(7, "zyx1").words(), kSlot);
  EXPECT_EQ(splitLines(t.out), (Lines{"\t{", "\t\tuint kti = tz_TexIndex(31);",
                                      "\t\tSamplerState kts = tz_VSSamplerState(2);",
                                      "\t\tfloat4 kt = float4(0.0, 0.0, 0.0, 0.0);", "\t\tfloat2 kc = r1.xy;",
                                      "\t\tTexture2D<float4> kto = tz_Tex2D[kti];",
                                      "\t\tkt = kto.SampleLevel(kts, kc, 0.0);", "\t\tr7.x = kt.z;",
                                      "\t\tr7.y = kt.y;", "\t\tr7.z = kt.x;", "\t\tr7.w = 1.0;", "\t}"}));
  EXPECT_EQ(t.indent, 1u);
  EXPECT_EQ(t.error, "");
}

TEST(TextureFetchEmission, RelativeRegistersUseTheLoopIndex) {
  ShaderProgram program = pixelProgram().program();
  Emitted e = emitOne(program, fetch2D().sourceRelative().dest(3, "x___").destRelative().words(), true);
  ASSERT_EQ(e.lines.size(), 9u);
  EXPECT_EQ(e.lines[4], "\tfloat2 kc = r[(1 + aL) & 63].xy;");
  EXPECT_EQ(e.lines[7], "\tr[(3 + aL) & 63].x = kt.x;");
}

TEST(TextureFetchEmission, PredicatedFetchOpensItsGuardFirst) {
  ShaderProgram program = pixelProgram().program();
  ShaderTranslator t(program);
  t.indent = 1;
  t.samplerBindingOf[kSlot] = 0;
  // predicated(false) asks for p0 to be false, which gives the negated condition. The fetch keeps
  // its own braces inside the guard, two tabs deep.
  emitTextureFetch(t, fetch2D().dest(0, "____").predicated(false).words(), kSlot);
  Lines lines = splitLines(t.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\tif (!p0)");
  EXPECT_EQ(lines[1], "\t{");
  EXPECT_EQ(lines[2], "\t\t{");
  EXPECT_EQ(lines.back(), "\t\t}");
  // The guard stays open for the next instruction with the same predicate.
  EXPECT_EQ(t.openGuard, 0);
  // The indent went from 1 to 2 and stays there, as the guard's closing brace has not been
  // written. Whoever emits the next instruction has to continue at this depth or close the guard
  // first.
  EXPECT_EQ(t.indent, 2u);
}

TEST(TextureFetchEmission, WithoutRenderScaleSizesStayHostSizes) {
  ShaderProgram program = pixelProgram().renderScale(false).program();
  // An unnormalized fetch is used because it must query the size; a plain one would pass without
  // ever reaching the code in question.
  Emitted e = emitOne(program, fetch2D().unnormalized().dest(0, "____").words());
  EXPECT_EQ(std::count(e.lines.begin(), e.lines.end(), "\tkto.GetDimensions(ktd.x, ktd.y);"), 1);
  for (const std::string& line : e.lines) EXPECT_EQ(line.find("tz_GuestSize"), std::string::npos) << line;
}

TEST(TextureFetchEmission, GradientsQueryInPixelShaderTakesDerivatives) {
  ShaderProgram program = pixelProgram().program();
  // Only the coordinate matters to this query, so the block has no texture index, sampler or
  // texture object. The result still goes through the destination swizzle.
  Emitted e = emitOne(program, TextureFetch(kFetchGetGradients).source(2, "wx").dest(4, "xyzw").words());
  EXPECT_EQ(e.lines, (Lines{"{", "\tfloat2 kc = r2.wx;",
                            "\tfloat4 kt = tz_Gradients(kc);",
                            "\tr4.x = kt.x;", "\tr4.y = kt.y;", "\tr4.z = kt.z;", "\tr4.w = kt.w;", "}"}));
}

TEST(TextureFetchEmission, GradientsQueryInVertexShaderYieldsZeros) {
  ShaderProgram program = vertexProgram().program();
  // With no derivatives in this stage the result is a zero vector, but the selected registers are
  // still written, so old values do not remain in them. The unselected z and w are left alone.
  Emitted e = emitOne(program, TextureFetch(kFetchGetGradients).source(2, "xy").dest(4, "xy__").words());
  EXPECT_EQ(e.lines, (Lines{"{", "\tfloat2 kc = r2.xy;", "\tfloat4 kt = float4(0.0, 0.0, 0.0, 0.0);",
                            "\tr4.x = kt.x;", "\tr4.y = kt.y;", "}"}));
}

TEST(TextureFetchEmission, BorderColorFractionWritesZerosToSelectedComponents) {
  ShaderProgram program = pixelProgram().program();
  // No block and no kt here: each selected component is assigned directly from a zero vector, y is
  // skipped, and the 1 in the swizzle still yields 1.0.
  Emitted e = emitOne(program, TextureFetch(kFetchGetBorderColorFraction).dest(2, "x_z1").words());
  EXPECT_EQ(e.lines, (Lines{"r2.x = float4(0.0, 0.0, 0.0, 0.0).x;", "r2.z = float4(0.0, 0.0, 0.0, 0.0).z;",
                            "r2.w = 1.0;"}));
  EXPECT_EQ(e.error, "");
}

struct SetCase {
  uint32_t opcode;
  // One component for the level and three for a gradient, matching the float and float3 they are
  // assigned to.
  const char* components;
  const char* expected;
};

class SetRegisterStateTest : public testing::TestWithParam<SetCase> {};

// These opcodes only store state that later fetches read, so the output is a single assignment
// without braces, sampler or destination write.
TEST_P(SetRegisterStateTest, AssignsFromTheSwizzledSource) {
  ShaderProgram program = pixelProgram().program();
  Emitted e = emitOne(program, TextureFetch(GetParam().opcode).source(3, GetParam().components).words());
  EXPECT_EQ(e.lines, Lines{GetParam().expected});
}

INSTANTIATE_TEST_SUITE_P(TextureFetchEmission, SetRegisterStateTest,
                         testing::Values(SetCase{kFetchSetLod, "w", "tzTexLod = r3.w;"},
                                         SetCase{kFetchSetGradientsH, "zyx", "tzGradH = r3.zyx;"},
                                         SetCase{kFetchSetGradientsV, "xyw", "tzGradV = r3.xyw;"}));

TEST(TextureFetchEmission, SetLodFromRelativeSource) {
  ShaderProgram program = vertexProgram().program();
  // The same wrapped index as for a sampled source, and a vertex shader may set the level as well.
  Emitted e = emitOne(program, TextureFetch(kFetchSetLod).source(9, "y").sourceRelative().words(), true);
  EXPECT_EQ(e.lines, Lines{"tzTexLod = r[(9 + aL) & 63].y;"});
}

TEST(TextureFetchEmission, SampledFetchWithoutSamplerBindingFails) {
  ShaderProgram program = pixelProgram().program();
  ShaderTranslator t(program);
  // The translator is used directly because emitOne would supply a binding. The check comes before
  // any output, so no half-written block is left in out.
  emitTextureFetch(t, fetch2D().words(), kSlot);
  EXPECT_EQ(t.error, "texture fetch at 5 has no sampler binding");
  EXPECT_EQ(t.out, "");
}

TEST(TextureFetchEmission, OpcodeOutsideTheFamilyFails) {
  ShaderProgram program = pixelProgram().program();
  // The message holds both the opcode, 2, and the slot, 5. A binding is present, so the failure
  // comes from the opcode alone.
  Emitted e = emitOne(program, TextureFetch().opcode(2).words());
  EXPECT_EQ(e.error, "unknown fetch opcode 2 at 5");
  EXPECT_TRUE(e.lines.empty());
}

}  // namespace
}  // namespace quillwork
