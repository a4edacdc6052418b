/*
 * Assembles the text notation for shader microcode into 32-bit words, for tests. Assembler::run
 * reads the lines one by one into cf_ (control flow) and slots_ (ALU, fetch and raw-word
 * instructions), then layOutBlocks gives slots to the instructions written under a block-form exec
 * and fillSlots writes the final words. Field positions are not written here: placeOf finds them
 * by probing the readers in microcode_fields.h. Each Instruction records which bits its line has
 * named, and putRaw relies on that record, so raw values go in after the other fields. Errors stop
 * at the first one and carry its line number.
 */
#include "support/microcode_assembler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <optional>
#include <utility>

#include "microcode/microcode_fields.h"
#include "microcode/mnemonics.h"
#include "support/microcode_builder.h"
#include "support/text_compare.h"
#include "tzshaders/abi.h"

namespace quillwork::test {
namespace {

// ---------------------------------------------------------------------------
// Field places

// Where a field lies: `width` bits from bit `first` of word `word`. A slot has
// the words w0-w2; a control-flow instruction its low word (0) and high half (1).
struct Place {
  unsigned word = 0;
  unsigned first = 0;
  unsigned width = 0;

  // The width test avoids shifting a 32-bit value by 32, which is undefined. A width of 5 gives
  // 31; a width of 0, a field no probe found, gives 0, and put() then changes nothing.
  uint32_t max() const { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }
  uint32_t mask() const { return max() << first; }
};

// A temporary's register byte, for the readers of its fields.
struct RegisterByte {
  uint32_t value = 0;
};

// How many words placeOf probes for each type. withBit builds a value with one bit set for the
// same types, so a new word type needs both a count here and a way to be built there.
template <typename Words>
constexpr unsigned kWordCount = 3;
template <>
constexpr unsigned kWordCount<CfWord> = 2;
template <>
constexpr unsigned kWordCount<RegisterByte> = 1;

template <typename Words>
Words withBit(unsigned word, unsigned bit) {
  std::array<uint32_t, 3> w{};
  w[word] = 1u << bit;
  return Words{w[0], w[1], w[2]};
}
template <>
CfWord withBit<CfWord>(unsigned word, unsigned bit) {
  // The two halves are one 64-bit value here: word 1, bit 3 becomes bit 35.
  return CfWord{uint64_t(1) << (32 * word + bit)};
}
template <>
RegisterByte withBit<RegisterByte>(unsigned, unsigned bit) {
  return RegisterByte{1u << bit};
}

// Finds a field by setting one bit at a time and asking its reader, so every
// position stays written once, in microcode_fields.h.
template <typename Words, typename Read>
Place placeOf(Read read) {
  // The reader must give nonzero for each single bit of its field and zero for the bits outside
  // it, and the field must be contiguous within one word, since only the first hit is stored and
  // later hits just widen it. Hits at bits 8 to 12 give first 8 and width 5. A signed reader works
  // too: its sign bit alone reads as a negative number, which is still nonzero.
  Place place;
  for (unsigned word = 0; word < kWordCount<Words>; ++word) {
    for (unsigned bit = 0; bit < 32; ++bit) {
      if (uint32_t(std::invoke(read, withBit<Words>(word, bit))) == 0) continue;
      if (place.width == 0) place.word = word, place.first = bit;
      ++place.width;
    }
  }
  return place;
}

// The places of a reader that takes an index (an operand, a component).
template <typename Words, size_t N, typename Read>
std::array<Place, N> placesOf(Read read, unsigned firstIndex) {
  std::array<Place, N> places;
  for (unsigned i = 0; i < N; ++i) {
    places[i] = placeOf<Words>([&](const Words& w) { return read(w, firstIndex + i); });
  }
  return places;
}

// The places are default member initialisers, so building one object runs all the probes.
// cfPlaces, fetchPlaces and aluPlaces keep one object each, built on first use.
struct CfPlaces {
  Place opcode = placeOf<CfWord>(&CfWord::opcode);
  Place execAddress = placeOf<CfWord>(&CfWord::execAddress);
  Place execCount = placeOf<CfWord>(&CfWord::execCount);
  Place execSequence = placeOf<CfWord>(&CfWord::execSequence);
  // One place for each of the six instruction positions that have a fetch bit. layOutBlocks
  // refuses a fetch at a seventh position, which would index past this array.
  std::array<Place, 6> execFetch = placesOf<CfWord, 6>([](const CfWord& c, unsigned k) { return c.execIsFetch(k); }, 0);
  Place boolConstant = placeOf<CfWord>(&CfWord::boolConstant);
  Place condition = placeOf<CfWord>(&CfWord::condition);
  Place loopAddress = placeOf<CfWord>(&CfWord::loopAddress);
  Place loopConstant = placeOf<CfWord>(&CfWord::loopConstant);
  Place predicatedBreak = placeOf<CfWord>(&CfWord::predicatedBreak);
  Place keepLoopIndex = placeOf<CfWord>(&CfWord::keepLoopIndex);
  Place jumpAddress = placeOf<CfWord>(&CfWord::jumpAddress);
  Place unconditional = placeOf<CfWord>(&CfWord::unconditional);
  Place predicated = placeOf<CfWord>(&CfWord::predicated);
};

struct FetchPlaces {
  Place opcode = placeOf<FetchWords>(&FetchWords::opcode);
  Place sourceRegister = placeOf<FetchWords>(&FetchWords::sourceRegister);
  Place sourceRelative = placeOf<FetchWords>(&FetchWords::sourceRelative);
  Place destRegister = placeOf<FetchWords>(&FetchWords::destRegister);
  Place destRelative = placeOf<FetchWords>(&FetchWords::destRelative);
  std::array<Place, 4> destSwizzle =
      placesOf<FetchWords, 4>([](const FetchWords& f, unsigned i) { return f.destSwizzleComponent(i); }, 0);
  Place predicated = placeOf<FetchWords>(&FetchWords::predicated);
  Place predicateCondition = placeOf<FetchWords>(&FetchWords::predicateCondition);
  Place sourceComponent = placeOf<FetchWords>(&FetchWords::sourceComponent);
  std::array<Place, 3> sourceSwizzle =
      placesOf<FetchWords, 3>([](const FetchWords& f, unsigned i) { return f.sourceSwizzleComponent(i); }, 0);
};

struct AluPlaces {
  Place vectorDest = placeOf<AluWords>(&AluWords::vectorDest);
  Place vectorDestRelative = placeOf<AluWords>(&AluWords::vectorDestRelative);
  Place constantAbsolute = placeOf<AluWords>(&AluWords::constantAbsolute);
  Place scalarDest = placeOf<AluWords>(&AluWords::scalarDest);
  Place scalarDestRelative = placeOf<AluWords>(&AluWords::scalarDestRelative);
  Place exports = placeOf<AluWords>(&AluWords::exports);
  Place vectorWriteMask = placeOf<AluWords>(&AluWords::vectorWriteMask);
  Place scalarWriteMask = placeOf<AluWords>(&AluWords::scalarWriteMask);
  Place vectorClamp = placeOf<AluWords>(&AluWords::vectorClamp);
  Place scalarClamp = placeOf<AluWords>(&AluWords::scalarClamp);
  Place scalarOpcode = placeOf<AluWords>(&AluWords::scalarOpcode);
  Place predicateCondition = placeOf<AluWords>(&AluWords::predicateCondition);
  Place predicated = placeOf<AluWords>(&AluWords::predicated);
  Place constantAddressAbsolute = placeOf<AluWords>(&AluWords::constantAddressAbsolute);
  Place secondConstantRelative = placeOf<AluWords>(&AluWords::secondConstantRelative);
  Place firstConstantRelative = placeOf<AluWords>(&AluWords::firstConstantRelative);
  Place vectorOpcode = placeOf<AluWords>(&AluWords::vectorOpcode);
  // Sources 1-3 at index 0-2.
  std::array<Place, 3> swizzle = placesOf<AluWords, 3>([](const AluWords& a, unsigned k) { return a.swizzle(k); }, 1);
  // The readers take source numbers 1 to 3, so the probing starts at 1 while the arrays start at
  // 0.
  std::array<Place, 3> negate = placesOf<AluWords, 3>([](const AluWords& a, unsigned k) { return a.negate(k); }, 1);
  std::array<Place, 3> registerByte =
      placesOf<AluWords, 3>([](const AluWords& a, unsigned k) { return a.registerByte(k); }, 1);
  std::array<Place, 3> selectsTemporary =
      placesOf<AluWords, 3>([](const AluWords& a, unsigned k) { return a.selectsTemporary(k); }, 1);
  // Within a register byte that names a temporary.
  Place registerNumber = placeOf<RegisterByte>([](RegisterByte b) { return quillwork::registerNumber(b.value); });
  // These three are positions inside the register byte, not inside the instruction; putSources
  // builds the byte with them first and then stores it as a whole.
  Place registerRelative = placeOf<RegisterByte>([](RegisterByte b) { return quillwork::registerRelative(b.value); });
  Place registerAbsolute = placeOf<RegisterByte>([](RegisterByte b) { return quillwork::registerAbsolute(b.value); });
};

const CfPlaces& cfPlaces() {
  static const CfPlaces places;
  return places;
}
const FetchPlaces& fetchPlaces() {
  static const FetchPlaces places;
  return places;
}
const AluPlaces& aluPlaces() {
  static const AluPlaces places;
  return places;
}

// ---------------------------------------------------------------------------
// Instructions

// An instruction being written, with the bits its line names: raw bits may
// fill only the others, so a field never has two spellings.
struct Instruction {
  // words holds the value so far and named the bits that some part of the line has fixed,
  // including those fixed at zero.
  std::array<uint32_t, 3> words{};
  std::array<uint32_t, 3> named{};

