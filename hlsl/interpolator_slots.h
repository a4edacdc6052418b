// The twenty fixed interpolator slots every translated shader has. A vertex
// shader writes its interpolators to the slots their semantics map to and a
// pixel shader reads them from the same slots, so any vertex shader's outputs
// line up with any pixel shader's inputs whatever the console shaders declared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "container/shader_program.h"
#include "tzshaders/abi.h"

namespace quillwork {

inline constexpr uint32_t kInterpolatorSlots = tzshaders::kInterpolatorSlots;

// The slot an interpolator of the program travels in, or nothing for a
// semantic that has none.
std::optional<uint32_t> interpolatorSlot(const ProgramInterpolator& interpolator);

// The slot's variable: prefix 'i' for a pixel shader's inputs, 'o' for a
// vertex shader's outputs (iT0 ... iT15, iD0, iD1, iP1, iP2); no other
// prefix.
const std::string& slotVariable(char prefix, uint32_t slot);

// The slot's semantic: TEXCOORD0-15, COLOR0-1, QWPOS1-2.
const std::string& slotSemantic(uint32_t slot);

}  // namespace quillwork
