// Helpers for the generator tests: run the generator on a program and cut
// the generated text into the pieces a test wants to compare.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "container/shader_records.h"
#include "hlsl/shader_generator.h"
#include "hlsl/shader_translator.h"

namespace quillwork::test {

using Lines = std::vector<std::string>;

// A stand-in prelude: short, and with the CR LF line end the real one has.
inline constexpr std::string_view kTestPrelude = "// prelude\r\n";

struct Generated {
  bool ok = false;
  std::string text;
  std::string error;
  std::vector<std::string> warnings;
  uint32_t slotMask = 0;
  std::map<uint32_t, std::vector<uint32_t>> exportMap;
  bool generalControlFlow = false;
  std::string epilogue;
};

inline Generated generate(const ShaderProgram& program) {
  ShaderTranslator t(program);
  Generated g;
  g.ok = generateShader(t, kTestPrelude);
  g.text = t.out;
  g.error = t.error;
  g.warnings = t.warnings;
  g.slotMask = t.interpolatorSlotMask;
  g.exportMap = t.exportMap;
  g.generalControlFlow = t.generalControlFlow;
  g.epilogue = t.epilogue;
  return g;
}

// Splits at line feeds; the text after the last line feed is dropped (the
// generator ends every line with one).
inline Lines splitLines(std::string_view text) {
  Lines lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Everything after the prelude and its line feed.
inline std::string afterPrelude(std::string_view text) {
  size_t at = text.find(kTestPrelude);
  if (at == std::string_view::npos) return std::string();
  return std::string(text.substr(at + kTestPrelude.size() + 1));
}

// "void main(" up to the empty line that ends the declarations, inclusive of
// neither the empty line nor anything after it.
inline Lines entryPoint(std::string_view text) {
  size_t start = text.find("void main(\n");
  if (start == std::string_view::npos) return {};
  size_t end = text.find("\n\n", start);
  return splitLines(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1));
}

// The lines of main after the declarations, without main's closing brace.
inline Lines mainBody(std::string_view text) {
  size_t start = text.find("void main(\n");
  if (start == std::string_view::npos) return {};
  start = text.find("\n\n", start);
  if (start == std::string_view::npos) return {};
  Lines lines = splitLines(text.substr(start + 2));
  if (!lines.empty() && lines.back() == "}") lines.pop_back();
  return lines;
}

inline bool contains(const Lines& lines, std::string_view line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

}  // namespace quillwork::test
