#include "support/random_shaders.h"

#include <algorithm>
#include <bitset>
#include <initializer_list>
#include <limits>
#include <map>
#include <random>
#include <utility>

#include "microcode/microcode_fields.h"
#include "support/container_builder.h"
#include "support/microcode_builder.h"

namespace quillwork::test {
namespace {

// ---------------------------------------------------------------------------
// Random numbers

uint64_t splitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Draws built on the engine's raw output only, so every standard library
// gives the same corpus.
class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}

  uint32_t bits32() { return uint32_t(engine_() >> 32); }
  // Uniform in [0, n) for n > 0.
  uint32_t below(uint32_t n) { return uint32_t((uint64_t(bits32()) * n) >> 32); }
  uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
  int32_t signedBetween(int32_t low, int32_t high) { return low + int32_t(below(uint32_t(high - low + 1))); }
  bool percent(uint32_t p) { return below(100) < p; }
  // An index into weights, each chosen in proportion to its weight.
  size_t weighted(std::initializer_list<uint32_t> weights) {
    uint32_t total = 0;
    for (uint32_t w : weights) total += w;
    uint32_t draw = below(total);
    size_t index = 0;
    for (uint32_t w : weights) {
      if (draw < w) return index;
      draw -= w;
      ++index;
    }
    return 0;
  }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(uint32_t(items.size()))];
  }
  template <typename T>
  void shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(uint32_t(i))]);
  }

 private:
  std::mt19937_64 engine_;
};

// ---------------------------------------------------------------------------
// Opcode tables

constexpr uint32_t kVectorOpcodeCount = 30;  // 30 and 31 are refused
constexpr const char* kVectorNames[kVectorOpcodeCount] = {
    "add",          "mul",          "max",          "min",          "seq",     "sgt",     "sge",     "sne",
    "frc",          "trunc",        "floor",        "mad",          "cndeq",   "cndge",   "cndgt",   "dp4",
    "dp3",          "dp2add",       "cube",         "max4",         "setp_eq_push",       "setp_ne_push",
    "setp_gt_push", "setp_ge_push", "kill_eq",      "kill_gt",      "kill_ge", "kill_ne", "dst",     "maxa"};

constexpr uint32_t kScalarOpcodeCount = 51;  // 41 and 51-63 are refused
constexpr const char* kScalarNames[kScalarOpcodeCount] = {
    "adds",     "adds_prev", "muls",     "muls_prev", "muls_prev2", "maxs",     "mins",     "seqs",
    "sgts",     "sges",      "snes",     "frcs",      "truncs",     "floors",   "exp",      "logc",
    "log",      "rcpc",      "rcpf",     "rcp",       "rsqc",       "rsqf",     "rsq",      "maxas",
    "maxasf",   "subs",      "subs_prev", "setp_eq",  "setp_ne",    "setp_gt",  "setp_ge",  "setp_inv",
    "setp_pop", "setp_clr",  "setp_rstr", "kills_eq", "kills_gt",   "kills_ge", "kills_ne", "kills_one",
    "sqrt",     nullptr,     "mulsc0",   "mulsc1",    "addsc0",     "addsc1",   "subsc0",   "subsc1",
    "sin",      "cos",       "retain_prev"};

bool isAcceptedScalar(uint32_t op) { return op < kScalarOpcodeCount && kScalarNames[op] != nullptr; }

struct NamedCode {
  uint32_t code;
  const char* name;
};

constexpr NamedCode kFetchOpcodes[] = {
    {kFetchVertex, "vfetch"},
    {kFetchTexture, "tfetch"},
    {kFetchGetBorderColorFraction, "getBCF"},
    {kFetchGetComputedLod, "getCompTexLOD"},
    {kFetchGetGradients, "getGradients"},
    {kFetchGetWeights, "getWeights"},
    {kFetchSetLod, "setTexLOD"},
    {kFetchSetGradientsH, "setGradientH"},
    {kFetchSetGradientsV, "setGradientV"},
};

constexpr const char* kDimensionNames[4] = {"1D", "2D", "3D", "cube"};

constexpr const char* kControlFlowNames[16] = {
    "nop",        "exec",     "exec_end", "cexec", "cexec_end", "pexec",       "pexec_end",       "loop_start",
    "loop_end",   "call",     "return",   "jump",  "alloc",     "cexec_clean", "cexec_clean_end", "mark_vs_fetch_done"};

constexpr const char* kFeatureNames[size_t(Feature::kCount)] = {
    "vertex shader",
    "pixel shader",
    "vertex fetch",
    "mini vertex fetch",
    "computed vertex index",
    "fetch re-run after r0 changed",
    "texture fetch in a vertex shader",
    "interpolators",
    "interpolators sharing a register",
    "pixel position",
    "position export",
    "several color targets",
    "depth export",
    "memory export",
    "export to an unlinked interpolator",
    "misc vector export",
    "export zeroing unwritten components",
    "negated operand",
    "absolute temporary",
    "absolute constants",
    "swizzle",
    "partial write mask",
    "empty write mask",
    "saturate",
    "declared float constants",
    "literal constants",
    "literal +infinity",
    "literal -infinity",
    "literal NaN",
    "literal denormal",
    "literal -0",
    "special value into a special function",
    "aL-relative temporary",
    "aL-relative constant",
    "a0-relative constant",
    "predicated ALU instruction",
    "predicated fetch",
    "predicated exec",
    "bool-constant exec",
    "literal bool constant",
    "declared bool constant",
    "literal loop constant",
    "loop constant from the renderer",
    "loop",
    "nested loops",
    "loop break on p0",
    "loop keeping the outer index",
    "forward jump",
    "call",
    "return",
    "backward jump",
    "unconditional jump",
    "end of program inside a block",
    "program falling off its end",
    "structured form",
    "general form",
    "endless program",
    "more than 64 nested loops",
    "more than 64 nested forward jumps",
    "refused container",
};

// ---------------------------------------------------------------------------
// Literal values

struct SpecialValue {
  uint32_t bits;
  Feature feature;  // kCount: nothing to note
};

// Values the console's arithmetic treats specially; these are what reach
// log and the derivatives as compile-time constants. Infinity is listed
// more than once: it is the value the compiler's validator is strictest
// about.
constexpr SpecialValue kSpecialValues[] = {
    {0x7F800000u, Feature::kLiteralPositiveInfinity}, {0x7F800000u, Feature::kLiteralPositiveInfinity},
    {0x7F800000u, Feature::kLiteralPositiveInfinity}, {0xFF800000u, Feature::kLiteralNegativeInfinity},
    {0x7FC00000u, Feature::kLiteralNan},              {0x7FA00001u, Feature::kLiteralNan},
    {0xFFC00000u, Feature::kLiteralNan},              {0x00000001u, Feature::kLiteralDenormal},
    {0x007FFFFFu, Feature::kLiteralDenormal},         {0x80000010u, Feature::kLiteralDenormal},
    {0x80000000u, Feature::kLiteralNegativeZero},     {0x00000000u, Feature::kCount},
    {0x3F800000u, Feature::kCount},                   {0xBF800000u, Feature::kCount},
    {0x7F7FFFFFu, Feature::kCount},                   {0xFF7FFFFFu, Feature::kCount},
    {0x00800000u, Feature::kCount},                   {0x3F000000u, Feature::kCount},
};

// ---------------------------------------------------------------------------
// Control-flow programs under construction

