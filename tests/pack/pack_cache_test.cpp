// The compile cache in the pack command, end to end: the built quillwork with
// the stand-in DXC, whose journal lists every compile it was asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/cache_entries.h"
#include "support/dxc_standin.h"
#include "support/hostile_files.h"
#include "support/process.h"
#include "support/results_table.h"
#include "support/standin_shaders.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::standinPixelShader;
using test::standinVertexShader;
using test::TempDir;
using test::writeFile;

// Runs the built program over the same four shader files, with different cache options, and judges
// each run by its exit code, its output, the pack's bytes and the number of compiles it caused.
// Each test works in its own temporary folder, which holds inputs, cache, packs and journal. State
// passes from one run to the next through the cache folder, so the order of runs within a test
// matters. The compile count describes the latest run alone and has to be checked before the next
// one starts.
class PackCache : public ::testing::Test {
 protected:
  void SetUp() override {
    add("a.fxo", standinPixelShader());
    // The cache tests count four separate entries, so this shader must differ in content from
    // a.fxo, not just in file name.
    add("b.fxo", standinPixelShader("", "b"));
    add("v.fxo", standinVertexShader());
    // A shader that fails to compile is part of every run: packs still exit 0 and list it as a
    // failure.
    add("fails.fxo", standinPixelShader("fail"));
  }

  fs::path in() const { return dir / "in"; }
  fs::path cache() const { return dir / "cache"; }
  fs::path pack(const std::string& name) const { return dir / (name + ".qwsp"); }
  fs::path journal() const { return dir / "journal.txt"; }

  // A failed assertion leaves only this function, so SetUp goes on to the next file, but the test
  // body is then not run.
  void add(const std::string& name, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(writeFile(in() / name, bytes)); }

  // Runs `quillwork command` over in() with the stand-in; `compiles` then
  // counts the compiles it asked for.
  ProcessResult quillwork(std::vector<std::string> args, ProcessOptions process = {}) {
    std::error_code ignored;
    // Without this, compiles of an earlier run would be counted again. The first run has no
    // journal to remove, hence the ignored error.
    fs::remove(journal(), ignored);
    // Goes in after the command word, so args must not be empty: {"pack", "--out", p} becomes
    // pack, the input folder, --dxc, its folder, --jobs, 2, --out, p.
    args.insert(args.begin() + 1, {in().string(), "--dxc", test::kStandinDir, "--jobs", "2"});
    process.env.emplace_back("QW_STANDIN_JOURNAL", journal().string());
    ProcessResult result = test::runQuillwork(args, process);
    compiles = test::readJournal(journal()).size();
    return result;
  }
  // With no --target among the options the pack is SPIR-V, which is one compile for each of the
  // four inputs.
  ProcessResult packInto(const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> args = {"pack", "--out", pack(name).string()};
    args.insert(args.end(), options.begin(), options.end());
    return quillwork(args);
  }

  TempDir dir;
  size_t compiles = 0;
};

