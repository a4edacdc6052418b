// One malformed container for each message the container reader can give,
// shared by the reader's own tests, the translate command's tests and the
// fuzz corpus.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quillwork::test {

struct BrokenContainer {
  std::string name;  // a short identifier, usable as a file or test name
  std::vector<uint8_t> bytes;
  std::string message;  // the reader's exact error text
};

std::vector<BrokenContainer> brokenContainers();

inline void PrintTo(const BrokenContainer& broken, std::ostream* out) { *out << broken.name; }

}  // namespace quillwork::test
