// One malformed container for each message the container reader can give,
// shared by the reader's own tests, the translate command's tests and the
// fuzz corpus.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/container_builder.h"

namespace quillwork::test {

struct BrokenContainer {
  std::string name;  // a short identifier, usable as a file or test name
  std::vector<uint8_t> bytes;
  std::string message;  // the reader's exact error text
};

std::vector<BrokenContainer> brokenContainers();

// A pixel shader whose constant table has count entries all naming one name
// of nameLength bytes: the table that makes a small file expand into a huge
// text, since every entry's name is copied into the HLSL and the interface.
ContainerBuilder constantsSharingOneName(size_t count, size_t nameLength);

inline void PrintTo(const BrokenContainer& broken, std::ostream* out) { *out << broken.name; }

}  // namespace quillwork::test