// Control-flow instructions with their blocks, numbered as they are added,
// so jumps and loops can name instructions before the program is complete.
class CfProgram {
 public:
  uint32_t next() const { return uint32_t(items_.size()); }
  uint32_t add(const Cf& cf) {
    items_.push_back(Item{cf, {}, false});
    return next() - 1;
  }
  uint32_t block(const Cf& header, std::vector<Slot> slots) {
    items_.push_back(Item{header, std::move(slots), true});
    return next() - 1;
  }
  // Jump, call and loop targets once they are known.
  void setAddress(uint32_t index, uint32_t address) { items_[index].cf.address(address); }
  Microcode assemble() const {
    Microcode code;
    for (const Item& item : items_) {
      if (item.isBlock) {
        code.block(item.cf, item.slots);
      } else {
        code.cf(item.cf);
      }
    }
    return code;
  }

 private:
  struct Item {
    Cf cf;
    std::vector<Slot> slots;
    bool isBlock;
  };
  std::vector<Item> items_;
};

// ---------------------------------------------------------------------------
// The shader being generated

struct Semantic {
  uint8_t usage;
  uint8_t usageIndex;
};

struct Shader {
  Random& rng;
  bool pixel = false;
  std::bitset<size_t(Feature::kCount)> features;

  uint32_t registers = 8;         // temporaries the instructions use: r0 up to this
  bool relativeTemps = false;     // aL-relative temporaries allowed
  bool relativeConstants = false;
  bool predication = false;
  std::vector<uint32_t> literalRegisters;
  std::map<uint32_t, uint32_t> uniformLiterals;  // registers whose four components hold one value
  std::vector<std::pair<uint32_t, uint32_t>> declaredFloats;  // first, count
  std::vector<uint32_t> fetchConstants;                       // the few this shader samples
  std::vector<uint32_t> literalBools, declaredBools, plainBools;  // bool numbers by kind
  std::map<uint32_t, bool> boolValues;                         // literal bools and their values
  std::vector<uint32_t> literalLoops, rendererLoops;           // loop constant numbers
  std::map<uint32_t, uint32_t> loopValues;

  uint32_t vertexFetches = 0;   // each needs its own vertex element: at most 16
  uint32_t samplerFetches = 0;  // each may need its own sampler binding: at most 32
  bool vertexFetchSeen = false;
  bool allowVertexFetch = true;
  uint32_t loopDepth = 0;

  std::vector<std::pair<Semantic, uint32_t>> interpolators;  // semantic, register
  bool readsPosition = false;
  std::vector<uint32_t> subroutineCalls;  // calls to point at a subroutine once it exists

  void note(Feature feature) {
    if (feature != Feature::kCount) features.set(size_t(feature));
  }
};

// ---------------------------------------------------------------------------
// Operands

const char kLetters[] = "xyzw";

std::string randomSwizzle(Shader& s) {
  switch (s.rng.weighted({50, 20, 30})) {
    case 0:
      return "xyzw";
    case 1:
      s.note(Feature::kSwizzle);
      return std::string(1, kLetters[s.rng.below(4)]);
    default: {
      std::string letters;
      for (int i = 0; i < 4; ++i) letters.push_back(kLetters[s.rng.below(4)]);
      if (letters != "xyzw") s.note(Feature::kSwizzle);
      return letters;
    }
  }
}

// A write mask: mostly all four components, sometimes a part, rarely none.
std::string randomMask(Shader& s, uint32_t fullPercent, uint32_t emptyPercent) {
  if (s.rng.percent(fullPercent)) return "xyzw";
  if (s.rng.percent(emptyPercent)) {
    s.note(Feature::kEmptyWriteMask);
    return "";
  }
  std::string mask;
  while (mask.empty()) {
    for (int i = 0; i < 4; ++i) {
      if (s.rng.percent(50)) mask.push_back(kLetters[i]);
    }
  }
  if (mask != "xyzw") s.note(Feature::kPartialWriteMask);
  return mask;
}

uint32_t randomRegister(Shader& s) { return s.rng.below(s.registers); }

uint32_t randomConstantNumber(Shader& s) {
  if (!s.literalRegisters.empty() && s.rng.percent(65)) return s.rng.pick(s.literalRegisters);
  if (!s.declaredFloats.empty() && s.rng.percent(50)) {
    auto [first, count] = s.rng.pick(s.declaredFloats);
    return first + s.rng.below(count);
  }
  return s.rng.below(256);
}

Operand randomTemp(Shader& s) {
  Operand op = Temp(randomRegister(s));
  if (s.relativeTemps && s.rng.percent(15)) {
    op.rel();
    s.note(Feature::kRelativeTemp);
  }
  if (s.rng.percent(10)) {
    op.abs();
    s.note(Feature::kAbsoluteTemp);
  }
  return op;
}

Operand randomConstant(Shader& s) {
  Operand op = Const(randomConstantNumber(s));
  if (s.relativeConstants && s.rng.percent(15)) op.rel();
  return op;
}

Operand randomSource(Shader& s, uint32_t constantPercent = 40) {
  Operand op = s.rng.percent(constantPercent) ? randomConstant(s) : randomTemp(s);
  op.swizzle(randomSwizzle(s));
  if (s.rng.percent(15)) {
    op.neg();
    s.note(Feature::kNegate);
  }
  return op;
}

// Notes the relative constants of a finished instruction and picks their
// index register: aL, or a0 with the address-absolute bit.
Alu& finishConstants(Shader& s, Alu& alu) {
  AluWords w = alu.words();
  if (w.firstConstantRelative() || w.secondConstantRelative()) {
    bool a0 = s.rng.percent(40);
    alu.constantAddressAbsolute(a0);
    s.note(a0 ? Feature::kRelativeConstantA0 : Feature::kRelativeConstantLoop);
  }
  if (s.rng.percent(8)) {
    alu.constantAbsolute();
    s.note(Feature::kAbsoluteConstant);
  }
  return alu;
}

Alu& maybePredicate(Shader& s, Alu& alu) {
  if (s.predication && s.rng.percent(20)) {
    alu.predicated(s.rng.percent(50));
    s.note(Feature::kPredicatedAlu);
  }
  return alu;
}

// The special functions (exp, log, rcp, rsq, sqrt, sin, cos) count three
// times: they are where the console's rules for infinities, NaNs and zeros
// meet the host compiler's constant folding.
bool isSpecialFunction(uint32_t op) { return (op >= kScalarExp && op <= kScalarRsq) || op == kScalarSqrt || op == kScalarSin || op == kScalarCos; }

uint32_t randomScalarOpcode(Shader& s) {
  static const std::vector<uint32_t> kWeighted = [] {
    std::vector<uint32_t> ops;
    for (uint32_t op = 0; op < kScalarOpcodeCount; ++op) {
      if (!isAcceptedScalar(op)) continue;
      for (int copies = isSpecialFunction(op) ? 3 : 1; copies > 0; --copies) ops.push_back(op);
    }
    return ops;
  }();
  return s.rng.pick(kWeighted);
}

