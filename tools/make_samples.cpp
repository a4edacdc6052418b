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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/container_builder.h"
#include "support/microcode_assembler.h"
#include "support/microcode_builder.h"

namespace quillwork::test {
namespace {

// A program in the microcode notation. The texts are this tool's own, so a
// fault in one stops it.
AssembledMicrocode assemble(std::string_view text) {
  AssembledMicrocode code = assembleMicrocode(text);
  if (!code.ok) {
    std::fprintf(stderr, "make_samples: %s\n", code.error.c_str());
    std::exit(1);
  }
  return code;
}

// The vertex fetches of a program, in the order written, each with the usage
// of the vertex element the binding table gives it; extra fetches repeat the
// last element.
struct Element {
  uint8_t usage;
  uint8_t usageIndex;
};

// Assembles the text and binds each fetch slot found in it to an element. Callers then chain
// constants and interpolators; the last argument of interpolator is the export register, so o1
// goes with 1.
ContainerBuilder vertexShader(const std::vector<Element>& elements, std::string_view text) {
  AssembledMicrocode code = assemble(text);
  ContainerBuilder builder = ContainerBuilder::vertex();
  builder.microcode(code.words);
  // The empty test also protects size() - 1 below, which would wrap around without elements.
  for (size_t i = 0; i < code.vertexFetchSlots.size() && !elements.empty(); ++i) {
    // Two elements and three fetches give the indices 0, 1 and 1.
    const Element& e = elements[std::min(i, elements.size() - 1)];
    builder.vertexFetch(uint16_t(code.vertexFetchSlots[i]), e.usage, e.usageIndex);
  }
  return builder;
}

// Here the last argument callers give interpolator is the temporary the input arrives in: 0 is r0.
ContainerBuilder pixelShader(std::string_view text) {
  ContainerBuilder builder = ContainerBuilder::pixel();
  builder.microcode(assemble(text).words);
  return builder;
}

// In fetch order: the programs using it load the position into r1, then the coordinates into r2.
const std::vector<Element> kPositionTexcoord = {{kUsagePosition, 0}, {kUsageTexcoord, 0}};

// ---------------------------------------------------------------------------
// Sweeps over the ALU opcodes, generated on the builders

Alu exportFrom(uint32_t reg, uint32_t exportRegister) {
  // The maximum of a register with itself is its own value, so max serves as a move here and in
  // the programs below.
  return Alu().vectorOp(kVectorMax).dest(exportRegister, "xyzw").exportTo(exportRegister)
      .src(1, Temp(reg)).src(2, Temp(reg));
}

Alu move(uint32_t dest, const Operand& source) {
  return Alu().vectorOp(kVectorMax).dest(dest, "xyzw").src(1, source).src(2, source);
}

// r[dest] = op(r1, r2, c[constant]), every component.
Alu vectorOp(uint32_t op, uint32_t dest, uint32_t constant = 4) {
  // Swizzling r2 by yzwx pairs unlike components, such as r1.x with r2.y. All three sources are
  // filled, whatever number the opcode reads.
  return Alu().vectorOp(op).dest(dest, "xyzw").src(1, Temp(1)).src(2, Temp(2).swizzle("yzwx")).src(3, Const(constant));
}

// r[dest].x = op(r1.x, r1.y) on the scalar unit.
Alu scalarOp(uint32_t op, uint32_t dest) {
  return Alu().scalarOp(op).scalarDest(dest, "x").src(3, Temp(1).swizzle(scalarPair('x', 'y')));
}

// Six instructions a block; the constant-and-temporary scalar forms pack
// their temporary into source fields, which the builder spells out.
std::vector<uint32_t> aluSweep(uint32_t first, uint32_t last, bool vector, bool pixel) {
  // Builds one program that runs the opcodes first to last, both included. r1 and r2 hold the
  // operands throughout, and results go to r3 and up, so no opcode changes the inputs of a later
  // one.
  Microcode code;
  code.exec(move(1, Const(8)), move(2, Const(9)));
  std::vector<Slot> block;
  auto flush = [&] {
    // The last flush meets an empty block when the number of opcodes is a multiple of six.
    if (!block.empty()) code.block(Cf::exec(), block);
    block.clear();
  };
  for (uint32_t op = first; op <= last; ++op) {
    // Unknown scalar opcodes are passed over; vector opcodes are not checked, so the caller's
    // range must hold valid ones.
    if (!vector && !isKnownScalarOpcode(op)) continue;
    if (vector) {
      // Cycles through r3 to r10: opcode 14 writes r9, as 3 + 14 % 8 = 9.
      block.push_back(vectorOp(op, 3 + op % 8));
    } else if (isScalarConstantOp(op)) {
      // An even opcode reads r1 and an odd one r2.
      block.push_back(Alu().scalarConstantOp(op, Const(5), 1 + op % 2, 'y', 'x').scalarDest(3, "y"));
    } else {
      block.push_back(scalarOp(op, 3 + op % 8));
    }
    if (block.size() == 6) flush();
  }
  // Writes the rest: 15 vector opcodes make blocks of 6, 6 and 3.
  flush();
  if (pixel) {
    code.execEnd(exportFrom(3, kExportColor0));
  } else {
    code.execEnd(exportFrom(3, kExportPosition), exportFrom(4, kExportInterpolator0));
  }
  return code.words();
}

// A sweep takes its operands from constants, so even the vertex form has no fetches to bind.
ContainerBuilder sweepShader(bool pixel, std::vector<uint32_t> words) {
  ContainerBuilder builder = pixel ? ContainerBuilder::pixel() : ContainerBuilder::vertex();
  builder.microcode(words);
  return builder;
}

// aluSweep moves c8 into r1, so here the first operand is the literal (1, 2, 3, 4).
ContainerBuilder vsVectorOps(uint32_t first, uint32_t last) {
  return sweepShader(false, aluSweep(first, last, true, false))
      .floatLiteral(8, 1.0f, 2.0f, 3.0f, 4.0f)
      .interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsScalarOps(uint32_t first, uint32_t last) {
  return sweepShader(false, aluSweep(first, last, false, false)).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psVectorOps(uint32_t first, uint32_t last) {
  return sweepShader(true, aluSweep(first, last, true, true)).interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psScalarOps(uint32_t first, uint32_t last) {
  return sweepShader(true, aluSweep(first, last, false, true)).interpolator(kUsageTexcoord, 0, 0);
}

// ---------------------------------------------------------------------------
// Vertex shaders

ContainerBuilder vsPassthrough() {
  // The full fetch computes the index from r0.x and the mini fetch reuses it, so the two must stay
  // in this order.
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    exec_end
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
  )")
      .interpolator(kUsageTexcoord, 0, 0);
}

// Each dp4 gives one component of the position from one constant, which is why the matrix is
// declared with a count of 4.
ContainerBuilder vsTransform() {
  // Position times a 4x4 matrix in c0-c3, colour through.
  return vertexShader({{kUsagePosition, 0}, {kUsageColor, 0}}, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r3.xyzw r0.x mini
    exec
      alu dp4 r4.x r1 c0
      alu dp4 r4.y r1 c1
      alu dp4 r4.z r1 c2
      alu dp4 r4.w r1 c3
    exec_end
      alu max oPos.xyzw r4 r4
      alu max o1.xyzw r3 r3
  )")
      .floatConstant("g_WorldViewProj", 0, 4)
      .interpolator(kUsageColor, 0, 1);
}

// A target after @ counts control-flow instructions from 0: exec 0, exec 1, loop 2, exec 3,
// endloop 4, exec_end 5. The loop leaves to 5 and endloop returns to the body at 3, so inserting
// an instruction shifts the targets behind it. aL runs from 0 to 3 and reads c16 to c19.
ContainerBuilder vsSkinningLoop() {
  // Sum four bone contributions from c16 on, indexed by the loop counter.
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    exec
      alu max r5.xyzw c0.x c0.x
    loop i0 @5
    exec
      alu mad r5.xyzw r1 c[16+aL] r5
    endloop i0 @3
    exec_end
      alu max oPos.xyzw r5 r5
      alu max o0.xyzw r2 r2
  )")
      .loopWords(0, {0x00010004})  // four iterations, start 0, step 1
      .floatConstant("g_Bones", 16, 4)
      .interpolator(kUsageTexcoord, 0, 0);
}

// The outer loop spans 1 to 5 and the inner 2 to 4, so @6 and @5 each lead just past the matching
// endloop. No loop words are given, so the container does not fix the iteration counts.
ContainerBuilder vsNestedLoops() {
  // The inner loop keeps the outer loop's index.
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    loop i1 @6
    loop i2 @5 keep
    exec
      alu add r1.xyzw r1 c[20+aL]
    endloop i2 @3
    endloop i1 @2 break p0
    exec_end
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
  )")
      .floatConstant("g_Offsets", 20, 8)
      .interpolator(kUsageTexcoord, 0, 0);
}

// The subroutine at 5 lies behind exec_end, so only the calls reach it. r1 is multiplied by c6
// once, and a second time when b3 is set.
ContainerBuilder vsCallReturn() {
  // A subroutine called twice: the general form with its call stack.
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    call @5 always
    call @5 b3
    exec_end
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
    nop
    exec
      alu mul r1.xyzw r1 c6
    ret
  )")
      .boolConstant("g_Twice", 3)
      .interpolator(kUsageTexcoord, 0, 0);
}

// A loop made of a jump: instruction 1 adds c7 and sets the predicate from the new r1.x, and the
// jump at 2 repeats it while p0 holds. The body runs at least once, and the fetches stay outside
// it.
ContainerBuilder vsBackwardJump() {
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    exec
      alu add r1.xyzw r1 c7
      alu setp_gt_push r6.x r1.x c8
    jmp @1 p0
    alloc
    exec_end
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
  )")
      .interpolator(kUsageTexcoord, 0, 0);
}

