// What `render` says when a user gets something wrong, through the command
// line: each mistake a clear message and exit code, before anything is drawn,
// and a machine without Vulkan named as such. None of these draws, so they
// need neither DXC nor a Vulkan device.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "container/shader_container.h"
#include "driver/command_line.h"
#include "driver/render_options.h"
#include "platform/platform.h"
#include "support/container_builder.h"
#include "support/environment.h"
#include "support/microcode_assembler.h"
#include "support/process.h"
#include "support/test_paths.h"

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
  // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(code.ok) << code.error;
  // The fetch slot is known only once the code is assembled; it ties the vfetch instruction to
  // POSITION0. The interpolator declares o0 as TEXCOORD0, the one coordinate this shader offers a
  // pixel shader.
  return ContainerBuilder::vertex()
      .microcode(code.words)
      .vertexFetch(uint16_t(code.vertexFetchSlots[0]), kUsagePosition, 0)
      .interpolator(kUsageTexcoord, 0, 0);
}

// A pixel shader writing the texture coordinate of the given index.
ContainerBuilder coordinatePixelShader(uint8_t texcoord = 0) {
  // The microcode reads r0 whatever the index; only the declared usage changes. Index 0 matches
  // passThroughVertexShader, and another index gives a pair that cannot be drawn.
  return ContainerBuilder::pixel()
      .microcode(test::assembleWords(R"(
        exec_end
          alu max oC0.xyzw r0 r0
      )"))
      .interpolator(kUsageTexcoord, texcoord, 0);
}

// dir must stay the first member: members are initialised in the order they are declared, and the
// three paths are built from it. out is only a path, so a file found there came from the command.
struct RenderFiles {
  TempDir dir;
  std::string vs, ps, out;
  RenderFiles(const ContainerBuilder& vertex, const ContainerBuilder& pixel)
      : vs((dir / "vs.fxo").string()), ps((dir / "ps.fxo").string()), out((dir / "frame.png").string()) {
    test::writeFile(vs, vertex.build());
    test::writeFile(ps, pixel.build());
  }
  // Every call overwrites the same scene.json, so a test may work out that path before it writes
  // any scene.
  std::string scene(const std::string& text) {
    std::string path = (dir / "scene.json").string();
    test::writeFile(path, text);
    return path;
  }
};

ProcessResult render(std::vector<std::string> args, const test::ProcessOptions& options = {}) {
  // args is taken by value, so putting the command word in front leaves the caller's list alone.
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
  EXPECT_FALSE(parsed.settings.opaque);
  EXPECT_TRUE(parsed.settings.validate);
  EXPECT_TRUE(parsed.settings.cache.off);
}

TEST(RenderCommand, TwoShadersOfOneStage) {
  // Both files are pixel shaders that would read well alone, so the refusal comes from comparing
  // their stages.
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
  // Only the start is compared, since the reason after the path is left to the system's wording.
  EXPECT_EQ(missing.err.rfind((files.dir / "none.fxo").string() + ": parse: cannot read ", 0), 0u) << missing.err;
  // Replaces ps.fxo alone and leaves the vertex shader good, so the message has to name the second
  // file. The container still reads, and the failure is in translation, at the ALU instruction in
  // position 1.
  test::writeFile(files.ps, ContainerBuilder::pixel().microcode(test::assembleWords("exec_end\n  alu vop30 r0.x r0 r0\n")).build());
  ProcessResult refused = render({files.vs, files.ps, "--out", files.out});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, files.ps + ": translate: unknown ALU opcode at 1\n");
}

TEST(RenderCommand, PixelShaderReadingWhatTheVertexShaderDoesNotWrite) {
  // The pixel shader declares TEXCOORD2 while the vertex shader writes only TEXCOORD0, so the pair
  // has no match for its input.
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader(2));
  ProcessResult r = render({files.vs, files.ps, "--out", files.out});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot draw " + files.vs + " with " + files.ps +
                       ": the pixel shader reads TEXCOORD2, which the vertex shader does not write\n");
  // A refused draw must not leave a picture behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(files.out));
}

TEST(RenderCommand, SceneFilesThatDoNotFit) {
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  // draw tells the two forms of message apart: a scene that does not parse is reported by its own
  // path, line and column, and one that parses but does not fit is reported against the shader
  // pair.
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

// Hostile scenes: each asks for a size or a value the reader must refuse
// before it makes anything. The command says which key, exits 1, and never
// holds much memory (the child's own peak, as the system counted it).
// A sanitizer's allocator keeps red zones and a quarantine of its own: the
// same child holds about twice as much there; with the thread sanitizer's
// shadow of every page it touches, about five times.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kHostilePeakBytes = 600ull << 20;
#elif defined(__SANITIZE_THREAD__)
constexpr uint64_t kHostilePeakBytes = 1500ull << 20;
#else
constexpr uint64_t kHostilePeakBytes = 300ull << 20;
#endif

// A PNG of 1 x 1 pixel whose header claims another size (its checksum mended).
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height) {
  platform::RgbaImage one{1, 1, {1, 2, 3, 4}};
  std::vector<uint8_t> png;
  std::string reason;
  EXPECT_TRUE(platform::encodePng(one, png, reason)) << reason;
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  put(16, width);  // the IHDR chunk's data follows the signature, length and type
  put(20, height);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 12; i < 12 + 4 + 13; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put(12 + 4 + 13, ~crc);
  return png;
}

