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

// Nodes that are no regular file, which whoever can write a shared folder
// can put where the tool expects one.
enum class SpecialNode {
  Fifo,             // a FIFO without a writer: opening it to read waits for one
  CharacterDevice,  // a node like /dev/null (character device 1, 3), made where the test says
};
const char* specialNodeName(SpecialNode kind);

// Makes the node at path (whatever was there is removed first). False with
// the reason where it cannot be made: Windows has neither, and a device node
// needs root (mknod).
bool makeSpecialNode(const std::filesystem::path& path, SpecialNode kind, std::string& whyNot);

// The node at path is still the kind of node made there.
bool isSpecialNode(const std::filesystem::path& path, SpecialNode kind);

// A file of size bytes, all zero, that takes no room on disk where the file
// system allows holes. False when it cannot be made.
bool makeSparseFile(const std::filesystem::path& path, uint64_t size);

}  // namespace quillwork::test
