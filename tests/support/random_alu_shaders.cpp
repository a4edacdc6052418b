#include "support/random_alu_shaders.h"

#include <array>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/microcode_builder.h"

namespace quillwork::test {
namespace {

constexpr uint32_t kRegisters = 8;  // few, so that values flow between instructions
constexpr uint32_t kPosition = 0, kTexcoord = 5, kColor = 10;
constexpr size_t kStepLimit = 400;

// The engine's output is fixed by the standard; the standard distributions
// are not, so draws use the raw output.
class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  uint32_t below(uint32_t n) { return engine_() % n; }
  bool percent(uint32_t p) { return below(100) < p; }
  uint32_t bits() { return engine_(); }

  // Values that exercise the console's rules: small integers, the special
  // values (signed zeros, infinities, NaN, the largest float) and ordinary
  // floats of moderate size; never denormals, whose treatment the host
  // decides.
  float value() {
    static constexpr uint32_t kSpecial[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u, 0x3F000000u,
                                            0x40000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F7FFFFFu,
                                            0xFF7FFFFFu, 0xBF000000u};
    uint32_t kind = below(100);
    if (kind < 20) return float(int32_t(below(9)) - 4);
    if (kind < 30) return std::bit_cast<float>(kSpecial[below(std::size(kSpecial))]);
    uint32_t exponent = 127 - 8 + below(17);
    return std::bit_cast<float>((bits() & 0x807FFFFFu) | (exponent << 23));
  }
  Float4 value4() { return {value(), value(), value(), value()}; }
  float nonZero() {
    for (;;) {
      float v = value();
      if (v != 0.0f) return v;
    }
  }

