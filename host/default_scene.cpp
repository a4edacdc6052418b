/*
 * Builds a scene from the two shader interfaces, so that a draw finds an element for each vertex
 * input and a texture for each fetch constant. The vertex interface alone decides the quad's
 * elements, while both add textures. The growing scene itself is searched before each addition,
 * which keeps duplicates out.
 */
#include "host/default_scene.h"

#include "host/texture_patterns.h"
#include "host/vertex_formats.h"

namespace quillwork::host {
namespace {

constexpr uint32_t kFloat4Format = 38;  // 32_32_32_32_FLOAT

VertexElement quadElement(uint8_t usage, uint8_t usageIndex, const std::array<Float4, 4>& corners) {
  VertexElement e;
  e.usage = usage;
  e.usageIndex = usageIndex;
  e.format = tzshaders::VertexFormatWord{}
                 .withFormat(kFloat4Format)
                 .withEndian(tzshaders::kEndianSwap8In32)
                 .withSwizzle(tzshaders::VertexFormatWord::kIdentitySwizzle);
  e.stride = vertexFormatBytes(kFloat4Format);
  // Corners are packed back to back in strip order: four 32-bit floats make 16 bytes, so corner 2
  // starts at byte 32.
  for (const Float4& corner : corners) {
    const double values[4] = {corner[0], corner[1], corner[2], corner[3]};
    std::vector<uint8_t> bytes = encodeVertexElement(e.format, values);
    e.bytes.insert(e.bytes.end(), bytes.begin(), bytes.end());
  }
  return e;
}

void addTextures(const tzshaders::ShaderInterface& shader, Scene& scene) {
  for (const tzshaders::TextureFetchConstant& fetch : shader.bindings.textureFetchConstants) {
    // A constant both shaders sample keeps the dimension from the interface added first.
    // bindTextures dereferences its lookup, so none may be left without a texture.
    if (scene.texture(fetch.fetchConstant)) continue;
    Texture t;
    t.fetchConstant = fetch.fetchConstant;
    t.dimension = fetch.dimension;
    PatternSpec spec;
    spec.depth = 8;
    fillPattern(spec, t);
    scene.textures.push_back(std::move(t));
  }
}

}  // namespace

Scene defaultScene(const tzshaders::ShaderInterface& vertex, const tzshaders::ShaderInterface& pixel) {
  Scene scene;
  scene.primitive = Primitive::TriangleStrip;
  scene.vertexCount = 4;
  // Top left, top right, bottom left, bottom right: clockwise on screen.
  const std::array<Float4, 4> positions = {
      Float4{-1, 1, 0.5f, 1}, Float4{1, 1, 0.5f, 1}, Float4{-1, -1, 0.5f, 1}, Float4{1, -1, 0.5f, 1}};
  const std::array<Float4, 4> coordinates = {Float4{0, 0, 0, 1}, Float4{1, 0, 0, 1}, Float4{0, 1, 0, 1},
                                             Float4{1, 1, 0, 1}};
  const auto& inputs = vertex.bindings.vertexInputs;
  for (size_t b = 0; b < inputs.size(); ++b) {
    // The choice below goes by b, not by elements added, so only input 0 gets positions.
    if (scene.element(inputs[b].usage, inputs[b].usageIndex)) continue;
    scene.elements.push_back(quadElement(inputs[b].usage, inputs[b].usageIndex, b == 0 ? positions : coordinates));
  }
  for (size_t i = 0; i < 256; ++i) {
    scene.vertexConstants[i] = {0, 0, 0, 0};
    // Register 5 becomes (0, 1, 0, 0), as 5 % 4 is 1: row 1 of the matrix in c4-c7.
    scene.vertexConstants[i][i % 4] = 1.0f;
    scene.pixelConstants[i] = {1, 1, 1, 1};
  }
  scene.loopConstants.fill(0x00010001u);
  addTextures(vertex, scene);
  addTextures(pixel, scene);
  scene.clearColor = {0, 0, 0, 1};
  return scene;
}

}  // namespace quillwork::host