// The mini fetch shares the rounded index from r7.x; the third fetch is a full one and takes its
// own index from r7.y.
ContainerBuilder vsComputedIndex() {
  // The index is computed, so the inputs cannot be fetched up front.
  return vertexShader({{kUsagePosition, 0}, {kUsageTexcoord, 0}, {kUsageNormal, 0}}, R"(
    exec
      alu add r7.x r0 c2
    exec
      vfetch r1.xyz1 r7.x round
      vfetch r2.yx__ r7.x mini
      vfetch r3.xyzw r7.y
    exec_end
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
      alu max o1.xy r3 r3
  )")
      .floatConstant("g_IndexOffset", 2)
      .interpolator(kUsageTexcoord, 0, 0)
      .interpolator(kUsageTexcoord, 1, 1);
}

// Only x of the texel is kept, and mad adds it times c5 to the position's xyz; w stays the 1 set
// by the fetch.
ContainerBuilder vsTextureFetch() {
  // A displacement map read in the vertex shader: always an explicit level.
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    exec
      tfetch r3.x___ r2.xy fc=1 clod bias=8
    exec
      alu mad r1.xyz r3.x c5 r1
    exec_end
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
  )")
      .samplerConstant("g_Height", 1)
      .interpolator(kUsageTexcoord, 0, 0);
}