// The scalar half: its opcode, its operands in source 3 (or the constant and
// temporary of opcodes 42-47), its destination.
void randomScalarPart(Shader& s, Alu& alu, uint32_t op, bool exporting) {
  if (isScalarConstantOp(op)) {
    alu.scalarConstantOp(op, randomConstant(s).neg(s.rng.percent(15)), randomRegister(s), kLetters[s.rng.below(4)],
                         kLetters[s.rng.below(4)]);
  } else {
    // Mostly a constant: literal values reaching log, rcp and rsq are
    // what the compiler folds.
    alu.scalarOp(op).src(3, randomSource(s, 55));
  }
  std::string mask = randomMask(s, 10, exporting ? 50 : 25);
  uint32_t dest = exporting ? 0 : randomRegister(s);
  alu.scalarDest(dest, mask);
  if (!exporting && s.relativeTemps && s.rng.percent(8)) {
    alu.scalarDestRelative();
    s.note(Feature::kRelativeTemp);
  }
  if (s.rng.percent(15)) {
    alu.clampScalar();
    s.note(Feature::kSaturate);
  }
}

Alu randomAlu(Shader& s) {
  Alu alu;
  alu.vectorOp(s.rng.below(kVectorOpcodeCount)).dest(randomRegister(s), randomMask(s, 60, 10));
  if (s.relativeTemps && s.rng.percent(8)) {
    alu.destRelative();
    s.note(Feature::kRelativeTemp);
  }
  if (s.rng.percent(15)) {
    alu.clampVector();
    s.note(Feature::kSaturate);
  }
  alu.src(1, randomSource(s)).src(2, randomSource(s));
  randomScalarPart(s, alu, randomScalarOpcode(s), false);
  finishConstants(s, alu);
  return maybePredicate(s, alu);
}

// An instruction whose results go to export register reg.
Alu randomExport(Shader& s, uint32_t reg) {
  Alu alu;
  alu.vectorOp(s.rng.below(kVectorOpcodeCount)).dest(reg, randomMask(s, 70, 0));
  alu.src(1, randomSource(s)).src(2, randomSource(s));
  if (s.rng.percent(10)) alu.clampVector();
  randomScalarPart(s, alu, s.rng.percent(50) ? uint32_t(kScalarRetainPrev) : randomScalarOpcode(s), true);
  alu.exportTo(reg);
  if (s.rng.percent(20)) {
    alu.zeroUnwritten();
    s.note(Feature::kExportZeroUnwritten);
  }
  finishConstants(s, alu);
  return maybePredicate(s, alu);
}

// ---------------------------------------------------------------------------
// Fetches

// One destination character per component: a source component, a
// constant, or unchanged; mostly the plain four.
std::string randomFetchSwizzle(Shader& s) {
  if (s.rng.percent(40)) return "xyzw";
  static const char kChoices[] = "xyzw01_";
  std::string text;
  for (int i = 0; i < 4; ++i) text.push_back(kChoices[s.rng.below(7)]);
  return text;
}

VertexFetch randomVertexFetch(Shader& s) {
  VertexFetch fetch;
  if (s.vertexFetchSeen && s.rng.percent(30)) {
    fetch.mini();
    s.note(Feature::kMiniFetch);
  } else if (s.rng.percent(75)) {
    fetch.source(0, 'x');
  } else {
    fetch.source(randomRegister(s), kLetters[s.rng.below(4)]);
    if (s.relativeTemps && s.rng.percent(30)) fetch.sourceRelative();
    s.note(Feature::kComputedFetchIndex);
  }
  if (s.rng.percent(20)) fetch.roundIndex();
  fetch.dest(randomRegister(s), randomFetchSwizzle(s));
  if (s.relativeTemps && s.rng.percent(10)) {
    fetch.destRelative();
    s.note(Feature::kRelativeTemp);
  }
  if (s.predication && s.rng.percent(10)) {
    fetch.predicated(s.rng.percent(50));
    s.note(Feature::kPredicatedFetch);
  }
  s.vertexFetchSeen = true;
  ++s.vertexFetches;
  s.note(Feature::kVertexFetch);
  return fetch;
}

// Texture fetch opcodes weighted towards the plain fetch.
constexpr uint32_t kTextureOpcodes[] = {
    kFetchTexture,      kFetchTexture,       kFetchTexture,       kFetchTexture,
    kFetchGetBorderColorFraction, kFetchGetComputedLod, kFetchGetGradients, kFetchGetWeights,
    kFetchSetLod,       kFetchSetGradientsH, kFetchSetGradientsV};

bool needsSampler(uint32_t opcode) {
  return opcode == kFetchTexture || opcode == kFetchGetComputedLod || opcode == kFetchGetWeights;
}

TextureFetch randomTextureFetch(Shader& s) {
  uint32_t opcode = kTextureOpcodes[s.rng.below(std::size(kTextureOpcodes))];
  if (needsSampler(opcode) && s.samplerFetches >= 28) opcode = kFetchGetGradients;
  if (needsSampler(opcode)) ++s.samplerFetches;
  uint32_t dimension = s.rng.below(4);
  static const uint32_t kComponents[4] = {1, 2, 3, 3};
  std::string coordinates;
  for (uint32_t i = 0; i < kComponents[dimension]; ++i) coordinates.push_back(kLetters[s.rng.below(4)]);

  TextureFetch fetch(opcode);
  fetch.dimension(dimension).source(randomRegister(s), coordinates).dest(randomRegister(s), randomFetchSwizzle(s));
  fetch.fetchConstant(s.rng.pick(s.fetchConstants));
  if (s.rng.percent(25)) {
    fetch.magFilter(s.rng.below(4)).minFilter(s.rng.below(4)).mipFilter(s.rng.below(4)).anisoFilter(s.rng.below(8));
    fetch.volMagFilter(s.rng.below(4)).volMinFilter(s.rng.below(4));
  }
  if (s.rng.percent(15)) fetch.unnormalized();
  if (s.rng.percent(20)) fetch.lodBias(s.rng.signedBetween(-64, 63));
  if (s.rng.percent(20)) {
    fetch.offsets(s.rng.signedBetween(-16, 15), s.rng.signedBetween(-16, 15), s.rng.signedBetween(-16, 15));
  }
  if (s.rng.percent(50)) fetch.computedLod();
  if (s.rng.percent(20)) fetch.registerLod();
  if (s.rng.percent(15)) fetch.registerGradients();
  if (s.relativeTemps && s.rng.percent(10)) {
    fetch.sourceRelative();
    s.note(Feature::kRelativeTemp);
  }
  if (s.relativeTemps && s.rng.percent(10)) {
    fetch.destRelative();
    s.note(Feature::kRelativeTemp);
  }
  if (s.predication && s.rng.percent(10)) {
    fetch.predicated(s.rng.percent(50));
    s.note(Feature::kPredicatedFetch);
  }
  if (!s.pixel) s.note(Feature::kTextureFetchInVertexShader);
  return fetch;
}

Slot randomFetch(Shader& s) {
  bool vertex = !s.pixel && s.allowVertexFetch && s.vertexFetches < 16 && s.rng.percent(50);
  if (vertex) return randomVertexFetch(s);
  return randomTextureFetch(s);
}

// One exec block's instructions: mostly ALU, some fetches. A seventh
// instruction can only be ALU (the sequence field holds six kinds).
std::vector<Slot> randomBlock(Shader& s, uint32_t maxLength = 6) {
  std::vector<Slot> slots;
  uint32_t length = s.rng.between(1, maxLength);
  for (uint32_t i = 0; i < length; ++i) {
    bool fetch = i < 6 && s.rng.percent(30);
    slots.push_back(fetch ? randomFetch(s) : Slot(randomAlu(s)));
  }
  return slots;
}

// ---------------------------------------------------------------------------
// Conditions

