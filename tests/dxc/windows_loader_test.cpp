// How the Windows build hands DXC to the system loader: a path is loaded with
// LOAD_WITH_ALTERED_SEARCH_PATH so that dxcompiler.dll finds the libraries
// beside it (dxil.dll in a release); a bare name is left to the ordinary
// search. The "companion" stand-in needs a library from its own folder and
// so loads only when the rule is followed.
#if defined(_WIN32)

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/dxc_standin.h"
#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::loaderPath;
using test::ProcessOptions;
using test::TempDir;

const fs::path kCompanionDir = QW_STANDIN_COMPANION_DIR;

std::string probe(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
  test::ProcessResult result = test::runProcess(QW_DXC_PROBE_EXE, args, options);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return result.out;
}

std::string loaded(const std::string& description) { return "load 1 error=\ndescription=" + description + "\n"; }

TEST(WindowsDxcLoading, LibraryNameIsTheWindowsOne) { EXPECT_STREQ(platform::dxcLibraryName(), "dxcompiler.dll"); }

// Both loads in one test and in this order: once the companion is loaded
// into the process, any later load would find it there.
TEST(WindowsDxcLoading, PathLoadFindsTheLibrariesBesideIt) {
  std::string library = loaderPath(kCompanionDir / "dxcompiler.dll");
  ASSERT_TRUE(fs::exists(kCompanionDir / "standin_companion.dll"));
  HMODULE ordinary = LoadLibraryExA(library.c_str(), nullptr, 0);
  DWORD ordinaryError = GetLastError();
  EXPECT_EQ(ordinary, nullptr) << "the ordinary search found the companion: the check below proves nothing";
  EXPECT_EQ(ordinaryError, DWORD(ERROR_MOD_NOT_FOUND));

  void* module = platform::openLibrary(library);
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  EXPECT_NE(platform::librarySymbol(module, "DxcCreateInstance"), nullptr);
  EXPECT_EQ(platform::librarySymbol(module, "NoSuchExport"), nullptr);
}

TEST(WindowsDxcLoading, FolderWithTheCompanionLoadsThroughTheCommand) {
  EXPECT_EQ(probe({"load", "--compile", loaderPath(kCompanionDir)}),
            loaded(test::kStandinDescription) + "compile 1 bytes=84 messages=\n");
}

// A release archive keeps the library in bin\x64; either separator names it.
TEST(WindowsDxcLoading, ReleaseLayoutIsFoundWithEitherSeparator) {
  TempDir dir;
  fs::path x64 = dir.path() / "dxc_2024" / "bin" / "x64";
  fs::create_directories(x64);
  for (const char* name : {"dxcompiler.dll", "standin_companion.dll"}) fs::copy_file(kCompanionDir / name, x64 / name);
  std::string root = loaderPath(dir.path() / "dxc_2024");
  std::string forward = root;
  for (char& c : forward)
    if (c == '\\') c = '/';
  EXPECT_EQ(probe({"load", root}), loaded(test::kStandinDescription));
  EXPECT_EQ(probe({"load", forward}), loaded(test::kStandinDescription));
}

// A relative path is made absolute before the altered search path is asked
// for (Windows leaves that flag undefined for relative paths); the message of
// a failed load still names the path as given.
TEST(WindowsDxcLoading, RelativePathsLoadFromTheWorkingDirectory) {
  TempDir dir;
  fs::create_directories(dir.path() / "sdk" / "bin");
  for (const char* name : {"dxcompiler.dll", "standin_companion.dll"})
    fs::copy_file(kCompanionDir / name, dir.path() / "sdk" / "bin" / name);
  ProcessOptions options;
  options.workingDirectory = dir.path();
  EXPECT_EQ(probe({"load", "sdk\\bin\\dxcompiler.dll"}, options), loaded(test::kStandinDescription));
  EXPECT_EQ(probe({"load", "sdk/bin/dxcompiler.dll"}, options), loaded(test::kStandinDescription));
  EXPECT_EQ(probe({"load", "sdk"}, options), loaded(test::kStandinDescription));
  // The system's reason follows the name as given ("The specified module
  // could not be found", in Windows' words).
  std::string missing = probe({"load", "sdk\\missing.dll"}, options);
  EXPECT_EQ(missing.rfind("load 0 error=cannot load sdk\\missing.dll: ", 0), 0u) << missing;
  EXPECT_TRUE(missing.ends_with(std::string("\n") + test::kDxcWayOut + "\ndescription=\n")) << missing;
}

// A bare name is the ordinary search: the folders on PATH are searched, and
// the companion beside the library is found there too.
TEST(WindowsDxcLoading, BareNameUsesTheSystemSearch) {
  ProcessOptions options;
  const char* path = std::getenv("PATH");
  options.env = {{"PATH", loaderPath(kCompanionDir) + ";" + (path ? path : "")}};
  EXPECT_EQ(probe({"load", ""}, options), loaded(test::kStandinDescription));
}

}  // namespace
}  // namespace quillwork

#endif
