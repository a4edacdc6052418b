#include <string>

#include <gtest/gtest.h>

#include "support/hlsl_expectation.h"
#include "support/microcode_assembler.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

using test::mainStatements;
using test::ProgramTranslation;
using test::translateNotation;
using test::vertexProgram;

// The statements of a vertex shader before its exit code. The vfetch lines
// have vertex bindings 0, 1, 2 ... in the order written. A fetch that reads anything but
// the untouched vertex index in r0.x is fetched where it stands; the inputs
// of a shader whose fetches all read it are fetched once at entry.
std::string fetchStatements(std::string_view notation) {
  ProgramTranslation r = translateNotation(notation, vertexProgram());
  if (!r.ok) return "translation failed: " + r.error + "\n";
  std::string statements = mainStatements(r.text);
  return statements.substr(0, statements.find("oClip0 = "));
}

TEST(VertexFetch, FullFetchSetsTheIndexAndReadsTheElement) {
  EXPECT_TEXT(fetchStatements(R"(
    exec
      vfetch r1.xyz1 r2.x
  )"), R"(
    vfIndex = uint(int(floor(r2.x)));
    {
        float4 kf = tz_FetchElement(0, vfIndex);
        r1.x = kf.x;
        r1.y = kf.y;
        r1.z = kf.z;
        r1.w = 1.0;
    }
  )");
}

TEST(VertexFetch, RoundedIndexAddsAHalfBeforeFlooring) {
  EXPECT_TEXT(fetchStatements(R"(
    exec
      vfetch r2.____ r3.w round
  )"), R"(
    vfIndex = uint(int(floor(r3.w + 0.5)));
    {
        float4 kf = tz_FetchElement(0, vfIndex);
    }
  )");
}

// A mini fetch continues the element of the full fetch before it.
TEST(VertexFetch, MiniFetchReusesTheIndexOfTheFullFetch) {
  EXPECT_TEXT(fetchStatements(R"(
    exec
      vfetch r1.xy__ r0.y
      vfetch r2.zw__ r0.x mini
  )"), R"(
    vfIndex = uint(int(floor(r0.y)));
    {
        float4 kf = tz_FetchElement(0, vfIndex);
        r1.x = kf.x;
        r1.y = kf.y;
    }
    {
        float4 kf = tz_FetchElement(1, vfIndex);
        r2.x = kf.z;
        r2.y = kf.w;
    }
  )");
}

// Code 6, like code 4, writes 0.0.
TEST(VertexFetch, DestinationSwizzleCodesWriteZeroOneOrNothing) {
  EXPECT_TEXT(fetchStatements(R"(
    exec
      vfetch r4.w0_1 r1.x
      vfetch r5.6666 r1.x
  )"), R"(
    vfIndex = uint(int(floor(r1.x)));
    {
        float4 kf = tz_FetchElement(0, vfIndex);
        r4.x = kf.w;
        r4.y = 0.0;
        r4.w = 1.0;
    }
    vfIndex = uint(int(floor(r1.x)));
    {
        float4 kf = tz_FetchElement(1, vfIndex);
        r5.x = 0.0;
        r5.y = 0.0;
        r5.z = 0.0;
        r5.w = 0.0;
    }
  )");
}

TEST(VertexFetch, RelativeOperandsUseTheLoopIndex) {
  EXPECT_TEXT(fetchStatements(R"(
    exec
      vfetch r[5+aL].x___ r[2+aL].z
  )"), R"(
    vfIndex = uint(int(floor(r[(2 + aL) & 63].z)));
    {
        float4 kf = tz_FetchElement(0, vfIndex);
        r[(5 + aL) & 63].x = kf.x;
    }
  )");
}

// A relative operand anywhere makes the temporaries an array.
TEST(VertexFetch, PlainOperandsIndexTheRegisterArray) {
  EXPECT_TEXT(fetchStatements(R"(
    exec
      alu add r0._ r[1+aL] r1
      vfetch r6.x___ r1.x
  )"), R"(
    {
    }
    vfIndex = uint(int(floor(r[1].x)));
    {
        float4 kf = tz_FetchElement(0, vfIndex);
        r[6].x = kf.x;
    }
  )");
}

TEST(VertexFetch, PreloadedInputsAreCopiedWithoutABlock) {
  EXPECT_TEXT(fetchStatements(R"(
    exec
      vfetch r4 r0.x
      vfetch r5.__x_ r0.x mini
  )"), R"(
    r4.x = tzIn[0].x;
    r4.y = tzIn[0].y;
    r4.z = tzIn[0].z;
    r4.w = tzIn[0].w;
    r5.z = tzIn[1].x;
  )");
}

// The guard opens before the index is set, so a fetch that does not run
// leaves vfIndex alone.
TEST(VertexFetch, PredicatedFetchOpensItsGuardBeforeTheIndexLine) {
  EXPECT_TEXT(fetchStatements(R"(
    exec
      vfetch (p0) r1.x___ r2.x
      vfetch (p0) r2.x___ r2.x mini
  )"), R"(
    if (p0)
    {
        vfIndex = uint(int(floor(r2.x)));
        {
            float4 kf = tz_FetchElement(0, vfIndex);
            r1.x = kf.x;
        }
        {
            float4 kf = tz_FetchElement(1, vfIndex);
            r2.x = kf.x;
        }
    }
  )");
}

TEST(VertexFetch, UnpredicatedFetchClosesAnOpenGuard) {
  EXPECT_TEXT(fetchStatements(R"(
    exec
      vfetch (!p0) r1.____ r2.x
      vfetch r2.____ r2.x
  )"), R"(
    if (!p0)
    {
        vfIndex = uint(int(floor(r2.x)));
        {
            float4 kf = tz_FetchElement(0, vfIndex);
        }
    }
    vfIndex = uint(int(floor(r2.x)));
    {
        float4 kf = tz_FetchElement(1, vfIndex);
    }
  )");
}

// The program is built without the helper, so nothing binds the fetch.
TEST(VertexFetch, FetchWithoutBindingFailsAndWritesNothing) {
  ProgramTranslation r = test::translateProgram(vertexProgram(test::assembleWords(R"(
    exec_end
      vfetch r1 r0.x
  )")));
  EXPECT_TRUE(test::failsWith(r, "vfetch at 1 has no vertex element binding"));
  EXPECT_EQ(r.text, "");
}

}  // namespace
}  // namespace quillwork
