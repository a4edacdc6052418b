#include "hlsl/prelude.h"

#include <cstddef>
#include <string>

namespace quillwork {

extern const unsigned char kPreludeBytes[];
extern const std::size_t kPreludeBytesSize;

std::string_view preludeText() {
  // A function-local static is initialised once, safely under concurrent first calls.
  static const std::string text(reinterpret_cast<const char*>(kPreludeBytes), kPreludeBytesSize);
  return text;
}

}  // namespace quillwork
