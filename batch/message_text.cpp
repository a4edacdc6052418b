/*
 * Independent helpers that build report text from messages, counts and exceptions; each returns
 * its own string, so the result outlives the views it was built from.
 */
#include "batch/message_text.h"

namespace quillwork {

std::string flattenLineBreaks(std::string_view text) {
  std::string flat(text);
  for (char& c : flat) {
    // CR LF becomes two blanks.
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return flat;
}

std::string countOf(uint64_t count, std::string_view noun, std::string_view plural) {
  std::string text = std::to_string(count) + " ";
  if (count == 1) return text += noun;
  if (!plural.empty()) return text += plural;
  return (text += noun) += 's';
}

std::string firstErrorLine(std::string_view messages) {
  std::string_view firstLine;
  bool haveFirst = false;
  size_t at = 0;
  while (at < messages.size()) {
    size_t end = messages.find('\n', at);
    if (end == std::string_view::npos) end = messages.size();
    std::string_view line = messages.substr(at, end - at);
    // After a last line without a line feed this is size + 1, which still ends the loop.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!haveFirst) {
      firstLine = line;
      haveFirst = true;
    }
    // Case-sensitive and matched anywhere in the line, so "2 errors" counts too.
    if (line.size() >= 5 && line.find("error") != std::string_view::npos) return std::string(line);
  }
  return std::string(firstLine);
}

// Rethrows to recover the exception's type; failure must not be null.
std::string exceptionText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace quillwork