// maxa loads a0 from r2.x. c31 is a literal inside the range of g_Palette, c30 to c37, so with a0
// at 1 the relative read lands on a literal. c10 and c11 are read directly, and -|c11| is -1.
ContainerBuilder vsLiteralsAndRelative() {
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    exec
      alu maxa r4.x r2.x r2.x
      alu mul r1.xyzw r1 c[30+a0]
      alu add r1.xyzw r1 c10
      alu mul r2.xy r2 -|c11|
    exec_end
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
  )")
      .floatLiteral(10, 0.5f, -0.25f, 0.0f, 0.0f)
      .floatLiteral(11, 1.0f, 1.0f, 1.0f, 1.0f)
      .floatLiteral(31, 2.0f, 2.0f, 2.0f, 1.0f)
      .floatConstant("g_Palette", 30, 8)
      .interpolator(kUsageTexcoord, 0, 0);
}

// Three iterations write r10, r11 and r12 through aL. Each pass adds r1.xy to r2.xy, so the
// coordinates end up as the input plus three times the position.
ContainerBuilder vsDynamicRegisters() {
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    loop i3 @4
    exec
      alu max r[10+aL].xyzw r1 r1
      alu add r2.xy r2 r[10+aL]
    endloop i3 @2
    exec_end
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
  )")
      .loopWords(3, {0x00010003})
      .interpolator(kUsageTexcoord, 0, 0);
}

