// The compile cache's statistics: one file per run, summed when read, folded
// when many, exact while runs add and fold at once, and damage counted as
// nothing.
#include "batch/cache_statistics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Index 0 of each pair is DXIL and index 1 is SPIR-V, so counts(1, 2, 3, 4) has hits {1, 3} and
// misses {2, 4}.
CacheCounts counts(uint64_t dxilHits, uint64_t dxilMisses, uint64_t spirvHits, uint64_t spirvMisses) {
  CacheCounts c;
  c.hits = {dxilHits, spirvHits};
  c.misses = {dxilMisses, spirvMisses};
  return c;
}

// Counts entries of any kind, folders too. A folder that cannot be opened sets the error code and
// gives 0 instead of throwing.
size_t filesIn(const fs::path& folder) {
  size_t count = 0;
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) ++count;
  return count;
}

TEST(CacheStatisticsText, ReadsBackAndRefusesEverythingElse) {
  // The largest 64-bit count is included to show that it survives the way to text and back.
  CacheStatisticsFile file{counts(1, 2, 3, 18446744073709551615u), {"0123456789abcdef-0.held", "fedcba9876543210-17"}};
  std::string text = cacheStatisticsText(file);
  EXPECT_EQ(text,
            "quillwork-cache-statistics 1\ndxil-hits 1\ndxil-misses 2\nspirv-hits 3\nspirv-misses 18446744073709551615\n"
            "replaces 0123456789abcdef-0.held\nreplaces fedcba9876543210-17\n");
  CacheStatisticsFile back;
  ASSERT_TRUE(parseCacheStatistics(text, back));
  EXPECT_EQ(back.counts, file.counts);
  EXPECT_EQ(back.replaces, file.replaces);

  const std::string plain = cacheStatisticsText({counts(1, 2, 3, 4), {}});
  // The header is 28 characters long, so substr(28) swaps only its version number. The cut at 40
  // ends right after "dxil-hits 1", and the cut by one takes just the final newline, which is
  // enough for a refusal. A replaced name that holds a path is refused as well.
  for (std::string damaged : {std::string(), plain.substr(0, plain.size() - 1), plain.substr(0, 40),
                              "quillwork-cache-statistics 2" + plain.substr(28), plain + "replaces ../x\n",
                              plain + "colour blue\n", std::string("x") + plain}) {
    EXPECT_FALSE(parseCacheStatistics(damaged, back)) << damaged;
  }
  for (const char* number : {"-1", "1x", "", "18446744073709551616"}) {
    std::string damaged = plain;
    // 11 is the length of "dxil-hits 1", so the whole entry is exchanged and the other lines stay
    // valid. The last number is 2^64, one more than fits.
    damaged.replace(damaged.find("dxil-hits 1"), 11, std::string("dxil-hits ") + number);
    EXPECT_FALSE(parseCacheStatistics(damaged, back)) << damaged;
  }
}

TEST(CacheStatistics, RunsAddUpAndAFolderWithoutAnyReadsAsZero) {
  TempDir dir;
  EXPECT_EQ(readCacheStatistics(dir / "cache").counts, CacheCounts{});
  std::string error;
  ASSERT_TRUE(addCacheStatistics(dir / "cache", counts(1, 2, 3, 4), error)) << error;
  ASSERT_TRUE(addCacheStatistics(dir / "cache", counts(10, 20, 30, 40), error)) << error;
  ASSERT_TRUE(addCacheStatistics(dir / "cache", CacheCounts{}, error)) << error;
  EXPECT_EQ(readCacheStatistics(dir / "cache").counts, counts(11, 22, 33, 44));
  EXPECT_EQ(filesIn(dir / "cache" / "stats"), 2u) << "a run that counted nothing adds no file";
}

TEST(CacheStatistics, ADamagedFileCountsAsZero) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(addCacheStatistics(dir / "cache", counts(1, 2, 3, 4), error)) << error;
  // Three entries carry names like those of real statistics files: a header cut short, 2 MiB of x,
  // and a folder. These make up the unreadable count of 3, while notes.txt, named differently, is
  // passed over without being counted.
  ASSERT_TRUE(test::writeFile(dir / "cache" / "stats" / "0123456789abcdef-0", "quillwork-cache-stat"));
  ASSERT_TRUE(test::writeFile(dir / "cache" / "stats" / "0123456789abcdef-1", std::string(2 << 20, 'x')));
  fs::create_directories(dir / "cache" / "stats" / "0123456789abcdef-2");
  ASSERT_TRUE(test::writeFile(dir / "cache" / "stats" / "notes.txt", "not a statistics file at all"));
  CacheStatistics read = readCacheStatistics(dir / "cache");
  EXPECT_EQ(read.counts, counts(1, 2, 3, 4));
  EXPECT_EQ(read.unreadable, 3u);
}

