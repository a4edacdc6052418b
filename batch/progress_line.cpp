#include "batch/progress_line.h"

#include <algorithm>

#include <fmt/format.h>

#include "container/name_text.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

// Four drawings a second: fast enough to look alive, slow enough that a
// batch of quick shaders does not spend its time writing to the terminal.
constexpr std::chrono::milliseconds kRedrawInterval{250};
// A log gets a line every five seconds: a batch of an hour leaves 720.
constexpr std::chrono::seconds kLineInterval{5};

// m:ss, or h:mm:ss from an hour on.
std::string durationText(double seconds) {
  auto whole = uint64_t(seconds + 0.5);
  uint64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, rest);
  return fmt::format("{}:{:02}", minutes, rest);
}

int64_t nanosecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

}  // namespace

std::string progressText(const ProgressState& s) {
  uint64_t percent = s.total == 0 ? 100 : s.done * 100 / s.total;
  std::string rate = s.rate ? fmt::format("{:.1f}", *s.rate) : "--";
  std::string left = s.secondsLeft ? durationText(*s.secondsLeft) : "--:--";
  std::string text = fmt::format("  {}/{}  {}%  {} elapsed  {} shaders/s  {} left  {} failed", s.done, s.total, percent,
                                 durationText(s.elapsedSeconds), rate, left, s.failed);
  if (s.cached > 0) text += fmt::format("  {} from cache", s.cached);
  return text;
}

void ProgressEstimate::add(bool compiled, double seconds) {
  seconds_[compiled] += seconds;
  ++count_[compiled];
  size_t slot = size_t(added_ % kRecent);
  if (added_ >= kRecent && recent_[slot]) --recentCompiled_;
  recent_[slot] = compiled;
  if (compiled) ++recentCompiled_;
  ++added_;
}

std::optional<double> ProgressEstimate::itemSeconds() const {
  if (added_ == 0) return std::nullopt;
  // A kind not seen yet costs what the other one does.
  double other = count_[0] ? seconds_[0] / double(count_[0]) : seconds_[1] / double(count_[1]);
  double compiled = count_[1] ? seconds_[1] / double(count_[1]) : other;
  double share = double(recentCompiled_) / double(std::min<uint64_t>(added_, kRecent));
  return share * compiled + (1 - share) * other;
}

std::optional<double> ProgressEstimate::rate() const {
  std::optional<double> seconds = itemSeconds();
  if (!seconds || *seconds <= 0) return std::nullopt;
  return double(workers_) / *seconds;
}

std::optional<double> ProgressEstimate::secondsLeft(uint64_t remaining) const {
  std::optional<double> seconds = itemSeconds();
  if (!seconds) return std::nullopt;
  if (remaining == 0) return 0.0;
  // The last few shaders run side by side, one to a worker.
  return double(remaining) * *seconds / double(std::min<uint64_t>(workers_, remaining));
}

ProgressLine::Mode ProgressLine::modeFor(std::FILE* stream) {
  return platform::isTerminal(stream) ? Mode::Live : Mode::Lines;
}

ProgressLine::ProgressLine(uint64_t total, uint32_t workers, std::FILE* stream, Mode mode)
    : total_(total), stream_(stream), mode_(mode), estimate_(workers) {
  if (!live()) return;
  std::lock_guard lock(mutex_);
  draw(start_);
}

void ProgressLine::itemDone(const Item& item) {
  if (item.failed) failed_.fetch_add(1, std::memory_order_relaxed);
  if (item.cached) cached_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(estimateMutex_);
    estimate_.add(item.compiled, item.seconds);
  }
  done_.fetch_add(1, std::memory_order_relaxed);
  if (mode_ == Mode::Off) return;
  Clock::time_point now = Clock::now();
  auto interval = live() ? std::chrono::nanoseconds(kRedrawInterval) : std::chrono::nanoseconds(kLineInterval);
  if (nanosecondsBetween(start_, now) - lastDraw_.load(std::memory_order_relaxed) < interval.count()) return;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another worker is drawing right now
  draw(now);
}

void ProgressLine::message(std::string_view text) {
  // Messages name files, whose control characters must not reach the
  // terminal (standard_error.h).
  std::string shown = replaceControlCharacters(text);
  std::lock_guard lock(mutex_);
  if (!live() || finished_) {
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
  if (!live()) return;
  std::lock_guard lock(mutex_);
  if (finished_) return;
  draw(Clock::now());
  std::fputc('\n', stream_);
  std::fflush(stream_);
  finished_ = true;
}

void ProgressLine::clear() {
  if (!live()) return;
  std::lock_guard lock(mutex_);
  if (finished_) return;
  std::fprintf(stream_, "\r%s\r", std::string(drawnWidth_, ' ').c_str());
  std::fflush(stream_);
  finished_ = true;
}

ProgressState ProgressLine::state(Clock::time_point now) {
  ProgressState s;
  s.done = done_.load();
  s.total = total_;
  s.failed = failed_.load();
  s.cached = cached_.load();
  s.elapsedSeconds = std::chrono::duration<double>(now - start_).count();
  std::lock_guard lock(estimateMutex_);
  s.rate = estimate_.rate();
  s.secondsLeft = estimate_.secondsLeft(s.total - std::min(s.done, s.total));
  return s;
}

void ProgressLine::draw(Clock::time_point now) {
  if (finished_) return;
  std::string text = progressText(state(now));
  lastDraw_.store(nanosecondsBetween(start_, now), std::memory_order_relaxed);
  if (!live()) {
    std::fprintf(stream_, "%s\n", text.c_str());
    std::fflush(stream_);
    return;
  }
  size_t width = text.size();
  if (text.size() < drawnWidth_) text.resize(drawnWidth_, ' ');
  // One write per drawing, so a line never reaches the terminal in pieces.
  std::fprintf(stream_, "\r%s", text.c_str());
  std::fflush(stream_);
  drawnWidth_ = width;
}

}  // namespace quillwork
