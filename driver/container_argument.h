// The container a command that reads one file takes (translate, disasm):
// its first argument.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "container/shader_container.h"
#include "driver/command_line.h"

namespace quillwork {

// The container named by the first argument; further arguments are ignored.
// Nullopt, with the command's exit code in exitCode, when there is no
// argument (2, silently), when it asks for the command's help (0, the help
// printed), or when the file does not read as a container (1, "parse:
// <message>" on standard error).
std::optional<ShaderContainer> containerArgument(const Command& self, std::span<const std::string_view> args,
                                                 int& exitCode);

}  // namespace quillwork
