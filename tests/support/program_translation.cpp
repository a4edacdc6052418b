#include "support/program_translation.h"

#include "hlsl/entry_point.h"
#include "hlsl/shader_translator.h"
#include "hlsl/translate_shader.h"

namespace quillwork::test {

ProgramTranslation translateProgram(const ProgramBuilder& program) {
  ProgramTranslation result;
  result.info = analyzeMicrocode(program.program());
  TranslationOptions options = program.options();
  options.prelude = kTestPrelude;
  TranslationResult translated = quillwork::translateProgram(program.program(), result.info, options);
  result.ok = translated.ok;
  result.error = translated.error;
  result.warnings = translated.shaderInterface.warnings;
  result.exportedInterpolators = translated.shaderInterface.exportedInterpolators;
  if (translated.ok) {
    // The two header lines go: every test's text starts at the stage define.
    size_t headers = translated.hlsl.find('\n', translated.hlsl.find('\n') + 1);
    result.text = translated.hlsl.substr(headers + 1);
  } else if (result.info.ok) {
    // The entry drops the text of a failed translation; emitter tests look at
    // what was written up to and after the error, so the generator is asked
    // for it directly.
    ShaderTranslator t(program.program(), result.info, options);
    generateShader(t);
    result.text = fmt::to_string(t.out);
  }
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
