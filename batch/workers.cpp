/*
 * Works out how many threads a batch gets and runs them. The job count comes from option text or
 * the environment, workerCountFor caps it by items and processors, and runWorkersWith starts the
 * threads and blocks until all have ended. The threads call the same body at the same time, so
 * whatever it shares must allow that.
 */
#include "batch/workers.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace quillwork {

int32_t atoiValue(std::string_view text) {
  size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  // Takes one sign at most, so "+-5" stops at the second sign and reads as 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Held at 2147483648, one above INT32_MAX, so that INT32_MIN stays reachable after negation
    // and the next multiplication by ten cannot overflow 64 bits.
    if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

uint32_t jobCountFromOption(std::string_view text) {
  int32_t value = atoiValue(text);
  return value < 2 ? 1u : uint32_t(value);
}

uint32_t jobCountFor(std::optional<std::string_view> environmentValue, unsigned hardwareThreads,
                     unsigned affinityProcessors) {
  uint32_t hc = hardwareThreads == 0 ? 1u : hardwareThreads;
  if (environmentValue && !environmentValue->empty()) {
    // "all" ignores the affinity count; "0", "-2" or "many" fall through to the affinity rule
    // below.
    if (*environmentValue == "all") return hc;
    int32_t value = atoiValue(*environmentValue);
    if (value > 0) return uint32_t(value);
  }
  // 0: several processor groups, or the mask could not be read.
  if (affinityProcessors == 0) return hc;
  return std::max(1u, std::min(hc, affinityProcessors));
}

uint32_t defaultJobCount() {
  const char* value = std::getenv("QUILLWORK_JOBS");
  std::optional<std::string_view> environmentValue;
  if (value) environmentValue = value;
  return jobCountFor(environmentValue, platform::hardwareThreadCount(), platform::affinityProcessorCount());
}

uint32_t workerCountFor(uint32_t jobCount, uint64_t itemCount, unsigned processors) {
  // Widened before multiplying, so a large processor count cannot wrap. With 64 jobs, 1000 items
  // and 2 processors the result is min(64, 1000, 16) = 16; no items give 0.
  uint64_t limit = uint64_t(std::max(processors, 1u)) * kWorkersPerProcessor;
  return uint32_t(std::min({uint64_t(jobCount), itemCount, limit}));
}

uint32_t workerCount(uint32_t jobCount, uint64_t itemCount) {
  unsigned processors = platform::affinityProcessorCount();
  if (processors == 0) processors = platform::hardwareThreadCount();
  return workerCountFor(jobCount, itemCount, processors);
}

uint32_t runWorkersWith(uint32_t jobCount, const std::function<void()>& body, const ThreadStarter& startThread) {
  if (jobCount == 0) return 0;
  std::vector<std::thread> threads;
  // Capped so that a huge job count does not reserve memory for threads that may never start; the
  // vector grows past 1024 if needed.
  threads.reserve(std::min<uint32_t>(jobCount, 1024));
  for (uint32_t i = 0; i < jobCount; ++i) {
    try {
      threads.push_back(startThread(body));
    } catch (const std::system_error& error) {
      // The items are claimed dynamically, so fewer threads still process
      // every item; a system out of threads should slow the batch, not end it.
      std::fprintf(stderr, "cannot start worker thread %u of %u (%s); continuing with %zu\n", i + 1, jobCount,
                   error.what(), threads.size());
      break;
    }
  }
  if (threads.empty()) {
    body();
    return 1;
  }
  // Every started thread must be joined before the vector is destroyed, since destroying a
  // joinable std::thread terminates the process.
  for (std::thread& thread : threads) thread.join();
  return uint32_t(threads.size());
}

uint32_t runWorkers(uint32_t jobCount, const std::function<void()>& body) {
  return runWorkersWith(jobCount, body, [](std::function<void()> work) { return std::thread(std::move(work)); });
}

}  // namespace quillwork
