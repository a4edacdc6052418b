/*
 * Makes a printable copy of a name, one byte at a time.
 */
#include "container/name_text.h"

namespace quillwork {

std::string replaceControlCharacters(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    // Where char is signed, bytes from 0x80 up would otherwise compare below 0x20.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace quillwork
