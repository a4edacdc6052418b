/*
 * Builds small folders on disk and checks which entries listContainers returns, in which of its
 * two orders, and what error text a failed listing carries. The fixture owns a temporary folder
 * and a helper that lists it and reduces the result to bare names, so a test only adds files and
 * compares string vectors. The error test stands apart from the fixture, because that helper
 * expects every listing to succeed.
 */
#include "batch/container_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

class ContainerListingTest : public ::testing::Test {
 protected:
  // Lists the folder afresh at each call, so a test can add entries between two calls. The checks
  // are EXPECT, since a fatal gtest assertion does not compile in a function that returns a value.
  std::vector<std::string> names(ListingOrder order = ListingOrder::ByName) {
    ContainerListing listed = listContainers(dir.path(), order);
    EXPECT_TRUE(listed.ok) << listed.error;
    std::vector<std::string> out;
    for (const ContainerFile& file : listed.files) {
      EXPECT_EQ(file.path, dir.path() / (file.name + ".fxo"));
      out.push_back(file.name);
    }
    return out;
  }
  TempDir dir;
};

TEST_F(ContainerListingTest, OnlyRegularFilesWithTheExactExtension) {
  writeFile(dir / "a.fxo", "x");
  writeFile(dir / "b.FXO", "x");
  writeFile(dir / "notes.txt", "x");
  // A name that is only a leading dot and letters has no extension for std::filesystem: ".fxo" is
  // all stem.
  writeFile(dir / ".fxo", "x");
  writeFile(dir / "d.fxo.bak", "x");
  fs::create_directory(dir / "c.fxo");
  writeFile(dir / "c.fxo" / "inner.fxo", "x");
  EXPECT_EQ(names(), (std::vector<std::string>{"a"}));
  // Windows creates symbolic links only with a privilege, Wine not at all.
  std::error_code linkError;
  fs::create_symlink(dir / "a.fxo", dir / "linked.fxo", linkError);
  // The second link is tried only after the first succeeded, so linkError keeps the first failure.
  // Its target does not exist, so it must stay out of the list, while "linked" leads to a regular
  // file and counts.
  if (!linkError) fs::create_symlink(dir / "missing", dir / "dangling.fxo", linkError);
  if (linkError) GTEST_SKIP() << "no symbolic links here: " << linkError.message();
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "linked"}));
}

// No two names differ in case alone: Windows keeps such names as one file.
TEST_F(ContainerListingTest, OrderIsByNameBytesOrByWholeFileName) {
  // In byte order 'Z' (0x5A) precedes 'a' (0x61), and 0xC3 comes last only when bytes compare as
  // unsigned.
  for (const char* name : {"xaby", "AB", "cab", "b", "a", "ab_long", "\xC3\xA9", "Z", "a-b"}) writeFile(dir / (std::string(name) + ".fxo"), "x");
  EXPECT_EQ(names(), (std::vector<std::string>{"AB", "Z", "a", "a-b", "ab_long", "b", "cab", "xaby", "\xC3\xA9"}));
  // By whole file name "a-b.fxo" comes before "a.fxo".
  EXPECT_EQ(names(ListingOrder::ByPath),
            (std::vector<std::string>{"AB", "Z", "a-b", "a", "ab_long", "b", "cab", "xaby", "\xC3\xA9"}));
}

TEST(ContainerListingErrors, MissingFolderNamesPathAndReason) {
  TempDir dir;
  ContainerListing listed = listContainers(dir / "absent");
  EXPECT_FALSE(listed.ok);
  EXPECT_EQ(listed.error, "cannot list " + (dir / "absent").string() + ": No such file or directory\n");
  writeFile(dir / "file", "x");
  listed = listContainers(dir / "file");
  EXPECT_EQ(listed.error, "cannot list " + (dir / "file").string() + ": Not a directory\n");
}

}  // namespace
}  // namespace quillwork
