// What `translate` writes for shaders whose meaning depends on more than one
// instruction: the HLSL a user reads on standard output.
#include <gtest/gtest.h>

#include <string>

#include "support/container_builder.h"
#include "support/microcode_builder.h"
#include "support/process.h"

namespace quillwork {
namespace {

using test::Alu;
using test::Cf;
using test::Const;
using test::ContainerBuilder;
using test::Microcode;
using test::ProcessResult;
using test::Temp;
using test::TempDir;
using test::VertexFetch;

ProcessResult translate(const ContainerBuilder& container) {
  TempDir dir;
  test::writeFile(dir / "shader.fxo", container.build());
  return test::runQuillwork({"translate", (dir / "shader.fxo").string()});
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A fetch reached again by a backward jump after r0 doubled must read the new
// index, so the inputs cannot be fetched once at entry.
TEST(TranslateCommand, FetchRerunAfterR0ChangesIsNotPreloaded) {
  Microcode code;
  code.exec(VertexFetch().source(0, 'x').dest(1, "xyzw"),
            Alu().vectorOp(0).dest(0, "x").src(1, Temp(0)).src(2, Temp(0)))
      .cf(Cf::jump(0).boolConstant(0, true))
      .execEnd(Alu().vectorOp(2).dest(62, "xyzw").exportTo(62).src(1, Temp(1)).src(2, Temp(1)));
  ContainerBuilder shader = ContainerBuilder::vertex().microcode(code.words()).boolConstant("g_Again", 0);
  shader.vertexFetch(uint16_t(code.controlFlowSlots()), kUsagePosition, 0);
  ProcessResult r = translate(shader);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "tzIn")) << r.out;
  EXPECT_TRUE(contains(r.out, "\t\t\tvfIndex = uint(int(floor(r0.x)));\n")) << r.out;
}

// Two interpolators fed from one register: an export of it writes both slots,
// so the pixel shader receives what the exported-slot mask promises.
TEST(TranslateCommand, ExportOfRegisterWithTwoInterpolatorsWritesBoth) {
  Microcode code;
  code.execEnd(Alu().vectorOp(2).dest(62, "xyzw").exportTo(62).src(1, Const(0)).src(2, Const(0)),
               Alu().vectorOp(2).dest(1, "xyzw").exportTo(1).src(1, Const(1)).src(2, Const(1)));
  ProcessResult r = translate(ContainerBuilder::vertex()
                                  .microcode(code.words())
                                  .interpolator(kUsageTexcoord, 0, 1)
                                  .interpolator(kUsageTexcoord, 3, 1));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\t\toT0.xyzw = kvr.xyzw;\n\t\toT3.xyzw = kvr.xyzw;\n")) << r.out;
}

}  // namespace
}  // namespace quillwork
