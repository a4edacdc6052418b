/*
 * Replaces control characters in a message first and adds its line feeds afterwards, so the
 * replacement cannot touch them.
 */
#include "batch/standard_error.h"

#include <cstdio>
#include <string>

#include "container/name_text.h"

namespace quillwork {

void printErrorLine(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line = replaceControlCharacters(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void printErrorLines(std::string_view message) {
  // Otherwise the split would end in an empty piece: "a\nb\n" would print a blank third line. An
  // empty message still prints one blank line.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string text;
  for (size_t start = 0;;) {
    size_t end = message.find('\n', start);
    text += replaceControlCharacters(message.substr(start, end == std::string_view::npos ? end : end - start));
    text += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace quillwork
