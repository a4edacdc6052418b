// The test encoders against the field readers: each known encoding is checked
// through microcode_fields.h, so a wrong position on either side shows up.
#include <gtest/gtest.h>

#include "microcode/microcode_fields.h"
#include "support/microcode_builder.h"

namespace quillwork {
namespace {

using namespace test;

// --- control flow -------------------------------------------------------------

TEST(ControlFlowFields, SlotHoldsExecThenNop) {
  // A slot is three 32-bit words holding two 48-bit instructions. The first takes word 0 and the
  // low half of word 1, the second takes the high half of word 1 and word 2. Here 0x00001002 gives
  // address 2 and count 1, and the 0x1000 in word 1 gives opcode 1. Word 1 shifted down by 16 is
  // 0, so the second instruction is a nop.
  CfWord first{firstControlFlow(0x00001002, 0x00001000)};
  CfWord second{secondControlFlow(0x00001000, 0)};
  EXPECT_EQ(first.opcode(), kCfExec);
  EXPECT_EQ(first.execAddress(), 2u);
  EXPECT_EQ(first.execCount(), 1u);
  EXPECT_EQ(first.execSequence(), 0u);
  EXPECT_EQ(second.v, 0u);
  EXPECT_EQ(second.opcode(), kCfNop);

  // The builder must produce the same three words as the hand-written slot above, so encoder and
  // reader are both tied to known numbers and not merely to each other.
  EXPECT_EQ(packControlFlow({Cf::exec(2, "A"), Cf::nop()}), (std::vector<uint32_t>{0x00001002, 0x00001000, 0}));
}

// The second instruction straddles words 1 and 2, so a wrong shift on either side would split its
// fields. The nop in front is there to show whether any of those bits leak into the first half of
// word 1.
TEST(ControlFlowFields, SecondInstructionSpansWordsOneAndTwo) {
  Cf second = Cf::condExec(0xA5, true, 0x123, "FAF");
  std::vector<uint32_t> words = packControlFlow({Cf::nop(), second});
  ASSERT_EQ(words.size(), 3u);
  CfWord w{secondControlFlow(words[1], words[2])};
  // The whole value is compared first. The field checks after it then show that the reader agrees
  // with the arguments given to the builder.
  EXPECT_EQ(w.v, second.value());
  EXPECT_EQ(w.opcode(), kCfCondExec);
  EXPECT_EQ(w.execAddress(), 0x123u);
  EXPECT_EQ(w.execCount(), 3u);
  // The sequence holds two bits per instruction, first instruction lowest, and the low bit of a
  // pair marks a fetch. "FAF" gives 01, 00, 01 from the lowest pair up, which reads 0b010001.
  EXPECT_EQ(w.execSequence(), 0b010001u);
  EXPECT_EQ(w.boolConstant(), 0xA5u);
  EXPECT_EQ(w.condition(), 1u);
  EXPECT_EQ(CfWord{firstControlFlow(words[0], words[1])}.v, 0u);
}

// Instructions are stored in pairs, so three of them take two slots, or six words. The third lands
// in the first half of slot 1 and the remaining half is filled with a zero nop.
TEST(ControlFlowFields, OddCountPadsWithNop) {
  std::vector<uint32_t> words = packControlFlow({Cf::alloc(), Cf::ret(), Cf::execEnd(2, "")});
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(CfWord{firstControlFlow(words[3], words[4])}.opcode(), kCfExecEnd);
  EXPECT_EQ(CfWord{secondControlFlow(words[4], words[5])}.v, 0u);
}

// An exec without instructions is still an exec. Its kind comes from the opcode, not from the
// count.
TEST(ControlFlowFields, EmptyExecHasCountZero) {
  CfWord w = Cf::exec(5, "").word();
  EXPECT_TRUE(w.isExec());
  EXPECT_EQ(w.execCount(), 0u);
}

// One row per control-flow kind: the opcode it must encode to, whether it runs a block of
// instructions, and whether the program stops after it.
struct CfOpcodeCase {
  Cf cf;
  uint32_t opcode;
  bool exec;
  bool ends;
};

TEST(ControlFlowFields, OpcodesOfEveryKind) {
  // Opcodes are written as plain numbers from 0 to 15, so the table does not depend on the named
  // constants it helps to check. The ends column is true for the four End variants of exec (2, 4,
  // 6 and 14) and false for loopEnd, which closes a loop and not the program.
  const CfOpcodeCase cases[] = {
      {Cf::nop(), 0, false, false},
      {Cf::exec(), 1, true, false},
      {Cf::execEnd(), 2, true, true},
      {Cf::condExec(1, true), 3, true, false},
      {Cf::condExecEnd(1, true), 4, true, true},
      {Cf::predExec(true), 5, true, false},
      {Cf::predExecEnd(false), 6, true, true},
      {Cf::loopStart(3, 0), 7, false, false},
      {Cf::loopEnd(1, 0), 8, false, false},
      {Cf::call(4), 9, false, false},
      {Cf::ret(), 10, false, false},
      {Cf::jump(4), 11, false, false},
      {Cf::alloc(), 12, false, false},
      {Cf::condExecClean(1, false), 13, true, false},
      {Cf::condExecCleanEnd(1, false), 14, true, true},
      {Cf::markVsFetchDone(), 15, false, false},
  };
  for (const auto& c : cases) {
    // The opcode is the only thing that tells rows apart in a failure message, because the checks
    // share the same lines.
    SCOPED_TRACE(c.opcode);
    EXPECT_EQ(c.cf.word().opcode(), c.opcode);
    EXPECT_EQ(c.cf.word().isExec(), c.exec);
    EXPECT_EQ(c.cf.word().endsProgram(), c.ends);
  }
}

TEST(ControlFlowFields, ExecConditions) {
  // The first argument of predExec is the predicate value to run on. It is read back through the
  // same condition() that the bool-constant execs use.
  CfWord pred = Cf::predExec(true, 7, "AAAAAAA").word();
  EXPECT_EQ(pred.condition(), 1u);
  EXPECT_EQ(pred.execCount(), 7u);
  EXPECT_EQ(pred.execAddress(), 7u);
  // Index 255 with condition false sets the eight index bits and leaves the condition clear, so an
  // index spilling into the neighbouring condition bit would show up.
  EXPECT_EQ(Cf::condExecEnd(255, false).word().boolConstant(), 255u);
  EXPECT_EQ(Cf::condExecEnd(255, false).word().condition(), 0u);
  // 0xFFF sets twelve address bits at once; a narrower mask on either side would lose some of
  // them.
  EXPECT_EQ(Cf::exec(0xFFF).word().execAddress(), 0xFFFu);
}

TEST(ControlFlowFields, LoopFields) {
  // 0x1ABC needs thirteen bits, one more than the exec address above, and 31 sets five bits of the
  // loop constant.
  CfWord start = Cf::loopStart(0x1ABC, 31).word();
  EXPECT_EQ(start.loopAddress(), 0x1ABCu);
  EXPECT_EQ(start.loopConstant(), 31u);
  EXPECT_FALSE(start.predicatedBreak());

  // The argument of predicatedBreak is the predicate value to break on. It is stored as the
  // condition, while the flag itself is set by the call.
  CfWord end = Cf::loopEnd(1, 5).predicatedBreak(true).word();
  EXPECT_EQ(end.loopAddress(), 1u);
  EXPECT_EQ(end.loopConstant(), 5u);
  EXPECT_TRUE(end.predicatedBreak());
  EXPECT_EQ(end.condition(), 1u);
}

TEST(ControlFlowFields, JumpAndCallFields) {
  // 0x1FFF fills a thirteen-bit target. A jump has three modes, unconditional, predicated and by
  // bool constant, and the checks below make sure that choosing one does not make the reader
  // report another.
  CfWord always = Cf::jump(0x1FFF).unconditional().word();
  EXPECT_EQ(always.jumpAddress(), 0x1FFFu);
  EXPECT_TRUE(always.unconditional());
  EXPECT_FALSE(always.predicated());

  // predicated(false) does not turn predication off: the call stays predicated and runs when the
  // predicate is 0, so condition() is 0 while predicated() is true.
  CfWord pred = Cf::call(9).predicated(false).word();
  EXPECT_EQ(pred.opcode(), kCfCondCall);
  EXPECT_TRUE(pred.predicated());
  EXPECT_FALSE(pred.unconditional());
  EXPECT_EQ(pred.condition(), 0u);

  // With a bool constant both mode flags stay clear, and index 17 and the wanted value 1 are read
  // from their own fields.
  CfWord byBool = Cf::jump(2).boolConstant(17, true).word();
  EXPECT_EQ(byBool.boolConstant(), 17u);
  EXPECT_EQ(byBool.condition(), 1u);
  EXPECT_FALSE(byBool.unconditional());
  EXPECT_FALSE(byBool.predicated());
}

// --- whole microcode ----------------------------------------------------------

TEST(MicrocodeAssembly, BlocksFollowTheControlFlowSlots) {
  Microcode code;
  // Four control-flow instructions fill two slots: alloc and exec, then loopStart and execEnd. The
  // builder places the instruction blocks after them, so the first block starts at slot 2 and the
  // second at slot 4, after the two instructions of the first.
  code.cf(Cf::alloc())
      .exec(VertexFetch().dest(1), Alu().dest(1, "x"))
      .cf(Cf::loopStart(4, 0))
      .execEnd(Alu(), TextureFetch(), Alu());
  std::vector<uint32_t> words = code.words();
  ASSERT_EQ(code.controlFlowSlots(), 2u);
  // Two control-flow slots plus five instructions make seven slots of three words, 21 words in
  // all.
  ASSERT_EQ(words.size(), 3u * (2 + 5));

  // exec was added after alloc, so it sits in the second half of slot 0. Its address could be
  // filled in only once the number of control-flow slots was known.
  CfWord exec{secondControlFlow(words[1], words[2])};
  EXPECT_EQ(exec.execAddress(), 2u);
  EXPECT_EQ(exec.execCount(), 2u);
  EXPECT_EQ(exec.execSequence(), 0b01u);
  // The second half of slot 1 starts in the high half of word 4. Its block is ALU, texture fetch,
  // ALU, so only the middle pair of sequence bits is 01, giving 0b000100.
  CfWord end{secondControlFlow(words[4], words[5])};
  EXPECT_EQ(end.opcode(), kCfExecEnd);
  EXPECT_EQ(end.execAddress(), 4u);
  EXPECT_EQ(end.execCount(), 3u);
  EXPECT_EQ(end.execSequence(), 0b000100u);

  // Addresses count slots, so an instruction at slot n starts at word 3n. The vertex fetch at slot
  // 2 starts at word 6.
  FetchWords fetch{words[6], words[7], words[8]};
  EXPECT_EQ(fetch.opcode(), kFetchVertex);
  EXPECT_EQ(fetch.destRegister(), 1u);
  // The texture fetch is the second instruction of the block at slot 4, so it is slot 5 and starts
  // at word 15.
  FetchWords texture{words[15], words[16], words[17]};
  EXPECT_EQ(texture.opcode(), kFetchTexture);
}

TEST(MicrocodeAssembly, ConditionalBlockKeepsItsCondition) {
  Microcode code;
  // block() takes an exec that already has its condition and fills in address, count and sequence
  // from the instructions given. A single control-flow instruction still takes a whole slot, so
  // the block starts at slot 1.
  code.block(Cf::condExecEnd(12, true), {Alu(), VertexFetch()});
  std::vector<uint32_t> words = code.words();
  CfWord w{firstControlFlow(words[0], words[1])};
  EXPECT_EQ(w.opcode(), kCfCondExecEnd);
  EXPECT_EQ(w.boolConstant(), 12u);
  EXPECT_EQ(w.condition(), 1u);
  EXPECT_EQ(w.execAddress(), 1u);
  EXPECT_EQ(w.execSequence(), 0b0100u);
}

TEST(MicrocodeAssembly, ExplicitAddressesAndSlots) {
  Microcode code;
  // cf() with a hand-written exec keeps the address and sequence it was given, and slot() appends
  // an instruction without adding an exec for it. This lets a test lay out microcode that the
  // block helpers would not produce.
  code.cf(Cf::exec(1, "F")).slot(VertexFetch().fetchConstant(3));
  std::vector<uint32_t> words = code.words();
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(CfWord{firstControlFlow(words[0], words[1])}.execAddress(), 1u);
  EXPECT_EQ((FetchWords{words[3], words[4], words[5]}.fetchConstant()), 3u);
}

TEST(ProgramBuilding, CarriesStageElementsAndInterpolators) {
  // One control-flow slot and one ALU instruction give the six microcode words checked below. The
  // third interpolator argument, 2, is the register.
  ShaderProgram pixel = pixelProgram(Microcode().execEnd(Alu()))
                            .interpolator(5, 1, 2)
                            .positionRegister(4)
                            .floatLiteral(3, 1.0f, 0.0f, 0.0f, 0.5f);
  EXPECT_TRUE(pixel.isPixelShader);
  EXPECT_EQ(pixel.microcode.size(), 6u);
  ASSERT_EQ(pixel.interpolators.size(), 1u);
  EXPECT_EQ(pixel.interpolators[0].register_, 2u);
  EXPECT_EQ(pixel.positionRegister, 4);
  // Float literals are kept as bit patterns, not as floats: 1.0f is 0x3F800000 and 0.5f is
  // 0x3F000000.
  EXPECT_EQ(pixel.floatLiterals.at(3)[0], 0x3F800000u);
  EXPECT_EQ(pixel.floatLiterals.at(3)[3], 0x3F000000u);
  // Render scaling is on unless a test turns it off, so a test that expects unscaled output has to
  // ask for it.
  EXPECT_TRUE(pixelProgram().options().renderScale);
  EXPECT_FALSE(pixelProgram().renderScale(false).options().renderScale);

  ShaderProgram vertex = vertexProgram().element(3, 3, 1);
  EXPECT_FALSE(vertex.isPixelShader);
  ASSERT_EQ(vertex.vertexElements.size(), 1u);
  EXPECT_EQ(vertex.vertexElements[0].slot, 3u);
  EXPECT_EQ(vertex.vertexElements[0].usage, 3u);
  EXPECT_EQ(vertex.vertexElements[0].usageIndex, 1u);
}

// --- fetch instructions -------------------------------------------------------

TEST(FetchFields, DestinationSwizzleCodes) {
  // A fetch destination has three bits per component, x lowest: 0 to 3 pick a component, 4 and 5
  // write the constants 0 and 1, and 7 leaves the component unwritten. "xy01" is 0 + (1 << 3) + (4
  // << 6) + (5 << 9) = 0xB08.
  EXPECT_EQ(encodeFetchSwizzle("____"), 0xFFFu);
  EXPECT_EQ(encodeFetchSwizzle("xy01"), 0xB08u);
  EXPECT_EQ(encodeFetchSwizzle("xyzw"), 0x688u);
  EXPECT_EQ(VertexFetch().dest(1, "xy01").words().destSwizzle(), 0xB08u);
}

TEST(FetchFields, VertexFetchFields) {
  // Values are near the top of their fields and differ from one another, so a field that is cut
  // short or read from its neighbour gives a wrong number.
  FetchWords f = VertexFetch()
                     .source(33, 'w')
                     .sourceRelative()
                     .dest(62, "zyx_")
                     .destRelative()
                     .fetchConstant(31)
                     .roundIndex()
                     .predicated(true)
                     .words();
  EXPECT_EQ(f.opcode(), kFetchVertex);
  EXPECT_EQ(f.sourceRegister(), 33u);
  EXPECT_TRUE(f.sourceRelative());
  EXPECT_EQ(f.sourceComponent(), 3u);
  EXPECT_EQ(f.destRegister(), 62u);
  EXPECT_TRUE(f.destRelative());
  EXPECT_EQ(f.destSwizzle(), 2u | (1u << 3) | (0u << 6) | (7u << 9));
  EXPECT_EQ(f.fetchConstant(), 31u);
  EXPECT_TRUE(f.indexRounded());
  EXPECT_FALSE(f.isMiniFetch());
  EXPECT_TRUE(f.predicated());
  EXPECT_EQ(f.predicateCondition(), 1u);

  // A fresh mini fetch reads register 0, component x, unless source() is called. predicated(false)
  // again means predicated on 0, not unpredicated.
  FetchWords mini = VertexFetch().mini().predicated(false).words();
  EXPECT_TRUE(mini.isMiniFetch());
  EXPECT_TRUE(mini.predicated());
  EXPECT_EQ(mini.predicateCondition(), 0u);
  EXPECT_EQ(mini.sourceRegister(), 0u);
  EXPECT_EQ(mini.sourceComponent(), 0u);
}

TEST(FetchFields, TextureFetchFields) {
  // The opcode comes from the constructor argument, and the remaining fields do not depend on it.
  // Each filter gets a value that differs from the one before it, so neighbouring fields cannot be
  // swapped unnoticed.
  FetchWords f = TextureFetch(kFetchGetWeights)
                     .source(5, "zyx")
                     .dest(6, "w_01")
                     .fetchConstant(17)
                     .dimension(tzshaders::kDimensionCube)
                     .unnormalized()
                     .magFilter(1)
                     .minFilter(2)
                     .mipFilter(3)
                     .anisoFilter(5)
                     .volMagFilter(2)
                     .volMinFilter(1)
                     .lodBias(-8)
                     .offsets(3, -2, -16)
                     .computedLod()
                     .registerLod()
                     .registerGradients()
                     .predicated(false)
                     .words();
  EXPECT_EQ(f.opcode(), kFetchGetWeights);
  EXPECT_EQ(f.sourceRegister(), 5u);
  // Source components of a texture fetch are absolute, unlike ALU swizzles: "zyx" reads back as 2,
  // 1, 0.
  EXPECT_EQ(f.sourceSwizzleComponent(0), 2u);
  EXPECT_EQ(f.sourceSwizzleComponent(1), 1u);
  EXPECT_EQ(f.sourceSwizzleComponent(2), 0u);
  EXPECT_EQ(f.destRegister(), 6u);
  EXPECT_EQ(f.destSwizzle(), 3u | (7u << 3) | (4u << 6) | (5u << 9));
  EXPECT_EQ(f.fetchConstant(), 17u);
  EXPECT_EQ(f.dimension(), 3u);
  EXPECT_TRUE(f.unnormalizedCoordinates());
  EXPECT_EQ(f.magFilter(), 1u);
  EXPECT_EQ(f.minFilter(), 2u);
  EXPECT_EQ(f.mipFilter(), 3u);
  EXPECT_EQ(f.anisoFilter(), 5u);
  EXPECT_EQ(f.volMagFilter(), 2u);
  EXPECT_EQ(f.volMinFilter(), 1u);
  // The LOD bias and the offsets are signed, so the reader must extend the sign bit. Without that,
  // these negative values would come back as large positive ones.
  EXPECT_EQ(f.lodBias(), -8);
  EXPECT_EQ(f.offsetX(), 3);
  EXPECT_EQ(f.offsetY(), -2);
  EXPECT_EQ(f.offsetZ(), -16);
  EXPECT_TRUE(f.computedLod());
  EXPECT_TRUE(f.registerLod());
  EXPECT_TRUE(f.registerGradients());
  EXPECT_TRUE(f.predicated());
  EXPECT_EQ(f.predicateCondition(), 0u);
  EXPECT_FALSE(f.sourceRelative());
  EXPECT_FALSE(f.destRelative());
}

TEST(FetchFields, TextureFetchDefaults) {
  FetchWords f = TextureFetch().words();
  EXPECT_EQ(f.opcode(), kFetchTexture);
  EXPECT_EQ(f.dimension(), uint32_t(tzshaders::kDimension2D));
  // The default source is "xyz" at two bits each, x lowest: 0, 1 << 2 and 2 << 4 make 0b100100.
  // The default destination 0x688 is the code for "xyzw".
  EXPECT_EQ(f.sourceSwizzle(), 0b100100u);
  EXPECT_EQ(f.destSwizzle(), 0x688u);
  EXPECT_EQ(f.lodBias(), 0);
  // 63 and -64 are the two ends of a seven-bit signed field, and 15 and -16 those of a five-bit
  // one.
  EXPECT_EQ(TextureFetch().lodBias(63).words().lodBias(), 63);
  EXPECT_EQ(TextureFetch().lodBias(-64).words().lodBias(), -64);
  EXPECT_EQ(TextureFetch().offsets(15, -16, 0).words().offsetX(), 15);
}

// --- ALU instructions ---------------------------------------------------------

TEST(AluFields, SwizzleLettersBecomeRelativeFields) {
  // An ALU swizzle stores each component relative to its own position, modulo 4, in two bits.
  // "xyzw" is therefore 0, and "yzwx" is 1 in each position, the last because (0 - 3) modulo 4 is
  // 1.
  EXPECT_EQ(encodeSwizzle("xyzw"), 0u);
  EXPECT_EQ(encodeSwizzle("yzwx"), 0b01010101u);
  // A short swizzle repeats its last letter, so "x" means "xxxx" and "xy" means "xyyy".
  EXPECT_EQ(encodeSwizzle("x"), encodeSwizzle("xxxx"));
  EXPECT_EQ(encodeSwizzle("xy"), encodeSwizzle("xyyy"));
  for (std::string_view letters : {"wzyx", "xxxx", "yzwx", "zwxy", "xyxy", "wwzz"}) {
    uint32_t field = encodeSwizzle(letters);
    std::string decoded;
    // swizzleComponent adds the position back, so decoding must return the letters that were
    // encoded. For "wwzz" the stored fields are 3, 2, 0 and 3.
    for (unsigned i = 0; i < 4; ++i) decoded.push_back("xyzw"[swizzleComponent(field, i)]);
    EXPECT_EQ(decoded, letters);
  }
}

TEST(AluFields, WriteMasks) {
  EXPECT_EQ(encodeWriteMask(""), 0u);
  // A mask letter sets the bit of its own component, x lowest, wherever it stands in the string.
  // An underscore sets nothing and serves only to keep the columns aligned.
  EXPECT_EQ(encodeWriteMask("xz"), 0b0101u);
  EXPECT_EQ(encodeWriteMask("xyzw"), 0b1111u);
  EXPECT_EQ(encodeWriteMask("_y_w"), 0b1010u);
}

TEST(AluFields, DestinationsAndOpcodes) {
  // The vector and scalar halves of one instruction have their own opcode, destination, mask,
  // relative flag and clamp. Different values on each side reveal a mix-up between them.
  AluWords a = Alu()
                   .vectorOp(11)
                   .dest(2, "xyz")
                   .destRelative()
                   .clampVector()
                   .scalarOp(49)
                   .scalarDest(63, "w")
                   .scalarDestRelative()
                   .clampScalar()
                   .predicated(true)
                   .words();
  EXPECT_EQ(a.vectorOpcode(), 11u);
  EXPECT_EQ(a.vectorDest(), 2u);
  EXPECT_EQ(a.vectorWriteMask(), 0b0111u);
  EXPECT_TRUE(a.vectorDestRelative());
  EXPECT_TRUE(a.vectorClamp());
  EXPECT_EQ(a.scalarOpcode(), 49u);
  EXPECT_EQ(a.scalarDest(), 63u);
  EXPECT_EQ(a.scalarWriteMask(), 0b1000u);
  EXPECT_TRUE(a.scalarDestRelative());
  EXPECT_TRUE(a.scalarClamp());
  EXPECT_FALSE(a.exports());
  EXPECT_TRUE(a.predicated());
  EXPECT_EQ(a.predicateCondition(), 1u);
}

TEST(AluFields, Defaults) {
  AluWords a = Alu().words();
  EXPECT_EQ(a.vectorOpcode(), 0u);
  // An untouched scalar half encodes opcode 50, not 0, and both write masks are empty.
  EXPECT_EQ(a.scalarOpcode(), 50u);
  EXPECT_EQ(a.vectorWriteMask(), 0u);
  EXPECT_EQ(a.scalarWriteMask(), 0u);
  EXPECT_FALSE(a.predicated());
  // Sources count from 1, and one that was never set reads as a constant. This matters for the
  // constant order checked further down.
  for (unsigned k = 1; k <= 3; ++k) EXPECT_FALSE(a.selectsTemporary(k));
}

TEST(AluFields, Export) {
  // exportTo replaces the register given to dest, so 61 is read back and not 2, while both write
  // masks stay. zeroUnwritten sets the bit that scalarDestRelative() reads, so on an export that
  // bit must not be taken for relative addressing.
  AluWords a = Alu().dest(2, "xy").scalarDest(0, "w").exportTo(61).zeroUnwritten().words();
  EXPECT_TRUE(a.exports());
  EXPECT_EQ(a.vectorDest(), 61u);
  EXPECT_EQ(a.vectorWriteMask(), 0b0011u);
  EXPECT_EQ(a.scalarWriteMask(), 0b1000u);
  EXPECT_TRUE(a.scalarDestRelative());
}

TEST(AluFields, SourcesKeepTheirOwnFields) {
  // A temporary's byte holds its number together with its relative and absolute flags, so
  // registerNumber has to strip them. A constant's byte is the plain index, here 200.
  AluWords a = Alu()
                   .src(1, Temp(3).swizzle("yzwx").neg())
                   .src(2, Const(200).swizzle("wzyx"))
                   .src(3, Temp(45).rel().abs().swizzle("x"))
                   .words();
  EXPECT_TRUE(a.selectsTemporary(1));
  EXPECT_FALSE(a.selectsTemporary(2));
  EXPECT_TRUE(a.selectsTemporary(3));
  EXPECT_EQ(a.registerByte(1), 3u);
  EXPECT_EQ(a.registerByte(2), 200u);
  EXPECT_EQ(registerNumber(a.registerByte(3)), 45u);
  EXPECT_TRUE(registerRelative(a.registerByte(3)));
  EXPECT_TRUE(registerAbsolute(a.registerByte(3)));
  EXPECT_FALSE(registerRelative(a.registerByte(1)));
  EXPECT_FALSE(registerAbsolute(a.registerByte(1)));
  EXPECT_EQ(a.swizzle(1), encodeSwizzle("yzwx"));
  EXPECT_EQ(a.swizzle(2), encodeSwizzle("wzyx"));
  EXPECT_EQ(a.swizzle(3), encodeSwizzle("xxxx"));
  EXPECT_TRUE(a.negate(1));
  EXPECT_FALSE(a.negate(2));
  EXPECT_FALSE(a.negate(3));
  // The absolute value of source 3 is kept in its own byte. The constantAbsolute flag concerns
  // constants and must stay clear.
  EXPECT_FALSE(a.constantAbsolute());
  EXPECT_FALSE(a.firstConstantRelative());
  EXPECT_FALSE(a.secondConstantRelative());
}

TEST(AluFields, ConstantRelativeBitsFollowOperandOrder) {
  // The two relative flags belong to the first and second constant among the sources, not to
  // source numbers. Here both sources are constants and the relative one comes second.
  AluWords second = Alu().src(1, Const(1)).src(2, Const(7).rel()).words();
  EXPECT_FALSE(second.firstConstantRelative());
  EXPECT_TRUE(second.secondConstantRelative());

  // Source 1 is a temporary and is not counted, so the constant in source 2 is the first one and
  // Const(2) in source 3 the second. abs() on a constant sets one flag for the whole instruction.
  AluWords first = Alu().src(1, Temp(1)).src(2, Const(7).rel().abs()).src(3, Const(2)).constantAddressAbsolute().words();
  EXPECT_TRUE(first.firstConstantRelative());
  EXPECT_FALSE(first.secondConstantRelative());
  EXPECT_TRUE(first.constantAbsolute());
  EXPECT_TRUE(first.constantAddressAbsolute());
  EXPECT_TRUE(first.negate(3) == false);
}

TEST(AluFields, ScalarConstantOpRegisterPacking) {
  // Opcode 43, swizzle bits 2-5 holding 5 and the source-3 select bit set:
  // temporary (5 << 2) | 1 | 2.
  AluWords raw{43u << 26, 5u << 2, 1u << 29};
  EXPECT_TRUE(isScalarConstantOp(raw.scalarOpcode()));
  EXPECT_EQ(raw.scalarConstantOpRegister(), 23u);

  // The caller passes the even opcode and the register apart. Register 23 is 5 << 2 plus 3: the 5
  // goes to the swizzle bits, the 2 to the select bit and the 1 to the low opcode bit, which turns
  // 42 into 43.
  AluWords built = Alu().scalarConstantOp(42, Const(9), 23).words();
  EXPECT_EQ(built.w0, raw.w0);
  // The other bits of word 1 hold the component choice, so only bits 2 to 5 are compared.
  EXPECT_EQ(built.w1 & 0x3Cu, raw.w1);
  EXPECT_EQ(built.w2 & (1u << 29), raw.w2);
  EXPECT_EQ(built.registerByte(3), 9u);

  // Registers 0 to 3 run through the four combinations of the two scattered low bits, and 63 sets
  // the four swizzle bits as well.
  for (uint32_t reg : {0u, 1u, 2u, 3u, 22u, 63u}) {
    for (uint32_t op : {42u, 44u, 46u}) {
      AluWords a = Alu().scalarConstantOp(op, Const(4), reg, 'w', 'z').words();
      EXPECT_EQ(a.scalarConstantOpRegister(), reg);
      // The low opcode bit belongs to the register number, so it is masked off before the
      // comparison.
      EXPECT_EQ(a.scalarOpcode() & ~1u, op);
      // Component A sits in position 3 and is stored relative to it: w is stored as 0, and (0 + 3)
      // & 3 is 3. Component B sits in position 0, where the relative and the absolute value are
      // the same.
      EXPECT_EQ((bits(a.swizzle(3), 6, 2) + 3) & 3, 3u);  // component A = w
      EXPECT_EQ(bits(a.swizzle(3), 0, 2), 2u);            // component B = z
    }
  }
}

TEST(AluFields, ScalarConstantOpConstantRelative) {
  // With temporaries in sources 1 and 2, the scalar operation's constant is the first one and gets
  // the first flag.
  AluWords afterTemps = Alu().src(1, Temp(1)).src(2, Temp(2)).scalarConstantOp(44, Const(3).rel(), 0).words();
  EXPECT_TRUE(afterTemps.firstConstantRelative());
  EXPECT_FALSE(afterTemps.secondConstantRelative());
  // Source 2 is left unset here and counts as a constant, so the scalar operation's constant is
  // now the second one.
  AluWords afterConstant = Alu().src(1, Temp(1)).scalarConstantOp(44, Const(3).rel().neg(), 0).words();
  EXPECT_FALSE(afterConstant.firstConstantRelative());
  EXPECT_TRUE(afterConstant.secondConstantRelative());
  EXPECT_TRUE(afterConstant.negate(3));
}

TEST(AluFields, ScalarPairLetters) {
  // scalarPair returns swizzle letters with the first component in position 3 and the second in
  // position 0. y in position 3 is stored as 2, and (2 + 3) & 3 brings back 1.
  uint32_t field = encodeSwizzle(scalarPair('y', 'w'));
  EXPECT_EQ("xyzw"[(bits(field, 6, 2) + 3) & 3], 'y');
  EXPECT_EQ("xyzw"[bits(field, 0, 2)], 'w');
}

// Binding tables name vertex fetches by slot; the helper finds them the way
// the exec blocks run them, skipping texture fetches and ALU instructions.
TEST(VertexFetchSlots, ListsVertexFetchesInControlFlowOrder) {
  // The blocks hold ALU, vertex fetch and texture fetch in slots 1 to 3, then a mini vertex fetch
  // and an ALU instruction in slots 4 and 5. Mini fetches are listed like full ones, so the answer
  // is 2 and 4.
  Microcode code;
  code.exec(Alu(), VertexFetch().source(0, 'x').dest(1), TextureFetch())
      .execEnd(VertexFetch().dest(2).mini(), Alu());
  // Two control-flow instructions fill slot 0; the blocks take slots 1-3 and 4-5.
  EXPECT_EQ(vertexFetchSlots(code), (std::vector<uint32_t>{2, 4}));
}

}  // namespace
}  // namespace quillwork
