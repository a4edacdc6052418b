// Vertex data in the guest's formats: numbers a scene gives become the bytes
// the console's memory holds, for every format, endian mode and flag.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "host/vertex_formats.h"

namespace quillwork::host {
namespace {

using tzshaders::VertexFormatWord;

// The element's dwords as a shader loads them: little-endian, then swapped
// by the word's endian mode.
std::vector<uint32_t> loaded(VertexFormatWord word, std::vector<double> values) {
  std::vector<uint8_t> bytes = encodeVertexElement(word, values);
  std::vector<uint32_t> dwords;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    uint32_t v = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                 uint32_t(bytes[i + 3]) << 24;
    dwords.push_back(swapEndian(v, word.endian()));
  }
  return dwords;
}

VertexFormatWord format(uint32_t number) { return VertexFormatWord{}.withFormat(number); }

TEST(VertexFormats, EveryFormatHasItsLayout) {
  struct Expected {
    uint32_t format, components, dwords;
  };
  for (Expected e : {Expected{6, 4, 1}, {7, 4, 1}, {16, 3, 1}, {17, 3, 1}, {25, 2, 1}, {26, 4, 2}, {31, 2, 1},
                     {32, 4, 2}, {33, 1, 1}, {34, 2, 2}, {35, 4, 4}, {36, 1, 1}, {37, 2, 2}, {38, 4, 4}, {57, 3, 3}}) {
    const VertexFormatLayout& layout = vertexFormatLayout(e.format);
    ASSERT_NE(layout.name, nullptr) << e.format;
    EXPECT_EQ(layout.components, e.components) << layout.name;
    EXPECT_EQ(layout.dwords, e.dwords) << layout.name;
    EXPECT_EQ(vertexFormatByName(layout.name), e.format);
  }
  EXPECT_EQ(vertexFormats().size(), 15u);
  EXPECT_EQ(vertexFormatLayout(8).name, nullptr);
  EXPECT_EQ(vertexFormatByName("8"), std::nullopt);
  EXPECT_EQ(vertexFormatByName("38"), 38u);
}

TEST(VertexFormats, PackedComponentsFollowNormalisationAndSign) {
  EXPECT_EQ(loaded(format(6), {1.0, 0.0, 0.5, 1.0}), std::vector<uint32_t>{0xFF80'00FFu});
  // Signed normalised: -1 is -127 (Direct3D); with signedNoZero, (2s + 1) / 255.
  EXPECT_EQ(loaded(format(6).withSigned(true), {-1.0, 1.0}), std::vector<uint32_t>{0x0000'7F81u});
  EXPECT_EQ(loaded(format(6).withSigned(true).withSignedNoZero(true), {-1.0, 1.0}), std::vector<uint32_t>{0x0000'7F80u});
  EXPECT_EQ(loaded(format(25).withInteger(true).withSigned(true), {-3.0, 70000.0}), std::vector<uint32_t>{0x7FFF'FFFDu});
  // 10_11_11: x takes 11 bits, y 11, z 10.
  EXPECT_EQ(loaded(format(16).withInteger(true), {1.0, 2.0, 3.0}), std::vector<uint32_t>{(3u << 22) | (2u << 11) | 1u});
  EXPECT_EQ(loaded(format(35).withInteger(true), {1.0, 2.0, 3.0, 4294967295.0}),
            (std::vector<uint32_t>{1u, 2u, 3u, 0xFFFFFFFFu}));
}

TEST(VertexFormats, FloatsHalvesAndTheExponent) {
  EXPECT_EQ(loaded(format(57), {1.0, -2.0, 0.5}),
            (std::vector<uint32_t>{0x3F800000u, 0xC0000000u, 0x3F000000u}));
  EXPECT_EQ(loaded(format(31), {1.0, -2.0}), std::vector<uint32_t>{0xC000'3C00u});
  EXPECT_EQ(loaded(format(31), {65520.0, 1e-8}), std::vector<uint32_t>{0x0000'7C00u});  // rounds to infinity, underflows
  // The shader multiplies by 2^exponent, so the bytes hold the value divided.
  EXPECT_EQ(loaded(format(36).withExponentAdjust(-3), {1.0}), std::vector<uint32_t>{std::bit_cast<uint32_t>(8.0f)});
}

TEST(VertexFormats, EndianModesAreUndoneByTheLoad) {
  for (uint32_t endian = 0; endian < 4; ++endian) {
    EXPECT_EQ(loaded(format(33).withInteger(true).withEndian(endian), {0x11223344}), std::vector<uint32_t>{0x11223344u})
        << endian;
  }
  std::vector<uint8_t> bigEndian = encodeVertexElement(format(33).withInteger(true).withEndian(2), std::vector<double>{0x11223344});
  EXPECT_EQ(bigEndian, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(swapEndian(0x11223344u, 1), 0x22114433u);
  EXPECT_EQ(swapEndian(0x11223344u, 3), 0x33441122u);
  EXPECT_EQ(vertexEndianByName("16in32"), 3u);
  EXPECT_EQ(vertexEndianByName("big"), std::nullopt);
}

}  // namespace
}  // namespace quillwork::host
