/*
 * Turns what is wrong with a draw request into a message before Vulkan sees it. checkDraw compares
 * the two shader records with each other, then with the scene's vertex data and textures;
 * checkSizes compares the frame and the scene with the device's limits. Both stop at the first
 * problem and return its text, so an empty string means nothing was found and the order of the
 * checks decides which message a user reads. The checking helpers in the unnamed namespace return
 * their results the same way, and nothing here keeps state between calls.
 */
#include "host/draw_checks.h"

#include <algorithm>

#include <fmt/format.h>

#include "host/vertex_formats.h"

namespace quillwork::host {
namespace {

using tzshaders::ShaderInterface;

constexpr const char* kDimensionNames[4] = {"1D", "2D", "3D", "cube"};

// The mask keeps the index inside the four names: a value of 5 would read as index 1, "2D".
const char* dimensionName(uint8_t dimension) { return kDimensionNames[dimension & 3u]; }

const char* stageName(uint8_t stage) { return stage == 0 ? "vertex shader" : "pixel shader"; }

// Walks the slots upwards, so the names come out in slot order, joined by commas. Bits at or above
// kInterpolatorSlots are not named.
std::string slotList(uint32_t mask) {
  std::string text;
  for (uint32_t slot = 0; slot < tzshaders::kInterpolatorSlots; ++slot) {
    if (!(mask & (1u << slot))) continue;
    if (!text.empty()) text += ", ";
    text += tzshaders::interpolatorSlotSemantic(slot);
  }
  return text;
}

// Looks up each vertex input's element by usage and usage index. The format is known to have a
// layout before its byte size enters the sum further down.
std::string checkVertexData(const ShaderInterface& vertex, const Scene& scene) {
  std::optional<uint32_t> last = scene.lastVertex();
  const auto& inputs = vertex.bindings.vertexInputs;
  for (size_t b = 0; b < inputs.size(); ++b) {
    const std::string name = usageText(inputs[b].usage, inputs[b].usageIndex);
    const VertexElement* e = scene.element(inputs[b].usage, inputs[b].usageIndex);
    if (!e) return fmt::format("the scene has no vertex data for {}, vertex input {} of the vertex shader", name, b);
    const uint32_t format = e->format.format();
    if (format == 0) continue;  // left out of the declaration: the shader reads (0, 0, 0, 1)
    if (!vertexFormatLayout(format).name) return fmt::format("vertex data for {}: {} is no vertex format", name, format);
    if (e->offset % 4 != 0 || e->stride % 4 != 0) {
      return fmt::format("vertex data for {}: offset {} and stride {} must be multiples of 4 bytes", name, e->offset,
                         e->stride);
    }
    // Without a last vertex there is no end to measure, but the format and alignment checks above
    // have still been made.
    if (!last) continue;
    // The last vertex needs only its own element, not a whole stride: offset 12, stride 32, last
    // vertex 2 and an 8-byte format end at 12 + 64 + 8 = 84, though three strides are 96. The sum
    // is 64-bit so that a large index cannot wrap to a small end.
    uint64_t end = uint64_t(e->offset) + uint64_t(*last) * e->stride + vertexFormatBytes(format);
    if (end > e->bytes.size()) {
      return fmt::format("vertex data for {} holds {} bytes; the draw reads vertex {}, which ends at byte {}", name,
                         e->bytes.size(), *last, end);
    }
  }
  return {};
}

std::string checkTextures(const ShaderInterface& shader, const Scene& scene) {
  for (const tzshaders::TextureFetchConstant& fetch : shader.bindings.textureFetchConstants) {
    const Texture* t = scene.texture(fetch.fetchConstant);
    if (!t) {
      return fmt::format("the scene has no texture for fetch constant {}, which the {} samples as {}",
                         fetch.fetchConstant, stageName(shader.stage), dimensionName(fetch.dimension));
    }
    // Only the dimension is compared. A stacked texture carries the 3D dimension as well, so a 3D
    // fetch accepts a volume or a stack.
    if (t->dimension != fetch.dimension) {
      return fmt::format("fetch constant {} holds a {} texture; the {} samples it as {}", fetch.fetchConstant,
                         dimensionName(t->dimension), stageName(shader.stage), dimensionName(fetch.dimension));
    }
  }
  return {};
}

// The largest side of each kind of texture, and the most slices of a stack.
std::string checkTextureSize(const Texture& t, size_t i, const VkPhysicalDeviceLimits& limits) {
  // The default limit means unbounded: the depth bound keeps it for textures that are not 3D,
  // whose depth is then not compared with a device limit.
  struct Bound {
    const char* name = nullptr;
    uint32_t limit = UINT32_MAX;
  };
  Bound side{"maxImageDimension2D", limits.maxImageDimension2D}, depth;
  if (t.dimension == tzshaders::kDimensionCube) side = {"maxImageDimensionCube", limits.maxImageDimensionCube};
  // A volume has one limit for all three sides. A stack keeps the 2D limit for its sides and
  // bounds its slices by the layer limit: 300 slices break a limit of 256 layers even when the
  // sides fit.
  if (t.dimension == tzshaders::kDimension3D && !t.stacked) side = depth = {"maxImageDimension3D", limits.maxImageDimension3D};
  if (t.dimension == tzshaders::kDimension3D && t.stacked) depth = {"maxImageArrayLayers", limits.maxImageArrayLayers};
  const bool sideBeyond = t.width > side.limit || t.height > side.limit;
  if (!sideBeyond && t.depth <= depth.limit) return {};
  const Bound& broken = sideBeyond ? side : depth;
  return fmt::format("textures[{}].size: {} x {} x {} is beyond the device's {} of {}", i, t.width, t.height, t.depth,
                     broken.name, broken.limit);
}

}  // namespace

std::string checkSizes(const Scene& scene, uint32_t width, uint32_t height, uint32_t colorTargets,
                       const VkPhysicalDeviceLimits& limits) {
  // 16 bytes for each colour target, 4 for depth and 1 for stencil, the last counted whether or
  // not the device offers one. A 1920 x 1080 frame with one target takes 2073600 * 21 = 43545600
  // bytes.
  const uint64_t frameBytes = uint64_t(width) * height * (16ull * colorTargets + 5);
  if (frameBytes > kMaxFrameBytes) {
    // The size is rounded up to whole MiB, so a frame one byte over the cap reads as 513 MiB and
    // not as the permitted 512.
    return fmt::format("the frame of {} x {} pixels with {} colour target(s) takes {} MiB, more than the {} MiB the "
                       "host draws into",
                       width, height, colorTargets, (frameBytes + (1u << 20) - 1) >> 20, kMaxFrameBytes >> 20);
  }
  // The targets are 2D images as well as framebuffer attachments, so the smallest of the three
  // limits counts.
  const uint32_t frameSide = std::min({limits.maxFramebufferWidth, limits.maxFramebufferHeight,
                                       limits.maxImageDimension2D});
  if (width > frameSide || height > frameSide)
    return fmt::format("the frame of {} x {} pixels is beyond the device's largest framebuffer side of {}", width, height,
                       frameSide);
  // A scene without a viewport draws with one as large as the frame, so the branch below tests the
  // frame's size instead.
  if (scene.viewport) {
    const Viewport& v = *scene.viewport;
    // Lets both axes share one loop, while the two keys let the message name either the extent or
    // the start.
    struct Side {
      const char* key;
      const char* startKey;
      float start, extent;
      uint32_t most;
    };
    for (const Side& s : {Side{"width", "x", v.x, v.width, limits.maxViewportDimensions[0]},
                          Side{"height", "y", v.y, v.height, limits.maxViewportDimensions[1]}}) {
      if (s.extent > float(s.most))
        return fmt::format("viewport.{}: {} is beyond the device's maxViewportDimensions of {} x {}", s.key, s.extent,
                           limits.maxViewportDimensions[0], limits.maxViewportDimensions[1]);
      if (s.start < limits.viewportBoundsRange[0] || s.start + s.extent > limits.viewportBoundsRange[1])
        return fmt::format("viewport.{}: the viewport from {} to {} leaves the device's viewportBoundsRange of {} to {}",
                           s.startKey, s.start, s.start + s.extent, limits.viewportBoundsRange[0],
                           limits.viewportBoundsRange[1]);
    }
  } else if (width > limits.maxViewportDimensions[0] || height > limits.maxViewportDimensions[1]) {
    return fmt::format("the frame of {} x {} pixels is beyond the device's maxViewportDimensions of {} x {}", width,
                       height, limits.maxViewportDimensions[0], limits.maxViewportDimensions[1]);
  }
  for (size_t i = 0; i < scene.textures.size(); ++i)
    if (std::string problem = checkTextureSize(scene.textures[i], i, limits); !problem.empty()) return problem;
  for (size_t i = 0; i < scene.elements.size(); ++i) {
    // The limit applies to the range of one descriptor, not to the sum of the vertex data, hence a
    // test per element.
    if (scene.elements[i].bytes.size() > limits.maxStorageBufferRange)
      return fmt::format("vertexElements[{}]: {} bytes of data are beyond the device's maxStorageBufferRange of {}", i,
                         scene.elements[i].bytes.size(), limits.maxStorageBufferRange);
  }
  return {};
}

// The stages come first because the later checks treat the first record as the vertex shader's.
// Once equal stages are ruled out, a nonzero first stage can be reported as a swapped pair.
std::string checkDraw(const ShaderInterface& vertex, const ShaderInterface& pixel, const Scene& scene) {
  if (vertex.stage == pixel.stage) {
    return fmt::format("both shaders are {}s; a draw needs a vertex shader and a pixel shader", stageName(vertex.stage));
  }
  if (vertex.stage != 0) return "the first shader is the pixel shader; a draw takes the vertex shader first";
  // Reads of 0b101 against exports of 0b001 leave 0b100, one missing slot. Exports that the pixel
  // shader does not read are accepted.
  uint32_t unwritten = pixel.readInterpolators & ~vertex.exportedInterpolators;
  if (unwritten != 0) {
    return fmt::format("the pixel shader reads {}, which the vertex shader does not write", slotList(unwritten));
  }
  if (std::string problem = checkVertexData(vertex, scene); !problem.empty()) return problem;
  if (std::string problem = checkTextures(vertex, scene); !problem.empty()) return problem;
  if (std::string problem = checkTextures(pixel, scene); !problem.empty()) return problem;
  for (const Texture& t : scene.textures) {
    const TextureExtent base{t.width, t.height, t.depth};
    // Covers textures that neither shader samples too. The zero tests stand first so that the mip
    // count and byte size are computed only for a real extent; the byte count must match exactly,
    // so surplus data is refused as well.
    if (t.width == 0 || t.height == 0 || t.depth == 0 || t.levels == 0 ||
        t.levels > fullMipCount(t.dimension, t.stacked, base) ||
        t.rgba.size() != textureBytes(t.dimension, t.stacked, base, t.levels))
      return fmt::format("the texture of fetch constant {} has no texels for its size and levels", t.fetchConstant);
    if (t.dimension == tzshaders::kDimensionCube && (t.depth != 6 || t.width != t.height))
      return fmt::format("the cube texture of fetch constant {} needs six square faces", t.fetchConstant);
  }
  return {};
}

}  // namespace quillwork::host
