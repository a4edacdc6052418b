// Messages on standard error. Messages name files, and a file name can hold
// any byte but '/' and zero: one with an escape sequence or a line break,
// printed as it is, retitles or clears the terminal of whoever runs the tool,
// or forges lines that read as the tool's own. So every message line goes
// out with its control characters shown as '?', as the summary shows them.
#pragma once

#include <string_view>

namespace quillwork {

// Writes the message as one line on standard error, in one write: a line
// feed ending it is the line's end, every other control character is shown
// as '?' (replaceControlCharacters).
void printErrorLine(std::string_view message);

// Writes a message of several lines, split at its line feeds, each line as
// printErrorLine writes it, in one write. Only for messages whose line
// breaks are the tool's own (the DXC loader's, say).
void printErrorLines(std::string_view message);

}  // namespace quillwork
