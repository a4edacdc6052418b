#pragma once

#include <span>
#include <string_view>

#include "driver/command_line.h"

namespace quillwork {

// The translate command on the arguments after its word (the container file;
// further arguments are ignored); returns the exit code.
int translateCommand(const Command& self, std::span<const std::string_view> args);

}  // namespace quillwork
