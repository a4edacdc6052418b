// Feeds arbitrary bytes through the reader and the translator. No input may
// crash or hang the translation, a failure must carry only its message, and
// every accepted shader must come out as text whose braces and parentheses
// balance: a shader that DXC cannot even parse is a translator bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "container/container_reader.h"
#include "hlsl/prelude.h"
#include "hlsl/translate_shader.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Walks the generated text outside line comments (constant names from the
// file end up in comments and may hold any bracket).
void requireBalanced(std::string_view text) {
  long braces = 0, parens = 0;
  bool comment = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (comment) {
      if (c == '\n') comment = false;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      comment = true;
      continue;
    }
    if (c == '{') ++braces;
    if (c == '}') --braces;
    if (c == '(') ++parens;
    if (c == ')') --parens;
    require(braces >= 0 && parens >= 0);
  }
  require(braces == 0 && parens == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillwork;
  ContainerReadResult read = readShaderContainer(data, size);
  if (!read.ok) return 0;
  TranslationResult result = translateShader(read.container);
  if (!result.ok) {
    require(!result.error.empty());
    require(result.hlsl.empty() && result.shaderInterface.warnings.empty() && result.shaderInterface.stage == 1);
    return 0;
  }
  require(result.error.empty());
  require(result.shaderInterface.stage == (read.container.isPixelShader ? 1 : 0));
  std::string_view hlsl = result.hlsl;
  std::string prelude = preludeFor(hlsl);
  size_t at = hlsl.find(prelude);
  require(at != std::string_view::npos);
  requireBalanced(hlsl.substr(at + prelude.size()));
  require(hlsl.back() == '\n');
  return 0;
}
