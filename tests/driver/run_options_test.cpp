/*
 * Checks how parseRunOptions turns the arguments of a run into settings, or into a message and an
 * exit code. The tests go through parse, which supplies a fixed default job count. The first
 * argument is the folder whatever it looks like; the rest are read from left to right, and an
 * option that takes a value consumes the next argument without looking at what it says. The
 * refusals tested here all carry exit code 2.
 */
#include "driver/run_options.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quillwork {
namespace {

// Differs from each job count that the tests pass in, so Defaults can see 6 only if the caller's
// default reached the settings.
constexpr uint32_t kDefaultJobs = 6;

RunOptionsResult parse(std::vector<std::string_view> args) { return parseRunOptions(args, kDefaultJobs); }

TEST(RunOptions, Defaults) {
  RunOptionsResult result = parse({"shaders"});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.settings.folder, "shaders");
  EXPECT_EQ(result.settings.dxcFolder, "");
  EXPECT_EQ(result.settings.outFolder, "quillwork-out");
  EXPECT_EQ(result.settings.jobs, kDefaultJobs);
  EXPECT_FALSE(result.settings.writeHlsl);
  EXPECT_FALSE(result.settings.writeAsm);
  EXPECT_EQ(result.settings.filter, "");
  EXPECT_TRUE(result.settings.dxil);
  EXPECT_TRUE(result.settings.spirv);
  EXPECT_TRUE(result.message.empty());
}

TEST(RunOptions, EveryOption) {
  RunOptionsResult result = parse({"in", "--dxc", "/opt/dxc/lib", "--out", "o", "--jobs", "3", "--hlsl", "--filter",
                                   "sky", "--no-dxil", "--no-spirv", "--asm"});
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.settings.folder, "in");
  EXPECT_EQ(result.settings.dxcFolder, "/opt/dxc/lib");
  EXPECT_EQ(result.settings.outFolder, "o");
  EXPECT_EQ(result.settings.jobs, 3u);
  EXPECT_TRUE(result.settings.writeHlsl);
  EXPECT_TRUE(result.settings.writeAsm);
  EXPECT_EQ(result.settings.filter, "sky");
  EXPECT_FALSE(result.settings.dxil);
  EXPECT_FALSE(result.settings.spirv);
}

TEST(RunOptions, MissingFolderIsTheUsage) {
  // Without arguments there is no folder to take, so the message is the usage line rather than the
  // name of a bad option.
  RunOptionsResult result = parse({});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "run <fxo-folder> --dxc <dir> --out <dir>\n");
  EXPECT_EQ(result.exitCode, 2);
}

TEST(RunOptions, FirstArgumentIsAlwaysTheFolder) {
  // The folder takes "--hlsl" before options are looked at, so writeHlsl stays false and "--out"
  // is the first argument read as an option.
  RunOptionsResult result = parse({"--hlsl", "--out", "x"});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.settings.folder, "--hlsl");
  EXPECT_FALSE(result.settings.writeHlsl);
  EXPECT_EQ(result.settings.outFolder, "x");
}

TEST(RunOptions, UnknownOptions) {
  struct Case {
    std::vector<std::string_view> args;
    const char* message;
  };
  // An option that lacks its value is reported as unknown under its own name, with the same text
  // as a misspelt one. Names must match exactly: case counts, and there is no form with an equals
  // sign. An empty argument is refused too, which leaves a space before the newline in the
  // message.
  Case cases[] = {
      {{"in", "--jobs"}, "unknown option --jobs\n"},
      {{"in", "--out"}, "unknown option --out\n"},
      {{"in", "--hlsl", "--dxc"}, "unknown option --dxc\n"},
      {{"in", "--filter"}, "unknown option --filter\n"},
      {{"in", "--jobs=4"}, "unknown option --jobs=4\n"},
      {{"in", "--HLSL"}, "unknown option --HLSL\n"},
      {{"in", "--asm=1"}, "unknown option --asm=1\n"},
      {{"in", "-j", "4"}, "unknown option -j\n"},
      {{"in", "extra"}, "unknown option extra\n"},
      {{"in", ""}, "unknown option \n"},
      // The parse stops at the first bad argument.
      {{"in", "--bad", "--worse"}, "unknown option --bad\n"},
  };
  for (const Case& c : cases) {
    RunOptionsResult result = parse(c.args);
    EXPECT_FALSE(result.ok) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.exitCode, 2);
  }
}

