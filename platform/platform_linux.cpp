#if !defined(_WIN32)

#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace quillwork::platform {

const char* dxcLibraryName() { return "libdxcompiler.so"; }

const char* dxcReleaseLibraryFolder() { return "lib"; }

// The versioned name: the unversioned one comes only with the development files.
const char* vulkanLoaderName() { return "libvulkan.so.1"; }

void* openLibrary(const std::string& path, std::string* reason) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library || !reason) return library;
  // dlerror names the file first ("<path>: cannot open shared object file:
  // ..."); the caller names it already.
  const char* text = dlerror();
  std::string_view said = text ? text : "unknown error";
  std::string prefix = path + ": ";
  if (said.starts_with(prefix)) said.remove_prefix(prefix.size());
  *reason = std::string(said);
  return nullptr;
}

void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }

std::filesystem::path loadedLibraryFile(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname);
}

const char* dxilLibraryName() { return "libdxil.so"; }

unsigned hardwareThreadCount() { return std::thread::hardware_concurrency(); }

unsigned affinityProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return unsigned(CPU_COUNT(&set));
}

uint64_t currentThreadId() { return uint64_t(syscall(SYS_gettid)); }

uint64_t currentProcessId() { return uint64_t(getpid()); }

// Linux file names are bytes; the narrow text is used as it stands.
std::filesystem::path pathFromNarrow(std::string_view text) { return std::filesystem::path(std::string(text)); }

