// What `render` says when a user gets something wrong, through the command
// line: each mistake a clear message and exit code, before anything is drawn,
// and a machine without Vulkan named as such. None of these draws, so they
// need neither DXC nor a Vulkan device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/shader_container.h"
#include "driver/command_line.h"
#include "driver/render_options.h"
#include "support/container_builder.h"
#include "support/environment.h"
#include "support/microcode_assembler.h"
#include "support/process.h"

namespace quillwork {
namespace {

using test::ContainerBuilder;
using test::ProcessResult;
using test::TempDir;

// A vertex shader passing POSITION0 through and writing it to TEXCOORD0.
ContainerBuilder passThroughVertexShader() {
  test::AssembledMicrocode code = test::assembleMicrocode(R"(
    exec_end
      vfetch r1 r0.x
      alu max oPos.xyzw r1 r1
      alu max o0.xyzw r1 r1
  )");
  EXPECT_TRUE(code.ok) << code.error;
  return ContainerBuilder::vertex()
      .microcode(code.words)
      .vertexFetch(uint16_t(code.vertexFetchSlots[0]), kUsagePosition, 0)
      .interpolator(kUsageTexcoord, 0, 0);
}

// A pixel shader writing the texture coordinate of the given index.
ContainerBuilder coordinatePixelShader(uint8_t texcoord = 0) {
  return ContainerBuilder::pixel()
      .microcode(test::assembleWords(R"(
        exec_end
          alu max oC0.xyzw r0 r0
      )"))
      .interpolator(kUsageTexcoord, texcoord, 0);
}

struct RenderFiles {
  TempDir dir;
  std::string vs, ps, out;
  RenderFiles(const ContainerBuilder& vertex, const ContainerBuilder& pixel)
      : vs((dir / "vs.fxo").string()), ps((dir / "ps.fxo").string()), out((dir / "frame.png").string()) {
    test::writeFile(vs, vertex.build());
    test::writeFile(ps, pixel.build());
  }
  std::string scene(const std::string& text) {
    std::string path = (dir / "scene.json").string();
    test::writeFile(path, text);
    return path;
  }
};

ProcessResult render(std::vector<std::string> args, const test::ProcessOptions& options = {}) {
  args.insert(args.begin(), "render");
  return test::runQuillwork(args, options);
}

// The usage line a missing operand prints is the command table's.
std::string renderUsage() {
  for (const Command& command : commands())
    if (command.word == "render") return std::string(command.usage) + "\n";
  return {};
}

TEST(RenderCommand, UsageErrorsExitTwo) {
  ASSERT_EQ(renderUsage().rfind("render <vs.fxo> <ps.fxo> ", 0), 0u);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{}, renderUsage()},
           {{"vs.fxo"}, renderUsage()},
           {{"vs.fxo", "ps.fxo"}, "--out missing\n"},
           {{"vs.fxo", "ps.fxo", "--out"}, "unknown option --out\n"},
           {{"vs.fxo", "ps.fxo", "--out", "f.png", "--size", "640"}, "bad size 640 (WxH, each 1 to 16384)\n"},
           {{"vs.fxo", "ps.fxo", "--out", "f.png", "--size", "0x5"}, "bad size 0x5 (WxH, each 1 to 16384)\n"},
           {{"vs.fxo", "ps.fxo", "--out", "f.png", "--Raw"}, "unknown option --Raw\n"},
           {{"vs.fxo", "ps.fxo", "--out", "f.png", "--cache-limit", "lots"}, "bad cache limit lots\n"},
       }) {
    ProcessResult r = render(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(RenderCommand, OptionsAreReadAsGiven) {
  std::vector<std::string_view> args = {"a.fxo", "b.fxo", "--raw", "--size", "64x32", "--out", "x.png",
                                        "--scene", "s.json", "--dxc", "d", "--validate", "--no-cache"};
  RenderOptionsResult parsed = parseRenderOptions(args);
  ASSERT_TRUE(parsed.ok) << parsed.message;
  EXPECT_EQ(parsed.settings.vertexFile, "a.fxo");
  EXPECT_EQ(parsed.settings.pixelFile, "b.fxo");
  EXPECT_EQ(parsed.settings.width, 64u);
  EXPECT_EQ(parsed.settings.height, 32u);
  EXPECT_EQ(parsed.settings.outFile, "x.png");
  EXPECT_EQ(parsed.settings.sceneFile, "s.json");
  EXPECT_EQ(parsed.settings.dxcFolder, "d");
  EXPECT_TRUE(parsed.settings.raw);
  EXPECT_TRUE(parsed.settings.validate);
  EXPECT_TRUE(parsed.settings.cache.off);
}

TEST(RenderCommand, TwoShadersOfOneStage) {
  RenderFiles files(coordinatePixelShader(), coordinatePixelShader());
  ProcessResult r = render({files.vs, files.ps, "--out", files.out});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, files.vs + " and " + files.ps +
                       " are both pixel shaders; a draw needs a vertex shader and a pixel shader\n");
}

TEST(RenderCommand, ContainersThatDoNotReadOrTranslate) {
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  ProcessResult missing = render({(files.dir / "none.fxo").string(), files.ps, "--out", files.out});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err.rfind((files.dir / "none.fxo").string() + ": parse: cannot read ", 0), 0u) << missing.err;
  test::writeFile(files.ps, ContainerBuilder::pixel().microcode(test::assembleWords("exec_end\n  alu vop30 r0.x r0 r0\n")).build());
  ProcessResult refused = render({files.vs, files.ps, "--out", files.out});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, files.ps + ": translate: unknown ALU opcode at 1\n");
}