// A bool constant number for a condition, with the value that takes the
// branch, from one of the shader's three kinds of bool constants.
std::pair<uint32_t, bool> randomBool(Shader& s) {
  bool condition = s.rng.percent(50);
  switch (s.rng.weighted({40, 35, 25})) {
    case 0:
      s.note(Feature::kBoolLiteral);
      return {s.rng.pick(s.literalBools), condition};
    case 1:
      s.note(Feature::kBoolDeclared);
      return {s.rng.pick(s.declaredBools), condition};
    default:
      return {s.rng.pick(s.plainBools), condition};
  }
}

// A loop constant for a loop start; the renderer's or the container's.
uint32_t randomLoopConstant(Shader& s) {
  if (s.rng.percent(70)) {
    s.note(Feature::kLoopLiteral);
    return s.rng.pick(s.literalLoops);
  }
  s.note(Feature::kLoopFromRenderer);
  return s.rng.pick(s.rendererLoops);
}

// A conditional exec of one of the six conditional kinds; the "end" kinds
// leave the shader when their condition holds.
Cf randomConditionalExec(Shader& s, bool allowEnd) {
  bool end = allowEnd && s.rng.percent(12);
  if (end) s.note(Feature::kEndOfProgramInsideBlock);
  if (s.rng.percent(40)) {
    s.note(Feature::kPredicatedExec);
    bool condition = s.rng.percent(50);
    return end ? Cf::predExecEnd(condition) : Cf::predExec(condition);
  }
  s.note(Feature::kBoolConstantExec);
  auto [number, condition] = randomBool(s);
  if (s.rng.percent(50)) return end ? Cf::condExecCleanEnd(number, condition) : Cf::condExecClean(number, condition);
  return end ? Cf::condExecEnd(number, condition) : Cf::condExec(number, condition);
}

// A forward jump's condition: a bool constant or the predicate.
Cf conditionalJump(Shader& s) {
  if (s.rng.percent(40)) return Cf::jump(0).predicated(s.rng.percent(50));
  auto [number, condition] = randomBool(s);
  return Cf::jump(0).boolConstant(number, condition);
}

// ---------------------------------------------------------------------------
// Program shapes

enum class Shape { kStraight, kStructured, kGeneral, kEndless, kDeepLoops, kDeepJumps, kDeepMixed, kRefused };

struct ShapeInfo {
  Shape shape;
  const char* name;
  uint32_t perCycle;  // indices of each kShapeCycle that get it
};

constexpr ShapeInfo kShapes[] = {
    {Shape::kStraight, "straight", 6},      // exec blocks, then the exports
    {Shape::kStructured, "structured", 20}, // loops, forward jumps, conditional execs
    {Shape::kGeneral, "general", 13},       // plus calls, returns, backward and unconditional jumps
    {Shape::kEndless, "endless", 3},        // never reaches its end
    {Shape::kDeepLoops, "deep-loops", 2},   // 65-400 nested loops
    {Shape::kDeepJumps, "deep-jumps", 2},   // 65-400 nested forward jumps
    {Shape::kDeepMixed, "deep-mixed", 1},   // both, nested in each other
    {Shape::kRefused, "refused", 3},        // one fault the translator must name
};

constexpr uint32_t shapeShares() {
  uint32_t total = 0;
  for (const ShapeInfo& shape : kShapes) total += shape.perCycle;
  return total;
}
static_assert(shapeShares() == kShapeCycle, "the shapes' shares fill the cycle");

// The shape of index i: the shapes spread over the cycle in table order,
// rotated by the seed so that short corpora of different seeds differ.
const ShapeInfo& shapeOf(uint64_t seed, uint32_t index) {
  uint32_t position = uint32_t((index + splitMix(seed)) % kShapeCycle);
  // Interleave: position p takes the shape whose running share first
  // exceeds p, so rare shapes do not bunch up at the end of the cycle.
  static const std::vector<size_t> order = [] {
    std::vector<size_t> slots;
    std::vector<int64_t> used(std::size(kShapes), 0);
    for (int64_t p = 0; p < kShapeCycle; ++p) {
      size_t best = 0;
      int64_t bestLag = std::numeric_limits<int64_t>::min();
      for (size_t k = 0; k < std::size(kShapes); ++k) {
        // How far the shape lags behind its share, in units of 1 / kShapeCycle.
        int64_t lag = (p + 1) * kShapes[k].perCycle - used[k] * kShapeCycle;
        if (used[k] < kShapes[k].perCycle && lag > bestLag) {
          best = k;
          bestLag = lag;
        }
      }
      ++used[best];
      slots.push_back(best);
    }
    return slots;
  }();
  return kShapes[order[position]];
}

void structuredBody(Shader& s, CfProgram& p, uint32_t depth, bool general);

void addLoop(Shader& s, CfProgram& p, uint32_t depth, bool general) {
  uint32_t constant = randomLoopConstant(s);
  Cf start = Cf::loopStart(0, constant);
  if (s.loopDepth > 0 && s.rng.percent(25)) {
    start.unconditional();  // the keep-loop-index bit
    s.note(Feature::kLoopKeepsIndex);
  }
  uint32_t startIndex = p.add(start);
  s.note(Feature::kLoop);
  if (s.loopDepth > 0) s.note(Feature::kNestedLoops);
  ++s.loopDepth;
  structuredBody(s, p, depth + 1, general);
  --s.loopDepth;
  Cf end = Cf::loopEnd(startIndex + 1, constant);
  if (s.rng.percent(30)) {
    end.predicatedBreak(s.rng.percent(50));
    s.note(Feature::kLoopBreak);
  }
  uint32_t endIndex = p.add(end);
  p.setAddress(startIndex, endIndex + 1);
}

void addForwardJump(Shader& s, CfProgram& p, uint32_t depth, bool general) {
  uint32_t jump = p.add(conditionalJump(s));
  s.note(Feature::kForwardJump);
  structuredBody(s, p, depth + 1, general);
  p.setAddress(jump, p.next());
}

// One item only the general form can express.
void addGeneralItem(Shader& s, CfProgram& p) {
  switch (s.rng.weighted({35, 20, 15, 15, 15})) {
    case 0: {  // a call to a subroutine after the end
      Cf call = Cf::call(0);
      switch (s.rng.below(3)) {
        case 0: call.unconditional(); break;
        case 1: call.predicated(s.rng.percent(50)); break;
        default: {
          auto [number, condition] = randomBool(s);
          call.boolConstant(number, condition);
        }
      }
      s.subroutineCalls.push_back(p.add(call));
      s.note(Feature::kCall);
      break;
    }
    case 1: {  // back to an earlier instruction, on p0 or a bool the renderer sets
      uint32_t target = s.rng.below(p.next() + 1);
      Cf jump = Cf::jump(target);
      if (s.rng.percent(50) || s.declaredBools.empty()) {
        jump.predicated(s.rng.percent(50));
      } else {
        jump.boolConstant(s.rng.pick(s.declaredBools), s.rng.percent(50));
        s.note(Feature::kBoolDeclared);
      }
      p.add(jump);
      s.note(Feature::kBackwardJump);
      break;
    }
    case 2:  // a return with no caller: goes on with the next instruction
      p.add(Cf::ret());
      s.note(Feature::kReturn);
      break;
    case 3: {  // an unconditional jump over a block
      uint32_t jump = p.add(Cf::jump(0).unconditional());
      p.block(Cf::exec(), randomBlock(s));
      p.setAddress(jump, p.next());
      s.note(Feature::kUnconditionalJump);
      break;
    }
    default: {  // a jump into the middle of a loop
      uint32_t jump = p.add(conditionalJump(s));
      uint32_t constant = randomLoopConstant(s);
      uint32_t start = p.add(Cf::loopStart(0, constant));
      p.block(Cf::exec(), randomBlock(s));
      p.setAddress(jump, p.next());
      p.block(Cf::exec(), randomBlock(s));
      uint32_t end = p.add(Cf::loopEnd(start + 1, constant));
      p.setAddress(start, end + 1);
      s.note(Feature::kLoop);
      s.note(Feature::kForwardJump);
    }
  }
}

