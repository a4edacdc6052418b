// Pictures in and out through the platform's PNG codec (libpng on Linux, the
// Windows Imaging Component on Windows), and the frame's targets as pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/frame_image.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

TEST(PngCodec, EncodesAndDecodesEveryByte) {
  platform::RgbaImage image{5, 3, {}};
  // The factor is odd and there are only 60 bytes, so no value repeats: swapped channels, shifted
  // rows or altered alpha would all show.
  for (uint32_t i = 0; i < 5 * 3 * 4; ++i) image.rgba.push_back(uint8_t(i * 17 + 3));
  std::vector<uint8_t> png;
  std::string reason;
  ASSERT_TRUE(platform::encodePng(image, png, reason)) << reason;
  // Guards the index below; byte 1 of the PNG signature is 'P'.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  platform::RgbaImage back;
  // The limit is inclusive: 5 * 3 = 15 pixels pass with 15 allowed.
  ASSERT_TRUE(platform::decodePng(png, back, reason, 15)) << reason;
  EXPECT_EQ(back.width, 5u);
  EXPECT_EQ(back.height, 3u);
  EXPECT_EQ(back.rgba, image.rgba);
}

TEST(PngCodec, RefusesMorePixelsThanAllowedBeforeDecoding) {
  platform::RgbaImage image{5, 3, std::vector<uint8_t>(5 * 3 * 4, 7)};
  std::vector<uint8_t> png;
  std::string reason;
  ASSERT_TRUE(platform::encodePng(image, png, reason)) << reason;
  platform::RgbaImage back;
  EXPECT_FALSE(platform::decodePng(png, back, reason, 14));
  EXPECT_EQ(reason, "the image has 5 x 3 pixels, more than 14");
  // Still empty, so the refusal came before any pixel was handed over.
  EXPECT_TRUE(back.rgba.empty());
}

TEST(PngCodec, RefusesWhatIsNoPicture) {
  std::string reason;
  platform::RgbaImage back;
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  // The limit is generous, so the content alone causes the failure. The wording of the reason is
  // left open here.
  EXPECT_FALSE(platform::decodePng(text, back, reason, 1u << 20));
  EXPECT_FALSE(reason.empty());
  std::vector<uint8_t> png;
  // A 2 x 2 picture needs 16 bytes and gets 3.
  EXPECT_FALSE(platform::encodePng(platform::RgbaImage{2, 2, {1, 2, 3}}, png, reason));
  EXPECT_EQ(reason, "the image has no pixels for its size");
}

TEST(FrameImage, ClampsColoursAndShowsDepthInGrey) {
  host::Frame frame;
  frame.width = 2;
  frame.height = 1;
  frame.targets = 1;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  frame.colors[0] = {-1.0f, 0.5f, 2.0f, nan, 1.0f, 0.0f, 0.25f, 1.0f};
  frame.depth = {0.0f, 1.0f};
  // Values are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.25 gives
  // 63.75 and so 64. NaN becomes 0.
  EXPECT_EQ(host::targetImage(frame, 0).rgba, (std::vector<uint8_t>{0, 128, 255, 0, 255, 0, 64, 255}));
  // Opaque: alpha 1 whatever the shader wrote.
  EXPECT_EQ(host::targetImage(frame, 0, true).rgba, (std::vector<uint8_t>{0, 128, 255, 255, 255, 0, 64, 255}));
  EXPECT_EQ(host::targetImage(frame, host::kDepthTarget).rgba,
            (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
  // The raw bytes skip that conversion: 1.0f is 0x3F800000, stored low byte first.
  std::vector<uint8_t> raw = host::targetBytes(frame, host::kDepthTarget);
  EXPECT_EQ(raw, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x80, 0x3F}));
}

}  // namespace
}  // namespace quillwork
