// Whether a control-flow program can be written as nested HLSL loops and
// if-blocks (the structured form) instead of a loop over a program counter.
#pragma once

#include <cstdint>
#include <vector>

namespace quillwork {

// True when every loop start pairs with its loop end around a properly nested
// body, every jump is a conditional forward jump that stays inside the
// constructs it starts in, there is no call or return, and nothing nests
// deeper than the HLSL compiler and the text size can take.
bool isStructuredControlFlow(const std::vector<uint64_t>& controlFlow);

}  // namespace quillwork
