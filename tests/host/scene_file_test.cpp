// Scene files as a user writes them: the README's example reads into the
// draw it describes, and every mistake is named with its place.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "container/container_reader.h"
#include "host/scene_file.h"
#include "host/vertex_formats.h"
#include "platform/platform.h"
#include "support/process.h"

namespace quillwork::host {
namespace {

// The name only prefixes error messages, as the text is passed in directly. The last argument is
// the directory in which a texture's "file" is looked up.
SceneRead parse(const std::string& text) { return parseScene(text, "scene.json", "."); }

// The example of the README's "Scene files".
constexpr const char* kExample = R"({
  "primitive": "triangle_strip",
  "vertexCount": 4,
  "vertexElements": [
    { "usage": "POSITION0", "format": "32_32_32_FLOAT",
      "values": [[-1, 1, 0.5], [1, 1, 0.5], [-1, -1, 0.5], [1, -1, 0.5]] },
    { "usage": "TEXCOORD0", "format": "16_16_FLOAT", "endian": "8in16",
      "values": [[0, 0], [1, 0], [0, 1], [1, 1]] },
    { "usage": "COLOR0", "format": "8_8_8_8", "swizzle": "zyxw",
      "bytes": "FF0000FF 00FF00FF 0000FFFF FFFFFFFF" }
  ],
  "vertexConstants": { "c0": [1, 0, 0, 0], "c1": [0, 1, 0, 0], "c2": [0, 0, 1, 0], "c3": [0, 0, 0, 1] },
  "pixelConstants": { "c0": [1, 0.5, 0.25, 1] },
  "boolConstants": { "b130": true },
  "loopConstants": { "i0": { "count": 4, "start": 0, "step": 1 } },
  "textures": [
    { "fetchConstant": 0, "dimension": "2D", "pattern": "checker", "size": [64, 64], "cell": 8 },
    { "fetchConstant": 1, "dimension": "3D", "stacked": true, "pattern": "gradient", "size": [16, 16, 4],
      "filter": "linear", "address": "clamp" }
  ],
  "viewport": { "x": 0, "y": 0, "width": 256, "height": 256 },
  "clearColor": [0, 0, 0, 1],
  "alphaTest": { "function": "greater", "reference": 0.5 }
})";

// Builds the little-endian dword by shifts, so the result does not depend on the host's byte
// order. Each byte is widened before its shift, because a promoted int could overflow at 24 bits.
// The caller must leave four bytes from the given position.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

