#include "hlsl/translate_shader.h"

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "hlsl/entry_point.h"
#include "hlsl/interpolator_slots.h"
#include "hlsl/prelude.h"
#include "hlsl/shader_translator.h"

namespace quillwork {
namespace {

constexpr std::string_view kHeaderLine =
    "// Translated by quillwork (Ferrule core, Tidewater Native rework) from Xbox 360 microcode.\n";

// About what the generator writes: a few kilobytes of declarations and
// entry code, and a few lines per microcode word.
constexpr size_t kGeneratedBytesFixed = 4096;
constexpr size_t kGeneratedBytesPerWord = 256;

#if defined(__MINGW32__)
// MinGW-w64's GCC frees a thread's emulated thread-local storage before it
// runs the destructors of the thread's objects (GCC bug 80816), so there a
// buffer kept by the thread would be freed twice when it ends: each
// translation has a buffer of its own, reserved for about what it writes.
class BorrowedText {
 public:
  BorrowedText(fmt::memory_buffer& out, size_t expected) { out.reserve(expected); }
};
#else
// A thread's text buffer is given back smaller than this: one huge shader
// does not hold its memory for the rest of the run.
constexpr size_t kKeptTextBytes = size_t(4) << 20;

// Lends the thread's text buffer to a translation for the object's life.
class BorrowedText {
 public:
  BorrowedText(fmt::memory_buffer& out, size_t expected) : out_(out) {
    out_ = std::move(kept());
    out_.clear();
    out_.reserve(expected);
  }
  ~BorrowedText() {
    if (out_.capacity() <= kKeptTextBytes) kept() = std::move(out_);
  }
  BorrowedText(const BorrowedText&) = delete;
  BorrowedText& operator=(const BorrowedText&) = delete;

 private:
  static fmt::memory_buffer& kept() {
    thread_local fmt::memory_buffer buffer;
    return buffer;
  }
  fmt::memory_buffer& out_;
};
#endif

TranslationResult failed(std::string error) {
  TranslationResult result;
  result.error = error.empty() ? std::string("translation failed") : std::move(error);
  return result;
}

// The program's part of the record completed with what the analysis and the
// generator found.
void completeInterface(ShaderInterface& s, const ShaderProgram& program, const MicrocodeInfo& info,
                       ShaderTranslator& translator) {
  s.stage = program.isPixelShader ? 1 : 0;
  s.bindings = info.bindings;
  s.pixelOutputs = info.pixelOutputs;
  s.exportedInterpolators = translator.interpolatorSlotMask;
  if (program.isPixelShader) {
    for (const ProgramInterpolator& input : program.interpolators) {
      if (std::optional<uint32_t> slot = interpolatorSlot(input)) s.readInterpolators |= 1u << *slot;
    }
  }
  s.tempRegisters = info.tempRegisters;
  s.generalControlFlow = info.generalControlFlow;
  s.dynamicRegisters = info.dynamicRegisters;
  s.warnings = std::move(translator.warnings);
}

// translateProgram with the program's part of the record handed over.
TranslationResult translate(const ShaderProgram& program, const MicrocodeInfo& analysis,
                            const TranslationOptions& options, ShaderInterface record) {
  if (!analysis.ok) return failed(analysis.error);
  // Everything below lives on this call's stack; the prelude is the only
  // shared state and is immutable once built, so workers need no locks.
  ShaderTranslator translator(program, analysis, options);
  // The generated text goes into a buffer the thread keeps from one
  // translation to the next (BorrowedText, where the compiler keeps
  // thread-local objects safely): a shader's text runs to tens of
  // kilobytes, and a buffer of its own would be regrown, copied and paged
  // in for each.
  BorrowedText borrowed(translator.out, kGeneratedBytesFixed + kGeneratedBytesPerWord * program.microcode.size() +
                                            (options.prelude ? options.prelude->size() : 0));
  // An error recorded by an emitter fails the translation even when the
  // generator itself ran to the end.
  bool generated = generateShader(translator);
  if (!generated || !translator.error.empty()) return failed(std::move(translator.error));

  std::string header(kHeaderLine);
  fmt::format_to(std::back_inserter(header), FMT_COMPILE("// Microcode hash {:016X}\n"), record.microcodeHash);
  TranslationResult result;
  result.hlsl = shaderText(translator, header);
  result.shaderInterface = std::move(record);
  completeInterface(result.shaderInterface, program, analysis, translator);
  result.ok = true;
  return result;
}

}  // namespace

TranslationResult translateProgram(const ShaderProgram& program, const MicrocodeInfo& analysis,
                                   const TranslationOptions& options) {
  return translate(program, analysis, options, program.shaderInterface);
}

TranslationResult translateShader(const ShaderContainer& container, const TranslationOptions& options) {
  ShaderProgram program = makeShaderProgram(container);
  MicrocodeInfo analysis = analyzeMicrocode(program);
  // The generator does not read the record, so it is handed over rather than copied.
  ShaderInterface record = std::move(program.shaderInterface);
  return translate(program, analysis, options, std::move(record));
}

}  // namespace quillwork