// The last instruction uses both units: add writes o7.xy while rcp writes the temporary r7.z. The
// exports are spread over several blocks because none here holds more than six instructions.
ContainerBuilder vsInterpolators() {
  // Every kind of interpolator slot: texture coordinates, both colours, the
  // extra positions and fog, which shares the last coordinate slot; plus an
  // export nobody reads and the misc vector.
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    exec
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
      alu max o1.xyzw r2 r2
      alu max o2.xyzw r1 r1
      alu max o3.xyzw r1 r1
      alu max o4.xyzw r2 r2
    exec
      alu max o5.xyzw r1 r1
      alu max o6.x r2 r2
      alu max o9.xyzw r2 r2
      alu max oMisc.x r1 r1
    exec_end
      alu add o7.xy rcp r7.z c0 c0 r1 zero
  )")
      .interpolator(kUsageTexcoord, 0, 0)
      .interpolator(kUsageTexcoord, 7, 1)
      .interpolator(kUsageColor, 0, 2)
      .interpolator(kUsageColor, 1, 3)
      .interpolator(kUsagePosition, 1, 4)
      .interpolator(kUsagePosition, 2, 5)
      .interpolator(kUsageFog, 0, 6)
      .interpolator(kUsageTexcoord, 3, 7);
}

// setp_inv runs under p0 and changes it, so the (p0) instruction after it needs a new test.
// pexec_end stops the program when p0 holds; otherwise exec_end exports the r3 that the !p0 block
// set. An add with the mask _ writes nothing and fills the vector half beside the setp.
ContainerBuilder vsPredicated() {
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    exec
      alu add r0._ setp_gt r5.x c0 c0 r2.x
      alu (p0) max r1.xyzw c12 c12
      alu (p0) max r2.xyzw c13 c13
      alu (p0) add r0._ setp_inv r5.y c0 c0 r5
      alu (p0) max r1.xyzw c14 c14
      alu (!p0) max r2.xyzw r1 r1
    pexec !p0
      alu max r3.xyzw c15 c15
    pexec_end p0
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
    exec_end
      alu max oPos.xyzw r3 r3
      alu max o0.xyzw r2 r2
  )")
      .interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder vsMemoryExport() {
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    exec_end
      alu max oMem0.xyzw r1 r1
      alu max oMem1.xyzw r1 r1
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
  )")
      .interpolator(kUsageTexcoord, 0, 0);
}