TEST(CacheStatistics, FoldingKeepsTheSumInOneFile) {
  TempDir dir;
  std::string error;
  CacheCounts total;
  for (uint64_t i = 1; i <= 40; ++i) {
    ASSERT_TRUE(addCacheStatistics(dir / "cache", counts(i, 1, 0, 2), error)) << error;
    total += counts(i, 1, 0, 2);
    // Compared after every run, so that a fold made inside an add cannot lose or double a count
    // unnoticed.
    ASSERT_EQ(readCacheStatistics(dir / "cache").counts, total) << "after run " << i;
  }
  // Forty runs were added and this test has not folded yet, so fewer files than runs means that
  // adding folds by itself once there are many.
  EXPECT_LE(filesIn(dir / "cache" / "stats"), 33u) << "folded on the way";
  foldCacheStatistics(dir / "cache", 0);
  EXPECT_EQ(filesIn(dir / "cache" / "stats"), 1u);
  EXPECT_EQ(readCacheStatistics(dir / "cache").counts, total);
}

// What a fold leaves when it dies at each point: the claimed files alone
// (before the sum was written) or beside the sum that names them.
TEST(CacheStatistics, AFoldThatDiedHalfwayCountsEveryRunOnce) {
  TempDir dir;
  fs::path stats = dir / "cache" / "stats";
  std::string claimed = "00000000000000aa-0.held", other = "00000000000000aa-1.held";
  ASSERT_TRUE(test::writeFile(stats / claimed, cacheStatisticsText({counts(5, 0, 0, 0), {}})));
  ASSERT_TRUE(test::writeFile(stats / other, cacheStatisticsText({counts(0, 7, 0, 0), {}})));
  EXPECT_EQ(readCacheStatistics(dir / "cache").counts, counts(5, 7, 0, 0)) << "claimed, no sum yet";
  // The sum names both claimed files as replaced. A reader that added all three files would get 10
  // and 14 instead of 5 and 7.
  ASSERT_TRUE(test::writeFile(stats / "00000000000000aa-2", cacheStatisticsText({counts(5, 7, 0, 0), {claimed, other}})));
  EXPECT_EQ(readCacheStatistics(dir / "cache").counts, counts(5, 7, 0, 0)) << "the sum beside what it replaces";

  // The next fold removes what the sum replaces, and folding the sum again
  // counts nothing twice.
  foldCacheStatistics(dir / "cache", 0);
  EXPECT_EQ(filesIn(stats), 1u);
  EXPECT_EQ(readCacheStatistics(dir / "cache").counts, counts(5, 7, 0, 0));
}

// Runs ending at once, each adding and folding, as the processes sharing a
// folder do: every count arrives exactly once, and readers meanwhile never
// see more than was added.
TEST(CacheStatistics, RunsAddingAndFoldingAtOnceCountEveryRunOnce) {
  // 8 threads with 25 runs each make 200 runs, so the final counts must be 200, 400, 600 and 800.
  TempDir dir;
  constexpr int kThreads = 8, kRuns = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::string error;
      for (int r = 0; r < kRuns; ++r) {
        // The result is not checked here; a run that failed to arrive would show in the final sum.
        addCacheStatistics(dir / "cache", counts(1, 2, 3, 4), error);
        // The low number makes folds frequent, so they meet the adds and folds of the other
        // threads.
        foldCacheStatistics(dir / "cache", 4);
      }
    });
  }
  // Reads while the threads are still at work. Each run adds 1 DXIL hit and 2 misses together, so
  // any mix of whole runs keeps the ratio of 2. The checks are not fatal ones: returning early
  // would destroy threads not yet joined, which ends the program.
  for (int i = 0; i < 50; ++i) {
    CacheCounts seen = readCacheStatistics(dir / "cache").counts;
    EXPECT_LE(seen.hits[0], uint64_t(kThreads * kRuns));
    EXPECT_EQ(seen.misses[0], 2 * seen.hits[0]) << "a reader sees whole runs";
  }
  // The exact total holds only once every thread has finished, so all are joined before the last
  // read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(readCacheStatistics(dir / "cache").counts, counts(kThreads * kRuns, 2 * kThreads * kRuns,
                                                              3 * kThreads * kRuns, 4 * kThreads * kRuns));
}

}  // namespace
}  // namespace quillwork