  void put(const Place& place, uint32_t value) {
    // The old field is cleared first, so a later put() replaces an earlier one, as when a default
    // is overridden by an option. Bits of value beyond the width are dropped silently; numbers
    // that come from the text go through putNumber, which checks the range.
    words[place.word] = (words[place.word] & ~place.mask()) | ((value << place.first) & place.mask());
    named[place.word] |= place.mask();
  }
  uint64_t controlFlow() const { return uint64_t(words[0]) | (uint64_t(words[1]) << 32); }
};

// The swizzle byte whose components (0 x ... 3 w) read back as these.
uint32_t swizzleByte(const std::array<uint32_t, 4>& components) {
  // Inverts swizzleComponent by trying all 256 bytes, so the encoding itself stays in the reader
  // and is not repeated here.
  for (uint32_t byte = 0; byte < 256; ++byte) {
    bool match = true;
    for (unsigned i = 0; i < 4; ++i) match = match && swizzleComponent(byte, i) == components[i];
    if (match) return byte;
  }
  return 0;  // not reached: every choice of components has a byte
}

// ---------------------------------------------------------------------------
// Tokens

constexpr std::string_view kComponents = "xyzw";
// The character of each fetch destination swizzle code.
constexpr std::string_view kDestCodes = "xyzw016_";
// The highest slot @ may name. fillSlots grows its table up to the largest slot used, so this
// limits its size.
constexpr uint32_t kMaxSlot = 65535;

// A cursor over the tokens of one line. Past the end, peek and take return an empty view, so the
// readers need no separate check: an empty token fails their parsing and appears in the error as
// ''.
struct Tokens {
  std::vector<std::string_view> items;
  size_t next = 0;

  bool done() const { return next >= items.size(); }
  std::string_view peek() const { return done() ? std::string_view() : items[next]; }
  std::string_view take() { return done() ? std::string_view() : items[next++]; }
};

// Commas count as blanks, so "r0.x, r1.x" and "r0.x r1.x" give the same tokens. '\r' is here for
// lines that end in CRLF.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// The tokens are views into text, so the line must outlive them; run() keeps its lines in
// ownedLines for that reason.
Tokens tokenize(std::string_view text) {
  Tokens tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSeparator(text[i])) ++i;
    if (i > start) tokens.items.push_back(text.substr(start, i - start));
  }
  return tokens;
}

std::string_view withoutComment(std::string_view line) { return line.substr(0, line.find(';')); }

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// The leading blanks every instruction line shares: tests write the notation
// indented inside raw strings.
std::string_view commonIndentation(const std::vector<std::string_view>& lines) {
  // Starts with the indentation of the first line that has content and shortens it to the prefix
  // shared with each later one. Lines indented by 6 and 8 spaces share 6, so the first kind lands
  // at column 0. The characters themselves are compared, so a tab and a space do not match.
  std::optional<std::string_view> common;
  for (std::string_view line : lines) {
    std::string_view body = withoutComment(line);
    if (isBlank(body)) continue;
    std::string_view indent = body.substr(0, body.find_first_not_of(" \t"));
    if (!common) {
      common = indent;
      continue;
    }
    size_t n = 0;
    while (n < common->size() && n < indent.size() && (*common)[n] == indent[n]) ++n;
    common = common->substr(0, n);
  }
  return common.value_or(std::string_view());
}

bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// "name=value" as its two halves; a token without '=' is a name alone.
std::pair<std::string_view, std::optional<std::string_view>> splitOption(std::string_view token) {
  // Only the first '=' splits, so any further one stays in the value and makes its parsing fail.
  size_t eq = token.find('=');
  if (eq == std::string_view::npos) return {token, std::nullopt};
  return {token.substr(0, eq), token.substr(eq + 1)};
}

// Decimal, or hexadecimal after 0x.
std::optional<uint64_t> parseNumber(std::string_view text) {
  // The whole text must be a number: "0x1F" gives 31, while "12a", a bare "0x", a sign or a value
  // beyond 64 bits gives nullopt.
  int base = 10;
  if (consume(text, "0x") || consume(text, "0X")) base = 16;
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The limit on the magnitude keeps the conversion to int64_t and the negation from overflowing.
// Whether the number fits its field is checked later, in readFetchOption.
std::optional<int64_t> parseSigned(std::string_view text) {
  bool negative = consume(text, "-");
  std::optional<uint64_t> magnitude = parseNumber(text);
  if (!magnitude || *magnitude > (uint64_t(1) << 32)) return std::nullopt;
  return negative ? -int64_t(*magnitude) : int64_t(*magnitude);
}

// (p0) or (!p0) before an ALU or fetch instruction: the p0 value it needs.
std::optional<bool> predicateGuard(std::string_view token) {
  if (token == "(p0)") return true;
  if (token == "(!p0)") return false;
  return std::nullopt;
}

// p0 or !p0 in a control-flow instruction.
std::optional<bool> predicateTest(std::string_view token) {
  if (token == "p0") return true;
  if (token == "!p0") return false;
  return std::nullopt;
}

// How a register is addressed: directly, relative to aL, or relative to a0.
enum class Index { None, Loop, Address };

struct Register {
  uint32_t number = 0;
  Index index = Index::None;
};

// <letter><N>, <letter>[<N>+aL] or <letter>[<N>+a0].
std::optional<Register> parseRegister(std::string_view text, std::string_view letter) {
  // "r[4+aL]" with the letter "r" loses the "r", both brackets and "+aL", which leaves "4" with
  // Index::Loop. The brackets need one of the two index names, so "r[4]" is refused. Whether a0 is
  // allowed depends on the operand, so the callers check that.
  if (!consume(text, letter)) return std::nullopt;
  Register reg;
  if (consume(text, "[")) {
    if (!text.ends_with("]")) return std::nullopt;
    text.remove_suffix(1);
    if (text.ends_with("+aL")) {
      reg.index = Index::Loop;
    } else if (text.ends_with("+a0")) {
      reg.index = Index::Address;
    } else {
      return std::nullopt;
    }
    text.remove_suffix(3);
  }
  // The cast matters because isdigit is undefined for a negative char.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::optional<uint64_t> number = parseNumber(text);
  // Checked before the cast to 32 bits; otherwise a huge number would wrap round to a
  // valid-looking register.
  if (!number || *number > 0xFFFFFFFFu) return std::nullopt;
  reg.number = uint32_t(*number);
  return reg;
}

// "mad.sat" -> ("mad", true): an operation and its clamp bit.
std::pair<std::string_view, bool> withoutClamp(std::string_view token) {
  bool clamp = token.ends_with(".sat");
  if (clamp) token.remove_suffix(4);
  return {token, clamp};
}

// "reg.suffix" as its halves; no '.' leaves the suffix empty.
std::pair<std::string_view, std::optional<std::string_view>> splitSuffix(std::string_view token) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return {token, std::nullopt};
  return {token.substr(0, dot), token.substr(dot + 1)};
}

