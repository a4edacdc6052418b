// Paths a user may hand the tool that hold no readable regular file, shared
// by the tests of every command that reads files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillwork::test {

struct UnreadablePath {
  std::string name;  // a short identifier for test messages
  std::filesystem::path path;
  std::string reason;  // what the tool says after "cannot read <path>: "
};

// A missing file and a folder inside folder, and where the platform has them a
// FIFO without a writer (reading it would wait forever) and /dev/zero (which
// never ends). name is the stem of the files made: "<name>-missing" and so on.
std::vector<UnreadablePath> unreadablePaths(const std::filesystem::path& folder, const std::string& name);

// A file of size bytes, all zero, that takes no room on disk where the file
// system allows holes. False when it cannot be made.
bool makeSparseFile(const std::filesystem::path& path, uint64_t size);

}  // namespace quillwork::test