// Structured items: exec blocks, conditional execs, loops, forward jumps and
// the no-op kinds; a general body mixes in the general-only items.
void structuredBody(Shader& s, CfProgram& p, uint32_t depth, bool general) {
  uint32_t items = s.rng.between(1, depth == 0 ? 5 : 3);
  bool nest = depth < 3;
  for (uint32_t i = 0; i < items; ++i) {
    switch (s.rng.weighted({40, 18, nest ? 12u : 0u, nest ? 10u : 0u, 4, general ? 10u : 0u})) {
      case 0:
        p.block(Cf::exec(), randomBlock(s));
        break;
      case 1:
        p.block(randomConditionalExec(s, true), randomBlock(s));
        break;
      case 2:
        addLoop(s, p, depth, general);
        break;
      case 3:
        addForwardJump(s, p, depth, general);
        break;
      case 4: {
        static const std::vector<Cf> kQuiet = {Cf::nop(), Cf::alloc(), Cf::markVsFetchDone()};
        p.add(s.rng.pick(kQuiet));
        break;
      }
      default:
        addGeneralItem(s, p);
    }
  }
}

// The exports of the program's last block: the position and interpolators
// of a vertex shader, the color targets and depth of a pixel shader.
std::vector<Slot> exportBlock(Shader& s) {
  std::vector<uint32_t> targets;
  if (s.pixel) {
    targets.push_back(0);
    for (uint32_t target = 1; target < 4; ++target) {
      if (s.rng.percent(20)) targets.push_back(target);
    }
    if (targets.size() > 1) s.note(Feature::kExportColorTargets);
    if (s.rng.percent(20)) {
      targets.push_back(kExportDepth);
      s.note(Feature::kExportDepth);
    }
  } else {
    targets.push_back(kExportPosition);
    s.note(Feature::kExportPosition);
    for (const auto& [semantic, reg] : s.interpolators) targets.push_back(reg);
    if (s.rng.percent(20)) {
      targets.push_back(s.rng.below(16));  // linked or not
      bool linked = false;
      for (const auto& entry : s.interpolators) linked = linked || entry.second == targets.back();
      if (!linked) s.note(Feature::kExportUnlinked);
    }
    if (s.rng.percent(15)) {
      targets.push_back(kExportMisc);
      s.note(Feature::kExportMisc);
    }
  }
  if (s.rng.percent(6)) {
    targets.push_back(kExportMemory0 + s.rng.below(6));
    s.note(Feature::kExportMemory);
  }
  s.rng.shuffle(targets);
  std::vector<Slot> slots;
  for (uint32_t reg : targets) slots.push_back(randomExport(s, reg));
  return slots;
}

// Blocks of at most 7 instructions: the exports may be more than one holds.
void addExports(Shader& s, CfProgram& p, bool end) {
  std::vector<Slot> exports = exportBlock(s);
  while (!exports.empty()) {
    size_t n = std::min<size_t>(exports.size(), 7);
    std::vector<Slot> block(exports.begin(), exports.begin() + long(n));
    exports.erase(exports.begin(), exports.begin() + long(n));
    bool last = exports.empty();
    p.block(last && end ? Cf::execEnd() : Cf::exec(), block);
  }
}

void straightProgram(Shader& s, CfProgram& p) {
  uint32_t blocks = s.rng.between(0, 3);
  for (uint32_t i = 0; i < blocks; ++i) p.block(Cf::exec(), randomBlock(s));
  addExports(s, p, true);
}

void structuredProgram(Shader& s, CfProgram& p) {
  structuredBody(s, p, 0, false);
  bool end = s.rng.percent(80);
  if (!end) s.note(Feature::kFallsOffTheEnd);
  addExports(s, p, end);
}

void generalProgram(Shader& s, CfProgram& p) {
  // A vertex fetch of r0.x, a write to r0 and a jump back over both: the
  // second run of the fetch must see the new r0.
  if (!s.pixel && s.rng.percent(30)) {
    uint32_t start = p.next();
    p.block(Cf::exec(), {VertexFetch().source(0, 'x').dest(randomRegister(s), "xyzw"), randomAlu(s)});
    ++s.vertexFetches;
    s.vertexFetchSeen = true;
    p.block(Cf::exec(), {Alu().vectorOp(kVectorAdd).dest(0, "x").src(1, Temp(0)).src(2, randomConstant(s))});
    p.add(Cf::jump(start).predicated(s.rng.percent(50)));
    s.note(Feature::kVertexFetch);
    s.note(Feature::kFetchRerunAfterR0Write);
    s.note(Feature::kBackwardJump);
  }
  structuredBody(s, p, 0, true);
  if (s.rng.percent(50)) addGeneralItem(s, p);
  // Something general for certain: a call.
  s.subroutineCalls.push_back(p.add(Cf::call(0).unconditional()));
  s.note(Feature::kCall);
  addExports(s, p, true);
  // The subroutines: one block each, the second sometimes called from the first.
  uint32_t first = p.next();
  p.block(Cf::exec(), randomBlock(s));
  std::vector<uint32_t> nested;
  if (s.rng.percent(40)) nested.push_back(p.add(Cf::call(0).predicated(s.rng.percent(50))));
  p.add(Cf::ret());
  s.note(Feature::kReturn);
  uint32_t second = p.next();
  p.block(Cf::exec(), randomBlock(s));
  p.add(Cf::ret());
  for (uint32_t call : s.subroutineCalls) p.setAddress(call, s.rng.percent(70) ? first : second);
  for (uint32_t call : nested) p.setAddress(call, second);
}

// A literal register holding one special value in all four components,
// read by a special function and, in a pixel shader, differentiated: the
// host compiler folds both, and its validator has rules for what they may
// fold to.
void specialValueBlock(Shader& s, CfProgram& p) {
  static const std::vector<SpecialValue> kStrict = [] {
    std::vector<SpecialValue> values;
    for (const SpecialValue& v : kSpecialValues) {
      if (v.feature != Feature::kCount) values.push_back(v);
    }
    return values;
  }();
  const SpecialValue& value = s.rng.pick(kStrict);
  uint32_t reg = s.rng.below(256);
  s.uniformLiterals[reg] = value.bits;
  s.note(value.feature);
  if (std::find(s.literalRegisters.begin(), s.literalRegisters.end(), reg) == s.literalRegisters.end()) {
    s.literalRegisters.push_back(reg);
  }
  static const std::vector<uint32_t> kFunctions = {kScalarLog, kScalarLogClamp, kScalarLog, kScalarLogClamp, kScalarRcp, kScalarRcpClamp,
                                                   kScalarRcpFixed, kScalarRsq, kScalarRsqClamp, kScalarRsqFixed, kScalarSqrt, kScalarExp};
  uint32_t copy = randomRegister(s);
  std::vector<Slot> slots = {Alu()
                                 .vectorOp(kVectorMax)
                                 .dest(copy, "xyzw")
                                 .src(1, Const(reg))
                                 .src(2, Const(reg))
                                 .scalarOp(s.rng.pick(kFunctions))
                                 .scalarDest(randomRegister(s), "x")
                                 .src(3, Const(reg).swizzle(randomSwizzle(s)))};
  if (s.pixel && s.rng.percent(50)) {
    slots.push_back(TextureFetch(kFetchGetGradients).source(copy, "xy").dest(randomRegister(s)));
  }
  p.block(Cf::exec(), slots);
  s.note(Feature::kSpecialValueIntoFunction);
}

