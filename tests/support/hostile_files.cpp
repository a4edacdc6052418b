/*
 * Creates paths that are awkward to read: missing files, folders, FIFOs, device nodes and large
 * files made of holes. The node-making calls exist only outside Windows; there unreadablePaths
 * returns a shorter list and makeSpecialNode reports why it failed.
 */
#include "support/hostile_files.h"

#include <fstream>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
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

const char* specialNodeName(SpecialNode kind) {
  return kind == SpecialNode::Fifo ? "FIFO" : "character device";
}

bool makeSpecialNode(const fs::path& path, SpecialNode kind, std::string& whyNot) {
#if defined(_WIN32)
  (void)path;
  whyNot = std::string("Windows folders hold no ") + specialNodeName(kind) + " nodes";
  return false;
#else
  std::error_code ignored;
  // mkfifo and mknod fail on a path that exists, so the old entry goes first. A removal error can
  // be ignored: the creation then fails and its errno is reported.
  fs::remove(path, ignored);
  int made = kind == SpecialNode::Fifo ? mkfifo(path.c_str(), 0666) : mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3));
  if (made == 0) return true;
  whyNot = std::string("cannot make a ") + specialNodeName(kind) + " (" + std::strerror(errno) + ")" +
           (kind == SpecialNode::CharacterDevice ? ": mknod needs root" : "");
  return false;
#endif
}

bool isSpecialNode(const fs::path& path, SpecialNode kind) {
  std::error_code code;
  // symlink_status looks at the path itself, so a link that points to a FIFO does not count as
  // one.
  fs::file_status status = fs::symlink_status(path, code);
  if (code) return false;
  return kind == SpecialNode::Fifo ? fs::is_fifo(status) : fs::is_character_file(status);
}

// Opening the stream truncates the file, so growing it afterwards yields zeros throughout,
// whatever the path held before.
bool makeSparseFile(const fs::path& path, uint64_t size) {
  { std::ofstream create(path, std::ios::binary); }
  std::error_code code;
  fs::resize_file(path, size, code);
  return !code;
}

}  // namespace quillwork::test
