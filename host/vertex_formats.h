// The guest's vertex formats as a renderer lays data out in them: the width of
// each component, their kind and the dwords a fetch reads, and the encoding of
// numbers into an element's bytes in the guest's byte order. The shaders
// decode the same layouts (the prelude's format descriptors).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tzshaders/abi.h"

namespace quillwork::host {

enum class ComponentKind : uint8_t { Packed, Half, Float };

struct VertexFormatLayout {
  const char* name = nullptr;  // "32_32_32_FLOAT"; null for a number that is no format
  uint32_t components = 0;
  std::array<uint8_t, 4> widths{};  // bits of x, y, z, w, packed from bit 0 of the first dword up
  ComponentKind kind = ComponentKind::Packed;
  uint32_t dwords = 1;  // read by a fetch
};

const VertexFormatLayout& vertexFormatLayout(uint32_t format);

// The format numbers that have a layout, ascending.
std::span<const uint32_t> vertexFormats();

// A format by its name ("8_8_8_8", "32_32_FLOAT") or its number.
std::optional<uint32_t> vertexFormatByName(std::string_view name);

// One vertex's element: the numbers, one per component of the format (fewer
// are 0), in the units the shader reads them in (normalised or not, as the
// word says), become the element's dwords in the guest's byte order (the
// word's endian mode undone). Values outside a component's range are clamped.
std::vector<uint8_t> encodeVertexElement(tzshaders::VertexFormatWord word, std::span<const double> values);

// The four endian modes by name: "none", "8in16", "8in32", "16in32".
std::optional<uint32_t> vertexEndianByName(std::string_view name);

// tz_Swap's reordering of one dword; its own inverse.
uint32_t swapEndian(uint32_t value, uint32_t endian);

}  // namespace quillwork::host
