// One draw as the console would have made it: the constants, the vertex data
// in the guest's formats and byte order, the primitives, the textures of the
// fetch constants and the viewport. The reference host draws a translated
// shader pair with it (host/renderer.h); scene files are JSON
// (host/scene_file.h), and a pair without one gets the default scene
// (host/default_scene.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tzshaders/abi.h"

namespace quillwork::host {

using Float4 = std::array<float, 4>;

enum class Primitive : uint8_t { PointList, LineList, LineStrip, TriangleList, TriangleStrip, TriangleFan };

// One element of the vertex declaration: the data of the vertex input whose
// usage and usage index it names, as the console's memory holds it.
struct VertexElement {
  uint8_t usage = 0;
  uint8_t usageIndex = 0;
  // Format, signedness, normalisation, endian mode, exponent and swizzle;
  // format 0 marks an element the declaration leaves out (it reads 0, 0, 0, 1).
  tzshaders::VertexFormatWord format;
  uint32_t offset = 0;  // of vertex 0's element in bytes
  uint32_t stride = 0;  // bytes from one vertex to the next
  std::vector<uint8_t> bytes;
};

enum class TextureFilter : uint8_t { Nearest, Linear };
// Between mip levels: the nearest level, a blend of the two nearest, or the
// base level alone whatever the LOD.
enum class MipFilter : uint8_t { Nearest, Linear, Base };
enum class TextureAddress : uint8_t { Wrap, Mirror, Clamp, Border };

// The texture behind one texture fetch constant, RGBA with 8 bits each.
struct Texture {
  uint32_t fetchConstant = 0;
  uint8_t dimension = tzshaders::kDimension2D;
  // A 3D texture stored as a stack of 2D slices (a 2D array on the host),
  // which the shaders find through kStackedTextureBit.
  bool stacked = false;
  uint32_t width = 1;
  uint32_t height = 1;  // 1 for 1D textures
  uint32_t depth = 1;   // slices of a 3D texture, 6 faces of a cube (+X, -X, +Y, -Y, +Z, -Z), else 1
  // Mip levels, each half the size of the one before it (at least one
  // texel); a true 3D texture halves its depth too, slices of a stack and
  // faces of a cube stay.
  uint32_t levels = 1;
  // Every level, the base level first; in each, width * height * depth
  // texels of that level, row after row, slice after slice.
  std::vector<uint8_t> rgba;
  // Used where the fetch instruction leaves the choice to the fetch constant.
  TextureFilter filter = TextureFilter::Nearest;
  MipFilter mipFilter = MipFilter::Nearest;
  TextureAddress address = TextureAddress::Wrap;
};

struct TextureExtent {
  uint32_t width = 1, height = 1, depth = 1;
};

// The size of a level of a texture of the given kind and base size.
TextureExtent levelExtent(uint8_t dimension, bool stacked, TextureExtent base, uint32_t level);
// The most levels a texture of that kind and size has (down to one texel).
uint32_t fullMipCount(uint8_t dimension, bool stacked, TextureExtent base);
// The bytes of every level together (sides up to 65536 cannot overflow it).
uint64_t textureBytes(uint8_t dimension, bool stacked, TextureExtent base, uint32_t levels);
// Where level `level` starts in Texture::rgba.
uint64_t levelOffset(const Texture& texture, uint32_t level);

// In pixels of the render target, with the depth range.
struct Viewport {
  float x = 0, y = 0, width = 0, height = 0;
  float minDepth = 0, maxDepth = 1;
};

enum class CullMode : uint8_t { None, Front, Back };

struct Scene {
  Primitive primitive = Primitive::TriangleList;
  // The vertices drawn: 0 to vertexCount - 1, or the index list when it is
  // not empty (the guest's index values, as the vertex shader receives them).
  uint32_t vertexCount = 0;
  std::vector<uint32_t> indices;
  std::vector<VertexElement> elements;

  std::array<Float4, 256> vertexConstants{};  // c0-c255 of the vertex shader
  std::array<Float4, 256> pixelConstants{};   // c0-c255 of the pixel shader
  std::array<uint32_t, 8> boolConstants{};    // constant n: bit n % 32 of word n / 32 (vertex 0-127, pixel 128-255)
  std::array<uint32_t, 32> loopConstants{};   // count bits 0-7, start 8-15, signed step 16-23

  std::vector<Texture> textures;

  std::optional<Viewport> viewport;  // the whole target when absent
  Float4 clearColor{0, 0, 0, 0};
  float clearDepth = 1.0f;
  CullMode cull = CullMode::None;
  bool frontFaceClockwise = true;  // Direct3D's default: clockwise triangles face the viewer
  // Direct3D 9's pixel centres: positions move up and left by half a pixel.
  bool halfPixelOffset = false;
  // The factors that take the host's pixel coordinates back to the guest's
  // (tz_RenderScale.zw): 0.5 when the host draws at twice the console's
  // resolution. The pixel shaders' position register is in guest pixels.
  std::array<float, 2> renderScale{1.0f, 1.0f};
  uint32_t alphaFunction = 0;  // 0 off, 1-8 the Direct3D 9 comparisons
  float alphaReference = 0;
  uint32_t clipPlaneMask = 0;  // bit p enables clipPlanes[p]
  std::array<Float4, 6> clipPlanes{};

  // The texture of a fetch constant, or null.
  const Texture* texture(uint32_t fetchConstant) const;
  // The vertex element feeding a usage, or null.
  const VertexElement* element(uint8_t usage, uint8_t usageIndex) const;
  // The highest vertex the draw reads; nullopt when it draws none.
  std::optional<uint32_t> lastVertex() const;
};

// Bytes a fetch of the element's format reads at each vertex.
uint32_t vertexFormatBytes(uint32_t format);

// The usage name and index as interface records print them ("POSITION0").
std::string usageText(uint8_t usage, uint8_t usageIndex);

}  // namespace quillwork::host
