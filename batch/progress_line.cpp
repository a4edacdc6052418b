#include "batch/progress_line.h"

#include <fmt/format.h>

#include "container/name_text.h"

namespace quillwork {
namespace {

// Four drawings a second: fast enough to look alive, slow enough that a
// batch of quick shaders does not spend its time writing to the terminal.
constexpr std::chrono::milliseconds kRedrawInterval{250};

// m:ss, or h:mm:ss from an hour on.
std::string durationText(double seconds) {
  auto whole = uint64_t(seconds + 0.5);
  uint64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, rest);
  return fmt::format("{}:{:02}", minutes, rest);
}

}  // namespace

std::string progressText(uint64_t done, uint64_t total, double seconds, uint64_t failed) {
  uint64_t percent = total == 0 ? 100 : done * 100 / total;
  // Until the first item is done and some time has passed there is no rate
  // to tell the time left from.
  bool measured = done > 0 && seconds > 0;
  double rate = measured ? double(done) / seconds : 0;
  std::string rateText = measured ? fmt::format("{:.1f}", rate) : "--";
  std::string left = measured ? durationText(double(total - done) / rate) : "--:--";
  return fmt::format("  {}/{}  {}%  {} shaders/s  {} left  {} failed", done, total, percent, rateText, left, failed);
}

ProgressLine::ProgressLine(uint64_t total, std::FILE* stream, bool live) : total_(total), stream_(stream), live_(live) {
  if (!live_) return;
  std::lock_guard lock(mutex_);
  draw(start_);
}

void ProgressLine::itemDone(bool failed) {
  if (failed) failed_.fetch_add(1, std::memory_order_relaxed);
  done_.fetch_add(1, std::memory_order_relaxed);
  if (!live_) return;
  Clock::time_point now = Clock::now();
  int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
  if (since - lastDraw_.load(std::memory_order_relaxed) < std::chrono::nanoseconds(kRedrawInterval).count()) return;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another worker is drawing right now
  draw(now);
}

void ProgressLine::message(std::string_view text) {
  // Messages name files, whose control characters must not reach the
  // terminal (standard_error.h).
  std::string shown = replaceControlCharacters(text);
  std::lock_guard lock(mutex_);
  if (!live_ || finished_) {
    std::fprintf(stream_, "%s\n", shown.c_str());
    return;
  }
  // Blanks cover what is left of the line when the message is shorter.
  if (shown.size() < drawnWidth_) shown.resize(drawnWidth_, ' ');
  std::fprintf(stream_, "\r%s\n", shown.c_str());
  drawnWidth_ = 0;
  draw(Clock::now());
}

void ProgressLine::finish() {
  if (!live_) return;
  std::lock_guard lock(mutex_);
  if (finished_) return;
  draw(Clock::now());
  std::fputc('\n', stream_);
  std::fflush(stream_);
  finished_ = true;
}

void ProgressLine::clear() {
  if (!live_) return;
  std::lock_guard lock(mutex_);
  if (finished_) return;
  std::fprintf(stream_, "\r%s\r", std::string(drawnWidth_, ' ').c_str());
  std::fflush(stream_);
  finished_ = true;
}

void ProgressLine::draw(Clock::time_point now) {
  if (finished_) return;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = progressText(done_.load(), total_, seconds, failed_.load());
  size_t width = text.size();
  if (text.size() < drawnWidth_) text.resize(drawnWidth_, ' ');
  // One write per drawing, so a line never reaches the terminal in pieces.
  std::fprintf(stream_, "\r%s", text.c_str());
  std::fflush(stream_);
  drawnWidth_ = width;
  lastDraw_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count(),
                  std::memory_order_relaxed);
}

}  // namespace quillwork
