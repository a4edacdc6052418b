// Scene files: a draw written as JSON (the format is in the README, "Scene
// files"). A file that does not parse is refused with its line and column; a
// value that does not fit is refused with where it stands in the file
// ("textures[1].dimension").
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

// Scene files and the images they name are small; anything larger is refused.
inline constexpr uint64_t kMaxSceneFileSize = 64ull * 1024 * 1024;

// The text of a scene file; name is how messages call it, folder where the
// texture files it names are looked for.
SceneRead parseScene(std::string_view text, const std::string& name, const std::filesystem::path& folder);

// Reads and parses the file; texture files are found beside it.
SceneRead readSceneFile(const std::filesystem::path& path);

}  // namespace quillwork::host
