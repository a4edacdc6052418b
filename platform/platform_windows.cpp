#if defined(_WIN32)

#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <utility>

namespace quillwork::platform {

const char* dxcLibraryName() { return "dxcompiler.dll"; }

const char* dxcReleaseLibraryFolder() { return "bin\\x64"; }

const char* vulkanLoaderName() { return "vulkan-1.dll"; }

namespace {
std::string errorText(DWORD error);
}  // namespace

// The altered search path lets dxcompiler.dll find dxil.dll beside it. It is
// only given with a path, made absolute first: Windows leaves the flag
// undefined for relative paths, and a bare name asks for the ordinary search.
void* openLibrary(const std::string& path, std::string* reason) {
  HMODULE library = nullptr;
  if (path.find_first_of("/\\") == std::string::npos) {
    library = LoadLibraryExA(path.c_str(), nullptr, 0);
  } else {
    std::string full(MAX_PATH, '\0');
    DWORD length = GetFullPathNameA(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
      full.resize(length);
      length = GetFullPathNameA(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    }
    full.resize(length > 0 && length < full.size() ? length : 0);
    const std::string& load = full.empty() ? path : full;
    library = LoadLibraryExA(load.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (!library && reason) *reason = errorText(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::filesystem::path loadedLibraryFile(const void* address) {
  HMODULE module = nullptr;
  DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!address || !GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module)) return {};
  // Long paths may exceed MAX_PATH; a name that fills the buffer was cut.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(module, name.data(), DWORD(name.size()));
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name);
    }
    if (name.size() >= 32768) return {};
    name.resize(name.size() * 2);
  }
}

const char* dxilLibraryName() { return "dxil.dll"; }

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

std::wstring wideFromNarrow(std::string_view text) { return pathFromNarrow(text).native(); }

std::string narrowFromPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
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

const std::string_view kTextLineEnd = "\r\n";

namespace {

namespace fs = std::filesystem;

// Enough tries to get past names other writers hold this instant; more
// collisions than that mean something other than chance.
constexpr int kNameAttempts = 16;

// The system's words for an error, in the active code page, without the
// line end FormatMessage adds.
std::string errorText(DWORD error) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = buffer ? std::string(buffer, length) : "error " + std::to_string(error);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

fs::path folderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// A file marked for deletion is deleted when its last handle closes, which
// the system does for a process that ends in any way.
bool markForDeletion(HANDLE file, bool deleteIt) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleteIt ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (handle_ != -1) {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    markForDeletion(file, true);
    CloseHandle(file);
    handle_ = -1;
  }
  if (!temporaryPath_.empty()) DeleteFileW(temporaryPath_.c_str());
  temporaryPath_.clear();
}

bool ReplacementFile::create(const fs::path& path, const TemporaryNames& temporaryNames, std::string& reason) {
  discard();
  path_ = path;
  temporaryNames_ = temporaryNames;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kNameAttempts && error == ERROR_FILE_EXISTS; ++attempt) {
    fs::path candidate = folderOf(path) / pathFromNarrow(temporaryNames());
    // No sharing: nobody else opens the file while it is written. DELETE
    // access lets the handle mark it for deletion.
    HANDLE file = CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      continue;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    temporaryPath_ = candidate;
    markForDeletion(file, true);
    return true;
  }
  reason = errorText(error);
  return false;
}

bool ReplacementFile::write(std::span<const uint8_t> bytes, std::string& reason) {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      DWORD error = GetLastError();
      reason = errorText(error ? error : ERROR_DISK_FULL);
      return false;
    }
    bytes = bytes.subspan(written);
  }
  return true;
}

bool ReplacementFile::commit(bool durable, std::string& reason) {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  auto fail = [&](DWORD error) {
    reason = errorText(error);
    discard();
    return false;
  };
  if (durable && !FlushFileBuffers(file)) return fail(GetLastError());
  if (!markForDeletion(file, false)) return fail(GetLastError());
  handle_ = -1;
  if (!CloseHandle(file)) return fail(GetLastError());
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(temporaryPath_.c_str(), path_.c_str(), flags)) return fail(GetLastError());
  temporaryPath_.clear();
  return true;
}

bool removeFile(const fs::path& path) {
  return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
}

FileLock::~FileLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

FileLock::Outcome FileLock::acquire(const fs::path& path, std::string& reason) {
  // Each pass meets a link at the name, which is removed; more of them than
  // this means someone keeps putting one back.
  constexpr int kAttempts = 64;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Opened without sharing, a second open of the file fails until this
    // handle closes, and closing deletes it. A symbolic link (any reparse
    // point) is opened itself, not what it points at, so closing it removes
    // the link and the next pass makes the file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_SHARING_VIOLATION) return Outcome::Busy;
      // A folder at the name is refused in the words Linux uses for it.
      DWORD attributes = GetFileAttributesW(path.c_str());
      bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
      reason = folder ? "not a regular file" : errorText(error);
      return Outcome::Failed;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    bool known = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information);
    if (known && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(file);
      continue;
    }
    if (!known) {
      CloseHandle(file);
      reason = "not a regular file";
      return Outcome::Failed;
    }
    path_ = path;
    handle_ = reinterpret_cast<intptr_t>(file);
    return Outcome::Held;
  }
  reason = errorText(ERROR_CANT_RESOLVE_FILENAME);
  return Outcome::Failed;
}

bool renameFile(const fs::path& from, const fs::path& to, std::string& reason) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  reason = errorText(GetLastError());
  return false;
}

namespace {

std::atomic<int> stopRequests{0};

// The system runs the handler on a thread of its own. Ctrl-C and
// Ctrl-Break are taken here and the process goes on; after a close, log-off
// or shut-down event the system ends the process once the handler returns
// (or after its time-out), so the handler waits there while the batch
// finishes what it holds.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (stopRequests.fetch_add(1, std::memory_order_seq_cst) > 0) std::_Exit(kStopExitCode);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void catchStopRequests() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool stopRequested() { return stopRequests.load(std::memory_order_seq_cst) > 0; }

// A write to a closed pipe fails with an error on Windows; there is no
// signal to ignore.
void ignoreClosedPipes() {}

// A console answers GetConsoleMode; pipes and files do not.
bool isTerminal(std::FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace quillwork::platform

#endif
