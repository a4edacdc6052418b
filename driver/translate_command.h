#pragma once

#include <span>
#include <string_view>

#include "driver/command_line.h"

namespace quillwork {

// The translate command on the arguments after its word (the container file,
// then `--out <file>`); returns the exit code: 0 with the HLSL on standard
// output or in the file and the warnings on standard error, 1 when the
// container does not read or translate or the file cannot be written, 2 for
// a usage error.
int translateCommand(const Command& self, std::span<const std::string_view> args);

}  // namespace quillwork
