// The renderer's side of the binding ABI of quillwork's translated shaders.
//
// hlsl/prelude.hlsl is the shader side of the same contract. The two change
// together, and kAbiVersion is raised whenever either of them changes: packs
// record it, and a renderer must refuse shaders built for another version.
#pragma once

#include "tzshaders/language_level.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tzshaders {

// 3: the descriptor arrays have fixed sizes (kTexture2DCount...) instead of
// being unbounded; vertex shaders compiled to SPIR-V write the point size.
inline constexpr uint32_t kAbiVersion = 3;

// One vertex binding the shader reads: binding b is entry b of vertexInputs.
struct VertexInput {
  uint8_t kind = 0;  // 0: an element of the container's vertex declaration
  uint8_t usage = 0;
  uint8_t usageIndex = 0;
  uint8_t fetchConstant = 0;  // 0 for kind 0
  bool operator==(const VertexInput&) const = default;
};

// Texture dimensions as the texture fetch instruction encodes them.
enum : uint8_t { kDimension1D = 0, kDimension2D = 1, kDimension3D = 2, kDimensionCube = 3 };

// One sampler binding: the fetch constant and the filter fields of the fetch
// instructions that share it. Binding b is entry b of samplers; the renderer
// fills tz_VSSampler / tz_PSSampler in this order.
struct SamplerBinding {
  uint8_t fetchConstant = 0;
  uint8_t dimension = 0;
  uint8_t magFilter = 0;
  uint8_t minFilter = 0;
  uint8_t mipFilter = 0;
  uint8_t anisoFilter = 0;
  uint8_t volMagFilter = 0;
  uint8_t volMinFilter = 0;
  bool operator==(const SamplerBinding&) const = default;
};

// A texture fetch constant the shader samples, with the dimension of its first use.
struct TextureFetchConstant {
  uint8_t fetchConstant = 0;
  uint8_t dimension = 0;
  bool operator==(const TextureFetchConstant&) const = default;
};

inline constexpr uint32_t kMaxVertexInputs = 16;
inline constexpr uint32_t kMaxSamplerBindings = 32;

// What a translated shader expects the renderer to bind.
struct ShaderBindings {
  std::vector<VertexInput> vertexInputs;
  std::vector<SamplerBinding> samplers;
  std::vector<TextureFetchConstant> textureFetchConstants;
  bool operator==(const ShaderBindings&) const = default;
};

// The renderer's entry for one vertex binding in tz_VertexFetch.
struct VertexBinding {
  uint32_t bufferIndex = 0;  // into tz_Buffer
  uint32_t byteOffset = 0;   // of the element within a vertex
  uint32_t byteStride = 0;   // of a vertex
  uint32_t format = 0;       // the element's VertexFormatWord
};

// ---------------------------------------------------------------------------
// Bindings. The DXIL register and space of each binding equal its Vulkan
// binding number and descriptor set.

struct BindingSlot {
  uint32_t registerIndex;  // b/t/s register number, the Vulkan binding
  uint32_t space;          // register space, the Vulkan descriptor set
};

inline constexpr BindingSlot kVertexConstantsSlot{0, 0};  // cbuffer TZVertexConstants, b0
inline constexpr BindingSlot kPixelConstantsSlot{1, 0};   // cbuffer TZPixelConstants, b1
inline constexpr BindingSlot kDrawConstantsSlot{2, 0};    // cbuffer TZDrawConstants, b2
inline constexpr BindingSlot kScaleConstantsSlot{3, 0};   // cbuffer TZScaleConstants, b3
inline constexpr BindingSlot kTexture2DSlot{0, 1};        // tz_Tex2D[32], t0 (1D textures as Nx1)
inline constexpr BindingSlot kTexture3DSlot{0, 2};        // tz_Tex3D[16], t0
inline constexpr BindingSlot kTextureCubeSlot{0, 3};      // tz_TexCube[16], t0
inline constexpr BindingSlot kTexture2DArraySlot{0, 4};   // tz_Tex2DArray[16], t0 (stacked 3D textures)
inline constexpr BindingSlot kSamplerSlot{0, 5};          // tz_Sampler[32], s0
inline constexpr BindingSlot kVertexBufferSlot{0, 6};     // tz_Buffer[16], t0 (guest byte order)

// The size of each descriptor array. A binding's descriptor count must be at
// least this, and every element must hold a valid descriptor (the shaders
// index the arrays with values from TZDrawConstants).
inline constexpr uint32_t kTexture2DCount = 32;
inline constexpr uint32_t kTexture3DCount = 16;
inline constexpr uint32_t kTextureCubeCount = 16;
inline constexpr uint32_t kTexture2DArrayCount = 16;
inline constexpr uint32_t kSamplerCount = 32;
inline constexpr uint32_t kVertexBufferCount = 16;

