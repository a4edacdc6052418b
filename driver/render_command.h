#pragma once

#include <span>
#include <string_view>

#include "driver/command_line.h"

namespace quillwork {

// The render command: translates a vertex and a pixel shader, compiles them
// to SPIR-V and draws a scene with them on the reference host, writing the
// frame as PNG. Takes the arguments after its word; returns the exit code.
int renderCommand(const Command& self, std::span<const std::string_view> args);

}  // namespace quillwork
