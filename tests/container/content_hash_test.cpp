/*
 * Tests the two hashes of a shader and the byte stream beneath one of them. containerHash works on
 * raw file bytes: it covers the size declared in the header when that is believable, and otherwise
 * the entire input. inputHash works on a parsed ShaderContainer: inputHashStream writes selected
 * fields into a HashStream and the hash is taken over those bytes. One test fixes the exact
 * stream, two parameterized suites change a field at a time to show which ones count, and the last
 * test runs real container bytes through both hashes.
 */
#include "container/content_hash.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "container/container_reader.h"
#include "support/container_builder.h"

namespace quillwork {
namespace {

using test::ContainerBuilder;

// Puts the words together byte by byte, so the result does not depend on the host's byte order.
// Incomplete bytes at the end are reported by the check above the loop and then left out.
std::vector<uint32_t> wordsOf(const HashStream& s) {
  const std::vector<uint8_t>& b = s.bytes();
  EXPECT_EQ(b.size() % 4, 0u);
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    words.push_back(uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24);
  }
  return words;
}

TEST(HashStream, HashOfNothingIsXxh3OfNoBytes) {
  // A literal value ties the result to the hash function itself. Tests that compare containerHash
  // with xxh3 would still pass if both changed together.
  EXPECT_EQ(HashStream().hash(), 0x2D06800538D394C2ull);
  EXPECT_EQ(xxh3(nullptr, 0), 0x2D06800538D394C2ull);
}

// Appending 64 bits writes the low half first, so it equals two 32-bit appends, low word then
// high. Text goes in as bare bytes, with no length and no NUL; a caller that needs to tell
// neighbouring strings apart has to write the lengths itself.
TEST(HashStream, AppendsLittleEndianLowHalfFirst) {
  HashStream s;
  s.appendU32(0x11223344);
  s.appendU64(0x8877665544332211ull);
  s.appendBytes(std::string_view("ab"));
  EXPECT_EQ(s.bytes(), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                             'a', 'b'}));
  EXPECT_EQ(s.hash(), xxh3(s.bytes().data(), s.bytes().size()));
}

// --- containerHash -----------------------------------------------------------

// A container followed by 100 zero bytes of padding.
std::vector<uint8_t> paddedContainer() {
  return ContainerBuilder::pixel().trailingBytes(std::vector<uint8_t>(100)).build();
}

TEST(ContainerHash, IgnoresBytesAfterTheDeclaredSize) {
  std::vector<uint8_t> padded = paddedContainer();
  std::vector<uint8_t> plain = ContainerBuilder::pixel().build();
  // Makes sure the padding is really there; without it the comparison below would hold for two
  // identical inputs.
  ASSERT_EQ(padded.size(), plain.size() + 100);
  EXPECT_EQ(containerHash(padded), containerHash(plain));
  EXPECT_EQ(containerHash(plain), xxh3(plain.data(), plain.size()));
}

// The stage bit is set in these headers, so the hash must accept flags byte 1 as well as 0. The
// value 2 is not accepted, as the FlagsByteTwo case shows.
TEST(ContainerHash, VertexContainersUseTheDeclaredSizeToo) {
  std::vector<uint8_t> plain = ContainerBuilder::vertex().build();
  std::vector<uint8_t> padded = ContainerBuilder::vertex().trailingBytes({1, 2, 3}).build();
  EXPECT_EQ(containerHash(padded), containerHash(plain));
}

// damage edits the padded container in place and may also resize it.
struct WholeFileCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
};

class ContainerHashWholeFile : public testing::TestWithParam<WholeFileCase> {};

// Files whose declared size is missing or not believable are keyed by all their bytes.
TEST_P(ContainerHashWholeFile, HashesEveryByte) {
  std::vector<uint8_t> bytes = paddedContainer();
  GetParam().damage(bytes);
  EXPECT_EQ(containerHash(bytes), xxh3(bytes.data(), bytes.size()));
}