TEST(SceneFile, ReadmeExampleReadsIntoTheDrawItDescribes) {
  SceneRead read = parse(kExample);
  // Stops here on failure, since the checks below index into vectors that a failed read may leave
  // empty.
  ASSERT_TRUE(read.ok) << read.error;
  const Scene& s = read.scene;
  EXPECT_EQ(s.primitive, Primitive::TriangleStrip);
  EXPECT_EQ(s.vertexCount, 4u);
  ASSERT_EQ(s.elements.size(), 3u);

  const VertexElement& position = s.elements[0];
  EXPECT_EQ(position.usage, kUsagePosition);
  // The format number behind "32_32_32_FLOAT". The file gives no stride, so it follows from the
  // format: 3 components of 4 bytes make 12, and 4 vertices make 48 bytes.
  EXPECT_EQ(position.format.format(), 57u);
  EXPECT_EQ(position.format.endian(), uint32_t(tzshaders::kEndianSwap8In32));  // the default
  EXPECT_EQ(position.stride, 12u);
  ASSERT_EQ(position.bytes.size(), 48u);
  // -1.0 in a big-endian word: the loaded little-endian dword is its bytes
  // reversed, which the 8in32 swap turns back.
  EXPECT_EQ(swapEndian(wordAt(position.bytes, 0), tzshaders::kEndianSwap8In32), std::bit_cast<uint32_t>(-1.0f));

  const VertexElement& coordinates = s.elements[1];
  EXPECT_EQ(coordinates.format.format(), 31u);
  EXPECT_EQ(coordinates.stride, 4u);
  // Vertex 1 starts at byte 4. The half float 1.0 is 0x3C00, stored as 3C 00, which loads as
  // 0x0000003C; swapping bytes within each half gives 0x00003C00, with x in the low half and y, 0,
  // in the high one.
  EXPECT_EQ(swapEndian(wordAt(coordinates.bytes, 4), tzshaders::kEndianSwap8In16), 0x00003C00u);  // (1, 0)

  const VertexElement& color = s.elements[2];
  // The first letter of "zyxw" chooses the source of component 0.
  EXPECT_EQ(color.format.componentSwizzle(0), uint32_t(tzshaders::kSwizzleZ));
  EXPECT_EQ(color.bytes.size(), 16u);
  // "bytes" go in as written, without an endian swap, and the spaces between groups do not count:
  // 4 vertices of 4 bytes.
  EXPECT_EQ(color.bytes[0], 0xFF);

  EXPECT_EQ(s.vertexConstants[2][2], 1.0f);
  EXPECT_EQ(s.pixelConstants[0][1], 0.5f);
  // Booleans are packed 32 to a word: b130 is word 130 / 32 = 4, bit 130 - 128 = 2.
  EXPECT_EQ(s.boolConstants[4], 1u << 2);
  // Count 4 sits in the low bits and step 1 at bit 16; start 0 adds nothing.
  EXPECT_EQ(s.loopConstants[0], 0x00010004u);
  ASSERT_EQ(s.textures.size(), 2u);
  EXPECT_EQ(s.textures[0].width, 64u);
  // No "levels" in the file means the base level alone, at 4 bytes a texel.
  EXPECT_EQ(s.textures[0].rgba.size(), 64u * 64 * 4);
  EXPECT_TRUE(s.textures[1].stacked);
  EXPECT_EQ(s.textures[1].depth, 4u);
  EXPECT_EQ(s.textures[1].filter, TextureFilter::Linear);
  EXPECT_EQ(s.textures[1].address, TextureAddress::Clamp);
  // The viewport is optional, so it has to be present before the next line dereferences it.
  ASSERT_TRUE(s.viewport);
  EXPECT_EQ(s.viewport->width, 256.0f);
  // The number that "greater" turns into.
  EXPECT_EQ(s.alphaFunction, 5u);
  EXPECT_EQ(s.alphaReference, 0.5f);
}

// A file that does not parse is named with its line and column.
TEST(SceneFile, SyntaxErrorsGiveLineAndColumn) {
  SceneRead read = parse("{\n  \"vertexCount\": 3,\n  \"primitive\": point_list\n}");
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.error.rfind("scene.json:3:", 0), 0u) << read.error;
  EXPECT_NE(read.error.find("syntax error"), std::string::npos) << read.error;
}

struct BadScene {
  // Becomes the test's name through the generator at the end of the list, so it must be unique
  // and, by GoogleTest's rules, hold only letters and digits or underscores.
  const char* name;
  const char* text;
  // The complete message, compared exactly; rewording an error in the parser means changing it
  // here as well.
  const char* error;
};

// Carries the parameter and nothing else, so the cases share no state.
class SceneFileMistakes : public testing::TestWithParam<BadScene> {};

TEST_P(SceneFileMistakes, AreNamedWithTheirPlace) {
  SceneRead read = parse(GetParam().text);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.error, GetParam().error);
}

