// Reads one 2005 XDK shader container (.fxo) into a ShaderContainer.
//
// The bytes come straight from disk and are not trusted: every offset is
// range-checked before it is used, and the first problem ends the read with
// one message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "container/shader_container.h"

namespace quillwork {

// The most bytes a container's constant names may hold together (the NULs
// not counted). Real constant tables hold a few kilobytes of names; far more
// can only come from entries sharing one long name.
inline constexpr uint64_t kMaxConstantNameBytes = 1024 * 1024;

struct ContainerReadResult {
  bool ok = false;
  std::string error;
  // For a file that could not be read, the error with the file's path left
  // out (the file reader's errorGroup), so that reports count the files of a
  // vanished folder as one failure; empty otherwise.
  std::string errorGroup;
  ShaderContainer container;  // the default container when !ok
};

// Validates and reads the whole container file held in [data, data + size).
ContainerReadResult readShaderContainer(const uint8_t* data, size_t size);
// The same over a span; an empty span reads as zero bytes, never as a null
// container.
ContainerReadResult readShaderContainer(std::span<const uint8_t> bytes);

// Direct3D 9 vertex declaration usage name of a usage code; "UNKNOWN" above 13.
const char* usageName(uint32_t code);

// The constant table's register sets: bool, int4, float4, sampler.
inline constexpr uint32_t kRegisterSetCount = 4;

// The name of a constant table register set: "bool", "int4", "float4", and
// "sampler" for 3 and above, as the generated HLSL's constant table reads
// the sets beyond the known ones.
const char* registerSetName(uint32_t set);
// The letter of its registers: b, i, c, and s for 3 and above.
char registerSetLetter(uint32_t set);

}  // namespace quillwork
