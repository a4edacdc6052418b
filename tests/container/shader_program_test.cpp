#include <gtest/gtest.h>

#include "container/shader_records.h"

namespace quillwork {
namespace {

TEST(ShaderProgram, CopiesStage) {
  ShaderContainer container;
  container.isPixelShader = false;
  EXPECT_FALSE(makeShaderProgram(container).isPixelShader);
}

}  // namespace
}  // namespace quillwork
