// Standard output of the commands. Once a write to a stream fails, stdio
// keeps only a flag and drops what it held, so the reason is taken from the
// failing call itself and kept for the check when the command ends: output
// that did not arrive whole must not pass for a finished command.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace quillwork {

void writeStandardOutput(std::string_view text);

template <typename... Args>
void printStandardOutput(fmt::format_string<Args...> format, Args&&... args) {
  writeStandardOutput(fmt::format(format, std::forward<Args>(args)...));
}

// Hands what is buffered to the system, so it shows before slower work.
void flushStandardOutput();

// Flushes; true when everything written to standard output arrived,
// otherwise false with the system's reason for the first failure.
bool standardOutputComplete(std::string& reason);

}  // namespace quillwork
