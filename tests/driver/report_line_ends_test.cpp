// Line ends of what run writes. The two reports go through text-mode streams:
// people and spreadsheets read them on the platform that made them, so on
// Windows every line ends in CR LF and elsewhere in a bare line feed. The
// per-shader files are raw bytes everywhere: the HLSL keeps the prelude's CR LF
// and the generator's bare line feeds exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/container_reader.h"
#include "hlsl/translate_shader.h"
#include "support/container_builder.h"
#include "support/microcode_builder.h"
#include "support/process.h"

namespace quillwork {
namespace {

using test::Alu;
using test::ContainerBuilder;
using test::Microcode;
using test::readFile;
using test::Temp;
using test::TempDir;

#if defined(_WIN32)
constexpr bool kTextModeWritesCrLf = true;
#else
constexpr bool kTextModeWritesCrLf = false;
#endif

std::vector<uint8_t> pixelShader() {
  Alu copy = Alu().vectorOp(0).dest(0, "xyzw").exportTo(0).src(1, Temp(0)).src(2, Temp(0));
  return ContainerBuilder::pixel().microcode(Microcode().execEnd(copy).words()).interpolator(kUsageTexcoord, 0, 0).build();
}

// Every line of a text-mode file ends the platform's way, and nothing else
// in it is a carriage return.
void expectPlatformLineEnds(const std::string& bytes, size_t lines) {
  size_t feeds = 0, returns = 0, pairs = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') ++feeds;
    if (bytes[i] == '\r') ++returns;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++pairs;
  }
  EXPECT_EQ(feeds, lines);
  EXPECT_EQ(returns, kTextModeWritesCrLf ? lines : 0u);
  EXPECT_EQ(pairs, kTextModeWritesCrLf ? lines : 0u);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\n');
}

TEST(RunLineEnds, ReportsUseThePlatformsTextModeAndShaderFilesAreRaw) {
  TempDir dir;
  std::vector<uint8_t> good = pixelShader();
  ASSERT_TRUE(test::writeFile(dir / "in" / "good.fxo", good));
  ASSERT_TRUE(test::writeFile(dir / "in" / "junk.fxo", std::string("not a container")));
  test::ProcessResult r = test::runQuillwork(
      {"run", (dir / "in").string(), "--out", (dir / "out").string(), "--no-dxil", "--no-spirv", "--hlsl"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::string results = readFile(dir / "out" / "results.tsv");
  {
    SCOPED_TRACE("results.tsv");
    expectPlatformLineEnds(results, 3);  // header, good, junk
  }
  std::string interfaces = readFile(dir / "out" / "interface.jsonl");
  {
    SCOPED_TRACE("interface.jsonl");
    expectPlatformLineEnds(interfaces, 1);  // only the translated shader
  }
  EXPECT_EQ(test::readTextFile(dir / "out" / "interface.jsonl").rfind("{\"name\":\"good\",", 0), 0u);

  ContainerReadResult read = readShaderContainer(good.data(), good.size());
  ASSERT_TRUE(read.ok) << read.error;
  TranslationResult translation = translateShader(read.container);
  ASSERT_TRUE(translation.ok) << translation.error;
  ASSERT_NE(translation.hlsl.find("\r\n"), std::string::npos);  // the prelude's own line ends
  EXPECT_EQ(readFile(dir / "out" / "hlsl" / "good.hlsl"), translation.hlsl);
}

}  // namespace
}  // namespace quillwork
