// Upper bounds on what a compiled format writes, so that text can be
// formatted straight into room made for it at the end of a buffer, with no
// check per piece, and the buffer then cut to what the text took: the
// translator formats every line and operand of thousands of shaders this way.
#pragma once

#include <cassert>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace quillwork {

// One replacement field of a format: the argument it takes and its
// presentation type (0 for none).
struct FormatField {
  size_t argument = 0;
  char type = 0;
};

// The most fields a bounded format may have; the product's lines have a
// handful.
inline constexpr size_t kMaxFormatFields = 16;

// A format's part: its literal text plus every number in its fields (the
// widths it pads to, and more), and how its fields take the arguments: each
// in turn, once ("{}"), or by number ("{0}"), when one may be written twice.
// Besides, what the bound cannot vouch for: a width taken from an argument,
// a locale's digit grouping ('L'), a fill character of more than one byte
// (the width counts characters, the room bytes), more fields than it keeps.
struct FormatShape {
  size_t textBound = 0;
  size_t fields = 0;
  bool numbered = false;
  bool nested = false;
  bool locale = false;
  bool wideFill = false;
  FormatField field[kMaxFormatFields] = {};
};

constexpr bool isPresentationType(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '?'; }

// Reads one field whose '{' is at format[i]; returns the index of its '}'.
constexpr size_t readField(std::string_view format, size_t i, FormatShape& shape) {
  FormatField field;
  field.argument = shape.fields;
  if (i + 1 < format.size() && format[i + 1] >= '0' && format[i + 1] <= '9') {
    shape.numbered = true;
    field.argument = 0;
    for (size_t j = i + 1; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j)
      field.argument = field.argument * 10 + size_t(format[j] - '0');
  }
  size_t number = 0;
  size_t specStart = format.size();
  for (++i; i < format.size() && format[i] != '}'; ++i) {
    if (format[i] == ':' && specStart == format.size()) specStart = i + 1;
    if (format[i] == '{') shape.nested = true;
    if (i >= specStart && format[i] == 'L') shape.locale = true;
    if (static_cast<unsigned char>(format[i]) >= 0x80) shape.wideFill = true;
    if (format[i] >= '0' && format[i] <= '9') {
      number = number * 10 + size_t(format[i] - '0');
    } else {
      shape.textBound += number;
      number = 0;
    }
  }
  shape.textBound += number + 2;
  if (i > specStart && isPresentationType(format[i - 1])) field.type = format[i - 1];
  if (shape.fields < kMaxFormatFields) shape.field[shape.fields] = field;
  ++shape.fields;
  return i;
}

constexpr FormatShape formatShape(std::string_view format) {
  FormatShape shape;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '{' || (i + 1 < format.size() && format[i + 1] == '{')) {
      i += format[i] == '{' ? 1 : 0;
      ++shape.textBound;
      continue;
    }
    i = readField(format, i, shape);
  }
  return shape;
}

// What an argument is to the bound: a text (its length), an integer (its
// longest spelling), or something it does not measure. A char is refused:
// "{}" writes one byte of it, but "{:d}" up to four (measured below makes it
// a text). signed char and unsigned char are integers, as fmt formats them.
enum class ArgumentKind { Text, Integer, Unmeasured };

template <typename Arg>
constexpr ArgumentKind argumentKind() {
  using T = std::remove_cvref_t<Arg>;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return ArgumentKind::Text;
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, bool> || std::is_same_v<T, wchar_t> ||
                       std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
    return ArgumentKind::Unmeasured;
  } else if constexpr (std::is_integral_v<T>) {
    return ArgumentKind::Integer;
  } else {
    return ArgumentKind::Unmeasured;
  }
}

// The presentation types the bound measures: a text as it is ("s"), an
// integer in decimal or hexadecimal ("d", "x", "X"), with any sign, '#'
// prefix, zero padding or width. Binary and octal run longer than an
// integer's bound; the others are not integers' or texts' spellings.
constexpr bool measuresPresentation(ArgumentKind kind, char type) {
  if (kind == ArgumentKind::Text) return type == 0 || type == 's';
  if (kind == ArgumentKind::Integer) return type == 0 || type == 'd' || type == 'x' || type == 'X';
  return false;
}

template <typename... Args>
constexpr bool measuresEveryField(const FormatShape& shape) {
  constexpr ArgumentKind kinds[] = {argumentKind<Args>()..., ArgumentKind::Unmeasured};
  for (size_t f = 0; f < shape.fields && f < kMaxFormatFields; ++f) {
    const FormatField& field = shape.field[f];
    if (field.argument >= sizeof...(Args) || !measuresPresentation(kinds[field.argument], field.type)) return false;
  }
  return true;
}

inline size_t argumentBound(std::string_view text) { return text.size(); }
template <typename Integer>
  requires(argumentKind<Integer>() == ArgumentKind::Integer)
constexpr size_t argumentBound(Integer) {
  return 24;  // a sign and 20 decimal digits, or "-0x" and 16 hexadecimal ones
}

// An argument as the bound and fmt see it: a C string is measured once, for
// both alike, and a char becomes the one-character text it is written as, so
// that a presentation type that would spell it as a number ("{:d}", "{:x}")
// does not compile. The result lives as long as the argument: it is for the
// call that formats it.
template <typename Arg>
const Arg& measured(const Arg& arg) {
  return arg;
}
inline std::string_view measured(const char* text) { return text; }
inline std::string_view measured(const char& c) { return {&c, 1}; }

// The bound of a compiled format with its arguments (each as measured
// gives it): a format that takes each argument once is bounded by their
// sum, one that names them by number by its fields times the longest. A
// format the bound cannot vouch for does not compile.
template <typename CompiledFormat, typename... Args>
size_t formattedBound(const Args&... args) {
  constexpr fmt::string_view kFormat(CompiledFormat{});
  constexpr FormatShape kShape = formatShape(std::string_view(kFormat.data(), kFormat.size()));
  static_assert(!kShape.nested, "format bound: a width or precision from an argument has no bound");
  static_assert(!kShape.locale, "format bound: a locale's digit grouping ('L') has no bound");
  static_assert(!kShape.wideFill, "format bound: a fill of more than one byte is not measured");
  static_assert(kShape.fields <= kMaxFormatFields, "format bound: too many fields");
  constexpr bool kMeasuredArguments = ((argumentKind<Args>() != ArgumentKind::Unmeasured) && ...);
  static_assert(kMeasuredArguments, "format bound: an argument it does not measure (a char: pass it through measured)");
  if constexpr (!kMeasuredArguments) {
    return 0;
  } else if constexpr (!measuresEveryField<Args...>(kShape)) {
    static_assert(measuresEveryField<Args...>(kShape),
                  "format bound: a presentation type it does not measure (texts: s; integers: d, x, X)");
    return 0;
  } else if constexpr (!kShape.numbered && kShape.fields == sizeof...(Args)) {
    return kShape.textBound + (size_t(0) + ... + argumentBound(args));
  } else {
    size_t longest = 0;
    ((longest = argumentBound(args) > longest ? argumentBound(args) : longest), ...);
    return kShape.textBound + kShape.fields * longest;
  }
}

// What a format wrote against the room its bound made; a debug build (the
// sanitizer build is one) stops at the first that outgrew it. The text is
// written without a check per piece, so such an overrun went past the room
// into the buffer's spare capacity, unseen, or past its end.
inline void checkWithinBound(size_t written, size_t bound) {
  assert(written <= bound && "a formatted line outgrew the room its format bound made");
  (void)written;
  (void)bound;
}

}  // namespace quillwork
