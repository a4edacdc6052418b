// The progress of the batch commands (run, pack) on standard error: for a
// person at a terminal one line, redrawn in place at most four times a
// second; anywhere else (a pipe, a file, CI) a line of its own every five
// seconds, so a log shows the batch moving without filling up. Each says how
// far the batch is, how long it has run and still needs, how fast it goes
// and how many shaders failed so far.
//
// The time left counts shaders that DXC compiled and shaders the compile
// cache answered for apart: a hit costs a file read, a compile a thousand
// times more, and a half-warm cache serves its hits in runs (the shaders an
// interrupted run got through come first), so a rate over all shaders so far
// would promise the rest at the speed of the hits.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillwork {

// What the line says.
struct ProgressState {
  uint64_t done = 0, total = 0, failed = 0;
  uint64_t cached = 0;  // shaders whose every compile the cache answered
  double elapsedSeconds = 0;
  // The shaders a second the rest goes at, and the seconds it needs; none
  // before the first shader is done.
  std::optional<double> rate, secondsLeft;
};

// The line's text, without the carriage return that redraws it:
// "  250/600  41%  0:03 elapsed  83.3 shaders/s  0:04 left  3 failed",
// with "  120 from cache" at its end once the cache answered for a shader.
std::string progressText(const ProgressState& state);

// The time left of a batch, from the worker time its shaders took so far:
// the average of those DXC compiled and of the others (cache hits, failures
// before compiling, translation only) apart, mixed in the proportion of the
// most recent shaders, and shared by the workers.
class ProgressEstimate {
 public:
  explicit ProgressEstimate(uint32_t workers) : workers_(workers == 0 ? 1 : workers) {}

  // One shader finished after `seconds` on its worker; `compiled` when DXC
  // compiled some target of it.
  void add(bool compiled, double seconds);

  // Shaders a second and seconds for `remaining` more; none before the first.
  std::optional<double> rate() const;
  std::optional<double> secondsLeft(uint64_t remaining) const;

 private:
  std::optional<double> itemSeconds() const;  // one worker's, for the recent mix

  static constexpr size_t kRecent = 64;
  uint32_t workers_;
  double seconds_[2] = {0, 0};  // by compiled
  uint64_t count_[2] = {0, 0};
  std::array<bool, kRecent> recent_{};
  uint64_t added_ = 0;
  size_t recentCompiled_ = 0;
};

class ProgressLine {
 public:
  enum class Mode { Live, Lines, Off };
  // How a batch shows itself on a stream: Live on a terminal, Lines
  // elsewhere.
  static Mode modeFor(std::FILE* stream);

  // A live line is drawn on `stream` at once and kept there; Lines writes
  // its first line after five seconds; Off writes nothing but messages.
  ProgressLine(uint64_t total, uint32_t workers, std::FILE* stream, Mode mode);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool live() const { return mode_ == Mode::Live; }

  // One shader finished after `seconds` on its worker. Any thread may call
  // it; the line is drawn when its last drawing is old enough, and never
  // makes a worker wait for another's drawing.
  struct Item {
    bool failed = false;
    bool compiled = false;  // DXC compiled some target of it
    bool cached = false;    // the cache answered for every compile it had
    double seconds = 0;
  };
  void itemDone(const Item& item);

  // A message line for the stream (without its line end), its control
  // characters shown as '?' like every message (standard_error.h). On a live
  // line it takes the line's place and the line is drawn again below it.
  void message(std::string_view text);

  // Draws the final state of a live line and ends it; afterwards nothing is
  // drawn.
  void finish();
  // Takes a live line off the screen (a batch that was stopped); afterwards
  // nothing is drawn.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;

  ProgressState state(Clock::time_point now);
  void draw(Clock::time_point now);  // with mutex_ held

  const uint64_t total_;
  std::FILE* const stream_;
  const Mode mode_;
  const Clock::time_point start_ = Clock::now();
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<uint64_t> cached_{0};
  std::atomic<int64_t> lastDraw_{0};  // nanoseconds since start_
  std::mutex estimateMutex_;          // guards estimate_
  ProgressEstimate estimate_;
  std::mutex mutex_;                  // one drawing at a time; guards drawnWidth_ and finished_
  size_t drawnWidth_ = 0;
  bool finished_ = false;
};

}  // namespace quillwork
