// The containers of an input folder, as the batch commands see them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillwork {

struct ContainerFile {
  std::filesystem::path path;  // as listed
  std::string name;            // the file's stem as narrow text; names output files and report rows
};

struct ContainerListing {
  bool ok = false;
  std::string error;  // "cannot list <folder>: <reason>\n"
  std::vector<ContainerFile> files;  // in the order asked for
};

enum class ListingOrder {
  ByName,  // the names' bytes
  ByPath,  // the file-system paths (whole file names): "a-b.fxo" before "a.fxo"
};

// The ".fxo" regular files (following links) directly in folder.
ContainerListing listContainers(const std::filesystem::path& folder, ListingOrder order = ListingOrder::ByName);

}  // namespace quillwork
