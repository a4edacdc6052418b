// The render command from end to end: the README's picture drawn from the
// samples and its scene file, with the validation layers on, the PNG and the
// raw floats written, and a second run served by the compile cache drawing
// the same picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "render/render_harness.h"
#include "support/process.h"
#include "support/real_dxc.h"
#include "support/test_paths.h"

namespace quillwork::test {
namespace {

namespace fs = std::filesystem;

TEST(RenderCommandDraw, TheReadmePictureWithItsSceneFile) {
  RenderEnvironment& env = renderEnvironment();
  if (!env.ready()) GTEST_SKIP() << env.skipReason;
  TempDir dir;
  const fs::path source(kSourceDir);
  const std::vector<std::string> args = {"render",
                                         (source / "samples/vs_passthrough.fxo").string(),
                                         (source / "samples/ps_textured.fxo").string(),
                                         "--scene", (source / "docs/render_scene.json").string(),
                                         "--out", (dir / "frame.png").string(),
                                         "--size", "40x25",
                                         "--dxc", realDxcFolder(),
                                         "--cache", (dir / "cache").string(),
                                         "--raw", "--validate"};
  ProcessResult r = runQuillwork(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("wrote " + (dir / "frame.png").string()), std::string::npos) << r.out;
  // The quad covers the middle of the frame, not its corners.
  unsigned covered = 0, pixels = 0;
  const size_t line = r.out.find("  covered ");
  ASSERT_NE(line, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + line, "  covered %u of %u pixels", &covered, &pixels), 2) << r.out;
  EXPECT_EQ(pixels, 40u * 25);
  EXPECT_GT(covered, pixels / 4);
  EXPECT_LT(covered, pixels);

  platform::RgbaImage picture;
  std::string reason;
  ASSERT_TRUE(platform::decodePng(readFileBytes(dir / "frame.png"), picture, reason, 1u << 20)) << reason;
  EXPECT_EQ(picture.width, 40u);
  EXPECT_EQ(picture.height, 25u);
  // The corner keeps the clear colour; the middle is the tinted checker.
  EXPECT_EQ(std::vector<uint8_t>(picture.rgba.begin(), picture.rgba.begin() + 4), (std::vector<uint8_t>{26, 26, 31, 255}));
  const uint8_t* middle = &picture.rgba[(12 * 40 + 20) * 4];
  EXPECT_EQ(middle[3], 255);
  EXPECT_GT(middle[0] + middle[1] + middle[2], 3 * 40);

  std::vector<uint8_t> raw = readFileBytes(dir / "frame.oC0.f32");
  ASSERT_EQ(raw.size(), 40u * 25 * 16);
  float corner[4];
  std::memcpy(corner, raw.data(), 16);
  EXPECT_EQ(corner[0], 0.1f);
  EXPECT_EQ(corner[3], 1.0f);

  // The same again, both shaders from the compile cache: the same picture.
  std::vector<uint8_t> first = readFileBytes(dir / "frame.png");
  ProcessResult again = runQuillwork(args);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(readFileBytes(dir / "frame.png"), first);
  EXPECT_FALSE(fs::is_empty(dir / "cache"));

  // A triangle beside the frame covers nothing, and the command says so.
  writeFile(dir / "beside.json", R"({"vertexCount": 3, "vertexElements": [
      {"usage": "POSITION0", "format": "32_32_32_FLOAT", "values": [[5, 5, 0.5], [6, 5, 0.5], [5, 6, 0.5]]},
      {"usage": "TEXCOORD0", "format": "16_16_FLOAT", "endian": "8in16", "values": [[0, 0], [0, 0], [0, 0]]}],
      "textures": [{"fetchConstant": 0, "pattern": "solid"}]})");
  std::vector<std::string> beside = args;
  beside[4] = (dir / "beside.json").string();
  ProcessResult none = runQuillwork(beside);
  ASSERT_EQ(none.exitCode, 0) << none.err;
  EXPECT_NE(none.out.find("\n  nothing drawn: no pixel was covered"), std::string::npos) << none.out;
}

}  // namespace
}  // namespace quillwork::test
