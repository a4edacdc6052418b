/*
 * Encodes plain numbers as the stored bytes of one vertex element, the reverse of the shader's
 * decoding. One table holds the format layouts, and the lookups by number and by name and the list
 * of numbers all draw on it. encodeVertexElement takes out the exponent, converts each component
 * by the layout's kind, packs the bits into dwords, then applies the endian swap and writes each
 * dword low byte first.
 */
#include "host/vertex_formats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace quillwork::host {
namespace {

using K = ComponentKind;

struct Entry {
  uint32_t format;
  VertexFormatLayout layout;
};

// The formats the shaders decode, components from bit 0 of the first dword up.
constexpr Entry kFormats[] = {
    {6, {"8_8_8_8", 4, {8, 8, 8, 8}, K::Packed, 1}},
    {7, {"2_10_10_10", 4, {10, 10, 10, 2}, K::Packed, 1}},
    {16, {"10_11_11", 3, {11, 11, 10, 0}, K::Packed, 1}},
    {17, {"11_11_10", 3, {10, 11, 11, 0}, K::Packed, 1}},
    {25, {"16_16", 2, {16, 16, 0, 0}, K::Packed, 1}},
    {26, {"16_16_16_16", 4, {16, 16, 16, 16}, K::Packed, 2}},
    {31, {"16_16_FLOAT", 2, {16, 16, 0, 0}, K::Half, 1}},
    {32, {"16_16_16_16_FLOAT", 4, {16, 16, 16, 16}, K::Half, 2}},
    {33, {"32", 1, {32, 0, 0, 0}, K::Packed, 1}},
    {34, {"32_32", 2, {32, 32, 0, 0}, K::Packed, 2}},
    {35, {"32_32_32_32", 4, {32, 32, 32, 32}, K::Packed, 4}},
    {36, {"32_FLOAT", 1, {32, 0, 0, 0}, K::Float, 1}},
    {37, {"32_32_FLOAT", 2, {32, 32, 0, 0}, K::Float, 2}},
    {38, {"32_32_32_32_FLOAT", 4, {32, 32, 32, 32}, K::Float, 4}},
    {57, {"32_32_32_FLOAT", 3, {32, 32, 32, 0}, K::Float, 3}},
};

// Built from the table at compile time, so the list follows its rows and their order.
constexpr std::array<uint32_t, std::size(kFormats)> kFormatNumbers = [] {
  std::array<uint32_t, std::size(kFormats)> numbers{};
  for (size_t i = 0; i < std::size(kFormats); ++i) numbers[i] = kFormats[i].format;
  return numbers;
}();

constexpr const char* kEndianNames[4] = {"none", "8in16", "8in32", "16in32"};

// Round to nearest even, with overflow to infinity and gradual underflow.
uint32_t halfBits(float value) {
  uint32_t f = std::bit_cast<uint32_t>(value);
  uint32_t sign = (f >> 16) & 0x8000u;
  uint32_t magnitude = f & 0x7FFFFFFFu;
  if (magnitude > 0x7F800000u) return sign | 0x7E00u;  // NaN
  if (magnitude >= 0x477FF000u) return sign | 0x7C00u;  // rounds past the largest half
  if (magnitude < 0x38800000u) {  // a half denormal or zero
    // A result of 1024 carries into the exponent field, giving 0x400, the smallest normal half.
    float scaled = std::fabs(value) * 16777216.0f;  // 2^24: one half denormal step is 1
    return sign | uint32_t(std::nearbyint(scaled));
  }
  // Adding 0x0FFF carries only above the halfway point; the lowest kept bit adds one more, so a
  // tie goes up only from an odd value. 1.0f, 0x3F800000, ends as 0x3C00 once the exponent bias
  // drops from 127 to 15.
  uint32_t rounded = magnitude + 0x0FFFu + ((magnitude >> 13) & 1u);
  return sign | ((rounded - 0x38000000u) >> 13);
}

double clampTo(double v, double low, double high) { return std::min(std::max(v, low), high); }

// One packed component's bits, width below or at 32.
uint32_t packedBits(tzshaders::VertexFormatWord word, uint32_t width, double value) {
  const double unsignedMax = std::ldexp(1.0, int(width)) - 1.0;
  const double signedMax = std::ldexp(1.0, int(width) - 1) - 1.0;
  double n;
  if (word.isInteger()) {
    n = std::nearbyint(value);
  } else if (!word.isSigned()) {
    n = std::nearbyint(value * unsignedMax);
  } else if (word.signedNoZero()) {
    // Inverts (2n + 1) / (2^width - 1), which has no code for exact zero: at 8 bits, 1.0 gives 127
    // and -1.0 gives -128.
    n = std::nearbyint((value * unsignedMax - 1.0) / 2.0);
  } else {
    n = std::nearbyint(value * signedMax);
  }
  // NaN passes through the clamp, and converting it to an integer is undefined.
  if (std::isnan(n)) n = 0;
  if (word.isSigned()) {
    n = clampTo(n, -signedMax - 1.0, signedMax);
    // Going through int64_t keeps the two's complement bits, and the mask stops the sign from
    // spilling into neighbouring components: -1 at 8 bits is 0xFF.
    return uint32_t(int64_t(n)) & uint32_t(unsignedMax);
  }
  return uint32_t(clampTo(n, 0.0, unsignedMax));
}

}  // namespace