// Programs that can never reach their end; the endless part comes first or
// after some code.
void endlessProgram(Shader& s, CfProgram& p) {
  // With nothing before it, the compiler can prove the loop endless.
  bool first = s.rng.percent(60);
  if (!first) p.block(Cf::exec(), randomBlock(s));
  switch (s.rng.below(5)) {
    case 0: {  // a jump to itself
      if (!first) addExports(s, p, false);
      uint32_t self = p.next();
      p.add(Cf::jump(self).unconditional());
      addExports(s, p, true);
      s.note(Feature::kUnconditionalJump);
      break;
    }
    case 1: {  // a call to itself
      if (!first) addExports(s, p, false);
      uint32_t self = p.next();
      p.add(Cf::call(self).unconditional());
      addExports(s, p, true);
      s.note(Feature::kCall);
      break;
    }
    case 2:  // back to the start after the exports, no end
      addExports(s, p, false);
      p.add(Cf::jump(0).unconditional());
      s.note(Feature::kUnconditionalJump);
      break;
    case 3: {  // back on a literal bool that always takes it
      uint32_t number = s.rng.pick(s.literalBools);
      addExports(s, p, false);
      p.add(Cf::jump(s.rng.below(p.next())).boolConstant(number, s.boolValues[number]));
      addExports(s, p, true);
      s.note(Feature::kBoolLiteral);
      break;
    }
    default: {  // a loop whose body jumps back to its own start
      uint32_t constant = randomLoopConstant(s);
      uint32_t start = p.add(Cf::loopStart(0, constant));
      p.block(Cf::exec(), randomBlock(s));
      addExports(s, p, false);
      p.add(Cf::jump(start + 1).unconditional());
      uint32_t end = p.add(Cf::loopEnd(start + 1, constant));
      p.setAddress(start, end + 1);
      addExports(s, p, true);
      s.note(Feature::kLoop);
      s.note(Feature::kUnconditionalJump);
    }
  }
  s.note(Feature::kBackwardJump);
  s.note(Feature::kEndless);
}

// Loops and forward jumps nested deeper than 64 levels, opened in order
// and closed in reverse, with small blocks at some levels.
void deepProgram(Shader& s, CfProgram& p, uint32_t loopPercent) {
  // Past 64 levels, and often past the 256 brackets a compiler allows.
  uint32_t depth = s.rng.percent(40) ? s.rng.between(65, 128) : s.rng.between(257, 400);
  struct Open {
    bool loop;
    uint32_t index;
    uint32_t constant;
  };
  std::vector<Open> open;
  uint32_t loops = 0, jumps = 0;
  for (uint32_t level = 0; level < depth; ++level) {
    if (s.rng.percent(8)) p.block(Cf::exec(), randomBlock(s, 2));
    if (s.rng.percent(loopPercent)) {
      uint32_t constant = s.rng.pick(s.literalLoops);
      open.push_back({true, p.add(Cf::loopStart(0, constant)), constant});
      ++loops;
    } else {
      open.push_back({false, p.add(conditionalJump(s)), 0});
      ++jumps;
    }
  }
  p.block(Cf::exec(), randomBlock(s));
  while (!open.empty()) {
    Open o = open.back();
    open.pop_back();
    if (o.loop) {
      uint32_t end = p.add(Cf::loopEnd(o.index + 1, o.constant));
      p.setAddress(o.index, end + 1);
    } else {
      p.setAddress(o.index, p.next());
    }
    if (s.rng.percent(8)) p.block(Cf::exec(), randomBlock(s, 2));
  }
  if (loops > 0) s.note(Feature::kLoop);
  if (loops > 1) s.note(Feature::kNestedLoops);
  if (jumps > 0) s.note(Feature::kForwardJump);
  if (loops > 64) s.note(Feature::kDeepLoops);
  if (jumps > 64) s.note(Feature::kDeepJumps);
  addExports(s, p, true);
}

// ---------------------------------------------------------------------------
// Refused containers: one fault each, placed in the first block (or the
// bindings), with the exact message the translator must give. "{slot}" in
// a message stands for the faulty instruction's slot.

struct Refusal {
  std::string message;
  bool needsSlot = false;
  bool skipFirstVertexBinding = false;  // the faulty fetch stays unbound
};

Refusal refuseAluOpcode(Shader& s, CfProgram& p) {
  Alu alu = randomAlu(s);
  if (s.rng.percent(50)) {
    uint32_t op = s.rng.percent(30) ? 41 : s.rng.between(51, 63);
    alu.scalarOp(op);
  } else {
    alu.vectorOp(s.rng.between(30, 31));
  }
  p.block(Cf::exec(), {alu});
  return {"unknown ALU opcode at {slot}", true};
}

Refusal refuseFetchOpcode(Shader& s, CfProgram& p) {
  static const std::vector<uint32_t> kUnknown = {2, 3, 7, 15, 20, 23, 27, 31};
  uint32_t op = s.rng.pick(kUnknown);
  p.block(Cf::exec(), {TextureFetch(op).source(randomRegister(s), "xy").dest(randomRegister(s))});
  return {"unknown fetch opcode " + std::to_string(op) + " at {slot}", true};
}

Refusal refuseExport(Shader& s, CfProgram& p) {
  uint32_t reg = 0;
  if (s.pixel) {
    static const std::vector<uint32_t> kNotPixel = {4, 15, 16, 31, 38, 60, 62, 63};
    reg = s.rng.pick(kNotPixel);
    p.block(Cf::exec(), {randomExport(s, reg)});
    return {"pixel shader export to register " + std::to_string(reg), false};
  }
  static const std::vector<uint32_t> kNotVertex = {16, 20, 31, 38, 50, 61};
  reg = s.rng.pick(kNotVertex);
  p.block(Cf::exec(), {randomExport(s, reg)});
  return {"export to unknown register " + std::to_string(reg), false};
}

Refusal refuseVertexFetch(Shader& s, CfProgram& p) {
  if (s.pixel || s.rng.percent(50)) {
    // Pixel shaders have no vertex elements at all.
    p.block(Cf::exec(), {VertexFetch().source(0, 'x').dest(1)});
    return {"vfetch at {slot} has no vertex element binding", true, true};
  }
  p.block(Cf::exec(), {VertexFetch().source(0, 'x').dest(1).mini()});
  return {"vfetch_mini at {slot} without a previous vfetch_full", true};
}

Refusal refuseSamplers(Shader& s, CfProgram& p) {
  // 33 fetches that differ in their sampler key.
  std::vector<Slot> slots;
  for (uint32_t i = 0; i < 33; ++i) {
    slots.push_back(TextureFetch().fetchConstant(i % 32).mipFilter(i / 32).source(randomRegister(s), "xy"));
    if (slots.size() == 6 || i == 32) {
      p.block(Cf::exec(), slots);
      slots.clear();
    }
  }
  return {"more than 32 sampler bindings"};
}

