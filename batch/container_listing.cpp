#include "batch/container_listing.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace quillwork {

namespace fs = std::filesystem;

ContainerListing listContainers(const fs::path& folder, ListingOrder order) {
  ContainerListing result;
  auto refuse = [&](const std::error_code& code) {
    result.error = "cannot list " + platform::narrowFromPath(folder) + ": " + code.message() + "\n";
    return result;
  };
  const fs::path::string_type extension = fs::path(".fxo").native();
  std::error_code code;
  fs::directory_iterator it(folder, code);
  if (code) return refuse(code);
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) return refuse(code);
    const fs::path& path = it->path();
    if (path.extension().native() != extension) continue;
    // The entry's own type comes with the listing; only a link needs a
    // status call to see what it points at. An entry whose status cannot be
    // read (a dangling link) is nothing a batch could read, so no container.
    std::error_code statusCode;
    if (!it->is_regular_file(statusCode) || statusCode) continue;
    result.files.push_back(ContainerFile{path, platform::narrowFromPath(path.stem())});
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
