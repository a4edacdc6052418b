#include "support/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "support/test_paths.h"

#if defined(_WIN32)
#error "the test process helper has no Windows implementation yet"
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

extern char** environ;

namespace quillwork::test {
namespace {

#if !defined(_WIN32)

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto replaced = [&](const std::string& name) {
    for (const auto& unset : options.unsetEnv)
      if (unset == name) return true;
    for (const auto& [key, value] : options.env)
      if (key == name) return true;
    return false;
  };
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (!replaced(nameOf(text))) env.push_back(std::move(text));
  }
  for (const auto& [key, value] : options.env) env.push_back(key + "=" + value);
  return env;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads both pipes until the child closes them; polling both keeps a child
// that fills one pipe from blocking while we wait on the other.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

ProcessResult spawnAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
  ProcessResult result;
  std::string programText = program.string();
  std::vector<char*> argv;
  argv.push_back(programText.data());
  std::vector<std::string> argCopies = args;
  for (auto& arg : argCopies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = childEnvironment(options);
  std::vector<char*> envp;
  for (auto& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string workingDirectory = options.workingDirectory.string();

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    closeIfOpen(outPipe[0]);
    closeIfOpen(outPipe[1]);
    return result;
  }

  pid_t pid = fork();
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(126);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  closeIfOpen(outPipe[1]);
  closeIfOpen(errPipe[1]);
  if (pid < 0) {
    closeIfOpen(outPipe[0]);
    closeIfOpen(errPipe[0]);
    return result;
  }
  result.started = true;
  drain(outPipe[0], errPipe[0], result.out, result.err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

#endif

}  // namespace

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  return spawnAndWait(program, args, options);
}

ProcessResult runQuillwork(const std::vector<std::string>& args, const ProcessOptions& options) {
  return runProcess(kQuillworkExe, args, options);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillwork-test-XXXXXX").string();
  if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(file);
}

bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  return writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  // libstdc++ throws from the stream buffer when a read fails (a folder).
  try {
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
  std::string text = readFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace quillwork::test