// Bit 31 of a tz_TextureIndex entry marks a stacked 3D texture; the rest is
// its index in tz_Tex2DArray.
inline constexpr uint32_t kStackedTextureBit = 0x80000000u;

// ---------------------------------------------------------------------------
// Interpolators. Every shader has twenty slots: a vertex shader writes each of
// its interpolators to the slot its semantic maps to, a pixel shader reads
// them from the same slots, so any vertex shader's outputs line up with any
// pixel shader's inputs (ShaderInterface::exportedInterpolators and
// readInterpolators hold bit s for slot s).

inline constexpr uint32_t kInterpolatorSlots = 20;

// The slot's semantic as the shaders declare it: TEXCOORD0-15, COLOR0-1, and
// QWPOS1-2 for the position-valued interpolators other than the position.
inline std::string interpolatorSlotSemantic(uint32_t slot) {
  if (slot < 16) return "TEXCOORD" + std::to_string(slot);
  if (slot < 18) return "COLOR" + std::to_string(slot - 16);
  return "QWPOS" + std::to_string(slot - 17);
}

// ---------------------------------------------------------------------------
// Vertex format word: VertexBinding::format, tz_VertexFetch[b].w.

// Byte reordering applied to each 32-bit word of guest vertex data.
enum VertexEndian : uint32_t {
  kEndianNone = 0,
  kEndianSwap8In16 = 1,   // bytes swapped within each 16-bit half
  kEndianSwap8In32 = 2,   // the four bytes reversed
  kEndianSwap16In32 = 3,  // the two 16-bit halves swapped
};

// Element swizzle selectors: 0-3 take source component x-w.
enum VertexSwizzle : uint32_t {
  kSwizzleX = 0,
  kSwizzleY = 1,
  kSwizzleZ = 2,
  kSwizzleW = 3,
  kSwizzleZero = 4,
  kSwizzleOne = 5,  // 6 and 7 read as zero
};

struct VertexFormatWord {
  uint32_t value = 0;

  static constexpr uint32_t kFormatMask = 0x3Fu;          // bits 0-5, 0: element absent
  static constexpr uint32_t kSignedBit = 1u << 6;
  static constexpr uint32_t kIntegerBit = 1u << 7;        // not normalised
  static constexpr uint32_t kSignedNoZeroBit = 1u << 8;   // OpenGL-style signed normalisation
  static constexpr uint32_t kEndianShift = 9;             // bits 9-10
  static constexpr uint32_t kExponentShift = 11;          // bits 11-16, signed
  static constexpr uint32_t kSwizzleShift = 17;           // bits 17-28, 3 bits per component
  // The swizzle that passes x, y, z, w through unchanged.
  static constexpr uint32_t kIdentitySwizzle = 0u | (1u << 3) | (2u << 6) | (3u << 9);

  constexpr uint32_t format() const { return value & kFormatMask; }
  constexpr bool isSigned() const { return (value & kSignedBit) != 0; }
  constexpr bool isInteger() const { return (value & kIntegerBit) != 0; }
  constexpr bool signedNoZero() const { return (value & kSignedNoZeroBit) != 0; }
  constexpr uint32_t endian() const { return (value >> kEndianShift) & 3u; }
  constexpr int32_t exponentAdjust() const {
    uint32_t e = (value >> kExponentShift) & 0x3Fu;
    return e >= 32 ? int32_t(e) - 64 : int32_t(e);
  }
  constexpr uint32_t swizzle() const { return (value >> kSwizzleShift) & 0xFFFu; }
  // The selector of result component c (0-3).
  constexpr uint32_t componentSwizzle(uint32_t c) const { return (swizzle() >> (3 * c)) & 7u; }

  constexpr VertexFormatWord withFormat(uint32_t format) const {
    return {(value & ~kFormatMask) | (format & kFormatMask)};
  }
  constexpr VertexFormatWord withSigned(bool on) const { return withFlag(kSignedBit, on); }
  constexpr VertexFormatWord withInteger(bool on) const { return withFlag(kIntegerBit, on); }
  constexpr VertexFormatWord withSignedNoZero(bool on) const { return withFlag(kSignedNoZeroBit, on); }
  constexpr VertexFormatWord withEndian(uint32_t endian) const {
    return {(value & ~(3u << kEndianShift)) | ((endian & 3u) << kEndianShift)};
  }
  // exponent is -32 to 31.
  constexpr VertexFormatWord withExponentAdjust(int32_t exponent) const {
    return {(value & ~(0x3Fu << kExponentShift)) | ((uint32_t(exponent) & 0x3Fu) << kExponentShift)};
  }
  constexpr VertexFormatWord withSwizzle(uint32_t swizzle12) const {
    return {(value & ~(0xFFFu << kSwizzleShift)) | ((swizzle12 & 0xFFFu) << kSwizzleShift)};
  }
  constexpr VertexFormatWord withSwizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w) const {
    return withSwizzle((x & 7u) | ((y & 7u) << 3) | ((z & 7u) << 6) | ((w & 7u) << 9));
  }

  constexpr bool operator==(const VertexFormatWord&) const = default;

 private:
  constexpr VertexFormatWord withFlag(uint32_t flag, bool on) const {
    return {on ? (value | flag) : (value & ~flag)};
  }
};