TEST(RenderCommand, PixelShaderReadingWhatTheVertexShaderDoesNotWrite) {
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader(2));
  ProcessResult r = render({files.vs, files.ps, "--out", files.out});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot draw " + files.vs + " with " + files.ps +
                       ": the pixel shader reads TEXCOORD2, which the vertex shader does not write\n");
  EXPECT_FALSE(std::filesystem::exists(files.out));
}

TEST(RenderCommand, SceneFilesThatDoNotFit) {
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  struct Case {
    std::string scene;
    std::string err;  // after "cannot draw <vs> with <ps>: ", or the whole line with the scene's name
    bool draw;
  };
  const std::string scenePath = (files.dir / "scene.json").string();
  for (const Case& c : std::vector<Case>{
           {"{\n  \"vertexCount\": 3,\n  \"primitive\": \"point_list\",\n}\n",
            scenePath + ":4:1: syntax error while parsing object key - unexpected '}'; expected string literal", false},
           {R"({"vertexCount": 3, "vertexElements": [{"usage": "POSITION0", "format": "32_32_FLOAT", "values": [[0, 0], [1, 1]]}]})",
            "vertex data for POSITION0 holds 16 bytes; the draw reads vertex 2, which ends at byte 24", true},
           {R"({"vertexCount": 3})", "the scene has no vertex data for POSITION0, vertex input 0 of the vertex shader",
            true},
       }) {
    ProcessResult r = render({files.vs, files.ps, "--out", files.out, "--scene", files.scene(c.scene)});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::string expected = c.draw ? "cannot draw " + files.vs + " with " + files.ps + ": " + c.err : c.err;
    EXPECT_EQ(r.err, expected + "\n");
  }
}

TEST(RenderCommand, TextureMissingForAFetchConstantTheShaderSamples) {
  RenderFiles files(passThroughVertexShader(), ContainerBuilder::pixel()
                                                   .microcode(test::assembleWords(R"(
                                                     exec_end
                                                       tfetch r1 r0.xy fc=3
                                                       alu max oC0.xyzw r1 r1
                                                   )"))
                                                   .interpolator(kUsageTexcoord, 0, 0));
  std::string scene = files.scene(
      R"({"vertexCount": 1, "vertexElements": [{"usage": "POSITION0", "format": "32_32_FLOAT", "values": [[0, 0]]}],
          "textures": [{"fetchConstant": 2, "pattern": "solid"}]})");
  ProcessResult r = render({files.vs, files.ps, "--out", files.out, "--scene", scene});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot draw " + files.vs + " with " + files.ps +
                       ": the scene has no texture for fetch constant 3, which the pixel shader samples as 2D\n");
}

// The loader is opened only to draw: a machine without it is told so, and
// every other command works there.
TEST(RenderCommand, NoVulkanLoader) {
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  test::ProcessOptions options;
  options.env = {{"QUILLWORK_VULKAN_LOADER", (files.dir / "no-vulkan-here").string()}};
  ProcessResult r = render({files.vs, files.ps, "--out", files.out}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Vulkan: cannot load the Vulkan loader " + (files.dir / "no-vulkan-here").string() +
                       " (is Vulkan installed?)\n");
  EXPECT_EQ(test::runQuillwork({"translate", files.vs}, options).exitCode, 0);
}

TEST(RenderCommand, NoVulkanDevice) {
  if (test::runningUnderWine()) GTEST_SKIP() << "the loader's driver list is a Linux setting";
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  test::ProcessOptions options;
  options.env = {{"VK_ICD_FILENAMES", (files.dir / "no-driver.json").string()}};
  ProcessResult r = render({files.vs, files.ps, "--out", files.out}, options);
  EXPECT_EQ(r.exitCode, 1);
  // A loader that finds no driver may already refuse the instance.
  EXPECT_TRUE(r.err == "Vulkan: no Vulkan 1.2 device with a graphics queue among 0 device(s)\n" ||
              r.err == "Vulkan: vkCreateInstance failed (VK_ERROR_INCOMPATIBLE_DRIVER)\n")
      << r.err;
}

}  // namespace
}  // namespace quillwork
