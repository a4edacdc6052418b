// Readable encoders for Xenos microcode, so tests describe instructions the
// way the console's shader disassembly reads instead of spelling out hex.
//
//   auto code = Microcode()
//                   .exec(VertexFetch().source(0, 'x').dest(1, "xyz1"),
//                         Alu().vectorOp(0).dest(2, "xyzw").src(1, Temp(1)).src(2, Const(7)))
//                   .execEnd(Alu().dest(62, "xyzw").exportTo(62));
//   ShaderProgram program = vertexProgram(code).element(2, kUsagePosition, 0);
//
// The builders mirror microcode/microcode_fields.h; that header stays the one
// reader of the fields, and the tests of this file check both against each other.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/shader_program.h"
#include "hlsl/translate_shader.h"
#include "microcode/microcode_fields.h"

namespace quillwork::test {

// ---------------------------------------------------------------------------
// Instruction slots

// One 96-bit fetch or ALU instruction, tagged with the kind the exec sequence
// must announce for it.
struct Slot {
  bool isFetch = false;
  std::array<uint32_t, 3> words{};
};

// ---------------------------------------------------------------------------
// Control flow

// One 48-bit control-flow instruction.
//
// Exec headers take their block's kinds as a string, one letter per
// instruction: 'A' (or 'a') for ALU, 'F' (or 'f') for fetch; the count is its
// length. Inside Microcode::block the address, count and sequence are filled in.
// The sequence field holds six pairs, so a seventh instruction can only be ALU.
class Cf {
 public:
  static Cf nop();
  static Cf exec(uint32_t address = 0, std::string_view kinds = "");
  static Cf execEnd(uint32_t address = 0, std::string_view kinds = "");
  // Opcodes 3 and 4: run when bool constant b equals condition.
  static Cf condExec(uint32_t boolConstant, bool condition, uint32_t address = 0, std::string_view kinds = "");
  static Cf condExecEnd(uint32_t boolConstant, bool condition, uint32_t address = 0,
                        std::string_view kinds = "");
  // Opcodes 13 and 14, which behave as 3 and 4.
  static Cf condExecClean(uint32_t boolConstant, bool condition, uint32_t address = 0,
                          std::string_view kinds = "");
  static Cf condExecCleanEnd(uint32_t boolConstant, bool condition, uint32_t address = 0,
                             std::string_view kinds = "");
  // Opcodes 5 and 6: run when p0 equals condition.
  static Cf predExec(bool condition, uint32_t address = 0, std::string_view kinds = "");
  static Cf predExecEnd(bool condition, uint32_t address = 0, std::string_view kinds = "");
  // address: loop start, the instruction after its loop end; loop end, the
  // first instruction of the body.
  static Cf loopStart(uint32_t address, uint32_t loopConstant);
  static Cf loopEnd(uint32_t address, uint32_t loopConstant);
  // Calls and jumps are taken by the bool constant unless unconditional() or
  // predicated() says otherwise.
  static Cf call(uint32_t address);
  static Cf jump(uint32_t address);
  static Cf ret();
  static Cf alloc();
  static Cf markVsFetchDone();  // opcode 15
  static Cf raw(uint64_t value);

  Cf& opcode(uint32_t value);
  Cf& address(uint32_t value);  // exec: 12 bits; loops, calls, jumps: 13 bits
  Cf& count(uint32_t value);
  Cf& sequence(uint32_t rawBits);  // the 12-bit sequence field as is
  Cf& kinds(std::string_view kinds);  // count and sequence from 'A'/'F' letters
  Cf& boolConstant(uint32_t number, bool condition);
  Cf& condition(bool value);
  Cf& loopConstant(uint32_t number);
  Cf& predicatedBreak(bool condition);  // loop end
  Cf& unconditional();                  // call, jump
  Cf& predicated(bool condition);       // call, jump

  uint64_t value() const { return v_; }
  CfWord word() const { return CfWord{v_}; }
  bool isExec() const { return word().isExec(); }

