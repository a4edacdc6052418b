#pragma once

#include <span>
#include <string_view>

#include "driver/command_line.h"

namespace quillwork {

// The run command on the arguments after its word; returns the exit code.
int runCommand(const Command& self, std::span<const std::string_view> args);

}  // namespace quillwork
