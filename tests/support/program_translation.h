// Translating a ShaderProgram the way translateShader does (the analysis, then
// the generator), with a one-line stand-in for the prelude so that expected
// texts stay short, and the parts of a generated text tests look at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/shader_program.h"
#include "microcode/microcode_analysis.h"

namespace quillwork::test {

inline constexpr std::string_view kTestPrelude = "// prelude\r\n";

struct ProgramTranslation {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  std::string text;                     // without translateShader's two header lines
  MicrocodeInfo info;                   // what the analysis handed the generator
  uint32_t exportedInterpolators = 0;   // the interpolator slots a vertex shader writes
};

ProgramTranslation translateProgram(const ShaderProgram& program);

// Everything after the prelude and its line feed.
std::string afterPrelude(std::string_view text);
// "void main(" up to the end of the declarations, without the empty line
// that ends them.
std::string entryPoint(std::string_view text);
// The statements of main after its declarations, without main's closing brace.
std::string mainBody(std::string_view text);

}  // namespace quillwork::test
