// readRegularFile on both platforms: the C runtime offers the same calls
// under two spellings, and only Linux can open without waiting.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quillwork::platform {
namespace {

namespace fs = std::filesystem;
using Status = RegularFileRead::Status;

#if defined(_WIN32)
using FileStatus = struct _stat64;
// The C runtime's status follows links, so a link is told by its attributes
// first; a link put in the path's place after that look is followed.
int statusOfPath(const fs::path& path, FileStatus& status, Links links) {
  if (_wstat64(path.c_str(), &status) != 0) return -1;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (links == Links::Refuse && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    status.st_mode = _S_IFCHR;  // no regular file
  return 0;
}
int statusOfFile(int file, FileStatus& status) { return _fstat64(file, &status); }
// The C runtime's status has no file index; the handle under the
// descriptor has.
FileIdentity identityOfFile(int file, const FileStatus&) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(file)), &information)) return {};
  return {information.dwVolumeSerialNumber, uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
}
bool isRegular(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFREG; }
// Windows has no non-blocking open; the type test before it keeps pipes and
// devices from being opened at all.
int openForReading(const fs::path& path, Links) { return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }
long long readSome(int file, uint8_t* into, size_t count) {
  return _read(file, into, unsigned(std::min<size_t>(count, 1u << 30)));
}
void closeFile(int file) { _close(file); }
#else
using FileStatus = struct stat;
int statusOfPath(const fs::path& path, FileStatus& status, Links links) {
  return links == Links::Follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
}
int statusOfFile(int file, FileStatus& status) { return fstat(file, &status); }
FileIdentity identityOfFile(int, const FileStatus& status) { return {uint64_t(status.st_dev), uint64_t(status.st_ino)}; }
bool isRegular(const FileStatus& status) { return S_ISREG(status.st_mode); }
// Non-blocking, so a FIFO put in the file's place after the type test opens
// at once instead of waiting for a writer; no controlling terminal either;
// and a link put there is refused by the open itself.
int openForReading(const fs::path& path, Links links) {
  int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow);
}
long long readSome(int file, uint8_t* into, size_t count) { return read(file, into, count); }
void closeFile(int file) { close(file); }
#endif

RegularFileRead refused(Status status, int error = 0) {
  RegularFileRead result;
  result.status = status;
  if (error != 0) result.reason = std::generic_category().message(error);
  return result;
}

// The type and size tests, asked of the path before opening and again of
// what was opened (the path may have been replaced in between).
std::optional<RegularFileRead> refusal(const FileStatus& status, uint64_t maxSize) {
  if (!isRegular(status)) return refused(Status::NotRegular);
  if (uint64_t(status.st_size) > maxSize) return refused(Status::TooLarge);
  return std::nullopt;
}

// Reads to the end, one byte past the size the file had when it was
// opened, so a file that grows past maxSize while it is read is refused too.
// A read that stops short of what was asked, with the file's size in hand,
// is the end of a regular file: no further read is made to be told so.
RegularFileRead readOpened(int file, uint64_t size, uint64_t maxSize) {
  RegularFileRead result;
  std::vector<uint8_t>& bytes = result.bytes;
  bytes.resize(size_t(size + 1));
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > maxSize) return refused(Status::TooLarge);
      bytes.resize(size_t(std::min<uint64_t>(maxSize + 1, std::max<uint64_t>(2 * filled, 65536))));
    }
    size_t wanted = bytes.size() - filled;
    long long n = readSome(file, bytes.data() + filled, wanted);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return refused(Status::CannotRead, errno);
    }
    filled += size_t(n);
    if (size_t(n) < wanted && filled == size) break;
  }
  if (filled > maxSize) return refused(Status::TooLarge);
  bytes.resize(filled);
  result.status = Status::Ok;
  return result;
}

// Reads the file opened as `file` whole and closes it; the tests of what was
// opened are those of the path before.
RegularFileRead readOpenedFile(int file, uint64_t maxSize) {
  FileStatus status;
  RegularFileRead result;
  if (statusOfFile(file, status) != 0) {
    result = refused(Status::CannotRead, errno);
  } else if (auto refusedFile = refusal(status, maxSize)) {
    result = std::move(*refusedFile);
  } else {
    result = readOpened(file, uint64_t(status.st_size), maxSize);
    result.modifiedSeconds = int64_t(status.st_mtime);
    result.identity = identityOfFile(file, status);
  }
  closeFile(file);
  return result;
}

}  // namespace

RegularFileRead readRegularFile(const fs::path& path, uint64_t maxSize, Links links) {
  // Looked at before opening: opening a device can have effects of its own.
  FileStatus status;
  if (statusOfPath(path, status, links) != 0) return refused(Status::CannotRead, errno);
  if (auto refusedPath = refusal(status, maxSize)) return std::move(*refusedPath);

  int file = openForReading(path, links);
  if (file < 0) return refused(Status::CannotRead, errno);
  return readOpenedFile(file, maxSize);
}

