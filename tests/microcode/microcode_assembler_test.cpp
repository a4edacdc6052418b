// The microcode notation against the builders: every form reads back as the
// words the builders encode, malformed lines name their line and fault, and
// random words written out in the notation read back unchanged.
#include "support/microcode_assembler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "microcode/disassembly.h"
#include "microcode/microcode_fields.h"
#include "microcode/mnemonics.h"
#include "support/microcode_builder.h"

namespace quillwork {
namespace {

using namespace test;

using Words = std::vector<uint32_t>;

// Takes the slot by value, so the caller's builder stays as it was and calls can be nested to
// touch several words. The OR can set bits but not clear them; `word` indexes the three words of a
// slot, so it must be 0 to 2. Used for bits that a test sets directly in the words instead of
// through a builder method, such as 1u << 27 in word 1.
Slot withBits(Slot slot, unsigned word, uint32_t bits) {
  slot.words[word] |= bits;
  return slot;
}

// The first list is a copy, so `expected = concat(expected, ...)` is fine, and so is passing one
// vector as both arguments: the insertion never grows the vector it reads from.
Words concat(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- control flow ---------------------------------------------------------------

struct CfCase {
  // A whole program of one control-flow line, written at column 0 because indented lines are read
  // as instructions.
  const char* line;
  // The builder's encoding of the same instruction, before packing into 32-bit words.
  Cf expected;
};

// Assembles each line as a program of its own and compares it with the builder's word. The table
// also fixes defaults: `jmp @7 !b0` equals a plain jump, because constant 0 with a false condition
// is what zero bits mean. Raw bits are ORed onto what the line encodes, so they may only cover
// bits that its form doesn't name.
TEST(MicrocodeNotation, ControlFlowInstructions) {
  // Worked raw value: 0x7FC00000000 covers bits 34 to 42, the eight bits of the constant number
  // (0xFF) and the condition bit 42 above them, hence boolConstant(0xFF, true) on an exec. The
  // opcode sits in bits 44 to 47, so the widest raw value a nop accepts is the 44-bit
  // 0xFFFFFFFFFFF.
  const CfCase cases[] = {
      {"nop", Cf::nop()},
      {"exec", Cf::exec()},  // an empty block: address 0, count 0
      {"exec_end", Cf::execEnd()},
      {"cexec b5", Cf::condExec(5, true)},
      {"cexec !b255", Cf::condExec(255, false)},
      {"cexec_end b1", Cf::condExecEnd(1, true)},
      {"pexec p0", Cf::predExec(true)},
      {"pexec !p0", Cf::predExec(false)},
      {"pexec_end p0", Cf::predExecEnd(true)},
      {"loop i3 @7", Cf::loopStart(7, 3)},
      {"loop i31 @8191 keep", Cf::loopStart(8191, 31).unconditional()},
      {"endloop i0 @2", Cf::loopEnd(2, 0)},
      {"endloop i5 @1 break p0", Cf::loopEnd(1, 5).predicatedBreak(true)},
      {"endloop i5 @1 break !p0", Cf::loopEnd(1, 5).predicatedBreak(false)},
      {"call @5", Cf::call(5)},
      {"call @5 always", Cf::call(5).unconditional()},
      {"call @6 p0", Cf::call(6).predicated(true)},
      {"ret", Cf::ret()},
      {"jmp @4 !p0", Cf::jump(4).predicated(false)},
      {"jmp @4 b129", Cf::jump(4).boolConstant(129, true)},
      {"jmp @7 !b130", Cf::jump(7).boolConstant(130, false)},
      {"jmp @7 !b0", Cf::jump(7)},
      {"alloc", Cf::alloc()},
      {"cexec_clean b40", Cf::condExecClean(40, true)},
      {"cexec_clean_end !b2", Cf::condExecCleanEnd(2, false)},
      {"vfetch_done", Cf::markVsFetchDone()},
      // Explicit exec fields, kept as given.
      {"exec addr=12 count=3 seq=0x15", Cf::exec(12).count(3).sequence(0x15)},
      {"cexec_end !b7 addr=4095 count=7 seq=0xFFF", Cf::condExecEnd(7, false, 4095).count(7).sequence(0xFFF)},
      {"pexec_end !p0, addr=0x10, count=2, seq=2", Cf::predExecEnd(false, 16).count(2).sequence(2)},
      // Raw bits: what the line's form has no name for.
      {"exec raw=0x8000", Cf::raw(Cf::exec().value() | 0x8000)},
      {"exec raw=0x7FC00000000", Cf::exec().boolConstant(0xFF, true)},
      {"pexec p0 raw=0xBFFF0008000", Cf::raw(Cf::predExec(true).value() | 0xBFFF0008000)},
      {"nop raw=0xFFFFFFFFFFF", Cf::raw(0x0FFFFFFFFFFF)},
      {"alloc raw=0x3", Cf::raw(Cf::alloc().value() | 3)},
      {"endloop i0 @2 raw=0x40000000000", Cf::loopEnd(2, 0).condition(true)},
      {"jmp @3 always raw=0x7FC00004000", Cf::jump(3).unconditional().predicated(true).boolConstant(0xFF, true)},
  };
  for (const CfCase& c : cases) {
    // The cases share their assertions, so the trace is what tells which line failed.
    SCOPED_TRACE(c.line);
    AssembledMicrocode code = assembleMicrocode(c.line);
    // Stops the test at the first line that doesn't assemble; the comparisons below would only
    // repeat the failure, since a failed assembly leaves no words.
    ASSERT_TRUE(code.ok) << code.error;
    // Two 48-bit instructions share one slot of three 32-bit words. A single instruction is
    // therefore packed with a nop as its partner, and the assembler has to add the same nop.
    EXPECT_EQ(code.words, packControlFlow(std::vector<Cf>{c.expected}));
    // One instruction still takes a whole slot: the count is rounded up.
    EXPECT_EQ(code.controlFlowSlots, 1u);
  }
}

// --- instruction slots ------------------------------------------------------------

struct SlotCase {
  // One instruction without indentation or slot number; expectSlots adds the exec and the indent.
  // The pointer doesn't own its text, so a generated line must outlive the case.
  const char* line;
  // The three words the builder encodes, together with whether the slot is a fetch, which the
  // block needs for its sequence bits.
  Slot expected;
};

// Each line as the one instruction of an exec.
void expectSlots(const std::vector<SlotCase>& cases) {
  // A failed ASSERT returns from this helper only, not from the test that called it, so the
  // remaining cases of this table are skipped but the caller carries on.
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.line);
    // The exec stands at column 0 and the instruction is indented, which is how the assembler
    // tells the two kinds of line apart. The exec has no explicit fields, so the instruction needs
    // no @ slot number.
    AssembledMicrocode code = assembleMicrocode(fmt::format("exec\n  {}", c.line));
    ASSERT_TRUE(code.ok) << code.error;
    // The builder's block fills in the header as the assembler must: address 1, right after the
    // single control-flow slot, count 1, and the sequence bits for an ALU or a fetch instruction.
    // The comparison thus covers the header as well as the instruction.
    EXPECT_EQ(code.words, Microcode().block(Cf::exec(), {c.expected}).words());
  }
}

// Checks operands, modifiers and flags against the builder. The operand order in the text is
// vector destination, then the optional scalar operation with its own destination, then up to
// three sources. An export needs both dest and exportTo in the builder, with the same number:
// oMem5 is 32 + 5 = 37, while oDepth, oPos and oMisc are 61, 62 and 63.
TEST(MicrocodeNotation, AluInstructions) {
  // In the constant-and-temporary operations the temporary's number is spread over other fields.
  // Its low bit goes to the opcode, so register 6 reads as mul_const_0 and register 7 as
  // mul_const_1, and the rest lands in the middle of the swizzle. The constant shows up as a
  // temporary operand: 200 is 128 + 64 + 8, which reads as |r[8+aL]|, the two high bits giving the
  // bars and the index.
  expectSlots({
      {"alu add r0._", Alu()},
      {"alu mul r1.xyzw r2 c7", Alu().vectorOp(kVectorMul).dest(1, "xyzw").src(1, Temp(2)).src(2, Const(7))},
      {"alu mad.sat r5.xz, retain_prev.sat r1.yw, r1, c[16+aL].wzyx, -|r5|",
       Alu().vectorOp(kVectorMad).dest(5, "xz").clampVector().scalarDest(1, "yw").clampScalar()
           .src(1, Temp(1)).src(2, Const(16).rel().swizzle("wzyx")).src(3, Temp(5).neg().abs())},
      // Fewer swizzle letters repeat the last.
      {"alu add r0.x r1.y r2.xy r3.zyx",
       Alu().dest(0, "x").src(1, Temp(1).swizzle("y")).src(2, Temp(2).swizzle("xy")).src(3, Temp(3).swizzle("zyx"))},
      {"alu mad r0.x -r1 -c2 -r3.w",
       Alu().vectorOp(kVectorMad).dest(0, "x").src(1, Temp(1).neg()).src(2, Const(2).neg())
           .src(3, Temp(3).neg().swizzle("w"))},
      {"alu max r[10+aL].xyzw r[1+aL] |r[63+aL]|",
       Alu().vectorOp(kVectorMax).dest(10, "xyzw").destRelative().src(1, Temp(1).rel()).src(2, Temp(63).rel().abs())},
      {"alu add r0._ rcp r[3+aL].x r1",
       Alu().scalarOp(kScalarRcp).scalarDest(3, "x").scalarDestRelative().src(1, Temp(1))},
      // Constants: the shared absolute bit, the two relative bits, a0.
      {"alu mul r2.xy r2 -|c11|",
       Alu().vectorOp(kVectorMul).dest(2, "xy").src(1, Temp(2)).src(2, Const(11).abs().neg())},
      {"alu add r1.x |c1| |c255|", Alu().dest(1, "x").src(1, Const(1).abs()).src(2, Const(255).abs())},
      {"alu mul r1.xyzw r1 c[30+a0]",
       Alu().vectorOp(kVectorMul).dest(1, "xyzw").src(1, Temp(1)).src(2, Const(30).rel()).constantAddressAbsolute()},
      {"alu mad r1.xyzw c1 c[2+aL] c[3+aL]",
       Alu().vectorOp(kVectorMad).dest(1, "xyzw").src(1, Const(1)).src(2, Const(2).rel()).src(3, Const(3).rel())},
      {"alu add r1.x c[1+aL] r2 c[255+aL]",
       Alu().dest(1, "x").src(1, Const(1).rel()).src(2, Temp(2)).src(3, Const(255).rel())},
      // Flags for bits no operand shows.
      {"alu add r1.x r1 r2 r3 cabs",
       Alu().dest(1, "x").src(1, Temp(1)).src(2, Temp(2)).src(3, Temp(3)).constantAbsolute()},
      {"alu add r1.x r1 r2 r3 crel1",
       Alu().dest(1, "x").src(1, Temp(1)).src(2, Temp(2)).src(3, Temp(3)).firstConstantRelative()},
      {"alu add r1.x c1 r2 r3 crel2",
       Alu().dest(1, "x").src(1, Const(1)).src(2, Temp(2)).src(3, Temp(3)).secondConstantRelative()},
      {"alu add r1.x r1 c2 r3 ca0",
       Alu().dest(1, "x").src(1, Temp(1)).src(2, Const(2)).src(3, Temp(3)).constantAddressAbsolute()},
      {"alu add r1.x cond", withBits(Alu().dest(1, "x"), 1, 1u << 27)},  // the condition, not predicated
      {"alu (p0) max r1.xyzw c12 c12",
       Alu().vectorOp(kVectorMax).dest(1, "xyzw").src(1, Const(12)).src(2, Const(12)).predicated(true)},
      {"alu (!p0) add r0._", Alu().predicated(false)},
      // Exports and their names.
      {"alu max oPos.xyzw r5 r5",
       Alu().vectorOp(kVectorMax).dest(62, "xyzw").exportTo(62).src(1, Temp(5)).src(2, Temp(5))},
      {"alu add oC0.x", Alu().dest(0, "x").exportTo(0)},
      {"alu add oC3.x", Alu().dest(3, "x").exportTo(3)},
      {"alu add oMem0.x", Alu().dest(32, "x").exportTo(32)},
      {"alu add oMem5.x", Alu().dest(37, "x").exportTo(37)},
      {"alu add oDepth.x", Alu().dest(61, "x").exportTo(61)},
      {"alu add oMisc.x", Alu().dest(63, "x").exportTo(63)},
      {"alu add o15.xyzw", Alu().dest(15, "xyzw").exportTo(15)},
      {"alu add o[3+aL].xy", Alu().dest(3, "xy").exportTo(3).destRelative()},
      // In an export bit 14 is `zero`; the scalar destination keeps its number.
      {"alu add o7.xy rcp r7.z r1 zero",
       Alu().dest(7, "xy").exportTo(7).zeroUnwritten().scalarOp(kScalarRcp).scalarDest(7, "z").src(1, Temp(1))},
      {"alu max oC0.xyz retain_prev r0.w r2 r1 zero",
       Alu().vectorOp(kVectorMax).dest(0, "xyz").exportTo(0).zeroUnwritten().scalarDest(0, "w")
           .src(1, Temp(2)).src(2, Temp(1))},
      {"alu vop31 r0._ sop63 r0._", Alu().vectorOp(31).scalarOp(63)},
      // The constant-and-temporary scalar operations: source fields as they are.
      {"alu add r0._ mul_const_0 r3.y c0 c0 r5.xzzy",
       Alu().scalarConstantOp(kScalarMulConst0, Const(5), 6, 'y', 'x').scalarDest(3, "y")},
      {"alu add r0._ mul_const_1 r0._ c0 c0 r9.yzzx", Alu().scalarConstantOp(kScalarMulConst0, Const(9), 7, 'x', 'y')},
      {"alu add r0._ add_const_0 r0._ c0 c0 |r[8+aL]|.xyzx",
       Alu().scalarConstantOp(kScalarAddConst0, Const(200), 2, 'x', 'x')},
  });
}

// Covers vertex fetches, texture fetches and the related operations that share the texture layout.
// An omitted source swizzle means x for a vertex fetch and xyz for a texture one, as the setgradh
// and setgradv cases show. A destination must be written even where the builder case sets none, as
// in `setlod r0 r1.z`, because the notation rejects a fetch without one.
TEST(MicrocodeNotation, FetchInstructions) {
  VertexFetch vertexRaw;
  // A destination swizzle is four 3-bit codes with the first letter lowest: x y z w are 0 to 3,
  // the digits 0 and 1 are codes 4 and 5, 6 is itself and _ is 7. So `6z6_` is 6 | 2 << 3 | 6 << 6
  // | 7 << 9 = 0xF96. The raw values leave out bits with a name: raw2=0x7FFFFFFF stops short of
  // bit 31, which is written as `cond`.
  expectSlots({
      {"vfetch r1.xyz1 r0.x", VertexFetch().source(0, 'x').dest(1, "xyz1")},
      {"vfetch r2.xy01 r0 mini", VertexFetch().dest(2, "xy01").mini()},
      {"vfetch r1 r7.w round fc=31", VertexFetch().source(7, 'w').dest(1).roundIndex().fetchConstant(31)},
      {"vfetch (p0) r[3+aL].____ r[2+aL].y",
       VertexFetch().source(2, 'y').sourceRelative().dest(3, "____").destRelative().predicated(true)},
      {"vfetch (!p0) r1.6z6_ r0",
       VertexFetch().dest(1).destSwizzleBits(6 | 2 << 3 | 6 << 6 | 7 << 9).predicated(false)},
      {"vfetch r0 r0 cond", withBits(VertexFetch(), 2, 1u << 31)},
      {"vfetch r0 r0 raw0=0x3E080000 raw1=0x3FFF7000 raw2=0x7FFFFFFF",
       withBits(withBits(withBits(VertexFetch(), 0, 0x3E080000), 1, 0x3FFF7000), 2, 0x7FFFFFFF)},
      {"tfetch r1 r0.xy clod", TextureFetch().source(0, "xy").dest(1).computedLod()},
      {"tfetch r3.x___ r2.xy fc=1 clod bias=8",
       TextureFetch().source(2, "xy").dest(3, "x___").fetchConstant(1).computedLod().lodBias(8)},
      {"tfetch (p0) r[4+aL].wzyx r[5+aL].zyx fc=7 dim=3d unnorm mag=1 min=2 mip=3 aniso=5 volmag=2 volmin=1 "
       "bias=-64 offx=-16 offy=15 offz=-1 clod rlod rgrad",
       TextureFetch()
           .source(5, "zyx").sourceRelative().dest(4, "wzyx").destRelative().fetchConstant(7)
           .dimension(tzshaders::kDimension3D).unnormalized().magFilter(1).minFilter(2).mipFilter(3)
           .anisoFilter(5).volMagFilter(2).volMinFilter(1).lodBias(-64).offsets(-16, 15, -1)
           .computedLod().registerLod().registerGradients().predicated(true)},
      {"tfetch (!p0) r1 r0 dim=1d", TextureFetch().dest(1).dimension(tzshaders::kDimension1D).predicated(false)},
      {"tfetch r1 r0 dim=2d", TextureFetch().dest(1)},
      {"tfetch r1 r0 dim=cube", TextureFetch().dest(1).dimension(tzshaders::kDimensionCube)},
      {"tfetch r1.01_6 r0", TextureFetch().dest(1).destSwizzleBits(4 | 5 << 3 | 7 << 6 | 6 << 9)},
      {"tfetch r1 r0 cond", withBits(TextureFetch().dest(1), 2, 1u << 31)},
      {"tfetch r0 r0 raw0=0x80000 raw1=0x40E00000 raw2=0x3E02",
       withBits(withBits(withBits(TextureFetch(), 0, 0x80000), 1, 0x40E00000), 2, 0x3E02)},
      // The texture family under its own names.
      {"getbcf r1.x___ r0.xy", TextureFetch(kFetchGetBorderColorFraction).source(0, "xy").dest(1, "x___")},
      {"getlod r1._x__ r0.xy fc=3",
       TextureFetch(kFetchGetComputedLod).source(0, "xy").dest(1, "_x__").fetchConstant(3)},
      {"getgrad r2 r0.xy", TextureFetch(kFetchGetGradients).source(0, "xy").dest(2)},
      {"getweights r3 r0.xy dim=cube",
       TextureFetch(kFetchGetWeights).source(0, "xy").dest(3).dimension(tzshaders::kDimensionCube)},
      {"setlod r0 r1.z", TextureFetch(kFetchSetLod).source(1, "z")},
      {"setgradh r0 r2", TextureFetch(kFetchSetGradientsH).source(2, "xyz")},
      {"setgradv r0 r3", TextureFetch(kFetchSetGradientsV).source(3, "xyz")},
      {"fetch2 r0 r0", TextureFetch(2)},
      {"fetch31 r0 r0 fc=3", TextureFetch(31).fetchConstant(3)},
  });
}

// Every opcode value has a name that reads back as it, so any word can be
// written down.
TEST(MicrocodeNotation, EveryOpcodeName) {
  // The cases keep pointers into the strings of `lines`, so they are filled only once that vector
  // has stopped growing. Adding a line afterwards could reallocate it, move the strings and leave
  // the earlier pointers dangling.
  std::vector<SlotCase> cases;
  std::vector<std::string> lines;
  // These take indices 0 to 31, the scalar names follow at 32 to 95 and the fetch names at 96 to
  // 126. The offsets in the loops below depend on this order.
  for (uint32_t op = 0; op < 32; ++op) lines.push_back(fmt::format("alu {} r0._", vectorMnemonic(op)));
  for (uint32_t op = 0; op < 64; ++op) lines.push_back(fmt::format("alu add r0._ {} r0._", scalarMnemonic(op)));
  for (uint32_t op = 1; op < 32; ++op) lines.push_back(fmt::format("{} r0 r0", fetchMnemonic(op)));
  for (uint32_t op = 0; op < 32; ++op) cases.push_back({lines[op].c_str(), Alu().vectorOp(op)});
  for (uint32_t op = 0; op < 64; ++op) cases.push_back({lines[32 + op].c_str(), Alu().scalarOp(op)});
  // The fetch loops start at 1, so the offset is 95 and not 96: operation 1 is at index 96 and
  // operation 31 at index 126.
  for (uint32_t op = 1; op < 32; ++op) cases.push_back({lines[95 + op].c_str(), TextureFetch(op)});
  expectSlots(cases);
}

// --- layout ---------------------------------------------------------------------

TEST(MicrocodeNotation, BlocksFollowTheControlFlow) {
  // Instructions are written under their exec but stored after all of the control flow. Five
  // control-flow instructions take three slots, so the first exec gets slots 3 and 4, the second
  // slot 5 and the last 6 and 7. Jump targets count control-flow instructions, not slots: @4 is
  // the exec_end and @2 the exec inside the loop.
  AssembledMicrocode code = assembleMicrocode(R"(
    exec
      vfetch r1.xyz1 r0.x
      vfetch r2.xy01 r0.x mini
    loop i0 @4
    exec
      alu mad r5.xyzw r1 c[16+aL] r5
    endloop i0 @2
    exec_end
      alu max oPos.xyzw r5 r5
      alu max o0.xyzw r2 r2
  )");
  ASSERT_TRUE(code.ok) << code.error;
  Microcode expected;
  // The builder calls come in the same order as the lines of the text, since both sides hand out
  // slots in the order in which the blocks appear.
  expected.exec(VertexFetch().dest(1, "xyz1"), VertexFetch().dest(2, "xy01").mini())
      .cf(Cf::loopStart(4, 0))
      .exec(Alu().vectorOp(kVectorMad).dest(5, "xyzw").src(1, Temp(1)).src(2, Const(16).rel()).src(3, Temp(5)))
      .cf(Cf::loopEnd(2, 0))
      .execEnd(Alu().vectorOp(kVectorMax).dest(62, "xyzw").exportTo(62).src(1, Temp(5)).src(2, Temp(5)),
               Alu().vectorOp(kVectorMax).dest(0, "xyzw").exportTo(0).src(1, Temp(2)).src(2, Temp(2)));
  EXPECT_EQ(code.words, expected.words());
  // Five instructions at two per slot, rounded up.
  EXPECT_EQ(code.controlFlowSlots, 3u);
  // Absolute slot numbers, counted from the start of the program with the control-flow slots
  // included.
  EXPECT_EQ(code.vertexFetchSlots, (std::vector<uint32_t>{3, 4}));
}

// The sequence field has 12 bits at two per instruction, enough for six. A seventh instruction has
// no bits to mark it as a fetch, so only an ALU instruction can stand there; the six fetches
// before it use up the field. A fetch in seventh place is an error, tested in MalformedLines.
TEST(MicrocodeNotation, SevenInstructionsEndingInAlu) {
  std::string text = "exec_end\n";
  for (int i = 0; i < 6; ++i) text += fmt::format("  vfetch r{} r0\n", i);
  text += "  alu add r0._\n";
  VertexFetch f[6];
  // Each call changes the array element in place; its destination has to match the register number
  // written in the text loop.
  for (uint32_t i = 0; i < 6; ++i) f[i].dest(i);
  EXPECT_EQ(assembleWords(text), Microcode().execEnd(f[0], f[1], f[2], f[3], f[4], f[5], Alu()).words());
}

// With explicit fields the assembler neither picks an address nor counts instructions, so each
// instruction names its own slot. The sequence value must agree with what is placed: 0x4 is 0 for
// the ALU instruction in slot 4 and 1 << 2 for the fetch in slot 5, the same as the kinds "AF".
TEST(MicrocodeNotation, ExplicitExecsAndPlacedSlots) {
  // An odd count of control-flow instructions leaves a nop; slots nothing
  // fills are zero.
  Words expected = packControlFlow(std::vector<Cf>{Cf::alloc(), Cf::exec(4, "AF"), Cf::execEnd()});
  // Three instructions and the padding nop fill slots 0 and 1. The exec's instructions start at
  // slot 4, so slots 2 and 3 are the six zero words.
  expected = concat(expected, Words(6, 0));
  // A Microcode holding only a slot has no control-flow words in front, so its three words can be
  // appended directly. Slots go in ascending order here, whatever their order in the text.
  expected = concat(expected, Microcode().slot(Alu().dest(1, "x").src(1, Temp(1))).words());
  expected = concat(expected, Microcode().slot(TextureFetch().source(1, "xy").dest(2)).words());
  EXPECT_EQ(assembleWords(R"(
    alloc
    exec addr=4 count=2 seq=0x4
      @5 tfetch r2 r1.xy      ; placed in any order
      @4 alu add r1.x r1
    exec_end
  )"),
            expected);
}

// A placed slot between two block instructions neither ends the block nor counts toward it: the
// exec still covers two instructions, in slots 1 and 2. Slot 5 lies beyond them, which leaves
// slots 3 and 4 as six zeros before the words 1, 2, 3.
TEST(MicrocodeNotation, PlacedSlotsStandOutsideTheBlock) {
  Alu first = Alu().dest(1, "x").src(1, Temp(1));
  Alu second = Alu().dest(2, "x").src(1, Temp(2));
  Words expected = concat(Microcode().exec(first, second).words(), {0, 0, 0, 0, 0, 0, 1, 2, 3});
  EXPECT_EQ(assembleWords(R"(
    exec
      alu add r1.x r1
      @5 words 1 2 0x3
      alu add r2.x r2
  )"),
            expected);
}

// Two execs may cover the same slot, so a listing can show it under both. That is accepted as long
// as both lines encode the same words; different words are an error, tested in MalformedLines.
TEST(MicrocodeNotation, SlotsListedTwiceWithTheSameWords) {
  // The last line even repeats slot 0, the control flow itself. In its first word, 0x52002, the
  // low 12 bits are address 2, the next digit is count 2 and the 5 from bit 16 up is the sequence;
  // the low half of the second word, 0x1000, ends in opcode 1 at the top. The other half and the
  // third word hold the exec_end in the same way.
  AssembledMicrocode code = assembleMicrocode(R"(
    exec addr=2 count=2 seq=0x5
      @3 vfetch r1 r0
      @2 vfetch r2 r0 mini
    exec_end addr=2 count=1 seq=0x1
      @2 vfetch r2 r0 mini
      @0 words 0x52002 0x10021000 0x20000001
  )");
  ASSERT_TRUE(code.ok) << code.error;
  Words expected = packControlFlow(std::vector<Cf>{Cf::exec(2, "FF"), Cf::execEnd(2, "F")});
  // Slot 1 lies between the single control-flow slot and address 2, and no line fills it.
  expected = concat(expected, Words(3, 0));
  expected = concat(expected, Microcode().slot(VertexFetch().dest(2).mini()).slot(VertexFetch().dest(1)).words());
  EXPECT_EQ(code.words, expected);
  // The order is that of first appearance in the text, not of the slot numbers, and slot 2 is
  // reported once although two lines give it.
  EXPECT_EQ(code.vertexFetchSlots, (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(code.controlFlowSlots, 1u);
}

// Indentation is relative: exec and exec_end stand two tabs in and still count as column 0,
// because no instruction line is indented less. Blank lines and lines with only a comment don't
// take part in that, commas separate like spaces, line ends may be CR LF or LF, and the last line
// needs no line end.
TEST(MicrocodeNotation, IndentationCommentsAndSeparators) {
  // An empty block has address 0 (the builders would give it the next slot).
  Words expected = Microcode().exec(Alu().dest(1, "x").src(1, Temp(1))).cf(Cf::execEnd()).words();
  EXPECT_EQ(assembleWords("\t\texec ; a comment\r\n\t\t\talu add, r1.x, r1\r\n\r\n   ; only a comment\n\t\texec_end"),
            expected);
  // One space is enough to mark an instruction line.
  EXPECT_EQ(assembleWords("exec\n alu add r1.x r1\nexec_end\n"), expected);

  // Text without instructions is a valid empty program. Its words are as empty as those after an
  // error, so a caller has to look at `ok` to tell the two apart.
  AssembledMicrocode empty = assembleMicrocode("\n  ; nothing\n");
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.words.empty());
  EXPECT_EQ(empty.controlFlowSlots, 0u);
}

// --- malformed text ---------------------------------------------------------------

struct ErrorCase {
  // A whole program, since many errors depend on the lines before the faulty one.
  const char* text;
  // The complete message; its line number counts from 1 and names the line at fault.
  const char* error;
};

// Each text has one fault, and the exact message is compared, so rewording a message in the
// assembler means changing it here too. Numbers are quoted as they were written, and the ranges
// follow the width of the field: bias is a signed 7-bit value, -64 to 63, and the offsets are
// signed 5-bit values, -16 to 15.
TEST(MicrocodeNotation, MalformedLines) {
  const ErrorCase cases[] = {
      // Control flow.
      {"jump @3", "line 1: unknown control-flow instruction 'jump'"},
      {"exec addr=1", "line 1: an exec with explicit fields needs all of addr=, count= and seq="},
      {"exec count=1 seq=0", "line 1: an exec with explicit fields needs all of addr=, count= and seq="},
      {"exec addr=4096 count=0 seq=0", "line 1: 'addr=4096' is out of range (0..4095)"},
      {"exec addr=0 count=8 seq=0", "line 1: 'count=8' is out of range (0..7)"},
      {"exec addr=0 count=1 seq=0x1000", "line 1: 'seq=0x1000' is out of range (0..4095)"},
      {"exec addr=0 count=1 seq=0 count=1", "line 1: 'count' is given twice"},
      {"exec addr=x count=1 seq=0", "line 1: bad number in 'addr=x'"},
      {"cexec", "line 1: expected b<N> or !b<N>, not ''"},
      {"cexec b256", "line 1: 'b256' is out of range (0..255)"},
      {"pexec b1", "line 1: expected p0 or !p0, not 'b1'"},
      {"loop @3 i0", "line 1: expected a loop constant i<N>, not '@3'"},
      {"loop i32 @3", "line 1: 'i32' is out of range (0..31)"},
      {"loop i0 @1 break p0", "line 1: unexpected 'break'"},
      {"endloop i0 @1 break b1", "line 1: expected p0 or !p0 after break, not 'b1'"},
      {"jmp @8192", "line 1: '@8192' is out of range (0..8191)"},
      {"jmp 5", "line 1: expected a target @<instruction>, not '5'"},
      {"call @1 p1", "line 1: unexpected 'p1'"},
      {"ret p0", "line 1: unexpected 'p0'"},
      {"alloc addr=1", "line 1: unexpected 'addr=1'"},
      {"exec raw=0x1000000000000", "line 1: 'raw=0x1000000000000' is out of range (0..0xFFFFFFFFFFFF)"},
      {"exec raw=0x1", "line 1: 'raw=0x1' sets bits the line names (0x1)"},
      {"nop raw=0xF00000000001", "line 1: 'raw=0xF00000000001' sets bits the line names (0xF00000000000)"},
      {"cexec b1 raw=0x40000000000", "line 1: 'raw=0x40000000000' sets bits the line names (0x40000000000)"},
      {"jmp @1 raw=0x40000000000", "line 1: 'raw=0x40000000000' sets bits the line names (0x40000000000)"},
      {"jmp @1 raw=0x2000", "line 1: 'raw=0x2000' sets bits the line names (0x2000)"},
      {"call @1 !p0 raw=0x2000", "line 1: 'raw=0x2000' sets bits the line names (0x2000)"},
      {"jmp @1 b3 raw=0x4000", "line 1: 'raw=0x4000' sets bits the line names (0x4000)"},
      {"@1 alu add r0._", "line 1: '@1' at column 0: indent instruction lines"},
      // Placing instructions.
      {"exec\n  foo r0", "line 2: unknown instruction 'foo'"},
      {"exec\n  alu add r0._\n  exec_end",
       "line 3: 'exec_end' is indented: control-flow instructions start at column 0"},
      {"  alu add r1.x r1\nexec",
       "line 1: an instruction without @<slot> needs a block-form exec on the line above it"},
      {"exec\n  alu add r1.x r1\nloop i0 @0\n  alu add r1.x r1",
       "line 4: an instruction without @<slot> needs a block-form exec on the line above it"},
      {"exec addr=0 count=0 seq=0\n  alu add r1.x r1",
       "line 2: an instruction without @<slot> needs a block-form exec on the line above it"},
      {"exec\n  words 1 2 3", "line 2: 'words' needs @<slot>"},
      {"exec\n  @1 words 1 2", "line 2: expected three 32-bit words, not ''"},
      {"exec\n  @1 words 1 2 0x100000000", "line 2: expected three 32-bit words, not '0x100000000'"},
      {"exec\n  @65536 alu add r0._", "line 2: bad slot '@65536' (@0..@65535)"},
      {"exec\n  @1", "line 2: an instruction is missing after the slot"},
      {"exec\n  alu add r1.x r1\n  @1 alu add r2.x r1", "line 3: slot 1 already holds other words (line 2)"},
      {"exec\n  @0 words 0 0 0", "line 2: slot 0 already holds other words (line 1)"},
      {"exec\n alu add r0._\n alu add r0._\n alu add r0._\n alu add r0._\n alu add r0._\n alu add r0._\n"
       " alu add r0._\n alu add r0._",
       "line 9: a block holds at most 7 instructions"},
      {"exec\n vfetch r0 r0\n vfetch r0 r0\n vfetch r0 r0\n vfetch r0 r0\n vfetch r0 r0\n vfetch r0 r0\n"
       " vfetch r0 r0",
       "line 8: the seventh instruction of a block has no sequence bits: it must be an ALU instruction"},
      // ALU.
      {"exec\n  alu addd r0.x r1", "line 2: unknown vector operation 'addd'"},
      {"exec\n  alu adds r0.x r1", "line 2: unknown vector operation 'adds'"},
      {"exec\n  alu", "line 2: unknown vector operation ''"},
      {"exec\n  alu add", "line 2: the vector destination is missing"},
      {"exec\n  alu add r1.x rcp", "line 2: the scalar destination is missing"},
      {"exec\n  alu add r64.x r1", "line 2: 'r64' is out of range (0..63)"},
      {"exec\n  alu add o64.x r1", "line 2: 'o64' is out of range (0..63)"},
      {"exec\n  alu add oC4.x r1", "line 2: bad destination register 'oC4.x'"},
      {"exec\n  alu add r[1+a0].x r1", "line 2: bad destination register 'r[1+a0].x'"},
      {"exec\n  alu add r1 r1", "line 2: the destination 'r1' needs a write mask"},
      {"exec\n  alu add r1.xx r1", "line 2: bad write mask 'r1.xx' (x y z w in order, or _)"},
      {"exec\n  alu add r1.yx r1", "line 2: bad write mask 'r1.yx' (x y z w in order, or _)"},
      {"exec\n  alu add r1.x r1.xyzwx", "line 2: bad swizzle in 'r1.xyzwx' (1-4 of x y z w)"},
      {"exec\n  alu add r1.x r1.q", "line 2: bad swizzle in 'r1.q' (1-4 of x y z w)"},
      {"exec\n  alu add r1.x r[1+a0]", "line 2: bad operand 'r[1+a0]'"},
      {"exec\n  alu add r1.x q1", "line 2: bad operand 'q1'"},
      {"exec\n  alu add r1.x |r1", "line 2: bad operand '|r1'"},
      {"exec\n  alu add r1.x r64", "line 2: 'r64' is out of range (0..63)"},
      {"exec\n  alu add r1.x c256", "line 2: 'c256' is out of range (0..255)"},
      {"exec\n  alu add r1.x r1 r2 r3 r4", "line 2: a fourth source 'r4'"},
      {"exec\n  alu add r1.x |c1| c2",
       "line 2: write every constant operand with bars or none: they share one absolute bit"},
      {"exec\n  alu mad r1.x c1 c[2+aL] c3",
       "line 2: the second and third constant operands share one relative bit: write both relative or neither"},
      {"exec\n  alu add r1.x c[1+aL] c[2+a0]", "line 2: relative constants use aL or a0, not both"},
      {"exec\n  alu add r1.x r1 c1 cabs", "line 2: 'cabs' is for an instruction without constant operands"},
      {"exec\n  alu add r1.x r1 c1 crel1", "line 2: 'crel1' is for an instruction without constant operands"},
      {"exec\n  alu add r1.x c1 c1 crel2",
       "line 2: 'crel2' is for an instruction with fewer than two constant operands"},
      {"exec\n  alu add r1.x c[1+aL] ca0", "line 2: 'ca0' is for an instruction without relative constants"},
      {"exec\n  alu (p0) add r1.x cond", "line 2: 'cond' is for an instruction without (p0) or (!p0)"},
      {"exec\n  alu add r1.x zero", "line 2: 'zero' is for an instruction that exports"},
      {"exec\n  alu add o1.x zero zero", "line 2: 'zero' is given twice"},
      {"exec\n  alu add o1.x rcp r[1+aL].x r1",
       "line 2: 'r[1+aL].x': an export's scalar destination is not relative (bit 14 is 'zero')"},
      // Fetches.
      {"exec\n  vfetch", "line 2: the fetch destination is missing"},
      {"exec\n  vfetch r1", "line 2: the fetch source is missing"},
      {"exec\n  vfetch c1 r0", "line 2: bad register 'c1'"},
      {"exec\n  vfetch r1 r64", "line 2: 'r64' is out of range (0..63)"},
      {"exec\n  vfetch r1.xyz r0", "line 2: bad destination swizzle in 'r1.xyz' (four of x y z w 0 1 6 _)"},
      {"exec\n  vfetch r1.xyz2 r0", "line 2: bad destination swizzle in 'r1.xyz2' (four of x y z w 0 1 6 _)"},
      {"exec\n  vfetch r1 r0.xy", "line 2: bad source component in 'r0.xy' (one of x y z w)"},
      {"exec\n  tfetch r1 r0.xyzw", "line 2: bad source swizzle in 'r0.xyzw' (1-3 of x y z w)"},
      {"exec\n  vfetch r1 r0 dim=2d", "line 2: unexpected 'dim=2d'"},
      {"exec\n  vfetch r1 r0 fc=32", "line 2: 'fc=32' is out of range (0..31)"},
      {"exec\n  tfetch r1 r0 dim=4d", "line 2: bad dimension 'dim=4d' (1d, 2d, 3d or cube)"},
      {"exec\n  tfetch r1 r0 bias=64", "line 2: 'bias=64' is out of range (-64..63)"},
      {"exec\n  tfetch r1 r0 offx=16", "line 2: 'offx=16' is out of range (-16..15)"},
      {"exec\n  tfetch r1 r0 offy=-17", "line 2: 'offy=-17' is out of range (-16..15)"},
      {"exec\n  tfetch r1 r0 aniso=8", "line 2: 'aniso=8' is out of range (0..7)"},
      {"exec\n  tfetch r1 r0 mag=x", "line 2: bad number in 'mag=x'"},
      {"exec\n  tfetch r1 r0 clod clod", "line 2: 'clod' is given twice"},
      {"exec\n  tfetch r1 r0 clod=1", "line 2: 'clod' takes no value"},
      {"exec\n  tfetch r1 r0 fc", "line 2: 'fc' needs a value (fc=...)"},
      {"exec\n  tfetch (p0) r1 r0 cond", "line 2: 'cond' is for a fetch without (p0) or (!p0)"},
      {"exec\n  tfetch r1 r0 raw2=0x1", "line 2: 'raw2=0x1' sets bits the line names (0x1)"},
      {"exec\n  vfetch r1 r0 raw1=0x100000000", "line 2: 'raw1=0x100000000' is out of range (0..0xFFFFFFFF)"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    AssembledMicrocode code = assembleMicrocode(c.text);
    // EXPECT and not ASSERT, so one changed message doesn't hide the results of the cases after
    // it.
    EXPECT_FALSE(code.ok);
    EXPECT_EQ(code.error, c.error);
    // An error leaves no partial output, even when valid lines came before it.
    EXPECT_TRUE(code.words.empty());
  }
}

// 8192 nops and the exec make 8193 control-flow instructions, which round up to 4097 slots. The
// block would start at slot 4097, past the 4095 that the 12-bit address can hold. The error
// belongs to the exec's line, the last control-flow line, since the address is known only when all
// of them are counted.
TEST(MicrocodeNotation, BlockAddressBeyondTwelveBits) {
  std::string text;
  for (int i = 0; i < 8192; ++i) text += "nop\n";
  text += "exec\n  alu add r0._\n";
  EXPECT_EQ(assembleMicrocode(text).error, "line 8193: 'block address 4097' is out of range (0..4095)");
}

// --- any words read back ------------------------------------------------------------

// The listing writer (microcode/disassembly.h) writes any words in the
// notation: every field through its reader, what the notation names no other
// way as raw bits. Reading its lines back proves that every bit has a place.

// Random words, dense or sparse, so that both many and few fields are set.
struct RandomWords {
  // A fixed seed, so repeated runs of one build see the same words and a failure can be
  // reproduced. Each test makes its own object and starts from the beginning of the sequence.
  std::mt19937 engine{20240611};
  // Half of the words are uniform, with about 16 of 32 bits set. The others are the AND of three
  // draws, where a bit survives with a chance of 1 in 8, so about 4 are set.
  uint32_t word() { return engine() % 2 ? engine() : engine() & engine() & engine(); }
  // Control-flow instructions are 48 bits wide; the mask drops the upper 16 bits of the second
  // word.
  uint64_t controlFlow() { return (uint64_t(word()) | uint64_t(word()) << 32) & 0xFFFFFFFFFFFF; }
  // Gives 0 to n - 1. `n` must not be 0, as the remainder would be undefined.
  uint32_t below(uint32_t n) { return engine() % n; }
};

// Writes random words with the listing functions, assembles the text and expects the same words.
// Nothing is laid out automatically here: execs are written with their own fields and each
// instruction names its slot, so even words that make no sensible program have to survive.
TEST(MicrocodeNotation, AnyWordsReadBack) {
  RandomWords random;
  for (int program = 0; program < 400; ++program) {
    std::vector<uint64_t> controlFlow(1 + random.below(7));
    std::string text;
    // By reference, because the random value is stored in the vector that packControlFlow reads
    // below, while its line goes into the text.
    for (uint64_t& cf : controlFlow) {
      cf = random.controlFlow();
      text += controlFlowLine(CfWord{cf}) + "\n";
    }
    // The size is a multiple of three from here on: n instructions take (n + 1) / 2 slots of three
    // words, so three of them give six words.
    Words expected = packControlFlow(controlFlow);
    uint32_t slots = random.below(5);
    for (uint32_t s = 0; s < slots; ++s) {
      uint32_t w0 = random.word(), w1 = random.word(), w2 = random.word();
      uint32_t kind = random.below(3);
      // The same random words can be written as an ALU instruction, as a fetch or as plain
      // numbers, since no form may lose a bit. The flag passed to aluLine alternates with the
      // slot, and the words read back must be equal for both values.
      std::string line = kind == 0   ? aluLine(AluWords{w0, w1, w2}, s % 2 == 0)
                         : kind == 1 ? fetchLine(FetchWords{w0, w1, w2})
                                     : fmt::format("words 0x{:X} 0x{:X} 0x{:X}", w0, w1, w2);
      // Three words make a slot, so size / 3 is the next free one: after six words it is slot 2.
      // This has to be worked out before the words are appended on the next line.
      text += fmt::format("  @{} {}\n", expected.size() / 3, line);
      expected = concat(expected, {w0, w1, w2});
    }
    AssembledMicrocode code = assembleMicrocode(text);
    // Prints the whole program, since a random case can't be recognized from the error alone.
    ASSERT_TRUE(code.ok) << code.error << "\n" << text;
    ASSERT_EQ(code.words, expected) << text;
  }
}

// The counterpart to AnyWordsReadBack: the text gives no addresses, counts or sequence bits, and
// the assembler must work out the same ones as the builder. Text and builder program are put
// together side by side from the same random choices, so any change to one has to be made to the
// other.
TEST(MicrocodeNotation, RandomBlocksLayOutAsTheBuilderLaysThemOut) {
  RandomWords random;
  // The execs that can head a block. The draw below uses below(8), so the number must follow if
  // this list changes.
  constexpr uint32_t kExecOpcodes[] = {kCfExec, kCfExecEnd, kCfCondExec, kCfCondExecEnd, kCfCondExecPred,
                                       kCfCondExecPredEnd, kCfCondExecPredClean, kCfCondExecPredCleanEnd};
  for (int program = 0; program < 200; ++program) {
    Microcode code;
    std::string text;
    uint32_t lines = 1 + random.below(6);
    for (uint32_t l = 0; l < lines; ++l) {
      // About one line in four is a loop, which takes up control-flow space but holds no
      // instructions. This shifts the addresses of the blocks around it. Its target is any 13-bit
      // value, as the assembler only checks the range.
      if (random.below(4) == 0) {
        Cf loop = Cf::loopStart(random.below(8192), random.below(32));
        code.cf(loop);
        text += controlFlowLine(loop.word()) + "\n";
        continue;
      }
      // An exec of any kind with any spare bits; the block gives the rest.
      Cf header = Cf::raw(random.controlFlow()).opcode(kExecOpcodes[random.below(8)]).address(0).kinds("");
      // With false the line leaves out addr=, count= and seq=, which makes it a block-form exec;
      // otherwise the instructions below would need slot numbers. The header's own address and
      // kinds were cleared above, so no stale values get in.
      text += controlFlowLine(header.word(), false) + "\n";
      // 0 to 7 instructions, both limits included: an empty block and a full one are the special
      // cases of the layout.
      std::vector<Slot> block(random.below(8));
      for (size_t i = 0; i < block.size(); ++i) {
        // The seventh instruction, at index 6, has to be an ALU instruction because the sequence
        // field has no bits left for it.
        bool fetch = i < 6 && random.below(2) == 0;
        // The kind is stored with the words, as the builder derives the sequence bits from it and
        // the random words alone don't tell a fetch from an ALU instruction.
        block[i] = Slot{fetch, {random.word(), random.word(), random.word()}};
        const auto& w = block[i].words;
        std::string line = fetch ? fetchLine(FetchWords{w[0], w[1], w[2]}) : aluLine(AluWords{w[0], w[1], w[2]}, i % 2);
        text += "  " + line + "\n";
      }
      // An empty block must not go through block(), which would give it the address of the next
      // free slot where the assembler writes 0.
      if (block.empty()) {
        code.cf(header);  // an empty block has address 0
      } else {
        code.block(header, block);
      }
    }
    AssembledMicrocode assembled = assembleMicrocode(text);
    ASSERT_TRUE(assembled.ok) << assembled.error << "\n" << text;
    // Compared only after all lines are in, because every block address depends on the final
    // number of control-flow instructions.
    ASSERT_EQ(assembled.words, code.words()) << text;
    EXPECT_EQ(assembled.controlFlowSlots, code.controlFlowSlots());
  }
}

}  // namespace
}  // namespace quillwork
