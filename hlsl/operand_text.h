// The texts of registers, operands and constants that the emitters write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "hlsl/shader_translator.h"
#include "microcode/microcode_fields.h"

namespace quillwork {

// Component letters, indexed by component number 0-3.
inline constexpr char kComponentLetters[] = "xyzw";

// The text of a register, operand or constant. Such texts run to a few dozen
// characters and a shader has thousands of them, so they are held inline
// rather than each in an allocation; a longer one is whole all the same.
class OperandText {
 public:
  OperandText() = default;
  OperandText(std::string_view text) { append(text); }
  OperandText(const char* text) : OperandText(std::string_view(text)) {}

  // Formats (a compiled format) after what the text holds, in place, room
  // for its longest form made first as a line's is (emit).
  template <typename Format, typename... Args>
  OperandText& appendFormatted(const Format& format, const Args&... args) {
    return appendMeasured(format, measured(args)...);
  }
  OperandText& append(std::string_view text) {
    buffer_.append(text.data(), text.data() + text.size());
    return *this;
  }
  OperandText& append(char c) {
    buffer_.push_back(c);
    return *this;
  }

  std::string_view view() const { return {buffer_.data(), buffer_.size()}; }
  operator std::string_view() const { return view(); }
  size_t size() const { return buffer_.size(); }
  bool operator==(std::string_view other) const { return view() == other; }

 private:
  template <typename Format, typename... Args>
  OperandText& appendMeasured(const Format& format, const Args&... args) {
    size_t at = buffer_.size();
    size_t bound = formattedBound<Format>(args...);
    buffer_.resize(at + bound);
    size_t written = size_t(fmt::format_to(buffer_.data() + at, format, args...) - (buffer_.data() + at));
    checkWithinBound(written, bound);
    buffer_.resize(at + written);
    return *this;
  }

  fmt::basic_memory_buffer<char, 48> buffer_;
};

// A compiled format's text as an operand.
template <typename Format, typename... Args>
OperandText operandText(const Format& format, const Args&... args) {
  OperandText text;
  text.appendFormatted(format, args...);
  return text;
}

inline size_t argumentBound(const OperandText& text) { return text.size(); }
inline std::string_view measured(const OperandText& text) { return text.view(); }

// Temporary r: "r{}", or with relative addressing into the register array
// "r[{}]" and "r[({} + aL) & 63]".
OperandText temporaryName(const ShaderTranslator& t, uint32_t reg, bool relative);

// Source k (1-3) of an ALU instruction with its swizzle, abs and negate.
OperandText vectorOperand(const ShaderTranslator& t, const AluWords& a, unsigned operand);
// Source 3 without swizzle, as the scalar unit reads it.
OperandText scalarOperand(const ShaderTranslator& t, const AluWords& a);
// The constant and the temporary operand of the scalar operations 42-47,
// without components.
std::pair<OperandText, OperandText> scalarConstantOperands(const ShaderTranslator& t, const AluWords& a);
// Float constant c; relative adds a0 (absolute) or aL.
OperandText constantOperand(const ShaderTranslator& t, uint32_t index, bool relative, bool absolute);

OperandText compareText(std::string_view left, std::string_view op, std::string_view right);

// The text of a bool constant tested for the value `wanted`: a literal of the
// program folds to "true" or "false", any other reads the draw constants.
OperandText boolConstantOperand(const ShaderTranslator& t, uint32_t index, bool wanted);
// The whole 32-bit loop constant: its literal value, or a draw-constant read.
OperandText loopConstantOperand(const ShaderTranslator& t, uint32_t index);

}  // namespace quillwork

template <>
struct fmt::formatter<quillwork::OperandText> : fmt::formatter<fmt::string_view> {
  template <typename FormatContext>
  auto format(const quillwork::OperandText& text, FormatContext& context) const {
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text.view().data(), text.size()), context);
  }
};
