// Scene files: a draw written as JSON (the format is in the README, "Scene
// files"). A file that does not parse is refused with its line and column; a
// value that does not fit is refused with where it stands in the file
// ("textures[1].dimension"), as is a size beyond what a scene may hold and a
// value Vulkan does not allow (a clear depth outside [0, 1], a number beyond
// the float range).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/scene.h"

namespace quillwork::host {

struct SceneRead {
  bool ok = false;
  std::string error;  // "<name>:<line>:<column>: ..." or "<name>: <where>: ..."
  Scene scene;
};

// Scene files are small, and the images they name not large; anything larger
// is refused before it is read. A scene's data (the texels of every texture
// and level, the vertex data, the indices) is bounded in all before any of
// it is made, whatever sizes the file asks for.
inline constexpr uint64_t kMaxSceneFileSize = 4ull << 20;
inline constexpr uint64_t kMaxImageFileSize = 64ull << 20;
inline constexpr uint64_t kMaxSceneBytes = 64ull << 20;

// The text of a scene file; name is how messages call it, folder where the
// texture files it names are looked for.
SceneRead parseScene(std::string_view text, const std::string& name, const std::filesystem::path& folder);

// Reads and parses the file; texture files are found beside it.
SceneRead readSceneFile(const std::filesystem::path& path);

}  // namespace quillwork::host
