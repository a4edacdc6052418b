/*
 * Tests readShaderContainer from the outside: container bytes come mostly from ContainerBuilder,
 * some are damaged on purpose, and the resulting fields or error text are compared with expected
 * values. Most bytes pass through readExact; readOk and readError sit on top of it and return the
 * container or the message. ContainerLayout reports where the builder placed things, so a test can
 * lay out a plain container, take offsets from it and build a second one with a field aimed at a
 * chosen boundary. Builder setters modify the builder they are called on, so the order of calls
 * matters wherever one is reused.
 */
#include "container/container_reader.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <memory>

#include "container/content_hash.h"
#include "support/broken_containers.h"
#include "support/container_builder.h"

namespace quillwork {
namespace {

using test::BrokenContainer;
using test::ContainerBuilder;
using test::ContainerLayout;
using test::floatBits;

// Reads from a heap copy of exactly the given size, so a sanitizer build
// catches any read past the end.
ContainerReadResult readExact(const std::vector<uint8_t>& bytes) {
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  // An empty vector may return a null data(), which memcpy must not receive even for zero bytes.
  // The zero-length array is still a non-null pointer, so empty input reaches the reader as a
  // buffer of size 0 and not as the null case that NullData covers.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  // The copy is freed on return, so the result has to own everything the tests look at afterwards;
  // a pointer into the input would dangle here.
  return readShaderContainer(copy.get(), bytes.size());
}

// Success comes back as "(ok)" rather than as an empty string, so a container that was wrongly
// accepted is plain to see in the failure output.
std::string readError(const std::vector<uint8_t>& bytes) {
  ContainerReadResult result = readExact(bytes);
  return result.ok ? "(ok)" : result.error;
}

// A failed read is recorded but does not stop the test, and the container is returned anyway.
// Callers that index into a list therefore assert its size first where an empty one would be read
// out of bounds.
ShaderContainer readOk(const std::vector<uint8_t>& bytes) {
  ContainerReadResult result = readExact(bytes);
  EXPECT_TRUE(result.ok) << result.error;
  return result.container;
}

// States what a failed read must leave behind. The stage flag defaults to pixel, so a vertex
// container that fails late shows up here if its stage was kept. A field added to ShaderContainer
// needs its own line, or a leftover value in it goes unnoticed.
void expectDefaultContainer(const ShaderContainer& c) {
  EXPECT_TRUE(c.isPixelShader);
  EXPECT_EQ(c.virtualSize, 0u);
  EXPECT_EQ(c.physicalSize, 0u);
  EXPECT_EQ(c.programControl, 0u);
  EXPECT_TRUE(c.microcode.empty());
  EXPECT_EQ(c.microcodeHash, 0u);
  EXPECT_TRUE(c.target.empty());
  EXPECT_TRUE(c.constants.empty());
  EXPECT_TRUE(c.floatLiterals.empty());
  EXPECT_TRUE(c.loopConstants.empty());
  EXPECT_TRUE(c.boolConstants.empty());
  EXPECT_TRUE(c.registerWrites.empty());
  EXPECT_TRUE(c.vertexFetchBindings.empty());
  EXPECT_TRUE(c.interpolators.empty());
  EXPECT_FALSE(c.readsVPos);
  EXPECT_EQ(c.pixelInterpolatorCount, 0);
  EXPECT_TRUE(c.bindingTable.empty());
  EXPECT_TRUE(c.constantTableBytes.empty());
}

// The bit patterns of the floats 1 to 4: four words, enough for one float register.
std::vector<uint32_t> fourValues() { return {floatBits(1), floatBits(2), floatBits(3), floatBits(4)}; }

// --- one case per message -----------------------------------------------------

class BrokenContainerTest : public testing::TestWithParam<BrokenContainer> {};

// The message is compared in full, so its wording is part of the contract: rewording one in the
// reader means changing the matching entry of brokenContainers() too.
TEST_P(BrokenContainerTest, FailsWithItsMessageAndADefaultContainer) {
  ContainerReadResult result = readExact(GetParam().bytes);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, GetParam().message);
  expectDefaultContainer(result.container);
}

// The last argument turns the entry's name into the test's suffix. GoogleTest requires these to be
// unique within the suite and to consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ContainerReader, BrokenContainerTest, testing::ValuesIn(test::brokenContainers()),
                         [](const testing::TestParamInfo<BrokenContainer>& info) { return info.param.name; });

TEST(ContainerReader, NullData) {
  // The size claims 100 bytes behind the null pointer, so the pointer itself has to be checked
  // before a size check lets the header be read.
  ContainerReadResult result = readShaderContainer(nullptr, 100);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "null container");
  expectDefaultContainer(result.container);
}

TEST(ContainerReader, LateFailureKeepsNothingReadBefore) {
  // Everything up to the binding table reads fine; the vfetch usage fails.
  auto bytes = ContainerBuilder::vertex()
                   .floatLiteral(1, 1, 2, 3, 4)
                   .boolWords(0, {1})
                   .floatConstant("world", 0, 4)
                   .target("vs_3_0")
                   .vertexFetchWord(14 << 12)
                   .build();
  // Usage sits in bits 12 to 15 of the fetch word, and 14 is the first code without a name. The
  // slot in the low bits is 0, which passes, so the usage check is the one that fails, after
  // literals, bools, constants and target have been read.
  ContainerReadResult result = readExact(bytes);
  EXPECT_EQ(result.error, "vfetch binding with an unknown usage");
  expectDefaultContainer(result.container);
}

