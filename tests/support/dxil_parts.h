// Reading back what DXC puts into a DXIL container, for the tests that hold
// a compiled object against the renderer's contract: the part table, the
// resource bindings of the pipeline state validation part (PSV0), and a
// serialized root signature (RTS0, version 1.1).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillwork::test {

// The data of the part with the four-character code, if the container has it.
std::optional<std::span<const uint8_t>> dxilPart(std::span<const uint8_t> container, const char (&fourcc)[5]);

// One resource binding a shader uses, as its PSV0 part lists it.
struct ShaderBinding {
  uint32_t type = 0;  // 1 sampler, 2 constant buffer, 3-5 shader resource views (typed, raw, structured)
  uint32_t space = 0;
  uint32_t lowerBound = 0;
  uint32_t upperBound = 0;
  bool operator==(const ShaderBinding&) const = default;
};
inline constexpr uint32_t kBindingSampler = 1;
inline constexpr uint32_t kBindingConstantBuffer = 2;

// The bindings of a PSV0 part; nullopt when it does not read as one.
std::optional<std::vector<ShaderBinding>> shaderBindings(std::span<const uint8_t> psv0);

// A root signature 1.1 as serialized in an RTS0 part.
struct SerializedRange {
  uint32_t rangeType, numDescriptors, baseShaderRegister, registerSpace, flags, offset;
  bool operator==(const SerializedRange&) const = default;
};
struct SerializedParameter {
  uint32_t parameterType = 0, shaderVisibility = 0;
  uint32_t shaderRegister = 0, registerSpace = 0, flags = 0;  // root descriptors
  std::vector<SerializedRange> ranges;                         // descriptor tables
  bool operator==(const SerializedParameter&) const = default;
};
struct SerializedRootSignature {
  uint32_t version = 0, flags = 0, staticSamplers = 0;
  std::vector<SerializedParameter> parameters;
};

// The root signature of an RTS0 part; nullopt with why in error when the
// bytes do not read as one (or use a parameter kind this ABI has none of).
std::optional<SerializedRootSignature> readRootSignature(std::span<const uint8_t> rts0, std::string& error);

}  // namespace quillwork::test
