#include "batch/container_listing.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace quillwork {

namespace fs = std::filesystem;

// The stem of a listed name that ends in ".fxo" after at least one other
// character, as std::filesystem reads stems and extensions (".fxo" alone is
// a name without an extension); nullopt for any other name.
std::optional<fs::path::string_type> containerStem(const fs::path::string_type& path) {
  using Char = fs::path::value_type;
  static constexpr Char kExtension[] = {'.', 'f', 'x', 'o'};
  constexpr size_t kLength = std::size(kExtension);
  size_t nameStart = path.size();
  while (nameStart > 0 && path[nameStart - 1] != Char('/') && path[nameStart - 1] != fs::path::preferred_separator)
    --nameStart;
  size_t nameLength = path.size() - nameStart;
  if (nameLength <= kLength || path.compare(path.size() - kLength, kLength, kExtension, kLength) != 0) return std::nullopt;
  return path.substr(nameStart, nameLength - kLength);
}

ContainerListing listContainers(const fs::path& folder, ListingOrder order) {
  ContainerListing result;
  auto refuse = [&](const std::error_code& code) {
    result.error = "cannot list " + platform::narrowFromPath(folder) + ": " + code.message() + "\n";
    return result;
  };
  std::error_code code;
  fs::directory_iterator it(folder, code);
  if (code) return refuse(code);
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) return refuse(code);
    const fs::path& path = it->path();
    // The name is read off the listed path's text: a folder holds tens of
    // thousands of entries, and asking the path for its parts builds a new
    // path for each.
    std::optional<fs::path::string_type> stem = containerStem(path.native());
    if (!stem) continue;
    // The entry's own type comes with the listing; only a link needs a
    // status call to see what it points at. An entry whose status cannot be
    // read (a dangling link) is nothing a batch could read, so no container.
    std::error_code statusCode;
    if (!it->is_regular_file(statusCode) || statusCode) continue;
    result.files.push_back(ContainerFile{path, platform::narrowFromPath(fs::path(std::move(*stem)))});
  }
  if (code) return refuse(code);
  // A listing holds tens of thousands of containers and is sorted on the main
  // thread while no worker runs; the records are small, so moving them is cheap.
  if (order == ListingOrder::ByName) {
    std::sort(result.files.begin(), result.files.end(),
              [](const ContainerFile& a, const ContainerFile& b) { return a.name < b.name; });
  } else {
    std::sort(result.files.begin(), result.files.end(),
              [](const ContainerFile& a, const ContainerFile& b) { return a.path < b.path; });
  }
  result.ok = true;
  return result;
}

}  // namespace quillwork
