// Translating a test program through the translation entry, with a one-line
// stand-in for the prelude so that expected texts stay short, and the parts
// of a generated text tests look at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "microcode/microcode_analysis.h"
#include "support/microcode_builder.h"

namespace quillwork::test {

inline constexpr std::string_view kTestPrelude = "// prelude\r\n";

struct ProgramTranslation {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  std::string text;                     // without the two header lines; on failure, what the generator wrote
  MicrocodeInfo info;                   // what the analysis handed the generator
  uint32_t exportedInterpolators = 0;   // the interpolator slots a vertex shader writes
};

// The analysis of the program and translateProgram with the builder's
// options and the stand-in prelude.
ProgramTranslation translateProgram(const ProgramBuilder& program);

// Everything after the prelude and its line feed.
std::string afterPrelude(std::string_view text);
// "void main(" up to the end of the declarations, without the empty line
// that ends them.
std::string entryPoint(std::string_view text);
// The statements of main after its declarations, without main's closing brace.
std::string mainBody(std::string_view text);

}  // namespace quillwork::test
