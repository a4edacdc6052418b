// The state of one translation: the program, the analysis record and the
// options it was handed, the text being generated and the first error.
// Emitters are free functions over it.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "container/shader_program.h"
#include "hlsl/format_bound.h"
#include "hlsl/translate_shader.h"
#include "microcode/exec_block.h"
#include "microcode/microcode_analysis.h"

namespace quillwork {

struct ShaderTranslator;

// One level deeper for the guard's life: the one way emitters indent, so
// the lines of a block stand one tab deeper than its braces at any depth.
class ScopedIndent {
 public:
  explicit ScopedIndent(ShaderTranslator& t);
  ScopedIndent(ScopedIndent&& other) noexcept : t_(std::exchange(other.t_, nullptr)) {}
  ScopedIndent(const ScopedIndent&) = delete;
  ScopedIndent& operator=(const ScopedIndent&) = delete;
  ScopedIndent& operator=(ScopedIndent&&) = delete;
  ~ScopedIndent();

 private:
  ShaderTranslator* t_;
};

struct ShaderTranslator {
  ShaderTranslator(const ShaderProgram& p, const MicrocodeInfo& analysis, const TranslationOptions& o)
      : stage(p.isPixelShader ? 1 : 0), program(p), info(analysis), options(o), warnings(analysis.warnings) {}

  // The generated text after the two header lines, the prelude not yet in
  // it: what a shader uses is known only once main is written.
  fmt::memory_buffer out;
  size_t preludeAt = 0;  // where in out the prelude goes
  uint32_t indent = 0;
  uint8_t stage = 1;  // 0 vertex, 1 pixel
  const ShaderProgram& program;
  const MicrocodeInfo& info;
  const TranslationOptions& options;
  std::string error;
  std::vector<std::string> warnings;  // the analysis's first, then the emitters'

  uint32_t interpolatorSlotMask = 0;                    // bit s for each slot a vertex shader writes
  std::map<uint32_t, std::vector<uint32_t>> exportMap;  // interpolator register -> its slots, in list order
  std::vector<std::string> epilogue;                    // the statements every exit of main runs
  int32_t openGuard = -1;                               // condition of the open predicate guard; -1: none
  std::optional<ScopedIndent> guardIndent;              // the open guard's block
  bool p0Written = false;                               // an instruction inside the open guard wrote p0

  bool isPixelShader() const { return stage == 1; }
};

inline ScopedIndent::ScopedIndent(ShaderTranslator& t) : t_(&t) { ++t.indent; }
inline ScopedIndent::~ScopedIndent() {
  if (t_) --t_->indent;
}

// The first error wins; later ones are dropped.
inline void setError(ShaderTranslator& t, std::string message) {
  if (t.error.empty()) t.error = std::move(message);
}

// Makes room at the end of the text for a line whose text after its tabs
// takes at most `bound` bytes, and writes the tabs; returns where the text
// goes. The room runs a block of tabs past the line, so that the tabs go in
// whole blocks rather than through a call for a few bytes. endLine closes
// the line where its text ended.
inline char* beginLine(ShaderTranslator& t, uint32_t indent, size_t bound) {
  static constexpr char kTabs[16] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                     '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
  size_t at = t.out.size();
  t.out.resize(at + indent + sizeof kTabs + bound);
  char* p = t.out.data() + at;
  for (uint32_t written = 0; written < indent; written += sizeof kTabs) std::memcpy(p + written, kTabs, sizeof kTabs);
  return p + indent;
}

inline void endLine(ShaderTranslator& t, char* end) {
  *end++ = '\n';
  t.out.resize(size_t(end - t.out.data()));
}

// Appends text as it is, at no depth: preprocessor lines and whole blocks.
inline void appendText(ShaderTranslator& t, std::string_view text) {
  t.out.append(text.data(), text.data() + text.size());
}

// Appends one statement line: the indentation tabs, the text, a line feed.
// An empty line is the line feed alone, at any depth.
inline void emitLine(ShaderTranslator& t, std::string_view text) {
  char* p = beginLine(t, text.empty() ? 0 : t.indent, text.size() + 1);
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  endLine(t, p + text.size());
}

// Appends one formatted statement line. Formats are compiled
// (FMT_COMPILE("...")): emitters run for every instruction of thousands of
// shaders, and a format parsed at each call was most of the translation's
// time. The line is written in place at the end of the text, room for its
// longest possible form made first, and the text then cut to what it took.
template <typename CompiledFormat, typename... Args>
void emitWith(ShaderTranslator& t, const CompiledFormat& format, const Args&... args) {
  size_t bound = formattedBound<CompiledFormat>(args...);
  char* p = beginLine(t, t.indent, bound + 1);
  char* end = fmt::format_to(p, format, args...);
  checkWithinBound(size_t(end - p), bound);
  endLine(t, end);
}

template <typename CompiledFormat, typename... Args>
void emit(ShaderTranslator& t, const CompiledFormat& format, const Args&... args) {
  emitWith(t, format, measured(args)...);
}

// "{", the lines body writes, one level deeper, then "}".
template <typename Body>
void emitBlock(ShaderTranslator& t, Body&& body) {
  emitLine(t, "{");
  {
    ScopedIndent inner(t);
    body();
  }
  emitLine(t, "}");
}

}  // namespace quillwork