// Each case makes the declared size unusable in its own way, and the padding makes that visible
// because the expected hash includes it. DeclaredBelow24 adds up to 20 + 3 = 23, one less than the
// header, and DeclaredBeyondTheFile to one byte more than the file has.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerHashWholeFile,
    testing::Values(WholeFileCase{"TwentyBytes", [](auto& b) { b.resize(20); }},
                    WholeFileCase{"WrongMagic", [](auto& b) { b[1] = 0x2B; }},
                    WholeFileCase{"FlagsByteTwo", [](auto& b) { b[3] = 2; }},
                    WholeFileCase{"DeclaredZero",
                                  [](auto& b) {
                                    test::putBe32(b, 4, 0);
                                    test::putBe32(b, 8, 0);
                                  }},
                    WholeFileCase{"DeclaredBelow24",
                                  [](auto& b) {
                                    test::putBe32(b, 4, 20);
                                    test::putBe32(b, 8, 3);
                                  }},
                    WholeFileCase{"DeclaredAbove64MiB",
                                  [](auto& b) {
                                    test::putBe32(b, 4, 64u * 1024 * 1024);
                                    test::putBe32(b, 8, 12);
                                  }},
                    // The two words summed in 64 bits: their 32-bit sum would wrap to 25.
                    WholeFileCase{"DeclaredSumWrapsIn32Bits",
                                  [](auto& b) {
                                    // A sum of 25 would look like a valid size, no smaller than
                                    // the header and well inside the file, so wrapping would hash
                                    // just 25 bytes.
                                    test::putBe32(b, 4, 0xFFFFFFFFu);
                                    test::putBe32(b, 8, 26);
                                  }},
                    WholeFileCase{"DeclaredBeyondTheFile",
                                  [](auto& b) {
                                    test::putBe32(b, 4, 24);
                                    test::putBe32(b, 8, uint32_t(b.size()) - 24 + 1);
                                  }}),
    [](const testing::TestParamInfo<WholeFileCase>& info) { return std::string(info.param.name); });

TEST(ContainerHash, DeclaredSizesAtTheLimitsAreUsed) {
  std::vector<uint8_t> bytes = paddedContainer();
  // Both limits belong to the accepted range. What counts is the sum of the two words: a physical
  // size of 4 is no whole number of slots, yet the hash still uses the declared 24 bytes.
  test::putBe32(bytes, 4, 20);
  test::putBe32(bytes, 8, 4);  // exactly the 24-byte header
  EXPECT_EQ(containerHash(bytes), xxh3(bytes.data(), 24));
  test::putBe32(bytes, 4, 24);
  test::putBe32(bytes, 8, uint32_t(bytes.size()) - 24);  // exactly the whole file
  EXPECT_EQ(containerHash(bytes), xxh3(bytes.data(), bytes.size()));
}

// --- inputHash ---------------------------------------------------------------

ShaderContainer sampleVertexContainer() {
  ShaderContainer c;
  c.isPixelShader = false;
  c.virtualSize = 300;
  c.physicalSize = 12;
  c.programControl = 0x00100000;
  c.microcode = {0xA, 0xB, 0xC};
  c.microcodeHash = 0x1122334455667788ull;
  c.target = "vs_3_0";
  c.constants = {ConstantInfo{.name = "world", .registerSet = 2, .registerIndex = 0, .registerCount = 4}};
  c.floatLiterals = {FloatLiteral{.register_ = 5, .value = {1, 2, 3, 4}}};
  c.loopConstants = {ConstantWord{.index = 1, .value = 0x10}};
  c.boolConstants = {ConstantWord{.index = 2, .value = 0xFF}};
  c.registerWrites = {RegisterWrite{.address = 0x300, .values = {9, 9, 9, 9}}};
  c.vertexFetchBindings = {VertexFetchBinding{.slot = 3, .usage = 5, .usageIndex = 1, .extra = 9}};
  c.interpolators = {InterpolatorBinding{.usage = 10, .usageIndex = 0, .register_ = 2, .extra = 7}};
  c.bindingTable = {0x00100000, 1, 2, 3, 4, 5};
  c.constantTableBytes = {1, 2, 3, 4};
  return c;
}