namespace {

// The code point of the well-formed UTF-8 sequence at the start of bytes and
// its length; length 0 when the bytes start no such sequence (overlong forms,
// surrogates and values past U+10FFFF are none).
std::pair<char32_t, size_t> utf8CodePoint(std::string_view bytes) {
  auto byte = [&](size_t i) { return uint8_t(bytes[i]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || bytes.size() < length) return {0, 0};
  char32_t point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    point = (point << 6) | (byte(i) & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {0, 0};
  return {point, length};
}

}  // namespace

std::wstring wideFromNarrow(std::string_view text) {
  std::wstring wide;
  while (!text.empty()) {
    auto [point, length] = utf8CodePoint(text);
    wide += length ? wchar_t(point) : L'\uFFFD';
    text.remove_prefix(length ? length : 1);
  }
  return wide;
}

std::string narrowFromPath(const std::filesystem::path& path) { return path.string(); }

// No times given means "now" in the file system's own clock; an explicit
// time from this machine would put a skewed client's uses out of order.
bool touchFile(const std::filesystem::path& path) { return utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }

std::optional<std::filesystem::path> environmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path defaultCacheFolder() {
  if (auto named = environmentPath("QUILLWORK_CACHE")) return *named;
  if (auto xdg = environmentPath("XDG_CACHE_HOME"); xdg && xdg->is_absolute()) return *xdg / "quillwork";
  if (auto home = environmentPath("HOME")) return *home / ".cache" / "quillwork";
  return {};
}

bool flushDirectory(const std::filesystem::path& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

const std::string_view kTextLineEnd = "\n";

namespace {

namespace fs = std::filesystem;

std::string errnoText(int error) { return std::generic_category().message(error); }

// Enough tries to get past names other writers hold this instant; more
// collisions than that mean something other than chance.
constexpr int kNameAttempts = 16;

fs::path folderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Whether O_TMPFILE failed because this kernel or file system has no unnamed
// files, rather than for a reason a named file would share.
bool noUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR; }

// Gives the unnamed file open as fd the name `name`. Linking through /proc is
// what an unprivileged process may do; AT_EMPTY_PATH covers a system without
// /proc mounted.
bool linkUnnamed(int fd, const fs::path& name) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return false;
  return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

// Runs make(candidate) on fresh temporary names in folder until one is not
// taken; the name that worked goes to `named`. False with errno set.
template <typename Make>
bool onFreeName(const fs::path& folder, const ReplacementFile::TemporaryNames& names, fs::path& named, Make make) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path candidate = folder / names();
    if (make(candidate)) {
      named = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  if (handle_ >= 0) close(int(handle_));
  handle_ = -1;
  if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

bool ReplacementFile::create(const fs::path& path, const TemporaryNames& temporaryNames, std::string& reason) {
  discard();
  path_ = path;
  temporaryNames_ = temporaryNames;
  fs::path folder = folderOf(path);
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && noUnnamedFiles(errno)) {
    onFreeName(folder, temporaryNames, temporaryPath_, [&](const fs::path& candidate) {
      fd = open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      return fd >= 0;
    });
  }
  if (fd < 0) {
    reason = errnoText(errno);
    return false;
  }
  handle_ = fd;
  return true;
}

bool ReplacementFile::write(std::span<const uint8_t> bytes, std::string& reason) {
  while (!bytes.empty()) {
    ssize_t written = ::write(int(handle_), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      reason = errnoText(written < 0 ? errno : ENOSPC);
      return false;
    }
    bytes = bytes.subspan(size_t(written));
  }
  return true;
}

bool ReplacementFile::commit(bool durable, std::string& reason) {
  auto fail = [&](int error) {
    reason = errnoText(error);
    discard();
    return false;
  };
  if (durable && fsync(int(handle_)) != 0) return fail(errno);
  if (temporaryPath_.empty()) {
    // A free name takes the unnamed file in one step. A file already there
    // can only be replaced by a rename, which needs a name to rename from.
    if (linkUnnamed(int(handle_), path_)) {
      close(int(std::exchange(handle_, -1)));
      if (durable) flushDirectory(folderOf(path_));
      return true;
    }
    if (errno != EEXIST) return fail(errno);
    bool named = onFreeName(folderOf(path_), temporaryNames_, temporaryPath_,
                            [&](const fs::path& candidate) { return linkUnnamed(int(handle_), candidate); });
    if (!named) return fail(errno);
  }
  // close reports what a network file system could not write back.
  if (close(int(std::exchange(handle_, -1))) != 0) return fail(errno);
  if (rename(temporaryPath_.c_str(), path_.c_str()) != 0) return fail(errno);
  temporaryPath_.clear();
  if (durable) flushDirectory(folderOf(path_));
  return true;
}

bool removeFile(const fs::path& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

FileLock::~FileLock() {
  if (handle_ < 0) return;
  // Removed while still locked: whoever opens the name next makes a new file
  // and locks that, and acquire sees through an old one it opened just
  // before the removal.
  unlink(path_.c_str());
  close(int(handle_));
}

FileLock::Outcome FileLock::acquire(const fs::path& path, std::string& reason) {
  // Each pass meets a name another process changed since the last one (a
  // holder removing its file, a link put back); more of them than this means
  // someone keeps changing it on purpose.
  constexpr int kAttempts = 64;
  int error = EAGAIN;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat named;
    if (lstat(path.c_str(), &named) == 0) {
      // A link is replaced like any name a run writes; anything else but a
      // file (a FIFO, a device) is not opened at all.
      if (S_ISLNK(named.st_mode)) {
        unlink(path.c_str());
        error = ELOOP;
        continue;
      }
      if (!S_ISREG(named.st_mode)) {
        reason = "not a regular file";
        return Outcome::Failed;
      }
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      if (error == ELOOP) continue;  // a link made after the look above
      reason = errnoText(error);
      return Outcome::Failed;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno;
      close(fd);
      if (error == EWOULDBLOCK) return Outcome::Busy;
      if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS) {
        unlink(path.c_str());
        reason = errnoText(error);
        return Outcome::Unsupported;
      }
      reason = errnoText(error);
      return Outcome::Failed;
    }
    // The holder before us may have removed the name between our open and
    // our lock; the lock is only worth something on the file the name holds.
    if (lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      path_ = path;
      handle_ = fd;
      return Outcome::Held;
    }
    close(fd);
  }
  reason = errnoText(error);
  return Outcome::Failed;
}

bool renameFile(const fs::path& from, const fs::path& to, std::string& reason) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  reason = errnoText(errno);
  return false;
}

namespace {

// Requests so far; a lock-free atomic is what a signal handler may touch.
std::atomic<int> stopRequests{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onStopSignal(int) {
  if (stopRequests.fetch_add(1, std::memory_order_seq_cst) > 0) _exit(kStopExitCode);
}

}  // namespace

// SA_RESTART: the calls a request lands in (a read, a wait for a thread)
// go on instead of failing with EINTR.
void catchStopRequests() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return stopRequests.load(std::memory_order_seq_cst) > 0; }

void ignoreClosedPipes() { signal(SIGPIPE, SIG_IGN); }

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace quillwork::platform

#endif
