// The containers of an input folder, as the batch commands see them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillwork {

struct ContainerFile {
  std::filesystem::path path;  // as listed
  std::string name;            // the file's stem as narrow text; names output files and report rows
};

struct ContainerListing {
  bool ok = false;
  std::string error;  // "cannot list <folder>: <reason>\n"
  std::vector<ContainerFile> files;  // sorted by name bytes
};

// The ".fxo" regular files (following links) directly in folder whose name
// contains filter.
ContainerListing listContainers(const std::filesystem::path& folder, std::string_view filter);

}  // namespace quillwork
