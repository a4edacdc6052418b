#include "batch/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quillwork {
namespace {

TEST(ProgressText, CountsPercentRateTimeLeftAndFailures) {
  struct Case {
    uint64_t done, total;
    double seconds;
    uint64_t failed;
    const char* text;
  };
  const Case cases[] = {
      // Nothing done yet, or no time passed: no rate to tell the time left from.
      {0, 600, 0.0, 0, "  0/600  0%  -- shaders/s  --:-- left  0 failed"},
      {3, 600, 0.0, 0, "  3/600  0%  -- shaders/s  --:-- left  0 failed"},
      {250, 600, 3.0, 2, "  250/600  41%  83.3 shaders/s  0:04 left  2 failed"},
      {100, 200, 90.0, 1, "  100/200  50%  1.1 shaders/s  1:30 left  1 failed"},
      {1, 10000, 1.0, 0, "  1/10000  0%  1.0 shaders/s  2:46:39 left  0 failed"},
      {600, 600, 10.0, 7, "  600/600  100%  60.0 shaders/s  0:00 left  7 failed"},
      {0, 0, 0.0, 0, "  0/0  100%  -- shaders/s  --:-- left  0 failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressText(c.done, c.total, c.seconds, c.failed), c.text);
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
  ProgressLine line(3, file, true);
  line.itemDone(false);
  line.itemDone(true);
  line.message("cannot write x");
  line.itemDone(false);
  line.finish();
  line.message("after the end");
  std::string text = written();
  EXPECT_EQ(text.rfind("\r  0/3  0%  -- shaders/s  --:-- left  0 failed", 0), 0u) << text;
  size_t message = text.find("\rcannot write x");
  ASSERT_NE(message, std::string::npos) << text;
  size_t end = text.find('\n', message);
  EXPECT_EQ(text.find_first_not_of(' ', message + 15), end) << "blanks cover the rest of the line";
  EXPECT_EQ(text.substr(end + 1, 6), "\r  2/3");
  std::string last = text.substr(text.rfind('\r'));
  EXPECT_EQ(last.rfind("\r  3/3  100%  ", 0), 0u) << last;
  EXPECT_TRUE(last.ends_with("  0:00 left  1 failed\nafter the end\n")) << last;
}

TEST_F(ProgressStream, LineThatIsNotLiveOnlyPassesMessages) {
  ProgressLine line(2, file, false);
  line.itemDone(true);
  line.message("cannot write x");
  line.itemDone(false);
  line.finish();
  EXPECT_EQ(written(), "cannot write x\n");
}

}  // namespace
}  // namespace quillwork
