// Compiles fixed shaders with a real DXC when QUILLWORK_DXC_DIR names a
// folder holding one (a DXC release, as given to --dxc). Each compile runs in
// the probe program: this test program has the stand-in loaded already.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "container/container_reader.h"
#include "batch/input_files.h"
#include "dxc/object_format.h"
#include "hlsl/translate_shader.h"
#include "support/container_builder.h"
#include "support/microcode_builder.h"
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
  // The compile cache checks what it finds against this framing.
  EXPECT_TRUE(isObjectFormatOf(std::string(c.target) == "dxil" ? CompileTarget::Dxil : CompileTarget::Spirv,
                               compiled.object));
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
      EXPECT_TRUE(isObjectFormatOf(std::string(target) == "dxil" ? CompileTarget::Dxil : CompileTarget::Spirv,
                                   compiled.object));
    }
  }
  EXPECT_GT(samples, 0u);
}

// Shaders whose translation DXC's validator once rejected: each must compile
// to both targets.
using test::Alu;
using test::Cf;
using test::Const;
using test::ContainerBuilder;
using test::Microcode;
using test::Temp;
using test::TextureFetch;

constexpr uint32_t kPositiveInfinity = 0x7F800000u;
constexpr uint32_t kNegativeInfinity = 0xFF800000u;

Alu exportColor(uint32_t reg) {
  return Alu().vectorOp(2).dest(0, "xyzw").exportTo(0).src(1, Temp(reg)).src(2, Temp(reg));
}

// log and log_c of literal infinities, and the gradients of an infinite
// coordinate: no log or derivative of an infinity may be left for DXC to fold.
ContainerBuilder logAndGradientsOfInfinity() {
  Microcode code;
  code.exec(Alu().scalarOp(16).scalarDest(1, "x").src(3, Const(0).swizzle("xxxx")),
            Alu().scalarOp(16).scalarDest(1, "y").src(3, Const(0).swizzle("yyyy")),
            Alu().scalarOp(15).scalarDest(1, "z").src(3, Const(0).swizzle("xxxx")),
            Alu().scalarOp(15).scalarDest(1, "w").src(3, Const(0).swizzle("yyyy")),
            Alu().vectorOp(2).dest(2, "xyzw").src(1, Const(0)).src(2, Const(0)),
            TextureFetch(kFetchGetGradients).source(2, "xy").dest(3, "xyzw"))
      .execEnd(Alu().vectorOp(0).dest(0, "xyzw").exportTo(0).src(1, Temp(1)).src(2, Temp(3)));
  return ContainerBuilder::pixel().microcode(code.words()).floatLiteralBits(
      0, {kPositiveInfinity, kNegativeInfinity, kPositiveInfinity, kNegativeInfinity});
}

// A jump to itself never reaches the end of the program.
ContainerBuilder endlessJump() {
  Microcode code;
  code.exec(exportColor(1)).cf(Cf::jump(1).unconditional());
  return ContainerBuilder::pixel().microcode(code.words());
}

// Loops nested in one another deeper than DXC's 256 brackets can hold as
// for-loops (two brackets each), each around the next.
ContainerBuilder deeplyNestedLoops() {
  constexpr uint32_t depth = 130;
  Microcode code;
  for (uint32_t i = 0; i < depth; ++i) code.cf(Cf::loopStart(2 * depth + 1 - i, 0));
  code.exec(Alu().vectorOp(0).dest(1, "xyzw").src(1, Temp(1)).src(2, Const(0)));
  for (uint32_t i = depth; i-- > 0;) code.cf(Cf::loopEnd(i + 1, 0));
  code.execEnd(exportColor(1));
  return ContainerBuilder::pixel().microcode(code.words()).loopWords(0, {0x00010002});
}

struct GeneratedCase {
  const char* name;
  ContainerBuilder (*container)();
};

