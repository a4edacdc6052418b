#include "hlsl/interpolator_slots.h"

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

std::string slotVariable(char prefix, uint32_t slot) {
  if (slot < 16) return fmt::format("{}T{}", prefix, slot);
  if (slot < 18) return fmt::format("{}D{}", prefix, slot - 16);
  return fmt::format("{}P{}", prefix, slot - 17);
}

// Position-valued interpolators other than the vertex position keep their
// usage index under a name of our own; SV_Position is taken.
std::string slotSemantic(uint32_t slot) { return tzshaders::interpolatorSlotSemantic(slot); }

}  // namespace quillwork
