#include "hlsl/interpolator_slots.h"

#include <array>

#include <fmt/format.h>

namespace quillwork {

std::optional<uint32_t> interpolatorSlot(const ProgramInterpolator& in) {
  if (in.usage == kUsageTexcoord && in.usageIndex < 16) return in.usageIndex;
  if (in.usage == kUsageColor && in.usageIndex < 2) return 16 + in.usageIndex;
  if (in.usage == kUsagePosition && (in.usageIndex == 1 || in.usageIndex == 2)) return 17 + in.usageIndex;
  // Fog travels in the last texture coordinate, as the console's rasteriser
  // hands it to the pixel shader there.
  if (in.usage == kUsageFog && in.usageIndex == 0) return 15;
  return std::nullopt;
}

namespace {

std::array<std::string, kInterpolatorSlots> slotVariables(char prefix) {
  std::array<std::string, kInterpolatorSlots> names;
  for (uint32_t slot = 0; slot < kInterpolatorSlots; ++slot) {
    if (slot < 16) names[slot] = fmt::format("{}T{}", prefix, slot);
    else if (slot < 18) names[slot] = fmt::format("{}D{}", prefix, slot - 16);
    else names[slot] = fmt::format("{}P{}", prefix, slot - 17);
  }
  return names;
}

}  // namespace

// Every shader names all twenty slots at least once, so the names are made
// once for the process rather than formatted per shader.
const std::string& slotVariable(char prefix, uint32_t slot) {
  static const std::array<std::string, kInterpolatorSlots> kInputs = slotVariables('i');
  static const std::array<std::string, kInterpolatorSlots> kOutputs = slotVariables('o');
  return (prefix == 'i' ? kInputs : kOutputs)[slot];
}

// Position-valued interpolators other than the vertex position keep their
// usage index under a name of our own; SV_Position is taken.
const std::string& slotSemantic(uint32_t slot) {
  static const std::array<std::string, kInterpolatorSlots> kSemantics = [] {
    std::array<std::string, kInterpolatorSlots> names;
    for (uint32_t s = 0; s < kInterpolatorSlots; ++s) names[s] = tzshaders::interpolatorSlotSemantic(s);
    return names;
  }();
  return kSemantics[slot];
}

}  // namespace quillwork