// Apart from UnknownKey and NothingDrawn, each text gives a vertexCount, or the complaint about
// drawing nothing could get in the way. Some cases also fix which error wins: UnknownKey draws
// nothing either but must report the key, and LevelsOfAFile must complain of "levels", not of
// reading a.png. Places in messages count from 0, so the second texture is textures[1].
INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneFileMistakes,
    testing::Values(
        BadScene{"UnknownKey", R"({"vertexcount": 3})", R"(scene.json: unknown key "vertexcount")"},
        BadScene{"NothingDrawn", R"({"primitive": "point_list"})",
                 "scene.json: the scene draws nothing: give \"vertexCount\" or \"indices\""},
        BadScene{"Primitive", R"({"vertexCount": 3, "primitive": "quads"})",
                 "scene.json: primitive: \"quads\" is none of point_list, line_list, line_strip, triangle_list, "
                 "triangle_strip, triangle_fan"},
        BadScene{"Format",
                 R"({"vertexCount": 1, "vertexElements": [{"usage": "POSITION0", "format": "32_32_FLOT", "values": []}]})",
                 "scene.json: vertexElements[0].format: \"32_32_FLOT\" is no vertex format (8_8_8_8, 2_10_10_10, "
                 "10_11_11, 11_11_10, 16_16, 16_16_16_16, 16_16_FLOAT, 16_16_16_16_FLOAT, 32, 32_32, 32_32_32_32, "
                 "32_FLOAT, 32_32_FLOAT, 32_32_32_32_FLOAT, 32_32_32_FLOAT, or absent)"},
        BadScene{"Usage",
                 R"({"vertexCount": 1, "vertexElements": [{"usage": "POS0", "format": "32", "values": []}]})",
                 "scene.json: vertexElements[0].usage: \"POS0\" is no usage (a Direct3D 9 usage name and an index "
                 "0-15, as POSITION0)"},
        BadScene{"ValuesAndBytes",
                 R"({"vertexCount": 1, "vertexElements": [{"usage": "POSITION0", "format": "32", "values": [], "bytes": ""}]})",
                 "scene.json: vertexElements[0]: give either \"values\" or \"bytes\""},
        BadScene{"TooManyComponents",
                 R"({"vertexCount": 1, "vertexElements": [{"usage": "POSITION0", "format": "32_32_FLOAT", "values": [[1, 2, 3]]}]})",
                 "scene.json: vertexElements[0].values[0]: expected an array of at most 2 numbers"},
        BadScene{"OddHex",
                 R"({"vertexCount": 1, "vertexElements": [{"usage": "POSITION0", "format": "32", "bytes": "ABC"}]})",
                 "scene.json: vertexElements[0].bytes: an odd number of hexadecimal digits"},
        BadScene{"Register", R"({"vertexCount": 1, "pixelConstants": {"c256": [1]}})",
                 "scene.json: pixelConstants: \"c256\" is no register (c0 to c255)"},
        BadScene{"LoopStep", R"({"vertexCount": 1, "loopConstants": {"i3": {"step": 200}}})",
                 "scene.json: loopConstants.i3.step: expected a whole number from -128 to 127"},
        BadScene{"Pattern", R"({"vertexCount": 1, "textures": [{"fetchConstant": 0, "pattern": "plaid"}]})",
                 "scene.json: textures[0].pattern: \"plaid\" is none of checker, gradient, noise, solid"},
        BadScene{"TwoTextures",
                 R"({"vertexCount": 1, "textures": [{"fetchConstant": 2, "pattern": "solid"}, {"fetchConstant": 2, "pattern": "solid"}]})",
                 "scene.json: textures[1].fetchConstant: fetch constant 2 has a texture already"},
        BadScene{"StackedCube",
                 R"({"vertexCount": 1, "textures": [{"fetchConstant": 0, "dimension": "cube", "stacked": true, "pattern": "solid"}]})",
                 "scene.json: textures[0].stacked: only 3D textures stack"},
        BadScene{"Viewport", R"({"vertexCount": 1, "viewport": {"width": 0, "height": 4}})",
                 "scene.json: viewport: width and height must be above 0"},
        BadScene{"LevelsOfAFile",
                 R"({"vertexCount": 1, "textures": [{"fetchConstant": 0, "file": "a.png", "levels": 2}]})",
                 "scene.json: textures[0].levels: only a pattern makes mip levels"},
        BadScene{"MipFilter",
                 R"({"vertexCount": 1, "textures": [{"fetchConstant": 0, "pattern": "solid", "mipFilter": "trilinear"}]})",
                 "scene.json: textures[0].mipFilter: \"trilinear\" is none of nearest, linear, base"},
        BadScene{"ConstantBeyondTheFloatRange", R"({"vertexCount": 1, "pixelConstants": {"c3": [0, -1e40]}})",
                 "scene.json: pixelConstants.c3[1]: expected a number within the float range (at most 3.4028235e38 "
                 "either way)"},
        BadScene{"VertexValueBeyondTheFloatRange",
                 R"({"vertexCount": 1, "vertexElements": [{"usage": "POSITION0", "format": "32_FLOAT", "values": [[1e39]]}]})",
                 "scene.json: vertexElements[0].values[0][0]: expected a number within the float range (at most "
                 "3.4028235e38 either way)"},
        BadScene{"ClearDepth", R"({"vertexCount": 1, "clearDepth": -0.5})",
                 "scene.json: clearDepth: expected a number from 0 to 1"}),
    [](const testing::TestParamInfo<BadScene>& info) { return info.param.name; });

