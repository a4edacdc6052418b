/*
 * Answers size and lookup questions about a scene from its plain data. Textures and vertex
 * elements are found by linear search, and mip sizes all come from levelExtent, which textureBytes
 * sums and levelOffset reuses, so offsets and totals stay in step.
 */
#include "host/scene.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "container/container_reader.h"
#include "host/vertex_formats.h"

namespace quillwork::host {

// The first match wins if two textures share a fetch constant; null means none has it.
const Texture* Scene::texture(uint32_t fetchConstant) const {
  for (const Texture& t : textures)
    if (t.fetchConstant == fetchConstant) return &t;
  return nullptr;
}

const VertexElement* Scene::element(uint8_t usage, uint8_t usageIndex) const {
  for (const VertexElement& e : elements)
    if (e.usage == usage && e.usageIndex == usageIndex) return &e;
  return nullptr;
}

// Indices take precedence over vertexCount: {0, 5, 2} gives 5. The zero check keeps vertexCount -
// 1 from wrapping.
std::optional<uint32_t> Scene::lastVertex() const {
  if (!indices.empty()) return *std::max_element(indices.begin(), indices.end());
  if (vertexCount == 0) return std::nullopt;
  return vertexCount - 1;
}

TextureExtent levelExtent(uint8_t dimension, bool stacked, TextureExtent base, uint32_t level) {
  // Shifting a 32-bit value by 32 or more is undefined, hence the early 1.
  auto halve = [&](uint32_t side) { return level >= 32 ? 1u : std::max(side >> level, 1u); };
  const bool volume = dimension == tzshaders::kDimension3D && !stacked;
  // At level 2 an 8x8x8 volume is 2x2x2, but stacked it keeps its depth: 2x2x8.
  return {halve(base.width), dimension == tzshaders::kDimension1D ? 1u : halve(base.height),
          volume ? halve(base.depth) : base.depth};
}

uint32_t fullMipCount(uint8_t dimension, bool stacked, TextureExtent base) {
  uint32_t largest = std::max(base.width, dimension == tzshaders::kDimension1D ? 1u : base.height);
  if (dimension == tzshaders::kDimension3D && !stacked) largest = std::max(largest, base.depth);
  // A largest side of 5 gives 3 levels: 5, 2, 1.
  return uint32_t(std::bit_width(std::max(largest, 1u)));
}

uint64_t textureBytes(uint8_t dimension, bool stacked, TextureExtent base, uint32_t levels) {
  uint64_t bytes = 0;
  for (uint32_t level = 0; level < levels; ++level) {
    TextureExtent e = levelExtent(dimension, stacked, base, level);
    bytes += uint64_t(e.width) * e.height * e.depth * 4;
  }
  return bytes;
}

uint64_t levelOffset(const Texture& t, uint32_t level) {
  // Sums the levels before this one: for 4x4x1, level 2 starts at 64 + 16 = 80.
  return textureBytes(t.dimension, t.stacked, {t.width, t.height, t.depth}, level);
}

uint32_t vertexFormatBytes(uint32_t format) { return 4 * vertexFormatLayout(format).dwords; }

std::string usageText(uint8_t usage, uint8_t usageIndex) { return fmt::format("{}{}", usageName(usage), usageIndex); }

}  // namespace quillwork::host
