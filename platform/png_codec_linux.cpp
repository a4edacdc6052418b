/*
 * Converts between RGBA pixels, four bytes each, and a PNG held in memory, using libpng's
 * simplified interface. Both directions return false with a text in reason on failure. Decoding
 * reads the header first, so the pixel limit is tested before the pixel buffer is allocated.
 */
#if !defined(_WIN32)

#include <png.h>

#include <cstdlib>
#include <memory>

#include "platform/platform.h"

namespace quillwork::platform {
namespace {

// libpng's simplified interface reports errors through the image record
// instead of jumping out of the caller's frames.
struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  std::string message() const { return image.message[0] ? image.message : "the PNG codec failed"; }
};

}  // namespace

bool encodePng(const RgbaImage& source, std::vector<uint8_t>& png, std::string& reason) {
  // libpng is told no length for the pixels, so the size must match here: a 2 by 3 image needs 2 *
  // 3 * 4 = 24 bytes.
  if (source.width == 0 || source.height == 0 || source.rgba.size() != size_t(source.width) * source.height * 4) {
    reason = "the image has no pixels for its size";
    return false;
  }
  PngImage p;
  p.image.width = source.width;
  p.image.height = source.height;
  p.image.format = PNG_FORMAT_RGBA;
  // Encoded once, into room for the largest PNG such an image can make.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(p.image);
  png.resize(size);
  // size goes in as the room in png and comes back as the bytes written, to which the resize below
  // cuts the vector. A row stride of 0 means rows without gaps.
  if (!png_image_write_to_memory(&p.image, png.data(), &size, 0, source.rgba.data(), 0, nullptr)) {
    reason = p.message();
    return false;
  }
  png.resize(size);
  return true;
}

bool decodePng(std::span<const uint8_t> bytes, RgbaImage& out, std::string& reason, uint64_t maxPixels) {
  PngImage p;
  if (!png_image_begin_read_from_memory(&p.image, bytes.data(), bytes.size())) {
    reason = p.message();
    return false;
  }
  // Set between the two read calls: the second converts to this format whatever the file stores.
  p.image.format = PNG_FORMAT_RGBA;
  if (uint64_t(p.image.width) * p.image.height > maxPixels) {
    reason = tooManyPixels(p.image.width, p.image.height, maxPixels);
    return false;
  }
  out.width = p.image.width;
  out.height = p.image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(p.image));
  if (!png_image_finish_read(&p.image, nullptr, out.rgba.data(), 0, nullptr)) {
    reason = p.message();
    return false;
  }
  return true;
}

}  // namespace quillwork::platform

#endif
