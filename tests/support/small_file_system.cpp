/*
 * Gives a test a tmpfs of a chosen size, so that it can meet a full or read-only disk without
 * touching the real one. The constructor mounts it on a fresh temporary directory or records why
 * it could not, and the destructor takes both away. Outside Linux the object only carries a
 * reason.
 */
#include "support/small_file_system.h"

#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#if defined(__linux__)
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace quillwork::test {

namespace fs = std::filesystem;

#if defined(__linux__)

SmallFileSystem::SmallFileSystem(uint64_t bytes) {
  if (geteuid() != 0) {
    whyNot_ = "mounting a small tmpfs needs root";
    return;
  }
  std::random_device random;
  path_ = fs::temp_directory_path() / ("quillwork-disk-" + std::to_string(random()));
  std::error_code code;
  fs::create_directories(path_, code);
  std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (code || mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    whyNot_ = "cannot mount a tmpfs on " + path_.string() + ": " + std::generic_category().message(errno);
    fs::remove(path_, code);
    return;
  }
  mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  // Unmounting comes first, since a mount point cannot be removed. MNT_DETACH lets it succeed even
  // while files there are still open.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  std::error_code ignored;
  if (!path_.empty()) fs::remove(path_, ignored);
}

uint64_t SmallFileSystem::freeBytes() const {
  struct statvfs info {};
  if (statvfs(path_.c_str(), &info) != 0) return 0;
  return uint64_t(info.f_bavail) * info.f_frsize;
}

bool SmallFileSystem::fillLeaving(uint64_t bytes) {
  uint64_t available = freeBytes();
  if (available <= bytes) return true;
  std::ofstream filler(path_ / ".filler", std::ios::binary | std::ios::app);
  std::vector<char> block(4096, 'f');
  // Writes whole blocks only, so up to one block more than asked may stay free: with 1048576 bytes
  // available and 10000 to leave, 253 blocks go in and 12288 bytes remain.
  for (uint64_t left = available - bytes; left >= block.size(); left -= block.size()) {
    if (!filler.write(block.data(), std::streamsize(block.size()))) return false;
  }
  // Closing flushes the stream's buffer, so a late write error shows and the free space is
  // measured after the last block.
  filler.close();
  return bool(filler) && freeBytes() <= bytes + block.size();
}

bool SmallFileSystem::makeReadOnly() {
  // The kernel refuses this remount while a file there is open for writing.
  return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

#else

SmallFileSystem::SmallFileSystem(uint64_t) { whyNot_ = "a small file system of its own needs a Linux tmpfs"; }
SmallFileSystem::~SmallFileSystem() = default;
uint64_t SmallFileSystem::freeBytes() const { return 0; }
bool SmallFileSystem::fillLeaving(uint64_t) { return false; }
bool SmallFileSystem::makeReadOnly() { return false; }

#endif

}  // namespace quillwork::test
