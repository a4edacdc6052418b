/*
 * Turns chained calls into the bit fields of shader microcode, so that a test can name registers,
 * swizzles and opcodes instead of writing words. Cf, Alu, VertexFetch and TextureFetch each fill
 * one instruction; Microcode collects them, works out where the instructions of a block land and
 * joins control flow and slots into one word list, which ProgramBuilder takes along with the
 * program's other inputs. A value too wide for put() is reported as a Google Test failure rather
 * than thrown, and encoding goes on with the value cut. Setters that share bits overwrite each
 * other, so the order of calls matters.
 */
#include "support/microcode_builder.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace quillwork::test {
namespace {

// The encoders' side of microcode_fields.h: every position below mirrors an
// accessor there, and microcode_builder_test checks each pair.
void put(uint32_t& word, unsigned first, unsigned count, uint32_t value) {
  // A shift by 32 is undefined for a 32-bit word, so a full-width field gets its mask spelled out.
  uint32_t mask = (count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u)) << first;
  if (count < 32 && value >= (1u << count)) {
    ADD_FAILURE() << "value " << value << " does not fit " << count << " bits at " << first;
  }
  // Clearing the field first lets a setter be called again with another value. The final mask
  // keeps an oversized value out of the neighbouring fields: 70 in a 6-bit field fails the test
  // and stores 6.
  word = (word & ~mask) | ((value << first) & mask);
}

void putBit(uint32_t& word, unsigned index, bool on) { put(word, index, 1, on ? 1u : 0u); }

uint32_t componentIndex(char letter) {
  switch (letter) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default:
      ADD_FAILURE() << "not a component letter: '" << letter << "'";
      return 0;
  }
}

// Two bits per instruction, the low one set for a fetch.
uint32_t sequenceOf(std::string_view kinds, uint32_t* count) {
  // Instruction i owns bits 2i and 2i+1, so "FAF" gives 0x11: bit 0 for the first fetch and bit 4
  // for the third instruction.
  uint32_t sequence = 0;
  for (size_t i = 0; i < kinds.size(); ++i) {
    char c = kinds[i];
    if (c == 'F' || c == 'f') {
      // The sequence field has room for six pairs; a seventh instruction is
      // always read as ALU.
      if (i >= 6) ADD_FAILURE() << "the seventh instruction of an exec block cannot be a fetch";
      else sequence |= 1u << (2 * i);
    } else if (c != 'A' && c != 'a') {
      ADD_FAILURE() << "exec kinds take 'A' and 'F', not '" << c << "'";
    }
  }
  if (kinds.size() > 7) ADD_FAILURE() << "an exec block holds at most 7 instructions";
  *count = uint32_t(kinds.size());
  return sequence;
}

}  // namespace

// ---------------------------------------------------------------------------
// Control flow

Cf& Cf::put(unsigned first, unsigned count, uint64_t value) {
  // The same masking as the 32-bit put, on the 48-bit instruction held in a 64-bit value. count
  // has to stay below 64, or the shift is undefined.
  uint64_t mask = ((uint64_t(1) << count) - 1) << first;
  if (value >= (uint64_t(1) << count)) {
    ADD_FAILURE() << "control-flow value " << value << " does not fit " << count << " bits at " << first;
  }
  v_ = (v_ & ~mask) | ((value << first) & mask);
  return *this;
}

Cf& Cf::opcode(uint32_t value) { return put(44, 4, value); }
// An exec keeps its instruction count from bit 12 up, which leaves 12 bits for the address; the
// other kinds have 13. The width depends on the kind, so opcode() has to be called before
// address(), as the factories below do.
Cf& Cf::address(uint32_t value) { return isExec() ? put(0, 12, value) : put(0, 13, value); }
Cf& Cf::count(uint32_t value) { return put(12, 3, value); }
Cf& Cf::sequence(uint32_t rawBits) { return put(16, 12, rawBits); }
// Sets the count and the sequence together from one letter per instruction, so the two cannot
// disagree.
Cf& Cf::kinds(std::string_view kinds) {
  uint32_t n = 0;
  uint32_t sequence = sequenceOf(kinds, &n);
  return count(n).put(16, 12, sequence);
}
// Bit 42 holds the expected condition for bool constants and for predicates alike, so the last of
// boolConstant, condition, predicated and predicatedBreak to be called decides it.
Cf& Cf::boolConstant(uint32_t number, bool condition) { return put(34, 8, number).put(42, 1, condition); }
Cf& Cf::condition(bool value) { return put(42, 1, value); }
Cf& Cf::loopConstant(uint32_t number) { return put(16, 5, number); }
// Bit 21 lies inside the sequence field of an exec (bits 16 to 27), as do the loop constant's bits
// 16 to 20, so neither setter can be combined with kinds() or sequence().
Cf& Cf::predicatedBreak(bool condition) { return put(21, 1, 1).put(42, 1, condition); }
// Bits 13 and 14, used here and in predicated(), belong to the count field (bits 12 to 14) of an
// exec; these two are for calls and jumps.
Cf& Cf::unconditional() { return put(13, 1, 1); }
Cf& Cf::predicated(bool condition) { return put(14, 1, 1).put(42, 1, condition); }

