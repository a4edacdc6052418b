/*
 * Pins the exact text that emitVertexFetch appends to a translator's output for encoded vertex
 * fetches. A test sets any translator flags first, then passes its fetches to emitted, which
 * numbers them from slot 10 and returns the output split into lines. The translator carries state
 * from one fetch to the next, such as the open guard and the accumulated text, so the order of the
 * fetches matters. Indent, guard and error are read from the translator afterwards.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/shader_program.h"
#include "hlsl/fetch_emitters.h"
#include "hlsl/shader_translator.h"
#include "support/microcode_builder.h"

namespace quillwork {
namespace {

using test::VertexFetch;
using test::vertexProgram;
using Lines = std::vector<std::string>;

// A newline ends a line, so text ending in one gives no empty last entry, while a blank line in
// between is kept.
Lines splitLines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A vertex shader translator at indent 1 whose fetch slots 10-13 use the
// vertex bindings 1-4.
class VertexFetchTest : public testing::Test {
 protected:
  VertexFetchTest() : t(program) {
    t.indent = 1;
    for (uint32_t slot = 10; slot < 14; ++slot) t.vertexBindingOf[slot] = slot - 9;
  }

  // Returns all of t.out, so a second call in one test would start at slot 10 again and return the
  // earlier lines too.
  Lines emitted(std::initializer_list<VertexFetch> fetches) {
    uint32_t slot = 10;
    for (const VertexFetch& fetch : fetches) emitVertexFetch(t, fetch.words(), slot++);
    return splitLines(t.out);
  }

  // Stays ahead of t: members are initialised in declaration order, and t is constructed from it.
  ShaderProgram program = vertexProgram().program();
  ShaderTranslator t;
};

TEST_F(VertexFetchTest, FullFetchSetsTheIndexAndReadsTheElement) {
  EXPECT_EQ(emitted({VertexFetch().source(0, 'x').dest(1, "xyz1")}),
            (Lines{"\tvfIndex = uint(int(floor(r0.x)));", "\t{", "\t\tfloat4 kf = tz_FetchElement(1, vfIndex);",
                   "\t\tr1.x = kf.x;", "\t\tr1.y = kf.y;", "\t\tr1.z = kf.z;", "\t\tr1.w = 1.0;", "\t}"}));
  EXPECT_EQ(t.indent, 1u);
  EXPECT_EQ(t.error, "");
}

TEST_F(VertexFetchTest, RoundedIndexAddsAHalfBeforeFlooring) {
  Lines lines = emitted({VertexFetch().source(3, 'w').roundIndex().dest(2, "____")});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "\tvfIndex = uint(int(floor(r3.w + 0.5)));");
}

TEST_F(VertexFetchTest, MiniFetchReusesTheIndexOfTheFullFetch) {
  // Slot 11 has binding 2, so the element number changes while vfIndex stays. Each fetch has a
  // block of its own, which lets both declare kf.
  EXPECT_EQ(emitted({VertexFetch().source(0, 'y').dest(1, "xy__"), VertexFetch().mini().dest(2, "zw__")}),
            (Lines{"\tvfIndex = uint(int(floor(r0.y)));", "\t{", "\t\tfloat4 kf = tz_FetchElement(1, vfIndex);",
                   "\t\tr1.x = kf.x;", "\t\tr1.y = kf.y;", "\t}", "\t{",
                   "\t\tfloat4 kf = tz_FetchElement(2, vfIndex);", "\t\tr2.x = kf.z;", "\t\tr2.y = kf.w;",
                   "\t}"}));
}

TEST_F(VertexFetchTest, DestinationSwizzleCodesWriteZeroOneOrNothing) {
  Lines lines = emitted({VertexFetch().dest(4, "w0_1")});
  // Drops the index line, the brace and the kf line in front and the closing brace behind. The _
  // leaves z without a line.
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end() - 1),
            (Lines{"\t\tr4.x = kf.w;", "\t\tr4.y = 0.0;", "\t\tr4.w = 1.0;"}));
}

TEST_F(VertexFetchTest, SwizzleCodeSixAlsoWritesZero) {
  // Code 6 has no letter in the builder; 0xDB6 is 6 in x, y, z and w.
  Lines lines = emitted({VertexFetch().dest(4, "____").destSwizzleBits(0xDB6u)});
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end() - 1),
            (Lines{"\t\tr4.x = 0.0;", "\t\tr4.y = 0.0;", "\t\tr4.z = 0.0;", "\t\tr4.w = 0.0;"}));
}

TEST_F(VertexFetchTest, RelativeOperandsUseTheLoopIndexWithDynamicRegisters) {
  t.dynamicRegisters = true;
  // The mask keeps the sum within 0 to 63: 5 with aL at 60 gives 65 & 63 = 1.
  EXPECT_EQ(emitted({VertexFetch().source(2, 'z').sourceRelative().dest(5, "x___").destRelative()}),
            (Lines{"\tvfIndex = uint(int(floor(r[(2 + aL) & 63].z)));", "\t{",
                   "\t\tfloat4 kf = tz_FetchElement(1, vfIndex);", "\t\tr[(5 + aL) & 63].x = kf.x;", "\t}"}));
}

TEST_F(VertexFetchTest, PlainOperandsIndexTheArrayWithDynamicRegisters) {
  t.dynamicRegisters = true;
  Lines lines = emitted({VertexFetch().source(0, 'x').dest(6, "x___")});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "\tvfIndex = uint(int(floor(r[0].x)));");
  EXPECT_EQ(lines[3], "\t\tr[6].x = kf.x;");
}

TEST_F(VertexFetchTest, PreloadedInputsAreCopiedWithoutABlock) {
  t.preloadVertexInputs = true;
  // Slot 11 already has binding 2 from the fixture (11 - 9), so now both fetches read tzIn[2].
  t.vertexBindingOf[10] = 2;
  EXPECT_EQ(emitted({VertexFetch().source(0, 'x').dest(4, "xyzw"), VertexFetch().mini().dest(5, "__x_")}),
            (Lines{"\tr4.x = tzIn[2].x;", "\tr4.y = tzIn[2].y;", "\tr4.z = tzIn[2].z;", "\tr4.w = tzIn[2].w;",
                   "\tr5.z = tzIn[2].x;"}));
}

TEST_F(VertexFetchTest, PredicatedFetchOpensItsGuardBeforeTheIndexLine) {
  Lines lines = emitted({VertexFetch().source(0, 'x').dest(1, "x___").predicated(true),
                         VertexFetch().mini().dest(2, "x___").predicated(true)});
  EXPECT_EQ(lines, (Lines{"\tif (p0)", "\t{", "\t\tvfIndex = uint(int(floor(r0.x)));", "\t\t{",
                          "\t\t\tfloat4 kf = tz_FetchElement(1, vfIndex);", "\t\t\tr1.x = kf.x;", "\t\t}",
                          "\t\t{", "\t\t\tfloat4 kf = tz_FetchElement(2, vfIndex);", "\t\t\tr2.x = kf.x;",
                          "\t\t}"}));
  // The guard is still open, which is why the expected lines lack its closing brace.
  EXPECT_EQ(t.openGuard, 1);
}

TEST_F(VertexFetchTest, UnpredicatedFetchClosesAnOpenGuard) {
  Lines lines = emitted({VertexFetch().dest(1, "____").predicated(false), VertexFetch().dest(2, "____")});
  EXPECT_EQ(lines, (Lines{"\tif (!p0)", "\t{", "\t\tvfIndex = uint(int(floor(r0.x)));", "\t\t{",
                          "\t\t\tfloat4 kf = tz_FetchElement(1, vfIndex);", "\t\t}", "\t}",
                          "\tvfIndex = uint(int(floor(r0.x)));", "\t{",
                          "\t\tfloat4 kf = tz_FetchElement(2, vfIndex);", "\t}"}));
  EXPECT_EQ(t.openGuard, -1);
}

TEST_F(VertexFetchTest, FetchWithoutBindingFailsAndWritesNothing) {
  // Called directly, since emitted starts at slot 10 and the fixture gives slot 7 no binding.
  emitVertexFetch(t, VertexFetch().dest(1).words(), 7);
  EXPECT_EQ(t.error, "vfetch at 7 has no vertex element binding");
  EXPECT_EQ(t.out, "");
}

}  // namespace
}  // namespace quillwork
