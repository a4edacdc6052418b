/*
 * Turns arbitrary bytes into JSON string text or percent-encoded text, and builds JSON values by
 * appending to a string the caller owns. Escaping goes through the input once, and what happens to
 * a byte above 127 depends on whether a well-formed UTF-8 sequence starts there. The writer places
 * commas by itself: before an item is written, one flag per open bracket and one flag set by a key
 * decide whether a comma is due. Its output is right only if each open has its close and a value
 * follows each key.
 */
#include "driver/json_text.h"

#include <charconv>

namespace quillwork {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned char byte) {
  out += "\\u00";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 15];
}

bool isMarkup(unsigned char byte) { return byte == '<' || byte == '>' || byte == '&'; }

// Bytes copied as they are.
bool isPlainByte(unsigned char byte, JsonTextStyle style) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\' && !(style.escapeMarkup && isMarkup(byte));
}

}  // namespace

// The first byte is read without a bounds check, so bytes must not be empty.
size_t utf8SequenceLength(std::string_view bytes) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto continuation = [&](size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < bytes.size() && at(i) >= low && at(i) <= high;
  };
  unsigned char lead = at(0);
  // Leads 0xC0 and 0xC1 fall through to 0, since they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The second byte has a narrower range for two leads: E0 80 80 would be an overlong form, and
    // ED A0 80 would be the surrogate U+D800.
    unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void appendJsonText(std::string& out, std::string_view bytes, JsonTextStyle style) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of plain bytes go in one append: most names are ASCII.
    size_t run = i;
    while (run < bytes.size() && isPlainByte(static_cast<unsigned char>(bytes[run]), style)) ++run;
    out.append(bytes.data() + i, run - i);
    i = run;
    if (i == bytes.size()) break;

    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += char(byte);
      ++i;
    } else if (byte < 0x20 && style.blankControlBytes) {
      out += ' ';
      ++i;
    } else if (byte < 0x80) {
      appendUnicodeEscape(out, byte);  // control bytes and markup
      ++i;
    } else if (size_t length = utf8SequenceLength(bytes.substr(i)); length > 0) {
      out.append(bytes.data() + i, length);
      i += length;
    } else {
      appendUnicodeEscape(out, byte);
      ++i;
    }
  }
}

JsonWriter& JsonWriter::open(char bracket) {
  separate();
  out_ += bracket;
  written_.push_back(false);
  return *this;
}

// No comma is placed here; the enclosing bracket's flag was already set when this one was opened.
JsonWriter& JsonWriter::close(char bracket) {
  out_ += bracket;
  written_.pop_back();
  return *this;
}

void JsonWriter::separate() {
  // A value right after its key takes no comma; the key itself went through here and set the
  // bracket's flag, which gives {"a":1,"b":2}.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (written_.empty()) return;
  if (written_.back()) out_ += ',';
  written_.back() = true;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  out_ += '"';
  // The name goes in unescaped, so it must not contain quotes, backslashes or control bytes.
  out_ += name;
  out_ += "\":";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  out_ += '"';
  appendJsonText(out_, text, style_);
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::plainString(std::string_view text) {
  separate();
  out_ += '"';
  out_ += text;
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::number(uint64_t value) {
  // The largest uint64_t has 20 digits, so the conversion always fits.
  char text[24];
  return raw(std::string_view(text, size_t(std::to_chars(text, text + sizeof text, value).ptr - text)));
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

std::string percentEncode(std::string_view bytes, bool (*keep)(unsigned char)) {
  static constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      out += c;
      continue;
    }
    out += '%';
    out += kUpperHexDigits[byte >> 4];
    out += kUpperHexDigits[byte & 15];
  }
  return out;
}

}  // namespace quillwork
