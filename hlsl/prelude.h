#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillwork {

// The fixed HLSL text every translated shader draws on: ASCII, CR LF line
// ends, built once per process and shared read-only by all threads. The
// whole text is what identifies the binding ABI, whichever pieces of it a
// shader carries.
std::string_view preludeText();

// One piece of the prelude: its marker line ("// piece: names") and the text
// up to the next marker. The text before the first marker and the pieces
// marked "always" go into every shader; they name nothing.
struct PreludePiece {
  std::string_view text;
  std::vector<std::string_view> names;  // what the marker says the piece defines
  bool always = false;
  std::vector<size_t> uses;  // the other pieces whose names the text uses, outside comments
};

// The pieces in prelude order, split and their uses found once per process.
std::span<const PreludePiece> preludePieces();

// The indexes, ascending, of the pieces that HLSL code needs: the ones whose
// names it uses outside comments, everything those use in turn, and the
// pieces every shader gets.
std::vector<size_t> preludePiecesFor(std::string_view code);

// Those pieces' texts joined in prelude order: the prelude of a shader whose
// own text is code; appended to out, or as a text of its own.
void appendPreludeFor(std::string_view code, std::string& out);
std::string preludeFor(std::string_view code);

}  // namespace quillwork
