// Feeds arbitrary text to the scene reader. It must never crash, and a scene
// it accepts must hold what its own bounds promise: no more data than a
// scene may take, textures whose texels fit their sizes and levels. scripts/
// fuzz.sh runs it with a low allocation limit, so that a size taken from the
// file and allocated before it is bounded shows as a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/scene_file.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillwork::host;
  if (size > kMaxSceneFileSize) return 0;  // readSceneFile refuses such a file unread
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Texture files are looked for in a folder that does not exist.
  SceneRead read = parseScene(text, "fuzz.json", "/nonexistent/quillwork-fuzz");
  if (!read.ok) {
    require(!read.error.empty());
    return 0;
  }
  const Scene& scene = read.scene;
  uint64_t bytes = scene.indices.size() * 4;
  for (const VertexElement& e : scene.elements) bytes += e.bytes.size();
  for (const Texture& t : scene.textures) {
    require(t.rgba.size() == textureBytes(t.dimension, t.stacked, {t.width, t.height, t.depth}, t.levels));
    require(t.levels >= 1 && t.levels <= fullMipCount(t.dimension, t.stacked, {t.width, t.height, t.depth}));
    bytes += t.rgba.size();
  }
  require(bytes <= kMaxSceneBytes);
  require(scene.clearDepth >= 0 && scene.clearDepth <= 1);
  return 0;
}