// --- order of the checks --------------------------------------------------------

TEST(ContainerReader, HeaderOnlyWithNoMicrocodeFailsOnTheMicrocodeSize) {
  // A bare 24-byte header: magic, flags byte 0, virtual size 24 and physical size left at 0. Zero
  // is a multiple of 12 arithmetically, yet the reader refuses empty microcode, and does so with
  // this same message.
  std::vector<uint8_t> header(24, 0);
  header[0] = 0x10;
  header[1] = 0x2A;
  header[2] = 0x0E;
  test::putBe32(header, 4, 24);
  EXPECT_EQ(readError(header), "microcode size is not a multiple of 12 bytes");
}

// Each case breaks two checks at once, and the message tells which one ran first. Reordering the
// checks in the reader changes which message a doubly broken container gets, and this test then
// names the pair.
TEST(ContainerReader, ChecksRunInOrder) {
  ContainerLayout layout = ContainerBuilder::pixel().layout();
  // The end of the metadata, which is also where the microcode starts: as a table offset it is the
  // first value out of range.
  uint32_t v = layout.virtualSize;
  struct Case {
    const char* what;
    ContainerBuilder builder;
    const char* message;
  };
  // The numbers are picked to fail exactly the intended checks. 0x10000 is 65536, which leaves 4
  // when divided by 12 and is also far longer than the data; 120 divides evenly and is too long
  // only. Register address 0x2400 is the 9216 in the message. In the last case the low bits give
  // slot 5, past the microcode, while usage 15 is unknown as well.
  Case cases[] = {
      {"magic before sizes", ContainerBuilder::pixel().magic(0, 0, 0).virtualSize(3), "not a 2005 XDK shader container (bad magic)"},
      {"alignment before slot size", ContainerBuilder::pixel().virtualSize(22).physicalSize(0), "bad virtual or physical size"},
      {"slot size before data length", ContainerBuilder::pixel().physicalSize(0x10000), "microcode size is not a multiple of 12 bytes"},
      {"data length before tables", ContainerBuilder::pixel().physicalSize(120).bindingTableOffset(0), "container runs past the end of its data"},
      {"constant table before binding table",
       ContainerBuilder::pixel().constantTableOffset(v).bindingTableOffset(0), "constant table offset out of range"},
      {"binding table before register block",
       ContainerBuilder::pixel().bindingTableOffset(0).registerBlockOffset(v), "binding table offset out of range"},
      {"register block before constant table",
       ContainerBuilder::pixel().registerWrite(0x2400, {1}).floatConstant("c", 0).constantTableSize(0x10000),
       "register write outside the shader constants (offset 9216)"},
      {"constant table before binding layout",
       ContainerBuilder::pixel().floatConstant("c", 0).constantInfoOffset(0xFFFFFFF0u).interpolatorWord(15 << 4),
       "constant info out of range"},
      {"vfetch entries before interpolators",
       ContainerBuilder::vertex().vertexFetchWord(15 << 12).interpolatorWord(15 << 4), "vfetch binding with an unknown usage"},
      {"vfetch slot before its usage", ContainerBuilder::vertex().vertexFetchWord(15 << 12 | 5), "vfetch binding address outside the microcode"},
  };
  for (const Case& c : cases) EXPECT_EQ(readError(c.builder.build()), c.message) << c.what;
}

// --- offsets near 2^32 must fail their range checks, not wrap ---------------------