// Bits above the 48 of an instruction are dropped without a test failure.
Cf Cf::raw(uint64_t value) { return Cf(value & ((uint64_t(1) << 48) - 1)); }
Cf Cf::nop() { return Cf(0); }
Cf Cf::exec(uint32_t address, std::string_view kinds) {
  return Cf(0).opcode(kCfExec).address(address).kinds(kinds);
}
Cf Cf::execEnd(uint32_t address, std::string_view kinds) {
  return Cf(0).opcode(kCfExecEnd).address(address).kinds(kinds);
}
Cf Cf::condExec(uint32_t boolConstant, bool condition, uint32_t address, std::string_view kinds) {
  return Cf(0).opcode(kCfCondExec).address(address).kinds(kinds).boolConstant(boolConstant, condition);
}
Cf Cf::condExecEnd(uint32_t boolConstant, bool condition, uint32_t address, std::string_view kinds) {
  return Cf(0).opcode(kCfCondExecEnd).address(address).kinds(kinds).boolConstant(boolConstant, condition);
}
Cf Cf::condExecClean(uint32_t boolConstant, bool condition, uint32_t address, std::string_view kinds) {
  return Cf(0).opcode(kCfCondExecPredClean).address(address).kinds(kinds).boolConstant(boolConstant, condition);
}
Cf Cf::condExecCleanEnd(uint32_t boolConstant, bool condition, uint32_t address, std::string_view kinds) {
  return Cf(0)
      .opcode(kCfCondExecPredCleanEnd)
      .address(address)
      .kinds(kinds)
      .boolConstant(boolConstant, condition);
}
// Only the condition is set: the predicate decides here, so the bool constant's number stays 0.
Cf Cf::predExec(bool condition, uint32_t address, std::string_view kinds) {
  return Cf(0).opcode(kCfCondExecPred).address(address).kinds(kinds).condition(condition);
}
Cf Cf::predExecEnd(bool condition, uint32_t address, std::string_view kinds) {
  return Cf(0).opcode(kCfCondExecPredEnd).address(address).kinds(kinds).condition(condition);
}
Cf Cf::loopStart(uint32_t address, uint32_t loopConstant) {
  return Cf(0).opcode(kCfLoopStart).address(address).loopConstant(loopConstant);
}
Cf Cf::loopEnd(uint32_t address, uint32_t loopConstant) {
  return Cf(0).opcode(kCfLoopEnd).address(address).loopConstant(loopConstant);
}
// Neither call nor jump sets a condition. The caller chains unconditional(), predicated() or
// boolConstant() to say when it is taken.
Cf Cf::call(uint32_t address) { return Cf(0).opcode(kCfCondCall).address(address); }
Cf Cf::jump(uint32_t address) { return Cf(0).opcode(kCfCondJump).address(address); }
Cf Cf::ret() { return Cf(0).opcode(kCfReturn); }
Cf Cf::alloc() { return Cf(0).opcode(kCfAlloc); }
Cf Cf::markVsFetchDone() { return Cf(0).opcode(kCfMarkVsFetchDone); }

