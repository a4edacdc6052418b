#if defined(_WIN32)

#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>

#include <bit>
#include <cstdlib>

namespace quillwork::platform {

const char* dxcLibraryName() { return "dxcompiler.dll"; }

// The altered search path lets dxcompiler.dll find dxil.dll beside it. It is
// only given with a path, made absolute first: Windows leaves the flag
// undefined for relative paths, and a bare name asks for the ordinary search.
void* openLibrary(const std::string& path) {
  if (path.find_first_of("/\\") == std::string::npos)
    return reinterpret_cast<void*>(LoadLibraryExA(path.c_str(), nullptr, 0));
  std::string full(MAX_PATH, '\0');
  DWORD length = GetFullPathNameA(path.c_str(), DWORD(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = GetFullPathNameA(path.c_str(), DWORD(full.size()), full.data(), nullptr);
  }
  full.resize(length > 0 && length < full.size() ? length : 0);
  const std::string& load = full.empty() ? path : full;
  return reinterpret_cast<void*>(LoadLibraryExA(load.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Every logical processor of every group. MinGW's std::thread::hardware_concurrency
// counts only the processors of the process affinity mask, which would make
// QUILLWORK_JOBS=all obey the affinity restriction it is there to ignore.
unsigned hardwareThreadCount() { return unsigned(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)); }

unsigned affinityProcessorCount() {
  // With several processor groups the affinity mask covers only one of them.
  if (GetActiveProcessorGroupCount() != 1) return 0;
  DWORD_PTR processMask = 0, systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) return 0;
  if (processMask == 0) return 0;
  return unsigned(std::popcount(uint64_t(processMask)));
}

uint64_t currentThreadId() { return uint64_t(GetCurrentThreadId()); }

uint64_t currentProcessId() { return uint64_t(GetCurrentProcessId()); }

// Narrow text is taken in the active code page, as the C runtime hands over arguments.
std::filesystem::path pathFromNarrow(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
  return std::filesystem::path(wide);
}

std::string narrowFromPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

bool flushFile(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  return _commit(_fileno(file)) == 0;
}

// Opened for its attributes only and sharing everything, so a reader or a
// writer renaming over the file at the same time is not disturbed.
bool touchFile(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  bool ok = SetFileTime(file, nullptr, nullptr, &now) != 0;
  CloseHandle(file);
  return ok;
}

std::optional<std::filesystem::path> environmentPath(const char* name) {
  std::wstring wideName(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wideName.c_str());
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path defaultCacheFolder() {
  if (auto named = environmentPath("QUILLWORK_CACHE")) return *named;
  if (auto local = environmentPath("LOCALAPPDATA")) return *local / "quillwork" / "cache";
  return {};
}

bool flushDirectory(const std::filesystem::path&) { return true; }

// A console answers GetConsoleMode; pipes and files do not.
bool isTerminal(std::FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace quillwork::platform

#endif
