// The live progress line of the batch commands (run, pack) for a person at a
// terminal: one line on standard error, redrawn in place at most four times
// a second, with how far the batch is, how fast it goes, how long it still
// needs and how many shaders failed so far. Where standard error is not a
// terminal (a pipe, a file, CI, the tests) the line is never drawn, so the
// commands' output there stays exactly what it always was.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace quillwork {

// The line's text, without the carriage return that redraws it:
// "  250/600  41%  83.3 shaders/s  0:04 left  3 failed".
std::string progressText(uint64_t done, uint64_t total, double seconds, uint64_t failed);

class ProgressLine {
 public:
  // A live line is drawn on `stream` at once and kept there; a line that is
  // not live does nothing but pass messages through.
  ProgressLine(uint64_t total, std::FILE* stream, bool live);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool live() const { return live_; }

  // One item finished; `failed` when some step of it failed. Any thread may
  // call it; the line is redrawn when its last drawing is old enough, and
  // never makes a worker wait for another's drawing.
  void itemDone(bool failed);

  // A message line for the stream (without its line end), its control
  // characters shown as '?' like every message (standard_error.h). On a live
  // line it takes the line's place and the line is drawn again below it.
  void message(std::string_view text);

  // Draws the final state and ends the line; afterwards nothing is drawn.
  void finish();
  // Takes the line off the screen (a batch that was stopped); afterwards
  // nothing is drawn.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;

  void draw(Clock::time_point now);  // with mutex_ held

  const uint64_t total_;
  std::FILE* const stream_;
  const bool live_;
  const Clock::time_point start_ = Clock::now();
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<int64_t> lastDraw_{0};  // nanoseconds since start_
  std::mutex mutex_;                  // one drawing at a time; guards drawnWidth_ and finished_
  size_t drawnWidth_ = 0;
  bool finished_ = false;
};

}  // namespace quillwork
