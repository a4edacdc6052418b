/*
 * Checks the HLSL that fetch instructions turn into, starting from a short textual notation. Each
 * test hands a program to the translator and compares generated statements with expected text, so
 * a changed temporary name or statement order fails as surely as a changed meaning. Sampled
 * fetches are driven by tables whose cases hold just the varying middle of a block, while the
 * shared test supplies the head and the closing brace. The later tests spell out whole blocks or
 * whole programs, covering result writes, sampler bindings, relative registers, predicates,
 * queries, register state and a refused opcode.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/hlsl_expectation.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

using test::firstBlock;
using test::mainStatements;
using test::pixelProgram;
using test::ProgramTranslation;
using test::translateNotation;
using test::vertexProgram;

// ---------------------------------------------------------------------------
// Sampled fetches: texture fetches, LOD and weights queries

struct SampledCase {
  // Ends up in the test's name through caseName, so it must be unique within its own
  // instantiation. The same name may return in another one: WeightsInPixelShader appears in the
  // 1D, 2D and 3D tables, and the instantiation's prefix keeps them apart.
  const char* name;
  // Picks the program kind, and with it the PS or VS sampler accessor in the expected head. It
  // also decides what sampling is possible: implicit derivatives exist for pixel shaders, so the
  // same "clod" fetch becomes Sample in a pixel shader and SampleLevel with 0.0 in a vertex
  // shader.
  bool pixel;
  // The constant must be 3 because the expected head spells out tz_TexIndex(3). In the operands,
  // bias counts sixteenths of a level and offsets count half texels: bias=8 gives 0.5, bias=-16
  // gives -1, offx=2 gives 1 and offy=3 gives 1.5. With register gradients the bias becomes a
  // factor of two to that power, so bias=8 scales by 1.4142135 and bias=-64 by 2 to the -4, which
  // is 0.0625.
  const char* fetch;  // with fetch constant 3 and no destination component, so the block ends with its result
  // Written without the block's own indentation, since the test removes the common margin and adds
  // one level back. Nested lines, as in the 3D branches, must keep their indentation relative to
  // the first line. The order of statements matters: coordinates are read first, divided by the
  // size if they are in texels, then offset, and only then sampled.
  const char* core;   // what the block holds after its fixed head
};

// Shared by six tables, one per topic, which differ mainly in how the coordinate kc is prepared. A
// 1D fetch adds 0.5 as its second coordinate. A cube fetch applies tz_CubeDirection last, because
// division and offsets act on face coordinates and would mean something else on a direction. A 3D
// fetch has two branches that both assign kt, and the array branch turns z into a layer: with 4
// layers, 0.625 * 4 - 0.5 gives layer 2.
class SampledFetchTest : public testing::TestWithParam<SampledCase> {};

// The block reads the descriptor index and the sampler of the fetch's
// binding, then the coordinates and the sampling the case is about.
TEST_P(SampledFetchTest, EmitsCoordinatesAndSampling) {
  const SampledCase& c = GetParam();
  // The program holds a single fetch, so the first block of its main statements is the one under
  // test. For SmallestBias the notation is "exec", a line break and "tfetch r0.____ r1.xy fc=3
  // bias=1".
  ProgramTranslation r =
      translateNotation(fmt::format("exec\n  {}", c.fetch), c.pixel ? pixelProgram() : vertexProgram());
  // Stops on a refused program, so that the translator's own message is reported instead of a text
  // difference against nothing.
  ASSERT_TRUE(r.ok) << r.error;
  // In the format string a doubled brace stands for one literal brace; the lone pair is filled
  // with PS or VS. The sampler index is 0 although the fetch constant is 3, because bindings are
  // numbered separately from constants. kt starts as zeros and some cores rely on that:
  // UnnormalizedWeightsStillConvert never assigns it, so its result is zero in all components.
  std::string expected = fmt::format("{{\n\tuint kti = tz_TexIndex(3);\n\tSamplerState kts = tz_{}SamplerState(0);\n"
                                     "\tfloat4 kt = float4(0.0, 0.0, 0.0, 0.0);\n",
                                     c.pixel ? "PS" : "VS");
  // Each line of the core is placed one level inside the block. The head ends in a newline and
  // every added line brings its own, so the closing brace below starts on a fresh line.
  for (const std::string& line : test::splitLines(test::dedent(c.core))) expected += "\t" + line + "\n";
  // The brace is appended outside fmt::format, so here it is written once rather than doubled.
  // Comparing the complete block also catches extra statements, such as a size query for a fetch
  // that does not need one.
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), expected + "}\n");
}

// Replaces GoogleTest's default numbering, so a failure reads
// SamplingMethod/SampledFetchTest.EmitsCoordinatesAndSampling/SmallestBias and reordering a table
// renames nothing. GoogleTest accepts only letters, digits and underscores in such a name, which
// is why the case names are written as one word.
std::string caseName(const testing::TestParamInfo<SampledCase>& info) { return info.param.name; }

// How the LOD mode bits and the bias choose the sampling method.
INSTANTIATE_TEST_SUITE_P(SamplingMethod, SampledFetchTest, testing::Values(
    SampledCase{"LevelZeroWithoutLodBits", true, "tfetch r0.____ r1.xy fc=3", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"ComputedLodSamples", true, "tfetch r0.____ r1.xy fc=3 clod", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.Sample(kts, kc);
    )"},
    SampledCase{"ComputedLodWithBiasClampsIt", true, "tfetch r0.____ r1.xy fc=3 clod bias=8", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleBias(kts, kc, clamp(0.5, -16.0, 15.99));
    )"},
    SampledCase{"ComputedAndRegisterLodAddTheBias", true, "tfetch r0.____ r1.xy fc=3 clod rlod bias=8", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleBias(kts, kc, clamp(tzTexLod + 0.5, -16.0, 15.99));
    )"},
    SampledCase{"ComputedAndRegisterLodWithoutBias", true, "tfetch r0.____ r1.xy fc=3 clod rlod", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleBias(kts, kc, clamp(tzTexLod, -16.0, 15.99));
    )"},
    SampledCase{"RegisterLodIsTheLevel", true, "tfetch r0.____ r1.xy fc=3 rlod", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleLevel(kts, kc, tzTexLod);
    )"},
    SampledCase{"RegisterLodWithNegativeBias", true, "tfetch r0.____ r1.xy fc=3 rlod bias=-4", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleLevel(kts, kc, tzTexLod + -0.25);
    )"},
    SampledCase{"BiasAloneIsTheLevel", true, "tfetch r0.____ r1.xy fc=3 bias=-16", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleLevel(kts, kc, -1);
    )"},
    SampledCase{"SmallestBias", true, "tfetch r0.____ r1.xy fc=3 bias=1", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleLevel(kts, kc, 0.0625);
    )"},
    SampledCase{"RegisterGradients", true, "tfetch r0.____ r1.xy fc=3 rgrad", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleGrad(kts, kc, tzGradH.xy, tzGradV.xy);
    )"},
    SampledCase{"RegisterGradientsScaledByTwoToTheBias", true, "tfetch r0.____ r1.xy fc=3 rgrad bias=16", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleGrad(kts, kc, tzGradH.xy * 2, tzGradV.xy * 2);
    )"},
    SampledCase{"GradientScaleInShortestFloatForm", true, "tfetch r0.____ r1.xy fc=3 rgrad bias=8", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleGrad(kts, kc, tzGradH.xy * 1.4142135, tzGradV.xy * 1.4142135);
    )"},
    SampledCase{"NegativeBiasShrinksGradients", true, "tfetch r0.____ r1.xy fc=3 rgrad bias=-64", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleGrad(kts, kc, tzGradH.xy * 0.0625, tzGradV.xy * 0.0625);
    )"},
    SampledCase{"RegisterGradientsWinOverLodBits", true, "tfetch r0.____ r1.xy fc=3 clod rlod rgrad", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleGrad(kts, kc, tzGradH.xy, tzGradV.xy);
    )"},
    SampledCase{"VertexShaderIgnoresComputedLod", false, "tfetch r0.____ r1.xy fc=3 clod", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"VertexShaderIgnoresComputedLodWithBias", false, "tfetch r0.____ r1.xy fc=3 clod bias=8", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleLevel(kts, kc, 0.5);
    )"}),
    caseName);

// Texel coordinates, offsets and the size queries they need.
INSTANTIATE_TEST_SUITE_P(Addressing, SampledFetchTest, testing::Values(
    SampledCase{"OffsetXDividedByGuestSize", true, "tfetch r0.____ r1.xy fc=3 offx=2", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kc += float2(1, 0) / float2(ktd);
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"OffsetYAloneCountsIn2D", true, "tfetch r0.____ r1.xy fc=3 offy=3", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kc += float2(0, 1.5) / float2(ktd);
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"OffsetZIsIgnoredIn2D", true, "tfetch r0.____ r1.xy fc=3 offz=4", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"UnnormalizedDividesBySize", true, "tfetch r0.____ r1.xy fc=3 unnorm", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kc /= float2(ktd);
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"UnnormalizedThenOffsets", true, "tfetch r0.____ r1.xy fc=3 unnorm offx=-1 offy=-16", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kc /= float2(ktd);
      kc += float2(-0.5, -8) / float2(ktd);
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"SourceSwizzleSelectsComponents", true, "tfetch r0.____ r6.wz fc=3", R"(
      float2 kc = r6.wz;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"}),
    caseName);

// 1D textures are bound as N x 1 2D textures.
INSTANTIATE_TEST_SUITE_P(OneDimensional, SampledFetchTest, testing::Values(
    SampledCase{"SamplesTheCentreRow", true, "tfetch r0.____ r2.y fc=3 dim=1d", R"(
      float kc = r2.y;
      Texture2D<float4> kto = tz_Tex2D[kti];
      float2 kc2 = float2(kc, 0.5);
      kt = kto.SampleLevel(kts, kc2, 0.0);
    )"},
    SampledCase{"GradientsUseTwoComponents", true, "tfetch r0.____ r2.y fc=3 dim=1d rgrad", R"(
      float kc = r2.y;
      Texture2D<float4> kto = tz_Tex2D[kti];
      float2 kc2 = float2(kc, 0.5);
      kt = kto.SampleGrad(kts, kc2, tzGradH.xy, tzGradV.xy);
    )"},
    SampledCase{"UnnormalizedWithOffsetUsesWidth", true, "tfetch r0.____ r2.y fc=3 dim=1d unnorm offx=1", R"(
      float kc = r2.y;
      Texture2D<float4> kto = tz_Tex2D[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kc /= float(ktd.x);
      kc += 0.5 / float(ktd.x);
      float2 kc2 = float2(kc, 0.5);
      kt = kto.SampleLevel(kts, kc2, 0.0);
    )"},
    SampledCase{"OffsetYIsIgnored", true, "tfetch r0.____ r2.y fc=3 dim=1d offy=4", R"(
      float kc = r2.y;
      Texture2D<float4> kto = tz_Tex2D[kti];
      float2 kc2 = float2(kc, 0.5);
      kt = kto.SampleLevel(kts, kc2, 0.0);
    )"},
    SampledCase{"WeightsInPixelShader", true, "getweights r0.____ r2.y fc=3 dim=1d", R"(
      float kc = r2.y;
      Texture2D<float4> kto = tz_Tex2D[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      float2 kc2 = float2(kc, 0.5);
      kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc2));
      kt.x = frac(kc * float(ktd.x) - 0.5);
    )"},
    SampledCase{"WeightsInVertexShader", false, "getweights r0.____ r2.y fc=3 dim=1d", R"(
      float kc = r2.y;
      Texture2D<float4> kto = tz_Tex2D[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      float2 kc2 = float2(kc, 0.5);
      kt.x = frac(kc * float(ktd.x) - 0.5);
    )"},
    SampledCase{"LodQuery", true, "getlod r0.____ r2.y fc=3 dim=1d", R"(
      float kc = r2.y;
      Texture2D<float4> kto = tz_Tex2D[kti];
      float2 kc2 = float2(kc, 0.5);
      kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc2);
    )"}),
    caseName);

// Weights are the fractions a bilinear filter would use, measured from texel centres, hence the
// 0.5 taken off. On a width of 8, a coordinate of 0.5 gives 0.5 * 8 - 0.5 = 3.5 and a weight of
// 0.5, while 0.3125 gives 2 and a weight of 0, exactly on a centre. Texel coordinates are
// normalized first and scaled back afterwards: 2.5 becomes 0.3125 and again yields 0. The LOD part
// needs derivatives, so a vertex shader leaves w at its initial zero and answers a LOD query with
// 0.0.
INSTANTIATE_TEST_SUITE_P(Queries2D, SampledFetchTest, testing::Values(
    SampledCase{"WeightsInPixelShader", true, "getweights r0.____ r1.xy fc=3", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kt.xy = frac(kc * float2(ktd) - 0.5);
      kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));
    )"},
    SampledCase{"WeightsInVertexShader", false, "getweights r0.____ r1.xy fc=3", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kt.xy = frac(kc * float2(ktd) - 0.5);
    )"},
    SampledCase{"WeightsOfTexelCoordinates", true, "getweights r0.____ r1.xy fc=3 unnorm", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kc /= float2(ktd);
      kt.xy = frac(kc * float2(ktd) - 0.5);
      kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));
    )"},
    SampledCase{"LodQueryInPixelShader", true, "getlod r0.____ r1.xy fc=3", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc);
    )"},
    SampledCase{"LodQueryInVertexShader", false, "getlod r0.____ r1.xy fc=3", R"(
      float2 kc = r1.xy;
      Texture2D<float4> kto = tz_Tex2D[kti];
      kt.x = 0.0;
    )"}),
    caseName);

// Only a texture fetch offsets a cube; x and y move within the face, z the face coordinate.
INSTANTIATE_TEST_SUITE_P(Cube, SampledFetchTest, testing::Values(
    SampledCase{"NormalizedWithoutOffsetsQueriesNoSize", true, "tfetch r0.____ r1.xyz fc=3 dim=cube", R"(
      float3 kc = r1.xyz;
      TextureCube<float4> kto = tz_TexCube[kti];
      kc = tz_CubeDirection(kc);
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"UnnormalizedDividesFaceCoordinates", true, "tfetch r0.____ r1.xyz fc=3 dim=cube unnorm", R"(
      float3 kc = r1.xyz;
      TextureCube<float4> kto = tz_TexCube[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kc.xy /= float2(ktd);
      kc = tz_CubeDirection(kc);
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"OffsetsMoveWithinTheFace", true, "tfetch r0.____ r1.xyz fc=3 dim=cube offx=2 offy=-2", R"(
      float3 kc = r1.xyz;
      TextureCube<float4> kto = tz_TexCube[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kc.xy += float2(1, -1) / float2(ktd);
      kc = tz_CubeDirection(kc);
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"UnnormalizedWithOffsetsAndFaceOffset", true, "tfetch r0.____ r1.xyz fc=3 dim=cube unnorm offx=1 offz=4", R"(
      float3 kc = r1.xyz;
      TextureCube<float4> kto = tz_TexCube[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kc.xy = (kc.xy + float2(0.5, 0)) / float2(ktd);
      kc.z += 2;
      kc = tz_CubeDirection(kc);
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"FaceOffsetAloneQueriesNoSize", true, "tfetch r0.____ r1.xyz fc=3 dim=cube offz=-3", R"(
      float3 kc = r1.xyz;
      TextureCube<float4> kto = tz_TexCube[kti];
      kc.z += -1.5;
      kc = tz_CubeDirection(kc);
      kt = kto.SampleLevel(kts, kc, 0.0);
    )"},
    SampledCase{"GradientsUseThreeComponents", true, "tfetch r0.____ r1.xyz fc=3 dim=cube rgrad bias=-16", R"(
      float3 kc = r1.xyz;
      TextureCube<float4> kto = tz_TexCube[kti];
      kc = tz_CubeDirection(kc);
      kt = kto.SampleGrad(kts, kc, tzGradH.xyz * 0.5, tzGradV.xyz * 0.5);
    )"},
    SampledCase{"LodQueryIgnoresOffsets", true, "getlod r0.____ r1.xyz fc=3 dim=cube offx=2 offy=2 offz=2", R"(
      float3 kc = r1.xyz;
      TextureCube<float4> kto = tz_TexCube[kti];
      kc = tz_CubeDirection(kc);
      kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc);
    )"},
    SampledCase{"WeightsGiveOnlyTheLodFraction", true, "getweights r0.____ r1.xyz fc=3 dim=cube", R"(
      float3 kc = r1.xyz;
      TextureCube<float4> kto = tz_TexCube[kti];
      kc = tz_CubeDirection(kc);
      kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));
    )"},
    SampledCase{"UnnormalizedWeightsStillConvert", false, "getweights r0.____ r1.xyz fc=3 dim=cube unnorm", R"(
      float3 kc = r1.xyz;
      TextureCube<float4> kto = tz_TexCube[kti];
      uint2 ktd;
      kto.GetDimensions(ktd.x, ktd.y);
      ktd.xy = tz_GuestSize(ktd.xy, 3);
      kc.xy /= float2(ktd);
      kc = tz_CubeDirection(kc);
    )"}),
    caseName);

// The descriptor index tells at run time a stacked texture (a 2D array) from a volume.
INSTANTIATE_TEST_SUITE_P(ThreeDimensional, SampledFetchTest, testing::Values(
    SampledCase{"StackedOrVolume", true, "tfetch r0.____ r1.zyx fc=3 dim=3d", R"(
      float3 kc = r1.zyx;
      [branch] if ((kti & 0x80000000u) != 0)
      {
          Texture2DArray<float4> kto = tz_Tex2DArray[kti & 0x7FFFFFFFu];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
          kt = kto.SampleLevel(kts, kcl, 0.0);
      }
      else
      {
          Texture3D<float4> kto = tz_Tex3D[kti];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          kt = kto.SampleLevel(kts, kc, 0.0);
      }
    )"},
    SampledCase{"ComputedLod", true, "tfetch r0.____ r1.zyx fc=3 dim=3d clod", R"(
      float3 kc = r1.zyx;
      [branch] if ((kti & 0x80000000u) != 0)
      {
          Texture2DArray<float4> kto = tz_Tex2DArray[kti & 0x7FFFFFFFu];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
          kt = kto.Sample(kts, kcl);
      }
      else
      {
          Texture3D<float4> kto = tz_Tex3D[kti];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          kt = kto.Sample(kts, kc);
      }
    )"},
    SampledCase{"OffsetZAloneCounts", true, "tfetch r0.____ r1.zyx fc=3 dim=3d offz=2", R"(
      float3 kc = r1.zyx;
      [branch] if ((kti & 0x80000000u) != 0)
      {
          Texture2DArray<float4> kto = tz_Tex2DArray[kti & 0x7FFFFFFFu];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          kc += float3(0, 0, 1) / float3(ktd);
          float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
          kt = kto.SampleLevel(kts, kcl, 0.0);
      }
      else
      {
          Texture3D<float4> kto = tz_Tex3D[kti];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          kc += float3(0, 0, 1) / float3(ktd);
          kt = kto.SampleLevel(kts, kc, 0.0);
      }
    )"},
    SampledCase{"UnnormalizedOffsetsAndGradients", true, "tfetch r0.____ r1.zyx fc=3 dim=3d unnorm offx=2 offz=-2 rgrad bias=16", R"(
      float3 kc = r1.zyx;
      [branch] if ((kti & 0x80000000u) != 0)
      {
          Texture2DArray<float4> kto = tz_Tex2DArray[kti & 0x7FFFFFFFu];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          kc /= float3(ktd);
          kc += float3(1, 0, -1) / float3(ktd);
          float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
          kt = kto.SampleGrad(kts, kcl, tzGradH.xy * 2, tzGradV.xy * 2);
      }
      else
      {
          Texture3D<float4> kto = tz_Tex3D[kti];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          kc /= float3(ktd);
          kc += float3(1, 0, -1) / float3(ktd);
          kt = kto.SampleGrad(kts, kc, tzGradH.xyz * 2, tzGradV.xyz * 2);
      }
    )"},
    SampledCase{"LodQueryInPixelShader", true, "getlod r0.____ r1.zyx fc=3 dim=3d", R"(
      float3 kc = r1.zyx;
      [branch] if ((kti & 0x80000000u) != 0)
      {
          Texture2DArray<float4> kto = tz_Tex2DArray[kti & 0x7FFFFFFFu];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
          kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc.xy);
      }
      else
      {
          Texture3D<float4> kto = tz_Tex3D[kti];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc);
      }
    )"},
    SampledCase{"LodQueryInVertexShader", false, "getlod r0.____ r1.zyx fc=3 dim=3d", R"(
      float3 kc = r1.zyx;
      [branch] if ((kti & 0x80000000u) != 0)
      {
          Texture2DArray<float4> kto = tz_Tex2DArray[kti & 0x7FFFFFFFu];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
          kt.x = 0.0;
      }
      else
      {
          Texture3D<float4> kto = tz_Tex3D[kti];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          kt.x = 0.0;
      }
    )"},
    SampledCase{"WeightsInPixelShader", true, "getweights r0.____ r1.zyx fc=3 dim=3d", R"(
      float3 kc = r1.zyx;
      [branch] if ((kti & 0x80000000u) != 0)
      {
          Texture2DArray<float4> kto = tz_Tex2DArray[kti & 0x7FFFFFFFu];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
          kt.xyz = frac(kc * float3(ktd) - 0.5);
          kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc.xy));
      }
      else
      {
          Texture3D<float4> kto = tz_Tex3D[kti];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          kt.xyz = frac(kc * float3(ktd) - 0.5);
          kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));
      }
    )"},
    SampledCase{"WeightsInVertexShader", false, "getweights r0.____ r1.zyx fc=3 dim=3d", R"(
      float3 kc = r1.zyx;
      [branch] if ((kti & 0x80000000u) != 0)
      {
          Texture2DArray<float4> kto = tz_Tex2DArray[kti & 0x7FFFFFFFu];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
          kt.xyz = frac(kc * float3(ktd) - 0.5);
      }
      else
      {
          Texture3D<float4> kto = tz_Tex3D[kti];
          uint3 ktd;
          kto.GetDimensions(ktd.x, ktd.y, ktd.z);
          ktd.xy = tz_GuestSize(ktd.xy, 3);
          kt.xyz = frac(kc * float3(ktd) - 0.5);
      }
    )"}),
    caseName);

// ---------------------------------------------------------------------------
// Whole blocks

TEST(TextureFetch, WholeBlockWritesTheResultThroughTheDestinationSwizzle) {
  // The letters of the destination say, by position, what each component receives: x takes z, y
  // takes y, z takes x, and w takes the constant 1. The reversed order would expose a mix-up
  // between source and destination components, and the 1 shows that a constant does not read kt at
  // all.
  ProgramTranslation r = translateNotation(R"(
    exec
      tfetch r7.zyx1 r1.xy fc=31
  )", vertexProgram());
  ASSERT_TRUE(r.ok) << r.error;
  // The constant 31 reaches tz_TexIndex unchanged, while the sampler binding is still 0, the first
  // one handed out. The writes come after the sampling, one statement per written component.
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), R"(
    {
        uint kti = tz_TexIndex(31);
        SamplerState kts = tz_VSSamplerState(0);
        float4 kt = float4(0.0, 0.0, 0.0, 0.0);
        float2 kc = r1.xy;
        Texture2D<float4> kto = tz_Tex2D[kti];
        kt = kto.SampleLevel(kts, kc, 0.0);
        r7.x = kt.z;
        r7.y = kt.y;
        r7.z = kt.x;
        r7.w = 1.0;
    }
  )");
}

// Fetches share a sampler binding when their fetch constant, dimension and
// filters agree.
TEST(TextureFetch, EachDistinctSamplerHasItsOwnBinding) {
  // The second fetch differs only in its magnification filter and gets binding 1; the third agrees
  // with the first again and goes back to binding 0. The texture index stays 2 throughout, since
  // the filter belongs to the sampler and not to the texture. Each fetch has a scope of its own,
  // which lets the temporary names repeat. The first one writes r1.x, part of its own source,
  // which is harmless because kc took a copy beforehand; the later two then read the new value.
  EXPECT_HLSL(R"(
    exec_end
      tfetch r1.x___ r1.xy fc=2
      tfetch r2.x___ r1.xy fc=2 mag=1
      tfetch r3.x___ r1.xy fc=2
  )", R"(
    {
        uint kti = tz_TexIndex(2);
        SamplerState kts = tz_PSSamplerState(0);
        float4 kt = float4(0.0, 0.0, 0.0, 0.0);
        float2 kc = r1.xy;
        Texture2D<float4> kto = tz_Tex2D[kti];
        kt = kto.SampleLevel(kts, kc, 0.0);
        r1.x = kt.x;
    }
    {
        uint kti = tz_TexIndex(2);
        SamplerState kts = tz_PSSamplerState(1);
        float4 kt = float4(0.0, 0.0, 0.0, 0.0);
        float2 kc = r1.xy;
        Texture2D<float4> kto = tz_Tex2D[kti];
        kt = kto.SampleLevel(kts, kc, 0.0);
        r2.x = kt.x;
    }
    {
        uint kti = tz_TexIndex(2);
        SamplerState kts = tz_PSSamplerState(0);
        float4 kt = float4(0.0, 0.0, 0.0, 0.0);
        float2 kc = r1.xy;
        Texture2D<float4> kto = tz_Tex2D[kti];
        kt = kto.SampleLevel(kts, kc, 0.0);
        r3.x = kt.x;
    }
    return;
  )");
}

// The offset and aL are added first and the sum is masked with 63, so the index stays between 0
// and 63 whatever aL holds. With aL at 62, r[3+aL] gives 65 and wraps to register 1. Source and
// destination each carry their own offset and must both be masked.
TEST(TextureFetch, RelativeRegistersUseTheLoopIndex) {
  EXPECT_HLSL(R"(
    exec_end
      tfetch r[3+aL].x___ r[1+aL].xy
  )", R"(
    {
        uint kti = tz_TexIndex(0);
        SamplerState kts = tz_PSSamplerState(0);
        float4 kt = float4(0.0, 0.0, 0.0, 0.0);
        float2 kc = r[(1 + aL) & 63].xy;
        Texture2D<float4> kto = tz_Tex2D[kti];
        kt = kto.SampleLevel(kts, kc, 0.0);
        r[(3 + aL) & 63].x = kt.x;
    }
    return;
  )");
}

// The guard opens before the block and stays open for the next fetch with
// the same predicate.
TEST(TextureFetch, PredicatedFetchesShareOneGuard) {
  // The two fetches differ in kind: the first opens a block with its own temporaries, the second
  // is a bare assignment, and still one guard holds both. Sharing is sound because neither of them
  // changes p0. The closing return stays outside the guard, since the exec_end carries no
  // predicate and the program ends either way. The first fetch has no destination component, yet
  // its block is still written.
  EXPECT_HLSL(R"(
    exec_end
      tfetch (!p0) r0.____ r1.xy
      setlod (!p0) r0 r2.x
  )", R"(
    if (!p0)
    {
        {
            uint kti = tz_TexIndex(0);
            SamplerState kts = tz_PSSamplerState(0);
            float4 kt = float4(0.0, 0.0, 0.0, 0.0);
            float2 kc = r1.xy;
            Texture2D<float4> kto = tz_Tex2D[kti];
            kt = kto.SampleLevel(kts, kc, 0.0);
        }
        tzTexLod = r2.x;
    }
    return;
  )");
}

// Without render scaling the host sizes are the guest's.
TEST(TextureFetch, WithoutRenderScaleSizesStayHostSizes) {
  // Compared with UnnormalizedDividesBySize, the only statement that goes away is the tz_GuestSize
  // conversion. The size query itself has to stay, because texel coordinates are still divided by
  // it: on a width of 256, coordinate 64 becomes 0.25.
  EXPECT_HLSL_OF(pixelProgram().renderScale(false), R"(
    exec_end
      tfetch r0.____ r1.xy unnorm
  )", R"(
    {
        uint kti = tz_TexIndex(0);
        SamplerState kts = tz_PSSamplerState(0);
        float4 kt = float4(0.0, 0.0, 0.0, 0.0);
        float2 kc = r1.xy;
        Texture2D<float4> kto = tz_Tex2D[kti];
        uint2 ktd;
        kto.GetDimensions(ktd.x, ktd.y);
        kc /= float2(ktd);
        kt = kto.SampleLevel(kts, kc, 0.0);
    }
    return;
  )");
}

// ---------------------------------------------------------------------------
// Queries and register state

TEST(TextureFetch, GradientsQueryInPixelShaderTakesDerivatives) {
  // The query works on the coordinates alone, so the block has no texture index, sampler or
  // texture object. The swizzle is applied before the derivatives are taken: kc.x comes from r2.w
  // and kc.y from r2.x. A destination without a mask receives all four components.
  EXPECT_HLSL(R"(
    exec_end
      getgrad r4 r2.wx
  )", R"(
    {
        float2 kc = r2.wx;
        float4 kt = tz_Gradients(kc);
        r4.x = kt.x;
        r4.y = kt.y;
        r4.z = kt.z;
        r4.w = kt.w;
    }
    return;
  )");
}

// Vertex shaders have no screen-space derivatives, so the query yields zeros instead of failing
// the translation. The coordinates are still read into kc although nothing uses them, and the
// expected text has to include that line.
TEST(TextureFetch, GradientsQueryInVertexShaderYieldsZeros) {
  ProgramTranslation r = translateNotation(R"(
    exec_end
      getgrad r4.xy__ r2.xy
  )", vertexProgram());
  ASSERT_TRUE(r.ok) << r.error;
  // Only the first block is compared, which is why the return that exec_end produces is absent
  // here. The mask xy__ leaves r4.z and r4.w untouched rather than zeroing them.
  EXPECT_TEXT(firstBlock(mainStatements(r.text)), R"(
    {
        float2 kc = r2.xy;
        float4 kt = float4(0.0, 0.0, 0.0, 0.0);
        r4.x = kt.x;
        r4.y = kt.y;
    }
  )");
}

// The border colour is not modelled: the fraction reads as 0, with a warning.
TEST(TextureFetch, BorderColourFractionWritesZerosToTheSelectedComponents) {
  // The mask mixes all the kinds of component: x and z take the fraction, the underscore keeps y
  // as it was, and 1 stores a constant. The source r0.xyz does not appear in the output, because
  // no coordinate is needed for a fixed zero.
  ProgramTranslation r = translateNotation(R"(
    exec_end
      getbcf r2.x_z1 r0.xyz
  )");
  EXPECT_TRUE(test::translatesTo(r, R"(
    r2.x = float4(0.0, 0.0, 0.0, 0.0).x;
    r2.z = float4(0.0, 0.0, 0.0, 0.0).z;
    r2.w = 1.0;
    return;
  )"));
  // Comparing the whole list checks that there is exactly one warning, so a second or repeated one
  // fails too. The program still translates; the warning is the only sign that the zeros are not a
  // real result.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"getBCF is not modelled (returns 0)"});
}

// A fetch that only sets state for later fetches, paired with the one assignment it becomes. No
// texture is sampled, so there is neither a block nor a sampler binding to expect.
struct SetCase {
  // Goes below exec_end as its only instruction. The notation names a destination r0, but the
  // value goes to a translator variable, and r0 must not show up in the statement.
  const char* fetch;
  // Given without a newline or the final return, both of which the test adds. The LOD takes one
  // source component and a gradient takes three.
  const char* statement;
};

// Kept apart from SampledFetchTest because that test always expects the texture index, sampler and
// kt lines, none of which belong to these fetches.
class SetRegisterStateTest : public testing::TestWithParam<SetCase> {};

TEST_P(SetRegisterStateTest, AssignsFromTheSwizzledSource) {
  // For the first case the program "exec_end" with "setlod r0 r3.w" must give "tzTexLod = r3.w;"
  // and then "return;". The whole output is compared, so an extra write to r0 would fail.
  EXPECT_HLSL(fmt::format("exec_end\n  {}", GetParam().fetch), fmt::format("{}\nreturn;\n", GetParam().statement));
}

// The gradient sources are deliberately not in xyz order, so a dropped or reordered swizzle shows
// in the text. The last case repeats the masked relative register, this time outside a sampling
// block. No name function is passed, so GoogleTest numbers these cases from 0 and moving one
// changes its test name.
INSTANTIATE_TEST_SUITE_P(TextureFetch, SetRegisterStateTest,
                         testing::Values(SetCase{"setlod r0 r3.w", "tzTexLod = r3.w;"},
                                         SetCase{"setgradh r0 r3.zyx", "tzGradH = r3.zyx;"},
                                         SetCase{"setgradv r0 r3.xyw", "tzGradV = r3.xyw;"},
                                         SetCase{"setlod r0 r[9+aL].y", "tzTexLod = r[(9 + aL) & 63].y;"}));

// The analysis rejects an opcode outside the family before any text is
// written; the error names the slot.
TEST(TextureFetch, OpcodeOutsideTheFamilyFails) {
  // The notation can name a fetch by its bare opcode number, which makes it possible to write an
  // instruction that has no mnemonic.
  ProgramTranslation r = translateNotation(R"(
    exec_end
      fetch2 r0 r0
  )");
  // The slot in the message is 1 even though this is the first instruction of the exec, so slots
  // are not counted from the exec's own start. Keep the wording in step with the translator, as it
  // is matched here as text.
  EXPECT_TRUE(test::failsWith(r, "unknown fetch opcode 2 at 1"));
  // A failure leaves no partial HLSL behind, so a caller that overlooks the error does not end up
  // with half a shader.
  EXPECT_EQ(r.text, "");
}

}  // namespace
}  // namespace quillwork
