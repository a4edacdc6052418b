#include "batch/output_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/process.h"
#include "support/small_file_system.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFile, WritesRawBytesAndReplaces) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(writeOutputFile(dir / "f.bin", std::string_view("long old content\r\n"), &error));
  ASSERT_TRUE(writeOutputFile(dir / "f.bin", std::string_view("a\r\nb\n\0c", 7), &error));
  EXPECT_EQ(readFile(dir / "f.bin"), std::string("a\r\nb\n\0c", 7));
  ASSERT_TRUE(writeOutputFile(dir / "empty.bin", std::string_view(), &error));
  EXPECT_TRUE(fs::exists(dir / "empty.bin"));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"empty.bin", "f.bin"}));
}

TEST(OutputFile, FailureNamesThePathAndTheReason) {
  TempDir dir;
  fs::create_directory(dir / "taken");
  ASSERT_TRUE(test::writeFile(dir / "taken" / "inside", "x"));
  std::string error;
  EXPECT_FALSE(writeOutputFile(dir / "taken", std::string_view("x"), &error));
  EXPECT_EQ(error.rfind("cannot write " + (dir / "taken").string() + ": ", 0), 0u) << error;
  EXPECT_GT(error.size(), ("cannot write " + (dir / "taken").string() + ": ").size());
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken"});
}

// The file a reader finds is the old one or the new one whole: a disk that
// fills up during the write leaves the old file and nothing else.
TEST(OutputFile, FullDiskKeepsThePreviousFileAndLeavesNoPart) {
  test::SmallFileSystem disk(1 << 20);
  if (!disk.available()) GTEST_SKIP() << disk.whyNot();
  fs::create_directory(disk / "out");
  ASSERT_TRUE(test::writeFile(disk / "out" / "a.spv", "previous"));
  ASSERT_TRUE(disk.fillLeaving(8192));
  std::string error;
  EXPECT_FALSE(writeOutputFile(disk / "out" / "a.spv", std::string(64 * 1024, 'n'), &error));
  EXPECT_EQ(error, "cannot write " + (disk / "out" / "a.spv").string() + ": No space left on device");
  EXPECT_EQ(readFile(disk / "out" / "a.spv"), "previous");
  EXPECT_EQ(namesIn(disk / "out"), std::vector<std::string>{"a.spv"});
}

// Writing by rename replaces a link at the name; the file it points to, which
// may be anyone's, is not written through it.
TEST(OutputFile, SymbolicLinkAtTheNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "elsewhere.bin", "not ours"));
  std::error_code code;
  fs::create_symlink(dir / "elsewhere.bin", dir / "link.bin", code);
  if (code) GTEST_SKIP() << "cannot make a symbolic link here: " << code.message();
  std::string error;
  ASSERT_TRUE(writeOutputFile(dir / "link.bin", std::string_view("ours"), &error)) << error;
  EXPECT_FALSE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(readFile(dir / "link.bin"), "ours");
  EXPECT_EQ(readFile(dir / "elsewhere.bin"), "not ours");
}

// A rerun that makes the same bytes leaves the file as it is (its time
// too); other bytes replace it, and a link at the name is replaced even when
// what it points to holds the bytes.
TEST(OutputFile, TheSameBytesLeaveTheFileOtherBytesReplaceIt) {
  TempDir dir;
  std::string error;
  // A short file, and one of several blocks of the comparison that differs
  // from the new bytes in its last byte only.
  std::string longSame(200 * 1024, 'a');
  std::string longOther = longSame;
  longOther.back() = 'b';
  for (const auto& [same, other] : {std::pair<std::string, std::string>{"same", "samf"}, {longSame, longOther}}) {
    ASSERT_TRUE(writeOutputFile(dir / "f.bin", same, &error)) << error;
    const fs::file_time_type hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(dir / "f.bin", hourAgo);
    auto sinceHourAgo = [&] { return fs::last_write_time(dir / "f.bin") - hourAgo; };

    ASSERT_TRUE(writeOutputFile(dir / "f.bin", same, &error)) << error;
    EXPECT_LT(sinceHourAgo(), std::chrono::seconds(1)) << "the same " << same.size() << " bytes were written again";
    ASSERT_TRUE(writeOutputFile(dir / "f.bin", other, &error)) << error;
    EXPECT_GT(sinceHourAgo(), std::chrono::minutes(30)) << "other bytes did not replace the file";
    EXPECT_EQ(readFile(dir / "f.bin"), other);
  }

  ASSERT_TRUE(test::writeFile(dir / "elsewhere.bin", "same"));
  std::error_code code;
  fs::create_symlink(dir / "elsewhere.bin", dir / "link.bin", code);
  if (code) GTEST_SKIP() << "cannot make a symbolic link here: " << code.message();
  ASSERT_TRUE(writeOutputFile(dir / "link.bin", std::string_view("same"), &error)) << error;
  EXPECT_FALSE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(readFile(dir / "link.bin"), "same");
}