std::vector<uint32_t> packControlFlow(const std::vector<uint64_t>& instructions) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i < instructions.size(); i += 2) {
    uint64_t first = instructions[i];
    // Instructions are packed in pairs, so an odd one at the end is paired with zero, which is the
    // encoding of nop().
    uint64_t second = i + 1 < instructions.size() ? instructions[i + 1] : 0;
    uint32_t firstHigh = uint32_t(first >> 32) & 0xFFFFu;
    uint32_t secondLow = uint32_t(second);
    uint32_t secondHigh = uint32_t(second >> 32) & 0xFFFFu;
    // Two 48-bit instructions fill three words, the middle one shared. 0x111122223333 and
    // 0x444455556666 become 0x22223333, 0x66661111 and 0x44445555.
    words.push_back(uint32_t(first));
    words.push_back(firstHigh | (secondLow << 16));
    words.push_back((secondLow >> 16) | (secondHigh << 16));
  }
  return words;
}

std::vector<uint32_t> packControlFlow(const std::vector<Cf>& instructions) {
  std::vector<uint64_t> values;
  for (const Cf& cf : instructions) values.push_back(cf.value());
  return packControlFlow(values);
}

// ---------------------------------------------------------------------------
// ALU instructions

uint32_t encodeSwizzle(std::string_view letters) {
  if (letters.empty() || letters.size() > 4) {
    ADD_FAILURE() << "a swizzle has 1-4 letters, not \"" << letters << "\"";
    return 0;
  }
  uint32_t field = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    // A short swizzle repeats its last letter, so "x" reads as "xxxx".
    uint32_t component = componentIndex(letters[std::min<size_t>(i, letters.size() - 1)]);
    // Each field holds the distance from its own position to the component, modulo 4. "xyzw"
    // therefore encodes as 0, and "x" as 0, 3, 2, 1 from the low field up, which is 0x6C.
    field |= ((component - i) & 3u) << (2 * i);
  }
  return field;
}

uint32_t encodeWriteMask(std::string_view letters) {
  uint32_t mask = 0;
  for (char c : letters) {
    // The letter decides the bit, not its place in the text, so "xz" and "x_z_" both give 5. An
    // empty text gives 0, which writes nothing.
    if (c != '_') mask |= 1u << componentIndex(c);
  }
  return mask;
}

// Puts the two operands of a scalar operation where the encoding reads them: b in the first
// position and a in the last. The middle letters are the identity, which leaves their fields 0;
// scalarPair('x', 'y') is "yyzx".
std::string scalarPair(char a, char b) { return {b, 'y', 'z', a}; }

Operand& Operand::swizzle(std::string_view letters) {
  swizzle_ = encodeSwizzle(letters);
  return *this;
}

Operand& Operand::swizzleBits(uint32_t relativeFields) {
  // Takes fields already in the relative form that encodeSwizzle produces, for patterns a test
  // wants to state as bits.
  swizzle_ = relativeFields & 0xFFu;
  return *this;
}

uint32_t Operand::registerByte() const {
  // A constant needs the whole byte for its number, so its relative and absolute flags go into
  // instruction-wide bits in Alu::words(). A temporary has room for both here: r5 is 0x05,
  // relative 0x45 and absolute 0x85.
  if (!isTemp_) return number_ & 0xFFu;
  return (number_ & 0x3Fu) | (relative_ ? 0x40u : 0u) | (absolute_ ? 0x80u : 0u);
}

Alu& Alu::vectorOp(uint32_t opcode) { put(w2_, 24, 5, opcode); return *this; }
Alu& Alu::dest(uint32_t reg, std::string_view mask) {
  put(w0_, 0, 6, reg);
  put(w0_, 16, 4, encodeWriteMask(mask));
  return *this;
}
Alu& Alu::destRelative(bool on) { putBit(w0_, 6, on); return *this; }
Alu& Alu::clampVector(bool on) { putBit(w0_, 24, on); return *this; }
Alu& Alu::scalarOp(uint32_t opcode) { put(w0_, 26, 6, opcode); return *this; }
Alu& Alu::scalarDest(uint32_t reg, std::string_view mask) {
  put(w0_, 8, 6, reg);
  put(w0_, 20, 4, encodeWriteMask(mask));
  return *this;
}
Alu& Alu::scalarDestRelative(bool on) { putBit(w0_, 14, on); return *this; }
Alu& Alu::clampScalar(bool on) { putBit(w0_, 25, on); return *this; }
// Shares bits 0 to 5 with dest() but leaves the write mask alone, so dest() called first supplies
// the mask and exportTo() then replaces the register. Calling dest() afterwards changes the number
// and keeps the export flag.
Alu& Alu::exportTo(uint32_t reg) {
  put(w0_, 0, 6, reg);
  putBit(w0_, 15, true);
  return *this;
}
Alu& Alu::predicated(bool condition) {
  putBit(w1_, 28, true);
  putBit(w1_, 27, condition);
  return *this;
}
Alu& Alu::constantAbsolute(bool on) { putBit(w0_, 7, on); return *this; }
Alu& Alu::constantAddressAbsolute(bool on) { putBit(w1_, 29, on); return *this; }
Alu& Alu::firstConstantRelative(bool on) { putBit(w1_, 31, on); return *this; }
Alu& Alu::secondConstantRelative(bool on) { putBit(w1_, 30, on); return *this; }

