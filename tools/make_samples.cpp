// Writes the bundled sample corpus: synthetic XDK shader containers, stated
// as the console's shader assembly would read, that together exercise every
// ALU opcode the translator accepts, every fetch opcode and texture
// dimension, predication, loops, jumps and calls in both control-flow forms,
// literal constants and relative addressing.
//
//   make_samples [output-folder]     (default: <source>/samples)
//
// The samples feed the run script, the sample tests with their golden files,
// the fuzzers' seed corpus and the translation benchmark.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/container_builder.h"
#include "support/microcode_builder.h"
#include "tzshaders/abi.h"

namespace quillwork::test {
namespace {

constexpr uint32_t kExportPosition = 62;
constexpr uint32_t kExportDepth = 61;
constexpr uint32_t kExportMemory = 32;

// r[dest] = op(r1, r2, c[constant]), every component.
Alu vectorOp(uint32_t op, uint32_t dest, uint32_t constant = 4) {
  return Alu().vectorOp(op).dest(dest, "xyzw").src(1, Temp(1)).src(2, Temp(2).swizzle("yzwx")).src(3, Const(constant));
}

// r[dest].x = op(r1.x, r1.y) on the scalar unit.
Alu scalarOp(uint32_t op, uint32_t dest) {
  return Alu().scalarOp(op).scalarDest(dest, "x").src(3, Temp(1).swizzle(scalarPair('x', 'y')));
}

Alu exportFrom(uint32_t reg, uint32_t exportRegister, std::string_view mask = "xyzw") {
  return Alu().vectorOp(kMaxV).dest(exportRegister, mask).exportTo(exportRegister).src(1, Temp(reg)).src(2, Temp(reg));
}

Alu move(uint32_t dest, const Operand& source, std::string_view mask = "xyzw") {
  return Alu().vectorOp(kMaxV).dest(dest, mask).src(1, source).src(2, source);
}

// The vertex fetches of a program, in slot order, each with the usage of
// the vertex element the binding table gives it.
struct Element {
  uint8_t usage;
  uint8_t usageIndex;
};

ContainerBuilder& bindVertexFetches(ContainerBuilder& builder, const Microcode& code,
                                    const std::vector<Element>& elements) {
  size_t next = 0;
  for (uint32_t slot : vertexFetchSlots(code)) {
    const Element& e = elements[next < elements.size() ? next : elements.size() - 1];
    builder.vertexFetch(uint16_t(slot), e.usage, e.usageIndex);
    ++next;
  }
  return builder;
}

ContainerBuilder vertexShader(const Microcode& code, const std::vector<Element>& elements = {}) {
  ContainerBuilder builder = ContainerBuilder::vertex();
  builder.microcode(code.words());
  if (!elements.empty()) bindVertexFetches(builder, code, elements);
  return builder;
}

ContainerBuilder pixelShader(const Microcode& code) {
  ContainerBuilder builder = ContainerBuilder::pixel();
  builder.microcode(code.words());
  return builder;
}

// The usual start of a vertex shader: the position into r1, a texture
// coordinate into r2.
Microcode& fetchPositionAndTexcoord(Microcode& code) {
  return code.exec(VertexFetch().source(0, 'x').dest(1, "xyz1"), VertexFetch().source(0, 'x').dest(2, "xy01").mini());
}

const std::vector<Element> kPositionTexcoord = {{kUsagePosition, 0}, {kUsageTexcoord, 0}};

// ---------------------------------------------------------------------------
// Vertex shaders

ContainerBuilder vsPassthrough() {
  Microcode code;
  fetchPositionAndTexcoord(code).execEnd(exportFrom(1, kExportPosition), exportFrom(2, 0));
  return vertexShader(code, kPositionTexcoord).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsTransform() {
  // Position times a 4x4 matrix in c0-c3, colour through.
  Microcode code;
  code.exec(VertexFetch().source(0, 'x').dest(1, "xyz1"), VertexFetch().source(0, 'x').dest(3, "xyzw").mini())
      .exec(Alu().vectorOp(kDp4V).dest(4, "x").src(1, Temp(1)).src(2, Const(0)),
            Alu().vectorOp(kDp4V).dest(4, "y").src(1, Temp(1)).src(2, Const(1)),
            Alu().vectorOp(kDp4V).dest(4, "z").src(1, Temp(1)).src(2, Const(2)),
            Alu().vectorOp(kDp4V).dest(4, "w").src(1, Temp(1)).src(2, Const(3)))
      .execEnd(exportFrom(4, kExportPosition), exportFrom(3, 1));
  return vertexShader(code, {{kUsagePosition, 0}, {kUsageColor, 0}})
      .floatConstant("g_WorldViewProj", 0, 4)
      .interpolator(kUsageColor, 0, 1);
}

Microcode aluSweep(uint32_t first, uint32_t last, bool vector, bool pixel) {
  Microcode code;
  code.exec(move(1, Const(8)), move(2, Const(9)));
  std::vector<Slot> block;
  auto flush = [&] {
    if (!block.empty()) code.block(Cf::exec(), block);
    block.clear();
  };
  for (uint32_t op = first; op <= last; ++op) {
    if (!vector && (op == 41 || op > 50)) continue;
    if (vector) {
      block.push_back(vectorOp(op, 3 + op % 8));
    } else if (op >= kMulConst0S && op <= kSubConst1S) {
      block.push_back(Alu().scalarConstantOp(op, Const(5), 1 + op % 2, 'y', 'x').scalarDest(3, "y"));
    } else {
      block.push_back(scalarOp(op, 3 + op % 8));
    }
    if (block.size() == 6) flush();
  }
  flush();
  if (pixel) {
    code.execEnd(exportFrom(3, 0));
  } else {
    code.execEnd(exportFrom(3, kExportPosition), exportFrom(4, 0));
  }
  return code;
}

ContainerBuilder vsVectorOps(uint32_t first, uint32_t last) {
  return vertexShader(aluSweep(first, last, true, false)).floatLiteral(8, 1.0f, 2.0f, 3.0f, 4.0f).interpolator(
      kUsageTexcoord, 0, 0);
}

ContainerBuilder vsScalarOps(uint32_t first, uint32_t last) {
  return vertexShader(aluSweep(first, last, false, false)).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psVectorOps(uint32_t first, uint32_t last) {
  return pixelShader(aluSweep(first, last, true, true)).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psScalarOps(uint32_t first, uint32_t last) {
  return pixelShader(aluSweep(first, last, false, true)).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsSkinningLoop() {
  // Sum four bone contributions from c16 on, indexed by the loop counter.
  Microcode code;
  fetchPositionAndTexcoord(code)
      .exec(move(5, Const(0).swizzle("x")))
      .cf(Cf::loopStart(5, 0))
      .exec(Alu().vectorOp(kMadV).dest(5, "xyzw").src(1, Temp(1)).src(2, Const(16).rel()).src(3, Temp(5)))
      .cf(Cf::loopEnd(3, 0))
      .execEnd(exportFrom(5, kExportPosition), exportFrom(2, 0));
  return vertexShader(code, kPositionTexcoord)
      .loopWords(0, {0x00010004})  // four iterations, start 0, step 1
      .floatConstant("g_Bones", 16, 4)
      .interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsNestedLoops() {
  Microcode code;
  fetchPositionAndTexcoord(code)
      .cf(Cf::loopStart(6, 1))
      .cf(Cf::loopStart(5, 2).unconditional())  // keeps the outer loop's index
      .exec(Alu().vectorOp(kAddV).dest(1, "xyzw").src(1, Temp(1)).src(2, Const(20).rel()))
      .cf(Cf::loopEnd(3, 2))
      .cf(Cf::loopEnd(2, 1).predicatedBreak(true))
      .execEnd(exportFrom(1, kExportPosition), exportFrom(2, 0));
  return vertexShader(code, kPositionTexcoord).floatConstant("g_Offsets", 20, 8).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsCallReturn() {
  // A subroutine called twice: the general form with its call stack.
  Microcode code;
  fetchPositionAndTexcoord(code)
      .cf(Cf::call(5).unconditional())
      .cf(Cf::call(5).boolConstant(3, true))
      .execEnd(exportFrom(1, kExportPosition), exportFrom(2, 0))
      .cf(Cf::nop())
      .exec(Alu().vectorOp(kMulV).dest(1, "xyzw").src(1, Temp(1)).src(2, Const(6)))
      .cf(Cf::ret());
  return vertexShader(code, kPositionTexcoord).boolConstant("g_Twice", 3).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsBackwardJump() {
  Microcode code;
  fetchPositionAndTexcoord(code)
      .exec(Alu().vectorOp(kAddV).dest(1, "xyzw").src(1, Temp(1)).src(2, Const(7)),
            Alu().vectorOp(kSetpGtPushV).dest(6, "x").src(1, Temp(1).swizzle("x")).src(2, Const(8)))
      .cf(Cf::jump(1).predicated(true))
      .cf(Cf::alloc())
      .execEnd(exportFrom(1, kExportPosition), exportFrom(2, 0));
  return vertexShader(code, kPositionTexcoord).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsComputedIndex() {
  // The index is computed, so the inputs cannot be fetched up front.
  Microcode code;
  code.exec(Alu().vectorOp(kAddV).dest(7, "x").src(1, Temp(0)).src(2, Const(2)))
      .exec(VertexFetch().source(7, 'x').dest(1, "xyz1").roundIndex(), VertexFetch().source(7, 'x').dest(2, "yx__").mini(),
            VertexFetch().source(7, 'y').dest(3, "xyzw"))
      .execEnd(exportFrom(1, kExportPosition), exportFrom(2, 0), exportFrom(3, 1, "xy"));
  return vertexShader(code, {{kUsagePosition, 0}, {kUsageTexcoord, 0}, {kUsageNormal, 0}})
      .floatConstant("g_IndexOffset", 2)
      .interpolator(kUsageTexcoord, 0, 0)
      .interpolator(kUsageTexcoord, 1, 1);
}

ContainerBuilder vsTextureFetch() {
  // A displacement map read in the vertex shader: always an explicit level.
  Microcode code;
  fetchPositionAndTexcoord(code)
      .exec(TextureFetch().source(2, "xy").dest(3, "x___").fetchConstant(1).computedLod().lodBias(8))
      .exec(Alu().vectorOp(kMadV).dest(1, "xyz").src(1, Temp(3).swizzle("x")).src(2, Const(5)).src(3, Temp(1)))
      .execEnd(exportFrom(1, kExportPosition), exportFrom(2, 0));
  return vertexShader(code, kPositionTexcoord).samplerConstant("g_Height", 1).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsLiteralsAndRelative() {
  Microcode code;
  fetchPositionAndTexcoord(code)
      .exec(Alu().vectorOp(kMaxAV).dest(4, "x").src(1, Temp(2).swizzle("x")).src(2, Temp(2).swizzle("x")),
            Alu().vectorOp(kMulV).dest(1, "xyzw").src(1, Temp(1)).src(2, Const(30).rel()).constantAddressAbsolute(),
            Alu().vectorOp(kAddV).dest(1, "xyzw").src(1, Temp(1)).src(2, Const(10)),
            Alu().vectorOp(kMulV).dest(2, "xy").src(1, Temp(2)).src(2, Const(11).abs().neg()))
      .execEnd(exportFrom(1, kExportPosition), exportFrom(2, 0));
  return vertexShader(code, kPositionTexcoord)
      .floatLiteral(10, 0.5f, -0.25f, 0.0f, 0.0f)
      .floatLiteral(11, 1.0f, 1.0f, 1.0f, 1.0f)
      .floatLiteral(31, 2.0f, 2.0f, 2.0f, 1.0f)
      .floatConstant("g_Palette", 30, 8)
      .interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsDynamicRegisters() {
  Microcode code;
  fetchPositionAndTexcoord(code)
      .cf(Cf::loopStart(4, 3))
      .exec(move(10, Temp(1)).destRelative(), Alu().vectorOp(kAddV).dest(2, "xy").src(1, Temp(2)).src(2, Temp(10).rel()))
      .cf(Cf::loopEnd(2, 3))
      .execEnd(exportFrom(1, kExportPosition), exportFrom(2, 0));
  return vertexShader(code, kPositionTexcoord).loopWords(3, {0x00010003}).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsInterpolators() {
  // Every kind of interpolator slot: texture coordinates, both colours, the
  // extra positions and fog, which shares the last coordinate slot; plus an
  // export nobody reads and the misc vector.
  Microcode code;
  fetchPositionAndTexcoord(code)
      .exec(exportFrom(1, kExportPosition), exportFrom(2, 0), exportFrom(2, 1), exportFrom(1, 2), exportFrom(1, 3),
            exportFrom(2, 4))
      .exec(exportFrom(1, 5), exportFrom(2, 6, "x"), exportFrom(2, 9), exportFrom(1, 63, "x"))
      .execEnd(Alu().dest(7, "xy").exportTo(7).zeroUnwritten().scalarOp(kRcpS).scalarDest(7, "z").src(3, Temp(1)));
  return vertexShader(code, kPositionTexcoord)
      .interpolator(kUsageTexcoord, 0, 0)
      .interpolator(kUsageTexcoord, 7, 1)
      .interpolator(kUsageColor, 0, 2)
      .interpolator(kUsageColor, 1, 3)
      .interpolator(kUsagePosition, 1, 4)
      .interpolator(kUsagePosition, 2, 5)
      .interpolator(kUsageFog, 0, 6)
      .interpolator(kUsageTexcoord, 3, 7);
}

ContainerBuilder vsPredicated() {
  Microcode code;
  fetchPositionAndTexcoord(code)
      .exec(Alu().scalarOp(kSetpGtS).scalarDest(5, "x").src(3, Temp(2).swizzle("xxxx")),
            move(1, Const(12)).predicated(true), move(2, Const(13)).predicated(true),
            Alu().scalarOp(kSetpInvS).scalarDest(5, "y").src(3, Temp(5)).predicated(true),
            move(1, Const(14)).predicated(true), move(2, Temp(1)).predicated(false))
      .block(Cf::predExec(false), {move(3, Const(15))})
      .block(Cf::predExecEnd(true), {exportFrom(1, kExportPosition), exportFrom(2, 0)})
      .execEnd(exportFrom(3, kExportPosition), exportFrom(2, 0));
  return vertexShader(code, kPositionTexcoord).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsMemoryExport() {
  Microcode code;
  fetchPositionAndTexcoord(code).execEnd(exportFrom(1, kExportMemory), exportFrom(1, kExportMemory + 1),
                                         exportFrom(1, kExportPosition), exportFrom(2, 0));
  return vertexShader(code, kPositionTexcoord).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsConditionalBlocks() {
  // Bool constants: one the game sets at draw time, one the shader fixes.
  Microcode code;
  fetchPositionAndTexcoord(code)
      .block(Cf::condExec(2, true), {move(1, Const(3))})
      .block(Cf::condExecClean(40, false), {move(2, Const(4))})
      .cf(Cf::jump(6).boolConstant(2, false))
      .exec(Alu().vectorOp(kMulV).dest(1, "xyzw").src(1, Temp(1)).src(2, Const(5)))
      .cf(Cf::markVsFetchDone())
      .block(Cf::condExecCleanEnd(2, false), {exportFrom(3, kExportPosition), exportFrom(2, 0)})
      .execEnd(exportFrom(1, kExportPosition), exportFrom(2, 0));
  return vertexShader(code, kPositionTexcoord)
      .boolConstant("g_Skinned", 2)
      .boolWords(1, {0x00000100})  // bool 40 set
      .interpolator(kUsageTexcoord, 0, 0);
}

// ---------------------------------------------------------------------------
// Pixel shaders

ContainerBuilder psTextured() {
  Microcode code;
  code.exec(TextureFetch().source(0, "xy").dest(1, "xyzw").fetchConstant(0).computedLod())
      .execEnd(Alu().vectorOp(kMulV).dest(0, "xyzw").exportTo(0).src(1, Temp(1)).src(2, Const(0)));
  return pixelShader(code).samplerConstant("g_Diffuse", 0).floatConstant("g_Tint", 0).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psSampling2D() {
  // The sampling methods: implicit, biased, register LOD, explicit level,
  // register gradients, texel offsets and unnormalised coordinates.
  Microcode code;
  code.exec(TextureFetch(kFetchSetLod).source(1, "z"),
            TextureFetch(kFetchSetGradientsH).source(2, "xyz"),
            TextureFetch(kFetchSetGradientsV).source(3, "xyz"),
            TextureFetch().source(0, "xy").dest(4, "xyzw").computedLod().lodBias(8),
            TextureFetch().source(0, "xy").dest(5, "xyzw").computedLod().registerLod().lodBias(-4),
            TextureFetch().source(0, "yx").dest(6, "xyz1").registerLod())
      .exec(TextureFetch().source(0, "xy").dest(7, "xyzw").registerGradients().lodBias(16).minFilter(1).magFilter(1),
            TextureFetch().source(0, "xy").dest(8, "xyzw").offsets(2, -1).computedLod().fetchConstant(1),
            TextureFetch().source(0, "xy").dest(9, "w___").unnormalized().fetchConstant(1).mipFilter(2),
            TextureFetch().source(0, "xy").dest(10, "xy__").anisoFilter(3).fetchConstant(2))
      .exec(Alu().vectorOp(kAddV).dest(4, "xyzw").src(1, Temp(4)).src(2, Temp(5)),
            Alu().vectorOp(kAddV).dest(4, "xyzw").src(1, Temp(4)).src(2, Temp(6)),
            Alu().vectorOp(kAddV).dest(4, "xyzw").src(1, Temp(4)).src(2, Temp(7)),
            Alu().vectorOp(kAddV).dest(4, "xyzw").src(1, Temp(4)).src(2, Temp(8)))
      .execEnd(exportFrom(4, 0));
  return pixelShader(code)
      .samplerConstant("g_Base", 0)
      .samplerConstant("g_Detail", 1)
      .samplerConstant("g_Aniso", 2)
      .interpolator(kUsageTexcoord, 0, 0)
      .interpolator(kUsageTexcoord, 1, 1)
      .interpolator(kUsageTexcoord, 2, 2)
      .interpolator(kUsageTexcoord, 3, 3);
}

ContainerBuilder psSampling(uint32_t dimension, std::string_view coordinates) {
  Microcode code;
  code.exec(TextureFetch().dimension(dimension).source(0, coordinates).dest(1, "xyzw").computedLod(),
            TextureFetch().dimension(dimension).source(0, coordinates).dest(2, "xyzw").offsets(1, 1, 1).unnormalized(),
            TextureFetch(kFetchGetComputedLod).dimension(dimension).source(0, coordinates).dest(3, "x___"),
            TextureFetch(kFetchGetWeights).dimension(dimension).source(0, coordinates).dest(4, "xyzw"))
      .execEnd(Alu().vectorOp(kMadV).dest(0, "xyzw").exportTo(0).src(1, Temp(1)).src(2, Temp(3).swizzle("x")).src(3, Temp(2)));
  return pixelShader(code).samplerConstant("g_Texture", 0).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psQueries() {
  Microcode code;
  code.exec(TextureFetch(kFetchGetBorderColorFraction).source(0, "xy").dest(1, "x___"),
            TextureFetch(kFetchGetGradients).source(0, "xy").dest(2, "xyzw"),
            TextureFetch(kFetchGetComputedLod).source(0, "xy").dest(1, "_x__").fetchConstant(3),
            TextureFetch(kFetchGetWeights).source(0, "xy").dest(3, "xyzw").fetchConstant(3))
      .execEnd(exportFrom(2, 0), exportFrom(3, 1));
  return pixelShader(code).samplerConstant("g_Shadow", 3).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psTwoDimensionsOneConstant() {
  // The same fetch constant sampled as 2D and as a cube: a warning, and two
  // sampler bindings.
  Microcode code;
  code.exec(TextureFetch().source(0, "xy").dest(1, "xyzw").fetchConstant(4),
            TextureFetch().dimension(tzshaders::kDimensionCube).source(0, "xyz").dest(2, "xyzw").fetchConstant(4))
      .execEnd(Alu().vectorOp(kAddV).dest(0, "xyzw").exportTo(0).src(1, Temp(1)).src(2, Temp(2)));
  return pixelShader(code).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psMultipleTargets() {
  Microcode code;
  code.execEnd(exportFrom(0, 0), exportFrom(1, 1), exportFrom(0, 2), exportFrom(1, 3),
               exportFrom(0, kExportDepth, "x"));
  return pixelShader(code).interpolator(kUsageTexcoord, 0, 0).interpolator(kUsageColor, 0, 1);
}

ContainerBuilder psScreenPosition() {
  Microcode code;
  code.execEnd(Alu().vectorOp(kMulV).dest(1, "xyzw").exportTo(1).src(1, Temp(2)).src(2, Const(1)),
               exportFrom(0, 0));
  return pixelShader(code)
      .readsVPos()
      .floatConstant("g_InvScreen", 1)
      .interpolator(kUsageColor, 0, 0)
      .interpolator(kUsageColor, 1, 1);
}

ContainerBuilder psAlphaKill() {
  Microcode code;
  code.exec(TextureFetch().source(0, "xy").dest(1, "xyzw").computedLod())
      .exec(Alu().vectorOp(kKillGtV).src(1, Const(2)).src(2, Temp(1).swizzle("w")),
            Alu().scalarOp(kKillOneS).src(3, Temp(1).swizzle("zzzz")))
      .execEnd(exportFrom(1, 0));
  return pixelShader(code).samplerConstant("g_Diffuse", 0).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psLoopWithBreak() {
  // A blur over a loop-constant number of taps that stops early on p0.
  Microcode code;
  code.exec(move(2, Const(0)))
      .cf(Cf::loopStart(4, 5))
      .exec(TextureFetch().source(1, "xy").dest(3, "xyzw"),
            Alu().vectorOp(kAddV).dest(2, "xyzw").src(1, Temp(2)).src(2, Temp(3)),
            Alu().vectorOp(kAddV).dest(1, "xy").src(1, Temp(1)).src(2, Const(1)),
            Alu().scalarOp(kSetpGeS).scalarDest(4, "x").src(3, Temp(2).swizzle("wwww")))
      .cf(Cf::loopEnd(2, 5).predicatedBreak(true))
      .execEnd(exportFrom(2, 0));
  return pixelShader(code)
      .loopWords(5, {0x00000008})
      .samplerConstant("g_Source", 0)
      .floatConstant("g_Step", 1)
      .interpolator(kUsageTexcoord, 0, 1);
}

ContainerBuilder psForwardJumps() {
  Microcode code;
  code.exec(TextureFetch().source(0, "xy").dest(1, "xyzw"))
      .cf(Cf::jump(4).boolConstant(129, true))
      .exec(Alu().vectorOp(kMulV).dest(1, "xyzw").src(1, Temp(1)).src(2, Const(3)))
      .cf(Cf::jump(4).predicated(false))
      .exec(exportFrom(1, 0))
      .cf(Cf::jump(7).boolConstant(130, false))
      .block(Cf::condExecEnd(131, true), {exportFrom(0, 0)});
  return pixelShader(code)
      .boolConstant("g_UseTint", 1)
      .boolWords(4, {0x00000008})  // bool 131 fixed on
      .samplerConstant("g_Diffuse", 0)
      .interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psSubroutines() {
  // Calls, nested calls and a return without a caller: the general form.
  Microcode code;
  code.cf(Cf::call(4).unconditional())
      .cf(Cf::call(6).predicated(true))
      .execEnd(exportFrom(1, 0))
      .cf(Cf::nop())
      .exec(Alu().scalarOp(kSetpNeS).scalarDest(2, "x").src(3, Temp(0).swizzle("xxxx")))
      .cf(Cf::call(6).boolConstant(140, false))
      .exec(move(1, Const(4)))
      .cf(Cf::ret());
  return pixelShader(code).boolConstant("g_Branch", 12).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psGeneralLoop() {
  // A loop whose body holds a call: no longer structured.
  Microcode code;
  code.cf(Cf::loopStart(3, 6))
      .cf(Cf::call(5).unconditional())
      .cf(Cf::loopEnd(1, 6))
      .execEnd(exportFrom(1, 0))
      .cf(Cf::nop())
      .exec(Alu().vectorOp(kAddV).dest(1, "xyzw").src(1, Temp(1)).src(2, Const(2)))
      .cf(Cf::ret());
  return pixelShader(code).loopWords(6, {0x00FF0204}).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psRelativeTemps() {
  Microcode code;
  code.cf(Cf::loopStart(3, 0))
      .exec(TextureFetch().source(0, "xy").dest(4, "xyzw").destRelative(),
            Alu().vectorOp(kAddV).dest(1, "xyzw").src(1, Temp(1)).src(2, Temp(4).rel()))
      .cf(Cf::loopEnd(1, 0))
      .execEnd(Alu().vectorOp(kMulV).dest(0, "xyzw").exportTo(0).src(1, Temp(1)).src(2, Const(0).rel()));
  return pixelShader(code)
      .floatLiteral(1, 0.25f, 0.25f, 0.25f, 1.0f)
      .loopWords(0, {0x00010004})
      .interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psModifiers() {
  // Source negation and absolute values, clamps, swizzles and write masks.
  Microcode code;
  code.exec(Alu()
                .vectorOp(kMadV)
                .dest(1, "xz")
                .clampVector()
                .src(1, Temp(0).swizzle("wzyx").neg())
                .src(2, Temp(0).abs())
                .src(3, Const(6).abs().neg())
                .scalarOp(kRsqS)
                .scalarDest(1, "yw")
                .clampScalar(),
            Alu().vectorOp(kDp3V).dest(2, "w").src(1, Temp(1)).src(2, Temp(1).swizzle("x")).scalarOp(kMulPrevS)
                .scalarDest(2, "x").src(3, Temp(1).swizzle(scalarPair('w', 'z'))))
      .execEnd(Alu().vectorOp(kMaxV).dest(0, "xyz").exportTo(0).zeroUnwritten().src(1, Temp(2)).src(2, Temp(1))
                   .scalarOp(kRetainPrevS).scalarDest(0, "w"));
  return pixelShader(code).floatConstant("g_Scale", 6).interpolator(kUsageTexcoord, 0, 0);
}

struct Sample {
  const char* name;
  std::function<ContainerBuilder()> build;
};

std::vector<Sample> samples() {
  using tzshaders::kDimension1D;
  using tzshaders::kDimension3D;
  using tzshaders::kDimensionCube;
  return {
      {"vs_passthrough", vsPassthrough},
      {"vs_transform", vsTransform},
      {"vs_vector_ops_0_14", [] { return vsVectorOps(0, 14); }},
      {"vs_vector_ops_15_29", [] { return vsVectorOps(15, 29); }},
      {"vs_scalar_ops_0_25", [] { return vsScalarOps(0, 25); }},
      {"vs_scalar_ops_26_50", [] { return vsScalarOps(26, 50); }},
      {"vs_skinning_loop", vsSkinningLoop},
      {"vs_nested_loops", vsNestedLoops},
      {"vs_call_return", vsCallReturn},
      {"vs_backward_jump", vsBackwardJump},
      {"vs_computed_index", vsComputedIndex},
      {"vs_texture_fetch", vsTextureFetch},
      {"vs_literals_relative", vsLiteralsAndRelative},
      {"vs_dynamic_registers", vsDynamicRegisters},
      {"vs_interpolators", vsInterpolators},
      {"vs_predicated", vsPredicated},
      {"vs_memory_export", vsMemoryExport},
      {"vs_conditional_blocks", vsConditionalBlocks},
      {"ps_textured", psTextured},
      {"ps_vector_ops_0_14", [] { return psVectorOps(0, 14); }},
      {"ps_vector_ops_15_29", [] { return psVectorOps(15, 29); }},
      {"ps_scalar_ops_0_25", [] { return psScalarOps(0, 25); }},
      {"ps_scalar_ops_26_50", [] { return psScalarOps(26, 50); }},
      {"ps_sampling_2d", psSampling2D},
      {"ps_sampling_1d", [] { return psSampling(kDimension1D, "x"); }},
      {"ps_sampling_3d", [] { return psSampling(kDimension3D, "xyz"); }},
      {"ps_sampling_cube", [] { return psSampling(kDimensionCube, "xyz"); }},
      {"ps_queries", psQueries},
      {"ps_two_dimensions", psTwoDimensionsOneConstant},
      {"ps_multiple_targets", psMultipleTargets},
      {"ps_screen_position", psScreenPosition},
      {"ps_alpha_kill", psAlphaKill},
      {"ps_loop_break", psLoopWithBreak},
      {"ps_forward_jumps", psForwardJumps},
      {"ps_subroutines", psSubroutines},
      {"ps_general_loop", psGeneralLoop},
      {"ps_relative_temps", psRelativeTemps},
      {"ps_modifiers", psModifiers},
  };
}

}  // namespace
}  // namespace quillwork::test

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(QW_SOURCE_DIR) / "samples";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s\n", folder.string().c_str());
    return 1;
  }
  size_t written = 0;
  for (const auto& sample : quillwork::test::samples()) {
    std::vector<uint8_t> bytes = sample.build().build();
    fs::path path = folder / (std::string(sample.name) + ".fxo");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
    ++written;
  }
  std::printf("%zu samples in %s\n", written, folder.string().c_str());
  return 0;
}
