/*
 * Covers the path from a job count to finished work: reading the number from an option or the
 * environment, bounding it by items and processors, starting the threads, and sharing out the
 * items. The threading tests mostly run processItems over a BatchContext, whose counters show
 * afterwards how many workers ran, on which threads, and how often each item was handled. Two
 * tests pass in a ThreadStarter that throws, to reach the paths where the system refuses a thread.
 */
#include "batch/workers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "support/environment.h"

namespace quillwork {
namespace {

// Leading white space and a single sign are accepted, then digits up to the first other character.
// Text without digits at that point gives 0, so "- 5" and "++3" do too, and values out of range
// stop at the int32_t limits.
TEST(Workers, AtoiReading) {
  struct Case {
    const char* text;
    int32_t value;
  };
  Case cases[] = {{"7", 7},     {" 7", 7},         {"\t\n 5", 5},        {"+3", 3},
                  {"-3", -3},   {"0", 0},          {"12abc", 12},        {"abc", 0},
                  {"", 0},      {"- 5", 0},        {"++3", 0},           {"0x10", 0},
                  {"007", 7},   {"2147483647", INT32_MAX}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(atoiValue(c.text), c.value) << '"' << c.text << '"';
}

// "--out" stands for an option whose number was left out: it reads as 0 and so gives one job.
TEST(Workers, JobsOptionBelowTwoGivesOne) {
  struct Case {
    const char* text;
    uint32_t jobs;
  };
  Case cases[] = {{"4", 4}, {"2", 2}, {"1", 1}, {"0", 1}, {"-3", 1}, {"--out", 1}, {" 7", 7}, {"+3", 3}, {"64x", 64}};
  for (const Case& c : cases) EXPECT_EQ(jobCountFromOption(c.text), c.jobs) << '"' << c.text << '"';
}

// "all" takes the hardware count and a positive number is taken as it is, even above the hardware
// count. Anything else, "ALL" included, falls back to the smaller of hardware and affinity, where
// an affinity of 0 means unknown and is ignored. The result is never below 1.
TEST(Workers, JobCountRules) {
  struct Case {
    std::optional<std::string_view> env;
    unsigned hardware;
    unsigned affinity;
    uint32_t jobs;
  };
  Case cases[] = {
      // 8 hardware threads, the process restricted to 3 processors.
      {std::nullopt, 8, 3, 3},
      {"all", 8, 3, 8},
      {"12abc", 8, 3, 12},
      {"0", 8, 3, 3},
      {"-2", 8, 3, 3},
      {"abc", 8, 3, 3},
      {"", 8, 3, 3},
      {"ALL", 8, 3, 3},
      {"64", 4, 4, 64},
      // Several processor groups or an unreadable mask: the hardware count.
      {std::nullopt, 8, 0, 8},
      // A mask wider than the reported thread count.
      {std::nullopt, 4, 16, 4},
      // The platform cannot tell the thread count.
      {std::nullopt, 0, 0, 1},
      {"all", 0, 5, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jobCountFor(c.env, c.hardware, c.affinity), c.jobs)
        << (c.env ? std::string(*c.env) : "(unset)") << " hc=" << c.hardware << " affinity=" << c.affinity;
}

TEST(Workers, DefaultJobCountFollowsTheAffinityMask) {
  // Read before the process is narrowed to one processor, as a count taken inside that scope could
  // come out smaller.
  unsigned hardware = platform::hardwareThreadCount();
  test::ScopedEnvironmentVariable variable("QUILLWORK_JOBS", nullptr);
  uint32_t restricted, all, fallback, five;
  {
    test::OneProcessorAffinity oneProcessor;
    ASSERT_TRUE(oneProcessor.ok()) << oneProcessor.error();
    restricted = defaultJobCount();
    variable.set("all");
    all = defaultJobCount();
    variable.set("abc");
    fallback = defaultJobCount();
    variable.set("5");
    five = defaultJobCount();
  }

  // Only the unset variable and the unreadable "abc" follow the mask; "all" and "5" override it.
  EXPECT_EQ(restricted, 1u);
  EXPECT_EQ(all, hardware == 0 ? 1u : hardware);
  EXPECT_EQ(fallback, 1u);
  EXPECT_EQ(five, 5u);
}

// The value returned is the counter before the increment, so two claims leave it at 2.
TEST(Workers, ClaimNextHandsOutEachIndexOnce) {
  std::atomic<uint64_t> counter{0};
  EXPECT_EQ(claimNext(counter), 0u);
  EXPECT_EQ(claimNext(counter), 1u);
  EXPECT_EQ(counter.load(), 2u);
}

// Shared by all workers of one run. The set of thread ids needs the mutex, but the elements of
// processed do not, because each index is claimed by one thread alone. The vector must have its
// final size before the workers start.
struct BatchContext {
  std::atomic<uint64_t> next{0};
  std::vector<int> processed;  // how often each item was processed
  std::atomic<uint64_t> bodies{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

void processItems(BatchContext& context) {
  context.bodies.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(context.mutex);
    context.threads.insert(std::this_thread::get_id());
  }
  // Each worker stops at its first claim past the end, so the counter finishes above the item
  // count: 5000 items and 8 workers leave it at 5008.
  for (uint64_t i = claimNext(context.next); i < context.processed.size(); i = claimNext(context.next))
    ++context.processed[i];
}

TEST(Workers, EveryItemIsProcessedExactlyOnce) {
  BatchContext context;
  context.processed.assign(5000, 0);
  EXPECT_EQ(runWorkers(8, processItems, context), 8u);
  EXPECT_EQ(context.bodies.load(), 8u);
  // An id may be reused once its thread has been joined, so eight different ids also need every
  // worker to be started before the first join.
  EXPECT_EQ(context.threads.size(), 8u);
  EXPECT_EQ(std::count(context.processed.begin(), context.processed.end(), 1), 5000);
}

TEST(Workers, ThreadsStartEvenWithoutItems) {
  BatchContext context;
  EXPECT_EQ(runWorkers(6, processItems, context), 6u);
  EXPECT_EQ(context.bodies.load(), 6u);
  EXPECT_GE(context.next.load(), 6u);  // each thread looked once and found nothing
}

// Whatever the job count asks for (the option, the environment, the
// default), a batch starts no worker without an item and at most eight per
// processor: two billion threads would take every process id the system has.
TEST(Workers, WorkerCountIsBoundedByItemsAndProcessors) {
  // The result is the smallest of jobs, items and eight times the processors, with 0 processors
  // counted as 1. For 64 processors that is 512, however large the other two are.
  struct Case {
    uint32_t jobs;
    uint64_t items;
    unsigned processors;
    uint32_t workers;
  };
  const Case cases[] = {
      {4, 10, 2, 4},
      {4, 2, 2, 2},                   // no more workers than items
      {1, 0, 2, 0},                   // nothing to do, nothing started
      {INT32_MAX, 100000, 2, 16},     // eight per processor
      {INT32_MAX, 100000, 0, 8},      // processors unknown: one
      {UINT32_MAX, UINT64_MAX, 64, 512},
      {16, 16, 2, 16},                // exactly at the bound
      {17, 17, 2, 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(workerCountFor(c.jobs, c.items, c.processors), c.workers)
        << c.jobs << " jobs, " << c.items << " items, " << c.processors << " processors";
}

// Zero jobs is not the same as no thread starting: here the calling thread does not step in
// either.
TEST(Workers, NoJobsRunsNothing) {
  BatchContext context;
  EXPECT_EQ(runWorkers(0, processItems, context), 0u);
  EXPECT_EQ(context.bodies.load(), 0u);
}

TEST(Workers, OneThreadProcessesInListOrder) {
  std::atomic<uint64_t> next{0};
  std::vector<uint64_t> order;
  auto body = [&](std::atomic<uint64_t>& counter) {
    // push_back needs no lock only because a single worker runs this body.
    for (uint64_t i = claimNext(counter); i < 100; i = claimNext(counter)) order.push_back(i);
  };
  runWorkers(1, body, next);
  ASSERT_EQ(order.size(), 100u);
  for (uint64_t i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(Workers, GoesOnWithTheThreadsThatStarted) {
  BatchContext context;
  context.processed.assign(300, 0);
  int attempts = 0;
  ThreadStarter refuseThird = [&](std::function<void()> work) {
    // std::thread reports a refused thread with this same exception type and error code. The count
    // of attempts shows below that workers 4 and 5 are not tried after the failure.
    if (++attempts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  };
  testing::internal::CaptureStderr();
  uint32_t started = runWorkersWith(5, [&] { processItems(context); }, refuseThird);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(started, 2u);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(context.bodies.load(), 2u);
  // The two workers that did start claim from the shared counter until it runs out, so no item is
  // lost with the missing three.
  EXPECT_EQ(std::count(context.processed.begin(), context.processed.end(), 1), 300);
  EXPECT_NE(err.find("cannot start worker thread 3 of 5"), std::string::npos) << err;
}

TEST(Workers, RunsOnTheCallingThreadWhenNoneStarts) {
  BatchContext context;
  context.processed.assign(10, 0);
  // The return type has to be written out: a body that only throws would be deduced as void, which
  // does not fit a ThreadStarter.
  ThreadStarter refuseAll = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  testing::internal::CaptureStderr();
  uint32_t started = runWorkersWith(4, [&] { processItems(context); }, refuseAll);
  std::string err = testing::internal::GetCapturedStderr();
  // The calling thread counts as the one worker, and its id is the only one recorded.
  EXPECT_EQ(started, 1u);
  EXPECT_EQ(context.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(std::count(context.processed.begin(), context.processed.end(), 1), 10);
  EXPECT_NE(err.find("cannot start worker thread 1 of 4"), std::string::npos) << err;
}

}  // namespace
}  // namespace quillwork
