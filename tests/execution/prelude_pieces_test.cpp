// Each piece of the prelude, with the pieces it uses and nothing else,
// compiles on its own with the real DXC and the tool's arguments: a piece
// that used a name its text does not show (so that no other piece comes with
// it) would break the shaders that carry it.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "dxc/compile_hlsl.h"
#include "dxc/dxc_library.h"
#include "hlsl/prelude.h"
#include "support/shader_kernel.h"

namespace quillwork::test {
namespace {

// The pixel stage defines every piece; SPIR-V adds the __spirv__ ones.
TEST(PreludePieces, EachCompilesWithWhatItUses) {
  std::string reason;
  if (!loadRealDxc(&reason)) GTEST_SKIP() << reason;
  DxcContext context = openDxcContext();
  for (const PreludePiece& piece : preludePieces()) {
    std::string hlsl = "#define TZ_PIXEL_SHADER 1\n" + preludeFor(piece.text) +
                       "float4 main() : SV_Target\n{\n\treturn float4(0.0f, 0.0f, 0.0f, 0.0f);\n}\n";
    for (CompileTarget target : {CompileTarget::Dxil, CompileTarget::Spirv}) {
      CompileResult compiled = compileHlsl(context, hlsl, true, target);
      EXPECT_TRUE(compiled.ok) << piece.text.substr(0, piece.text.find('\n')) << "\n" << compiled.messages;
    }
  }
  context = DxcContext();
}

}  // namespace
}  // namespace quillwork::test
