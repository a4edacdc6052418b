// The output tree: one lock routine for every command, nothing made by a
// refused batch, the temporaries of a killed writer swept by the next one,
// a staged tree that leaves its folder as it was unless committed, and a
// full disk said once.
#include "batch/output_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "batch/output_files.h"
#include "support/process.h"
#include "support/small_file_system.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

std::set<std::string> namesUnder(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code code;
  for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
    names.insert(it->path().lexically_relative(folder).generic_string());
  return names;
}

class OutputTreeTest : public ::testing::Test {
 protected:
  OutputLayout layout(bool staged = false) const {
    return {platform::narrowFromPath(dir / "out"), {"failed", "dxil"}, staged};
  }
  MessageSink sink() {
    return [this](std::string_view text) { said.emplace_back(text); };
  }

  TempDir dir;
  std::vector<std::string> said;
};

TEST_F(OutputTreeTest, RefusalsNameTheirCauseAndMakeNothing) {
  std::string error;
  EXPECT_FALSE(OutputTree({"", {}}, sink()).hold(error));
  EXPECT_EQ(error, "--out missing\n");

  ASSERT_TRUE(writeFile(dir / "out", "a file where the folder would be"));
  EXPECT_FALSE(OutputTree(layout(), sink()).hold(error));
  EXPECT_EQ(error, "cannot create " + platform::narrowFromPath(dir / "out" / "failed") + ": " +
                       std::make_error_code(std::errc::not_a_directory).message() + "\n");
  fs::remove(dir / "out");

  // A lock file that is no file is refused, whichever command meets it.
  fs::create_directories(dir / "out" / kOutputLockFileName);
  EXPECT_FALSE(OutputTree(layout(), sink()).hold(error));
  EXPECT_EQ(error, "cannot create " + platform::narrowFromPath(dir / "out" / kOutputLockFileName) +
                       ": not a regular file\n");
  EXPECT_FALSE(OutputTree(layout(true), sink()).hold(error));
  EXPECT_EQ(error, "cannot create " + platform::narrowFromPath(dir / "out" / kOutputLockFileName) +
                       ": not a regular file\n");
  EXPECT_EQ(namesUnder(dir / "out"), std::set<std::string>{std::string(kOutputLockFileName)});
  fs::remove(dir / "out" / kOutputLockFileName);

  OutputTree holder(layout(), sink());
  ASSERT_TRUE(holder.hold(error)) << error;
  EXPECT_TRUE(fs::is_directory(dir / "out" / "dxil"));
  fs::remove(dir / "out" / "dxil");
  for (bool staged : {false, true}) {
    EXPECT_FALSE(OutputTree(layout(staged), sink()).hold(error));
    EXPECT_EQ(error, "another run is writing into " + layout().folder + "\n");
    EXPECT_FALSE(fs::exists(dir / "out" / "dxil")) << "nothing is made in a folder another batch holds";
  }
  EXPECT_TRUE(said.empty());
}

// Only the tool's own temporaries go, and only from the folders it holds.
TEST_F(OutputTreeTest, HoldingSweepsTheTemporariesOfAKilledWriter) {
  for (const char* name : {"out/.qw0123abcd", "out/dxil/.qwdeadbeef", "out/dxil/a.dxil", "out/dxil/.qw0123", "out/other/.qw0123abcd",
                           "out/.qwDEADBEEF"})
    ASSERT_TRUE(writeFile(dir / name, "x"));
  EXPECT_TRUE(isTemporaryFileName(temporaryFileName()));
  std::string error;
  OutputTree tree(layout(), sink());
  ASSERT_TRUE(tree.hold(error)) << error;
  EXPECT_EQ(namesUnder(dir / "out"),
            (std::set<std::string>{".qwDEADBEEF", std::string(kOutputLockFileName), "dxil", "dxil/.qw0123",
                                   "dxil/a.dxil", "failed", "other", "other/.qw0123abcd"}));
  EXPECT_TRUE(tree.heldEarlier("dxil", "a.dxil"));
  EXPECT_FALSE(tree.heldEarlier("dxil", ".qwdeadbeef"));
}

// Staged files and removals wait for commit: without it the folder is as it
// was, the folders the tree made gone too; with it, a file merged again
// onto a link to itself leaves no temporary name behind.
TEST_F(OutputTreeTest, StagedTreeLeavesTheFolderAsItWasUnlessCommitted) {
  std::string error;
  {
    OutputTree tree(layout(true), sink());
    ASSERT_TRUE(tree.hold(error)) << error;
    EXPECT_TRUE(tree.write("dxil", "a.dxil", std::string_view("new")));
  }
  EXPECT_FALSE(fs::exists(dir / "out"));

  ASSERT_TRUE(writeFile(dir / "out" / "failed" / "old.txt", "old"));
  ASSERT_TRUE(writeFile(dir / "shard" / "a.dxil", "object"));
  platform::FolderReader shard;
  ASSERT_TRUE(shard.open(dir / "shard", error)) << error;
  for (int round = 0; round < 2; ++round) {
    OutputTree tree(layout(true), sink());
    ASSERT_TRUE(tree.hold(error)) << error;
    platform::RegularFileRead read = shard.read("a.dxil", 1024);
    ASSERT_EQ(read.status, platform::RegularFileRead::Status::Ok);
    EXPECT_TRUE(tree.place("dxil", "a.dxil", shard, "a.dxil", read));
    tree.removeEarlier("failed", "old.txt");
    EXPECT_EQ(fs::exists(dir / "out" / "failed" / "old.txt"), round == 0) << "removed only at commit";
    EXPECT_TRUE(tree.commit());
  }
  EXPECT_EQ(namesUnder(dir / "out"), (std::set<std::string>{"dxil", "dxil/a.dxil", "failed"}));
#if !defined(_WIN32)
  EXPECT_EQ(fs::hard_link_count(dir / "shard" / "a.dxil"), 2u);
#endif
  EXPECT_TRUE(said.empty());
}

// Thousands of files that cannot be written for one reason are ten
// messages and a count, not a line each.
TEST_F(OutputTreeTest, AFullDiskIsSaidInAFewLines) {
  test::SmallFileSystem disk(256 << 10);
  if (!disk.available()) GTEST_SKIP() << disk.whyNot();
  std::string error;
  OutputTree tree({platform::narrowFromPath(disk / "out"), {"dxil"}}, sink());
  ASSERT_TRUE(tree.hold(error)) << error;
  ASSERT_TRUE(disk.fillLeaving(0));
  std::vector<std::string> expected;
  for (int i = 0; i < 25; ++i) {
    std::string name = std::to_string(i) + ".dxil";
    EXPECT_FALSE(tree.write("dxil", name, std::string(8192, 'x')));
    if (i < 10)
      expected.push_back("cannot write " + platform::narrowFromPath(disk / "out" / "dxil" / name) +
                         ": No space left on device");
  }
  EXPECT_EQ(tree.failures(), 25u);
  tree.release();
  expected.push_back("cannot write 15 more files: No space left on device");
  EXPECT_EQ(said, expected);
}

}  // namespace
}  // namespace quillwork
