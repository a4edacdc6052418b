#include "support/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <system_error>

#include <gtest/gtest.h>

#include "batch/output_files.h"
#include "batch/output_tree.h"
#include "support/test_paths.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;
#endif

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

// A pseudo-terminal as a pipe: [0] the side we read, [1] the child's
// terminal. Raw mode keeps the terminal from turning line feeds into CR LF.
bool openTerminal(int ends[2]) {
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&ends[0], &ends[1], nullptr, &raw, nullptr) != 0) return false;
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return true;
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

// A started child: its number and our ends of its output pipes.
struct Child {
  pid_t pid = -1;
  int outFd = -1;  // -1 when its standard output is a pipe nobody reads
  int errFd = -1;
};

Child spawn(const std::filesystem::path& program, const std::vector<std::string>& args, const ProcessOptions& options) {
  Child child;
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
  if (pipe2(outPipe, O_CLOEXEC) != 0) return child;
  if (!(options.stderrTerminal ? openTerminal(errPipe) : pipe2(errPipe, O_CLOEXEC) == 0)) {
    closeIfOpen(outPipe[0]);
    closeIfOpen(outPipe[1]);
    return child;
  }
  // Nobody reads: every write the child makes finds the pipe closed.
  if (options.stdoutClosed) closeIfOpen(outPipe[0]);

  pid_t pid = fork();
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec. A signal this process
    // ignores would stay ignored in the program; it gets the defaults.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGINT, SIGTERM}) sigaction(signal, &byDefault, nullptr);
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
    return child;
  }
  child.pid = pid;
  child.outFd = outPipe[0];
  child.errFd = errPipe[0];
  return child;
}

// Reads the child's output until it closes it, then waits for it.
ProcessResult finish(const Child& child) {
  ProcessResult result;
  result.started = true;
  int outFd = child.outFd >= 0 ? child.outFd : open("/dev/null", O_RDONLY | O_CLOEXEC);
  drain(outFd, child.errFd, result.out, result.err);
  int status = 0;
  struct rusage usage{};
  while (wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peakMemoryBytes = uint64_t(usage.ru_maxrss) * 1024;  // counted in KiB
  return result;
}

ProcessResult spawnAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
  Child child = spawn(program, args, options);
  if (child.pid < 0) return {};
  return finish(child);
}

#else

// One argument as the C runtime's command-line parser reads it back:
// quotes around anything with blanks, quotes or nothing in it, backslashes
// doubled only where they precede a quote.
void appendQuoted(std::string& line, const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') line.append(backslashes * 2 + 1, '\\');
    else line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

bool sameName(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), int(a.size()), b.data(), int(b.size())) ==
         CSTR_EQUAL;
}

// The child's environment block: ours with the options applied, names
// matched without regard to case as Windows does, sorted as CreateProcess
// expects. Entries starting with '=' (the per-drive current folders) are
// kept as they are.
std::string environmentBlock(const ProcessOptions& options) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=', 1)); };
  auto replaced = [&](const std::string& name) {
    for (const auto& unset : options.unsetEnv)
      if (sameName(unset, name)) return true;
    for (const auto& [key, value] : options.env)
      if (sameName(key, name)) return true;
    return false;
  };
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* entry = strings; *entry; entry += std::strlen(entry) + 1) {
      std::string text = entry;
      if (!replaced(nameOf(text))) env.push_back(std::move(text));
    }
    FreeEnvironmentStringsA(strings);
  }
  for (const auto& [key, value] : options.env) env.push_back(key + "=" + value);
  std::sort(env.begin(), env.end(), [&](const std::string& a, const std::string& b) {
    std::string na = nameOf(a), nb = nameOf(b);
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, na.data(), int(na.size()), nb.data(), int(nb.size())) ==
           CSTR_LESS_THAN;
  });
  std::string block;
  for (const auto& entry : env) block.append(entry).push_back('\0');
  block.push_back('\0');
  return block;
}

void closeIfOpen(HANDLE& handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

// Reads a pipe until the child closes its end.
void drain(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
}

// Two pipes, the child's ends inheritable and ours not.
bool makePipe(HANDLE& ours, HANDLE& theirs) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&ours, &theirs, &inherit, 0)) return false;
  SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  return true;
}

ProcessResult spawnAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
  ProcessResult result;
  if (options.stderrTerminal) return result;  // no pseudo-terminals to hand out here
  std::string programText = program.string();
  std::string commandLine;
  appendQuoted(commandLine, programText);
  for (const auto& arg : args) {
    commandLine += ' ';
    appendQuoted(commandLine, arg);
  }
  std::string environment = environmentBlock(options);
  std::string workingDirectory = options.workingDirectory.string();

  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!makePipe(outRead, outWrite)) return result;
  // Nobody reads: every write the child makes finds the pipe closed.
  if (options.stdoutClosed) closeIfOpen(outRead);
  if (!makePipe(errRead, errWrite)) {
    closeIfOpen(outRead);
    closeIfOpen(outWrite);
    return result;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input == INVALID_HANDLE_VALUE ? nullptr : input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessA(programText.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                environment.data(), workingDirectory.empty() ? nullptr : workingDirectory.c_str(),
                                &startup, &process);
  // Only the child may hold the write ends now, so the reads below end when it does.
  closeIfOpen(outWrite);
  closeIfOpen(errWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!started) {
    closeIfOpen(outRead);
    closeIfOpen(errRead);
    return result;
  }
  result.started = true;
  CloseHandle(process.hThread);
  // One reader per pipe keeps a child that fills one pipe from blocking
  // while we wait on the other.
  std::thread errReader(drain, errRead, std::ref(result.err));
  if (outRead) drain(outRead, result.out);
  errReader.join();
  closeIfOpen(outRead);
  closeIfOpen(errRead);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (K32GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory))
    result.peakMemoryBytes = uint64_t(memory.PeakWorkingSetSize);
  CloseHandle(process.hProcess);
  // A crash ends the process with an exception status (0xC0000005 and the
  // like), the Windows counterpart of death by a signal.
  result.exitCode = code >= 0xC0000000u ? -1 : int(code);
  return result;
}