 private:
  explicit Cf(uint64_t v) : v_(v) {}
  Cf& put(unsigned first, unsigned count, uint64_t value);
  uint64_t v_ = 0;
};

// Two control-flow instructions per slot, in order; an odd count leaves the
// second half of the last slot a no-op.
std::vector<uint32_t> packControlFlow(const std::vector<Cf>& instructions);
std::vector<uint32_t> packControlFlow(const std::vector<uint64_t>& instructions);

// ---------------------------------------------------------------------------
// ALU instructions

// A source operand: a temporary or a constant, with its modifiers.
// Swizzles are written as letters ("yzwx"); fewer than four letters repeat the
// last one ("x" is "xxxx", "xy" is "xyyy"), as shader assembly reads them.
class Operand {
 public:
  static Operand temp(uint32_t number) { return Operand(true, number); }
  static Operand constant(uint32_t number) { return Operand(false, number); }

  Operand& swizzle(std::string_view letters);
  Operand& swizzleBits(uint32_t relativeFields);  // the 8-bit field as encoded
  Operand& neg(bool on = true) { negate_ = on; return *this; }
  // Temporaries: bit 7 of the register byte. Constants: the instruction's
  // constant absolute-value bit, shared by all its constant operands.
  Operand& abs(bool on = true) { absolute_ = on; return *this; }
  // Temporaries: add aL (bit 6 of the register byte). Constants: the
  // instruction's first or second constant-relative bit, by operand order.
  Operand& rel(bool on = true) { relative_ = on; return *this; }

  bool isTemp() const { return isTemp_; }
  uint32_t number() const { return number_; }
  uint32_t swizzleField() const { return swizzle_; }
  bool negated() const { return negate_; }
  bool absolute() const { return absolute_; }
  bool relative() const { return relative_; }
  // The register byte as the instruction stores it.
  uint32_t registerByte() const;

 private:
  Operand(bool isTemp, uint32_t number) : isTemp_(isTemp), number_(number) {}
  bool isTemp_ = true;
  uint32_t number_ = 0;
  uint32_t swizzle_ = 0;  // identity
  bool negate_ = false, absolute_ = false, relative_ = false;
};

inline Operand Temp(uint32_t number) { return Operand::temp(number); }
inline Operand Const(uint32_t number) { return Operand::constant(number); }

// Relative swizzle field for letters (see Operand::swizzle).
uint32_t encodeSwizzle(std::string_view letters);
// Write mask bits from letters: "xz" is 0b0101; '_' is skipped.
uint32_t encodeWriteMask(std::string_view letters);

// One ALU instruction. Defaults: vector opcode 0 and scalar opcode 50
// (retain the previous scalar result) with empty write masks, every source
// constant 0 with identity swizzle, not predicated. So an instruction only
// does what the test names.
class Alu {
 public:
  Alu& vectorOp(uint32_t opcode);
  Alu& dest(uint32_t reg, std::string_view mask);
  Alu& destRelative(bool on = true);
  Alu& clampVector(bool on = true);

  Alu& scalarOp(uint32_t opcode);
  Alu& scalarDest(uint32_t reg, std::string_view mask);
  Alu& scalarDestRelative(bool on = true);
  Alu& clampScalar(bool on = true);

  // Source k = 1, 2, 3. Scalar operations read source 3: for them letter 3 of
  // the swizzle is component A and letter 0 component B (see scalarPair).
  Alu& src(unsigned k, const Operand& operand);
  // Scalar opcodes 42-47 (constant op temporary): the constant goes to
  // source 3 and the temporary's number is spread over the source-3 swizzle,
  // the opcode's low bit and the source-3 select bit; opcode is any of the
  // pair (42/43, 44/45, 46/47). a: the constant's component, b: the temporary's.
  Alu& scalarConstantOp(uint32_t opcode, const Operand& constant, uint32_t temp, char a = 'x', char b = 'x');