TEST(RunOptions, RepeatedOptionOverrides) {
  // The two options are interleaved to show that each keeps its own last value.
  RunOptionsResult result = parse({"in", "--out", "first", "--jobs", "2", "--out", "second", "--jobs", "5"});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.settings.outFolder, "second");
  EXPECT_EQ(result.settings.jobs, 5u);
}

TEST(RunOptions, ValueIsTakenWhateverItSays) {
  // "--out" is consumed as the job count. It has no digits, so it reads as 0 and is raised to 1,
  // and the output folder keeps its default because no "--out" option was seen.
  RunOptionsResult result = parse({"in", "--jobs", "--out"});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.settings.jobs, 1u);
  EXPECT_EQ(result.settings.outFolder, "quillwork-out");

  result = parse({"in", "--filter", "--no-dxil"});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.settings.filter, "--no-dxil");
  EXPECT_TRUE(result.settings.dxil);
}

TEST(RunOptions, JobsValuesReadLikeAtoi) {
  struct Case {
    std::string_view value;
    uint32_t jobs;
  };
  // As with atoi, a leading blank or sign is accepted, text after the digits is dropped, and text
  // without digits reads as 0. Results below 1 are then raised to 1, so "-3" and "many" both give
  // one job.
  Case cases[] = {{" 7", 7}, {"+3", 3}, {"0", 1}, {"-3", 1}, {"1", 1}, {"16", 16}, {"8 threads", 8}, {"many", 1}};
  for (const Case& c : cases) {
    RunOptionsResult result = parse({"in", "--jobs", c.value});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.settings.jobs, c.jobs) << '"' << c.value << '"';
  }
}

TEST(RunOptions, CacheOptions) {
  RunOptionsResult result = parse({"in"});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.settings.cache.folder, "");
  EXPECT_FALSE(result.settings.cache.off);
  EXPECT_EQ(result.settings.cache.limit, std::nullopt) << "the folder's, else the default";

  // Both limits parse and the later one counts. 3 GiB is 3 * 2^30 = 3221225472 bytes, hence the
  // 64-bit shift in the check.
  result = parse({"in", "--cache", "/shared/qw", "--cache-limit", "512M", "--cache-limit", "3GiB"});
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.settings.cache.folder, "/shared/qw");
  EXPECT_EQ(result.settings.cache.limit, uint64_t(3) << 30);
  EXPECT_FALSE(result.settings.cache.off);

  // "--no-cache" wins wherever it stands; a value is taken whatever it says.
  result = parse({"in", "--no-cache", "--cache", "c"});
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(result.settings.cache.off);
  // Here "--no-cache" is the value of "--cache", a folder name, so the cache stays on.
  result = parse({"in", "--cache", "--no-cache"});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.settings.cache.folder, "--no-cache");
  EXPECT_FALSE(result.settings.cache.off);
}

TEST(RunOptions, CacheOptionRefusals) {
  struct Case {
    std::vector<std::string_view> args;
    const char* message;
  };
  // "2GB" is refused although the test above accepts "512M" and "3GiB". A "--no-cache" after
  // "--cache-limit" is taken as its value and then fails to parse as a size. Zero is refused by
  // its size and not by its spelling, so "0KiB" fails like "0", and the message repeats the text
  // as it was typed.
  Case cases[] = {
      {{"in", "--cache"}, "unknown option --cache\n"},
      {{"in", "--cache-limit"}, "unknown option --cache-limit\n"},
      {{"in", "--cache=c"}, "unknown option --cache=c\n"},
      {{"in", "--Cache", "c"}, "unknown option --Cache\n"},
      {{"in", "--no-cache=1"}, "unknown option --no-cache=1\n"},
      {{"in", "--cache-limit", "2GB"}, "bad cache limit 2GB\n"},
      {{"in", "--cache-limit", "-1"}, "bad cache limit -1\n"},
      {{"in", "--cache-limit", ""}, "bad cache limit \n"},
      {{"in", "--cache-limit", "--no-cache"}, "bad cache limit --no-cache\n"},
      // Emptying a shared cache takes the command that says so.
      {{"in", "--cache-limit", "0"},
       "a cache limit of 0 would empty the cache after every run; to empty it once, run quillwork cache empty\n"},
      {{"in", "--cache-limit", "0KiB"},
       "a cache limit of 0KiB would empty the cache after every run; to empty it once, run quillwork cache empty\n"},
  };
  for (const Case& c : cases) {
    RunOptionsResult result = parse(c.args);
    EXPECT_FALSE(result.ok) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.exitCode, 2);
  }
}

}  // namespace
}  // namespace quillwork