// A text given in pieces is the file the pieces make one after another:
// written so, and so compared with a file already there, across the blocks
// the comparison reads and the writes gather.
TEST(OutputFile, PiecesMakeOneText) {
  TempDir dir;
  std::string error;
  std::string whole;
  std::vector<std::string> lines;
  for (int i = 0; i < 30000; ++i)
    lines.push_back("line " + std::to_string(i) + (i % 7 == 0 ? std::string(300, 'x') : "") + "\n");
  lines.push_back(std::string(300 * 1024, 'y'));  // one piece larger than a gathered write
  for (const std::string& line : lines) whole += line;
  std::vector<std::span<const uint8_t>> pieces;
  for (const std::string& line : lines) pieces.emplace_back(reinterpret_cast<const uint8_t*>(line.data()), line.size());

  ASSERT_TRUE(writeOutputFile(dir / "f.txt", pieces, &error)) << error;
  EXPECT_EQ(readFile(dir / "f.txt"), whole);

  const fs::file_time_type hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(dir / "f.txt", hourAgo);
  ASSERT_TRUE(writeOutputFile(dir / "f.txt", pieces, &error)) << error;
  EXPECT_LT(fs::last_write_time(dir / "f.txt") - hourAgo, std::chrono::seconds(1)) << "the same text was written again";

  lines[29000].back() = '!';
  pieces[29000] = {reinterpret_cast<const uint8_t*>(lines[29000].data()), lines[29000].size()};
  ASSERT_TRUE(writeOutputFile(dir / "f.txt", pieces, &error)) << error;
  whole.clear();
  for (const std::string& line : lines) whole += line;
  EXPECT_EQ(readFile(dir / "f.txt"), whole);
}

TEST(OutputFile, TextGetsThePlatformsLineEnds) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(writeTextOutputFile(dir / "t.tsv", "a\tb\nc\n", &error)) << error;
#if defined(_WIN32)
  EXPECT_EQ(readFile(dir / "t.tsv"), "a\tb\r\nc\r\n");
#else
  EXPECT_EQ(readFile(dir / "t.tsv"), "a\tb\nc\n");
#endif
}

TEST(TemporaryFileName, IsShortAndNewAtEachCall) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    std::string name = temporaryFileName();
    EXPECT_EQ(name.size(), 11u) << name;
    EXPECT_EQ(name.rfind(".qw", 0), 0u) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u);
}

// A process that dies half-way through a write leaves the previous file and
// nothing beside it: the system itself disposes of the new file.
TEST(ReplacementFile, ProcessKilledWhileWritingLeavesNothingBehind) {
  TempDir dir;
  fs::path path = dir / "p.qwsp";
  ASSERT_TRUE(test::writeFile(path, "previous"));
  auto writeHalfAndDie = [&] {
    platform::ReplacementFile file;
    std::string reason;
    std::vector<uint8_t> half(1 << 20, 7);
    if (!file.create(path, temporaryFileName, reason) || !file.write(half, reason)) std::_Exit(1);
    test::killThisProcess();
  };
  EXPECT_EXIT(writeHalfAndDie(), test::killedByKillThisProcess, "");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"p.qwsp"});
  EXPECT_EQ(readFile(path), "previous");
}

TEST(ReplacementFile, UncommittedFileIsDiscarded) {
  TempDir dir;
  {
    platform::ReplacementFile file;
    std::string reason;
    ASSERT_TRUE(file.create(dir / "a.bin", temporaryFileName, reason)) << reason;
    ASSERT_TRUE(file.write(std::vector<uint8_t>{1, 2, 3}, reason)) << reason;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quillwork
