// What both PNG codecs say about a picture too large to decode.
#include <string>

#include "platform/platform.h"

namespace quillwork::platform {

std::string tooManyPixels(uint64_t width, uint64_t height, uint64_t maxPixels) {
  return "the image has " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than " +
         std::to_string(maxPixels);
}

}  // namespace quillwork::platform
