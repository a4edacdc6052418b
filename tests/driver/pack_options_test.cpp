// The pack command's options, parsed without running anything.
#include "driver/pack_options.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quillwork {
namespace {

// Feeds argument lists straight to parsePackOptions and checks the result, with no process
// started. Refused lists must give an exact message and exit code 2, while accepted ones are
// judged by the settings they fill in. The 4 passed as second argument is the job count that
// stands when no `--jobs` is given.
struct OptionCase {
  std::vector<std::string_view> args;
  const char* message;  // "" when the options are accepted
};

TEST(PackOptions, RefusalsNameTheArgument) {
  // An option that ends the list without its value is reported as unknown, so {"in", "--out"}
  // gives "unknown option --out". "--out missing" appears only once the other arguments have been
  // accepted, as in {"in", "--dxc", "d"}.
  const OptionCase cases[] = {
      {{}, "pack <fxo-folder> --dxc <dir> --out <file> [--target dxil|spirv]\n"},
      {{"in"}, "--out missing\n"},
      {{"in", "--dxc", "d"}, "--out missing\n"},
      {{"in", "--out"}, "unknown option --out\n"},
      {{"in", "--out", "p", "--jobs"}, "unknown option --jobs\n"},
      {{"in", "--out", "p", "--target"}, "unknown option --target\n"},
      {{"in", "--out=p"}, "unknown option --out=p\n"},
      {{"in", "--OUT", "p"}, "unknown option --OUT\n"},
      {{"in", "-o", "p"}, "unknown option -o\n"},
      {{"in", "--out", "p", "--hlsl"}, "unknown option --hlsl\n"},
      {{"in", "--target", "SPIRV", "--out", "p"}, "unknown target SPIRV\n"},
      {{"in", "--target", "DXIL", "--out", "p"}, "unknown target DXIL\n"},
      // The first bad argument is named, left to right.
      {{"in", "--target", "x", "--bogus"}, "unknown target x\n"},
      {{"in", "--bogus", "--target", "x"}, "unknown option --bogus\n"},
      {{"in", "--target", "", "--out", "p"}, "unknown target \n"},
      // The target is checked where it stands, before "--out" is missed.
      {{"in", "--target", "spir-v"}, "unknown target spir-v\n"},
      // A value is taken whatever it says: "--out" here is the DXC folder.
      {{"in", "--dxc", "--out", "p"}, "unknown option p\n"},
      {{"in", "--dxc", "--out"}, "--out missing\n"},
      {{"in", "--out", "p", "--cache"}, "unknown option --cache\n"},
      {{"in", "--out", "p", "--cache-limit", "1.5G"}, "bad cache limit 1.5G\n"},
      {{"in", "--out", "p", "--NO-CACHE"}, "unknown option --NO-CACHE\n"},
  };
  for (const OptionCase& c : cases) {
    PackOptionsResult parsed = parsePackOptions(c.args, 4);
    // EXPECT rather than ASSERT lets the remaining rows run after one fails; the streamed message
    // tells which row it was.
    EXPECT_FALSE(parsed.ok) << c.message;
    EXPECT_EQ(parsed.message, c.message);
    EXPECT_EQ(parsed.exitCode, 2) << c.message;
  }
}

TEST(PackOptions, TargetWordsJobsAndRepeats) {
  struct Case {
    std::vector<std::string_view> args;
    CompileTarget target;
    uint32_t jobs;
  };
  // Without `--target` the result is Spirv, which both "spirv" and "spv" select. Job counts below
  // one are raised to 1, so "0" and "-3" both give 1, and "7x" is read up to its first non-digit
  // as 7. When an option is repeated the last one counts: "2" then "9" gives 9.
  const Case cases[] = {
      {{"in", "--out", "p"}, CompileTarget::Spirv, 4},
      {{"in", "--out", "p", "--target", "dxil"}, CompileTarget::Dxil, 4},
      {{"in", "--out", "p", "--target", "spirv"}, CompileTarget::Spirv, 4},
      {{"in", "--out", "p", "--target", "spv"}, CompileTarget::Spirv, 4},
      {{"in", "--target", "dxil", "--out", "p", "--target", "spv"}, CompileTarget::Spirv, 4},
      {{"in", "--out", "p", "--jobs", "0"}, CompileTarget::Spirv, 1},
      {{"in", "--out", "p", "--jobs", "-3"}, CompileTarget::Spirv, 1},
      {{"in", "--out", "p", "--jobs", "7x"}, CompileTarget::Spirv, 7},
      {{"in", "--out", "p", "--jobs", "2", "--jobs", "9"}, CompileTarget::Spirv, 9},
  };
  for (const Case& c : cases) {
    PackOptionsResult parsed = parsePackOptions(c.args, 4);
    // The settings mean something only when parsing succeeded, so a refused row ends the test
    // here.
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(parsed.settings.target, c.target);
    EXPECT_EQ(parsed.settings.jobs, c.jobs);
    EXPECT_EQ(parsed.settings.folder, "in");
    EXPECT_EQ(parsed.settings.outFile, "p");
  }
  // The first "--out" is taken by position; the rest then read as pairs: out a, out b, dxc x, dxc
  // y. The later of each pair replaces the earlier, leaving b and y.
  std::vector<std::string_view> args = {"--out", "--out", "a", "--out", "b", "--dxc", "x", "--dxc", "y"};
  PackOptionsResult parsed = parsePackOptions(args, 4);
  ASSERT_TRUE(parsed.ok) << parsed.message;
  EXPECT_EQ(parsed.settings.folder, "--out");  // the first argument is always the folder
  EXPECT_EQ(parsed.settings.outFile, "b");
  EXPECT_EQ(parsed.settings.dxcFolder, "y");
  EXPECT_EQ(parsed.settings.cache.folder, "");
  EXPECT_EQ(parsed.settings.cache.limit, std::nullopt) << "the folder's, else the default";

  // `--no-cache` stands between the other cache options to show that it only sets the off flag:
  // the folder before it and the limit after it are both kept.
  args = {"in", "--cache", "c", "--out", "p", "--no-cache", "--cache-limit", "10K"};
  parsed = parsePackOptions(args, 4);
  ASSERT_TRUE(parsed.ok) << parsed.message;
  EXPECT_EQ(parsed.settings.cache.folder, "c");
  EXPECT_TRUE(parsed.settings.cache.off);
  // The K suffix counts in units of 1024, so "10K" is 10 shifted left by 10, or 10240.
  EXPECT_EQ(parsed.settings.cache.limit, 10u << 10);
  EXPECT_STREQ(packTargetWord(CompileTarget::Dxil), "dxil");
  // Spirv has two accepted spellings on the command line but is written back as "spv".
  EXPECT_STREQ(packTargetWord(CompileTarget::Spirv), "spv");
}

}  // namespace
}  // namespace quillwork