Alu& Alu::src(unsigned k, const Operand& operand) {
  if (k < 1 || k > 3) {
    ADD_FAILURE() << "ALU sources are 1-3, not " << k;
    return *this;
  }
  // Sources are only stored here and encoded in words(), because the bit for a relative constant
  // depends on which earlier sources are constants. sourceSet_ is indexed from 1 and sources_ from
  // 0. Setting a source twice keeps the last operand.
  sourceSet_[k] = true;
  sources_[k - 1] = operand;
  return *this;
}

// Encodes a scalar operation on a constant and a temporary. It occupies the swizzle, negate,
// number and kind bits of source 3, so a source 3 set through src() would overwrite it in words().
Alu& Alu::scalarConstantOp(uint32_t opcode, const Operand& constant, uint32_t temp, char a, char b) {
  if (opcode < 42 || opcode > 47 || temp > 63) {
    ADD_FAILURE() << "scalarConstantOp takes opcodes 42-47 and temporaries 0-63";
    return *this;
  }
  scalarConstant_ = true;
  scalarConstantRelative_ = constant.relative();
  // The number of the temporary is scattered over the instruction. Its bit 0 replaces the low bit
  // of the opcode, bit 1 goes to bit 29 of the third word and bits 2 to 5 sit in the swizzle. For
  // r37 (100101 in binary) opcode 42 is stored as 43, bit 29 is clear and the swizzle carries
  // 0x24. A later scalarOp() would destroy the first of these.
  put(w0_, 26, 6, (opcode & ~1u) | (temp & 1u));
  // Field 0 names B, field 3 names A (read as (f3 - 1) & 3); fields 1 and 2
  // carry bits 2-5 of the temporary.
  uint32_t swizzle = componentIndex(b) | (temp & 0x3Cu) | (((componentIndex(a) + 1) & 3u) << 6);
  put(w1_, 0, 8, swizzle);
  putBit(w1_, 24, constant.negated());
  if (constant.absolute()) putBit(w0_, 7, true);
  put(w2_, 0, 8, constant.number() & 0xFFu);
  putBit(w2_, 29, (temp & 2u) != 0);
  return *this;
}

// Works on a copy of the words, so it can be called repeatedly and between setters.
AluWords Alu::words() const {
  AluWords a{w0_, w1_, w2_};
  bool constantSeen = false;
  for (unsigned k = 1; k <= 3; ++k) {
    // An unset source keeps whatever bits are there, which preserves the source 3 fields written
    // by scalarConstantOp.
    if (!sourceSet_[k]) continue;
    const Operand& op = sources_[k - 1];
    // Sources run from high to low: source 1 has the swizzle and register bytes at bit 16, source
    // 2 at bit 8 and source 3 at bit 0. The negate bits are 26, 25 and 24, and the bits marking a
    // temporary 31, 30 and 29.
    put(a.w1, 8 * (3 - k), 8, op.swizzleField());
    putBit(a.w1, 27 - k, op.negated());
    put(a.w2, 8 * (3 - k), 8, op.registerByte());
    putBit(a.w2, 32 - k, op.isTemp());
    if (op.isTemp()) continue;
    // One bit serves the constants of the whole instruction, so asking for the absolute value of
    // one asks for it on the others too.
    if (op.absolute()) putBit(a.w0, 7, true);
    // The first constant in source order owns bit 31 and later ones share bit 30. With c5 as
    // source 1 and a relative c8 as source 2, bit 30 is set; with a temporary as source 1 it would
    // be bit 31.
    if (op.relative()) putBit(a.w1, constantSeen ? 30 : 31, true);
    constantSeen = true;
  }
  if (scalarConstant_ && scalarConstantRelative_) {
    // The constant of scalarConstantOp comes after sources 1 and 2, so it counts as the first
    // constant only when both are temporaries. A source left unset does not count as a temporary.
    bool bothTemps = sourceSet_[1] && sourceSet_[2] && sources_[0].isTemp() && sources_[1].isTemp();
    putBit(a.w1, bothTemps ? 31 : 30, true);
  }
  return a;
}

