/*
 * Converts the float targets of a finished Frame to bytes. targetImage squeezes each value through
 * unorm8, losing range and precision, while targetBytes keeps all 32 bits. Both take kDepthTarget
 * for depth and otherwise use the low two bits as the colour target's number.
 */
#include "host/frame_image.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quillwork::host {
namespace {

// The negated comparison catches NaN, which fails every ordering test. 0.5 becomes 127.5 and
// rounds to 128.
uint8_t unorm8(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  return uint8_t(std::lround(std::min(v, 1.0f) * 255.0f));
}

}  // namespace

platform::RgbaImage targetImage(const Frame& frame, uint32_t target, bool opaque) {
  platform::RgbaImage image;
  image.width = frame.width;
  image.height = frame.height;
  const size_t pixels = size_t(frame.width) * frame.height;
  image.rgba.resize(pixels * 4);
  if (target == kDepthTarget) {
    for (size_t i = 0; i < pixels && i < frame.depth.size(); ++i) {
      uint8_t grey = unorm8(frame.depth[i]);
      image.rgba[4 * i] = image.rgba[4 * i + 1] = image.rgba[4 * i + 2] = grey;
      image.rgba[4 * i + 3] = 255;
    }
    return image;
  }
  const std::vector<float>& values = frame.colors[target & 3u];
  for (size_t i = 0; i < values.size() && i < pixels * 4; ++i) image.rgba[i] = i % 4 == 3 && opaque ? 255 : unorm8(values[i]);
  return image;
}

std::vector<uint8_t> targetBytes(const Frame& frame, uint32_t target) {
  const std::vector<float>& values = target == kDepthTarget ? frame.depth : frame.colors[target & 3u];
  std::vector<uint8_t> bytes;
  bytes.reserve(values.size() * 4);
  for (float v : values) {
    // Shifting fixes the byte order whatever the host's: 1.0 is 0x3F800000 and gives 00 00 80 3F.
    uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(bits >> (8 * b)));
  }
  return bytes;
}

}  // namespace quillwork::host