// "xz" -> 0b0101 (component i is bit i), "_" -> 0: components in order, each once.
std::optional<uint32_t> parseWriteMask(std::string_view text) {
  // "_" is the only spelling of an empty mask; empty text after the dot is an error.
  if (text == "_") return 0u;
  if (text.empty()) return std::nullopt;
  uint32_t mask = 0;
  size_t last = 0;
  for (char c : text) {
    size_t i = kComponents.find(c);
    // While mask is 0 any letter may come first; after that each letter must come later than the
    // one before. "zx" fails because x is 0 and last is 2, and "xx" fails because equal is not
    // later.
    if (i == std::string_view::npos || (mask != 0 && i <= last)) return std::nullopt;
    mask |= 1u << i;
    last = i;
  }
  return mask;
}

// 1 to `count` component letters; fewer repeat the last ("xy" is "xyyy").
template <size_t N>
std::optional<std::array<uint32_t, N>> parseComponents(std::string_view text) {
  if (text.empty() || text.size() > N) return std::nullopt;
  std::array<uint32_t, N> components{};
  for (size_t i = 0; i < N; ++i) {
    // Past the end of the text the index stays on the last letter. With N = 4, "xz" gives 0, 2, 2,
    // 2.
    size_t c = kComponents.find(text[std::min(i, text.size() - 1)]);
    if (c == std::string_view::npos) return std::nullopt;
    components[i] = uint32_t(c);
  }
  return components;
}

// ---------------------------------------------------------------------------
// Control-flow forms

enum class CfForm { Plain, Exec, BoolExec, PredicateExec, LoopStart, LoopEnd, Branch };

// Indexed by the opcode number, so the order of the entries is fixed by the encoding and opcodes
// must stay below 16. The form decides which operands and options a line may carry.
constexpr std::array<CfForm, 16> kCfForms = {
    CfForm::Plain,    CfForm::Exec,          CfForm::Exec,          CfForm::BoolExec,
    CfForm::BoolExec, CfForm::PredicateExec, CfForm::PredicateExec, CfForm::LoopStart,
    CfForm::LoopEnd,  CfForm::Branch,        CfForm::Plain,         CfForm::Branch,
    CfForm::Plain,    CfForm::BoolExec,      CfForm::BoolExec,      CfForm::Plain,
};

bool isExecForm(CfForm form) {
  return form == CfForm::Exec || form == CfForm::BoolExec || form == CfForm::PredicateExec;
}

// ---------------------------------------------------------------------------
// Fetch options

enum class OptionKind { Flag, Number, Signed, Dimension };

// An option of a fetch line. readFetch first writes the fallback of each listed option, so a field
// in the list is always named by the line and raw bits cannot set it.
struct FetchOption {
  std::string_view name;
  OptionKind kind;
  Place place;
  uint32_t fallback = 0;
};

// The position in this array is the value stored in the field: "cube" is stored as 3. The
// assertion below stops the build if the constants and this order drift apart.
constexpr std::array<std::string_view, 4> kDimensionNames = {"1d", "2d", "3d", "cube"};
static_assert(tzshaders::kDimension1D == 0 && tzshaders::kDimension2D == 1 && tzshaders::kDimension3D == 2 &&
              tzshaders::kDimensionCube == 3);

// Fetch fields that are not listed here can be set only through raw0=, raw1= and raw2=.
const std::vector<FetchOption>& vertexFetchOptions() {
  static const std::vector<FetchOption> options = {
      {"fc", OptionKind::Number, placeOf<FetchWords>(&FetchWords::fetchConstant)},
      {"round", OptionKind::Flag, placeOf<FetchWords>(&FetchWords::indexRounded)},
      {"mini", OptionKind::Flag, placeOf<FetchWords>(&FetchWords::isMiniFetch)},
  };
  return options;
}

const std::vector<FetchOption>& textureFetchOptions() {
  static const std::vector<FetchOption> options = {
      {"fc", OptionKind::Number, placeOf<FetchWords>(&FetchWords::fetchConstant)},
      {"dim", OptionKind::Dimension, placeOf<FetchWords>(&FetchWords::dimension), tzshaders::kDimension2D},
      {"unnorm", OptionKind::Flag, placeOf<FetchWords>(&FetchWords::unnormalizedCoordinates)},
      {"mag", OptionKind::Number, placeOf<FetchWords>(&FetchWords::magFilter)},
      {"min", OptionKind::Number, placeOf<FetchWords>(&FetchWords::minFilter)},
      {"mip", OptionKind::Number, placeOf<FetchWords>(&FetchWords::mipFilter)},
      {"aniso", OptionKind::Number, placeOf<FetchWords>(&FetchWords::anisoFilter)},
      {"volmag", OptionKind::Number, placeOf<FetchWords>(&FetchWords::volMagFilter)},
      {"volmin", OptionKind::Number, placeOf<FetchWords>(&FetchWords::volMinFilter)},
      {"bias", OptionKind::Signed, placeOf<FetchWords>(&FetchWords::lodBias)},
      {"offx", OptionKind::Signed, placeOf<FetchWords>(&FetchWords::offsetX)},
      {"offy", OptionKind::Signed, placeOf<FetchWords>(&FetchWords::offsetY)},
      {"offz", OptionKind::Signed, placeOf<FetchWords>(&FetchWords::offsetZ)},
      {"clod", OptionKind::Flag, placeOf<FetchWords>(&FetchWords::computedLod)},
      {"rlod", OptionKind::Flag, placeOf<FetchWords>(&FetchWords::registerLod)},
      {"rgrad", OptionKind::Flag, placeOf<FetchWords>(&FetchWords::registerGradients)},
  };
  return options;
}

// ---------------------------------------------------------------------------
// ALU operands

// A source as written: [-][|]<register>[|][.<swizzle>].
struct Source {
  // The defaults describe c0 with an unchanged swizzle, which is what putSources writes for a
  // source the line leaves out.
  bool temporary = false;
  Register reg;
  bool absolute = false;
  bool negate = false;
  std::array<uint32_t, 4> components = {0, 1, 2, 3};
};

// Collects the bits that the constant operands of one instruction have in common. Constants are
// counted in the order written, with temporaries left out.
struct ConstantBits {
  size_t count = 0;  // constant operands written
  bool absolute = false;
  bool firstRelative = false;
  bool laterRelative = false;
  bool loop = false;     // a relative constant uses aL
  bool address = false;  // a relative constant uses a0
};

// The flags of bits no operand shows.
enum AluFlag : unsigned { kFlagCabs, kFlagCrel1, kFlagCrel2, kFlagCa0, kFlagCond, kFlagZero, kFlagCount };
// The entries follow the order of AluFlag: the position of a name here is its index in the flags
// array.
constexpr std::array<std::string_view, kFlagCount> kAluFlags = {"cabs", "crel1", "crel2", "ca0", "cond", "zero"};

struct ExportName {
  std::string_view name;
  uint32_t first;
  uint32_t last;  // a numbered name (oC<k>) covers first..last
};

constexpr ExportName kExportNames[] = {
    {"oC", kExportColor0, kExportColor0 + 3},
    {"oMem", kExportMemory0, kExportMemoryLast},
    {"oDepth", kExportDepth, kExportDepth},
    {"oPos", kExportPosition, kExportPosition},
    {"oMisc", kExportMisc, kExportMisc},
};