Alu::operator Slot() const {
  AluWords a = words();
  // The false marks the slot as no fetch, which Microcode::block turns into an 'A' in the exec's
  // sequence.
  return Slot{false, {a.w0, a.w1, a.w2}};
}

// ---------------------------------------------------------------------------
// Fetch instructions

uint32_t encodeFetchSwizzle(std::string_view text) {
  if (text.size() != 4) {
    ADD_FAILURE() << "a fetch destination swizzle has 4 characters, not \"" << text << "\"";
    // Four '_' codes, so a rejected text writes no component.
    return 0xFFF;
  }
  uint32_t bits = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    char c = text[i];
    // Codes 0 to 3 pick a component, 4 and 5 write the constants 0 and 1, and 7 leaves the
    // component alone. Unlike ALU swizzles these are not relative to the position: "xyz1" is
    // 0xA88.
    uint32_t code = c == '0' ? 4u : c == '1' ? 5u : c == '_' ? 7u : componentIndex(c);
    bits |= code << (3 * i);
  }
  return bits;
}

VertexFetch& VertexFetch::source(uint32_t reg, char component) {
  put(w0_, 5, 6, reg);
  put(w0_, 30, 2, componentIndex(component));
  return *this;
}
VertexFetch& VertexFetch::sourceRelative(bool on) { putBit(w0_, 11, on); return *this; }
VertexFetch& VertexFetch::dest(uint32_t reg, std::string_view swizzle) {
  put(w0_, 12, 6, reg);
  put(w1_, 0, 12, encodeFetchSwizzle(swizzle));
  return *this;
}
VertexFetch& VertexFetch::destRelative(bool on) { putBit(w0_, 18, on); return *this; }
VertexFetch& VertexFetch::destSwizzleBits(uint32_t bits12) { put(w1_, 0, 12, bits12); return *this; }
VertexFetch& VertexFetch::fetchConstant(uint32_t number) { put(w0_, 20, 5, number); return *this; }
VertexFetch& VertexFetch::roundIndex(bool on) { putBit(w1_, 15, on); return *this; }
VertexFetch& VertexFetch::mini(bool on) { putBit(w1_, 30, on); return *this; }
// The flag and the condition are in different words here, whereas an ALU instruction has both in
// its second word.
VertexFetch& VertexFetch::predicated(bool condition) {
  putBit(w1_, 31, true);
  putBit(w2_, 31, condition);
  return *this;
}

// Starts from a plain 2D fetch with coordinates r0.xyz and an identity destination swizzle, so a
// test states only what differs.
TextureFetch::TextureFetch(uint32_t opcode) {
  put(w0_, 0, 5, opcode);
  source(0, "xyz");
  put(w1_, 0, 12, encodeFetchSwizzle("xyzw"));
  dimension(tzshaders::kDimension2D);
}