  // Results go to export register reg (the vector destination field).
  Alu& exportTo(uint32_t reg);
  // Export: components in neither write mask become 0.0 (bit 14 of word 0).
  Alu& zeroUnwritten(bool on = true) { return scalarDestRelative(on); }

  Alu& predicated(bool condition);
  Alu& constantAbsolute(bool on = true);         // w0 bit 7
  Alu& constantAddressAbsolute(bool on = true);  // relative constants use a0
  Alu& firstConstantRelative(bool on = true);    // explicit w1 bit 31
  Alu& secondConstantRelative(bool on = true);   // explicit w1 bit 30

  AluWords words() const;
  operator Slot() const;  // NOLINT: an exec takes builders directly

 private:
  uint32_t w0_ = 50u << 26, w1_ = 0, w2_ = 0;
  std::array<bool, 4> sourceSet_{};
  std::array<Operand, 3> sources_{Const(0), Const(0), Const(0)};
  bool scalarConstant_ = false;
  bool scalarConstantRelative_ = false;
};

// Letters for a scalar operation's two components: A (letter 3) and B
// (letter 0); the middle letters stay identity.
std::string scalarPair(char a, char b);

// ---------------------------------------------------------------------------
// Fetch instructions

// Destination swizzle from four characters, one per destination component:
// 'x' 'y' 'z' 'w' take that source component, '0' writes 0.0, '1' writes
// 1.0, '_' leaves it unchanged: "xy01" is 0xB08, "____" is 0xFFF.
uint32_t encodeFetchSwizzle(std::string_view text);

class VertexFetch {
 public:
  VertexFetch& source(uint32_t reg, char component = 'x');
  VertexFetch& sourceRelative(bool on = true);
  VertexFetch& dest(uint32_t reg, std::string_view swizzle = "xyzw");
  VertexFetch& destRelative(bool on = true);
  VertexFetch& destSwizzleBits(uint32_t bits12);
  VertexFetch& fetchConstant(uint32_t number);
  VertexFetch& roundIndex(bool on = true);
  VertexFetch& mini(bool on = true);
  VertexFetch& predicated(bool condition);

  FetchWords words() const { return FetchWords{w0_, w1_, w2_}; }
  operator Slot() const { return Slot{true, {w0_, w1_, w2_}}; }  // NOLINT

 private:
  uint32_t w0_ = 0, w1_ = encodeFetchSwizzle("xyzw"), w2_ = 0;
};

// The texture fetch family: opcode 1 (texture fetch) by default, or any of
// the FetchOpcode values. Defaults: 2D, source r0.xyz, destination r0.xyzw.
class TextureFetch {
 public:
  explicit TextureFetch(uint32_t opcode = kFetchTexture);

  TextureFetch& opcode(uint32_t value);
  // Coordinate components as letters ("xy", "zyx"); absolute selectors.
  TextureFetch& source(uint32_t reg, std::string_view components = "xyz");
  TextureFetch& sourceRelative(bool on = true);
  TextureFetch& dest(uint32_t reg, std::string_view swizzle = "xyzw");
  TextureFetch& destRelative(bool on = true);
  TextureFetch& destSwizzleBits(uint32_t bits12);
  TextureFetch& fetchConstant(uint32_t number);
  TextureFetch& dimension(uint32_t value);  // tzshaders::kDimension1D...
  TextureFetch& unnormalized(bool on = true);
  TextureFetch& magFilter(uint32_t value);
  TextureFetch& minFilter(uint32_t value);
  TextureFetch& mipFilter(uint32_t value);
  TextureFetch& anisoFilter(uint32_t value);
  TextureFetch& volMagFilter(uint32_t value);
  TextureFetch& volMinFilter(uint32_t value);
  TextureFetch& lodBias(int32_t sixteenths);
  TextureFetch& offsets(int32_t x, int32_t y = 0, int32_t z = 0);  // half texels
  TextureFetch& computedLod(bool on = true);
  TextureFetch& registerLod(bool on = true);
  TextureFetch& registerGradients(bool on = true);
  TextureFetch& predicated(bool condition);