TEST(InputHash, StreamHoldsTheTranslationInputsInOrder) {
  // Lists are written with their element count in front. The constant table bytes 1, 2, 3, 4
  // appear as 0x04030201 because the helper reads little-endian. The extra values of the fetch and
  // the interpolator, 9 and 7, are missing on purpose. Any change in order or width here gives
  // existing shaders new input hashes.
  ShaderContainer c = sampleVertexContainer();
  EXPECT_EQ(wordsOf(inputHashStream(c)), (std::vector<uint32_t>{
                                             0, 0,                           // stage, reserved flag
                                             0x55667788, 0x11223344,         // microcode hash
                                             3, 0xA, 0xB, 0xC,               // microcode
                                             4, 0x04030201,                  // constant table bytes
                                             1, 5, 1, 2, 3, 4,               // float literals
                                             1, 1, 0x10,                     // loop constants
                                             1, 2, 0xFF,                     // bool constants
                                             1, 3, 5, 1,                     // vertex fetches
                                             1, 10, 0, 2,                    // interpolators
                                             0}));                           // position register
  EXPECT_EQ(inputHash(c), inputHashStream(c).hash());
}

// With three interpolators the last word is 0 as long as the position is not read and becomes 4
// when it is, so the interpolator count has no effect on its own.
TEST(InputHash, PositionRegisterWordFollowsTheInterpolatorCount) {
  ShaderContainer c;
  c.pixelInterpolatorCount = 3;
  EXPECT_EQ(wordsOf(inputHashStream(c)).back(), 0u);
  c.readsVPos = true;
  EXPECT_EQ(wordsOf(inputHashStream(c)).back(), 4u);
}

struct MutationCase {
  const char* name;
  std::function<void(ShaderContainer&)> mutate;
};

// A new field of ShaderContainer belongs in one of these two suites, depending on whether it goes
// into the stream.
class InputHashCovers : public testing::TestWithParam<MutationCase> {};
class InputHashIgnores : public testing::TestWithParam<MutationCase> {};

TEST_P(InputHashCovers, ChangeAltersTheHash) {
  ShaderContainer c = sampleVertexContainer();
  GetParam().mutate(c);
  EXPECT_NE(inputHash(c), inputHash(sampleVertexContainer()));
}

TEST_P(InputHashIgnores, ChangeKeepsTheHash) {
  ShaderContainer c = sampleVertexContainer();
  GetParam().mutate(c);
  EXPECT_EQ(inputHash(c), inputHash(sampleVertexContainer()));
}

auto caseName = [](const testing::TestParamInfo<MutationCase>& info) { return std::string(info.param.name); };

