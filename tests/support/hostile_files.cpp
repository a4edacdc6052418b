#include "support/hostile_files.h"

#include <fstream>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace quillwork::test {

namespace fs = std::filesystem;

std::vector<UnreadablePath> unreadablePaths(const fs::path& folder, const std::string& name) {
  std::vector<UnreadablePath> paths;
  paths.push_back({"missing", folder / (name + "-missing"), "No such file or directory"});
  fs::path subfolder = folder / (name + "-folder");
  fs::create_directories(subfolder);
  paths.push_back({"folder", subfolder, "not a regular file"});
#if !defined(_WIN32)
  fs::path fifo = folder / (name + "-fifo");
  if (mkfifo(fifo.c_str(), 0600) == 0) paths.push_back({"fifo", fifo, "not a regular file"});
  if (fs::exists("/dev/zero")) paths.push_back({"endless_device", "/dev/zero", "not a regular file"});
#endif
  return paths;
}

bool makeSparseFile(const fs::path& path, uint64_t size) {
  { std::ofstream create(path, std::ios::binary); }
  std::error_code code;
  fs::resize_file(path, size, code);
  return !code;
}

}  // namespace quillwork::test
