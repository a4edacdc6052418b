// The `--out <file>` of the single-file commands (translate, disasm,
// compile): their result written as one file, whole or not at all, with the
// rules a pack file follows. A file (or a symbolic link, not what it points
// to) at the name is replaced; a device such as /dev/null, a FIFO or a folder
// is refused and left as it is, so `--out /dev/null` cannot replace the
// machine's device node.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "driver/command_options.h"

namespace quillwork {

// An empty name is a missing one, as for every command's --out.
inline std::string refuseEmptyOutFile(std::string_view value) {
  return value.empty() ? "--out missing\n" : std::string();
}

template <typename Settings>
constexpr Option<Settings> outFileOption(std::string_view help, std::string_view byDefault) {
  return {"--out", "<file>", help, byDefault, [](Settings& s, std::string_view v) { s.outFile = v; },
          refuseEmptyOutFile};
}

// Writes bytes as the file at path. False after "cannot write <path>: not a
// regular file", "cannot create <path>: <reason>" or "cannot write <path>:
// <reason>" on standard error; whatever was at path is then unchanged.
bool writeOutFile(const std::string& path, std::span<const uint8_t> bytes);
bool writeOutFile(const std::string& path, std::string_view bytes);

}  // namespace quillwork