// An unlisted number gets a shared empty layout whose name is null, which is how callers tell it
// apart.
const VertexFormatLayout& vertexFormatLayout(uint32_t format) {
  static const VertexFormatLayout none{};
  for (const Entry& e : kFormats)
    if (e.format == format) return e.layout;
  return none;
}

std::span<const uint32_t> vertexFormats() { return kFormatNumbers; }

std::optional<uint32_t> vertexFormatByName(std::string_view name) {
  for (const Entry& e : kFormats)
    if (name == e.layout.name) return e.format;
  // Names are tried first, so "32" gives format 33, the row of that name. Otherwise one or two
  // digits are read as a format number, accepted only if the table lists it.
  if (!name.empty() && name.size() <= 2 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint32_t number = uint32_t(std::atoi(std::string(name).c_str()));
    if (vertexFormatLayout(number).name) return number;
  }
  return std::nullopt;
}

std::optional<uint32_t> vertexEndianByName(std::string_view name) {
  for (uint32_t e = 0; e < 4; ++e)
    if (name == kEndianNames[e]) return e;
  return std::nullopt;
}

// Each swap is its own inverse, so the same call serves storing and loading. 0x11223344 becomes
// 0x22114433 for 8 in 16, 0x44332211 for 8 in 32 and 0x33441122 for 16 in 32.
uint32_t swapEndian(uint32_t v, uint32_t endian) {
  uint32_t halves = ((v & 0x00FF00FFu) << 8) | ((v & 0xFF00FF00u) >> 8);
  switch (endian) {
    case tzshaders::kEndianSwap8In16: return halves;
    case tzshaders::kEndianSwap8In32: return (halves << 16) | (halves >> 16);
    case tzshaders::kEndianSwap16In32: return (v << 16) | (v >> 16);
    default: return v;
  }
}

std::vector<uint8_t> encodeVertexElement(tzshaders::VertexFormatWord word, std::span<const double> values) {
  const VertexFormatLayout& layout = vertexFormatLayout(word.format());
  std::array<uint32_t, 4> dwords{};
  // The shader multiplies by 2^exponent after decoding.
  const double scale = std::ldexp(1.0, -word.exponentAdjust());
  uint32_t position = 0;
  for (uint32_t c = 0; c < layout.components; ++c) {
    const uint32_t width = layout.widths[c];
    // Missing values count as zero and surplus ones are ignored.
    const double value = (c < values.size() ? values[c] : 0.0) * scale;
    uint32_t bits = 0;
    if (layout.kind == ComponentKind::Float) {
      bits = std::bit_cast<uint32_t>(float(value));
    } else if (layout.kind == ComponentKind::Half) {
      bits = halfBits(float(value));
    } else {
      bits = packedBits(word, width, value);
    }
    // Relies on no component crossing a dword boundary, which holds for every row of the table. In
    // 16_16_16_16 the third component starts at bit 32, so it lands at bit 0 of the second dword.
    dwords[position >> 5] |= bits << (position & 31);
    position += width;
  }
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < layout.dwords; ++i) {
    uint32_t stored = swapEndian(dwords[i], word.endian());
    for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(stored >> (8 * b)));
  }
  return bytes;
}

}  // namespace quillwork::host