// Flipping bit 40 of the microcode hash checks that the upper half is written too. ReadsVPos runs
// with an interpolator count of 0, so reading the position must give a different word even then.
INSTANTIATE_TEST_SUITE_P(
    Fields, InputHashCovers,
    testing::Values(MutationCase{"Stage", [](auto& c) { c.isPixelShader = true; }},
                    MutationCase{"MicrocodeHash", [](auto& c) { c.microcodeHash ^= 1ull << 40; }},
                    MutationCase{"MicrocodeWord", [](auto& c) { c.microcode[2] = 0xD; }},
                    MutationCase{"ConstantTableByte", [](auto& c) { c.constantTableBytes[3] = 5; }},
                    MutationCase{"FloatLiteralRegister", [](auto& c) { c.floatLiterals[0].register_ = 6; }},
                    MutationCase{"FloatLiteralW", [](auto& c) { c.floatLiterals[0].value[3] = 0x3F800000; }},
                    MutationCase{"LoopConstant", [](auto& c) { c.loopConstants[0].value = 0x11; }},
                    MutationCase{"BoolConstantIndex", [](auto& c) { c.boolConstants[0].index = 3; }},
                    MutationCase{"VertexFetchSlot", [](auto& c) { c.vertexFetchBindings[0].slot = 4; }},
                    MutationCase{"VertexFetchUsageIndex", [](auto& c) { c.vertexFetchBindings[0].usageIndex = 2; }},
                    MutationCase{"InterpolatorRegister", [](auto& c) { c.interpolators[0].register_ = 3; }},
                    MutationCase{"ReadsVPos", [](auto& c) { c.readsVPos = true; }},
                    // Moving a word between two lists must not give the same stream.
                    MutationCase{"LoopWordBecomesBoolWord",
                                 [](auto& c) {
                                   // Inserted at the front, the moved pair keeps its place in the
                                   // sequence: without counts both versions would read 1, 0x10, 2,
                                   // 0xFF. The counts change from 1 and 1 to 0 and 2, and they
                                   // alone tell the streams apart. The insert has to come before
                                   // the clear, which destroys its source.
                                   c.boolConstants.insert(c.boolConstants.begin(), c.loopConstants[0]);
                                   c.loopConstants.clear();
                                 }}),
    caseName);

// Some of these fields are second copies of data that is hashed in another form: clearing the
// decoded constants leaves constantTableBytes as it was, and editing a register write does not
// touch floatLiterals.
INSTANTIATE_TEST_SUITE_P(
    Fields, InputHashIgnores,
    testing::Values(MutationCase{"VirtualSize", [](auto& c) { c.virtualSize = 400; }},
                    MutationCase{"ProgramControl", [](auto& c) { c.programControl = 0x00200000; }},
                    MutationCase{"Target", [](auto& c) { c.target = "vs_2_0"; }},
                    MutationCase{"Constants", [](auto& c) { c.constants.clear(); }},
                    MutationCase{"RegisterWrites", [](auto& c) { c.registerWrites[0].values[0] = 1; }},
                    MutationCase{"BindingTable", [](auto& c) { c.bindingTable[3] = 0xFFFF; }},
                    MutationCase{"VertexFetchExtra", [](auto& c) { c.vertexFetchBindings[0].extra = 0; }},
                    MutationCase{"InterpolatorExtra", [](auto& c) { c.interpolators[0].extra = 0; }},
                    // Only counted when the shader reads the pixel position.
                    MutationCase{"InterpolatorCountWithoutVPos", [](auto& c) { c.pixelInterpolatorCount = 3; }}),
    caseName);

// Words 1-5 of a vertex shader's binding table are kept by the reader but
// mean nothing to the translation: they change the key, not the input hash.
TEST(InputHash, UninterpretedBindingWordsChangeOnlyTheKey) {
  auto vertexShader = [](uint32_t filler) {
    ContainerBuilder builder = ContainerBuilder::vertex();
    builder.vertexFetch(0, kUsagePosition, 0).interpolator(kUsageTexcoord, 0, 0);
    // Gives 0x101 to 0x105 for one shader and 0x201 to 0x205 for the other, with everything else
    // equal.
    for (size_t word = 1; word <= 5; ++word) builder.bindingWord(word, filler + uint32_t(word));
    return builder.build();
  };
  std::vector<uint8_t> a = vertexShader(0x100);
  std::vector<uint8_t> b = vertexShader(0x200);
  ContainerReadResult readA = readShaderContainer(a.data(), a.size());
  ContainerReadResult readB = readShaderContainer(b.data(), b.size());
  ASSERT_TRUE(readA.ok) << readA.error;
  ASSERT_TRUE(readB.ok) << readB.error;
  // Without this check the equal input hashes below would prove nothing, since the reader might
  // have dropped the differing words.
  ASSERT_NE(readA.container.bindingTable, readB.container.bindingTable);
  EXPECT_EQ(inputHash(readA.container), inputHash(readB.container));
  EXPECT_NE(containerHash(a), containerHash(b));
}

}  // namespace
}  // namespace quillwork