// ---------------------------------------------------------------------------
// Constant buffers, byte for byte as the prelude declares them. Every member
// is a 16-byte vector or an array of them, so DXIL and SPIR-V (DX layout)
// place them alike and the renderer uploads these structs as they are.

struct Uint4 {
  uint32_t x = 0, y = 0, z = 0, w = 0;
};
struct Float4 {
  float x = 0, y = 0, z = 0, w = 0;
};

// cbuffer TZVertexConstants (b0) and TZPixelConstants (b1): c0-c255.
struct FloatConstants {
  Float4 c[256];
};

// cbuffer TZDrawConstants (b2). Member names as in the prelude.
struct TZDrawConstants {
  Uint4 tz_Bool[2];            // bool constant n: bit (n & 31) of [n >> 7], component (n >> 5) & 3
  Uint4 tz_Loop[8];            // loop constant i: [i >> 2], component i & 3; count, start, signed step
  Uint4 tz_TextureIndex[8];    // per texture fetch constant: descriptor index, kStackedTextureBit
  Uint4 tz_VSSampler[8];       // per vertex shader sampler binding: index into tz_Sampler
  Uint4 tz_PSSampler[8];       // per pixel shader sampler binding: index into tz_Sampler
  Uint4 tz_VertexFetch[16];    // per vertex binding: a VertexBinding
  Float4 tz_ClipPlane[6];      // user clip planes in clip space
  Float4 tz_NdcScale;          // xyz: position scale into host clip space
  Float4 tz_NdcOffset;         // xyz: offset added to position * w
  Uint4 tz_Flags;              // x clip-plane mask, y alpha func (0 off, 1-8), z alpha ref bits, w reserved
};

// cbuffer TZScaleConstants (b3), declared by every generated shader.
struct TZScaleConstants {
  Float4 tz_RenderScale;       // zw: host to guest pixel coordinates
  Float4 tz_TexInvScale[32];   // xy per texture fetch constant: host to guest texture size
};

// Component c of the 4-vector array element that holds 32-bit value i of a
// tightly indexed table (tz_Loop, tz_TextureIndex, tz_VSSampler, tz_PSSampler).
constexpr uint32_t& tableValue(Uint4* table, uint32_t i) {
  Uint4& e = table[i >> 2];
  switch (i & 3u) {
    case 0: return e.x;
    case 1: return e.y;
    case 2: return e.z;
    default: return e.w;
  }
}

constexpr void setBoolConstant(TZDrawConstants& d, uint32_t n, bool on) {
  uint32_t& dword = tableValue(d.tz_Bool, (n & 255u) >> 5);
  uint32_t mask = 1u << (n & 31u);
  dword = on ? (dword | mask) : (dword & ~mask);
}

static_assert(sizeof(Uint4) == 16 && sizeof(Float4) == 16);
static_assert(sizeof(VertexBinding) == 16 && offsetof(VertexBinding, format) == 12);
static_assert(sizeof(FloatConstants) == 4096);
static_assert(offsetof(TZDrawConstants, tz_Bool) == 0);
static_assert(offsetof(TZDrawConstants, tz_Loop) == 32);
static_assert(offsetof(TZDrawConstants, tz_TextureIndex) == 160);
static_assert(offsetof(TZDrawConstants, tz_VSSampler) == 288);
static_assert(offsetof(TZDrawConstants, tz_PSSampler) == 416);
static_assert(offsetof(TZDrawConstants, tz_VertexFetch) == 544);
static_assert(offsetof(TZDrawConstants, tz_ClipPlane) == 800);
static_assert(offsetof(TZDrawConstants, tz_NdcScale) == 896);
static_assert(offsetof(TZDrawConstants, tz_NdcOffset) == 912);
static_assert(offsetof(TZDrawConstants, tz_Flags) == 928);
static_assert(sizeof(TZDrawConstants) == 944);
static_assert(offsetof(TZScaleConstants, tz_TexInvScale) == 16 && sizeof(TZScaleConstants) == 528);

}  // namespace tzshaders
