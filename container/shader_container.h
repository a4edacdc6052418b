// What the container reader extracts from one XDK shader container. A plain
// value: nothing points into the file's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tzshaders/abi.h"
#include "tzshaders/shader_interface.h"

namespace quillwork {

using tzshaders::ConstantInfo;
using tzshaders::Interpolator;
using tzshaders::RegisterWrite;
using tzshaders::SamplerBinding;
using tzshaders::ShaderBindings;
using tzshaders::ShaderInterface;
using tzshaders::TextureFetchConstant;
using tzshaders::VertexBinding;
using tzshaders::VertexInput;

// Direct3D 9 vertex declaration usages, as the binding tables store them.
enum Usage : uint8_t {
  kUsagePosition = 0,
  kUsageBlendWeight = 1,
  kUsageBlendIndices = 2,
  kUsageNormal = 3,
  kUsagePSize = 4,
  kUsageTexcoord = 5,
  kUsageTangent = 6,
  kUsageBinormal = 7,
  kUsageTessFactor = 8,
  kUsagePositionT = 9,
  kUsageColor = 10,
  kUsageFog = 11,
  kUsageDepth = 12,
  kUsageSample = 13,
  kUsageCount = 14,
};

struct FloatLiteral {
  uint16_t register_ = 0;  // the stage's own constant number 0-255
  std::array<uint32_t, 4> value{};  // raw bits of x, y, z, w
  bool operator==(const FloatLiteral&) const = default;
};

struct ConstantWord {
  uint32_t index = 0;
  uint32_t value = 0;
  bool operator==(const ConstantWord&) const = default;
};


struct VertexFetchBinding {
  uint16_t slot = 0;  // instruction slot of the vertex fetch
  uint8_t usage = 0;
  uint8_t usageIndex = 0;
  uint8_t extra = 0;  // bits 20-23 of the entry, not interpreted
  bool operator==(const VertexFetchBinding&) const = default;
};

struct InterpolatorBinding {
  uint8_t usage = 0;
  uint8_t usageIndex = 0;
  uint8_t register_ = 0;
  uint8_t extra = 0;  // bits 12-15 of the entry, not interpreted
  bool operator==(const InterpolatorBinding&) const = default;
};

struct ShaderContainer {
  bool isPixelShader = true;
  uint32_t virtualSize = 0;
  uint32_t physicalSize = 0;
  uint32_t programControl = 0;
  std::vector<uint32_t> microcode;
  uint64_t microcodeHash = 0;
  // The container's key (containerHash of the bytes it was read from): the
  // same for two files holding the same container.
  uint64_t containerHash = 0;
  std::string target;
  std::vector<ConstantInfo> constants;
  std::vector<FloatLiteral> floatLiterals;
  std::vector<ConstantWord> loopConstants;
  std::vector<ConstantWord> boolConstants;
  std::vector<RegisterWrite> registerWrites;
  std::vector<VertexFetchBinding> vertexFetchBindings;
  std::vector<InterpolatorBinding> interpolators;
  bool readsVPos = false;
  uint8_t pixelInterpolatorCount = 0;
  std::vector<uint32_t> bindingTable;
  std::vector<uint8_t> constantTableBytes;
};

}  // namespace quillwork