// Bool 40 is bit 8 of word 1 (40 = 32 + 8), hence 0x100; as it is set, the !b40 block does not
// run. With b2 off, the jump goes to instruction 6, which exports and ends. With b2 on, r1 is
// scaled by c5, 6 is skipped and exec_end exports.
ContainerBuilder vsConditionalBlocks() {
  // Bool constants: one the game sets at draw time, one the shader fixes.
  return vertexShader(kPositionTexcoord, R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    cexec b2
      alu max r1.xyzw c3 c3
    cexec_clean !b40
      alu max r2.xyzw c4 c4
    jmp @6 !b2
    exec
      alu mul r1.xyzw r1 c5
    vfetch_done
    cexec_clean_end !b2
      alu max oPos.xyzw r3 r3
      alu max o0.xyzw r2 r2
    exec_end
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r2 r2
  )")
      .boolConstant("g_Skinned", 2)
      .boolWords(1, {0x00000100})  // bool 40 set
      .interpolator(kUsageTexcoord, 0, 0);
}

// ---------------------------------------------------------------------------
// Pixel shaders

ContainerBuilder psTextured() {
  return pixelShader(R"(
    exec
      tfetch r1.xyzw r0.xy clod
    exec_end
      alu mul oC0.xyzw r1 c0
  )")
      .samplerConstant("g_Diffuse", 0)
      .floatConstant("g_Tint", 0)
      .interpolator(kUsageTexcoord, 0, 0);
}

// setlod and the two setgrad instructions come first because the fetches with rlod and rgrad use
// what they set. g_Base, g_Detail and g_Aniso belong to fc 0, 1 and 2.
ContainerBuilder psSampling2D() {
  // The sampling methods: implicit, biased, register LOD, explicit level,
  // register gradients, texel offsets and unnormalised coordinates.
  return pixelShader(R"(
    exec
      setlod r0 r1.z
      setgradh r0 r2.xyz
      setgradv r0 r3.xyz
      tfetch r4.xyzw r0.xy clod bias=8
      tfetch r5.xyzw r0.xy clod rlod bias=-4
      tfetch r6.xyz1 r0.yx rlod
    exec
      tfetch r7.xyzw r0.xy rgrad bias=16 min=1 mag=1
      tfetch r8.xyzw r0.xy offx=2 offy=-1 clod fc=1
      tfetch r9.w___ r0.xy unnorm fc=1 mip=2
      tfetch r10.xy__ r0.xy aniso=3 fc=2
    exec
      alu add r4.xyzw r4 r5
      alu add r4.xyzw r4 r6
      alu add r4.xyzw r4 r7
      alu add r4.xyzw r4 r8
    exec_end
      alu max oC0.xyzw r4 r4
  )")
      .samplerConstant("g_Base", 0)
      .samplerConstant("g_Detail", 1)
      .samplerConstant("g_Aniso", 2)
      .interpolator(kUsageTexcoord, 0, 0)
      .interpolator(kUsageTexcoord, 1, 1)
      .interpolator(kUsageTexcoord, 2, 2)
      .interpolator(kUsageTexcoord, 3, 3);
}