TEST(ContainerReader, HugeOffsetsFailTheirRangeChecks) {
  struct Case {
    const char* what;
    ContainerBuilder builder;
    const char* message;
  };
  // Name and type offsets count from the constant table's base. Added in 32 bits, 0xFFFFFFFF would
  // land one byte before the base and 0xFFFFFFF8 eight bytes before it, both inside the buffer, so
  // a wrapped sum would pass as valid.
  test::ConstantSpec hugeName;
  hugeName.name = "n";
  hugeName.nameOffset = 0xFFFFFFFFu;
  test::ConstantSpec hugeType;
  hugeType.name = "t";
  hugeType.typeOffset = 0xFFFFFFF8u;
  // An info array in the last 40 bytes of the metadata: two entries read
  // (zero words), then the count of 2^32 - 1 runs out of room.
  ContainerLayout tableLayout = ContainerBuilder::pixel().emptyConstantTable().layout();
  // Relative to the table base, like the info offset it is used for. An entry takes 20 bytes, so
  // two fit into the 40. Multiplying the count 0xFFFFFFFF by 20 in 32 bits gives minus 20, and a
  // check on that product would accept the array.
  uint32_t infoAtEnd = tableLayout.virtualSize - tableLayout.constantTableBase - 40;
  // The values pass the earlier checks and would wrap in 32-bit sums. 0xFFFFFFFC is a multiple of
  // 12, so as a physical size it gets past the slot check. Info offset 0xFFFFFFEC plus one 20-byte
  // entry wraps to exactly 0. A vertex binding table has 10 fixed words before its lists, so an
  // interpolator count of 0xFFFFFFF6 would bring the total to 0 words and seem to fit.
  Case cases[] = {
      {"virtual size", ContainerBuilder::pixel().virtualSize(0xFFFFFFFCu), "container runs past the end of its data"},
      {"physical size", ContainerBuilder::pixel().physicalSize(0xFFFFFFFCu), "container runs past the end of its data"},
      {"constant table", ContainerBuilder::pixel().constantTableOffset(0xFFFFFFF0u), "constant table offset out of range"},
      {"binding table", ContainerBuilder::pixel().bindingTableOffset(0xFFFFFFFEu), "binding table offset out of range"},
      {"register block", ContainerBuilder::pixel().registerBlockOffset(0xFFFFFFF0u), "register block out of range"},
      {"register list", ContainerBuilder::pixel().registerListLength(0xFFFFFFF0u), "register block list out of range"},
      {"table size", ContainerBuilder::pixel().emptyConstantTable().constantTableSize(0xFFFFFFFCu), "constant table size out of range"},
      {"info offset", ContainerBuilder::pixel().floatConstant("c", 0).constantInfoOffset(0xFFFFFFECu), "constant info out of range"},
      {"constant count",
       ContainerBuilder::pixel().emptyConstantTable().constantCount(0xFFFFFFFFu).constantInfoOffset(infoAtEnd),
       "constant info out of range"},
      {"name offset", ContainerBuilder::pixel().constant(hugeName), "constant name out of range"},
      {"type offset", ContainerBuilder::pixel().constant(hugeType), "constant type info out of range"},
      {"vertex skip count", ContainerBuilder::vertex().vertexSkipCount(0xFFFFFFFFu), "vertex binding table lists out of range"},
      {"vertex fetch count", ContainerBuilder::vertex().vertexFetchCount(0xFFFFFFF8u), "vertex binding table lists out of range"},
      {"vertex interpolator count", ContainerBuilder::vertex().vertexInterpolatorCount(0xFFFFFFF6u),
       "vertex binding table lists out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(readError(c.builder.build()), c.message) << c.what;
}

TEST(ContainerReader, EveryTruncationFailsCleanly) {
  // A container using every table; each shorter prefix must be rejected
  // without reading past its end.
  auto bytes = ContainerBuilder::vertex()
                   .emptySlots(3)
                   .floatLiteral(2, 1, 2, 3, 4)
                   .boolWords(1, {0xF0})
                   .loopWords(0, {0x10101})
                   .floatConstant("world", 0, 4)
                   .boolConstant("skin", 1)
                   .target("vs_3_0")
                   .vertexSkipWords({7})
                   .vertexFetch(2, kUsagePosition, 0)
                   .interpolator(kUsageTexcoord, 0, 0)
                   .build();
  // The whole container has to read first; otherwise the prefixes could all fail for a reason that
  // has nothing to do with their length.
  ASSERT_TRUE(readExact(bytes).ok);
  // Starts at size 0 and stops one byte short of the full size. The exact-size copy in readExact
  // matters most here, since it puts the end of the allocation right at the cut.
  for (size_t size = 0; size < bytes.size(); ++size) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + ptrdiff_t(size));
    EXPECT_FALSE(readExact(prefix).ok) << size;
  }
}

// --- header and microcode ------------------------------------------------------------

TEST(ContainerReader, FlagsBitZeroSelectsTheStage) {
  // 0xFE sets all bits but the lowest and still means pixel, so the reader must test bit 0 and not
  // compare the whole byte with 0 or 1.
  EXPECT_FALSE(readOk(ContainerBuilder::pixel().flags(0x01).build()).isPixelShader);
  EXPECT_TRUE(readOk(ContainerBuilder::pixel().flags(0x00).build()).isPixelShader);
  EXPECT_TRUE(readOk(ContainerBuilder::pixel().flags(0xFE).build()).isPixelShader);
}

TEST(ContainerReader, MicrocodeWordsAreHostOrderAndHashedAsStored) {
  ContainerLayout layout;
  auto bytes = ContainerBuilder::pixel().slot(0x01020304, 0xA0B0C0D0, 0).slot(5, 6, 7).build(&layout);
  ShaderContainer c = readOk(bytes);
  EXPECT_EQ(c.microcode, (std::vector<uint32_t>{0x01020304, 0xA0B0C0D0, 0, 5, 6, 7}));
  EXPECT_EQ(c.virtualSize, layout.virtualSize);
  EXPECT_EQ(c.physicalSize, 24u);
  // Two slots of three words make 24 bytes, hashed straight from the file at the start of the
  // microcode, before any byte swapping.
  EXPECT_EQ(c.microcodeHash, XXH3_64bits(bytes.data() + layout.virtualSize, 24));
  // On a little-endian host the converted words have their bytes reversed compared with the
  // big-endian file: 0x01020304 is stored as 01 02 03 04 but lies in memory as 04 03 02 01.
  // Hashing c.microcode would therefore give another value on each kind of host.
  EXPECT_NE(c.microcodeHash, XXH3_64bits(c.microcode.data(), 24));
}