// Mip levels: each half the size of the one before, every level's texels
// made by the pattern, the base level first.
TEST(SceneFile, PatternsMakeEveryMipLevel) {
  // Four levels take 8 x 4 down to 1 x 1: 8 x 4, 4 x 2, 2 x 1, 1 x 1. A side that has reached 1
  // stays there.
  SceneRead read = parse(R"({"vertexCount": 1, "textures": [
      {"fetchConstant": 0, "size": [8, 4], "levels": 4, "pattern": "noise", "mipFilter": "linear"},
      {"fetchConstant": 1, "dimension": "3D", "size": [4, 4, 4], "levels": 3, "pattern": "solid"},
      {"fetchConstant": 2, "dimension": "3D", "stacked": true, "size": [4, 4, 4], "levels": 3, "pattern": "solid"}]})");
  ASSERT_TRUE(read.ok) << read.error;
  const Texture& flat = read.scene.textures[0];
  EXPECT_EQ(flat.levels, 4u);
  EXPECT_EQ(flat.mipFilter, MipFilter::Linear);
  // 32 + 8 + 2 + 1 = 43 texels of 4 bytes, 172 bytes, with no padding between levels.
  EXPECT_EQ(flat.rgba.size(), (8u * 4 + 4 * 2 + 2 * 1 + 1 * 1) * 4);
  // The offset is in bytes and skips levels 0 and 1: (32 + 8) * 4 = 160.
  EXPECT_EQ(levelOffset(flat, 2), (8u * 4 + 4 * 2) * 4);
  // A true 3D texture halves its depth; a stack keeps its slices.
  EXPECT_EQ(read.scene.textures[1].rgba.size(), (64u + 8 + 1) * 4);
  // Only width and height shrink: 4 x 4 x 4, 2 x 2 x 4 and 1 x 1 x 4 give 84 texels, where the
  // true volume of the same size has 73.
  EXPECT_EQ(read.scene.textures[2].rgba.size(), (64u + 16 + 4) * 4);
}

TEST(SceneFile, MissingTextureFileIsNamed) {
  SceneRead read = parse(R"({"vertexCount": 1, "textures": [{"fetchConstant": 0, "file": "none.png"}]})");
  EXPECT_FALSE(read.ok);
  // Only the start is compared; the path that follows is checked just for the file's name, so the
  // way it is joined to the directory stays free.
  EXPECT_EQ(read.error.rfind("scene.json: textures[0].file: cannot read ", 0), 0u) << read.error;
  EXPECT_NE(read.error.find("none.png"), std::string::npos) << read.error;
}

// Texture files: a picture whose slices (or cube faces) stand one under the other.
TEST(SceneFile, TextureFilesSplitIntoSlicesFromTheTop) {
  test::TempDir dir;
  // Two pixels wide and six high: three slices of 2 x 2, one under the other.
  platform::RgbaImage picture{2, 6, std::vector<uint8_t>(2 * 6 * 4)};
  // A row is 2 * 4 = 8 bytes, so i / 8 is the row number. The other channels stay 0.
  for (size_t i = 0; i < picture.rgba.size(); i += 4) picture.rgba[i] = uint8_t(i / 8);  // red = row
  std::vector<uint8_t> png;
  std::string reason;
  ASSERT_TRUE(platform::encodePng(picture, png, reason)) << reason;
  ASSERT_TRUE(test::writeFile(dir / "slices.png", png));
  // The size is what tells the reader how to cut the picture: 6 rows for 3 slices of height 2. The
  // relative file name resolves against the temporary directory passed last.
  SceneRead read = parseScene(
      R"({"vertexCount": 1, "textures": [{"fetchConstant": 3, "dimension": "3D", "size": [2, 2, 3], "file": "slices.png"}]})",
      "scene.json", dir.path());
  ASSERT_TRUE(read.ok) << read.error;
  const Texture& t = read.scene.textures[0];
  EXPECT_EQ(t.width, 2u);
  EXPECT_EQ(t.height, 2u);
  EXPECT_EQ(t.depth, 3u);
  // A slice takes 2 * 2 * 4 = 16 bytes, so slice 2 begins at byte 32, and its red value is 32 / 8
  // = 4.
  EXPECT_EQ(t.rgba[2 * 2 * 4 * 2], 4);  // slice 2 starts with row 4
}

}  // namespace
}  // namespace quillwork::host
