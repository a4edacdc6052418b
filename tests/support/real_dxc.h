// The real DXC that some tests compile with: the folder of a DXC release
// named by QUILLWORK_DXC_DIR (the folder given to --dxc). Where it is unset
// those tests skip, saying why.
#pragma once

#include <cstdlib>

namespace quillwork::test {

inline constexpr const char* kNoRealDxcReason =
    "QUILLWORK_DXC_DIR is not set: no real DXC to compile with "
    "(set it to the folder of a DXC release to run these tests)";

inline const char* realDxcFolder() {
  const char* folder = std::getenv("QUILLWORK_DXC_DIR");
  return folder && *folder ? folder : nullptr;
}

}  // namespace quillwork::test

#define REQUIRE_REAL_DXC()                                                                                 \
  if (!::quillwork::test::realDxcFolder())                                                                 \
  GTEST_SKIP() << ::quillwork::test::kNoRealDxcReason
