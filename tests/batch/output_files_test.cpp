#include "batch/output_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

TEST(OutputFile, WritesRawBytesAndTruncates) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(writeOutputFile(dir / "f.bin", std::string_view("long old content\r\n"), &error));
  ASSERT_TRUE(writeOutputFile(dir / "f.bin", std::string_view("a\r\nb\n\0c", 7), &error));
  EXPECT_EQ(readFile(dir / "f.bin"), std::string("a\r\nb\n\0c", 7));
  ASSERT_TRUE(writeOutputFile(dir / "empty.bin", std::string_view(), &error));
  EXPECT_TRUE(fs::exists(dir / "empty.bin"));
}

TEST(OutputFile, FailureNamesThePath) {
  TempDir dir;
  fs::create_directory(dir / "taken");
  std::string error;
  EXPECT_FALSE(writeOutputFile(dir / "taken", std::string_view("x"), &error));
  EXPECT_EQ(error, "cannot write " + (dir / "taken").string());
}

}  // namespace
}  // namespace quillwork
