#include "hlsl/prelude.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillwork {

extern const unsigned char kPreludeBytes[];
extern const std::size_t kPreludeBytesSize;

std::string_view preludeText() {
  // A function-local static is initialised once, safely under concurrent first calls.
  static const std::string text(reinterpret_cast<const char*>(kPreludeBytes), kPreludeBytesSize);
  return text;
}

namespace {

constexpr std::string_view kMarker = "// piece:";
constexpr std::string_view kAlways = "always";

constexpr std::array<bool, 256> kWordCharacters = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return table;
}();

bool isWordCharacter(char c) { return kWordCharacters[static_cast<unsigned char>(c)]; }

// Whether the word character at `at` starts its word.
bool startsWord(std::string_view text, size_t at) { return at == 0 || !isWordCharacter(text[at - 1]); }

// The next '_', 'Z' or '/' at or after `from`, or the text's size: the
// underscore and the 'Z' of the prelude's prefixes and the start of a
// comment, found sixteen bytes at a time where the processor has SSE2.
size_t nextMark(std::string_view text, size_t from) {
#if defined(__SSE2__)
  const __m128i underscore = _mm_set1_epi8('_');
  const __m128i zed = _mm_set1_epi8('Z');
  const __m128i slash = _mm_set1_epi8('/');
  for (; from + 16 <= text.size(); from += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, underscore), _mm_cmpeq_epi8(bytes, zed)),
                                 _mm_cmpeq_epi8(bytes, slash));
    if (int mask = _mm_movemask_epi8(marks)) return from + size_t(std::countr_zero(unsigned(mask)));
  }
#endif
  for (; from < text.size(); ++from) {
    char c = text[from];
    if (c == '_' || c == 'Z' || c == '/') return from;
  }
  return text.size();
}

// Where the text goes on after a slash just before `at`: past the comment
// the slash starts (a line comment to its line's end, a block comment after
// its "*/"), or at `at` itself when it starts none.
size_t commentEnd(std::string_view text, size_t at) {
  if (at >= text.size() || (text[at] != '/' && text[at] != '*')) return at;
  size_t end = text[at] == '/' ? text.find('\n', at) : text.find("*/", at + 1);
  if (end == std::string_view::npos) return text.size();
  return text[at] == '*' ? end + 2 : end;
}

// Calls visit with every word of HLSL text that starts with "tz_" or "TZ",
// the prefixes of every prelude name, outside comments: the prelude's
// comments mention names they do not use. One pass over the text stops only
// at the underscores, the 'Z's and the slashes, which are rare in HLSL,
// rather than reading it word by word: a shader's main runs to hundreds of
// kilobytes.
template <typename Visit>
void forEachTzWord(std::string_view text, Visit visit) {
  for (size_t at = nextMark(text, 0); at < text.size(); at = nextMark(text, at + 1)) {
    if (text[at] == '/') {
      at = commentEnd(text, at + 1) - 1;
      continue;
    }
    // The prefix ends at the mark: "tz_" at its underscore, "TZ" at its 'Z'.
    size_t back = text[at] == '_' ? 2 : 1;
    if (at < back) continue;
    size_t start = at - back;
    bool prefixed = text[at] == '_' ? text[start] == 't' && text[start + 1] == 'z' : text[start] == 'T';
    if (!prefixed || !startsWord(text, start)) continue;
    size_t end = at + 1;
    while (end < text.size() && isWordCharacter(text[end])) ++end;
    visit(text.substr(start, end - start));
    at = end - 1;
  }
}

// The words of a marker line after "// piece:"; the caller has checked the prefix.
void readMarker(std::string_view line, PreludePiece& piece) {
  std::string_view rest = line.substr(kMarker.size());
  size_t i = 0;
  while (i < rest.size()) {
    size_t start = rest.find_first_not_of(" \t\r\n", i);
    if (start == std::string_view::npos) return;
    size_t end = rest.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view word = rest.substr(start, end - start);
    if (word == kAlways) {
      piece.always = true;
    } else {
      piece.names.push_back(word);
    }
    i = end;
  }
}

// The piece that defines each name, looked up for every prelude word of
// every shader: open addressing over a power-of-two table with a hash of a
// few bytes, which costs a fraction of a general map's hashing and modulo.
class NameTable {
 public:
  void add(std::string_view name, size_t piece) {
    if (find(name)) return;
    if (2 * (used_ + 1) > slots_.size()) grow();
    place({name, piece});
    ++used_;
  }