TextureFetch& TextureFetch::opcode(uint32_t value) { put(w0_, 0, 5, value); return *this; }
TextureFetch& TextureFetch::source(uint32_t reg, std::string_view components) {
  put(w0_, 5, 6, reg);
  if (components.empty() || components.size() > 3) {
    ADD_FAILURE() << "texture coordinates take 1-3 letters, not \"" << components << "\"";
    return *this;
  }
  uint32_t selectors = 0;
  for (size_t i = 0; i < 3; ++i) {
    // Selectors are absolute component numbers, and a short text repeats its last letter: "xy"
    // reads as x, y, y and gives 0x14.
    selectors |= componentIndex(components[std::min(i, components.size() - 1)]) << (2 * i);
  }
  put(w0_, 26, 6, selectors);
  return *this;
}
TextureFetch& TextureFetch::sourceRelative(bool on) { putBit(w0_, 11, on); return *this; }
TextureFetch& TextureFetch::dest(uint32_t reg, std::string_view swizzle) {
  put(w0_, 12, 6, reg);
  put(w1_, 0, 12, encodeFetchSwizzle(swizzle));
  return *this;
}
TextureFetch& TextureFetch::destRelative(bool on) { putBit(w0_, 18, on); return *this; }
TextureFetch& TextureFetch::destSwizzleBits(uint32_t bits12) { put(w1_, 0, 12, bits12); return *this; }
TextureFetch& TextureFetch::fetchConstant(uint32_t number) { put(w0_, 20, 5, number); return *this; }
TextureFetch& TextureFetch::dimension(uint32_t value) { put(w2_, 14, 2, value); return *this; }
TextureFetch& TextureFetch::unnormalized(bool on) { putBit(w0_, 25, on); return *this; }
TextureFetch& TextureFetch::magFilter(uint32_t value) { put(w1_, 12, 2, value); return *this; }
TextureFetch& TextureFetch::minFilter(uint32_t value) { put(w1_, 14, 2, value); return *this; }
TextureFetch& TextureFetch::mipFilter(uint32_t value) { put(w1_, 16, 2, value); return *this; }
TextureFetch& TextureFetch::anisoFilter(uint32_t value) { put(w1_, 18, 3, value); return *this; }
TextureFetch& TextureFetch::volMagFilter(uint32_t value) { put(w1_, 24, 2, value); return *this; }
TextureFetch& TextureFetch::volMinFilter(uint32_t value) { put(w1_, 26, 2, value); return *this; }
TextureFetch& TextureFetch::lodBias(int32_t sixteenths) {
  if (sixteenths < -64 || sixteenths > 63) ADD_FAILURE() << "LOD bias " << sixteenths << " out of 7 bits";
  // Two's complement in 7 bits: -8, half a level down, is stored as 0x78. Cutting the value before
  // put() is what lets a negative number pass its width check.
  put(w2_, 2, 7, uint32_t(sixteenths) & 0x7Fu);
  return *this;
}
TextureFetch& TextureFetch::offsets(int32_t x, int32_t y, int32_t z) {
  for (int32_t v : {x, y, z}) {
    if (v < -16 || v > 15) ADD_FAILURE() << "texel offset " << v << " out of 5 bits";
  }
  // Two's complement in 5 bits, cut before put() for the same reason as the LOD bias; -1 is stored
  // as 0x1F.
  put(w2_, 16, 5, uint32_t(x) & 0x1Fu);
  put(w2_, 21, 5, uint32_t(y) & 0x1Fu);
  put(w2_, 26, 5, uint32_t(z) & 0x1Fu);
  return *this;
}
TextureFetch& TextureFetch::computedLod(bool on) { putBit(w1_, 28, on); return *this; }
TextureFetch& TextureFetch::registerLod(bool on) { putBit(w1_, 29, on); return *this; }
TextureFetch& TextureFetch::registerGradients(bool on) { putBit(w2_, 0, on); return *this; }
TextureFetch& TextureFetch::predicated(bool condition) {
  putBit(w1_, 31, true);
  putBit(w2_, 31, condition);
  return *this;
}

// ---------------------------------------------------------------------------
// Whole microcode

Microcode& Microcode::cf(const Cf& instruction) {
  entries_.push_back(Entry{instruction});
  return *this;
}

// Only the kind of exec and its conditions matter in the header passed in: the count and sequence
// are rebuilt from the instructions, and controlFlow() fills in the address.
Microcode& Microcode::block(Cf header, std::vector<Slot> instructions) {
  if (!header.isExec()) ADD_FAILURE() << "a block needs an exec header";
  std::string kinds;
  for (const Slot& s : instructions) kinds.push_back(s.isFetch ? 'F' : 'A');
  header.kinds(kinds);
  // The index of the first slot has to be taken before the instructions are appended on the next
  // line.
  entries_.push_back(Entry{header, int32_t(slots_.size()), uint32_t(instructions.size())});
  slots_.insert(slots_.end(), instructions.begin(), instructions.end());
  return *this;
}

// Adds an instruction without an exec that runs it; a header passed to cf() has to give its
// address and kinds by hand.
Microcode& Microcode::slot(const Slot& instruction) {
  slots_.push_back(instruction);
  return *this;
}