Refusal refuseVertexBindings(Shader& s, CfProgram& p) {
  std::vector<Slot> slots;
  for (uint32_t i = 0; i < 17; ++i) {
    slots.push_back(VertexFetch().source(0, 'x').dest(randomRegister(s)));
    if (slots.size() == 6 || i == 16) {
      p.block(Cf::exec(), slots);
      slots.clear();
    }
  }
  return {"more than 16 vertex bindings"};
}

Refusal refuseInterpolator(Shader& s, CfProgram& p) {
  p.block(Cf::exec(), randomBlock(s, 2));
  // NORMAL, BLENDWEIGHT, POSITION0 and TEXCOORD16 have no slot.
  static const std::vector<std::pair<Semantic, const char*>> kUnsupported = {
      {{kUsageNormal, 0}, "NORMAL0"}, {{kUsageBlendWeight, 2}, "BLENDWEIGHT2"},
      {{kUsagePosition, 0}, "POSITION0"}, {{kUsageColor, 2}, "COLOR2"}};
  if (!s.pixel && s.rng.percent(40)) {
    // A second claim on a slot: TEXCOORD15 and FOG0 share one.
    s.interpolators.push_back({{kUsageTexcoord, 15}, 14});
    s.interpolators.push_back({{kUsageFog, 0}, 15});
    return {"interpolator slot collision FOG0"};
  }
  const auto& [semantic, name] = s.rng.pick(kUnsupported);
  s.interpolators.push_back({semantic, 15});
  return {std::string("unsupported interpolator semantic ") + name};
}

using RefusalMaker = Refusal (*)(Shader&, CfProgram&);

struct RefusalKind {
  RefusalMaker make;
  bool vertexOnly;
};

constexpr RefusalKind kRefusals[] = {
    {refuseAluOpcode, false},   {refuseFetchOpcode, false}, {refuseExport, false},        {refuseVertexFetch, false},
    {refuseSamplers, false},    {refuseVertexBindings, true}, {refuseInterpolator, false},
};

// ---------------------------------------------------------------------------
// Shader set-up: registers, constants, interpolators

void chooseConstants(Shader& s) {
  uint32_t literals = uint32_t(s.rng.weighted({10, 30, 30, 30})) * 3;  // 0, 3, 6 or 9 registers
  for (uint32_t i = 0; i < literals; ++i) s.literalRegisters.push_back(s.rng.below(256));
  std::sort(s.literalRegisters.begin(), s.literalRegisters.end());
  s.literalRegisters.erase(std::unique(s.literalRegisters.begin(), s.literalRegisters.end()), s.literalRegisters.end());
  uint32_t ranges = s.rng.below(3);
  for (uint32_t i = 0; i < ranges; ++i) s.declaredFloats.push_back({s.rng.below(240), s.rng.between(1, 16)});

  uint32_t base = s.pixel ? 128 : 0;
  for (uint32_t i = 0; i < 3; ++i) s.literalBools.push_back(base + s.rng.below(32));        // word 0 of the stage
  for (uint32_t i = 0; i < 3; ++i) s.declaredBools.push_back(base + 32 + s.rng.below(16));  // declared range
  for (uint32_t i = 0; i < 2; ++i) s.plainBools.push_back(base + 64 + s.rng.below(64));    // neither
  std::vector<uint32_t> loops = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  s.rng.shuffle(loops);
  s.literalLoops.assign(loops.begin(), loops.begin() + 4);
  s.rendererLoops.assign(loops.begin() + 4, loops.begin() + 6);
  s.fetchConstants = {s.rng.below(32), s.rng.below(32), s.rng.below(4)};
}

// A loop constant: iteration count (mostly small, sometimes none), start
// and a signed step.
uint32_t randomLoopValue(Shader& s, bool deep) {
  uint32_t count = deep ? s.rng.between(1, 2) : s.rng.percent(10) ? 0 : s.rng.between(1, 6);
  uint32_t start = s.rng.below(16);
  uint32_t step = uint32_t(s.rng.signedBetween(-2, 3)) & 0xFFu;
  return count | start << 8 | step << 16;
}

uint32_t randomLiteralBits(Shader& s) {
  if (s.rng.percent(45)) {
    const SpecialValue& v = kSpecialValues[s.rng.below(std::size(kSpecialValues))];
    s.note(v.feature);
    return v.bits;
  }
  uint32_t sign = s.rng.below(2) << 31;
  uint32_t exponent = s.rng.between(120, 134) << 23;
  return sign | exponent | (s.rng.bits32() & 0x7FFFFFu);
}

// Vertex shaders: up to eight interpolators on distinct slots; now and then
// two on one register. Pixel shaders: up to eight, maybe the position.
void chooseInterpolators(Shader& s) {
  std::vector<Semantic> pool;
  for (uint8_t i = 0; i < 16; ++i) pool.push_back({kUsageTexcoord, i});
  pool.push_back({kUsageColor, 0});
  pool.push_back({kUsageColor, 1});
  pool.push_back({kUsagePosition, 1});
  pool.push_back({kUsagePosition, 2});
  pool.push_back({kUsageFog, 0});
  s.rng.shuffle(pool);
  std::vector<uint32_t> registers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  s.rng.shuffle(registers);
  uint32_t count = uint32_t(s.rng.weighted({10, 25, 25, 15, 10, 5, 5, 3, 2}));
  bool fogTaken = false, texcoord15Taken = false;
  for (const Semantic& semantic : pool) {
    if (s.interpolators.size() == count) break;
    bool fog = semantic.usage == kUsageFog;
    bool texcoord15 = semantic.usage == kUsageTexcoord && semantic.usageIndex == 15;
    if ((fog && texcoord15Taken) || (texcoord15 && fogTaken)) continue;
    fogTaken = fogTaken || fog;
    texcoord15Taken = texcoord15Taken || texcoord15;
    s.interpolators.push_back({semantic, registers[s.interpolators.size()]});
  }
  if (!s.interpolators.empty()) s.note(Feature::kInterpolators);
  if (!s.pixel && s.interpolators.size() >= 2 && s.rng.percent(15)) {
    s.interpolators.back().second = s.interpolators.front().second;
    s.note(Feature::kInterpolatorsShareRegister);
  }
  if (s.pixel && s.rng.percent(20)) {
    s.readsPosition = true;
    s.note(Feature::kPixelPosition);
  }
}

// ---------------------------------------------------------------------------
// The container

ContainerBuilder buildContainer(Shader& s, const Microcode& code, bool skipFirstVertexBinding) {
  ContainerBuilder builder = s.pixel ? ContainerBuilder::pixel() : ContainerBuilder::vertex();
  builder.microcode(code.words());
  bool skip = skipFirstVertexBinding;
  for (uint32_t slot : vertexFetchSlots(code)) {
    if (skip) {
      skip = false;
      continue;
    }
    builder.vertexFetch(uint16_t(slot), uint8_t(s.rng.below(14)), uint8_t(s.rng.below(16)));
  }
  for (const auto& [semantic, reg] : s.interpolators) builder.interpolator(semantic.usage, semantic.usageIndex, uint8_t(reg));
  if (s.readsPosition) builder.readsVPos();

  for (uint32_t reg : s.literalRegisters) {
    std::array<uint32_t, 4> bits{};
    for (uint32_t& b : bits) b = randomLiteralBits(s);
    if (s.uniformLiterals.count(reg)) bits.fill(s.uniformLiterals[reg]);
    builder.floatLiteralBits(uint16_t(reg), bits);
  }
  if (!s.literalRegisters.empty()) s.note(Feature::kLiteralConstants);
  for (const auto& [first, count] : s.declaredFloats) {
    builder.floatConstant("g_Vectors" + std::to_string(first), uint16_t(first), uint16_t(count));
    s.note(Feature::kDeclaredFloatConstants);
  }
  for (uint32_t constant : s.fetchConstants) {
    if (s.rng.percent(50)) builder.samplerConstant("g_Texture" + std::to_string(constant), uint16_t(constant));
  }

  // Bools: the literal ones in the stage's first word (the declared and the
  // plain ones lie outside it), the declared ones in the constant table.
  uint32_t base = s.pixel ? 128 : 0;
  uint32_t word = 0;
  for (const auto& [number, value] : s.boolValues) {
    if (value) word |= 1u << (number - base);
  }
  builder.boolWords(base / 32, {word});
  for (uint32_t number : s.declaredBools) builder.boolConstant("g_Switch" + std::to_string(number), uint16_t(number - base));

  for (uint32_t number : s.literalLoops) builder.loopWords(number, {s.loopValues[number]});
  return builder;
}

