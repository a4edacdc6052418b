/*
 * Checks how makeShaderProgram turns a ShaderContainer into a ShaderProgram, and how declaredBools
 * marks the bools that a constant table claims. Many tests chain ContainerBuilder calls, take the
 * container from read() and convert it; others fill a ShaderContainer by hand to control its
 * fields directly. Bool expectations start from allBits, which expands a word into 32 numbered
 * literals, and then erase the numbers a constant declares. The parameterized cases at the end
 * check the declared bits alone, as eight 32-bit words.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "container/shader_program.h"
#include "support/container_builder.h"

namespace quillwork {

// Failures list the fixed bools, "b131=1".
void PrintTo(const BoolLiterals& literals, std::ostream* out) {
  // GoogleTest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
  // namespace, so this overload has to stay outside the one below.
  literals.forEach([&](uint32_t number, bool value) { *out << " b" << number << '=' << value; });
}

namespace {

using test::ContainerBuilder;
using test::floatBits;

// Gives all 32 numbers of the word a literal, clear bits included: allBits(1, 0x2) sets 33 to true
// and 32 and 34 to 63 to false. A number that should have no literal must be erased afterwards.
BoolLiterals allBits(uint32_t word, uint32_t value) {
  BoolLiterals bits;
  for (uint32_t i = 0; i < 32; ++i) bits.set(word * 32 + i, (value >> i & 1) != 0);
  return bits;
}

TEST(ShaderProgram, LaterFloatLiteralReplacesEarlier) {
  ShaderContainer container =
      ContainerBuilder::pixel().floatLiteral(7, 1, 2, 3, 4).floatLiteral(7, 5, 6, 7, 8).floatLiteral(2, 0, 0, 0, 1).read();
  // The container still holds both entries for register 7, so it is makeShaderProgram that drops
  // the earlier one.
  ASSERT_EQ(container.floatLiterals.size(), 3u);

  ShaderProgram program = makeShaderProgram(container);
  // The result is in register order, 2 before 7, although 7 was added first. Values are compared
  // as bit patterns.
  std::vector<FloatLiterals::Entry> expected = {
      {2, {floatBits(0), floatBits(0), floatBits(0), floatBits(1)}},
      {7, {floatBits(5), floatBits(6), floatBits(7), floatBits(8)}},
  };
  EXPECT_EQ(std::vector<FloatLiterals::Entry>(program.floatLiterals.begin(), program.floatLiterals.end()), expected);
}

TEST(ShaderProgram, LaterLoopWordReplacesEarlier) {
  // The first call covers constants 3 and 4, so the second replaces only 0x20 at number 4 and
  // leaves 0x10 at number 3.
  ShaderContainer container = ContainerBuilder::vertex().loopWords(3, {0x10, 0x20}).loopWords(4, {0x30}).read();
  ShaderProgram program = makeShaderProgram(container);
  EXPECT_EQ(program.loopConstants, (std::map<uint32_t, uint32_t>{{3, 0x10}, {4, 0x30}}));
}

TEST(ShaderProgram, DeclaredPixelBoolsAreNotLiterals) {
  // Pixel bools are numbered from 128, so index 3 count 2 declares 131 and
  // 132: bits 3 and 4 of word 4.
  ShaderContainer container = ContainerBuilder::pixel().boolConstant("useFog", 3, 2).boolWords(4, {0xFFFFFFFFu}).read();
  ShaderProgram program = makeShaderProgram(container);

  BoolLiterals expected = allBits(4, 0xFFFFFFFFu);
  // A declared bool has no literal at all, which is different from a literal that is false; both
  // bits are set in the word.
  expected.erase(131);
  expected.erase(132);
  EXPECT_EQ(program.boolLiterals, expected);
}

TEST(ShaderProgram, DeclaredVertexBoolsCountFromZero) {
  ShaderContainer container =
      ContainerBuilder::vertex().boolConstant("skinned", 3, 2).boolWords(0, {0x0000001Bu, 0x2u}).read();
  ShaderProgram program = makeShaderProgram(container);

  // 0x1B sets bits 0, 1, 3 and 4. With 3 and 4 declared, 0 and 1 stay true and the other numbers
  // of the word stay false.
  BoolLiterals expected = allBits(0, 0x1Bu);
  // The second word supplies numbers 32 to 63, of which only 33 is true; the declaration does not
  // touch them.
  allBits(1, 0x2u).forEach([&](uint32_t number, bool value) { expected.set(number, value); });
  expected.erase(3);
  expected.erase(4);
  EXPECT_EQ(program.boolLiterals, expected);
}

TEST(ShaderProgram, OnlyBoolRegisterSetDeclares) {
  // The float, int and sampler registers overlap bool numbers 0 to 3, so a missing check of the
  // register set would erase literals here. The bool constant has count 0 and declares nothing,
  // not even number 5.
  ShaderContainer container = ContainerBuilder::vertex()
                                  .floatConstant("matrix", 0, 4)
                                  .intConstant("counts", 1)
                                  .samplerConstant("diffuse", 2)
                                  .boolConstant("empty", 5, 0)
                                  .boolWords(0, {0})
                                  .read();
  EXPECT_EQ(makeShaderProgram(container).boolLiterals, allBits(0, 0));
}

TEST(ShaderProgram, DeclaredNumbersPastTheBoolsAreDropped) {
  // Index 126 of a pixel shader covers 254 and 255; the rest would be past
  // the 256 bools and must not reach into anything.
  ShaderContainer container = ContainerBuilder::pixel().boolConstant("tail", 126, 8).boolWords(7, {0xC0000001u}).read();
  // Word 7 starts at number 224, so the set bits are 224, 254 and 255. The declaration starts at
  // 128 + 126 = 254 and takes away the last two, leaving 224 as the only true literal.
  BoolLiterals expected = allBits(7, 0xC0000001u);
  expected.erase(254);
  expected.erase(255);
  EXPECT_EQ(makeShaderProgram(container).boolLiterals, expected);
}

TEST(ShaderProgram, LaterBoolWordReplacesEarlierAndHighWordsAreIgnored) {
  // The reader never yields bool words above 7; a hand-made container may.
  ShaderContainer container;
  // Words 8 and 31 would start at numbers 256 and 992, past the last bool. The second entry for
  // word 2 replaces the first as a whole: ORing them would leave all 32 bits true instead of just
  // number 64.
  container.boolConstants = {{2, 0xFFFFFFFFu}, {8, 0xFFFFFFFFu}, {2, 0x1u}, {31, 1}};
  EXPECT_EQ(makeShaderProgram(container).boolLiterals, allBits(2, 0x1u));
}

TEST(ShaderProgram, PositionRegisterFollowsReadsVPos) {
  // Each call returns a fresh builder chain, so readsVPos() on the second one cannot affect the
  // first.
  auto threeInterpolators = [] {
    return ContainerBuilder::pixel()
        .interpolator(kUsageTexcoord, 0, 0)
        .interpolator(kUsageTexcoord, 1, 1)
        .interpolator(kUsageColor, 0, 2);
  };
  // -1 means no position register. With the interpolators in registers 0 to 2, the position gets
  // the next one, 3.
  EXPECT_EQ(makeShaderProgram(threeInterpolators().read()).positionRegister, -1);
  EXPECT_EQ(makeShaderProgram(threeInterpolators().readsVPos().read()).positionRegister, 3);

  // The bit means nothing to a vertex shader.
  ShaderContainer vertex;
  vertex.isPixelShader = false;
  vertex.readsVPos = true;
  // The count matches the pixel case above, so the stage is what makes the answer -1.
  vertex.pixelInterpolatorCount = 3;
  EXPECT_EQ(makeShaderProgram(vertex).positionRegister, -1);
}

TEST(ShaderProgram, VertexElementsKeepBindingTableOrder) {
  ShaderContainer container = ContainerBuilder::vertex()
                                  .emptySlots(6)
                                  .vertexFetch(5, kUsageTexcoord, 1, 0xA)
                                  .vertexFetch(1, kUsagePosition, 0)
                                  .vertexFetch(4, kUsageNormal, 0)
                                  .vertexFetch(2, kUsageColor, 0)
                                  .vertexFetch(3, kUsageTexcoord, 0)
                                  .read();
  ShaderProgram program = makeShaderProgram(container);
  ASSERT_EQ(program.vertexElements.size(), 5u);
  // The slots are in neither rising nor falling order, so sorting the elements by slot would fail
  // the test.
  uint32_t slots[] = {5, 1, 4, 2, 3};
  uint32_t usages[] = {kUsageTexcoord, kUsagePosition, kUsageNormal, kUsageColor,
                       kUsageTexcoord};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(program.vertexElements[i].slot, slots[i]) << i;
    EXPECT_EQ(program.vertexElements[i].usage, usages[i]) << i;
  }
  // Two elements have the texcoord usage; the index tells the one in slot 5 from the one in slot
  // 3, which has index 0.
  EXPECT_EQ(program.vertexElements[0].usageIndex, 1u);
}

TEST(ShaderProgram, CopiesStageMicrocodeConstantsAndInterpolators) {
  ShaderContainer container = ContainerBuilder::pixel()
                                  .slot(1, 2, 3)
                                  .slot(4, 5, 6)
                                  .floatConstant("tint", 4, 2)
                                  .samplerConstant("diffuse", 1)
                                  .interpolator(kUsageColor, 1, 3, 0xF)
                                  .read();
  ShaderProgram program = makeShaderProgram(container);
  EXPECT_TRUE(program.isPixelShader);
  // The two slots of three words each end up back to back in one flat list.
  EXPECT_EQ(program.microcode, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(program.constants.size(), 2u);
  EXPECT_EQ(program.constants[0].name, "tint");
  // Register sets are numbered 0 for bool, 1 for int, 2 for float and 3 for sampler.
  EXPECT_EQ(program.constants[0].registerSet, 2);
  EXPECT_EQ(program.constants[0].registerIndex, 4u);
  EXPECT_EQ(program.constants[0].registerCount, 2u);
  EXPECT_EQ(program.constants[1].name, "diffuse");
  EXPECT_EQ(program.constants[1].registerSet, 3);
  ASSERT_EQ(program.interpolators.size(), 1u);
  EXPECT_EQ(program.interpolators[0].usage, kUsageColor);
  EXPECT_EQ(program.interpolators[0].usageIndex, 1u);
  EXPECT_EQ(program.interpolators[0].register_, 3u);

  ShaderContainer vertex;
  vertex.isPixelShader = false;
  EXPECT_FALSE(makeShaderProgram(vertex).isPixelShader);
}

// The bool constants the constant table declares, as the renderer reads them
// from a pack and the bool rule leaves out of the literals.
struct DeclaredBoolCase {
  // Becomes part of the test's name, so it must be unique among the cases and use only characters
  // GoogleTest accepts there.
  const char* name;
  // A pixel shader's bool indices are shifted by 128, a vertex shader's are not.
  bool pixel;
  std::vector<ConstantInfo> constants;
  // Number n is bit n % 32 of word n / 32. An empty initializer leaves all eight words zero.
  std::array<uint32_t, 8> words;
};

class DeclaredBools : public testing::TestWithParam<DeclaredBoolCase> {};

TEST_P(DeclaredBools, MarkTheTableBoolConstantsOfTheStage) {
  ShaderContainer c;
  c.isPixelShader = GetParam().pixel;
  c.constants = GetParam().constants;
  EXPECT_EQ(declaredBools(c), GetParam().words);
}

// Register set 0 makes it a bool; the cases differ only in index and count.
ConstantInfo boolConstant(uint16_t index, uint16_t count) { return ConstantInfo{"b", 0, index, count}; }

// A vertex constant at 126 with count 4 covers 126 to 129: bits 30 and 31 of word 3, then bits 0
// and 1 of word 4. The same constant in a pixel shader starts at 254, fills the top two bits of
// word 7 and loses 256 and 257. Number 40 is bit 8 of word 1, hence 0x100.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeclaredBools,
    testing::Values(
        DeclaredBoolCase{"PixelIndex3Count2", true, {boolConstant(3, 2)}, {0, 0, 0, 0, 0x18, 0, 0, 0}},
        DeclaredBoolCase{"VertexIndex3Count2", false, {boolConstant(3, 2)}, {0x18, 0, 0, 0, 0, 0, 0, 0}},
        DeclaredBoolCase{
            "VertexRunsIntoPixelNumbers", false, {boolConstant(126, 4)}, {0, 0, 0, 0xC0000000u, 3, 0, 0, 0}},
        DeclaredBoolCase{
            "PixelPastTheLastBoolDropped", true, {boolConstant(126, 4)}, {0, 0, 0, 0, 0, 0, 0, 0xC0000000u}},
        DeclaredBoolCase{"CountZero", false, {boolConstant(1, 0)}, {}},
        DeclaredBoolCase{"OtherRegisterSetsIgnored",
                         false,
                         {ConstantInfo{"f", 2, 1, 1}, ConstantInfo{"i", 1, 2, 1}, ConstantInfo{"s", 3, 3, 1}},
                         {}},
        DeclaredBoolCase{
            "SeveralConstants", false, {boolConstant(0, 1), boolConstant(40, 1)}, {1, 0x100, 0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<DeclaredBoolCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillwork
