// JSON strings of arbitrary bytes. Names come from file names and container
// tables and need not be UTF-8 (a Windows code page, say), yet every string
// written must parse: valid UTF-8 sequences are copied as they are, and each
// byte of a sequence that is not UTF-8 is written as the escape of the code
// point with that byte's value (\u00XX), which a reader can turn back into
// the byte. ASCII and UTF-8 texts keep their bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillwork {

struct JsonTextStyle {
  // Control bytes (0-31) as one blank each instead of their escapes, so a
  // text keeps its length in a record meant to be read by eye too.
  bool blankControlBytes = false;
  // '<', '>' and '&' as escapes, so the string cannot end an HTML script
  // element it is embedded in.
  bool escapeMarkup = false;
};

// Appends bytes as the inside of a JSON string (no quotes).
void appendJsonText(std::string& out, std::string_view bytes, JsonTextStyle style);

// The length of the well-formed UTF-8 sequence at the start of bytes, whose
// first byte is above 127; 0 when it is not one: no overlong forms, no
// surrogates, nothing above U+10FFFF.
size_t utf8SequenceLength(std::string_view bytes);

bool isUtf8(std::string_view text);

}  // namespace quillwork
