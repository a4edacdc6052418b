#include "support/program_translation.h"

#include "hlsl/entry_point.h"
#include "hlsl/shader_translator.h"

namespace quillwork::test {

ProgramTranslation translateProgram(const ShaderProgram& program) {
  ProgramTranslation result;
  result.info = analyzeMicrocode(program);
  if (!result.info.ok) {
    result.error = result.info.error;
    return result;
  }
  ShaderTranslator t(program, result.info);
  bool generated = generateShader(t, kTestPrelude);
  result.ok = generated && t.error.empty();
  result.error = t.error;
  result.warnings = t.warnings;
  result.text = t.out;
  result.exportedInterpolators = t.interpolatorSlotMask;
  return result;
}

std::string afterPrelude(std::string_view text) {
  size_t at = text.find(kTestPrelude);
  if (at == std::string_view::npos) return std::string();
  return std::string(text.substr(at + kTestPrelude.size() + 1));
}

std::string entryPoint(std::string_view text) {
  size_t start = text.find("void main(\n");
  if (start == std::string_view::npos) return {};
  size_t end = text.find("\n\n", start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1));
}

std::string mainBody(std::string_view text) {
  size_t start = text.find("void main(\n");
  if (start == std::string_view::npos) return {};
  start = text.find("\n\n", start);
  if (start == std::string_view::npos) return {};
  std::string body(text.substr(start + 2));
  // main ends with its closing brace on the last line.
  if (body.size() >= 2 && body.compare(body.size() - 2, 2, "}\n") == 0) body.resize(body.size() - 2);
  return body;
}

}  // namespace quillwork::test
