/*
 * Turns a pattern's name and numbers into four-byte texels written straight into a texture's
 * buffer. fillPattern settles the base size through patternExtent, sizes the buffer for the whole
 * mip chain, then walks levels, slices, rows and texels with one output pointer. Colours are
 * worked out as floats and quantised last, except noise, whose hash bits become the bytes
 * directly.
 */
#include "host/texture_patterns.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillwork::host {
namespace {

constexpr std::array<std::string_view, 4> kNames = {"checker", "gradient", "noise", "solid"};

uint8_t unorm8(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Each step can be undone (xor-shifts and odd multipliers), so different inputs never collide; 0
// stays 0.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// A tint per slice or face, so that each shows in a picture.
Float4 tinted(const Float4& colour, uint32_t slice) {
  static constexpr Float4 kTints[6] = {{1, 1, 1, 1},       {1, 0.45f, 0.45f, 1}, {0.45f, 1, 0.45f, 1},
                                       {0.45f, 0.45f, 1, 1}, {1, 1, 0.45f, 1},     {0.45f, 1, 1, 1}};
  const Float4& t = kTints[slice % 6];
  return {colour[0] * t[0], colour[1] * t[1], colour[2] * t[2], colour[3]};
}

}  // namespace

std::span<const std::string_view> patternNames() { return kNames; }

bool isPatternName(std::string_view name) { return std::find(kNames.begin(), kNames.end(), name) != kNames.end(); }

TextureExtent patternExtent(const PatternSpec& spec, uint8_t dimension) {
  const bool cube = dimension == tzshaders::kDimensionCube;
  const uint32_t width = std::max(spec.width, 1u);
  return {width, dimension == tzshaders::kDimension1D ? 1 : cube ? width : std::max(spec.height, 1u),
          cube ? 6 : dimension == tzshaders::kDimension3D ? std::max(spec.depth, 1u) : 1};
}

bool fillPattern(const PatternSpec& spec, Texture& texture) {
  // The name is checked before the texture is touched, so a refusal leaves it as it was.
  if (!isPatternName(spec.name)) return false;
  const TextureExtent base = patternExtent(spec, texture.dimension);
  texture.width = base.width;
  texture.height = base.height;
  texture.depth = base.depth;
  texture.levels = std::clamp(spec.levels, 1u, fullMipCount(texture.dimension, texture.stacked, base));
  texture.rgba.resize(size_t(textureBytes(texture.dimension, texture.stacked, base, texture.levels)));
  uint8_t* out = texture.rgba.data();
  for (uint32_t level = 0; level < texture.levels; ++level) {
    const TextureExtent e = levelExtent(texture.dimension, texture.stacked, base, level);
    // Shifting a 32-bit value by 32 or more is undefined, hence the cap at 31. A cell of 8 is 2
    // texels at level 2 and stays at 1 from level 3 on.
    const uint32_t cell = std::max(spec.cell >> std::min(level, 31u), 1u);
    for (uint32_t z = 0; z < e.depth; ++z) {
      for (uint32_t y = 0; y < e.height; ++y) {
        // The pointer moves on in the loop header so that the noise branch's continue still steps
        // past its texel.
        for (uint32_t x = 0; x < e.width; ++x, out += 4) {
          Float4 c = spec.first;
          if (spec.name == "checker") {
            c = ((x / cell + y / cell) & 1u) ? spec.second : tinted(spec.first, z);
          } else if (spec.name == "gradient") {
            // An extent of 1 gives 0 instead of dividing by zero; 64 texels run from 0/63 to
            // 63/63.
            auto fraction = [](uint32_t i, uint32_t n) { return n > 1 ? float(i) / float(n - 1) : 0.0f; };
            c = {fraction(x, e.width), fraction(y, e.height), fraction(z, e.depth), 1.0f};
          } else if (spec.name == "noise") {
            uint32_t bits = mix(spec.seed * 0x9E3779B9u ^ mix(x ^ mix(y ^ mix(z ^ mix(level)))));
            for (int i = 0; i < 4; ++i) out[i] = uint8_t(bits >> (8 * i));
            continue;
          }
          for (int i = 0; i < 4; ++i) out[i] = unorm8(c[i]);
        }
      }
    }
  }
  return true;
}

}  // namespace quillwork::host
