#include "batch/standard_error.h"

#include <cstdio>
#include <string>

#include "batch/message_text.h"

namespace quillwork {

void printErrorLine(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line = consoleSafeText(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quillwork