Microcode& Microcode::slot(uint32_t w0, uint32_t w1, uint32_t w2) { return slot(Slot{false, {w0, w1, w2}}); }

std::vector<Cf> Microcode::controlFlow() const {
  std::vector<Cf> result;
  // Addresses are worked out only now, because every added control-flow instruction can move the
  // slots. Two of them fit in a slot of three words, so with three the first instruction slot is
  // number 2.
  uint32_t base = controlFlowSlots();
  for (const Entry& e : entries_) {
    Cf cf = e.cf;
    // Entries added without instructions keep the address their author gave them, which allows
    // jumps and deliberately odd targets.
    if (e.firstSlot >= 0) cf.address(base + uint32_t(e.firstSlot));
    result.push_back(cf);
  }
  return result;
}

std::vector<uint32_t> Microcode::words() const {
  std::vector<uint32_t> words = packControlFlow(controlFlow());
  for (const Slot& s : slots_) words.insert(words.end(), s.words.begin(), s.words.end());
  return words;
}

// Follows the control flow rather than the slot list, so slots come out in the order the execs
// name them. A slot that two execs cover is listed twice, and one that no exec covers is left out.
std::vector<uint32_t> vertexFetchSlots(const Microcode& code) {
  std::vector<uint32_t> words = code.words();
  std::vector<uint32_t> slots;
  for (const Cf& cf : code.controlFlow()) {
    CfWord word = cf.word();
    if (!word.isExec()) continue;
    for (uint32_t k = 0; k < word.execCount(); ++k) {
      uint32_t slot = word.execAddress() + k;
      bool fetch = ((word.execSequence() >> (2 * k)) & 1u) != 0;
      // The sequence bit only says fetch; the opcode separates vertex from texture fetches and
      // needs just the first word. The bounds check covers addresses set by hand that point past
      // the end.
      if (fetch && slot * 3 < words.size() && FetchWords{words[slot * 3], 0, 0}.opcode() == kFetchVertex) {
        slots.push_back(slot);
      }
    }
  }
  return slots;
}

// ---------------------------------------------------------------------------
// Programs

ProgramBuilder& ProgramBuilder::microcode(std::vector<uint32_t> words) {
  // Replaces the microcode from an earlier call, whereas element(), interpolator() and constant()
  // append in the order they are called.
  program_.microcode = std::move(words);
  return *this;
}
ProgramBuilder& ProgramBuilder::element(uint32_t slot, uint32_t usage, uint32_t usageIndex) {
  program_.vertexElements.push_back(VertexElement{slot, usage, usageIndex});
  return *this;
}
ProgramBuilder& ProgramBuilder::interpolator(uint32_t usage, uint32_t usageIndex, uint32_t reg) {
  program_.interpolators.push_back(ProgramInterpolator{usage, usageIndex, reg});
  return *this;
}
ProgramBuilder& ProgramBuilder::positionRegister(int32_t reg) {
  program_.positionRegister = reg;
  return *this;
}
ProgramBuilder& ProgramBuilder::constant(std::string name, uint8_t registerSet, uint32_t registerIndex,
                                         uint32_t registerCount) {
  program_.constants.push_back(ProgramConstant{std::move(name), registerSet, registerIndex, registerCount});
  return *this;
}
ProgramBuilder& ProgramBuilder::floatLiteral(uint16_t reg, float x, float y, float z, float w) {
  std::array<uint32_t, 4> bits{};
  float values[4] = {x, y, z, w};
  // Literals are kept as bit patterns, so -0.0 and NaN payloads survive; 1.0 is stored as
  // 0x3F800000.
  for (int i = 0; i < 4; ++i) std::memcpy(&bits[i], &values[i], 4);
  program_.floatLiterals.set(reg, bits);
  return *this;
}
ProgramBuilder& ProgramBuilder::loopConstant(uint32_t index, uint32_t value) {
  program_.loopConstants[index] = value;
  return *this;
}
ProgramBuilder& ProgramBuilder::boolLiteral(uint32_t number, bool value) {
  program_.boolLiterals.set(number, value);
  return *this;
}
ProgramBuilder& ProgramBuilder::renderScale(bool on) {
  // Goes into the translation options, not the program the other setters fill.
  options_.renderScale = on;
  return *this;
}

}  // namespace quillwork::test