ContainerBuilder psSampling(std::string_view dimension, std::string_view coordinates) {
  return pixelShader(fmt::format(R"(
    exec
      tfetch r1.xyzw r0.{1} dim={0} clod
      tfetch r2.xyzw r0.{1} dim={0} offx=1 offy=1 offz=1 unnorm
      getlod r3.x___ r0.{1} dim={0}
      getweights r4.xyzw r0.{1} dim={0}
    exec_end
      alu mad oC0.xyzw r1 r3.x r2
  )", dimension, coordinates))
      .samplerConstant("g_Texture", 0)
      .interpolator(kUsageTexcoord, 0, 0);
}

// The swizzle _x__ puts the getlod result into r1.y, so r1.x from getbcf is kept.
ContainerBuilder psQueries() {
  return pixelShader(R"(
    exec
      getbcf r1.x___ r0.xy
      getgrad r2.xyzw r0.xy
      getlod r1._x__ r0.xy fc=3
      getweights r3.xyzw r0.xy fc=3
    exec_end
      alu max oC0.xyzw r2 r2
      alu max oC1.xyzw r3 r3
  )")
      .samplerConstant("g_Shadow", 3)
      .interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psTwoDimensionsOneConstant() {
  // The same fetch constant sampled as 2D and as a cube: a warning, and two
  // sampler bindings.
  return pixelShader(R"(
    exec
      tfetch r1.xyzw r0.xy fc=4
      tfetch r2.xyzw r0.xyz fc=4 dim=cube
    exec_end
      alu add oC0.xyzw r1 r2
  )")
      .interpolator(kUsageTexcoord, 0, 0);
}

ContainerBuilder psMultipleTargets() {
  return pixelShader(R"(
    exec_end
      alu max oC0.xyzw r0 r0
      alu max oC1.xyzw r1 r1
      alu max oC2.xyzw r0 r0
      alu max oC3.xyzw r1 r1
      alu max oDepth.x r0 r0
  )")
      .interpolator(kUsageTexcoord, 0, 0)
      .interpolator(kUsageColor, 0, 1);
}

// The two colours occupy r0 and r1, and the screen position is read from r2, right after them.
ContainerBuilder psScreenPosition() {
  return pixelShader(R"(
    exec_end
      alu mul oC1.xyzw r2 c1
      alu max oC0.xyzw r0 r0
  )")
      .readsVPos()
      .floatConstant("g_InvScreen", 1)
      .interpolator(kUsageColor, 0, 0)
      .interpolator(kUsageColor, 1, 1);
}

// Both kills come before the export and write no register. The vector unit compares c2 with the
// alpha in r1.w; the scalar unit tests r1.z.
ContainerBuilder psAlphaKill() {
  return pixelShader(R"(
    exec
      tfetch r1.xyzw r0.xy clod
    exec
      alu kill_gt r0._ c2 r1.w
      alu add r0._ kills_one r0._ c0 c0 r1.z
    exec_end
      alu max oC0.xyzw r1 r1
  )")
      .samplerConstant("g_Diffuse", 0)
      .interpolator(kUsageTexcoord, 0, 0);
}

// Loop word 8 means eight iterations with start and step 0, so at most eight taps. Each tap is
// added to r2 before setp_ge tests r2.w, so endloop decides on the new sum.
ContainerBuilder psLoopWithBreak() {
  // A blur over a loop-constant number of taps that stops early on p0.
  return pixelShader(R"(
    exec
      alu max r2.xyzw c0 c0
    loop i5 @4
    exec
      tfetch r3.xyzw r1.xy
      alu add r2.xyzw r2 r3
      alu add r1.xy r1 c1
      alu add r0._ setp_ge r4.x c0 c0 r2.w
    endloop i5 @2 break p0
    exec_end
      alu max oC0.xyzw r2 r2
  )")
      .loopWords(5, {0x00000008})
      .samplerConstant("g_Source", 0)
      .floatConstant("g_Step", 1)
      .interpolator(kUsageTexcoord, 0, 1);
}

// Pixel bools begin at 128, so g_UseTint at 1 is b129, and b131 is bit 3 of word 4 (4 * 32 + 3),
// hence 0x8. Target 7 is one past the last instruction, so that jump ends the program.
ContainerBuilder psForwardJumps() {
  return pixelShader(R"(
    exec
      tfetch r1.xyzw r0.xy
    jmp @4 b129
    exec
      alu mul r1.xyzw r1 c3
    jmp @4 !p0
    exec
      alu max oC0.xyzw r1 r1
    jmp @7 !b130
    cexec_end b131
      alu max oC0.xyzw r0 r0
  )")
      .boolConstant("g_UseTint", 1)
      .boolWords(4, {0x00000008})  // bool 131 fixed on
      .samplerConstant("g_Diffuse", 0)
      .interpolator(kUsageTexcoord, 0, 0);
}

// b140 is g_Branch, 128 + 12. The routine at 4 sets p0, which the second call of the main program
// depends on. It may call 6 and then runs on into 6 itself, so that block is both a routine and
// the tail of the first.
ContainerBuilder psSubroutines() {
  // Calls, nested calls and a return without a caller: the general form.
  return pixelShader(R"(
    call @4 always
    call @6 p0
    exec_end
      alu max oC0.xyzw r1 r1
    nop
    exec
      alu add r0._ setp_ne r2.x c0 c0 r0.x
    call @6 !b140
    exec
      alu max r1.xyzw c4 c4
    ret
  )")
      .boolConstant("g_Branch", 12)
      .interpolator(kUsageTexcoord, 0, 0);
}

// The low byte of the loop word gives four iterations and the next one the start 2. Each iteration
// calls 5, so c2 is added to r1 four times.
ContainerBuilder psGeneralLoop() {
  // A loop whose body holds a call: no longer structured.
  return pixelShader(R"(
    loop i6 @3
    call @5 always
    endloop i6 @1
    exec_end
      alu max oC0.xyzw r1 r1
    nop
    exec
      alu add r1.xyzw r1 c2
    ret
  )")
      .loopWords(6, {0x00FF0204})
      .interpolator(kUsageTexcoord, 0, 0);
}

// aL from 0 to 3 makes the fetches write r4 to r7, and each is added to r1 in the same pass.
ContainerBuilder psRelativeTemps() {
  return pixelShader(R"(
    loop i0 @3
    exec
      tfetch r[4+aL].xyzw r0.xy
      alu add r1.xyzw r1 r[4+aL]
    endloop i0 @1
    exec_end
      alu mul oC0.xyzw r1 c[0+aL]
  )")
      .floatLiteral(1, 0.25f, 0.25f, 0.25f, 1.0f)
      .loopWords(0, {0x00010004})
      .interpolator(kUsageTexcoord, 0, 0);
}

// mad writes r1.xz and rsq r1.yw in one instruction, each with its own clamp. muls_prev takes the
// scalar result of the instruction before it, so their order is fixed.
ContainerBuilder psModifiers() {
  // Source negation and absolute values, clamps, swizzles and write masks.
  return pixelShader(R"(
    exec
      alu mad.sat r1.xz rsq.sat r1.yw -r0.wzyx |r0| -|c6|
      alu dp3 r2.w muls_prev r2.x r1 r1.x r1.zyzw
    exec_end
      alu max oC0.xyz retain_prev r0.w r2 r1 zero
  )")
      .floatConstant("g_Scale", 6)
      .interpolator(kUsageTexcoord, 0, 0);
}

// The name becomes the file name without .fxo. Holding a function means a container is built only
// when main reaches it.
struct Sample {
  const char* name;
  std::function<ContainerBuilder()> build;
};

// Names must differ, since main would overwrite the first of two equal ones. The sweep ranges
// adjoin, 0-14 with 15-29 and 0-25 with 26-50, so no opcode falls between two samples.
std::vector<Sample> samples() {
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
      {"ps_sampling_1d", [] { return psSampling("1d", "x"); }},
      {"ps_sampling_3d", [] { return psSampling("3d", "xyz"); }},
      {"ps_sampling_cube", [] { return psSampling("cube", "xyz"); }},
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
  // This overload reports through error instead of throwing, and a folder that already exists is
  // no error.
  fs::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s\n", folder.string().c_str());
    return 1;
  }
  size_t written = 0;
  for (const auto& sample : quillwork::test::samples()) {
    std::vector<uint8_t> bytes = sample.build().build();
    fs::path path = folder / (std::string(sample.name) + ".fxo");
    // Binary mode keeps newline bytes unchanged on Windows; trunc drops an older sample of the
    // same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Also catches a file that could not be opened, as the stream is then failed already. Samples
    // written before it stay in the folder.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
    ++written;
  }
  std::printf("%zu samples in %s\n", written, folder.string().c_str());
  return 0;
}