 private:
  std::mt19937 engine_;
};

std::string maskLetters(uint32_t mask) {
  std::string letters;
  for (unsigned i = 0; i < 4; ++i) letters.push_back(bit(mask, i) ? "xyzw"[i] : '_');
  return letters;
}

// Kills end the shader, so they are drawn a quarter as often as the rest.
uint32_t vectorOpcode(Random& r) {
  for (;;) {
    uint32_t op = r.below(30);
    if (op < 24 || op > 27 || r.percent(25)) return op;
  }
}

uint32_t scalarOpcode(Random& r) {
  for (;;) {
    uint32_t op = r.below(51);
    if (op == 41) continue;
    if (op < 35 || op > 39 || r.percent(25)) return op;
  }
}

struct ShaderShape {
  bool relativeTemporaries = false;
};

Operand randomOperand(Random& r, const ShaderShape& shape) {
  if (r.percent(65)) {
    Operand temp = Temp(r.below(kRegisters));
    temp.abs(r.percent(15)).neg(r.percent(20)).rel(shape.relativeTemporaries && r.percent(20));
    return temp.swizzleBits(r.below(256));
  }
  Operand constant = Const(r.percent(70) ? r.below(16) : r.below(256));
  return constant.abs(r.percent(10)).neg(r.percent(20)).rel(r.percent(20)).swizzleBits(r.below(256));
}

Alu randomAlu(Random& r, const ShaderShape& shape) {
  Alu alu;
  alu.vectorOp(vectorOpcode(r));
  uint32_t scalar = scalarOpcode(r);
  alu.dest(r.below(kRegisters), maskLetters(r.below(16)));
  alu.destRelative(shape.relativeTemporaries && r.percent(15));
  alu.scalarDest(r.below(kRegisters), maskLetters(r.below(16)));
  alu.scalarDestRelative(shape.relativeTemporaries && r.percent(15));
  // The scalar operations with a constant and a temporary encode both in
  // source 3's fields, which the vector operation then reads as they fall.
  bool constantAndTemporary = scalar >= 42 && scalar <= 47;
  for (unsigned k = 1; k <= (constantAndTemporary ? 2u : 3u); ++k) alu.src(k, randomOperand(r, shape));
  if (constantAndTemporary) {
    Operand constant = Const(r.below(16)).rel(r.percent(20)).neg(r.percent(20)).abs(r.percent(10));
    alu.scalarConstantOp(scalar, constant, r.below(kRegisters), "xyzw"[r.below(4)], "xyzw"[r.below(4)]);
  } else {
    alu.scalarOp(scalar);
  }
  alu.constantAddressAbsolute(r.percent(50));
  alu.clampVector(r.percent(20));
  alu.clampScalar(r.percent(20));
  if (r.percent(20)) {
    static constexpr uint32_t kExports[] = {0, 0, 1, 2, 3, 61, 32};
    alu.exportTo(kExports[r.below(std::size(kExports))]);
    alu.zeroUnwritten(r.percent(30));
  }
  if (r.percent(20)) alu.predicated(r.percent(50));
  return alu;
}

// ---------------------------------------------------------------------------
// Control flow

// The control-flow program under construction: each entry an instruction,
// with its block for execs. Loop and jump targets are indices into it,
// patched once known.
struct Program {
  struct Entry {
    Cf cf;
    std::vector<Slot> block;
  };
  std::vector<Entry> entries;
  size_t add(Cf cf, std::vector<Slot> block = {}) {
    entries.push_back({cf, std::move(block)});
    return entries.size() - 1;
  }
};

std::vector<Slot> randomBlock(Random& r, const ShaderShape& shape) {
  std::vector<Slot> block;
  for (uint32_t i = 1 + r.below(2); i > 0; --i) block.push_back(randomAlu(r, shape));
  return block;
}

uint32_t boolNumber(Random& r) { return r.percent(80) ? r.below(16) : r.below(256); }

Cf randomExec(Random& r, bool mayEnd) {
  bool ends = mayEnd && r.percent(5);
  uint32_t kind = r.below(100);
  if (kind < 60) return ends ? Cf::execEnd() : Cf::exec();
  if (kind < 70) return ends ? Cf::condExecEnd(boolNumber(r), r.percent(50)) : Cf::condExec(boolNumber(r), r.percent(50));
  if (kind < 80) {
    return ends ? Cf::condExecCleanEnd(boolNumber(r), r.percent(50))
                : Cf::condExecClean(boolNumber(r), r.percent(50));
  }
  return ends ? Cf::predExecEnd(r.percent(50)) : Cf::predExec(r.percent(50));
}

Cf branchCondition(Random& r, Cf cf) {
  if (r.percent(40)) return cf.predicated(r.percent(50));
  return cf.boolConstant(boolNumber(r), r.percent(50));
}

// Kernels that a CPU driver compiles quickly are small ones: a few blocks,
// loops and jumps one deep.
void randomItems(Random& r, const ShaderShape& shape, Program& p, uint32_t depth) {
  for (uint32_t n = 1 + r.below(depth == 0 ? 3 : 2); n > 0; --n) {
    uint32_t kind = r.below(100);
    if (kind < 15 && depth == 0) {
      // A loop: start (skips to after its end), body, end (back to the body).
      uint32_t constant = r.percent(70) ? r.below(4) : r.below(32);
      size_t start = p.add(Cf::loopStart(0, constant));
      if (r.percent(20)) p.entries[start].cf = Cf::raw(p.entries[start].cf.value() | (uint64_t(1) << 13));
      randomItems(r, shape, p, depth + 1);
      Cf end = Cf::loopEnd(uint32_t(start + 1), constant);
      if (r.percent(25)) end.predicatedBreak(r.percent(50));
      size_t last = p.add(end);
      p.entries[start].cf.address(uint32_t(last + 1));
      continue;
    }
    if (kind < 27 && depth == 0) {
      // A forward jump over some items.
      size_t jump = p.add(branchCondition(r, Cf::jump(0)));
      randomItems(r, shape, p, depth + 1);
      p.entries[jump].cf.address(uint32_t(p.entries.size()));
      continue;
    }
    p.add(randomExec(r, depth > 0), randomBlock(r, shape));
  }
}

// The whole program: items, then a last block that exports a color, and
// now and then a subroutine after the end or a backward jump, which make
// the control flow unstructured.
Microcode randomMicrocode(Random& r, const ShaderShape& shape) {
  Program p;
  bool call = r.percent(12);
  size_t callAt = 0;
  if (call) callAt = p.add(r.percent(50) ? Cf::call(0).unconditional() : branchCondition(r, Cf::call(0)));
  size_t firstItem = p.entries.size();
  randomItems(r, shape, p, 0);
  if (r.percent(8)) p.add(branchCondition(r, Cf::jump(uint32_t(firstItem))));
  std::vector<Slot> last;
  if (r.percent(50)) last.push_back(randomAlu(r, shape));
  last.push_back(Alu().vectorOp(0).dest(0, "xyzw").src(1, Temp(r.below(kRegisters))).src(2, Const(0)).exportTo(0));
  p.add(Cf::execEnd(), std::move(last));
  if (call) {
    p.entries[callAt].cf.address(uint32_t(p.entries.size()));
    p.add(Cf::exec(), randomBlock(r, shape));
    p.add(Cf::ret());
  }

  Microcode code;
  for (Program::Entry& entry : p.entries) {
    if (entry.cf.isExec()) {
      code.block(entry.cf, std::move(entry.block));
    } else {
      code.cf(entry.cf);
    }
  }
  return code;
}

// ---------------------------------------------------------------------------
// Programs and draws

uint32_t loopConstant(Random& r) {
  static constexpr int32_t kSteps[] = {-2, -1, 0, 1, 1, 2, 3};
  uint32_t count = r.below(4), start = r.below(9);
  uint32_t step = uint32_t(uint8_t(int8_t(kSteps[r.below(std::size(kSteps))])));
  return count | (start << 8) | (step << 16);
}

// Every register the shader uses arrives as an interpolator, and no float
// literal is a zero: a zero the host knows when it compiles the kernel lets
// lavapipe fold away the sign of zero results (see shader_execution.cpp),
// which would hide the console's rules behind the driver's.
ShaderProgram randomProgram(Random& r) {
  ShaderShape shape;
  shape.relativeTemporaries = r.percent(40);
  ProgramBuilder program = pixelProgram(randomMicrocode(r, shape));
  std::array<uint32_t, 20> slots;
  for (uint32_t i = 0; i < 20; ++i) slots[i] = i;
  for (uint32_t reg = 0; reg < kRegisters; ++reg) {
    std::swap(slots[reg], slots[reg + r.below(20 - reg)]);
    uint32_t slot = slots[reg];
    if (slot < 16) {
      program.interpolator(kTexcoord, slot, reg);
    } else if (slot < 18) {
      program.interpolator(kColor, slot - 16, reg);
    } else {
      program.interpolator(kPosition, slot - 17, reg);
    }
  }
  if (r.percent(30)) {
    for (uint32_t i = r.below(3) + 1; i > 0; --i)
      program.floatLiteral(uint16_t(r.below(16)), r.nonZero(), r.nonZero(), r.nonZero(), r.nonZero());
  }
  if (r.percent(20)) program.boolLiteral(r.below(16), r.percent(50));
  if (r.percent(20)) program.loopConstant(r.below(4), loopConstant(r));
  return program;
}

DrawInputs randomDraw(Random& r) {
  DrawInputs d;
  for (Float4& c : d.constants) c = r.value4();
  for (uint32_t& word : d.boolConstants) word = r.bits();
  for (uint32_t& loop : d.loopConstants) loop = loopConstant(r);
  for (Float4& slot : d.interpolators) slot = r.value4();
  // Pixel centres and scales whose products are exact, so the position
  // register does not depend on whether the host fuses multiply and add.
  static constexpr float kScales[] = {1.0f, 2.0f, 0.5f};
  d.position = {float(r.below(1024)) + 0.5f, float(r.below(1024)) + 0.5f, float(r.below(256)) / 256.0f, 1.0f};
  d.renderScale = {1.0f, 1.0f, kScales[r.below(3)], kScales[r.below(3)]};
  d.frontFace = r.percent(50);
  d.alphaFunction = r.percent(50) ? 0 : r.below(9);
  d.alphaReference = float(r.below(257)) / 256.0f;
  return d;
}

}  // namespace

ExecutionCase randomAluShader(uint32_t seed, uint32_t index) {
  // Each index has its own stream; candidates that run past the step limit
  // (a backward jump that is always taken) are drawn again.
  for (uint32_t attempt = 0;; ++attempt) {
    Random r(seed * 2654435761u ^ (index * 40503u + attempt * 9973u));
    ExecutionCase c{fmt::format("random shader {} of seed {} (attempt {})", index, seed, attempt), randomProgram(r),
                    randomDraw(r)};
    AluInterpreter machine(c.program, c.inputs, kStepLimit);
    while (machine.step()) {
    }
    if (machine.outcome().error.empty()) return c;
  }
}

}  // namespace quillwork::test
