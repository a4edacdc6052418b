// Turning messages (DXC's, the reader's, an exception's) into report text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quillwork {

// Tabs and line breaks become blanks, so a message stays in its column and
// its row; the length is unchanged.
std::string flattenLineBreaks(std::string_view text);

// What stands for the path in the group form of a message that names a file
// ("cannot read <path>: No such file or directory"): the summary counts the
// files that failed alike as one failure, while each file's row keeps its
// own path.
inline constexpr std::string_view kPathPlaceholder = "<path>";

// The line of DXC's messages worth a report column: the first holding
// "error", else the first non-empty one, else "".
std::string firstErrorLine(std::string_view messages);

// A count and its noun, the noun plural unless the count is 1: "1 thread",
// "4 threads", "0 containers". The plural adds an s unless it is given.
std::string countOf(uint64_t count, std::string_view noun, std::string_view plural = {});

// The text of an exception, for the failure it becomes.
std::string exceptionText(const std::exception_ptr& failure);

}  // namespace quillwork