TEST(ContainerReader, TrailingBytesAreIgnoredAndNotHashed) {
  auto builder = ContainerBuilder::pixel().slot(1, 2, 3);
  // Has to be built before the next line, because trailingBytes changes the builder itself.
  ShaderContainer plain = readOk(builder.build());
  ShaderContainer trailing = readOk(builder.trailingBytes({0xDE, 0xAD, 0xBE, 0xEF, 0x01}).build());
  EXPECT_EQ(trailing.microcode, plain.microcode);
  EXPECT_EQ(trailing.microcodeHash, plain.microcodeHash);
  EXPECT_EQ(trailing.physicalSize, 12u);
}

// The key is the hash of the container's bytes, so a copy with bytes after
// the declared size has the same one and another container another.
TEST(ContainerReader, ContainerKeyIsTheHashOfItsBytes) {
  auto builder = ContainerBuilder::pixel().slot(1, 2, 3);
  std::vector<uint8_t> bytes = builder.build();
  ShaderContainer plain = readOk(bytes);
  // The reader fills in the hash as a field of its own; comparing it with the free function keeps
  // the two ways of getting a container's key in step.
  EXPECT_EQ(plain.containerHash, containerHash(bytes));
  EXPECT_EQ(readOk(builder.trailingBytes({0xDE, 0xAD}).build()).containerHash, plain.containerHash);
  EXPECT_NE(readOk(ContainerBuilder::pixel().slot(1, 2, 4).build()).containerHash, plain.containerHash);
}

// The register block and the constant table are optional, and leaving them out yields empty lists
// instead of an error. The binding table is not: ChecksRunInOrder shows that its offset 0 is
// refused.
TEST(ContainerReader, AbsentRegisterBlockAndConstantTable) {
  ShaderContainer c = readOk(ContainerBuilder::pixel().build());
  EXPECT_TRUE(c.floatLiterals.empty());
  EXPECT_TRUE(c.boolConstants.empty());
  EXPECT_TRUE(c.loopConstants.empty());
  EXPECT_TRUE(c.registerWrites.empty());
  EXPECT_TRUE(c.constants.empty());
  EXPECT_TRUE(c.target.empty());
  EXPECT_TRUE(c.constantTableBytes.empty());
}

// --- register block ------------------------------------------------------------------

TEST(ContainerReader, EmptyEntryEndsTheWriteList) {
  // Besides being ignored, the entries after the end marker would be noticed if read: address
  // 0x2400 lies outside the shader constants, so going on would turn this into a failed read.
  ShaderContainer c = readOk(ContainerBuilder::pixel()
                                 .floatLiteral(0, 1, 2, 3, 4)
                                 .registerListEnd(0x1300)
                                 .floatLiteral(1, 5, 6, 7, 8)
                                 .registerWrite(0x2400, {1})
                                 .build());
  ASSERT_EQ(c.floatLiterals.size(), 1u);
  EXPECT_EQ(c.floatLiterals[0].register_, 0);
  EXPECT_EQ(c.registerWrites.size(), 1u);
}

TEST(ContainerReader, EmptyEntryInTheLastFourBytesEndsTheList) {
  // The half-word at entry offset 6 would lie past the list (here it is the
  // constant table's size word); it must not turn the entry into a masked write.
  ShaderContainer c = readOk(ContainerBuilder::pixel()
                                 .boolWords(0, {3})
                                 .registerListBytes({0x13, 0x00, 0x00, 0x00})
                                 .floatConstant("c", 0)
                                 .build());
  // Index 0 with value 3 is the write before the end marker, and the constant behind the list must
  // still be found, so the marker ends the list without disturbing the table that follows.
  EXPECT_EQ(c.boolConstants, (std::vector<ConstantWord>{{0, 3}}));
  EXPECT_EQ(c.constants.size(), 1u);
}

// An entry needs at least four bytes for its address and length. The three left over look like the
// start of a write to 0x2324, but they are dropped without an error.
TEST(ContainerReader, FewerThanFourBytesLeftEndTheList) {
  ShaderContainer c =
      readOk(ContainerBuilder::pixel().loopWords(1, {9}).registerListBytes({0x23, 0x24, 0x00}).build());
  EXPECT_EQ(c.loopConstants, (std::vector<ConstantWord>{{1, 9}}));
}

// The raw writes are kept in file order, not sorted by address or kind. Here a bool word (0x2304,
// index 1) comes before float register 1 (0x0310), and a single write covers loop words 2 and 3
// (0x2328).
TEST(ContainerReader, RecordsEveryWriteInOrder) {
  ShaderContainer c = readOk(ContainerBuilder::vertex()
                                 .registerWrite(0x2304, {0xAAAA})
                                 .registerWrite(0x0310, fourValues())
                                 .registerWrite(0x2328, {1, 2})
                                 .build());
  std::vector<RegisterWrite> expected = {{0x2304, {0xAAAA}}, {0x0310, fourValues()}, {0x2328, {1, 2}}};
  EXPECT_EQ(c.registerWrites, expected);
}