bool regularFileHolds(const fs::path& path, std::span<const std::span<const uint8_t>> pieces) {
  uint64_t size = 0;
  for (std::span<const uint8_t> piece : pieces) size += piece.size();
  FileStatus status;
  if (statusOfPath(path, status, Links::Refuse) != 0 || refusal(status, size)) return false;
  if (uint64_t(status.st_size) != size) return false;
  int file = openForReading(path, Links::Refuse);
  if (file < 0) return false;
  bool same = statusOfFile(file, status) == 0 && !refusal(status, size) && uint64_t(status.st_size) == size;
  // The file's size is in hand: reading stops with the last byte it has.
  uint8_t block[65536];
  auto piece = pieces.begin();
  size_t inPiece = 0;
  for (uint64_t compared = 0; same && compared < size;) {
    long long n = readSome(file, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || uint64_t(n) > size - compared) {
      same = false;
      break;
    }
    compared += uint64_t(n);
    for (size_t at = 0; same && at < size_t(n);) {
      if (inPiece == piece->size()) {
        ++piece;
        inPiece = 0;
        continue;
      }
      size_t count = std::min(size_t(n) - at, piece->size() - inPiece);
      same = std::memcmp(block + at, piece->data() + inPiece, count) == 0;
      at += count;
      inPiece += count;
    }
  }
  closeFile(file);
  return same;
}


#if defined(_WIN32)

namespace {

// Opened for its attributes alone, sharing everything; a reparse point is
// opened itself, never what it points at.
HANDLE openEntry(const fs::path& path, DWORD access, DWORD share) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) return std::nullopt;
  return information;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return {information.dwVolumeSerialNumber, uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
}

bool isPlainFile(const BY_HANDLE_FILE_INFORMATION& information) {
  return !(information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

std::string systemText(DWORD error) { return std::system_category().message(int(error)); }

}  // namespace

std::optional<FileIdentity> regularFileIdentity(const fs::path& path) {
  HANDLE handle = openEntry(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(handle);
  bool disk = handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!information || !disk || !isPlainFile(*information)) return std::nullopt;
  return identityOf(*information);
}

FolderReader::~FolderReader() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Held without FILE_SHARE_DELETE: while the reader is open the folder can
// be neither renamed nor removed, so its path keeps naming it.
bool FolderReader::open(const fs::path& path, std::string& reason) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = systemText(GetLastError());
    return false;
  }
  std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(handle);
  if (!information || !(information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    reason = "not a folder";
    return false;
  }
  path_ = path;
  handle_ = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool FolderReader::openInside(const FolderReader& parent, const std::string& name, std::string& reason) {
  fs::path path = parent.path_ / pathFromNarrow(name);
  HANDLE handle = openEntry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = systemText(GetLastError());
    return false;
  }
  std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(handle);
  const char* refusedAs = !information ? "not a folder"
                          : information->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? "a symbolic link"
                          : !(information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "not a folder"
                                                                                          : nullptr;
  if (refusedAs) {
    CloseHandle(handle);
    reason = refusedAs;
    return false;
  }
  path_ = path;
  handle_ = reinterpret_cast<intptr_t>(handle);
  return true;
}

RegularFileRead FolderReader::read(const std::string& fileName, uint64_t maxSize) const {
  fs::path path = path_ / pathFromNarrow(fileName);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    RegularFileRead result;
    result.reason = systemText(GetLastError());
    return result;
  }
  std::optional<BY_HANDLE_FILE_INFORMATION> information = informationOf(handle);
  if (!information || GetFileType(handle) != FILE_TYPE_DISK || !isPlainFile(*information)) {
    CloseHandle(handle);
    return refused(Status::NotRegular);
  }
  int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (file < 0) {
    CloseHandle(handle);
    return refused(Status::CannotRead, errno);
  }
  return readOpenedFile(file, maxSize);
}

bool FolderReader::linkTo(const std::string& fileName, const FileIdentity& identity, const fs::path& to) const {
  if (!CreateHardLinkW(to.c_str(), (path_ / pathFromNarrow(fileName)).c_str(), nullptr)) return false;
  if (regularFileIdentity(to) == identity) return true;
  DeleteFileW(to.c_str());
  return false;
}

#else

std::optional<FileIdentity> regularFileIdentity(const fs::path& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

FolderReader::~FolderReader() {
  if (handle_ != -1) close(int(handle_));
}

bool FolderReader::open(const fs::path& path, std::string& reason) {
  int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    reason = errno == ENOTDIR ? "not a folder" : std::generic_category().message(errno);
    return false;
  }
  path_ = path;
  handle_ = folder;
  return true;
}

// Looked at first for the reason; the open refuses a link put there since.
bool FolderReader::openInside(const FolderReader& parent, const std::string& name, std::string& reason) {
  struct stat status;
  int folder = -1;
  if (fstatat(int(parent.handle_), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
    folder = openat(int(parent.handle_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    bool looked = fstatat(int(parent.handle_), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    reason = !looked                     ? std::generic_category().message(errno)
             : S_ISLNK(status.st_mode)   ? "a symbolic link"
                                         : "not a folder";
    return false;
  }
  path_ = parent.path_ / name;
  handle_ = folder;
  return true;
}

RegularFileRead FolderReader::read(const std::string& fileName, uint64_t maxSize) const {
  // Looked at before opening, as readRegularFile does.
  struct stat status;
  if (fstatat(int(handle_), fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return refused(Status::CannotRead, errno);
  if (auto refusedName = refusal(status, maxSize)) return std::move(*refusedName);
  int file = openat(int(handle_), fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return refused(errno == ELOOP ? Status::NotRegular : Status::CannotRead, errno == ELOOP ? 0 : errno);
  return readOpenedFile(file, maxSize);
}

// linkat without AT_SYMLINK_FOLLOW links a link at the name itself, which
// the look at the new name then refuses like any other file it did not read.
bool FolderReader::linkTo(const std::string& fileName, const FileIdentity& identity, const fs::path& to) const {
  if (linkat(int(handle_), fileName.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return false;
  if (regularFileIdentity(to) == identity) return true;
  unlink(to.c_str());
  return false;
}

#endif

}  // namespace quillwork::platform
