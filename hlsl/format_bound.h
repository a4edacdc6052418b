// Upper bounds on what a compiled format writes, so that text can be
// formatted straight into room made for it at the end of a buffer, with no
// check per piece, and the buffer then cut to what the text took: the
// translator formats every line and operand of thousands of shaders this way.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace quillwork {

// A format's part: its literal text plus every number in its fields (the
// widths it pads to, and more), and how its fields take the arguments: each
// in turn, once ("{}"), or by number ("{0}"), when one may be written twice.
struct FormatShape {
  size_t textBound = 0;
  size_t fields = 0;
  bool numbered = false;
  bool nested = false;  // a width or precision taken from an argument: no bound
};

constexpr FormatShape formatShape(std::string_view format) {
  FormatShape shape;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '{' || (i + 1 < format.size() && format[i + 1] == '{')) {
      i += format[i] == '{' ? 1 : 0;
      ++shape.textBound;
      continue;
    }
    ++shape.fields;
    if (i + 1 < format.size() && format[i + 1] >= '0' && format[i + 1] <= '9') shape.numbered = true;
    size_t number = 0;
    for (++i; i < format.size() && format[i] != '}'; ++i) {
      if (format[i] == '{') shape.nested = true;
      if (format[i] >= '0' && format[i] <= '9') {
        number = number * 10 + size_t(format[i] - '0');
      } else {
        shape.textBound += number;
        number = 0;
      }
    }
    shape.textBound += number + 2;
  }
  return shape;
}

inline size_t argumentBound(std::string_view text) { return text.size(); }
inline size_t argumentBound(char) { return 1; }
template <typename Integer>
  requires std::is_integral_v<Integer>
constexpr size_t argumentBound(Integer) {
  return 24;  // a sign and 20 decimal digits, or 16 hexadecimal ones
}

// A C string argument is measured once, for the bound and for fmt alike.
template <typename Arg>
const Arg& measured(const Arg& arg) {
  return arg;
}
inline std::string_view measured(const char* text) { return text; }

// The bound of a compiled format with its arguments (each as measured
// gives it): a format that takes each argument once is bounded by their
// sum, one that names them by number by its fields times the longest.
template <typename CompiledFormat, typename... Args>
size_t formattedBound(const Args&... args) {
  constexpr fmt::string_view kFormat(CompiledFormat{});
  constexpr FormatShape kShape = formatShape(std::string_view(kFormat.data(), kFormat.size()));
  static_assert(!kShape.nested, "a width or precision from an argument has no bound");
  if constexpr (!kShape.numbered && kShape.fields == sizeof...(Args)) {
    return kShape.textBound + (size_t(0) + ... + argumentBound(args));
  } else {
    size_t longest = 0;
    ((longest = argumentBound(args) > longest ? argumentBound(args) : longest), ...);
    return kShape.textBound + kShape.fields * longest;
  }
}

}  // namespace quillwork
