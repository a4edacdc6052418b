// The control-flow program of a shader's microcode.
#pragma once

#include <cstdint>
#include <vector>

namespace quillwork {

// The 48-bit control-flow instructions in program order, each in the low bits
// of a word. The program has no length of its own: it fills the slots before
// the lowest slot an exec block starts at, two instructions a slot. The
// microcode must hold whole slots (a multiple of three words).
std::vector<uint64_t> splitControlFlow(const std::vector<uint32_t>& microcode);

}  // namespace quillwork