class RealDxcGenerated : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(RealDxcGenerated, CompilesToBothTargets) {
  REQUIRE_REAL_DXC();
  std::vector<uint8_t> bytes = GetParam().container().build();
  ContainerReadResult read = readShaderContainer(bytes.data(), bytes.size());
  ASSERT_TRUE(read.ok) << read.error;
  TranslationResult translated = translateShader(read.container);
  ASSERT_TRUE(translated.ok) << translated.error;
  for (const char* target : {"dxil", "spirv"}) {
    Compiled compiled = compileWithRealDxc(translated.hlsl, "ps", target);
    EXPECT_NE(compiled.report.find("compile 1 bytes="), std::string::npos) << target << "\n" << compiled.report;
  }
}

INSTANTIATE_TEST_SUITE_P(Validator, RealDxcGenerated,
                         ::testing::Values(GeneratedCase{"LogAndGradientsOfInfinity", logAndGradientsOfInfinity},
                                           GeneratedCase{"EndlessJump", endlessJump},
                                           GeneratedCase{"DeeplyNestedLoops", deeplyNestedLoops}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealDxcErrors, SyntaxErrorGivesMessagesAndNoObject) {
  REQUIRE_REAL_DXC();
  Compiled compiled = compileWithRealDxc("float4 main() : SV_Target { return 1 }\n", "ps", "dxil");
  EXPECT_NE(compiled.report.find("compile 0 bytes=0 signed=0\nmessages:\n"), std::string::npos) << compiled.report;
  EXPECT_NE(compiled.report.find("error"), std::string::npos) << compiled.report;
  EXPECT_TRUE(compiled.object.empty());
}

// `quillwork compile` tells DXC the file's name, so DXC's messages name the
// file as the user gave it, where an editor jumps to.
TEST(RealDxcErrors, CompileCommandMessagesNameTheFile) {
  REQUIRE_REAL_DXC();
  test::TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "shaders" / "broken.hlsl", std::string("float4 main() : SV_Target {\n  return x;\n}\n")));
  test::ProcessOptions options;
  options.workingDirectory = dir.path();
  test::ProcessResult r =
      test::runQuillwork({"compile", "shaders/broken.hlsl", "ps", "--dxc", realDxcFolder()}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.rfind("shaders/broken.hlsl:2:10: error: use of undeclared identifier 'x'", 0), 0u) << r.out;
}

#if !defined(_WIN32)
// What --show-args prints, run with the dxc program of the same release (its
// bin folder beside lib), makes the object compile --out writes.
TEST(RealDxcSamples, ShowArgsIsTheDxcCommandLineOfTheSameObject) {
  REQUIRE_REAL_DXC();
  std::filesystem::path dxc = std::filesystem::path(realDxcFolder()) / ".." / "bin" / "dxc";
  if (!std::filesystem::exists(dxc)) GTEST_SKIP() << "no dxc program at " << dxc;
  test::TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "a.hlsl", std::string("float4 main(float4 c : COLOR0) : SV_Target { return c * 2; }\n")));
  test::ProcessOptions options;
  options.workingDirectory = dir.path();
  for (const char* target : {"", "--spirv"}) {
    SCOPED_TRACE(target);
    auto compile = [&](const char* out, bool show) {
      std::vector<std::string> args = {"compile", "a.hlsl", "ps", "--dxc", realDxcFolder(), "--out", out};
      if (*target) args.push_back(target);
      if (show) args.push_back("--show-args");
      return test::runQuillwork(args, options);
    };
    ASSERT_EQ(compile("ours.obj", false).exitCode, 0);
    test::ProcessResult shown = compile("theirs.obj", true);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    ASSERT_EQ(shown.out.rfind("dxc ", 0), 0u) << shown.out;
    test::ProcessResult ran = test::runProcess("/bin/sh", {"-c", dxc.string() + shown.out.substr(3)}, options);
    ASSERT_EQ(ran.exitCode, 0) << ran.err << ran.out;
    EXPECT_EQ(test::readFileBytes(dir / "theirs.obj"), test::readFileBytes(dir / "ours.obj"));
  }
}
#endif

}  // namespace
}  // namespace quillwork