// Undoes Windows text mode: a text-mode write turns each line feed into
// CR LF (and so a CR LF into CR CR LF).
std::string fromTextMode(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  return plain;
}

#endif

constexpr const char* kCacheVariable = "QUILLWORK_CACHE";

bool namesCacheVariable(const ProcessOptions& options) {
  for (const auto& [name, value] : options.env)
    if (name == kCacheVariable) return true;
  for (const std::string& name : options.unsetEnv)
    if (name == kCacheVariable) return true;
  return false;
}

}  // namespace

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result = spawnAndWait(program, args, options);
#if defined(_WIN32)
  if (!options.binaryStdout) result.out = fromTextMode(result.out);
  result.err = fromTextMode(result.err);
#endif
  return result;
}

ProcessResult runQuillwork(const std::vector<std::string>& args, const ProcessOptions& options) {
  ProcessOptions adjusted = options;
  // translate's help is text like every other command's.
  const bool asksHelp = args.size() > 1 && (args[1] == "--help" || args[1] == "-h");
  if (!args.empty() && args[0] == "translate" && !asksHelp) adjusted.binaryStdout = true;
  if (namesCacheVariable(options)) return runProcess(kQuillworkExe, args, adjusted);
  // The tool's default cache is the user's own; a test that does not name
  // one gets a fresh cache for this run alone.
  TempDir cache;
  adjusted.env.emplace_back(kCacheVariable, cache.path().string());
  return runProcess(kQuillworkExe, args, adjusted);
}

TempDir::TempDir() {
#if defined(_WIN32)
  // No mkdtemp: a name from the process id and a counter, taken only if
  // this call is the one that creates the folder.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
    std::filesystem::path candidate =
        base / ("quillwork-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    std::error_code code;
    if (std::filesystem::create_directory(candidate, code)) path_ = candidate;
  }
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "quillwork-test-XXXXXX").string();
  if (char* made = mkdtemp(pattern.data())) path_ = made;
#endif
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

std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code code;
  for (std::filesystem::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
    if (it->is_regular_file()) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> writerLeftovers(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  std::error_code code;
  for (std::filesystem::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    std::string name = it->path().filename().string();
    if (name == kOutputLockFileName || isTemporaryFileName(name)) found.push_back(it->path().string());
  }
  return found;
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

std::string readTextFile(const std::filesystem::path& path) {
#if defined(_WIN32)
  return fromTextMode(readFile(path));
#else
  return readFile(path);
#endif
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
  std::string text = readFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string cannotWriteOverFolder(const std::filesystem::path& path) {
#if defined(_WIN32)
  char* buffer = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string reason = buffer ? std::string(buffer, length) : "";
  if (buffer) LocalFree(buffer);
  while (!reason.empty() && std::strchr("\r\n .", reason.back())) reason.pop_back();
#else
  std::string reason = std::generic_category().message(EISDIR);
#endif
  return "cannot write " + path.string() + ": " + reason;
}

void killThisProcess() {
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), 9);
#else
  std::raise(SIGKILL);
#endif
  std::_Exit(9);
}

bool killedByKillThisProcess(int exitStatus) {
#if defined(_WIN32)
  return ::testing::ExitedWithCode(9)(exitStatus);
#else
  return ::testing::KilledBySignal(SIGKILL)(exitStatus);
#endif
}

#if !defined(_WIN32)

struct RunningProcess::State {
  Child child;
  std::future<ProcessResult> result;
};

RunningProcess::RunningProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const ProcessOptions& options) {
  Child child = spawn(program, args, options);
  if (child.pid < 0) return;
  state_ = std::make_unique<State>();
  state_->child = child;
  state_->result = std::async(std::launch::async, [child] { return finish(child); });
}

void RunningProcess::signal(int number) {
  if (state_) kill(state_->child.pid, number);
}

// The process's caught signals, a hexadecimal mask on the "SigCgt:" line
// of its status.
bool RunningProcess::catchesInterrupt() const {
  if (!state_) return false;
  std::ifstream status("/proc/" + std::to_string(state_->child.pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigCgt:")) continue;
    unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (mask >> (SIGINT - 1)) & 1;
  }
  return false;
}

void RunningProcess::interrupt() { signal(SIGINT); }
void RunningProcess::terminate() { signal(SIGTERM); }

#else

struct RunningProcess::State {};

RunningProcess::RunningProcess(const std::filesystem::path&, const std::vector<std::string>&, const ProcessOptions&) {}
void RunningProcess::signal(int) {}
bool RunningProcess::catchesInterrupt() const { return false; }
void RunningProcess::interrupt() {}
void RunningProcess::terminate() {}

#endif

RunningProcess::~RunningProcess() { wait(); }

ProcessResult RunningProcess::wait() {
#if !defined(_WIN32)
  if (state_ && state_->result.valid()) last_ = state_->result.get();
#endif
  return last_;
}

std::unique_ptr<RunningProcess> startQuillwork(const std::vector<std::string>& args, const ProcessOptions& options) {
  ProcessOptions adjusted = options;
  auto cache = std::make_unique<TempDir>();
  if (!namesCacheVariable(options)) adjusted.env.emplace_back(kCacheVariable, cache->path().string());
  auto process = std::make_unique<RunningProcess>(kQuillworkExe, args, adjusted);
  process->cache_ = std::move(cache);
  return process;
}

}  // namespace quillwork::test
