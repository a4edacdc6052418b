// Textures made from a name instead of an image file, for scenes and tests:
//
//   "checker"   squares of two colours, `cell` texels wide; slices and cube
//               faces tint the first colour so that each can be told apart
//   "gradient"  red across, green down, blue through the slices or faces
//   "noise"     every texel its own value, from the seed
//   "solid"     the first colour everywhere
//
// Each mip level is the pattern made at that level's size: a checker's cells
// and a gradient shrink with it, as a filtered copy of the base level would;
// noise is new at every level, so a picture shows which level was read.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "host/scene.h"

namespace quillwork::host {

struct PatternSpec {
  std::string_view name = "checker";
  uint32_t width = 64;
  uint32_t height = 64;
  uint32_t depth = 1;  // slices of a 3D texture; cubes have 6 faces whatever it says
  uint32_t levels = 1;  // mip levels, at most fullMipCount of the size
  uint32_t cell = 8;
  Float4 first{1, 1, 1, 1};
  Float4 second{0.25f, 0.25f, 0.25f, 1};
  uint32_t seed = 1;
};

// The texels of a pattern for a texture whose fetch constant, dimension and
// sampling fields the caller has set; false for an unknown name. The caller
// bounds the size (textureBytes) before asking.
bool fillPattern(const PatternSpec& spec, Texture& texture);

// The pattern names, for messages.
std::span<const std::string_view> patternNames();
bool isPatternName(std::string_view name);

// The size a pattern makes for a texture of this dimension: a cube's faces
// are square, a 1D texture is one row, only 3D textures have slices.
TextureExtent patternExtent(const PatternSpec& spec, uint8_t dimension);

}  // namespace quillwork::host
