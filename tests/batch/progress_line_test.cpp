#include "batch/progress_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace quillwork {
namespace {

TEST(ProgressText, CountsPercentTimesRateAndFailures) {
  struct Case {
    ProgressState state;
    const char* text;
  };
  const Case cases[] = {
      // Nothing done yet: no rate to tell the time left from.
      {{0, 600, 0, 0, 0.0, std::nullopt, std::nullopt}, "  0/600  0%  0:00 elapsed  -- shaders/s  --:-- left  0 failed"},
      {{250, 600, 2, 0, 3.0, 83.33, 4.2}, "  250/600  41%  0:03 elapsed  83.3 shaders/s  0:04 left  2 failed"},
      {{100, 200, 1, 40, 90.0, 1.11, 90.0},
       "  100/200  50%  1:30 elapsed  1.1 shaders/s  1:30 left  1 failed  40 from cache"},
      {{1, 10000, 0, 0, 1.0, 1.0, 9999.0}, "  1/10000  0%  0:01 elapsed  1.0 shaders/s  2:46:39 left  0 failed"},
      {{600, 600, 7, 600, 10.0, 60.0, 0.0},
       "  600/600  100%  0:10 elapsed  60.0 shaders/s  0:00 left  7 failed  600 from cache"},
      {{0, 0, 0, 0, 0.0, std::nullopt, std::nullopt}, "  0/0  100%  0:00 elapsed  -- shaders/s  --:-- left  0 failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressText(c.state), c.text);
}

// Two workers; a compile takes a second of a worker's time, a cache hit a
// millisecond.
constexpr double kCompile = 1.0, kHit = 0.001;

TEST(ProgressEstimate, NothingToTellFromBeforeTheFirstShader) {
  ProgressEstimate estimate(2);
  EXPECT_EQ(estimate.rate(), std::nullopt);
  EXPECT_EQ(estimate.secondsLeft(10), std::nullopt);
  estimate.add(true, kCompile);
  EXPECT_EQ(estimate.secondsLeft(0), 0.0);
  EXPECT_DOUBLE_EQ(*estimate.secondsLeft(10), 5.0) << "ten compiles shared by two workers";
  EXPECT_DOUBLE_EQ(*estimate.secondsLeft(1), 1.0) << "the last one on one worker";
  EXPECT_DOUBLE_EQ(*estimate.rate(), 2.0);
}

// The cache answers for every other shader: the mix of the rest is that of
// the shaders so far.
TEST(ProgressEstimate, HalfHitsInterleavedCostHalfTheCompiles) {
  ProgressEstimate estimate(2);
  for (int i = 0; i < 100; ++i) estimate.add(i % 2 == 0, i % 2 == 0 ? kCompile : kHit);
  double truth = 200 * (kCompile + kHit) / 2 / 2;
  EXPECT_NEAR(*estimate.secondsLeft(200), truth, truth * 0.05);
}

// A rerun after an interrupted run: the cache answers for the first half,
// then every shader compiles. Once the compiles have begun, the time left is
// theirs, where a rate over every shader so far would promise the rest at
// the speed of the hits.
TEST(ProgressEstimate, HitsFirstThenCompilesIsToldByTheCompiles) {
  ProgressEstimate estimate(2);
  const uint64_t total = 1000;
  double elapsed = 0;
  uint64_t done = 0;
  for (; done < 500; ++done) {
    estimate.add(false, kHit);
    elapsed += kHit / 2;
  }
  for (; done < 600; ++done) {
    estimate.add(true, kCompile);
    elapsed += kCompile / 2;
  }
  double truth = double(total - done) * kCompile / 2;
  EXPECT_NEAR(*estimate.secondsLeft(total - done), truth, truth * 0.01);
  double overall = double(total - done) * elapsed / double(done);
  EXPECT_LT(overall, truth / 5) << "what one rate over every shader would say";
  EXPECT_NEAR(*estimate.rate(), 2.0, 0.01) << "the rate of the compiles";
}

// What a ProgressLine wrote to its stream.
class ProgressStream : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(file, nullptr); }
  void TearDown() override {
    if (file) std::fclose(file);
  }
  std::string written() {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
    return text;
  }
  std::FILE* file = std::tmpfile();
};

// Whatever drawings the clock allows in between, the line starts at zero,
// a message gets a line of its own, and the last drawing holds the totals.
TEST_F(ProgressStream, LiveLineIsRedrawnInPlace) {
  ProgressLine line(3, 2, file, ProgressLine::Mode::Live);
  line.itemDone({false, true, false, 0.1});
  line.itemDone({true, false, false, 0.1});
  line.message("cannot write x");
  line.itemDone({false, false, true, 0.001});
  line.finish();
  line.message("after the end");
  std::string text = written();
  EXPECT_EQ(text.rfind("\r  0/3  0%  0:00 elapsed  -- shaders/s  --:-- left  0 failed", 0), 0u) << text;
  size_t message = text.find("\rcannot write x");
  ASSERT_NE(message, std::string::npos) << text;
  size_t end = text.find('\n', message);
  EXPECT_EQ(text.find_first_not_of(' ', message + 15), end) << "blanks cover the rest of the line";
  EXPECT_EQ(text.substr(end + 1, 6), "\r  2/3");
  std::string last = text.substr(text.rfind('\r'));
  EXPECT_EQ(last.rfind("\r  3/3  100%  0:00 elapsed  ", 0), 0u) << last;
  EXPECT_TRUE(last.ends_with("  0:00 left  1 failed  1 from cache\nafter the end\n")) << last;
}

// Off, and off a terminal (whose first line comes after some seconds, so a
// short batch writes nothing but its messages), only messages reach the
// stream.
TEST_F(ProgressStream, ALineThatIsNotLiveWritesItsMessages) {
  for (ProgressLine::Mode mode : {ProgressLine::Mode::Off, ProgressLine::Mode::Lines}) {
    std::fclose(file);
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ProgressLine line(2, 1, file, mode);
    line.itemDone({true, true, false, 0.1});
    line.message("cannot write x");
    line.itemDone({false, true, false, 0.1});
    line.finish();
    EXPECT_EQ(written(), "cannot write x\n") << int(mode);
  }
}

}  // namespace
}  // namespace quillwork