void noteMicrocode(const Microcode& code, CorpusCoverage& coverage) {
  std::vector<uint32_t> words = code.words();
  for (const Cf& cf : code.controlFlow()) {
    CfWord w = cf.word();
    coverage.controlFlowOpcodes.insert(w.opcode());
    if (!w.isExec()) continue;
    for (uint32_t k = 0; k < w.execCount(); ++k) {
      size_t at = size_t(w.execAddress() + k) * 3;
      if (at + 2 >= words.size()) continue;
      if (((w.execSequence() >> (2 * k)) & 1u) != 0) {
        FetchWords f{words[at], words[at + 1], words[at + 2]};
        coverage.fetchOpcodes.insert(f.opcode());
        if (f.opcode() == kFetchTexture) coverage.textureDimensions.insert(f.dimension());
      } else {
        AluWords a{words[at], words[at + 1], words[at + 2]};
        coverage.vectorOpcodes.insert(a.vectorOpcode());
        coverage.scalarOpcodes.insert(a.scalarOpcode());
      }
    }
  }
}

std::string indexText(uint32_t index) {
  std::string text = std::to_string(index);
  return std::string(text.size() < 5 ? 5 - text.size() : 0, '0') + text;
}

}  // namespace

const char* featureName(Feature feature) { return kFeatureNames[size_t(feature)]; }

RandomShader randomShader(uint64_t seed, uint32_t index, CorpusCoverage* coverage) {
  Random rng(splitMix(seed ^ splitMix(index)));
  const ShapeInfo& shape = shapeOf(seed, index);
  Shader s{rng};
  s.pixel = rng.percent(50);
  s.note(s.pixel ? Feature::kPixelShader : Feature::kVertexShader);
  s.registers = rng.between(2, 16);
  s.relativeTemps = rng.percent(20);
  s.relativeConstants = rng.percent(25);
  s.predication = rng.percent(50);
  chooseConstants(s);
  bool deep = shape.shape == Shape::kDeepLoops || shape.shape == Shape::kDeepJumps || shape.shape == Shape::kDeepMixed;
  for (uint32_t number : s.literalLoops) s.loopValues[number] = randomLoopValue(s, deep);
  for (uint32_t number : s.literalBools) s.boolValues[number] = rng.percent(50);

  RandomShader result;
  result.seed = seed;
  result.index = index;
  result.pixel = s.pixel;

  CfProgram p;
  Refusal refusal;
  if (shape.shape == Shape::kRefused) {
    const RefusalKind* kind = nullptr;
    do {
      kind = &kRefusals[rng.below(std::size(kRefusals))];
    } while (kind->vertexOnly && s.pixel);
    // The fault comes first, so nothing before it in the walk can hide it;
    // the rest of the program is ordinary.
    s.allowVertexFetch = false;
    refusal = kind->make(s, p);
    s.note(Feature::kRejected);
  }
  if (shape.shape != Shape::kRefused || refusal.message.find("interpolator") == std::string::npos) {
    chooseInterpolators(s);
  }
  if (shape.shape != Shape::kEndless && rng.percent(30)) specialValueBlock(s, p);
  switch (shape.shape) {
    case Shape::kStraight:
      straightProgram(s, p);
      break;
    case Shape::kStructured:
    case Shape::kRefused:
      structuredProgram(s, p);
      break;
    case Shape::kGeneral:
      generalProgram(s, p);
      break;
    case Shape::kEndless:
      endlessProgram(s, p);
      break;
    case Shape::kDeepLoops:
      deepProgram(s, p, 100);
      break;
    case Shape::kDeepJumps:
      deepProgram(s, p, 0);
      break;
    case Shape::kDeepMixed:
      deepProgram(s, p, 50);
      break;
  }
  switch (shape.shape) {
    case Shape::kStraight:
    case Shape::kStructured:
      result.form = ExpectedForm::kStructured;
      s.note(Feature::kStructuredForm);
      break;
    case Shape::kGeneral:
    case Shape::kEndless:
      result.form = ExpectedForm::kGeneral;
      s.note(Feature::kGeneralForm);
      break;
    default:
      result.form = ExpectedForm::kEither;
  }

  Microcode code = p.assemble();
  result.expectedError = refusal.message;
  if (refusal.needsSlot) {
    size_t at = result.expectedError.find("{slot}");
    result.expectedError.replace(at, 6, std::to_string(code.controlFlowSlots()));
  }
  result.bytes = buildContainer(s, code, refusal.skipFirstVertexBinding).build();
  result.name = "r" + std::to_string(seed) + "-" + indexText(index) + (s.pixel ? "-ps-" : "-vs-") + shape.name;

  if (coverage) {
    noteMicrocode(code, *coverage);
    for (size_t f = 0; f < size_t(Feature::kCount); ++f) {
      if (s.features.test(f)) ++coverage->shaders[f];
    }
  }
  return result;
}

std::vector<std::string> coverageGaps(const CorpusCoverage& coverage) {
  std::vector<std::string> gaps;
  for (uint32_t op = 0; op < kVectorOpcodeCount; ++op) {
    if (!coverage.vectorOpcodes.count(op)) gaps.push_back("vector opcode " + std::to_string(op) + " " + kVectorNames[op]);
  }
  for (uint32_t op = 0; op < kScalarOpcodeCount; ++op) {
    if (isAcceptedScalar(op) && !coverage.scalarOpcodes.count(op)) {
      gaps.push_back("scalar opcode " + std::to_string(op) + " " + kScalarNames[op]);
    }
  }
  for (const NamedCode& fetch : kFetchOpcodes) {
    if (!coverage.fetchOpcodes.count(fetch.code)) {
      gaps.push_back("fetch opcode " + std::to_string(fetch.code) + " " + fetch.name);
    }
  }
  for (uint32_t d = 0; d < 4; ++d) {
    if (!coverage.textureDimensions.count(d)) gaps.push_back(std::string("texture dimension ") + kDimensionNames[d]);
  }
  for (uint32_t op = 0; op < 16; ++op) {
    if (!coverage.controlFlowOpcodes.count(op)) {
      gaps.push_back("control-flow opcode " + std::to_string(op) + " " + kControlFlowNames[op]);
    }
  }
  for (size_t f = 0; f < size_t(Feature::kCount); ++f) {
    if (coverage.shaders[f] == 0) gaps.push_back(std::string("feature: ") + kFeatureNames[f]);
  }
  return gaps;
}

}  // namespace quillwork::test
