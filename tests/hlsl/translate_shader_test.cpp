/*
 * Runs translateShader on small containers and checks the HLSL text, the reported shader interface
 * and the error. Two helpers pack a pixel and a vertex shader and read them back as containers, so
 * the tests start from reader output, not hand-filled structs. Success is asserted before text or
 * interface is examined, because a failed result carries just its error. The failure tests build
 * their own broken containers, and the last test repeats the translations on several threads
 * against results made alone.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "container/content_hash.h"
#include "hlsl/prelude.h"
#include "hlsl/translate_shader.h"
#include "support/container_builder.h"
#include "support/microcode_builder.h"

namespace quillwork {
namespace {

using test::Alu;
using test::ContainerBuilder;
using test::Microcode;
using test::Temp;
using test::VertexFetch;

const std::string kFirstHeaderLine =
    "// Translated by quillwork (Ferrule core, Tidewater Native rework) from Xbox 360 microcode.\n";

// Both operands are the same temporary, so the register count follows from reg. What
// exportRegister means depends on the stage: 0 is a pixel output in a pixel shader, 32 draws the
// memory export warning, and 20 is unknown to a vertex shader.
Alu exportFrom(uint32_t reg, uint32_t exportRegister) {
  return Alu().vectorOp(0).dest(exportRegister, "xyzw").exportTo(exportRegister).src(1, Temp(reg)).src(2, Temp(reg));
}

// The export to 0 sets bit 0 of pixelOutputs, while the one to 32 is there for the memory export
// warning. The literal at register 3 has to come back in floatLiteralRegisters.
ShaderContainer pixelShader() {
  return ContainerBuilder::pixel()
      .microcode(Microcode().execEnd(exportFrom(0, 0), exportFrom(0, 32)).words())
      .interpolator(kUsageTexcoord, 0, 0)
      .floatLiteral(3, 1.0f, 2.0f, 3.0f, 4.0f)
      .read();
}

// The fetch stands at instruction 1, after the control flow, and vertexFetch(1, ...) binds it by
// that number. The interpolator entry ties export register 2 to TEXCOORD3, so the export to 2 is
// written as oT3.
ShaderContainer vertexShader() {
  return ContainerBuilder::vertex()
      .microcode(Microcode().execEnd(VertexFetch().source(0, 'x').dest(1, "xyzw"), exportFrom(1, 62),
                                     exportFrom(1, 2))
                     .words())
      .vertexFetch(1, kUsagePosition, 0)
      .interpolator(kUsageTexcoord, 3, 2)
      .read();
}

TEST(TranslateShader, StartsWithTheTwoHeaderLines) {
  ShaderContainer container = pixelShader();
  // Replacing the hash after the read makes the expected line independent of the microcode. The
  // short value also shows the padding to 16 digits.
  container.microcodeHash = 0x1234;
  TranslationResult result = translateShader(container);
  ASSERT_TRUE(result.ok) << result.error;
  // With a start position of 0, rfind can match just at the beginning, so this is a prefix test.
  EXPECT_EQ(result.hlsl.rfind(kFirstHeaderLine + "// Microcode hash 0000000000001234\n", 0), 0u);
}

TEST(TranslateShader, HashIsWrittenInUpperCaseHex) {
  ShaderContainer container = pixelShader();
  container.microcodeHash = 0xFEDCBA9876543210ull;
  TranslationResult result = translateShader(container);
  ASSERT_TRUE(result.ok) << result.error;
  // 35 characters are the 18 of the label with its trailing space, 16 hex digits and the newline.
  EXPECT_EQ(result.hlsl.substr(kFirstHeaderLine.size(), 35), "// Microcode hash FEDCBA9876543210\n");
}

TEST(TranslateShader, GeneratedTextFollowsTheHeaderWithThePiecesOfThePreludeItUses) {
  ShaderContainer container = pixelShader();
  TranslationResult result = translateShader(container);
  ASSERT_TRUE(result.ok) << result.error;
  // The search starts at the second header line, so it finds that line's newline; one past it is
  // the first generated character.
  size_t headers = result.hlsl.find('\n', kFirstHeaderLine.size()) + 1;
  std::string generated = result.hlsl.substr(headers);
  std::string prelude = preludeFor(generated);
  // Without this, a translation that pasted in the whole prelude could still pass the prefix check
  // below.
  ASSERT_LT(prelude.size(), preludeText().size());
  std::string start = "#define TZ_PIXEL_SHADER 1\n" + prelude + "\n";
  ASSERT_EQ(generated.rfind(start, 0), 0u);
  // Only the pieces main needs, and what they need: the prelude's own words
  // find the same pieces as main's.
  EXPECT_EQ(preludePiecesFor(generated.substr(start.size())), preludePiecesFor(generated));
  // Translation always asks for the render-scale constants.
  EXPECT_NE(generated.find("\ncbuffer TZScaleConstants : register(b3, space0)\n"), std::string::npos);
  EXPECT_EQ(generated.back(), '\n');
  // The text ends with a closing brace at the start of its line and a single newline.
  EXPECT_EQ(generated.substr(generated.size() - 3), "\n}\n");
}

// The text of a given prelude, such as the whole one, stands where the
// pieces would; nothing else changes.
TEST(TranslateShader, AGivenPreludeTakesThePlaceOfThePieces) {
  ShaderContainer container = pixelShader();
  TranslationResult pieces = translateShader(container);
  TranslationResult whole = translateShader(container, {.prelude = preludeText()});
  ASSERT_TRUE(pieces.ok && whole.ok);
  std::string prelude = preludeFor(pieces.hlsl);
  size_t at = pieces.hlsl.find(prelude);
  // replace would throw on npos, so the test stops here if the pieces do not stand in the text as
  // one run.
  ASSERT_NE(at, std::string::npos);
  std::string expected = pieces.hlsl;
  expected.replace(at, prelude.size(), preludeText());
  EXPECT_EQ(whole.hlsl, expected);
}

TEST(TranslateShader, PixelShaderInterface) {
  ShaderContainer container = pixelShader();
  TranslationResult result = translateShader(container);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.shaderInterface.stage, 1);
  // Just bit 0 is set: the export to 32 does not count as a pixel output.
  EXPECT_EQ(result.shaderInterface.pixelOutputs, 1u);
  EXPECT_EQ(result.shaderInterface.exportedInterpolators, 0u);
  EXPECT_EQ(result.shaderInterface.tempRegisters, 1u);
  EXPECT_FALSE(result.shaderInterface.generalControlFlow);
  EXPECT_FALSE(result.shaderInterface.dynamicRegisters);
  EXPECT_EQ(result.shaderInterface.bindings, ShaderBindings{});
  // Two empty lists would also compare equal, so the container must have some writes for the next
  // check to mean anything.
  ASSERT_FALSE(container.registerWrites.empty());
  EXPECT_EQ(result.shaderInterface.registerWrites, container.registerWrites);
  EXPECT_EQ(result.shaderInterface.warnings, std::vector<std::string>{"memory export is not supported (ignored)"});
  // The facts of the container itself.
  EXPECT_EQ(result.shaderInterface.microcodeHash, container.microcodeHash);
  // An instruction slot takes 12 bytes, three 32-bit words.
  EXPECT_EQ(result.shaderInterface.instructions, container.physicalSize / 12);
  EXPECT_EQ(result.shaderInterface.floatLiteralRegisters, std::vector<uint16_t>{3});
  // The container's key and the hash of everything the translation read.
  EXPECT_EQ(result.shaderInterface.containerHash, container.containerHash);
  // Rules out the equality above holding merely because both hashes are zero.
  EXPECT_NE(container.containerHash, 0u);
  EXPECT_EQ(result.shaderInterface.inputHash, inputHash(container));
}

TEST(TranslateShader, VertexShaderInterface) {
  TranslationResult result = translateShader(vertexShader());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.shaderInterface.stage, 0);
  EXPECT_EQ(result.shaderInterface.pixelOutputs, 0u);
  // The bit is the TEXCOORD index 3, not the export register 2.
  EXPECT_EQ(result.shaderInterface.exportedInterpolators, 1u << 3);
  // r0 holds the fetch index and r1 the fetched value, so two registers are needed.
  EXPECT_EQ(result.shaderInterface.tempRegisters, 2u);
  EXPECT_EQ(result.shaderInterface.bindings.vertexInputs, (std::vector<VertexInput>{VertexInput{0, kUsagePosition, 0, 0}}));
  EXPECT_TRUE(result.shaderInterface.warnings.empty());
  EXPECT_NE(result.hlsl.find("\toT3.xyzw = kvr.xyzw;\n"), std::string::npos);
}

// The NORMAL0 interpolator makes the translation fail. The fields checked afterwards must keep
// their default values, with nothing half-filled from the container.
TEST(TranslateShader, FailedResultCarriesOnlyTheError) {
  // A vertex shader: a failed result still says stage 1.
  ShaderContainer container = ContainerBuilder::vertex()
                                  .microcode(Microcode().execEnd(exportFrom(0, 62)).words())
                                  .interpolator(kUsageNormal, 0, 0)
                                  .floatLiteral(1, 0.0f, 0.0f, 0.0f, 0.0f)
                                  .read();
  TranslationResult result = translateShader(container);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "unsupported interpolator semantic NORMAL0");
  EXPECT_EQ(result.hlsl, "");
  EXPECT_EQ(result.shaderInterface.stage, 1);
  EXPECT_EQ(result.shaderInterface.exportedInterpolators, 0u);
  EXPECT_EQ(result.shaderInterface.tempRegisters, 0u);
  EXPECT_TRUE(result.shaderInterface.registerWrites.empty());
  EXPECT_TRUE(result.shaderInterface.warnings.empty());
}

TEST(TranslateShader, WarningsBeforeALaterErrorAreDropped) {
  // The memory export warns during the analysis; the export to register 20,
  // which a vertex shader does not have, fails while the body is written.
  ShaderContainer container = ContainerBuilder::vertex()
                                  .microcode(Microcode().execEnd(exportFrom(0, 32), exportFrom(0, 20)).words())
                                  .read();
  TranslationResult result = translateShader(container);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "export to unknown register 20");
  EXPECT_TRUE(result.shaderInterface.warnings.empty());
  EXPECT_EQ(result.hlsl, "");
}

TEST(TranslateShader, AnalysisErrorIsTheResultError) {
  // An exec whose block lies past the one slot of microcode.
  ShaderContainer container =
      ContainerBuilder::pixel().microcode(test::packControlFlow({test::Cf::execEnd(1, "A")})).read();
  // The block starts at slot 1, but the microcode has just slot 0, which holds the control flow
  // itself.
  TranslationResult result = translateShader(container);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "exec 0 runs past the microcode");
}

// Even indices translate the pixel shader and odd ones the vertex shader, so both stages run at
// once on shared const containers. State shared between calls could show up as text or warnings
// that differ from the lone runs.
TEST(TranslateShader, ParallelTranslationsAgree) {
  const ShaderContainer pixel = pixelShader();
  const ShaderContainer vertex = vertexShader();
  const TranslationResult pixelAlone = translateShader(pixel);
  const TranslationResult vertexAlone = translateShader(vertex);
  // Sized before the threads start: each thread writes its own element, and the vector must not
  // reallocate under them.
  std::vector<TranslationResult> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // i is captured by value because the loop goes on changing it; the other captures are
    // references to locals that outlive the join.
    threads.emplace_back([&, i] { results[i] = translateShader(i % 2 ? vertex : pixel); });
  }
  // Joining comes before the results are read, and destroying a thread that is still joinable
  // would end the program.
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < results.size(); ++i) {
    const TranslationResult& alone = i % 2 ? vertexAlone : pixelAlone;
    EXPECT_EQ(results[i].hlsl, alone.hlsl);
    EXPECT_EQ(results[i].shaderInterface.warnings, alone.shaderInterface.warnings);
  }
}

}  // namespace
}  // namespace quillwork
