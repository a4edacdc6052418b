// The few operating-system services that differ between Windows and Linux.
// Everything else in the tool is portable C++.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillwork::platform {

// The DXC library's file name on this platform.
const char* dxcLibraryName();

// Opens a shared library; null on failure. Windows searches the library's own
// folder for its dependencies (LoadLibraryExA with LOAD_WITH_ALTERED_SEARCH_PATH)
// when given a path; a bare file name is left to the system's search.
void* openLibrary(const std::string& path);
void* librarySymbol(void* library, const char* name);

// Hardware threads the platform reports (0 when unknown).
unsigned hardwareThreadCount();

// The number of processors this process may run on, following the processor
// group and affinity rules; 0 when it cannot be told (the caller then uses
// the hardware thread count).
unsigned affinityProcessorCount();

// A number identifying the calling thread, unique among live threads.
uint64_t currentThreadId();

// The number of the calling process.
uint64_t currentProcessId();

// Conversion between narrow argument/name text and file-system paths in the
// platform's file-name encoding.
std::filesystem::path pathFromNarrow(std::string_view text);
std::string narrowFromPath(const std::filesystem::path& path);

// Forces a written file's data to stable storage. False on failure.
bool flushFile(std::FILE* file);
// Sets a file's modification time to now. On Linux the file system's own
// clock decides (a network file system uses its server's), so machines that
// share a folder agree on the order of their uses even when their clocks
// differ. False when the file cannot be changed.
bool touchFile(const std::filesystem::path& path);

// An environment variable's value as a path, in the platform's file-name
// encoding (wide on Windows, so folder names outside the code page survive).
// Nullopt when the variable is unset or empty.
std::optional<std::filesystem::path> environmentPath(const char* name);

// Where quillwork keeps its compile cache when no folder is named:
// QUILLWORK_CACHE when set; otherwise the user's cache folder,
// $XDG_CACHE_HOME/quillwork (an absolute XDG_CACHE_HOME only, as the XDG
// rules ask) or else $HOME/.cache/quillwork on Linux, and
// %LOCALAPPDATA%\quillwork\cache on Windows. Empty when none of these
// variables is set.
std::filesystem::path defaultCacheFolder();

// Forces a folder's entries (a completed rename) to stable storage; a no-op
// where the platform has no such call.
bool flushDirectory(const std::filesystem::path& folder);

// The stream writes to a terminal (a console on Windows) that a person is
// watching, rather than to a pipe or a file.
bool isTerminal(std::FILE* stream);

}  // namespace quillwork::platform
