/*
 * Compares a shader pair with a scene and words the first problem found as one sentence. checkDraw
 * settles the stages first, since the later checks take the first shader as the vertex shader,
 * then looks at the interpolators, the vertex data, the textures each shader samples and finally
 * the texels of the scene's textures. Each helper returns an empty string when it finds nothing,
 * which lets checkDraw pass the first text on. Nothing here changes the scene or the shaders.
 */
#include "host/draw_checks.h"

#include <fmt/format.h>

#include "host/vertex_formats.h"

namespace quillwork::host {
namespace {

using tzshaders::ShaderInterface;

constexpr const char* kDimensionNames[4] = {"1D", "2D", "3D", "cube"};

// Two bits pick the name, so no value can index past the four entries.
const char* dimensionName(uint8_t dimension) { return kDimensionNames[dimension & 3u]; }

const char* stageName(uint8_t stage) { return stage == 0 ? "vertex shader" : "pixel shader"; }

// Turns set bits into slot names from bit 0 up: mask 0b101 gives the names of slots 0 and 2 with a
// comma between. Bits from kInterpolatorSlots up are ignored.
std::string slotList(uint32_t mask) {
  std::string text;
  for (uint32_t slot = 0; slot < tzshaders::kInterpolatorSlots; ++slot) {
    if (!(mask & (1u << slot))) continue;
    if (!text.empty()) text += ", ";
    text += tzshaders::interpolatorSlotSemantic(slot);
  }
  return text;
}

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
    if (!last) continue;
    // Only the last vertex needs testing, as the others start no later. Offset 12, stride 32, last
    // vertex 2 and a 12-byte format end at 12 + 64 + 12 = 88, so 88 bytes pass and 87 fail. The
    // 64-bit sums keep a large index times the stride from wrapping.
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
    if (t->dimension != fetch.dimension) {
      return fmt::format("fetch constant {} holds a {} texture; the {} samples it as {}", fetch.fetchConstant,
                         dimensionName(t->dimension), stageName(shader.stage), dimensionName(fetch.dimension));
    }
  }
  return {};
}

}  // namespace

std::string checkDraw(const ShaderInterface& vertex, const ShaderInterface& pixel, const Scene& scene) {
  if (vertex.stage == pixel.stage) {
    return fmt::format("both shaders are {}s; a draw needs a vertex shader and a pixel shader", stageName(vertex.stage));
  }
  if (vertex.stage != 0) return "the first shader is the pixel shader; a draw takes the vertex shader first";
  uint32_t unwritten = pixel.readInterpolators & ~vertex.exportedInterpolators;
  if (unwritten != 0) {
    return fmt::format("the pixel shader reads {}, which the vertex shader does not write", slotList(unwritten));
  }
  if (std::string problem = checkVertexData(vertex, scene); !problem.empty()) return problem;
  if (std::string problem = checkTextures(vertex, scene); !problem.empty()) return problem;
  if (std::string problem = checkTextures(pixel, scene); !problem.empty()) return problem;
  // Covers textures that neither shader samples too. A 2 by 2 texture of depth 1 must hold exactly
  // 16 bytes and a 2 by 2 cube 96; the renderer copies by these sizes.
  for (const Texture& t : scene.textures) {
    uint64_t texels = uint64_t(t.width) * t.height * t.depth;
    if (t.width == 0 || t.height == 0 || t.depth == 0 || t.rgba.size() != texels * 4)
      return fmt::format("the texture of fetch constant {} has no texels for its size", t.fetchConstant);
    if (t.dimension == tzshaders::kDimensionCube && (t.depth != 6 || t.width != t.height))
      return fmt::format("the cube texture of fetch constant {} needs six square faces", t.fetchConstant);
  }
  return {};
}

}  // namespace quillwork::host
