// Worker threads of the batch commands (run, pack): how many, how they start
// and end, and how they share out the items.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

namespace quillwork {

// The C atoi reading of a number: leading white space, an optional sign and
// the leading decimal digits; anything else reads as 0. Values beyond the
// int range saturate instead of being undefined.
int32_t atoiValue(std::string_view text);

// The "--jobs" option of the batch commands: the atoi reading, and 1 for
// anything below 2.
uint32_t jobCountFromOption(std::string_view text);

// The job count without a "--jobs" option: QUILLWORK_JOBS ("all" or a
// positive number), otherwise one thread per processor the process may run on.
uint32_t defaultJobCount();

// The rule behind defaultJobCount, with its inputs spelled out: the variable's
// value (nullopt when unset), the platform's hardware thread count and the
// number of processors the process may run on (0 when it cannot be told).
uint32_t jobCountFor(std::optional<std::string_view> environmentValue, unsigned hardwareThreads,
                     unsigned affinityProcessors);

// A batch starts at most this many workers per processor the process may
// run on: past that, threads only cost memory and process ids (a job count of
// two billion would otherwise take every process id the system has).
inline constexpr uint32_t kWorkersPerProcessor = 8;

// The workers a batch of itemCount items starts for a job count from any
// source: never more than the items, nor more than kWorkersPerProcessor per
// processor (a processor count of 0, unknown, counts as 1).
uint32_t workerCountFor(uint32_t jobCount, uint64_t itemCount, unsigned processors);
// The same for the processors this process may run on.
uint32_t workerCount(uint32_t jobCount, uint64_t itemCount);

// Starts jobCount threads running body, then joins them in creation order.
// A thread that cannot be created is reported on standard error and the batch
// goes on with the threads that did start; if none started, the calling thread
// runs the body itself. Returns the number of threads that ran the body (0
// for a job count of 0, which runs nothing).
uint32_t runWorkers(uint32_t jobCount, const std::function<void()>& body);

// The same with the worker context every thread receives by reference.
template <typename Body, typename Context>
uint32_t runWorkers(uint32_t jobCount, Body&& body, Context& context) {
  return runWorkers(jobCount, std::function<void()>([&body, &context] { body(context); }));
}

// How runWorkers creates one thread; tests replace it to simulate a system
// that refuses threads. It may throw std::system_error like std::thread does.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
uint32_t runWorkersWith(uint32_t jobCount, const std::function<void()>& body, const ThreadStarter& startThread);

// The index of the next item: the counter's previous value, incremented in
// one atomic step.
inline uint64_t claimNext(std::atomic<uint64_t>& counter) { return counter.fetch_add(1, std::memory_order_seq_cst); }

}  // namespace quillwork