// A float register takes 16 bytes, and the two stages have adjoining ranges of 256 registers:
// vertex from 0x0300, pixel from 0x1300. The last vertex register is at 0x0300 + 255 * 16 =
// 0x12F0, the last pixel one at 0x22F0. An address in the other stage's range is an error, not a
// literal of that stage.
TEST(ContainerReader, FloatLiteralsMapToTheStagesRegisters) {
  std::vector<uint32_t> eight = fourValues();
  // Raw integers instead of float bits for the second register: they must come through unchanged,
  // so the reader may not convert the words as numbers.
  eight.insert(eight.end(), {5, 6, 7, 8});
  struct Case {
    bool vertex;
    uint16_t address;
    std::vector<uint32_t> values;
    std::vector<FloatLiteral> literals;  // empty: rejected
  };
  Case cases[] = {
      {true, 0x0300, fourValues(), {{0, {floatBits(1), floatBits(2), floatBits(3), floatBits(4)}}}},
      {false, 0x0300, fourValues(), {}},
      {false, 0x1300, fourValues(), {{0, {floatBits(1), floatBits(2), floatBits(3), floatBits(4)}}}},
      {true, 0x1300, fourValues(), {}},
      {true, 0x12F0, fourValues(), {{255, {floatBits(1), floatBits(2), floatBits(3), floatBits(4)}}}},
      {false, 0x22F0, fourValues(), {{255, {floatBits(1), floatBits(2), floatBits(3), floatBits(4)}}}},
      {true, 0x0310, eight, {{1, {floatBits(1), floatBits(2), floatBits(3), floatBits(4)}}, {2, {5, 6, 7, 8}}}},
      {true, 0x12F0, eight, {}},  // constant 255 then 256
  };
  for (const Case& c : cases) {
    auto builder = c.vertex ? ContainerBuilder::vertex() : ContainerBuilder::pixel();
    ContainerReadResult result = readExact(builder.registerWrite(c.address, c.values).build());
    // An empty list stands for rejection, so this table cannot express a write that is accepted
    // but yields no literal.
    if (c.literals.empty()) {
      EXPECT_EQ(result.error, "literal constant register outside this stage's range") << std::hex << c.address;
    } else {
      EXPECT_TRUE(result.ok) << result.error;
      EXPECT_EQ(result.container.floatLiterals, c.literals) << std::hex << c.address;
    }
  }
}

// Bool words fill 0x2300 to 0x231C (8 words) and loop words 0x2320 to 0x239C (32 words), four
// bytes apart. The index is the distance from the start divided by 4, so 0x2398 is loop word
// (0x2398 - 0x2320) / 4 = 30.
TEST(ContainerReader, BoolAndLoopWordRanges) {
  struct Case {
    uint16_t address;
    size_t count;
    const char* error;  // null: accepted
    std::vector<ConstantWord> bools;
    std::vector<ConstantWord> loops;
  };
  // Ranges are checked for the whole write. Two words at 0x231C would reach 0x2320, where the loop
  // words begin, and are refused instead of being split between the lists. 0x2301 and 0x2322 lie
  // inside a range but not on a word, and 0x23A0 is the first address after the loop words, 9120
  // in decimal.
  Case cases[] = {
      {0x2300, 8, nullptr, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}, {}},
      {0x231C, 1, nullptr, {{7, 1}}, {}},
      {0x231C, 2, "bool constant write out of range", {}, {}},
      {0x2301, 1, "bool constant write out of range", {}, {}},
      {0x2320, 1, nullptr, {}, {{0, 1}}},
      {0x239C, 1, nullptr, {}, {{31, 1}}},
      {0x2398, 2, nullptr, {}, {{30, 1}, {31, 2}}},
      {0x2398, 3, "loop constant write out of range", {}, {}},
      {0x2322, 1, "loop constant write out of range", {}, {}},
      {0x23A0, 1, "register write outside the shader constants (offset 9120)", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> values;
    // Counting up from 1 gives each word its own value, so a swapped or repeated word shows in the
    // comparison.
    for (uint32_t i = 1; i <= c.count; ++i) values.push_back(i);
    ContainerReadResult result = readExact(ContainerBuilder::pixel().registerWrite(c.address, values).build());
    if (c.error) {
      EXPECT_EQ(result.error, c.error) << std::hex << c.address;
      continue;
    }
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.container.boolConstants, c.bools) << std::hex << c.address;
    EXPECT_EQ(result.container.loopConstants, c.loops) << std::hex << c.address;
  }
}

// --- constant table -----------------------------------------------------------------

