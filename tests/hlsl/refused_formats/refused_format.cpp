// Formats the format bound must refuse. Compiled alone with REFUSED_FORMAT
// set to a case's name, each must fail on its own reason; with none set the
// file holds bounded formats only and must compile, so that a refusal is the
// bound's and not a fault of the file (tests/CMakeLists.txt runs them).

#include <cstdint>
#include <string_view>

#include "hlsl/format_bound.h"

namespace quillwork {

// As the emitters measure their arguments.
template <typename Format, typename... Args>
size_t boundOf(const Format&, const Args&... args) {
  return formattedBound<Format>(measured(args)...);
}

size_t refusedFormat() {
  size_t bound = boundOf(FMT_COMPILE("{} {:X} {:#08x} {:<7} {:>4} {:+d} {:s}"), uint64_t(1), 2, 3, "text", 'c',
                         int8_t(-1), std::string_view("view"));
  bound += boundOf(FMT_COMPILE("{0} {0:X} {1}"), INT64_MIN, "a");
#if defined(REFUSED_binary)
  bound += boundOf(FMT_COMPILE("{:b}"), UINT64_MAX);  // 64 digits
#elif defined(REFUSED_octal)
  bound += boundOf(FMT_COMPILE("{:o}"), UINT64_MAX);  // 22 digits
#elif defined(REFUSED_numbered_binary)
  bound += boundOf(FMT_COMPILE("{0} {1:b}"), 1, 2);
#elif defined(REFUSED_char_as_number)
  bound += boundOf(FMT_COMPILE("{:d}"), char(-128));  // "-128"
#elif defined(REFUSED_char_unmeasured)
  bound += formattedBound<decltype(FMT_COMPILE("{}"))>('c');
#elif defined(REFUSED_debug_text)
  bound += boundOf(FMT_COMPILE("{:?}"), "\n\n");  // escaped, quoted
#elif defined(REFUSED_locale)
  bound += boundOf(FMT_COMPILE("{:L}"), UINT64_MAX);  // digit groups
#elif defined(REFUSED_wide_fill)
  bound += boundOf(FMT_COMPILE("{:\u2192<8}"), "a");  // three bytes per fill
#elif defined(REFUSED_nested_width)
  bound += boundOf(FMT_COMPILE("{:{}}"), "a", 200);
#elif defined(REFUSED_floating)
  bound += boundOf(FMT_COMPILE("{}"), 1.5f);
#elif defined(REFUSED_boolean)
  bound += boundOf(FMT_COMPILE("{}"), true);
#endif
  return bound;
}

}  // namespace quillwork
