// Running the built quillwork (or any program) from a test and capturing what
// it prints, plus temporary folders and whole-file helpers.
//
//   TempDir dir;
//   writeFile(dir.path() / "a.fxo", ContainerBuilder::pixel().build());
//   ProcessResult r = runQuillwork({"translate", (dir.path() / "a.fxo").string()});
//   EXPECT_EQ(r.exitCode, 0);
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillwork::test {

struct ProcessOptions {
  // Variables added to (or replacing those of) the test's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Variables removed from the environment (applied before `env`).
  std::vector<std::string> unsetEnv;
  // Working directory of the child; empty = the test's own.
  std::filesystem::path workingDirectory;
  // Standard output is binary (no CR LF to undo on Windows); see runProcess.
  bool binaryStdout = false;
  // Standard error is a pseudo-terminal in raw mode (bytes pass unchanged),
  // as when a person watches the program. Linux only: elsewhere the program
  // is not started.
  bool stderrTerminal = false;
  // Standard output is a pipe that nobody reads any more, as when the
  // program's output was piped into `head` and head has ended.
  bool stdoutClosed = false;
};

struct ProcessResult {
  bool started = false;  // false when the program could not be run at all
  int exitCode = -1;     // -1 when it did not exit normally (killed by a signal)
  std::string out;       // standard output, bytes as written
  std::string err;       // standard error, bytes as written
  // The most memory the program held at once, as the system counted it for
  // the process (Linux: its maximum resident set; Windows: its peak working
  // set); 0 where the system did not tell.
  uint64_t peakMemoryBytes = 0;
};

// Runs program with args (not including the program name itself); standard
// input is empty. Waits for it to end.
//
// On Windows a program's console streams are in text mode, so every line
// feed it prints reaches the pipe as CR LF; the result holds the text as the
// program wrote it, with each CR LF read back as a line feed, so tests
// compare the same text on every platform. Options::binaryStdout keeps
// standard output's bytes exactly as they arrived instead.
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// Runs the quillwork binary built alongside the tests. The translate
// command's standard output is binary (the HLSL passes byte for byte), so
// for it binaryStdout is always set, except when it is asked for its help. Unless the options set or unset
// QUILLWORK_CACHE, it names a fresh folder removed after the run, so no test
// reads or fills the user's own compile cache; a test that shares a cache
// between runs names it ("--cache" or the variable).
ProcessResult runQuillwork(const std::vector<std::string>& args, const ProcessOptions& options = {});

class TempDir;

// A program left running while the test acts on it, its output gathered
// meanwhile. Linux only: elsewhere it is not started (started() is false),
// since the test support has no console to send Ctrl-C through.
//
//   auto run = test::startQuillwork({"run", in, "--out", out});
//   waitFor(firstObject);
//   run->interrupt();                 // as Ctrl-C at a terminal
//   ProcessResult r = run->wait();
class RunningProcess {
 public:
  RunningProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ProcessOptions& options = {});
  ~RunningProcess();  // waits for the program
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  bool started() const { return state_ != nullptr; }
  // SIGINT, what a terminal sends on Ctrl-C; SIGTERM, what a system sends
  // to end a process.
  void interrupt();
  void terminate();
  // Whether the program has put in a handler for Ctrl-C yet (before, Ctrl-C
  // ends it as the system does).
  bool catchesInterrupt() const;
  // Waits for the program to end; later calls give the same result.
  ProcessResult wait();

 private:
  friend std::unique_ptr<RunningProcess> startQuillwork(const std::vector<std::string>&, const ProcessOptions&);
  struct State;
  void signal(int number);

  std::unique_ptr<State> state_;
  std::unique_ptr<TempDir> cache_;
  ProcessResult last_;
};

// The built quillwork, started as runQuillwork starts it (a fresh cache
// unless the options name one).
std::unique_ptr<RunningProcess> startQuillwork(const std::vector<std::string>& args, const ProcessOptions& options = {});

// A fresh, empty folder, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

 private:
  std::filesystem::path path_;
};

// Whole files as raw bytes, no line-end conversion. Writing creates missing
// parent folders and returns false when the file cannot be written; reading
// a missing file gives an empty text.
bool writeFile(const std::filesystem::path& path, std::string_view bytes);
bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::string readFile(const std::filesystem::path& path);

// The regular files below a folder, at any depth, sorted by path.
std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& folder);
// The files under a folder, at any depth, that only a writer in the middle
// of its work has there: an output folder's lock file and temporaries.
std::vector<std::string> writerLeftovers(const std::filesystem::path& folder);
// A file the tool writes through a text-mode stream (the run's reports), as
// the text it wrote: on Windows each CR LF is read back as a line feed.
std::string readTextFile(const std::filesystem::path& path);
std::vector<uint8_t> readFileBytes(const std::filesystem::path& path);

// What quillwork says when a folder holds the name of a file it writes:
// "cannot write <path>: <reason>", the reason in the system's words (a
// rename over a folder is "Is a directory" on Linux, "access denied" in
// Windows' words there).
std::string cannotWriteOverFolder(const std::filesystem::path& path);

// Ends this process at once, as a kill from outside would: no destructors,
// nothing flushed, no exit handlers. Death tests use it to leave behind what
// a killed run leaves; killedByKillThisProcess is their exit predicate:
//
//   EXPECT_EXIT(writeHalfAndDie(), test::killedByKillThisProcess, "");
[[noreturn]] void killThisProcess();
bool killedByKillThisProcess(int exitStatus);

}  // namespace quillwork::test
