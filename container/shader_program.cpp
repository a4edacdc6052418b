#include "container/shader_records.h"

namespace quillwork {

ShaderProgram makeShaderProgram(const ShaderContainer& container) {
  ShaderProgram program;
  program.isPixelShader = container.isPixelShader;
  return program;
}

}  // namespace quillwork