TEST(RenderCommand, HostileScenesAreRefusedBeforeTheyAllocate) {
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  test::writeFile(files.dir / "huge.png", pngClaiming(16384, 16384));
  const std::string sceneName = (files.dir / "scene.json").string();
  const std::string position = R"("usage": "POSITION0", "format": "32_32_FLOAT")";
  std::string thirtyTwoTextures;
  for (int i = 0; i < 32; ++i)
    thirtyTwoTextures += fmt::format(R"({}{{"fetchConstant": {}, "size": [2048, 2048], "pattern": "noise"}})",
                                     i ? ", " : "", i);
  // The largest document a scene file may be, as deep as it can nest: the
  // reader's tree of it must stay small too.
  std::string deepest = "{\"vertexCount\": 1, \"clipPlanes\": ";
  const size_t depth = ((4u << 20) - deepest.size() - 1) / 2;
  deepest += std::string(depth, '[') + std::string(depth, ']') + "}";
  std::string manyVertices;
  for (int i = 0; i < 100; ++i) manyVertices += i ? ", [0, 0]" : "[0, 0]";
  struct Case {
    const char* name;
    std::string scene;
    std::string err;  // after "<scene>: "
    // The Windows Imaging Component checks a picture's data before its size
    // is asked: it refuses the lying header in its own words.
    bool codecWordsOnWindows = false;
  };
  for (const Case& c : std::vector<Case>{
           {"Volume16384Cubed",
            R"({"vertexCount": 1, "textures": [{"fetchConstant": 0, "dimension": "3D", "size": [16384, 16384, 16384], "pattern": "solid"}]})",
            "textures[0].size: a texture of 16384 x 16384 x 16384 texels takes 16384.0 GiB, more than the 64.0 MiB "
            "a scene's data may take"},
           {"ThirtyTwoLargeTextures", R"({"vertexCount": 1, "textures": [)" + thirtyTwoTextures + "]}",
            "textures[4].size: a texture of 2048 x 2048 x 1 texels takes 16.0 MiB, more than the 0 bytes left of "
            "the 64.0 MiB a scene's data may take"},
           {"MipLevelsPastTheSize",
            R"({"vertexCount": 1, "textures": [{"fetchConstant": 0, "size": [64, 64], "levels": 8, "pattern": "solid"}]})",
            "textures[0].levels: expected a whole number from 1 to 7"},
           {"PictureHeaderClaimingGigabytes",
            R"({"vertexCount": 1, "textures": [{"fetchConstant": 0, "file": "huge.png"}]})",
            "textures[0].file: " + (files.dir / "huge.png").string() +
                ": the image has 16384 x 16384 pixels, more than 16777216",
            true},
           {"GibibyteVertexOffset",
            "{\"vertexCount\": 1, \"vertexElements\": [{" + position + R"(, "offset": 1073741824, "values": [[0, 0]]}]})",
            "vertexElements[0].offset: the element's data takes 1.0 GiB, more than the 64.0 MiB a scene's data may "
            "take"},
           {"MebibyteStride",
            "{\"vertexCount\": 1, \"vertexElements\": [{" + position + R"(, "stride": 1048576, "values": [)" +
                manyVertices + "]}]}",
            "vertexElements[0].stride: the element's data takes 99.0 MiB, more than the 64.0 MiB a scene's data may "
            "take"},
           {"DeepestDocument", deepest, "clipPlanes[0][0]: expected a number"},
           {"ClearDepthTwo", R"({"vertexCount": 1, "clearDepth": 2})", "clearDepth: expected a number from 0 to 1"},
           {"ViewportDepth", R"({"vertexCount": 1, "viewport": {"width": 4, "height": 4, "maxDepth": 1.5}})",
            "viewport.maxDepth: expected a number from 0 to 1"},
           {"BeyondTheFloatRange", R"({"vertexCount": 1, "clearColor": [1e39, 0, 0, 1]})",
            "clearColor[0]: expected a number within the float range (at most 3.4028235e38 either way)"},
           {"ViewportBeyondTheFloatRange", R"({"vertexCount": 1, "viewport": {"width": 1e300, "height": 4}})",
            "viewport.width: expected a number within the float range (at most 3.4028235e38 either way)"},
       }) {
    SCOPED_TRACE(c.name);
    ProcessResult r = render({files.vs, files.ps, "--out", files.out, "--scene", files.scene(c.scene)});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    if (r.peakMemoryBytes != 0) {
      EXPECT_LT(r.peakMemoryBytes, kHostilePeakBytes);
    }
#if defined(_WIN32)
    if (c.codecWordsOnWindows) {
      const std::string file = c.err.substr(0, c.err.find(".png: ") + 6);
      EXPECT_EQ(r.err.rfind(sceneName + ": " + file, 0), 0u) << r.err;
      continue;
    }
#endif
    EXPECT_EQ(r.err, sceneName + ": " + c.err + "\n");
    EXPECT_FALSE(std::filesystem::exists(files.out));
  }
}

