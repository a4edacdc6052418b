// Which modules sample a 3D texture with gradients, read from the SPIR-V
// words: a handful of instructions written out, as DXC emits them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/spirv_samples.h"

namespace quillwork::host {
namespace {

uint32_t op(uint32_t opcode, uint32_t words) { return words << 16 | opcode; }

// A module with one image type of the dimension and arrayness given, a
// sampled image made of it and one explicit-LOD sample with the operands.
std::vector<uint32_t> moduleSampling(uint32_t dim, uint32_t arrayed, uint32_t operands) {
  const uint32_t kFloat = 1, kImage = 2, kSampledType = 3, kSampledImage = 4, kResult = 5, kCoordinate = 6;
  std::vector<uint32_t> words = {0x07230203u, 0x00010000u, 0, 10, 0};  // header: magic, version, generator, bound
  words.insert(words.end(), {op(25, 9), kImage, kFloat, dim, 0, arrayed, 0, 1, 0});  // OpTypeImage
  words.insert(words.end(), {op(27, 3), kSampledType, kImage});                       // OpTypeSampledImage
  words.insert(words.end(), {op(86, 5), kSampledType, kSampledImage, 7, 8});          // OpSampledImage
  words.insert(words.end(), {op(88, 8), 9, kResult, kSampledImage, kCoordinate, operands, 10, 11});
  return words;
}

TEST(SpirvSamples, GradientSamplesOfVolumesAreFound) {
  constexpr uint32_t kLod = 0x2, kGrad = 0x4, k2D = 1, k3D = 2, kCube = 3;
  EXPECT_TRUE(samplesVolumeWithGradients(moduleSampling(k3D, 0, kGrad)));
  EXPECT_TRUE(samplesVolumeWithGradients(moduleSampling(k2D, 1, kGrad)));  // a stack of slices
  EXPECT_FALSE(samplesVolumeWithGradients(moduleSampling(k3D, 0, kLod)));
  EXPECT_FALSE(samplesVolumeWithGradients(moduleSampling(k2D, 0, kGrad)));
  EXPECT_FALSE(samplesVolumeWithGradients(moduleSampling(kCube, 0, kGrad)));
  // Words that do not parse say nothing.
  std::vector<uint32_t> cut = moduleSampling(k3D, 0, kGrad);
  cut[5] = op(25, 0);
  EXPECT_FALSE(samplesVolumeWithGradients(cut));
  EXPECT_FALSE(samplesVolumeWithGradients({}));
}

}  // namespace
}  // namespace quillwork::host
