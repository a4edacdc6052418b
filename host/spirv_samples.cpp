#include "host/spirv_samples.h"

#include <unordered_map>
#include <unordered_set>

namespace quillwork::host {
namespace {

// The instructions read, by their SPIR-V 1.x opcode numbers, and where
// their operands stand (word 0 is the opcode and length).
constexpr uint32_t kOpTypeImage = 25;         // result, sampled type, Dim, Depth, Arrayed, ...
constexpr uint32_t kOpTypeSampledImage = 27;  // result, image type
constexpr uint32_t kOpSampledImage = 86;      // result type, result, image, sampler
constexpr uint32_t kOpImageSampleExplicitLod = 88;      // result type, result, sampled image, coordinate, operands
constexpr uint32_t kOpImageSampleDrefExplicitLod = 90;  // ..., coordinate, depth reference, operands
constexpr uint32_t kDim2D = 1;
constexpr uint32_t kDim3D = 2;
constexpr uint32_t kImageOperandsGrad = 0x4;
constexpr uint32_t kHeaderWords = 5;

}  // namespace

bool samplesVolumeWithGradients(std::span<const uint32_t> spirv) {
  if (spirv.size() < kHeaderWords) return false;
  std::unordered_set<uint32_t> volumeImages;         // image types of 3D or 2D-array images
  std::unordered_set<uint32_t> volumeSampledTypes;   // sampled-image types over them
  std::unordered_map<uint32_t, uint32_t> typeOf;     // sampled-image values to their types
  for (size_t at = kHeaderWords; at < spirv.size();) {
    const uint32_t opcode = spirv[at] & 0xFFFFu;
    const uint32_t count = spirv[at] >> 16;
    if (count == 0 || at + count > spirv.size()) return false;
    const uint32_t* w = &spirv[at];
    if (opcode == kOpTypeImage && count >= 6) {
      if (w[3] == kDim3D || (w[3] == kDim2D && w[5] == 1)) volumeImages.insert(w[1]);
    } else if (opcode == kOpTypeSampledImage && count >= 3) {
      if (volumeImages.count(w[2])) volumeSampledTypes.insert(w[1]);
    } else if (opcode == kOpSampledImage && count >= 5) {
      typeOf[w[2]] = w[1];
    } else if ((opcode == kOpImageSampleExplicitLod && count >= 6) ||
               (opcode == kOpImageSampleDrefExplicitLod && count >= 7)) {
      const uint32_t operands = w[opcode == kOpImageSampleExplicitLod ? 5 : 6];
      auto type = typeOf.find(w[3]);
      if ((operands & kImageOperandsGrad) && type != typeOf.end() && volumeSampledTypes.count(type->second)) return true;
    }
    at += count;
  }
  return false;
}

}  // namespace quillwork::host
