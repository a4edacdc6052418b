#include "hlsl/format_bound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quillwork {
namespace {

// The bound must hold whatever the arguments: escaped braces are one
// character each, a field pads to its width, an integer takes its longest
// spelling and a text its length.
template <typename CompiledFormat, typename... Args>
void expectBoundHolds(const CompiledFormat& format, const Args&... args) {
  std::string text = fmt::format(format, measured(args)...);
  EXPECT_LE(text.size(), formattedBound<CompiledFormat>(measured(args)...)) << text;
}

TEST(FormatBound, HoldsForEscapesWidthsAndLongestArguments) {
  expectBoundHolds(FMT_COMPILE("{{ tzLoopDepth--; {} pc = 0x{:X}u; }}"), "x", UINT64_MAX);
  expectBoundHolds(FMT_COMPILE("//   {:<32} {:<7} {}{}{}"), "a", "b", 'c', INT32_MIN, "");
  expectBoundHolds(FMT_COMPILE("{:>100}"), 'x');
  expectBoundHolds(FMT_COMPILE("asfloat(0x{:08X}u)"), uint32_t(0));
  expectBoundHolds(FMT_COMPILE("{}{}@r{}"), std::string(300, 'n'), int8_t(-128), uint16_t(65535));
  expectBoundHolds(FMT_COMPILE("{0} {0} {0}"), INT64_MIN);
  expectBoundHolds(FMT_COMPILE("{:#x} {:+d} {: d} {:#X}"), UINT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN);
  expectBoundHolds(FMT_COMPILE("{:<3}{:>5s}"), '-', "ab");
}

// What the bound refuses does not compile (tests/hlsl/refused_formats); what
// it measures is checked line by line in a debug build, which the sanitizer
// build is.
TEST(FormatBound, DebugBuildStopsAtTextThatOutgrewItsRoom) {
#ifdef NDEBUG
  GTEST_SKIP() << "a release build does not check";
#else
  EXPECT_DEATH(checkWithinBound(4, 3), "outgrew the room");
  checkWithinBound(3, 3);
#endif
}

}  // namespace
}  // namespace quillwork