// Memory that runs out anyway (here a limit on the process's address space,
// under the scene's own bound) ends as a message and exit 1, not an abort.
TEST(RenderCommand, OutOfMemoryIsAMessage) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "needs prlimit, and an address space without a sanitizer's reservations";
#else
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no /usr/bin/prlimit";
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  std::string textures;
  for (int i = 0; i < 3; ++i)
    textures += fmt::format(R"({}{{"fetchConstant": {}, "size": [2048, 2048], "pattern": "noise"}})", i ? ", " : "", i);
  const std::string scene = files.scene(R"({"vertexCount": 1, "textures": [)" + textures + "]}");
  ProcessResult r = test::runProcess("/usr/bin/prlimit", {"--as=41943040", test::kQuillworkExe, "render", files.vs,
                                                          files.ps, "--out", files.out, "--scene", scene});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "render: out of memory\n");
#endif
}

// What only the device can say: a viewport beyond its limits, said before
// anything is compiled or drawn (so no DXC is needed).
TEST(RenderCommand, ViewportBeyondTheDevicesLimits) {
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  ProcessResult r = render({files.vs, files.ps, "--out", files.out, "--scene",
                            files.scene(R"({"vertexCount": 1, "vertexElements": [{"usage": "POSITION0", "format": "32_32_FLOAT", "values": [[0, 0]]}],
                                           "viewport": {"width": 1e9, "height": 4}})")});
  if (r.err.rfind("Vulkan: ", 0) == 0) GTEST_SKIP() << "no Vulkan device: " << r.err;
  EXPECT_EQ(r.exitCode, 1);
  const std::string prefix = "cannot draw " + files.vs + " with " + files.ps +
                             ": viewport.width: 1000000000 is beyond the device's maxViewportDimensions of ";
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  if (r.peakMemoryBytes != 0) {
    EXPECT_LT(r.peakMemoryBytes, kHostilePeakBytes);
  }
}

// --out names what the command may replace: a file, or nothing yet, in a
// folder that is there; anything else is said before drawing and left alone.
TEST(RenderCommand, OutIsAFileInAFolderThatIsThere) {
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  const std::string missing = (files.dir / "none" / "frame.png").string();
  ProcessResult r = render({files.vs, files.ps, "--out", missing});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot write " + missing + ": no folder " + (files.dir / "none").string() + "\n");
  std::filesystem::create_directory(files.dir / "folder.png");
  r = render({files.vs, files.ps, "--out", (files.dir / "folder.png").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot write " + (files.dir / "folder.png").string() + ": not a regular file\n");
#if !defined(_WIN32)
  // A device node and a FIFO stay what they are (as root, a replaced
  // /dev/null would break the machine).
  const std::string fifo = (files.dir / "pipe.png").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& special : {std::string("/dev/null"), fifo}) {
    SCOPED_TRACE(special);
    const std::filesystem::file_type before = std::filesystem::status(special).type();
    r = render({files.vs, files.ps, "--out", special});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cannot write " + special + ": not a regular file\n");
    EXPECT_EQ(std::filesystem::status(special).type(), before);
  }
#endif
}

// The loader is opened only to draw: a machine without it is told so, and
// every other command works there.
TEST(RenderCommand, NoVulkanLoader) {
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  test::ProcessOptions options;
  // The path lies in the new temporary folder and is never created, so the load fails even on a
  // machine that has Vulkan.
  options.env = {{"QUILLWORK_VULKAN_LOADER", (files.dir / "no-vulkan-here").string()}};
  ProcessResult r = render({files.vs, files.ps, "--out", files.out}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Vulkan: cannot load the Vulkan loader " + (files.dir / "no-vulkan-here").string() +
                       " (is Vulkan installed?)\n");
  // The same environment, so translate is shown to succeed while the loader cannot be opened.
  EXPECT_EQ(test::runQuillwork({"translate", files.vs}, options).exitCode, 0);
}

TEST(RenderCommand, NoVulkanDevice) {
  if (test::runningUnderWine()) GTEST_SKIP() << "the loader's driver list is a Linux setting";
  RenderFiles files(passThroughVertexShader(), coordinatePixelShader());
  test::ProcessOptions options;
  // Points the loader at a driver manifest that does not exist, so it loads but finds no driver.
  // The machine needs a Vulkan loader for this test, as neither accepted message is the one for a
  // loader that cannot be opened.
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
