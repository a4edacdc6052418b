// The framing every compiled object has: a DXIL container's header and part
// table, a SPIR-V module's header and instruction lengths. An object that
// comes from anywhere but the compile call just made (the compile cache, a
// folder others write) is checked against it before the tool hands it on as
// DXC's answer. The checks see damage and garbage, not the code inside: a
// well-framed object with other code passes.
#pragma once

#include <cstdint>
#include <span>

#include "dxc/compile_hlsl.h"

namespace quillwork {

// "DXBC", the 16 hash bytes, version 1.x, a total size equal to the bytes'
// size, and a part table of at least one part whose every part (its 8-byte
// header and its declared size) lies after the table and inside the bytes.
bool isDxilContainer(std::span<const uint8_t> bytes);

// A whole number of little-endian words: the magic number 0x07230203, a
// version 1.x word, generator, bound and a zero schema word, then at least
// one instruction, each instruction's word count (the high half of its first
// word) at least 1 and the last one ending exactly at the end.
bool isSpirvModule(std::span<const uint8_t> bytes);

// The check of the target's format.
bool isObjectFormatOf(CompileTarget target, std::span<const uint8_t> bytes);

}  // namespace quillwork
