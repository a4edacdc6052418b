#pragma once

// Folders and programs the tests use, fixed at configure time.
namespace quillwork::test {

inline constexpr const char* kSourceDir = QW_SOURCE_DIR;
inline constexpr const char* kQuillworkExe = QW_QUILLWORK_EXE;

}  // namespace quillwork::test
