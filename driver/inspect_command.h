#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "driver/command_line.h"

namespace quillwork {

// Packs are read whole; no title's pack comes near this.
inline constexpr uint64_t kMaxPackFileSize = 16ull << 30;

// The inspect command: prints a pack's header and index (pack_listing.h) on
// standard output and verifies every entry. Takes the arguments after its
// word (the pack file, and nothing after it) and returns the exit code: 0
// when every entry is sound, 1 when the file cannot be read, is not a sound
// pack or holds a damaged entry (the first one named on standard error,
// after the listing), 2 without a file argument or with one more.
int inspectCommand(const Command& self, std::span<const std::string_view> args);

}  // namespace quillwork
