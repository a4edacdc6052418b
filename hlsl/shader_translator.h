// The state of one translation: the program, the analysis record and the
// options it was handed, the text being generated and the first error.
// Emitters are free functions over it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "container/shader_program.h"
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

  std::string out;
  fmt::memory_buffer line;  // emit's scratch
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

// Appends one statement line: the indentation tabs, the text, a line feed.
// An empty line is the line feed alone, at any depth.
inline void emitLine(ShaderTranslator& t, std::string_view text) {
  if (!text.empty()) t.out.append(t.indent, '\t');
  t.out.append(text);
  t.out.push_back('\n');
}

// Appends one formatted statement line. Formats are compiled
// (FMT_COMPILE("..."), a checked runtime format where the compiler cannot):
// emitters run for every instruction of thousands of shaders, and a format
// parsed at each call was most of the translation's time. The text goes into
// the translator's line buffer, which fmt writes into directly, and is then
// copied once.
template <typename CompiledFormat, typename... Args>
void emit(ShaderTranslator& t, const CompiledFormat& format, Args&&... args) {
  t.line.clear();
  fmt::format_to(fmt::appender(t.line), format, std::forward<Args>(args)...);
  t.out.append(t.indent, '\t');
  t.out.append(t.line.data(), t.line.size());
  t.out.push_back('\n');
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
