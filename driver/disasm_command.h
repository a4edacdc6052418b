#pragma once

#include <span>
#include <string_view>

#include "driver/command_line.h"

namespace quillwork {

// The disasm command: the listing of one container on standard output or in
// the `--out` file. Takes the arguments after its word (the container file,
// then its options) and returns the exit code: 0 for any container that
// reads, even one the analysis rejects (the listing says where it stops), 1
// when the container cannot be read or the file cannot be written, 2 for a
// usage error (no file argument: silently).
int disasmCommand(const Command& self, std::span<const std::string_view> args);

}  // namespace quillwork
