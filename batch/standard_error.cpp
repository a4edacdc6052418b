/*
 * Strips one trailing line feed, replaces control characters, then adds the line feed, which the
 * replacement would otherwise alter.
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

}  // namespace quillwork