TEST_F(PackCache, ASecondPackCompilesNothingAndWritesTheSamePack) {
  ProcessResult none = packInto("none", {"--no-cache"});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(compiles, 4u);
  ProcessResult cold = packInto("cold", {"--cache", cache().string()});
  ASSERT_EQ(cold.exitCode, 0) << cold.err;
  EXPECT_EQ(compiles, 4u);
  ProcessResult warm = packInto("warm", {"--cache", cache().string()});
  ASSERT_EQ(warm.exitCode, 0) << warm.err;
  EXPECT_EQ(compiles, 0u) << "the failure is kept too";

  std::string expected = readFile(pack("none"));
  // Two empty files would compare equal below and prove nothing.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(readFile(pack("cold")), expected);
  EXPECT_EQ(readFile(pack("warm")), expected);
  // The cache's line comes between the banner and the summary, whose
  // failure lines stay last.
  struct Case {
    const ProcessResult* result;
    const char* line;
  };
  for (const Case& c : {Case{&none, "Compile cache: off"}, Case{&cold, "Compile cache: SPIR-V 0 hits, 4 misses"},
                        Case{&warm, "Compile cache: SPIR-V 4 hits, 0 misses"}}) {
    std::vector<std::string> lines = test::splitLines(c.result->out);
    // Banner, cache line, summary and the single failing shader make four lines.
    ASSERT_EQ(lines.size(), 4u) << c.result->out;
    EXPECT_EQ(lines[1], c.line);
    // rfind with start 0 can only match at the beginning, so this is a prefix test.
    EXPECT_EQ(lines[2].rfind("Pack ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("  fails (spirv): ", 0), 0u) << lines[3];
  }
}

// A FIFO where an entry belongs, put there by anyone who can write a shared
// cache, is a miss for a pack too, never a wait for a writer.
TEST_F(PackCache, AFifoAtAnEntryNameIsAMissNotAWait) {
  ProcessResult cold = packInto("cold", {"--cache", cache().string()});
  ASSERT_EQ(cold.exitCode, 0) << cold.err;
  std::vector<fs::path> entries = test::cacheEntryFiles(cache());
  ASSERT_EQ(entries.size(), 4u);
  std::string whyNot;
  for (const fs::path& entry : entries) {
    if (!test::makeSpecialNode(entry, test::SpecialNode::Fifo, whyNot)) GTEST_SKIP() << whyNot;
  }
  ProcessResult r = packInto("fifo", {"--cache", cache().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A FIFO in place of an entry brings no warning either.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(compiles, 4u);
  EXPECT_EQ(test::splitLines(r.out).at(1), "Compile cache: SPIR-V 0 hits, 4 misses");
  EXPECT_EQ(readFile(pack("fifo")), readFile(pack("cold")));
  EXPECT_EQ(test::cacheEntryFiles(cache()), entries) << "each FIFO was replaced by an entry";
}

TEST_F(PackCache, PacksFindTheEntriesARunLeft) {
  ProcessResult run =
      quillwork({"run", "--out", (dir / "out").string(), "--cache", cache().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Four inputs for two targets, DXIL and SPIR-V, give eight compiles, and each pack below needs
  // four of them.
  EXPECT_EQ(compiles, 8u);
  for (const char* target : {"dxil", "spirv"}) {
    ProcessResult r = packInto(target, {"--target", target, "--cache", cache().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(compiles, 0u) << target;
  }
}

TEST_F(PackCache, TheLimitAndTheWarningApplyToPacksToo) {
  ProcessResult trimmed = packInto("trimmed", {"--cache", cache().string(), "--cache-limit", "1"});
  ASSERT_EQ(trimmed.exitCode, 0) << trimmed.err;
  EXPECT_EQ(compiles, 4u);
  // The limit of 1 leaves room for no entry, yet the pack itself succeeds.
  EXPECT_EQ(test::cacheEntryFiles(cache()).size(), 0u) << "trimmed to nothing after the pack";

  // A regular file as the parent keeps the cache folder from being created, whatever rights the
  // user has.
  ASSERT_TRUE(writeFile(dir / "file", "not a folder"));
  fs::path folder = dir / "file" / "cache";
  ProcessResult unwritable = packInto("unwritable", {"--cache", folder.string()});
  ASSERT_EQ(unwritable.exitCode, 0) << unwritable.err;
  std::vector<std::string> lines = test::splitLines(unwritable.err);
  // One warning for the whole run, not one for each entry that could not be stored.
  ASSERT_EQ(lines.size(), 1u) << unwritable.err;
  EXPECT_EQ(lines[0].rfind("warning: compile cache " + platform::narrowFromPath(folder) + " cannot be written (", 0),
            0u)
      << lines[0];
  EXPECT_EQ(readFile(pack("unwritable")), readFile(pack("trimmed")));
}

}  // namespace
}  // namespace quillwork
