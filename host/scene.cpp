/*
 * Looks things up in a scene by scanning its lists from the front, so the first match wins, and
 * derives how far a draw reaches into its vertices and how an element is sized and labelled.
 */
#include "host/scene.h"

#include <algorithm>

#include <fmt/format.h>

#include "container/container_reader.h"
#include "host/vertex_formats.h"

namespace quillwork::host {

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

std::optional<uint32_t> Scene::lastVertex() const {
  // Indices 0, 7, 3 give 7 whatever vertexCount says; without indices, a vertexCount of 3 gives 2.
  if (!indices.empty()) return *std::max_element(indices.begin(), indices.end());
  if (vertexCount == 0) return std::nullopt;
  return vertexCount - 1;
}

uint32_t vertexFormatBytes(uint32_t format) { return 4 * vertexFormatLayout(format).dwords; }

std::string usageText(uint8_t usage, uint8_t usageIndex) { return fmt::format("{}{}", usageName(usage), usageIndex); }

}  // namespace quillwork::host