  FetchWords words() const { return FetchWords{w0_, w1_, w2_}; }
  operator Slot() const { return Slot{true, {w0_, w1_, w2_}}; }  // NOLINT

 private:
  uint32_t w0_ = 0, w1_ = 0, w2_ = 0;
};

// ---------------------------------------------------------------------------
// Whole microcode

// Assembles a control-flow program and its instruction slots into words: the
// control-flow slots first, then the instruction slots in the order given.
// Blocks get their address, count and sequence from their instructions.
class Microcode {
 public:
  // A control-flow instruction as given (addresses explicit).
  Microcode& cf(const Cf& instruction);
  // An exec of the given kind (its opcode and condition fields) whose block is
  // these instructions, appended to the instruction slots.
  Microcode& block(Cf header, std::vector<Slot> instructions);
  template <typename... I>
  Microcode& exec(const I&... instructions) {
    return block(Cf::exec(), {Slot(instructions)...});
  }
  template <typename... I>
  Microcode& execEnd(const I&... instructions) {
    return block(Cf::execEnd(), {Slot(instructions)...});
  }
  // An instruction slot no exec names by itself (for explicit addresses).
  Microcode& slot(const Slot& instruction);
  Microcode& slot(uint32_t w0, uint32_t w1, uint32_t w2);

  // Number of control-flow slots; instruction slots start here.
  uint32_t controlFlowSlots() const { return uint32_t((entries_.size() + 1) / 2); }
  std::vector<Cf> controlFlow() const;
  std::vector<uint32_t> words() const;
  operator std::vector<uint32_t>() const { return words(); }  // NOLINT

 private:
  struct Entry {
    Cf cf;
    int32_t firstSlot = -1;  // index into slots_ for blocks
    uint32_t slotCount = 0;
  };
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
};

// The slots of the vertex fetches that the exec blocks run, in control-flow
// order: the order the binding table's vertex-fetch entries usually follow.
std::vector<uint32_t> vertexFetchSlots(const Microcode& code);

// ---------------------------------------------------------------------------
// Programs

// A ShaderProgram for analysis and emitter tests, without container bytes,
// with the options it is translated with (the tool's, unless renderScale
// says otherwise).
class ProgramBuilder {
 public:
  explicit ProgramBuilder(bool pixel) { program_.isPixelShader = pixel; }

  ProgramBuilder& microcode(std::vector<uint32_t> words);
  ProgramBuilder& microcode(const Microcode& code) { return microcode(code.words()); }
  ProgramBuilder& element(uint32_t slot, uint32_t usage, uint32_t usageIndex = 0);
  ProgramBuilder& interpolator(uint32_t usage, uint32_t usageIndex, uint32_t reg);
  ProgramBuilder& positionRegister(int32_t reg);
  ProgramBuilder& constant(std::string name, uint8_t registerSet, uint32_t registerIndex, uint32_t registerCount = 1);
  ProgramBuilder& floatLiteral(uint16_t reg, float x, float y, float z, float w);
  ProgramBuilder& loopConstant(uint32_t index, uint32_t value);
  ProgramBuilder& boolLiteral(uint32_t number, bool value);
  ProgramBuilder& renderScale(bool on);

  const ShaderProgram& program() const { return program_; }
  const TranslationOptions& options() const { return options_; }
  operator ShaderProgram() const { return program_; }  // NOLINT

 private:
  ShaderProgram program_;
  TranslationOptions options_;
};

inline ProgramBuilder vertexProgram(const Microcode& code = {}) { return ProgramBuilder(false).microcode(code); }
inline ProgramBuilder pixelProgram(const Microcode& code = {}) { return ProgramBuilder(true).microcode(code); }
inline ProgramBuilder vertexProgram(std::vector<uint32_t> words) {
  return ProgramBuilder(false).microcode(std::move(words));
}
inline ProgramBuilder pixelProgram(std::vector<uint32_t> words) {
  return ProgramBuilder(true).microcode(std::move(words));
}

}  // namespace quillwork::test