// oC1, oMem0, oPos ...: the export register an alias names.
std::optional<uint32_t> exportAlias(std::string_view text) {
  // "oC2" leaves "2" after the name and gives kExportColor0 + 2. "oC4" is beyond last - first,
  // which is 3, so it names nothing. readAluDest then tries it as o<N>, which fails too, and the
  // line is an error.
  for (const ExportName& e : kExportNames) {
    std::string_view rest = text;
    if (!consume(rest, e.name)) continue;
    // A name for a single register takes no number, so "oPos0" is not an alias.
    if (e.first == e.last) {
      if (rest.empty()) return e.first;
      continue;
    }
    std::optional<uint64_t> k = rest.empty() ? std::nullopt : parseNumber(rest);
    if (k && *k <= e.last - e.first) return e.first + uint32_t(*k);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Lines

struct CfLine {
  // The source line is kept because layout happens after reading, when line_ has moved on.
  unsigned line = 0;
  Instruction instruction;
  bool block = false;  // an exec whose address, count and sequence come from its block
};

struct SlotLine {
  unsigned line = 0;
  std::optional<uint32_t> slot;  // from @<slot>, or laid out in its block
  Instruction instruction;
  bool fetch = false;
  bool vertexFetch = false;
  // An index into cf_, used only while slot is empty. It says which exec's count and sequence this
  // instruction adds to.
  size_t block = 0;  // its exec in the control flow, without @<slot>
};

// Holds the state of one assembly. cf_, slots_ and error_ are not cleared between runs, so each
// text needs a new object. The readers return false after a failure has been stored, and their
// callers pass that straight up to run().
class Assembler {
 public:
  AssembledMicrocode run(std::string_view text);

 private:
  bool readLine(std::string_view body, bool indented);
  bool readControlFlow(Tokens& tokens);
  bool readCfOperands(Tokens& tokens, CfForm form, Instruction& in);
  bool readCfOptions(Tokens& tokens, CfForm form, CfLine& cf);
  bool readBoolTest(std::string_view token, Instruction& in);
  bool readTarget(std::string_view token, const Place& place, Instruction& in);
  bool readSlot(Tokens& tokens);
  bool readWords(Tokens& tokens, Instruction& in);
  bool readAlu(Tokens& tokens, Instruction& in);
  bool readAluHalves(Tokens& tokens, bool& exports, Instruction& in);
  bool readAluOperands(Tokens& tokens, std::vector<Source>& sources, std::array<bool, kFlagCount>& flags);
  bool readAluDest(std::string_view token, bool vector, bool exports, Instruction& in);
  bool readSource(std::string_view token, Source& source);
  bool readConstantBits(const std::vector<Source>& sources, ConstantBits& bits);
  bool checkFlags(const std::array<bool, kFlagCount>& flags, const ConstantBits& bits);
  bool putSources(const std::vector<Source>& sources, const std::array<bool, kFlagCount>& flags, Instruction& in);
  bool readFetch(Tokens& tokens, uint32_t opcode, Instruction& in);
  bool readFetchRegister(std::string_view token, bool dest, bool vertex, Instruction& in);
  bool readFetchOption(std::string_view token, const std::vector<FetchOption>& options,
                       std::vector<std::string_view>& given, Instruction& in);
  bool putRaw(std::string_view token, unsigned word, uint64_t limit, Instruction& in);
  bool putNumber(Instruction& in, const Place& place, uint64_t value, std::string_view text);
  bool once(std::vector<std::string_view>& given, std::string_view name);
  bool layOutBlocks(uint32_t firstSlot);
  bool fillSlots(AssembledMicrocode& out);
  bool fail(std::string_view message);

  // The line number fail() reports. run() sets it while reading; layOutBlocks and fillSlots set it
  // back to the line at fault.
  unsigned line_ = 0;
  std::string error_;
  std::vector<CfLine> cf_;
  std::vector<SlotLine> slots_;
};

// Returns false in every case, so a reader can store the message and leave in one statement.
bool Assembler::fail(std::string_view message) {
  error_ = fmt::format("line {}: {}", line_, message);
  return false;
}

bool Assembler::putNumber(Instruction& in, const Place& place, uint64_t value, std::string_view text) {
  // The limit comes from the width of the field, so a field of 4 bits accepts 0 to 15. text is the
  // token as written, for the message.
  if (value > place.max()) return fail(fmt::format("'{}' is out of range (0..{})", text, place.max()));
  in.put(place, uint32_t(value));
  return true;
}

// Options and flags may be written once a line.
bool Assembler::once(std::vector<std::string_view>& given, std::string_view name) {
  // The views in given point into the current line. Names are compared without their values, so
  // "raw=1 raw=2" is refused as well.
  for (std::string_view g : given) {
    if (g == name) return fail(fmt::format("'{}' is given twice", name));
  }
  given.push_back(name);
  return true;
}

AssembledMicrocode Assembler::run(std::string_view text) {
  AssembledMicrocode out;
  std::vector<std::string> ownedLines = splitLines(text);
  std::vector<std::string_view> lines(ownedLines.begin(), ownedLines.end());
  // Measured over the whole text before reading starts, because column 0 has to mean the same for
  // all lines.
  std::string_view margin = commonIndentation(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Counted from 1, and before blank lines are skipped, so the number matches the text as
    // written.
    line_ = unsigned(i + 1);
    std::string_view body = withoutComment(lines[i]);
    if (isBlank(body)) continue;
    // The margin is a prefix of each line with content, so removing its length takes away blanks
    // only. What still starts with a blank is an instruction line; the rest is control flow.
    body.remove_prefix(margin.size());
    if (!readLine(body, body[0] == ' ' || body[0] == '\t')) {
      out.error = error_;
      return out;
    }
  }
  // Two control-flow instructions share one slot of three words, so the count is rounded up: 3
  // instructions need 2 slots, and the first block-form instruction goes to slot 2.
  out.controlFlowSlots = uint32_t((cf_.size() + 1) / 2);
  if (!layOutBlocks(out.controlFlowSlots) || !fillSlots(out)) {
    // Drops whatever was filled in before the failure, so a failed result carries only its error.
    out = AssembledMicrocode{};
    out.error = error_;
    return out;
  }
  out.ok = true;
  return out;
}

bool Assembler::readLine(std::string_view body, bool indented) {
  Tokens tokens = tokenize(body);
  if (!(indented ? readSlot(tokens) : readControlFlow(tokens))) return false;
  // The readers stop at what they understand; a token left over is an error, not ignored text.
  if (!tokens.done()) return fail(fmt::format("unexpected '{}'", tokens.peek()));
  return true;
}

// --- control flow ------------------------------------------------------------

bool Assembler::readControlFlow(Tokens& tokens) {
  std::string_view name = tokens.take();
  std::optional<uint32_t> opcode = controlFlowOpcodeNamed(name);
  if (!opcode) {
    // An instruction line that lost its indentation would otherwise look like an unknown
    // control-flow name, so it gets a message of its own.
    if (name.starts_with('@')) return fail(fmt::format("'{}' at column 0: indent instruction lines", name));
    return fail(fmt::format("unknown control-flow instruction '{}'", name));
  }
  CfLine cf{line_};
  cf.instruction.put(cfPlaces().opcode, *opcode);
  CfForm form = kCfForms[*opcode];
  // Operands come before options because the options may include raw=, which can be checked only
  // when the other bits of the line are known.
  if (!readCfOperands(tokens, form, cf.instruction)) return false;
  if (!readCfOptions(tokens, form, cf)) return false;
  cf_.push_back(cf);
  return true;
}

// The operands each form takes before its options.
bool Assembler::readCfOperands(Tokens& tokens, CfForm form, Instruction& in) {
  const CfPlaces& p = cfPlaces();
  switch (form) {
    case CfForm::Plain:
    case CfForm::Exec:
      return true;
    case CfForm::BoolExec:
      return readBoolTest(tokens.take(), in);
    case CfForm::PredicateExec: {
      std::string_view token = tokens.take();
      std::optional<bool> wanted = predicateTest(token);
      if (!wanted) return fail(fmt::format("expected p0 or !p0, not '{}'", token));
      in.put(p.condition, *wanted);
      return true;
    }
    case CfForm::LoopStart:
    case CfForm::LoopEnd: {
      std::string_view token = tokens.take();
      std::string_view number = token;
      std::optional<uint64_t> constant = consume(number, "i") ? parseNumber(number) : std::nullopt;
      if (!constant) return fail(fmt::format("expected a loop constant i<N>, not '{}'", token));
      if (!putNumber(in, p.loopConstant, *constant, token)) return false;
      // Writes a zero to name the bit. A later "keep" or "break" replaces it with 1, and without
      // one a raw= value that sets the bit is refused.
      in.put(form == CfForm::LoopStart ? p.keepLoopIndex : p.predicatedBreak, 0);
      return readTarget(tokens.take(), p.loopAddress, in);
    }
    case CfForm::Branch: {
      // A listing tries always, then p0, then the bool constant: each form
      // names the bits the forms before it test, so raw bits cannot say it twice.
      if (!readTarget(tokens.take(), p.jumpAddress, in)) return false;
      // Only looked at, not taken, since the test is optional and this may already be an option
      // such as raw=.
      std::string_view token = tokens.peek();
      if (token == "always") {
        tokens.take();
        in.put(p.unconditional, 1);
        return true;
      }
      in.put(p.unconditional, 0);
      if (std::optional<bool> wanted = predicateTest(token)) {
        tokens.take();
        in.put(p.predicated, 1);
        in.put(p.condition, *wanted);
        return true;
      }
      in.put(p.predicated, 0);
      if (token.starts_with('b') || token.starts_with("!b")) return readBoolTest(tokens.take(), in);
      // A branch without a test gets the fields of !b0: constant 0, condition 0. Any token present
      // stays in place for readCfOptions.
      return readBoolTest("!b0", in);
    }
  }
  return true;
}

// b<N> or !b<N>: a bool constant and the value it must have.
bool Assembler::readBoolTest(std::string_view token, Instruction& in) {
  const CfPlaces& p = cfPlaces();
  std::string_view number = token;
  // "!b5" loses the "!", which makes wanted false, and stores constant 5 with condition 0; "b5"
  // stores condition 1.
  bool wanted = !consume(number, "!");
  std::optional<uint64_t> constant = consume(number, "b") ? parseNumber(number) : std::nullopt;
  if (!constant) return fail(fmt::format("expected b<N> or !b<N>, not '{}'", token));
  if (!putNumber(in, p.boolConstant, *constant, token)) return false;
  in.put(p.condition, wanted);
  return true;
}

// The number goes into the field as written. Only the width of the field limits it, not the number
// of instructions in the program.
bool Assembler::readTarget(std::string_view token, const Place& place, Instruction& in) {
  std::string_view number = token;
  std::optional<uint64_t> target = consume(number, "@") ? parseNumber(number) : std::nullopt;
  if (!target) return fail(fmt::format("expected a target @<instruction>, not '{}'", token));
  return putNumber(in, place, *target, token);
}

bool Assembler::readCfOptions(Tokens& tokens, CfForm form, CfLine& cf) {
  const CfPlaces& p = cfPlaces();
  Instruction& in = cf.instruction;
  std::vector<std::string_view> given;
  // Kept until the end of the line: raw= may be written before other options, and the clash check
  // needs the bits of all of them.
  std::optional<std::string_view> raw;
  while (!tokens.done()) {
    std::string_view token = tokens.take();
    auto [name, value] = splitOption(token);
    // These three names mean something only for an exec; on other forms they end as unexpected
    // tokens.
    bool execField = isExecForm(form) && (name == "addr" || name == "count" || name == "seq");
    if (!once(given, name)) return false;
    if (name == "raw" && value) {
      raw = token;
    } else if (execField && value) {
      const Place& place = name == "addr" ? p.execAddress : name == "count" ? p.execCount : p.execSequence;
      std::optional<uint64_t> number = parseNumber(*value);
      if (!number) return fail(fmt::format("bad number in '{}'", token));
      if (!putNumber(in, place, *number, token)) return false;
    } else if (form == CfForm::LoopStart && token == "keep") {
      in.put(p.keepLoopIndex, 1);
    } else if (form == CfForm::LoopEnd && token == "break") {
      // "break" takes its test from the next token. The condition bit is named only here, so a
      // loop end without "break" leaves it free for raw=.
      std::string_view test = tokens.take();
      std::optional<bool> wanted = predicateTest(test);
      if (!wanted) return fail(fmt::format("expected p0 or !p0 after break, not '{}'", test));
      in.put(p.predicatedBreak, 1);
      in.put(p.condition, *wanted);
    } else {
      return fail(fmt::format("unexpected '{}'", token));
    }
  }
  if (isExecForm(form)) {
    size_t fields = 0;
    // All three fields or none: with none the exec takes them from the instructions written under
    // it, and two out of three would leave one undefined.
    for (std::string_view g : given) fields += (g == "addr" || g == "count" || g == "seq") ? 1 : 0;
    if (fields != 0 && fields != 3) return fail("an exec with explicit fields needs all of addr=, count= and seq=");
    cf.block = fields == 0;
    if (cf.block) {
      // Names the fields now so that raw bits cannot set them. The values are placeholders that
      // layOutBlocks fills in.
      for (const Place* place : {&p.execAddress, &p.execCount, &p.execSequence}) in.put(*place, 0);
    }
  }
  // A control-flow instruction has 48 bits, so the value may reach 16 bits into the second word.
  return !raw || putRaw(*raw, 0, (uint64_t(1) << 48) - 1, in);
}

// raw=, raw0=, raw1=, raw2=: bits no field of the line names. `word` is the
// first word they go to; a control-flow value continues into its high half.
bool Assembler::putRaw(std::string_view token, unsigned word, uint64_t limit, Instruction& in) {
  // A raw token without "=value" becomes an empty string here, which parseNumber refuses.
  std::optional<uint64_t> value = parseNumber(splitOption(token).second.value_or(""));
  if (!value) return fail(fmt::format("bad number in '{}'", token));
  if (*value > limit) return fail(fmt::format("'{}' is out of range (0..0x{:X})", token, limit));
  std::array<uint32_t, 3> bits{};
  // With word 0 the value 0x100000002 puts 2 into the first word and 1 into the second. For a
  // fetch the limit is 32 bits, so the second part is zero and the neighbouring word stays as it
  // was.
  bits[word] = uint32_t(*value);
  if (word + 1 < 3) bits[word + 1] = uint32_t(*value >> 32);
  uint64_t clash = 0;
  for (unsigned w = word; w < 3 && w <= word + 1; ++w) {
    // Shifts the clash back to its position in the written value, so the message shows the bits as
    // they appear in the token.
    clash |= uint64_t(bits[w] & in.named[w]) << (32 * (w - word));
    in.words[w] |= bits[w];
  }
  // The words already contain the clashing bits at this point, which does no harm because a
  // failure ends the assembly.
  if (clash != 0) return fail(fmt::format("'{}' sets bits the line names (0x{:X})", token, clash));
  return true;
}

// --- instruction slots ---------------------------------------------------------

bool Assembler::readSlot(Tokens& tokens) {
  SlotLine s{line_};
  // consume works on this copy of the view; the cursor moves only with take(), so the error below
  // can still show the whole token through peek().
  std::string_view token = tokens.peek();
  if (consume(token, "@")) {
    std::optional<uint64_t> slot = parseNumber(token);
    if (!slot || *slot > kMaxSlot) return fail(fmt::format("bad slot '{}' (@0..@{})", tokens.peek(), kMaxSlot));
    s.slot = uint32_t(*slot);
    tokens.take();
  }
  std::string_view name = tokens.take();
  std::optional<uint32_t> fetch = fetchOpcodeNamed(name);
  bool ok = false;
  if (name == "words") {
    // Raw words have no place in a block, because layOutBlocks could not tell whether they are a
    // fetch.
    if (!s.slot) return fail("'words' needs @<slot>");
    ok = readWords(tokens, s.instruction);
  } else if (name == "alu") {
    ok = readAlu(tokens, s.instruction);
  } else if (fetch) {
    s.fetch = true;
    s.vertexFetch = *fetch == kFetchVertex;
    ok = readFetch(tokens, *fetch, s.instruction);
  } else if (name.empty()) {
    return fail("an instruction is missing after the slot");
  } else if (controlFlowOpcodeNamed(name)) {
    return fail(fmt::format("'{}' is indented: control-flow instructions start at column 0", name));
  } else {
    return fail(fmt::format("unknown instruction '{}'", name));
  }
  if (!ok) return false;
  if (!s.slot) {
    // Without @<slot> the instruction belongs to the latest control-flow line, so that line must
    // exist and be a block-form exec. Lines with @<slot> in between do not change this.
    if (cf_.empty() || !cf_.back().block) {
      return fail("an instruction without @<slot> needs a block-form exec on the line above it");
    }
    s.block = cf_.size() - 1;
  }
  slots_.push_back(s);
  return true;
}

// named stays empty, which is fine because a "words" line takes no raw options: a fourth token is
// left over and readLine refuses it.
bool Assembler::readWords(Tokens& tokens, Instruction& in) {
  for (uint32_t& word : in.words) {
    std::string_view token = tokens.take();
    std::optional<uint64_t> value = parseNumber(token);
    if (!value || *value > 0xFFFFFFFFu) return fail(fmt::format("expected three 32-bit words, not '{}'", token));
    word = uint32_t(*value);
  }
  return true;
}

// --- ALU -----------------------------------------------------------------------

bool Assembler::readAlu(Tokens& tokens, Instruction& in) {
  const AluPlaces& p = aluPlaces();
  std::optional<bool> guard = predicateGuard(tokens.peek());
  if (guard) {
    tokens.take();
    in.put(p.predicated, 1);
    // "(!p0)" stores predicated 1 and condition 0. Without a guard both bits stay zero unless
    // "cond" sets the second.
    in.put(p.predicateCondition, *guard);
  }
  bool exports = false;
  // The halves are read first because the vector destination decides whether the instruction
  // exports, and "zero" depends on that.
  if (!readAluHalves(tokens, exports, in)) return false;
  std::vector<Source> sources;
  std::array<bool, kFlagCount> flags{};
  if (!readAluOperands(tokens, sources, flags)) return false;
  if (flags[kFlagCond] && guard) return fail("'cond' is for an instruction without (p0) or (!p0)");
  if (flags[kFlagCond]) in.put(p.predicateCondition, 1);
  if (flags[kFlagZero] && !exports) return fail("'zero' is for an instruction that exports");
  // In an export this bit does not make the scalar destination relative, which is why readAluDest
  // leaves it alone there.
  if (flags[kFlagZero]) in.put(p.scalarDestRelative, 1);
  return putSources(sources, flags, in);
}

// <vop>[.sat] <vdest> [<sop>[.sat] <sdest>]; without a scalar part the scalar
// half retains the previous result and writes nothing.
bool Assembler::readAluHalves(Tokens& tokens, bool& exports, Instruction& in) {
  const AluPlaces& p = aluPlaces();
  std::string_view vector = tokens.take();
  auto [vectorName, vectorClamp] = withoutClamp(vector);
  std::optional<uint32_t> vectorOpcode = vectorOpcodeNamed(vectorName);
  if (!vectorOpcode) return fail(fmt::format("unknown vector operation '{}'", vector));
  in.put(p.vectorOpcode, *vectorOpcode);
  in.put(p.vectorClamp, vectorClamp);
  std::string_view dest = tokens.take();
  // One bit covers the whole instruction: an "o" destination in the vector half makes it an
  // export, though the scalar half still names an r register.
  exports = dest.starts_with('o');
  in.put(p.exports, exports);
  if (!readAluDest(dest, true, exports, in)) return false;

  // The scalar half is optional, so the next token is taken only when it names a scalar operation.
  // Anything else is left for readAluOperands, so a misspelt operation is reported there as a bad
  // operand.
  auto [scalarName, scalarClamp] = withoutClamp(tokens.peek());
  std::optional<uint32_t> scalarOpcode = scalarOpcodeNamed(scalarName);
  in.put(p.scalarOpcode, scalarOpcode.value_or(kScalarRetainPrev));
  // The clamp counts only with a known scalar operation; otherwise the ".sat" belongs to a token
  // that is not part of this half.
  in.put(p.scalarClamp, scalarOpcode && scalarClamp);
  if (!scalarOpcode) return true;
  tokens.take();
  return readAluDest(tokens.take(), false, exports, in);
}

// Up to three sources, in order, and the flags, each once.
bool Assembler::readAluOperands(Tokens& tokens, std::vector<Source>& sources, std::array<bool, kFlagCount>& flags) {
  while (!tokens.done()) {
    std::string_view token = tokens.take();
    // Flags are matched by their full name before a token is tried as a source, so flags and
    // sources may be mixed in any order.
    auto flag = std::find(kAluFlags.begin(), kAluFlags.end(), token);
    if (flag != kAluFlags.end()) {
      size_t index = size_t(flag - kAluFlags.begin());
      if (flags[index]) return fail(fmt::format("'{}' is given twice", token));
      flags[index] = true;
      continue;
    }
    if (sources.size() == 3) return fail(fmt::format("a fourth source '{}'", token));
    // Adds a default Source and lets readSource fill it in place. Sources are stored in the order
    // written, which becomes their order in the instruction.
    if (!readSource(token, sources.emplace_back())) return false;
  }
  return true;
}

// r<N>.<mask> or r[<N>+aL].<mask>; the vector half also o<N>, o[<N>+aL] and
// the export names. In an export the scalar destination's relative bit is the
// `zero` flag, so the scalar destination is written plain.
bool Assembler::readAluDest(std::string_view token, bool vector, bool exports, Instruction& in) {
  const AluPlaces& p = aluPlaces();
  auto [base, maskText] = splitSuffix(token);
  if (token.empty()) return fail(fmt::format("the {} destination is missing", vector ? "vector" : "scalar"));
  if (!maskText) return fail(fmt::format("the destination '{}' needs a write mask", token));
  std::optional<uint32_t> mask = parseWriteMask(*maskText);
  if (!mask) return fail(fmt::format("bad write mask '{}' (x y z w in order, or _)", token));

  std::optional<Register> reg;
  // Export names are tried only in the vector half of an export. There an alias such as oPos comes
  // first, then the plain o<N> form.
  if (!exports || !vector) {
    reg = parseRegister(base, "r");
  } else if (std::optional<uint32_t> alias = exportAlias(base)) {
    reg = Register{*alias};
  } else {
    reg = parseRegister(base, "o");
  }
  // A destination has a single relative bit, which stands for aL, so a0 cannot be encoded.
  if (!reg || reg->index == Index::Address) return fail(fmt::format("bad destination register '{}'", token));
  const Place& number = vector ? p.vectorDest : p.scalarDest;
  if (!putNumber(in, number, reg->number, base)) return false;
  bool relative = reg->index == Index::Loop;
  if (!vector && exports && relative) {
    return fail(fmt::format("'{}': an export's scalar destination is not relative (bit 14 is 'zero')", token));
  }
  if (vector) {
    in.put(p.vectorDestRelative, relative);
    in.put(p.vectorWriteMask, *mask);
  } else {
    // In an export the bit keeps its value, so that only the "zero" flag can set it.
    if (!exports) in.put(p.scalarDestRelative, relative);
    in.put(p.scalarWriteMask, *mask);
  }
  return true;
}

// Peels the operand from the left. "-|r2|.x" loses "-" and the first bar, the second bar ends the
// register "r2", and ".x" remains as the swizzle. In "c5.xy" the dot ends the register.
bool Assembler::readSource(std::string_view token, Source& source) {
  std::string_view rest = token;
  source.negate = consume(rest, "-");
  source.absolute = consume(rest, "|");
  size_t end = rest.find(source.absolute ? '|' : '.');
  if (source.absolute && end == std::string_view::npos) return fail(fmt::format("bad operand '{}'", token));
  std::string_view reg = rest.substr(0, end);
  // Skips the closing bar but not a dot, so in both spellings the rest starts with "." or is
  // empty. Without a dot or bar the register is the whole token and the swizzle stays xyzw.
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + (source.absolute ? 1 : 0));
  if (!rest.empty()) {
    std::string_view letters = rest;
    std::optional<std::array<uint32_t, 4>> components =
        consume(letters, ".") ? parseComponents<4>(letters) : std::nullopt;
    if (!components) return fail(fmt::format("bad swizzle in '{}' (1-4 of x y z w)", token));
    source.components = *components;
  }
  source.temporary = reg.starts_with('r');
  std::optional<Register> parsed = parseRegister(reg, source.temporary ? "r" : "c");
  // Only constants may be indexed by a0. A token that does not begin with "r" must parse as a
  // constant.
  if (!parsed || (source.temporary && parsed->index == Index::Address)) {
    return fail(fmt::format("bad operand '{}'", token));
  }
  // A temporary shares its register byte with the relative and absolute bits, so its number has
  // less room than a constant's, which fills the byte.
  uint32_t limit = source.temporary ? aluPlaces().registerNumber.max() : aluPlaces().registerByte[0].max();
  if (parsed->number > limit) return fail(fmt::format("'{}' is out of range (0..{})", reg, limit));
  source.reg = *parsed;
  return true;
}

// What the written constant operands show of the bits they share: the first
// has its own relative bit, the second and third share the other; the
// absolute bit and the a0 bit hold for all of them.
bool Assembler::readConstantBits(const std::vector<Source>& sources, ConstantBits& bits) {
  for (const Source& c : sources) {
    // Temporaries are skipped, so first, second and third mean the order among constants. In "r0
    // c[1+aL] c2" the first constant is c[1+aL], although it is the second source.
    if (c.temporary) continue;
    bool relative = c.reg.index != Index::None;
    if (bits.count > 0 && c.absolute != bits.absolute) {
      return fail("write every constant operand with bars or none: they share one absolute bit");
    }
    // Only the third constant gets here with a count of 2; laterRelative then holds what the
    // second one wrote.
    if (bits.count == 2 && relative != bits.laterRelative) {
      return fail("the second and third constant operands share one relative bit: write both relative or neither");
    }
    bits.absolute = c.absolute;
    (bits.count == 0 ? bits.firstRelative : bits.laterRelative) = relative;
    bits.loop = bits.loop || c.reg.index == Index::Loop;
    bits.address = bits.address || c.reg.index == Index::Address;
    ++bits.count;
  }
  // One bit selects the index register for all relative constants, so aL and a0 cannot occur
  // together.
  if (bits.loop && bits.address) return fail("relative constants use aL or a0, not both");
  return true;
}

// A flag stands only for a bit no operand shows.
bool Assembler::checkFlags(const std::array<bool, kFlagCount>& flags, const ConstantBits& bits) {
  if (flags[kFlagCabs] && bits.count > 0) return fail("'cabs' is for an instruction without constant operands");
  if (flags[kFlagCrel1] && bits.count > 0) return fail("'crel1' is for an instruction without constant operands");
  // "crel2" is still allowed beside one constant, because that operand shows only the first
  // relative bit.
  if (flags[kFlagCrel2] && bits.count >= 2) {
    return fail("'crel2' is for an instruction with fewer than two constant operands");
  }
  if (flags[kFlagCa0] && (bits.loop || bits.address)) {
    return fail("'ca0' is for an instruction without relative constants");
  }
  return true;
}

// Sources not written are c0.
bool Assembler::putSources(const std::vector<Source>& sources, const std::array<bool, kFlagCount>& flags,
                           Instruction& in) {
  const AluPlaces& p = aluPlaces();
  ConstantBits bits;
  if (!readConstantBits(sources, bits) || !checkFlags(flags, bits)) return false;
  // All three sources are written, even when the line has fewer, so that the missing ones read as
  // c0.xyzw and not as whatever zero bits would mean.
  for (unsigned k = 0; k < 3; ++k) {
    Source s = k < sources.size() ? sources[k] : Source{};
    uint32_t byte = s.reg.number;
    if (s.temporary) {
      // A scratch Instruction assembles the byte of a temporary from its number, relative and
      // absolute fields; it lies in the low bits of word 0. A constant uses its number as the
      // byte.
      Instruction b;
      b.put(p.registerNumber, s.reg.number);
      b.put(p.registerRelative, s.reg.index == Index::Loop);
      b.put(p.registerAbsolute, s.absolute);
      byte = b.words[0];
    }
    in.put(p.selectsTemporary[k], s.temporary);
    in.put(p.registerByte[k], byte);
    in.put(p.swizzle[k], swizzleByte(s.components));
    in.put(p.negate[k], s.negate);
  }
  // Each shared bit comes from the operands or from its flag. checkFlags has already refused a
  // flag for a bit the operands show.
  in.put(p.constantAbsolute, bits.absolute || flags[kFlagCabs]);
  in.put(p.firstConstantRelative, bits.firstRelative || flags[kFlagCrel1]);
  in.put(p.secondConstantRelative, bits.laterRelative || flags[kFlagCrel2]);
  in.put(p.constantAddressAbsolute, bits.address || flags[kFlagCa0]);
  return true;
}

// --- fetches -------------------------------------------------------------------

bool Assembler::readFetch(Tokens& tokens, uint32_t opcode, Instruction& in) {
  const FetchPlaces& p = fetchPlaces();
  bool vertex = opcode == kFetchVertex;
  in.put(p.opcode, opcode);
  std::optional<bool> guard = predicateGuard(tokens.peek());
  if (guard) tokens.take();
  // Written even without a guard, so both bits are named as zero and raw bits cannot set them.
  in.put(p.predicated, guard.has_value());
  in.put(p.predicateCondition, guard.value_or(false));
  if (!readFetchRegister(tokens.take(), true, vertex, in)) return false;
  if (!readFetchRegister(tokens.take(), false, vertex, in)) return false;

  const std::vector<FetchOption>& options = vertex ? vertexFetchOptions() : textureFetchOptions();
  // Writes the defaults before the options are read, so a written option replaces its default. A
  // texture fetch without dim= is 2D.
  for (const FetchOption& option : options) in.put(option.place, option.fallback);
  std::vector<std::string_view> given;
  std::array<std::optional<std::string_view>, 3> raws;
  while (!tokens.done()) {
    std::string_view token = tokens.take();
    std::string_view name = splitOption(token).first;
    if (name == "raw0" || name == "raw1" || name == "raw2") {
      if (!once(given, name)) return false;
      // The digit at the end of the name picks the word: "raw2" goes to index 2.
      raws[size_t(name[3] - '0')] = token;
    } else if (token == "cond") {
      if (!once(given, token)) return false;
      if (guard) return fail("'cond' is for a fetch without (p0) or (!p0)");
      in.put(p.predicateCondition, 1);
    } else if (!readFetchOption(token, options, given, in)) {
      return false;
    }
  }
  // Applied last, when the registers, the guard and all options have named their bits, so the
  // order of tokens on the line does not matter.
  for (unsigned w = 0; w < 3; ++w) {
    if (raws[w] && !putRaw(*raws[w], w, 0xFFFFFFFFu, in)) return false;
  }
  return true;
}

// The destination r<N>[.<dswz>] or the source r<N>[.<components>], either
// also r[<N>+aL].
bool Assembler::readFetchRegister(std::string_view token, bool dest, bool vertex, Instruction& in) {
  const FetchPlaces& p = fetchPlaces();
  if (token.empty()) return fail(fmt::format("the fetch {} is missing", dest ? "destination" : "source"));
  auto [base, suffix] = splitSuffix(token);
  std::optional<Register> reg = parseRegister(base, "r");
  if (!reg || reg->index == Index::Address) return fail(fmt::format("bad register '{}'", token));
  if (!putNumber(in, dest ? p.destRegister : p.sourceRegister, reg->number, base)) return false;
  in.put(dest ? p.destRelative : p.sourceRelative, reg->index == Index::Loop);

  if (dest) {
    std::string_view codes = suffix.value_or("xyzw");
    if (codes.size() != 4 || codes.find_first_not_of(kDestCodes) != std::string_view::npos) {
      return fail(fmt::format("bad destination swizzle in '{}' (four of x y z w 0 1 6 _)", token));
    }
    // The position in kDestCodes is the code stored: "x01_" gives 0, 4, 5 and 7.
    for (unsigned i = 0; i < 4; ++i) in.put(p.destSwizzle[i], uint32_t(kDestCodes.find(codes[i])));
    return true;
  }
  // A vertex fetch reads one source component, x when none is written; a texture fetch reads up to
  // three.
  if (vertex) {
    std::string_view letter = suffix.value_or("x");
    size_t component = letter.size() == 1 ? kComponents.find(letter[0]) : std::string_view::npos;
    if (component == std::string_view::npos) {
      return fail(fmt::format("bad source component in '{}' (one of x y z w)", token));
    }
    in.put(p.sourceComponent, uint32_t(component));
    return true;
  }
  std::optional<std::array<uint32_t, 3>> components = parseComponents<3>(suffix.value_or("xyz"));
  if (!components) return fail(fmt::format("bad source swizzle in '{}' (1-3 of x y z w)", token));
  // A short swizzle repeats its last letter, so "xy" stores x, y, y.
  for (unsigned i = 0; i < 3; ++i) in.put(p.sourceSwizzle[i], (*components)[i]);
  return true;
}

bool Assembler::readFetchOption(std::string_view token, const std::vector<FetchOption>& options,
                                std::vector<std::string_view>& given, Instruction& in) {
  auto [name, value] = splitOption(token);
  // options is the list for the kind of fetch, so an option of the other kind is reported as
  // unexpected.
  auto option = std::find_if(options.begin(), options.end(), [&](const FetchOption& o) { return o.name == name; });
  if (option == options.end()) return fail(fmt::format("unexpected '{}'", token));
  if (!once(given, name)) return false;
  if (option->kind == OptionKind::Flag) {
    if (value) return fail(fmt::format("'{}' takes no value", name));
    in.put(option->place, 1);
    return true;
  }
  if (!value) return fail(fmt::format("'{}' needs a value ({}=...)", name, name));
  switch (option->kind) {
    case OptionKind::Dimension: {
      auto dim = std::find(kDimensionNames.begin(), kDimensionNames.end(), *value);
      if (dim == kDimensionNames.end()) return fail(fmt::format("bad dimension '{}' (1d, 2d, 3d or cube)", token));
      in.put(option->place, uint32_t(dim - kDimensionNames.begin()));
      return true;
    }
    case OptionKind::Signed: {
      std::optional<int64_t> number = parseSigned(*value);
      if (!number) return fail(fmt::format("bad number in '{}'", token));
      // A field of 5 bits gives half = 16, so -16 to 15 is accepted.
      int64_t half = int64_t(1) << (option->place.width - 1);
      if (*number < -half || *number >= half) {
        return fail(fmt::format("'{}' is out of range ({}..{})", token, -half, half - 1));
      }
      // Keeps the two's complement bits that fit the field: -1 in 5 bits is stored as 0x1F.
      in.put(option->place, uint32_t(*number) & option->place.max());
      return true;
    }
    // Handles OptionKind::Number; Flag has already returned above.
    default: {
      std::optional<uint64_t> number = parseNumber(*value);
      if (!number) return fail(fmt::format("bad number in '{}'", token));
      return putNumber(in, option->place, *number, token);
    }
  }
}

// --- layout --------------------------------------------------------------------

// Block-form instructions follow the control flow in the order written; each
// block-form exec gets its address, count and sequence from them.
bool Assembler::layOutBlocks(uint32_t firstSlot) {
  const CfPlaces& p = cfPlaces();
  // Both are indexed like cf_: the first slot of each block and the number of instructions in it
  // so far.
  std::vector<uint32_t> first(cf_.size(), 0), count(cf_.size(), 0);
  uint32_t next = firstSlot;
  for (SlotLine& s : slots_) {
    // A line with its own @<slot> takes no part in the layout and does not move next. If the two
    // ways of placing meet in one slot, fillSlots compares their words.
    if (s.slot) continue;
    line_ = s.line;
    // k is the position of the instruction in its block, counted from 0. Instructions join the
    // latest exec, so the slots of one block follow each other without gaps.
    uint32_t k = count[s.block]++;
    if (k == 7) return fail("a block holds at most 7 instructions");
    if (k == 6 && s.fetch) {
      return fail("the seventh instruction of a block has no sequence bits: it must be an ALU instruction");
    }
    if (k == 0) first[s.block] = next;
    // Marks the position as a fetch in the exec's sequence; an ALU instruction leaves the bit at
    // zero.
    if (s.fetch) cf_[s.block].instruction.put(p.execFetch[k], 1);
    s.slot = next++;
  }
  for (size_t i = 0; i < cf_.size(); ++i) {
    if (!cf_[i].block) continue;
    line_ = cf_[i].line;
    // The address depends on the length of the program, so it can exceed its field even though no
    // number in the text is wrong. A block without instructions gets address 0 and count 0.
    if (!putNumber(cf_[i].instruction, p.execAddress, first[i], fmt::format("block address {}", first[i]))) {
      return false;
    }
    cf_[i].instruction.put(p.execCount, count[i]);
  }
  return true;
}

// Every slot filled once, or again with the same words; the rest are zero.
bool Assembler::fillSlots(AssembledMicrocode& out) {
  struct Filled {
    std::array<uint32_t, 3> words;
    unsigned line;
  };
  // Indexed by slot. An empty entry is a slot no line has filled, which matters because a filled
  // slot may also hold zeros.
  std::vector<std::optional<Filled>> filled;
  auto place = [&](uint32_t slot, const std::array<uint32_t, 3>& words, unsigned line) {
    if (slot >= filled.size()) filled.resize(slot + 1);
    if (filled[slot] && filled[slot]->words != words) {
      // The error belongs to the second line that claims the slot; the message names the first.
      line_ = line;
      return fail(fmt::format("slot {} already holds other words (line {})", slot, filled[slot]->line));
    }
    if (!filled[slot]) filled[slot] = Filled{words, line};
    return true;
  };

  std::vector<uint64_t> controlFlow;
  for (const CfLine& cf : cf_) controlFlow.push_back(cf.instruction.controlFlow());
  // Packs the instructions in pairs into three words a slot, which the loop below cuts up again.
  std::vector<uint32_t> cfWords = packControlFlow(controlFlow);
  for (uint32_t slot = 0; slot < out.controlFlowSlots; ++slot) {
    // Control flow goes in first, while the table is empty, so this call cannot fail and its
    // result is not needed. A later instruction that collides with it is the one reported, along
    // with the line of the pair's first instruction.
    place(slot, {cfWords[3 * slot], cfWords[3 * slot + 1], cfWords[3 * slot + 2]}, cf_[2 * slot].line);
  }
  for (const SlotLine& s : slots_) {
    if (!place(*s.slot, s.instruction.words, s.line)) return false;
    std::vector<uint32_t>& fetches = out.vertexFetchSlots;
    // A slot written twice with the same words is listed once. The order is that of the lines, not
    // of the slots, and translateNotation numbers the vertex bindings by it.
    if (s.vertexFetch && std::find(fetches.begin(), fetches.end(), *s.slot) == fetches.end()) {
      fetches.push_back(*s.slot);
    }
  }
  for (const std::optional<Filled>& slot : filled) {
    std::array<uint32_t, 3> words = slot ? slot->words : std::array<uint32_t, 3>{};
    out.words.insert(out.words.end(), words.begin(), words.end());
  }
  return true;
}

}  // namespace

AssembledMicrocode assembleMicrocode(std::string_view text) { return Assembler().run(text); }

// For tests that need only the words. A bad notation is recorded as a non-fatal test failure and
// gives an empty vector, so the calling test goes on running.
std::vector<uint32_t> assembleWords(std::string_view text) {
  AssembledMicrocode code = assembleMicrocode(text);
  if (!code.ok) {
    ADD_FAILURE() << code.error;
    return {};
  }
  return code.words;
}

}  // namespace quillwork::test
