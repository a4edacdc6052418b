/*
 * Pins the bit layout of the packed vertex format word and the places draw constants take inside
 * arrays of four-component elements. Words are built by with-calls that return a changed copy, so
 * they chain from an empty word and are then compared as raw bits or read back by field. Draw
 * constants are written by flat index and checked through the x, y, z and w members, which tests
 * the index arithmetic against fixed places.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "tzshaders/abi.h"

namespace quillwork {
namespace {

using tzshaders::TZDrawConstants;
using tzshaders::VertexFormatWord;

struct FieldCase {
  const char* field;
  VertexFormatWord word;
  // The whole expected word, so a stray bit outside the field fails the case too.
  uint32_t bits;
};

// Each field lands on its own bits of the word, as the prelude's decoder reads them.
TEST(VertexFormatWord, EachFieldLandsOnItsBits) {
  const VertexFormatWord zero{};
  // The exponent adjust is six-bit two's complement: -1 is stored as 0x3F and -32 as 0x20. Swizzle
  // selectors take three bits each from bit 17, which puts w at 17 + 9 = 26.
  const FieldCase cases[] = {
      {"format", zero.withFormat(0x3F), 0x3Fu},
      {"signed", zero.withSigned(true), 1u << 6},
      {"integer", zero.withInteger(true), 1u << 7},
      {"signed without zero", zero.withSignedNoZero(true), 1u << 8},
      {"endian", zero.withEndian(3), 3u << 9},
      {"exponent adjust -1", zero.withExponentAdjust(-1), 0x3Fu << 11},
      {"exponent adjust -32", zero.withExponentAdjust(-32), 0x20u << 11},
      {"exponent adjust 31", zero.withExponentAdjust(31), 0x1Fu << 11},
      {"swizzle", zero.withSwizzle(7, 7, 7, 7), 0xFFFu << 17},
      {"swizzle w one", zero.withSwizzle(0, 0, 0, tzshaders::kSwizzleOne), 5u << 26},
  };
  for (const FieldCase& c : cases) EXPECT_EQ(c.word.value, c.bits) << c.field;
}

TEST(VertexFormatWord, ReadsBackEveryFieldOfAFullWord) {
  VertexFormatWord w = VertexFormatWord{}
                           .withFormat(26)
                           .withSigned(true)
                           .withSignedNoZero(true)
                           .withEndian(tzshaders::kEndianSwap8In32)
                           .withExponentAdjust(-5)
                           .withSwizzle(tzshaders::kSwizzleZ, tzshaders::kSwizzleX, tzshaders::kSwizzleZero,
                                        tzshaders::kSwizzleOne);
  EXPECT_EQ(w.format(), 26u);
  EXPECT_TRUE(w.isSigned());
  EXPECT_FALSE(w.isInteger());
  EXPECT_TRUE(w.signedNoZero());
  EXPECT_EQ(w.endian(), 2u);
  // -5 is stored as 0x3B, so reading it without sign extension would give 59.
  EXPECT_EQ(w.exponentAdjust(), -5);
  EXPECT_EQ(w.componentSwizzle(0), 2u);
  EXPECT_EQ(w.componentSwizzle(1), 0u);
  EXPECT_EQ(w.componentSwizzle(2), 4u);
  EXPECT_EQ(w.componentSwizzle(3), 5u);
  EXPECT_EQ(w.value >> 29, 0u);
  // Replacing one field leaves the others alone.
  VertexFormatWord changed = w.withEndian(0).withFormat(6);
  // The old format must be cleared first: 26 or-ed with 6 would give 30.
  EXPECT_EQ(changed.value, (w.value & ~(0x3Fu | 3u << 9)) | 6u);
}

TEST(VertexFormatWord, IdentitySwizzlePassesComponentsThrough) {
  VertexFormatWord w = VertexFormatWord{}.withSwizzle(VertexFormatWord::kIdentitySwizzle);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(w.componentSwizzle(c), c);
}

// Bool constant n is bit (n & 31) of dword n >> 5: element [n >> 7], component (n >> 5) & 3.
TEST(DrawConstants, BoolConstantLandsInItsElementComponentAndBit) {
  TZDrawConstants d;
  // 130 >> 5 is dword 4, so element 1, component x; 130 & 31 is bit 2.
  tzshaders::setBoolConstant(d, 130, true);
  tzshaders::setBoolConstant(d, 255, true);
  tzshaders::setBoolConstant(d, 0, true);
  // Passing false has to clear the bit set just above.
  tzshaders::setBoolConstant(d, 0, false);
  EXPECT_EQ(d.tz_Bool[0].x, 0u);
  EXPECT_EQ(d.tz_Bool[1].x, 1u << 2);
  EXPECT_EQ(d.tz_Bool[1].w, 1u << 31);
  EXPECT_EQ(d.tz_Bool[0].y | d.tz_Bool[0].z | d.tz_Bool[0].w | d.tz_Bool[1].y | d.tz_Bool[1].z, 0u);
}

TEST(DrawConstants, TableValueAddressesElementAndComponent) {
  TZDrawConstants d;
  tzshaders::tableValue(d.tz_Loop, 6) = 0x00FF0110u;
  tzshaders::tableValue(d.tz_TextureIndex, 31) = 7;
  EXPECT_EQ(d.tz_Loop[1].z, 0x00FF0110u);
  EXPECT_EQ(d.tz_TextureIndex[7].w, 7u);
}

}  // namespace
}  // namespace quillwork
