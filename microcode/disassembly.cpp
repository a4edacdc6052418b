/*
 * Turns a shader container into a text listing and gives one-line spellings of control-flow, ALU
 * and fetch instructions. disassembleContainer writes the container's facts, runs the analysis,
 * writes its verdict, then lets MicrocodeListing walk the control flow, printing the block of each
 * exec instruction beneath it and the slots no exec reached at the end. Control-flow and fetch
 * lines keep a mask of the bits they have spelled out and append the rest as raw hex, while ALU
 * lines use named flags for bits their operands do not show. Those masks are built once by probing
 * the field readers and shared through function-local statics. Output is appended to a single
 * string, so the order of the calls is the order of the text.
 */
#include "microcode/disassembly.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <iterator>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "container/container_reader.h"
#include "container/shader_program.h"
#include "microcode/control_flow_split.h"
#include "microcode/exec_block.h"
#include "microcode/microcode_analysis.h"
#include "microcode/mnemonics.h"

namespace quillwork {
namespace {

constexpr std::string_view kComponents = "xyzw";
// The character of each fetch destination swizzle code.
constexpr std::string_view kDestCodes = "xyzw016_";
// Indexed by the dimension field itself in textureFetchOptions, so the order of the names is the
// field's encoding.
constexpr std::array<std::string_view, 4> kDimensions = {"1d", "2d", "3d", "cube"};

// ---------------------------------------------------------------------------
// The bits a line names
//
// Found by setting one bit at a time and asking the field's reader, so every
// position stays written once, in microcode_fields.h. What a line does not
// name it writes as raw bits.

template <typename Read>
uint64_t cfBits(Read read) {
  // Probing works for readers that give zero while their own bits are clear and something nonzero
  // for each of their bits set alone. A field in bits 4 and 5 answers only to the probes 0x10 and
  // 0x20, so its mask is 0x30. A reader that added a bias to its field would answer to every probe
  // and claim the whole word.
  uint64_t mask = 0;
  for (unsigned b = 0; b < 48; ++b) {
    if (std::invoke(read, CfWord{uint64_t(1) << b})) mask |= uint64_t(1) << b;
  }
  return mask;
}

// The masks controlFlowLine subtracts from an instruction to find its raw bits. Fields that are
// printed together share one mask; fields that only some forms print have their own, so that each
// form can claim just what it wrote.
struct CfBits {
  uint64_t opcode = cfBits(&CfWord::opcode);
  uint64_t execFields = cfBits(&CfWord::execAddress) | cfBits(&CfWord::execCount) | cfBits(&CfWord::execSequence);
  uint64_t boolConstant = cfBits(&CfWord::boolConstant);
  uint64_t condition = cfBits(&CfWord::condition);
  uint64_t loopFields = cfBits(&CfWord::loopAddress) | cfBits(&CfWord::loopConstant);
  uint64_t keepLoopIndex = cfBits(&CfWord::keepLoopIndex);
  uint64_t predicatedBreak = cfBits(&CfWord::predicatedBreak);
  uint64_t jumpAddress = cfBits(&CfWord::jumpAddress);
  uint64_t unconditional = cfBits(&CfWord::unconditional);
  uint64_t predicated = cfBits(&CfWord::predicated);
};

// The static is filled on the first call, so the probing runs once rather than for each line.
const CfBits& cfNamed() {
  static const CfBits bits;
  return bits;
}

using SlotBits = std::array<uint32_t, 3>;

// The same probing over a fetch instruction's three words, 96 probes in all. The result keeps one
// mask per word, so a field split across words gets bits in each of them.
template <typename Read>
SlotBits fetchBits(Read read) {
  SlotBits mask{};
  for (unsigned w = 0; w < 3; ++w) {
    for (unsigned b = 0; b < 32; ++b) {
      SlotBits probe{};
      probe[w] = 1u << b;
      if (std::invoke(read, FetchWords{probe[0], probe[1], probe[2]})) mask[w] |= 1u << b;
    }
  }
  return mask;
}

// ORs the masks word by word; fields that overlap do no harm.
SlotBits unite(std::initializer_list<SlotBits> parts) {
  SlotBits all{};
  for (const SlotBits& part : parts) {
    for (unsigned w = 0; w < 3; ++w) all[w] |= part[w];
  }
  return all;
}

// What every fetch line names: its mnemonic, registers, swizzles and guard.
SlotBits commonFetchBits() {
  // The predicate condition belongs here because fetchLine shows it either way: inside the guard
  // as (p0) or (!p0) when the fetch is predicated, and as cond when it is set without a guard.
  return unite({fetchBits(&FetchWords::opcode), fetchBits(&FetchWords::sourceRegister),
                fetchBits(&FetchWords::sourceRelative), fetchBits(&FetchWords::destRegister),
                fetchBits(&FetchWords::destRelative), fetchBits(&FetchWords::fetchConstant),
                fetchBits(&FetchWords::destSwizzle), fetchBits(&FetchWords::predicated),
                fetchBits(&FetchWords::predicateCondition)});
}

// Must stay in step with fetchLine and vertexFetchOptions. A field printed there but absent here
// would appear a second time as raw bits; a field listed here but not printed would vanish from
// the listing.
const SlotBits& vertexFetchNamed() {
  static const SlotBits bits = unite({commonFetchBits(), fetchBits(&FetchWords::sourceComponent),
                                      fetchBits(&FetchWords::indexRounded), fetchBits(&FetchWords::isMiniFetch)});
  return bits;
}

// The counterpart for textureFetchOptions, under the same rule. Fields that are left out of the
// line when zero can still be listed, since a zero field has no bits to lose.
const SlotBits& textureFetchNamed() {
  static const SlotBits bits = unite(
      {commonFetchBits(), fetchBits(&FetchWords::sourceSwizzle), fetchBits(&FetchWords::unnormalizedCoordinates),
       fetchBits(&FetchWords::magFilter), fetchBits(&FetchWords::minFilter), fetchBits(&FetchWords::mipFilter),
       fetchBits(&FetchWords::anisoFilter), fetchBits(&FetchWords::volMagFilter), fetchBits(&FetchWords::volMinFilter),
       fetchBits(&FetchWords::computedLod), fetchBits(&FetchWords::registerLod),
       fetchBits(&FetchWords::registerGradients), fetchBits(&FetchWords::lodBias), fetchBits(&FetchWords::dimension),
       fetchBits(&FetchWords::offsetX), fetchBits(&FetchWords::offsetY), fetchBits(&FetchWords::offsetZ)});
  return bits;
}

// ---------------------------------------------------------------------------
// Operands

std::string registerText(char letter, uint32_t number, bool relative) {
  return relative ? fmt::format("{}[{}+aL]", letter, number) : fmt::format("{}{}", letter, number);
}

// Bit 0 is x and bit 3 is w, so mask 5 gives "xz". An empty mask becomes "_" to keep a visible
// component after the dot.
std::string maskText(uint32_t mask) {
  std::string text;
  for (unsigned i = 0; i < 4; ++i) {
    if (bit(mask, i)) text += kComponents[i];
  }
  return text.empty() ? "_" : text;
}

// The notation repeats the last letter of a short swizzle ("xy" is "xyyy"),
// so trailing repeats are dropped, and the identity is not written at all.
std::string shortSwizzle(std::string letters, std::string_view identity) {
  // With identity "xyzw", "xyzw" gives no suffix, "xyyy" shrinks to ".xy" and "xxxx" to ".x". An
  // empty identity matches no real swizzle, so the suffix is then always written.
  if (letters == identity) return "";
  while (letters.size() > 1 && letters[letters.size() - 1] == letters[letters.size() - 2]) letters.pop_back();
  return "." + letters;
}

std::string aluSwizzle(uint32_t swizzle) {
  std::string letters;
  for (unsigned i = 0; i < 4; ++i) letters += kComponents[swizzleComponent(swizzle, i)];
  return shortSwizzle(letters, "xyzw");
}

// An inclusive range of export registers that share a name.
struct ExportName {
  uint32_t first;
  uint32_t last;
  std::string_view name;  // numbered from first when the range has more than one register
};

constexpr ExportName kPixelExports[] = {
    {kExportColor0, kExportColor0 + 3, "oC"},
    {kExportMemory0, kExportMemoryLast, "oMem"},
    {kExportDepth, kExportDepth, "oDepth"},
};
constexpr ExportName kVertexExports[] = {
    {kExportMemory0, kExportMemoryLast, "oMem"},
    {kExportPosition, kExportPosition, "oPos"},
    {kExportMisc, kExportMisc, "oMisc"},
};

// A relative export keeps the plain o[n+aL] form, because the register it reaches depends on aL
// and a fixed name could be wrong. Otherwise the stage's table is searched: kExportColor0 + 2 in a
// pixel shader is "oC2", a range of one register gives its bare name, and a register in no range
// falls back to o and its number.
std::string exportText(uint32_t reg, bool relative, bool isPixelShader) {
  if (relative) return registerText('o', reg, true);
  std::span<const ExportName> names = isPixelShader ? std::span<const ExportName>(kPixelExports) : kVertexExports;
  for (const ExportName& e : names) {
    if (reg < e.first || reg > e.last) continue;
    return e.first == e.last ? std::string(e.name) : fmt::format("{}{}", e.name, reg - e.first);
  }
  return registerText('o', reg, false);
}

// ---------------------------------------------------------------------------
// ALU

bool sourceIsBlank(const AluWords& a, unsigned k) {
  // Compares the raw swizzle bits, not the letters they stand for: a source counts as blank only
  // when it selects constant 0 with an all-zero swizzle and no negation.
  return !a.selectsTemporary(k) && a.registerByte(k) == 0 && a.swizzle(k) == 0 && !a.negate(k);
}

// The scalar half written only when it differs from the default the
// notation gives a line without one: retain_prev into r0._.
bool showsScalarHalf(const AluWords& a) {
  // In an export this bit is printed by aluFlags as zero, so it must not bring out a scalar half
  // on its own.
  bool relative = !a.exports() && a.scalarDestRelative();
  return a.scalarOpcode() != kScalarRetainPrev || a.scalarClamp() || a.scalarDest() != 0 || a.scalarWriteMask() != 0 ||
         relative;
}

// The sources a line writes: those the operations read (all three for an
// opcode that is not an instruction), and any later one that is not c0.
unsigned sourcesWritten(const AluWords& a) {
  uint32_t vector = a.vectorOpcode();
  uint32_t scalar = a.scalarOpcode();
  unsigned count = isKnownVectorOpcode(vector) ? vectorSourceCount(vector) : 3;
  if (scalar != kScalarRetainPrev && scalar != kScalarPredSetClear) count = 3;  // scalars read source 3
  // Searches from the last source down, because operands are identified by position: if source 3
  // holds something, source 2 must be written too, even when it is blank. A one-source opcode with
  // only source 2 filled returns 2.
  for (unsigned k = 3; k > count; --k) {
    if (!sourceIsBlank(a, k)) return k;
  }
  return count;
}

// The constant operands written so far, which decide the bits a constant
// shares with the others and the flags left for the bits none shows.
struct ConstantsShown {
  // How many constants have been printed: 0 means the next one takes the first relative bit,
  // anything higher the shared second bit.
  unsigned count = 0;
  // Set once a printed constant was relative, and so has already shown whether a0 or aL is the
  // address.
  bool relative = false;
};

// Must be called once per source, in ascending order, with the same ConstantsShown, because the
// relative bit depends on the constants printed before. In c, r, c the third source is the second
// constant and reads the shared bit.
std::string sourceText(const AluWords& a, unsigned k, ConstantsShown& shown) {
  uint32_t byte = a.registerByte(k);
  std::string text;
  bool absolute = false;
  if (a.selectsTemporary(k)) {
    text = registerText('r', registerNumber(byte), registerRelative(byte));
    absolute = registerAbsolute(byte);
  } else {
    // The first constant has its own relative bit; the second and third share one.
    bool relative = shown.count++ == 0 ? a.firstConstantRelative() : a.secondConstantRelative();
    shown.relative = shown.relative || relative;
    text =
        relative ? fmt::format("c[{}+{}]", byte, a.constantAddressAbsolute() ? "a0" : "aL") : fmt::format("c{}", byte);
    // One bit covers the constants of the instruction, whereas a temporary carries its absolute
    // bit in its own register byte.
    absolute = a.constantAbsolute();
  }
  // The sign goes outside the bars and the swizzle after them, as in -|c4|.x, so negation applies
  // to the absolute value.
  return fmt::format("{}{}{}", a.negate(k) ? "-" : "", absolute ? "|" + text + "|" : text, aluSwizzle(a.swizzle(k)));
}

// Flags for the bits that no written operand shows.
std::string aluFlags(const AluWords& a, const ConstantsShown& shown) {
  // Each condition is the case in which the operands could not show a set bit. With one constant
  // printed the first relative bit is visible but the second is not, hence the test for fewer than
  // two. The a0 choice is visible only in a relative constant, so without one it needs its own
  // flag.
  std::string flags;
  auto flag = [&](bool on, std::string_view name) {
    if (on) flags += fmt::format(" {}", name);
  };
  flag(a.constantAbsolute() && shown.count == 0, "cabs");
  flag(a.firstConstantRelative() && shown.count == 0, "crel1");
  flag(a.secondConstantRelative() && shown.count < 2, "crel2");
  flag(a.constantAddressAbsolute() && !shown.relative, "ca0");
  flag(a.predicateCondition() && !a.predicated(), "cond");
  flag(a.exports() && a.scalarDestRelative(), "zero");
  return flags;
}

// ---------------------------------------------------------------------------
// Fetches

std::string rawFetchBits(const FetchWords& f, const SlotBits& named) {
  // Adds a field only for a word with leftover bits: if just bit 7 of the second word is
  // unclaimed, the text is " raw1=0x80".
  std::string text;
  const uint32_t words[3] = {f.w0, f.w1, f.w2};
  for (unsigned w = 0; w < 3; ++w) {
    if (uint32_t raw = words[w] & ~named[w]) text += fmt::format(" raw{}=0x{:X}", w, raw);
  }
  return text;
}

std::string vertexFetchOptions(const FetchWords& f) {
  std::string text = fmt::format(" fc={}", f.fetchConstant());
  if (f.indexRounded()) text += " round";
  if (f.isMiniFetch()) text += " mini";
  return text;
}

// The fetch constant and dimension are always written. The numeric fields appear only when
// nonzero, so a missing one reads as 0.
std::string textureFetchOptions(const FetchWords& f) {
  std::string text = fmt::format(" fc={} dim={}", f.fetchConstant(), kDimensions[f.dimension()]);
  auto number = [&](std::string_view name, int32_t value) {
    if (value != 0) text += fmt::format(" {}={}", name, value);
  };
  auto flag = [&](bool on, std::string_view name) {
    if (on) text += fmt::format(" {}", name);
  };
  flag(f.unnormalizedCoordinates(), "unnorm");
  number("mag", int32_t(f.magFilter()));
  number("min", int32_t(f.minFilter()));
  number("mip", int32_t(f.mipFilter()));
  number("aniso", int32_t(f.anisoFilter()));
  number("volmag", int32_t(f.volMagFilter()));
  number("volmin", int32_t(f.volMinFilter()));
  number("bias", f.lodBias());
  number("offx", f.offsetX());
  number("offy", f.offsetY());
  number("offz", f.offsetZ());
  flag(f.computedLod(), "clod");
  flag(f.registerLod(), "rlod");
  flag(f.registerGradients(), "rgrad");
  return text;
}

// ---------------------------------------------------------------------------
// The listing

template <typename... Args>
void line(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  // The format string is checked at compile time, so text built at run time has to be passed as an
  // argument to "{}". Braces in a name from the file are then printed and not parsed as
  // replacement fields.
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
  out += '\n';
}

// Names and the target come from the file: bytes that would end the comment
// line or do not print are written as \xNN so the listing stays one notation.
std::string printable(std::string_view text) {
  std::string shown;
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the test below 0x20.
    // The cast prevents that, so such bytes are copied unchanged. The backslash is escaped as
    // well, which keeps a literal \x0A in a name distinct from an escaped newline.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      shown += fmt::format("\\x{:02X}", byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

// "1 slot", "2 slots".
std::string counted(size_t count, std::string_view noun) {
  return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

// Reinterprets the stored bits instead of converting the integer: 0x3F800000 is one, not
// 1065353216.
std::string floatText(uint32_t bits) { return fmt::format("{}", std::bit_cast<float>(bits)); }

// The registers a constant-table entry covers: c4, c4-c7, or c4 count 0.
std::string constantRegisters(char letter, uint32_t first, uint32_t count) {
  // Has to come before the range form, where first + count - 1 would name the register before the
  // first one, or wrap around when first is 0.
  if (count == 0) return fmt::format("{}{} count 0", letter, first);
  if (count == 1) return fmt::format("{}{}", letter, first);
  return fmt::format("{}{}-{}{}", letter, first, letter, first + count - 1);
}

void writeConstants(std::string& out, const ShaderContainer& c) {
  if (c.constants.empty()) return;
  line(out, "; constants:");
  for (const ConstantInfo& k : c.constants) {
    std::string registers;
    // The set number comes from the container; one outside the known sets has no name or letter to
    // look up, so the entry is printed with plain numbers.
    if (k.registerSet < kRegisterSetCount) {
      registers = fmt::format("{} {}", registerSetName(k.registerSet),
                              constantRegisters(registerSetLetter(k.registerSet), k.registerIndex, k.registerCount));
    } else {
      registers = fmt::format("set {} register {} count {}", k.registerSet, k.registerIndex, k.registerCount);
    }
    // A pixel shader's bools are numbered from 128 in the microcode.
    if (k.registerSet == 0 && c.isPixelShader && k.registerCount > 0) {
      // A pixel shader's table entry b3 with count 2 is also shown as b131-b132, the numbers its
      // instructions use.
      registers +=
          fmt::format(", {} in the microcode", constantRegisters('b', 128u + k.registerIndex, k.registerCount));
    }
    line(out, ";   {}: {} (class {}, type {}, {}x{}, elements {})", printable(k.name), registers, k.typeClass, k.type,
         k.rows, k.columns, k.elements);
  }
}

void writeLiterals(std::string& out, const ShaderContainer& c) {
  if (!c.floatLiterals.empty()) line(out, "; literal constants:");
  for (const FloatLiteral& f : c.floatLiterals) {
    const auto& v = f.value;
    line(out, ";   c{} = {}, {}, {}, {} (0x{:08X} 0x{:08X} 0x{:08X} 0x{:08X})", f.register_, floatText(v[0]),
         floatText(v[1]), floatText(v[2]), floatText(v[3]), v[0], v[1], v[2], v[3]);
  }
  // One mask per word of 32 bools, in the same numbering as the container's bool words: word 4
  // covers b128 to b159.
  std::array<uint32_t, 8> declared = declaredBools(c);
  if (!c.boolConstants.empty()) line(out, "; bool constants:");
  for (const ConstantWord& word : c.boolConstants) {
    // Guards the lookups in declared below, which has eight words; a higher index is reported and
    // skipped.
    if (word.index >= declared.size()) {
      line(out, ";   word {} = 0x{:08X}, past the bool constants (ignored)", word.index, word.value);
      continue;
    }
    std::string renderer;
    if (declared[word.index] != 0) renderer = fmt::format(", the renderer sets 0x{:08X}", declared[word.index]);
    line(out, ";   word {} (b{}-b{}) = 0x{:08X}{}", word.index, 32 * word.index, 32 * word.index + 31, word.value,
         renderer);
  }
  if (!c.loopConstants.empty()) line(out, "; loop constants:");
  for (const ConstantWord& word : c.loopConstants) {
    LoopConstantWord loop{word.value};
    line(out, ";   i{} = 0x{:08X}: count {}, start {}, step {}", word.index, word.value, loop.count(), loop.start(),
         loop.step());
  }
}

std::string extraText(uint8_t extra) { return extra != 0 ? fmt::format(" (extra {})", extra) : ""; }

void writeBindings(std::string& out, const ShaderContainer& c) {
  if (!c.vertexFetchBindings.empty()) line(out, "; vertex elements:");
  for (const VertexFetchBinding& b : c.vertexFetchBindings) {
    line(out, ";   slot {}: {}{}{}", b.slot, usageName(b.usage), b.usageIndex, extraText(b.extra));
  }
  if (!c.interpolators.empty()) line(out, "; interpolators:");
  for (const InterpolatorBinding& i : c.interpolators) {
    line(out, ";   r{}: {}{}{}", i.register_, usageName(i.usage), i.usageIndex, extraText(i.extra));
  }
  // The position's register number equals the interpolator count: with three interpolators, r0 to
  // r2 come before it and the line names r3.
  if (c.readsVPos) line(out, "; pixel position: r{}", c.pixelInterpolatorCount);
}

void writeFacts(std::string& out, const ShaderContainer& c) {
  line(out, "; {} shader, {}", c.isPixelShader ? "pixel" : "vertex",
       counted(c.microcode.size() / 3, "instruction slot"));
  line(out, "; virtual size {}, physical size {}, program control 0x{:08X}", c.virtualSize, c.physicalSize,
       c.programControl);
  line(out, "; microcode hash {:016X}", c.microcodeHash);
  if (!c.target.empty()) line(out, "; target {}", printable(c.target));
  writeConstants(out, c);
  writeLiterals(out, c);
  writeBindings(out, c);
}

// Either names the place where the analysis stopped or sums up what it found, followed by its
// warnings. kNoPlace marks a missing coordinate, so a failure may be reported with a control-flow
// index, a slot, both or neither, as in "at cf 2, slot 9".
void writeVerdict(std::string& out, const MicrocodeInfo& info) {
  if (!info.ok) {
    std::string place;
    if (info.errorControlFlow != MicrocodeInfo::kNoPlace) place = fmt::format(" at cf {}", info.errorControlFlow);
    if (info.errorSlot != MicrocodeInfo::kNoPlace) place += fmt::format(", slot {}", info.errorSlot);
    line(out, "; analysis stops{}: {}", place, printable(info.error));
    return;
  }
  line(out, "; analysis: {}{}, {} control flow", counted(info.tempRegisters, "temporary register"),
       info.dynamicRegisters ? " (relative addressing)" : "", info.generalControlFlow ? "general" : "structured");
  for (const std::string& warning : info.warnings) line(out, "; warning: {}", printable(warning));
}

constexpr size_t kCommentColumn = 40;

// A line of the notation with a comment after it, the comments of a block
// starting in one column.
std::string withComment(std::string text, const std::string& comment) {
  if (comment.empty()) return text;
  // Text of 30 characters is padded to 40, text of 52 to 53, so a long line still has a space
  // before its comment. The new size always exceeds the old one, so nothing is cut off.
  text.resize(std::max(text.size() + 1, kCommentColumn), ' ');
  return text + "; " + comment;
}

// Walks the microcode and appends its listing. It holds the container, the analysis result and the
// output by reference, so they must outlive it; the program is used only during construction.
class MicrocodeListing {
 public:
  // The program is the container's (makeShaderProgram), so its vertex
  // elements are the container's fetch bindings in their order.
  MicrocodeListing(const ShaderContainer& c, const ShaderProgram& program, const MicrocodeInfo& info, std::string& out)
      : c_(c),
        info_(info),
        out_(out),
        slotCount_(uint32_t(c.microcode.size() / 3)),
        listed_(slotCount_, false),
        elementOfSlot_(vertexElementOfSlot(program)) {}

  void write() {
    // Without a slot there is no control flow to split, and the slot range below would compute 0 -
    // 1. With at least one slot, splitControlFlow always returns both instructions of slot 0.
    if (slotCount_ == 0) return;
    // The reader gives whole slots; a word left over would not be a slot.
    std::vector<uint32_t> whole(c_.microcode.begin(), c_.microcode.begin() + 3 * size_t(slotCount_));
    std::vector<uint64_t> flow = splitControlFlow(whole);
    controlFlowSlots_ = uint32_t(flow.size() / 2);
    std::string slots = controlFlowSlots_ == 1 ? "slot 0" : fmt::format("slots 0-{}", controlFlowSlots_ - 1);
    line(out_, "; control flow: {}, {}", slots, counted(flow.size(), "instruction"));
    for (uint32_t s = 0; s < controlFlowSlots_; ++s) listed_[s] = true;
    for (uint32_t i = 0; i < flow.size(); ++i) writeControlFlow(i, CfWord{flow[i]});
    writeUnlistedSlots();
    // A failure with no control-flow index matches no instruction during the walk, so it is
    // reported after the listing.
    if (!info_.ok && info_.errorControlFlow == MicrocodeInfo::kNoPlace) {
      line(out_, "; analysis stops: {}", printable(info_.error));
    }
  }

 private:
  void writeControlFlow(uint32_t index, CfWord cf) {
    line(out_, "{}", withComment(controlFlowLine(cf), fmt::format("cf {}", index)));
    if (cf.isExec()) writeBlock(index, cf);
    // Only failures of the instruction as a whole are marked here, after its block; one tied to a
    // slot is marked by writeBlock right under that slot.
    if (info_.errorControlFlow == index && info_.errorSlot == MicrocodeInfo::kNoPlace) stopHere();
  }

  // Every instruction of the block at its slot, whatever the slot holds
  // otherwise: the notation accepts a slot listed twice with the same words.
  void writeBlock(uint32_t index, CfWord cf) {
    forEachExecInstruction(c_.microcode, cf, [&](const ExecInstruction& in) {
      std::string text = in.isFetch ? fetchLine(in.fetch()) : aluLine(in.alu(), c_.isPixelShader);
      line(out_, "{}", withComment(fmt::format("  @{} {}", in.slot, text), slotNote(in, in.slot - cf.execAddress())));
      // Keeps the slot out of the list of slots no exec runs.
      listed_[in.slot] = true;
      if (info_.errorControlFlow == index && info_.errorSlot == in.slot) stopHere();
      return true;
    });
    // Reports the part of the block that has no words. In microcode of 12 slots, a block at 10
    // with count 4 ends at 14 and gives "slots 12-13". A block at 20 with count 2 lies wholly
    // outside, so the maximum starts its range at 20. An empty block returns early.
    uint32_t end = cf.execAddress() + cf.execCount();
    uint32_t past = std::max(cf.execAddress(), slotCount_);
    if (past >= end) return;
    std::string slots = past + 1 == end ? fmt::format("slot {}", past) : fmt::format("slots {}-{}", past, end - 1);
    line(out_, "  ; {}: past the end of the microcode", slots);
  }

  // k: the instruction's place in its block.
  std::string slotNote(const ExecInstruction& in, uint32_t k) const {
    std::vector<std::string> notes;
    // Possible when an exec points back at slots already read as control flow: one in slot 3 with
    // address 1 leaves four control-flow slots, and its block starts inside them.
    if (in.slot < controlFlowSlots_) notes.push_back("a control-flow slot");
    if (k == 6) notes.push_back("seventh: no sequence bits, so ALU");
    if (in.isFetch) {
      // The element the translation fetches, by the analysis's rule.
      auto element = elementOfSlot_.find(in.slot);
      // The element number indexes the container's fetch bindings directly, which relies on the
      // program keeping their order.
      if (in.fetch().opcode() == kFetchVertex && element != elementOfSlot_.end()) {
        const VertexFetchBinding& b = c_.vertexFetchBindings[element->second];
        notes.push_back(fmt::format("element {}: {}{}", element->second, usageName(b.usage), b.usageIndex));
      }
    } else if (isScalarConstantOp(in.alu().scalarOpcode())) {
      // These pack a temporary's number into spare fields of source 3.
      notes.push_back(
          fmt::format("constant c{}, temporary r{}", in.alu().registerByte(3), in.alu().scalarConstantOpRegister()));
    }
    std::string text;
    for (const std::string& note : notes) text += (text.empty() ? "" : "; ") + note;
    return text;
  }

  // These slots are given as bare words because it is the exec block that tells whether a slot
  // holds an ALU or a fetch instruction. The heading is written only if such a slot exists.
  void writeUnlistedSlots() {
    bool first = true;
    for (uint32_t slot = controlFlowSlots_; slot < slotCount_; ++slot) {
      if (listed_[slot]) continue;
      if (first) line(out_, "; slots no exec runs:");
      first = false;
      const uint32_t* w = &c_.microcode[3 * size_t(slot)];
      line(out_, "  @{} words 0x{:08X} 0x{:08X} 0x{:08X}", slot, w[0], w[1], w[2]);
    }
  }

  void stopHere() { line(out_, "  ; analysis stops here: {}", printable(info_.error)); }

  const ShaderContainer& c_;
  const MicrocodeInfo& info_;
  std::string& out_;
  // Must stay declared before listed_, which is sized from it: members are initialized in
  // declaration order.
  uint32_t slotCount_;
  // Set by write() before the walk, since slotNote and writeUnlistedSlots depend on it.
  uint32_t controlFlowSlots_ = 0;
  std::vector<bool> listed_;
  std::map<uint32_t, uint32_t> elementOfSlot_;  // vertex fetch slot -> its element
};

}  // namespace

std::string controlFlowLine(CfWord cf, bool withExecFields) {
  const CfBits& bits = cfNamed();
  uint32_t op = cf.opcode();
  std::string text(controlFlowMnemonic(op));
  // Collects the bits the text accounts for. The two lambdas below add to it as they print, so
  // calling one both writes a test and claims its bits.
  uint64_t named = bits.opcode;
  auto boolTest = [&] {
    named |= bits.boolConstant | bits.condition;
    return fmt::format(" {}b{}", cf.condition() ? "" : "!", cf.boolConstant());
  };
  auto predicateTest = [&] {
    named |= bits.condition;
    return std::string(cf.condition() ? " p0" : " !p0");
  };
  if (cf.isExec()) {
    if (cf.execTestsBool()) text += boolTest();
    if (cf.execTestsPredicate()) text += predicateTest();
    if (withExecFields) {
      text += fmt::format(" addr={} count={} seq=0x{:X}", cf.execAddress(), cf.execCount(), cf.execSequence());
    }
    // Claimed even when withExecFields is false; otherwise the omitted address, count and sequence
    // would come back as raw bits.
    named |= bits.execFields;
  } else if (op == kCfLoopStart) {
    text += fmt::format(" i{} @{}{}", cf.loopConstant(), cf.loopAddress(), cf.keepLoopIndex() ? " keep" : "");
    named |= bits.loopFields | bits.keepLoopIndex;
  } else if (op == kCfLoopEnd) {
    text += fmt::format(" i{} @{}", cf.loopConstant(), cf.loopAddress());
    // The condition bit is claimed only together with a break. Set on a loop end without one, it
    // has no place in the notation and falls through to the raw bits.
    if (cf.predicatedBreak()) text += " break" + predicateTest();
    named |= bits.loopFields | bits.predicatedBreak;
  } else if (op == kCfCondCall || op == kCfCondJump) {
    // One spelling per instruction: always, else p0, else the bool constant;
    // each form names the bits the forms before it test.
    text += fmt::format(" @{}", cf.jumpAddress());
    named |= bits.jumpAddress | bits.unconditional;
    if (cf.unconditional()) {
      text += " always";
    } else if (cf.predicated()) {
      text += predicateTest();
      named |= bits.predicated;
    } else {
      text += boolTest();
      named |= bits.predicated;
    }
  }
  // Whatever the chosen form did not claim is kept here, for example a condition bit set on a jump
  // that is written as always.
  if (uint64_t raw = cf.v & ~named) text += fmt::format(" raw=0x{:X}", raw);
  return text;
}

std::string aluLine(const AluWords& a, bool isPixelShader) {
  std::string text = "alu";
  if (a.predicated()) text += a.predicateCondition() ? " (p0)" : " (!p0)";
  std::string vectorDest = a.exports() ? exportText(a.vectorDest(), a.vectorDestRelative(), isPixelShader)
                                       : registerText('r', a.vectorDest(), a.vectorDestRelative());
  text += fmt::format(" {}{} {}.{}", vectorMnemonic(a.vectorOpcode()), a.vectorClamp() ? ".sat" : "", vectorDest,
                      maskText(a.vectorWriteMask()));
  if (showsScalarHalf(a)) {
    // In an export the scalar destination's relative bit is the `zero` flag.
    text += fmt::format(", {}{} {}.{}", scalarMnemonic(a.scalarOpcode()), a.scalarClamp() ? ".sat" : "",
                        registerText('r', a.scalarDest(), !a.exports() && a.scalarDestRelative()),
                        maskText(a.scalarWriteMask()));
  }
  ConstantsShown shown;
  unsigned count = sourcesWritten(a);
  // Sources are numbered from 1. The loop has to finish before aluFlags runs, because it fills in
  // shown, from which the flags are decided.
  for (unsigned k = 1; k <= count; ++k) text += ", " + sourceText(a, k, shown);
  return text + aluFlags(a, shown);
}

std::string fetchLine(const FetchWords& f) {
  // Any opcode other than a vertex fetch takes the texture form, with its options and its mask.
  bool vertex = f.opcode() == kFetchVertex;
  std::string text(fetchMnemonic(f.opcode()));
  if (f.predicated()) text += f.predicateCondition() ? " (p0)" : " (!p0)";
  std::string dest;
  // The code is an index into kDestCodes: 0 to 3 pick a component, 4 and 5 write the constants 0
  // and 1, and 7 prints as "_".
  for (unsigned i = 0; i < 4; ++i) dest += kDestCodes[f.destSwizzleComponent(i)];
  std::string source;
  if (vertex) {
    source = fmt::format(".{}", kComponents[f.sourceComponent()]);
  } else {
    std::string letters;
    for (unsigned i = 0; i < 3; ++i) letters += kComponents[f.sourceSwizzleComponent(i)];
    // The empty identity keeps the three coordinate letters visible, so even "xyz" is written out,
    // while "xyy" becomes ".xy".
    source = shortSwizzle(letters, "");
  }
  text += fmt::format(" {}.{}, {}{}", registerText('r', f.destRegister(), f.destRelative()), dest,
                      registerText('r', f.sourceRegister(), f.sourceRelative()), source);
  text += vertex ? vertexFetchOptions(f) : textureFetchOptions(f);
  if (f.predicateCondition() && !f.predicated()) text += " cond";
  return text + rawFetchBits(f, vertex ? vertexFetchNamed() : textureFetchNamed());
}

std::string disassembleContainer(const ShaderContainer& container) {
  std::string out;
  writeFacts(out, container);
  ShaderProgram program = makeShaderProgram(container);
  // A failed analysis does not end the listing: the verdict states the error, and the listing
  // still covers the microcode and marks where the analysis stopped.
  MicrocodeInfo info = analyzeMicrocode(program);
  writeVerdict(out, info);
  MicrocodeListing(container, program, info, out).write();
  return out;
}

}  // namespace quillwork
