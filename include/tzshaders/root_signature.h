// The Direct3D 12 root signature of the binding ABI (abi.h): every binding a
// translated shader may use, in the two forms a renderer may want it. Header-
// only, C++20; it needs no d3d12.h, and its numbers are Direct3D 12's own.
//
// - kRootSignatureText: root signature 1.1 as DXC compiles it
//   (dxc -T rootsig_1_1 -E <a #define holding the text>), to serialize
//   offline or attach to a shader with -rootsig-define.
// - kRootParameters (with kResourceTableRanges and kSamplerTableRanges):
//   the same as the values of a D3D12_VERSIONED_ROOT_SIGNATURE_DESC of
//   version 1.1 (kRootSignatureVersion_1_1, flags kRootSignatureFlags), each
//   record field for field a D3D12_ROOT_PARAMETER1 or D3D12_DESCRIPTOR_RANGE1.
//
// The layout: the four constant buffers are root CBVs (a GPU virtual address
// each), parameters 0-3; the texture and vertex buffer arrays are one table
// of 96 shader resource views, parameter 4, array after array at the
// kResourceTable... offsets; the samplers are one table of 32, parameter 5.
// Every parameter is visible to all stages (vertex shaders fetch textures
// too). The flags are 0, Direct3D 12's defaults for version 1.1: a
// constant buffer's data and a table's descriptors must not change between
// setting them and the end of the draw's execution.
#pragma once

#include "tzshaders/language_level.h"

#include <cstdint>
#include <span>

#include "tzshaders/abi.h"

namespace tzshaders {

inline constexpr char kRootSignatureText[] =
    "RootFlags(0), "
    "CBV(b0), CBV(b1), CBV(b2), CBV(b3), "
    "DescriptorTable("
    "SRV(t0, space=1, numDescriptors=32, offset=0), "
    "SRV(t0, space=2, numDescriptors=16, offset=32), "
    "SRV(t0, space=3, numDescriptors=16, offset=48), "
    "SRV(t0, space=4, numDescriptors=16, offset=64), "
    "SRV(t0, space=6, numDescriptors=16, offset=80)), "
    "DescriptorTable(Sampler(s0, space=5, numDescriptors=32, offset=0))";

// D3D_ROOT_SIGNATURE_VERSION_1_1 and D3D12_ROOT_SIGNATURE_FLAG_NONE.
inline constexpr uint32_t kRootSignatureVersion_1_1 = 2;
inline constexpr uint32_t kRootSignatureFlags = 0;

// D3D12_ROOT_PARAMETER_TYPE values used here.
enum RootParameterType : uint32_t { kRootParameterDescriptorTable = 0, kRootParameterCbv = 2 };
// D3D12_DESCRIPTOR_RANGE_TYPE values used here.
enum DescriptorRangeType : uint32_t { kDescriptorRangeSrv = 0, kDescriptorRangeSampler = 3 };
// D3D12_SHADER_VISIBILITY_ALL.
inline constexpr uint32_t kShaderVisibilityAll = 0;

// The root parameter index of each binding, for SetGraphicsRootConstantBufferView
// and SetGraphicsRootDescriptorTable.
enum RootParameterIndex : uint32_t {
  kRootVertexConstants = 0,  // TZVertexConstants, b0
  kRootPixelConstants = 1,   // TZPixelConstants, b1
  kRootDrawConstants = 2,    // TZDrawConstants, b2
  kRootScaleConstants = 3,   // TZScaleConstants, b3
  kRootResourceTable = 4,    // the texture arrays and tz_Buffer
  kRootSamplerTable = 5,     // tz_Sampler
};

// Where each array starts in the resource table, in descriptors.
inline constexpr uint32_t kResourceTableTexture2D = 0;
inline constexpr uint32_t kResourceTableTexture3D = kResourceTableTexture2D + kTexture2DCount;
inline constexpr uint32_t kResourceTableTextureCube = kResourceTableTexture3D + kTexture3DCount;
inline constexpr uint32_t kResourceTableTexture2DArray = kResourceTableTextureCube + kTextureCubeCount;
inline constexpr uint32_t kResourceTableVertexBuffer = kResourceTableTexture2DArray + kTexture2DArrayCount;
inline constexpr uint32_t kResourceTableSize = kResourceTableVertexBuffer + kVertexBufferCount;
inline constexpr uint32_t kSamplerTableSize = kSamplerCount;

// A D3D12_DESCRIPTOR_RANGE1, field for field.
struct DescriptorRange {
  uint32_t rangeType;  // DescriptorRangeType
  uint32_t numDescriptors;
  uint32_t baseShaderRegister;
  uint32_t registerSpace;
  uint32_t flags;  // D3D12_DESCRIPTOR_RANGE_FLAGS
  uint32_t offsetInDescriptorsFromTableStart;
};

// A D3D12_ROOT_PARAMETER1: a root CBV (the D3D12_ROOT_DESCRIPTOR1 fields) or
// a descriptor table (its ranges).
struct RootParameter {
  uint32_t parameterType;  // RootParameterType
  uint32_t shaderRegister;  // a root CBV's register and space
  uint32_t registerSpace;
  uint32_t flags;  // a root CBV's D3D12_ROOT_DESCRIPTOR_FLAGS
  std::span<const DescriptorRange> ranges;  // a table's ranges
  uint32_t shaderVisibility;
};

constexpr DescriptorRange shaderResourceRange(BindingSlot slot, uint32_t count, uint32_t offset) {
  return {kDescriptorRangeSrv, count, slot.registerIndex, slot.space, 0, offset};
}

inline constexpr DescriptorRange kResourceTableRanges[] = {
    shaderResourceRange(kTexture2DSlot, kTexture2DCount, kResourceTableTexture2D),
    shaderResourceRange(kTexture3DSlot, kTexture3DCount, kResourceTableTexture3D),
    shaderResourceRange(kTextureCubeSlot, kTextureCubeCount, kResourceTableTextureCube),
    shaderResourceRange(kTexture2DArraySlot, kTexture2DArrayCount, kResourceTableTexture2DArray),
    shaderResourceRange(kVertexBufferSlot, kVertexBufferCount, kResourceTableVertexBuffer),
};

inline constexpr DescriptorRange kSamplerTableRanges[] = {
    {kDescriptorRangeSampler, kSamplerCount, kSamplerSlot.registerIndex, kSamplerSlot.space, 0, 0},
};

constexpr RootParameter rootConstantBuffer(BindingSlot slot) {
  return {kRootParameterCbv, slot.registerIndex, slot.space, 0, {}, kShaderVisibilityAll};
}

constexpr RootParameter rootDescriptorTable(std::span<const DescriptorRange> ranges) {
  return {kRootParameterDescriptorTable, 0, 0, 0, ranges, kShaderVisibilityAll};
}

// In RootParameterIndex order.
inline constexpr RootParameter kRootParameters[] = {
    rootConstantBuffer(kVertexConstantsSlot), rootConstantBuffer(kPixelConstantsSlot),
    rootConstantBuffer(kDrawConstantsSlot),   rootConstantBuffer(kScaleConstantsSlot),
    rootDescriptorTable(kResourceTableRanges), rootDescriptorTable(kSamplerTableRanges),
};

static_assert(sizeof(DescriptorRange) == 24);
static_assert(kResourceTableSize == 96 && kSamplerTableSize == 32);

}  // namespace tzshaders
