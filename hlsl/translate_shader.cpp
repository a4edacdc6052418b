#include "hlsl/translate_shader.h"

namespace quillwork {

TranslationResult translateShader(const ShaderContainer&) {
  TranslationResult result;
  result.error = "translation failed";
  return result;
}

}  // namespace quillwork
