// Compiles fixed shaders with a real DXC when QUILLWORK_DXC_DIR names a
// folder holding one (a DXC release, as given to --dxc). Each compile runs in
// the probe program: this test program has the stand-in loaded already.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "container/container_reader.h"
#include "driver/container_file.h"
#include "hlsl/translate_shader.h"
#include "support/process.h"
#include "support/real_dxc.h"

namespace quillwork {
namespace {

using test::realDxcFolder;

constexpr const char* kVertexShader = R"(cbuffer TZTestConstants : register(b0) {
	float4x4 tzTransform;
	float4 tzTint;
};
struct TZVertexOut {
	float4 position : SV_Position;
	float4 color : TEXCOORD0;
};
TZVertexOut main(float4 position : POSITION, float4 color : COLOR0) {
	TZVertexOut o;
	o.position = mul(position, tzTransform);
	o.color = color * tzTint;
	return o;
}
)";

constexpr const char* kPixelShader = R"(Texture2D<float4> tzTexture : register(t0);
SamplerState tzSampler : register(s0);
float4 main(float4 position : SV_Position, float4 uv : TEXCOORD0) : SV_Target {
	float4 c = tzTexture.Sample(tzSampler, uv.xy);
	[branch] if (c.a < 0.5) discard;
	return c * uv.z;
}
)";

struct Compiled {
  std::string report;
  std::vector<uint8_t> object;
};

Compiled compileWithRealDxc(const std::string& hlsl, const char* stage, const char* target) {
  test::TempDir dir;
  test::writeFile(dir / "shader.hlsl", hlsl);
  test::ProcessResult run = test::runProcess(
      QW_DXC_PROBE_EXE, {"compile", realDxcFolder(), stage, target, (dir / "shader.hlsl").string(),
                         (dir / "shader.bin").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return {run.out, test::readFileBytes(dir / "shader.bin")};
}

struct RealCase {
  const char* name;
  const char* hlsl;
  const char* stage;
  const char* target;
};

class RealDxc : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealDxc, CompilesCleanlyToItsTarget) {
  REQUIRE_REAL_DXC();
  const RealCase& c = GetParam();
  Compiled compiled = compileWithRealDxc(c.hlsl, c.stage, c.target);
  // A clean compile has an empty message text (DXC's empty error output).
  EXPECT_NE(compiled.report.find("load 1 error=\ndescription=dxcompiler "), std::string::npos) << compiled.report;
  EXPECT_NE(compiled.report.find("compile 1 bytes="), std::string::npos) << compiled.report;
  EXPECT_EQ(compiled.report.substr(compiled.report.find("messages:\n")), "messages:\n") << compiled.report;
  ASSERT_GE(compiled.object.size(), 20u);
  std::vector<uint8_t> magic(compiled.object.begin(), compiled.object.begin() + 4);
  if (std::string(c.target) == "dxil")
    EXPECT_EQ(magic, (std::vector<uint8_t>{'D', 'X', 'B', 'C'}));
  else
    EXPECT_EQ(magic, (std::vector<uint8_t>{0x03, 0x02, 0x23, 0x07}));
}

INSTANTIATE_TEST_SUITE_P(
    FixedShaders, RealDxc,
    ::testing::Values(RealCase{"VertexDxil", kVertexShader, "vs", "dxil"},
                      RealCase{"VertexSpirv", kVertexShader, "vs", "spirv"},
                      RealCase{"PixelDxil", kPixelShader, "ps", "dxil"},
                      RealCase{"PixelSpirv", kPixelShader, "ps", "spirv"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every bundled sample's generated HLSL compiles for its own stage to both
// targets: the shaders the tool writes are meant for this compiler.
TEST(RealDxcSamples, EverySampleCompilesToDxilAndSpirv) {
  REQUIRE_REAL_DXC();
  size_t samples = 0;
  for (const auto& file : std::filesystem::directory_iterator(std::filesystem::path(QW_SOURCE_DIR) / "samples")) {
    if (file.path().extension() != ".fxo") continue;
    ++samples;
    ContainerReadResult read = readContainerFile(file.path());
    ASSERT_TRUE(read.ok) << file.path() << ": " << read.error;
    TranslationResult translated = translateShader(read.container);
    ASSERT_TRUE(translated.ok) << file.path() << ": " << translated.error;
    const char* stage = read.container.isPixelShader ? "ps" : "vs";
    for (const char* target : {"dxil", "spirv"}) {
      SCOPED_TRACE(file.path().filename().string() + " " + target);
      Compiled compiled = compileWithRealDxc(translated.hlsl, stage, target);
      EXPECT_NE(compiled.report.find("compile 1 bytes="), std::string::npos) << compiled.report;
      EXPECT_FALSE(compiled.object.empty());
    }
  }
  EXPECT_GT(samples, 0u);
}

TEST(RealDxcErrors, SyntaxErrorGivesMessagesAndNoObject) {
  REQUIRE_REAL_DXC();
  Compiled compiled = compileWithRealDxc("float4 main() : SV_Target { return 1 }\n", "ps", "dxil");
  EXPECT_NE(compiled.report.find("compile 0 bytes=0 signed=0\nmessages:\n"), std::string::npos) << compiled.report;
  EXPECT_NE(compiled.report.find("error"), std::string::npos) << compiled.report;
  EXPECT_TRUE(compiled.object.empty());
}

}  // namespace
}  // namespace quillwork
