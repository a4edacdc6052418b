#if !defined(_WIN32)

#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace quillwork::platform {

const char* dxcLibraryName() { return "libdxcompiler.so"; }

void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }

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

std::string narrowFromPath(const std::filesystem::path& path) { return path.string(); }

bool flushFile(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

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

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace quillwork::platform

#endif
