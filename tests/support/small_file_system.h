// A file system of its own for tests of full disks and read-only folders: a
// tmpfs of a given size mounted on a fresh folder, unmounted (with what it
// holds) when the object dies. Mounting needs root on Linux; elsewhere
// available() is false and whyNot() says why, for GTEST_SKIP.
//
//   SmallFileSystem disk(1 << 20);
//   if (!disk.available()) GTEST_SKIP() << disk.whyNot();
//   disk.fillLeaving(8192);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillwork::test {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(uint64_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool available() const { return mounted_; }
  const std::string& whyNot() const { return whyNot_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

  // Bytes a new file can still take.
  uint64_t freeBytes() const;
  // Writes a filler file (".filler" in the root) until at most `bytes` are
  // free. False when it cannot.
  bool fillLeaving(uint64_t bytes);
  // Remounts read-only: files stay readable, nothing can be created.
  bool makeReadOnly();

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string whyNot_;
};

}  // namespace quillwork::test
