// Turning messages (DXC's, the reader's, an exception's) into report text.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quillwork {

// Tabs and line breaks become blanks, so a message stays in its column and
// its row; the length is unchanged.
std::string flattenLineBreaks(std::string_view text);

// The line of DXC's messages worth a report column: the first holding
// "error", else the first non-empty one, else "".
std::string firstErrorLine(std::string_view messages);

// The text of an exception, for the failure it becomes.
std::string exceptionText(const std::exception_ptr& failure);

}  // namespace quillwork