TEST(ContainerReader, ReadsConstantsTargetAndRawTable) {
  // The values differ from field to field, so two swapped fields cannot cancel out. They also show
  // what the reader takes as it finds it: an empty name, a register count of 0xFFFF and a type
  // class of 9 do not make it fail.
  test::ConstantSpec odd;
  odd.name = "";
  odd.registerSet = 0x0102;  // only the low byte is the register set
  odd.registerIndex = 0x1234;
  odd.registerCount = 0xFFFF;
  odd.typeClass = 9;
  odd.type = 8;
  odd.rows = 7;
  odd.columns = 6;
  odd.elements = 5;
  ContainerLayout layout;
  auto bytes = ContainerBuilder::pixel().floatConstant("tint", 3).samplerConstant("s0", 1).constant(odd).target("ps_3_0").build(&layout);
  ShaderContainer c = readOk(bytes);

  EXPECT_EQ(c.target, "ps_3_0");
  ASSERT_EQ(c.constants.size(), 3u);
  EXPECT_EQ(c.constants[0], (ConstantInfo{"tint", 2, 3, 1, 1, 3, 1, 4, 1}));
  EXPECT_EQ(c.constants[1].name, "s0");
  EXPECT_EQ(c.constants[1].registerSet, 3);
  EXPECT_EQ(c.constants[2], (ConstantInfo{"", 2, 0x1234, 0xFFFF, 9, 8, 7, 6, 5}));
  // The raw table is compared with the file's own bytes over the declared table size, so its words
  // must stay in stored byte order and nothing before or after the table may be included.
  std::vector<uint8_t> table(bytes.begin() + layout.constantTableBase,
                             bytes.begin() + layout.constantTableBase + layout.constantTableSize);
  EXPECT_EQ(c.constantTableBytes, table);
}

// Target offsets that cannot be used, here 0, the table size itself and 0xFFFFFFFF, mean "no
// target" and the read succeeds. Constant names are stricter: a bad name offset refuses the
// container.
TEST(ContainerReader, UnusableTargetIsEmptyWithoutError) {
  ContainerLayout layout = ContainerBuilder::pixel().target("ps_3_0").layout();
  EXPECT_EQ(readOk(ContainerBuilder::pixel().target("ps_3_0").targetOffset(0).build()).target, "");
  EXPECT_EQ(readOk(ContainerBuilder::pixel().target("ps_3_0").targetOffset(layout.constantTableSize).build()).target,
            "");
  EXPECT_EQ(readOk(ContainerBuilder::pixel().target("ps_3_0").targetOffset(0xFFFFFFFFu).build()).target, "");
  // The table's last byte is the target's NUL; one byte before it reads "0".
  EXPECT_EQ(readOk(ContainerBuilder::pixel().target("ps_3_0").targetOffset(layout.constantTableSize - 2).build()).target,
            "0");
}

TEST(ContainerReader, TargetWithoutTerminatorBeforeTheMicrocodeEndIsEmpty) {
  // Everything from the target to the end of the microcode is made non-zero:
  // 73 words of 0x41414141 are a valid pixel binding table (65 interpolators).
  auto unterminated = [](uint32_t lastWord) {
    ContainerLayout layout;
    auto bytes = ContainerBuilder::pixel()
                     .target("ps_3_0")
                     .bindingTableWords(std::vector<uint32_t>(73, 0x41414141))
                     .slot(0x41414141, 0x41414141, lastWord)
                     .build(&layout);
    // Starts on the target's terminating NUL, the last byte of the table, and runs up to the
    // binding table. With the words chosen below it, no zero byte is left from the target to the
    // microcode's last word. The binding words stay acceptable because usage is in bits 4 to 7,
    // and 0x41 gives 4 there.
    for (uint32_t i = layout.constantTableBase + layout.constantTableSize - 1; i < layout.bindingTable; ++i)
      bytes[i] = 'A';
    return bytes;
  };
  EXPECT_EQ(readOk(unterminated(0x41414141)).target, "");
  // The word is stored big-endian, so its low zero byte is the final byte of the microcode. A
  // terminator in that last position still counts, and the target then runs through the binding
  // table and microcode to reach it.
  std::string target = readOk(unterminated(0x41414100)).target;
  EXPECT_EQ(target.substr(0, 7), "ps_3_0A");
  EXPECT_EQ(target.find_first_not_of('A', 6), std::string::npos);
}

TEST(ContainerReader, NamesMayRunIntoTheMicrocode) {
  auto withName = [](uint32_t lastWord, bool atMicrocode) {
    // Called twice, once to learn the layout and once for the real container. Both add one
    // constant named "x", so the offsets measured on the first hold for the second.
    auto base = [&] { return ContainerBuilder::pixel().slot(0x41420000, 0, lastWord); };
    ContainerLayout layout = base().floatConstant("x", 0).layout();
    test::ConstantSpec spec;
    spec.name = "x";
    // Converts a file position into an offset from the table base. Adding 0 points at the first
    // microcode word, whose bytes 41 42 00 00 read as "AB"; adding 8 points at the third and last
    // word.
    spec.nameOffset = layout.virtualSize - layout.constantTableBase + (atMicrocode ? 0 : 8);
    return base().constant(spec).build();
  };
  ShaderContainer c = readOk(withName(0, true));
  ASSERT_EQ(c.constants.size(), 1u);
  EXPECT_EQ(c.constants[0].name, "AB");
  // Four letters and then the end of the microcode: no terminator is found, and unlike an
  // unterminated target this is an error.
  EXPECT_EQ(readError(withName(0x41414141, false)), "constant name out of range");
  EXPECT_EQ(readOk(withName(0x41414100, false)).constants[0].name, "AAA");
}

