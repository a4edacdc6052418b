// JSON strings of arbitrary bytes. Names come from file names and container
// tables and need not be UTF-8 (a Windows code page, say), yet every string
// written must parse: valid UTF-8 sequences are copied as they are, and each
// byte of a sequence that is not UTF-8 is written as the escape of the code
// point with that byte's value (\u00XX), which a reader can turn back into
// the byte. ASCII and UTF-8 texts keep their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The bytes with each one that keep refuses written as '%' and two
// upper-case hexadecimal digits.
std::string percentEncode(std::string_view bytes, bool (*keep)(unsigned char));

// Writes one JSON value into a string, no blank or line break between the
// items: objects and arrays with their commas, keys, strings escaped in the
// writer's style, numbers and booleans. The caller nests the calls rightly;
// nothing is checked.
//
//   JsonWriter json(out, style);
//   json.beginObject();
//   json.key("name").string(name);
//   json.key("reg").number(4);
//   json.key("samplers").array(samplers, [&](const SamplerBinding& s) { json.number(s.fetchConstant); });
//   json.endObject();
class JsonWriter {
 public:
  JsonWriter(std::string& out, JsonTextStyle style) : out_(out), style_(style) {}

  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }
  // The key of the object member whose value comes next.
  JsonWriter& key(std::string_view name);
  // Any bytes, escaped in the writer's style.
  JsonWriter& string(std::string_view text);
  // A text known to need no escaping (a hash, a word of the format).
  JsonWriter& plainString(std::string_view text);
  // Byte-sized fields widen to a number here, never print as characters.
  JsonWriter& number(uint64_t value);
  JsonWriter& boolean(bool value) { return raw(value ? "true" : "false"); }
  // A value already in JSON form (a number formatted elsewhere).
  JsonWriter& raw(std::string_view json);

  // "[" item "," item ... "]", with one call of writeItem per element.
  template <typename Range, typename WriteItem>
  JsonWriter& array(const Range& items, WriteItem writeItem) {
    beginArray();
    for (const auto& item : items) writeItem(item);
    return endArray();
  }

 private:
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  // The comma before a value that is not the first of its array.
  void separate();

  std::string& out_;
  JsonTextStyle style_;
  // Per open bracket, innermost last: whether an item was written in it.
  std::vector<bool> written_;
  bool afterKey_ = false;
};

}  // namespace quillwork
