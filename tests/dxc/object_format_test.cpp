// The framing checks of compiled objects: the stand-in's objects (the
// smallest well-framed ones) pass, and every broken header, table or length
// fails. Real DXC's objects are checked in real_dxc_test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dxc/object_format.h"
#include "support/standin_objects.h"

namespace quillwork {
namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites four bytes in little-endian order, so 0x00010600 becomes 00 06 01 00. The vector does
// not grow: at + 4 must not exceed its size.
void putU32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

struct FramingCase {
  const char* name;
  // A function instead of finished bytes, so each object is built inside its own test and not
  // while the cases are being registered.
  std::function<Bytes()> bytes;
  bool accepted;
};

Bytes dxil(std::string_view source = "float4 main() : SV_Target { return 1; }") {
  return test::standinDxilObject(source, true);
}

Bytes spirv(std::string_view source = "float4 main() : SV_Target { return 1; }") {
  return test::standinSpirvModule(source);
}

// A DXIL container with two parts: "AAAA" of 4 bytes and "BBBB" of 0.
Bytes twoParts() {
  Bytes bytes = {'D', 'X', 'B', 'C'};
  // Fills the 16 bytes between the magic and the version at offset 20 with an arbitrary value; the
  // framing check must accept the container regardless.
  bytes.resize(20, 0x5A);
  // Version, total size, part count and the two part offsets. The table ends at 32 + 8 = 40, where
  // the first part starts; its 8-byte header and 4 bytes of data end at 52, and the empty second
  // part ends at 60, the total size.
  for (uint32_t word : {0x00000001u, 32u + 8u + 12u + 8u, 2u, 40u, 52u}) test::appendStandinWord(bytes, word);
  for (char c : std::string_view("AAAA")) bytes.push_back(uint8_t(c));
  test::appendStandinWord(bytes, 4);
  test::appendStandinWord(bytes, 0x01020304);
  for (char c : std::string_view("BBBB")) bytes.push_back(uint8_t(c));
  test::appendStandinWord(bytes, 0);
  return bytes;
}

// Works on its own copy, so one field is broken while the rest of the object stays well framed.
Bytes changed(Bytes bytes, size_t at, uint32_t value) {
  putU32(bytes, at, value);
  return bytes;
}

// Cuts the object or pads it with zeros without touching its size field, which is how
// LongerThanItsSizeField gets a field four bytes too small.
Bytes withSize(Bytes bytes, size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

// The total size field kept equal to the bytes' size.
Bytes dxilResized(size_t size) {
  Bytes bytes = withSize(dxil(), size);
  // With both sizes in agreement, CutBeforeItsPart has to be refused because of its part and not
  // because of its length.
  putU32(bytes, 24, uint32_t(size));
  return bytes;
}

// The patched offsets are 0 magic, 20 version, 24 total size, 28 part count and 32 first part
// offset. Two values catch 32-bit overflow: 0x40000000 parts of four bytes each wrap to a table of
// size 0, and a part size of 0xFFFFFFFF added to a small offset wraps to a small end.
// PartHeaderPastTheEnd leaves seven bytes for an eight-byte header.
const std::vector<FramingCase>& dxilCases() {
  static const std::vector<FramingCase> cases = {
      {"StandinObject", [] { return dxil(); }, true},
      {"StandinObjectOfEmptySource", [] { return dxil(""); }, true},
      {"UnsignedStandinObject", [] { return test::standinDxilObject("x", false); }, true},
      {"TwoParts", twoParts, true},
      {"Empty", [] { return Bytes{}; }, false},
      {"Garbage", [] { return Bytes(24, 0xA5); }, false},
      {"HeaderCut", [] { return withSize(dxil(), 31); }, false},
      {"OtherMagic", [] { return changed(dxil(), 0, 0x43425844u ^ 0x20); }, false},
      {"MajorVersion2", [] { return changed(dxil(), 20, 0x00000002); }, false},
      {"MinorVersionOnly", [] { return changed(dxil(), 20, 0x00010000); }, false},
      {"SizeFieldShort", [] { return changed(dxil(), 24, uint32_t(dxil().size() - 1)); }, false},
      {"SizeFieldLong", [] { return changed(dxil(), 24, uint32_t(dxil().size() + 1)); }, false},
      {"LongerThanItsSizeField", [] { return withSize(dxil(), dxil().size() + 4); }, false},
      {"NoParts", [] { return changed(dxil(), 28, 0); }, false},
      {"PartTablePastTheEnd", [] { return changed(dxil(), 28, 0x40000000); }, false},
      {"PartInsideTheTable", [] { return changed(dxil(), 32, 32); }, false},
      {"PartHeaderPastTheEnd", [] { return changed(dxil(), 32, uint32_t(dxil().size() - 7)); }, false},
      {"PartSizePastTheEnd", [] { return changed(dxil(), 40, uint32_t(dxil().size())); }, false},
      {"PartSizeHuge", [] { return changed(dxil(), 40, 0xFFFFFFFFu); }, false},
      {"SecondPartPastTheEnd", [] { return changed(twoParts(), 36, 0xFFFFFFF0u); }, false},
      {"CutBeforeItsPart", [] { return dxilResized(40); }, false},
  };
  return cases;
}

// The header is five words, so offset 20 is the first instruction, whose upper 16 bits hold its
// length in words. 0x00000004 claims length 0, on which a walk would never advance; 0xFFFF0004
// claims 65535 words. TrailingZeroWord puts such a zero length after valid instructions, so the
// walk has to reach the very end.
const std::vector<FramingCase>& spirvCases() {
  static const std::vector<FramingCase> cases = {
      {"StandinModule", [] { return spirv(); }, true},
      {"StandinModuleOfEmptySource", [] { return spirv(""); }, true},
      {"StandinModuleOfOneWordSource", [] { return spirv("abcd"); }, true},
      {"SourceLongerThanOneInstruction", [] { return spirv(std::string(test::kStandinSpirvPiece + 5, 'x')); }, true},
      {"Version1Point6", [] { return changed(spirv(), 4, 0x00010600); }, true},
      {"Empty", [] { return Bytes{}; }, false},
      {"Garbage", [] { return Bytes(24, 0xA5); }, false},
      {"HeaderOnly", [] { return withSize(spirv(), 20); }, false},
      {"NotWholeWords", [] { return withSize(spirv(), spirv().size() + 1); }, false},
      {"OtherMagic", [] { return changed(spirv(), 0, 0x07230204); }, false},
      {"SwappedMagic", [] { return changed(spirv(), 0, 0x03022307); }, false},
      {"Version2", [] { return changed(spirv(), 4, 0x00020000); }, false},
      {"VersionLowByte", [] { return changed(spirv(), 4, 0x00010501); }, false},
      {"VersionHighByte", [] { return changed(spirv(), 4, 0x01010500); }, false},
      {"SchemaNotZero", [] { return changed(spirv(), 16, 1); }, false},
      {"ZeroWordCount", [] { return changed(spirv(), 20, 0x00000004); }, false},
      {"InstructionPastTheEnd", [] { return changed(spirv(), 20, 0xFFFF0004u); }, false},
      {"TrailingZeroWord", [] { return withSize(spirv(), spirv().size() + 4); }, false},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FramingCase. Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class DxilFraming : public ::testing::TestWithParam<FramingCase> {};
class SpirvFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(DxilFraming, IsCheckedFromHeaderToLastPart) {
  Bytes bytes = GetParam().bytes();
  EXPECT_EQ(isDxilContainer(bytes), GetParam().accepted);
  // The check chosen by target must agree with the direct one, for refused bytes as well.
  EXPECT_EQ(isObjectFormatOf(CompileTarget::Dxil, bytes), GetParam().accepted);
  // Holds for accepted cases too: a valid container must not pass as the other format.
  EXPECT_FALSE(isSpirvModule(bytes));
}

TEST_P(SpirvFraming, IsCheckedFromHeaderToLastInstruction) {
  Bytes bytes = GetParam().bytes();
  EXPECT_EQ(isSpirvModule(bytes), GetParam().accepted);
  EXPECT_EQ(isObjectFormatOf(CompileTarget::Spirv, bytes), GetParam().accepted);
  EXPECT_FALSE(isDxilContainer(bytes));
}

INSTANTIATE_TEST_SUITE_P(Cases, DxilFraming, ::testing::ValuesIn(dxilCases()),
                         [](const auto& info) { return std::string(info.param.name); });
// Both suites share the prefix Cases; the fixture's name keeps the full test names apart.
INSTANTIATE_TEST_SUITE_P(Cases, SpirvFraming, ::testing::ValuesIn(spirvCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The lengths cover no text, text that does not fill a word, exactly one word, and more than two
// pieces. Padding added to reach whole words must not come back as part of the source.
TEST(StandinObjects, CarryTheirSourceBack) {
  for (std::string source : {std::string(), std::string("a"), std::string("abcd"),
                             std::string(test::kStandinSpirvPiece * 2, 'y') + "tail"}) {
    EXPECT_EQ(test::standinObjectSource(dxil(source)), source);
    EXPECT_EQ(test::standinObjectSource(spirv(source)), source);
  }
}

}  // namespace
}  // namespace quillwork