// Every entry's name is copied into the HLSL and the interface record, and
// entries may share one name: the names together may fill the budget
// exactly, and one byte more refuses the table.
TEST(ContainerReader, ConstantNamesMayAddUpToTheBudgetAndNoMore) {
  // Sixteen entries sharing one 64 KiB name: exactly the budget.
  ContainerBuilder atBudget = test::constantsSharingOneName(16, kMaxConstantNameBytes / 16);
  ShaderContainer c = readOk(atBudget.build());
  ASSERT_EQ(c.constants.size(), 16u);
  EXPECT_EQ(c.constants[15].name, std::string(kMaxConstantNameBytes / 16, 'n'));
  // Modifies atBudget, so it must come after the build above. The one letter of "x" tips the total
  // over, which also shows that terminating NULs are not counted: the sixteen names already use
  // the full 1 MiB without theirs.
  EXPECT_EQ(readError(atBudget.floatConstant("x", 1).build()), "constant names longer than 1 MiB in total");
  // Empty names cost nothing, however many entries there are.
  EXPECT_EQ(readOk(test::constantsSharingOneName(20000, 0).build()).constants.size(), 20000u);
}

TEST(ContainerReader, TypeInfoMustEndInsideTheMetadata) {
  ContainerLayout layout = ContainerBuilder::pixel().floatConstant("c", 0).layout();
  test::ConstantSpec spec;
  spec.name = "c";
  // Type info is 16 bytes long, so this offset is the largest that still fits; the end is allowed
  // to equal the end of the metadata. The bytes found there serve as type info by chance, which is
  // why the test looks at success alone.
  spec.typeOffset = layout.virtualSize - layout.constantTableBase - 16;  // ends exactly at V
  EXPECT_TRUE(readExact(ContainerBuilder::pixel().constant(spec).build()).ok);
}

// --- binding tables -------------------------------------------------------------------

TEST(ContainerReader, PixelInterpolatorCountIsTheLargerOfTheTwoCounts) {
  struct Case {
    uint16_t word6;
    uint8_t word1;
    size_t expected;
  };
  // One count is the number of set bits in word 6, the other a number held in word 1. 0x0007 has
  // three bits against 5, giving 5; 0x0F0F has eight bits against 2, giving 8.
  Case cases[] = {{0x0007, 5, 5}, {0x0F0F, 2, 8}, {0x0001, 0, 1}, {0x0000, 0, 0}};
  for (const Case& c : cases) {
    auto builder = ContainerBuilder::pixel().pixelWord6Mask(c.word6).pixelWord1Count(c.word1);
    // Eight entries are listed in all cases, enough for the largest count, so the sizes below
    // depend on the two counts and not on the table running out.
    for (uint8_t i = 0; i < 8; ++i) builder.interpolator(kUsageTexcoord, i, i);
    ShaderContainer s = readOk(builder.build());
    EXPECT_EQ(s.interpolators.size(), c.expected) << c.word6;
    EXPECT_EQ(s.pixelInterpolatorCount, c.expected) << c.word6;
  }
  // Only the low 16 bits of word 6 count.
  ShaderContainer high = readOk(ContainerBuilder::pixel().interpolator(0, 0, 0).bindingWord(6, 0xFFFF0001u).build());
  EXPECT_EQ(high.pixelInterpolatorCount, 1);
}

TEST(ContainerReader, PixelBindingTable) {
  ContainerLayout layout;
  auto bytes = ContainerBuilder::pixel()
                   .programControl(0x12345678)
                   .readsVPos()
                   .interpolator(kUsageTexcoord, 2, 0, 0xC)
                   .interpolator(kUsageColor, 1, 7)
                   .interpolatorWord(0xFFFF0000u | 13 << 4)
                   .build(&layout);
  ShaderContainer c = readOk(bytes);
  EXPECT_EQ(c.programControl, 0x12345678u | 1u << 18);
  EXPECT_TRUE(c.readsVPos);
  EXPECT_EQ(c.pixelInterpolatorCount, 3);
  // The third word has usage 13, and its upper 16 bits do not appear in the decoded entry,
  // although the raw table below keeps them.
  std::vector<InterpolatorBinding> expected = {
      {kUsageTexcoord, 2, 0, 0xC}, {kUsageColor, 1, 7, 0}, {kUsageSample, 0, 0, 0}};
  EXPECT_EQ(c.interpolators, expected);
  // Eight fixed words and then three interpolators, which makes index 10 the last entry.
  EXPECT_EQ(c.bindingTable.size(), 11u);
  EXPECT_EQ(c.bindingTable[0], c.programControl);
  EXPECT_EQ(c.bindingTable[10], 0xFFFF0000u | 13 << 4);
  EXPECT_TRUE(c.vertexFetchBindings.empty());

  // All bits except 18 are set, so a reader that took any other bit for the pixel position flag
  // would fail here.
  EXPECT_FALSE(readOk(ContainerBuilder::pixel().programControl(~(1u << 18)).build()).readsVPos);
}

