// Where the stand-in DXC variants live, and its test hooks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/standin_objects.h"
#include "support/text_compare.h"

namespace quillwork::test {

// Folders holding one variant each, as the platform's DXC file name.
inline constexpr const char* kStandinDir = QW_STANDIN_DXC_DIR;                  // version 1.9, commit info
inline constexpr const char* kStandinVersionOnlyDir = QW_STANDIN_VERSION_ONLY_DIR;  // no IDxcVersionInfo2
inline constexpr const char* kStandinNoVersionDir = QW_STANDIN_NO_VERSION_DIR;  // no version interfaces
inline constexpr const char* kStandinRefuseDir = QW_STANDIN_REFUSE_DIR;        // creates no compiler
inline constexpr const char* kStandinNoExportDir = QW_STANDIN_NO_EXPORT_DIR;   // lacks DxcCreateInstance
inline constexpr const char* kStandinPlainDir = QW_STANDIN_PLAIN_DIR;          // built without sanitizers

inline constexpr const char* kStandinDescription = "dxcompiler 1.9 commit 4242 c0ffee42";
inline constexpr const char* kStandinWarning = "standin.hlsl:2:5: warning: standin warning\n";
inline constexpr const char* kStandinError = "standin.hlsl:3:1: error: standin error\n";

// The line under every failed load of DXC: what to give --dxc instead.
#if defined(_WIN32)
inline constexpr const char* kDxcWayOut =
    "  give --dxc the folder that holds dxcompiler.dll (<release>\\bin\\x64 of a DXC release)";
#else
inline constexpr const char* kDxcWayOut =
    "  give --dxc the folder that holds libdxcompiler.so (<release>/lib of a DXC release)";
#endif

inline std::filesystem::path standinLibrary(const char* folder) {
  return std::filesystem::path(folder) / platform::dxcLibraryName();
}

// The path text the loader reports for a library file.
inline std::string loaderPath(const std::filesystem::path& path) { return platform::narrowFromPath(path); }

// The arguments of a recorded Compile call ("arg X" lines).
inline std::vector<std::string> recordedArguments(const std::string& record) {
  std::vector<std::string> arguments;
  for (const std::string& line : splitLines(record)) {
    if (line.starts_with("arg ")) arguments.push_back(line.substr(4));
  }
  return arguments;
}

}  // namespace quillwork::test