  // The piece of a name, or nullopt for a word no piece defines.
  std::optional<size_t> find(std::string_view word) const {
    if (slots_.empty()) return std::nullopt;
    for (size_t i = hashOf(word) & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.name.empty()) return std::nullopt;
      if (slot.name == word) return slot.piece;
    }
  }

 private:
  struct Slot {
    std::string_view name;
    size_t piece = 0;
  };

  // The length and the last three characters: the names share their
  // prefixes ("tz_", "TZ") and differ at their ends.
  static size_t hashOf(std::string_view word) {
    size_t h = word.size();
    for (size_t k = word.size() < 3 ? word.size() : 3; k > 0; --k)
      h = h * 131 + static_cast<unsigned char>(word[word.size() - k]);
    return h * 0x9E3779B97F4A7C15ull >> 32;
  }
  size_t mask() const { return slots_.size() - 1; }
  void place(const Slot& entry) {
    size_t i = hashOf(entry.name) & mask();
    while (!slots_[i].name.empty()) i = (i + 1) & mask();
    slots_[i] = entry;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    for (const Slot& slot : old) {
      if (!slot.name.empty()) place(slot);
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

struct SplitPrelude {
  std::vector<PreludePiece> pieces;
  NameTable pieceOfName;
};

// The text cut at every marker line; the opening before the first marker is
// a piece every shader gets.
std::vector<PreludePiece> cutAtMarkers(std::string_view text) {
  std::vector<PreludePiece> pieces;
  pieces.push_back(PreludePiece{.always = true});
  size_t pieceStart = 0;
  for (size_t lineStart = 0; lineStart < text.size();) {
    size_t lineEnd = text.find('\n', lineStart);
    lineEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    if (line.starts_with(kMarker)) {
      pieces.back().text = text.substr(pieceStart, lineStart - pieceStart);
      pieces.emplace_back();
      readMarker(line, pieces.back());
      pieceStart = lineStart;
    }
    lineStart = lineEnd;
  }
  pieces.back().text = text.substr(pieceStart);
  return pieces;
}

SplitPrelude splitPrelude(std::string_view text) {
  SplitPrelude split;
  split.pieces = cutAtMarkers(text);
  for (size_t i = 0; i < split.pieces.size(); ++i) {
    for (std::string_view name : split.pieces[i].names) split.pieceOfName.add(name, i);
  }
  for (size_t i = 0; i < split.pieces.size(); ++i) {
    std::vector<char> seen(split.pieces.size(), 0);
    seen[i] = 1;
    PreludePiece& piece = split.pieces[i];
    forEachTzWord(piece.text, [&](std::string_view word) {
      std::optional<size_t> found = split.pieceOfName.find(word);
      if (!found || seen[*found]) return;
      seen[*found] = 1;
      piece.uses.push_back(*found);
    });
  }
  return split;
}

const SplitPrelude& splitPreludeText() {
  static const SplitPrelude split = splitPrelude(preludeText());
  return split;
}

}  // namespace

std::span<const PreludePiece> preludePieces() { return splitPreludeText().pieces; }

std::vector<size_t> preludePiecesFor(std::string_view code) {
  const SplitPrelude& split = splitPreludeText();
  std::vector<char> needed(split.pieces.size(), 0);
  std::vector<size_t> pending;
  pending.reserve(split.pieces.size());
  auto need = [&](size_t i) {
    if (needed[i]) return;
    needed[i] = 1;
    pending.push_back(i);
  };
  for (size_t i = 0; i < split.pieces.size(); ++i) {
    if (split.pieces[i].always) need(i);
  }
  forEachTzWord(code, [&](std::string_view word) {
    if (std::optional<size_t> found = split.pieceOfName.find(word)) need(*found);
  });
  while (!pending.empty()) {
    size_t i = pending.back();
    pending.pop_back();
    for (size_t used : split.pieces[i].uses) need(used);
  }
  std::vector<size_t> indexes;
  indexes.reserve(split.pieces.size());
  for (size_t i = 0; i < needed.size(); ++i) {
    if (needed[i]) indexes.push_back(i);
  }
  return indexes;
}

void appendPreludeFor(std::string_view code, std::string& out) {
  std::span<const PreludePiece> pieces = preludePieces();
  for (size_t i : preludePiecesFor(code)) out += pieces[i].text;
}

std::string preludeFor(std::string_view code) {
  std::string text;
  appendPreludeFor(code, text);
  return text;
}

}  // namespace quillwork