TEST(ContainerReader, BindingTableStopsAtTheLastWholeWord) {
  auto builder = ContainerBuilder::pixel().interpolator(kUsageTexcoord, 0, 0);
  for (uint32_t slack = 1; slack <= 3; ++slack) {
    ContainerLayout layout;
    // Works on a copy of the builder; calling the setter on the shared one would carry its change
    // into the next round.
    auto bytes = ContainerBuilder(builder).bindingTableSlack(slack).build(&layout);
    ASSERT_EQ((layout.virtualSize - layout.bindingTable) % 4, slack);
    ShaderContainer c = readOk(bytes);
    // Eight fixed words plus one interpolator. The 1 to 3 bytes left before the end of the
    // metadata do not form a word and are dropped without an error.
    EXPECT_EQ(c.bindingTable.size(), 9u) << slack;
    EXPECT_EQ(c.interpolators.size(), 1u) << slack;
  }
}

// The skip words sit between the fixed part and the fetches. Taken for fetches, both would point
// far beyond the four slots, so a reader that failed to step over them would be caught by its own
// slot check.
TEST(ContainerReader, VertexBindingTable) {
  auto bytes = ContainerBuilder::vertex()
                   .emptySlots(4)
                   .programControl(0x0F000000)
                   .vertexSkipWords({0xEEEEEEEE, 0xDDDDDDDD})
                   .vertexFetch(3, kUsagePosition, 0, 0x5)
                   .vertexFetchWord(0xFF000000u | 2 << 16 | kUsageTexcoord << 12 | 1)
                   .interpolator(kUsageTexcoord, 0, 0)
                   .interpolator(kUsageColor, 0, 1)
                   .interpolatorWord(15 << 4)  // past the exported count: never read
                   .interpolatorWord(15 << 4)
                   .exportedInterpolators(2)
                   .build();
  ShaderContainer c = readOk(bytes);
  EXPECT_FALSE(c.isPixelShader);
  std::vector<VertexFetchBinding> fetches = {{3, kUsagePosition, 0, 5}, {1, kUsageTexcoord, 2, 0}};
  EXPECT_EQ(c.vertexFetchBindings, fetches);
  std::vector<InterpolatorBinding> interpolators = {{kUsageTexcoord, 0, 0, 0}, {kUsageColor, 0, 1, 0}};
  EXPECT_EQ(c.interpolators, interpolators);
  EXPECT_FALSE(c.readsVPos);
  EXPECT_EQ(c.pixelInterpolatorCount, 0);
  // The raw table keeps all listed words, including the skip words and the two interpolators that
  // were not decoded.
  EXPECT_EQ(c.bindingTable.size(), 10u + 2 + 2 + 4);
  // Two exported interpolators are stored as the number 1 starting at bit 20, next to the
  // 0x0F000000 set above.
  EXPECT_EQ(c.programControl, 0x0F100000u);
}

// Four interpolators are listed, so exporting 2, 16 and 1 must yield 2, 4 and 1: the exported
// count can shorten the list but cannot make the reader go past its end.
TEST(ContainerReader, VertexReadsTheSmallerOfExportedAndListedInterpolators) {
  auto builder = ContainerBuilder::vertex();
  for (uint8_t i = 0; i < 4; ++i) builder.interpolator(kUsageTexcoord, i, i);
  EXPECT_EQ(readOk(ContainerBuilder(builder).exportedInterpolators(2).build()).interpolators.size(), 2u);
  EXPECT_EQ(readOk(ContainerBuilder(builder).exportedInterpolators(16).build()).interpolators.size(), 4u);
  EXPECT_EQ(readOk(ContainerBuilder(builder).exportedInterpolators(1).build()).interpolators.size(), 1u);
}

// Slots are numbered from 0, so three slots allow the fetch addresses 0 to 2, and 3 is the first
// one outside.
TEST(ContainerReader, VertexFetchSlotMustBeInsideTheMicrocode) {
  EXPECT_TRUE(readExact(ContainerBuilder::vertex().emptySlots(3).vertexFetch(2, 0, 0).build()).ok);
  EXPECT_EQ(readError(ContainerBuilder::vertex().emptySlots(3).vertexFetch(3, 0, 0).build()),
            "vfetch binding address outside the microcode");
}

// --- usage names -----------------------------------------------------------------------

TEST(UsageName, NamesTheFourteenUsages) {
  // The position in this array is the usage code, so the order must not change.
  const char* names[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE", "TEXCOORD", "TANGENT",
                         "BINORMAL", "TESSFACTOR",  "POSITIONT",    "COLOR",  "FOG",   "DEPTH",    "SAMPLE"};
  for (uint32_t code = 0; code < 14; ++code) EXPECT_STREQ(usageName(code), names[code]);
  // 14 and 15 fit into the four-bit usage field although the reader refuses them. The last value
  // checks that an arbitrary number gets a fallback string instead of indexing past the names.
  EXPECT_STREQ(usageName(14), "UNKNOWN");
  EXPECT_STREQ(usageName(15), "UNKNOWN");
  EXPECT_STREQ(usageName(0xFFFFFFFFu), "UNKNOWN");
}

}  // namespace
}  // namespace quillwork
