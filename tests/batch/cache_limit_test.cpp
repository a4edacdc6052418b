// The compile cache's limit: the sizes "--cache-limit" and `quillwork cache
// limit` take, and the limit kept in the cache folder.
#include "batch/cache_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every accepted text is checked for its exact value: a bare number counts bytes, and K, M, G or
// T, in either case and with or without "iB", multiplies by a power of 1024. Leading zeros do not
// matter, so "007" is 7.
TEST(ParseByteSize, AcceptsBytesAndBinaryUnits) {
  struct Case {
    const char* text;
    uint64_t bytes;
  };
  // The last two cases sit at the upper edge: UINT64_MAX itself, and 16777215T, which is (2^24 -
  // 1) * 2^40 and so the largest whole number of T that 64 bits hold.
  for (const Case& c : {Case{"0", 0}, Case{"1", 1}, Case{"2048", 2048}, Case{"1K", 1024}, Case{"1k", 1024},
                        Case{"1KiB", 1024}, Case{"1kib", 1024}, Case{"3M", 3u << 20}, Case{"3MiB", 3u << 20},
                        Case{"2G", uint64_t(2) << 30}, Case{"2GiB", uint64_t(2) << 30}, Case{"1T", uint64_t(1) << 40},
                        Case{"007", 7}, Case{"18446744073709551615", UINT64_MAX},
                        Case{"16777215T", uint64_t(16777215) << 40}}) {
    std::optional<uint64_t> parsed = parseByteSize(c.text);
    // Fatal, because the next line dereferences the optional, which must not be empty then.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.bytes) << c.text;
  }
}

TEST(ParseByteSize, RejectsEverythingElse) {
  // The last three texts each come to exactly 2^64, as plain bytes, as 2^24 T and as 2^34 G. A
  // product that wrapped round would give 0 instead of a refusal.
  for (const char* text : {"", "G", "-1", "+1", " 1", "1 ", "1 G", "1.5G", "1KB", "1B", "1X", "1Gi", "0x10",
                           "18446744073709551616", "16777216T", "17179869184G"}) {
    EXPECT_FALSE(parseByteSize(text)) << '"' << text << '"';
  }
}

TEST(ByteSizeText, ThreeDigitsAtMostInPowersOf1024) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // 17 * 1024 + 300 bytes is 17.29 KiB, shown with one decimal as 17.3. One byte under a MiB stays
  // in KiB and rounds up to 1024, so the unit is chosen before the rounding.
  for (const Case& c : {Case{0, "0 bytes"}, Case{1, "1 byte"}, Case{1023, "1023 bytes"}, Case{1024, "1 KiB"},
                        Case{1536, "1.5 KiB"}, Case{17 * 1024 + 300, "17.3 KiB"}, Case{uint64_t(2) << 30, "2 GiB"},
                        Case{(uint64_t(5) << 30) + (uint64_t(1) << 29), "5.5 GiB"}, Case{(1u << 20) - 1, "1024 KiB"},
                        Case{uint64_t(300) << 40, "300 TiB"}, Case{UINT64_MAX, "16 EiB"}}) {
    EXPECT_EQ(byteSizeText(c.bytes), c.text) << c.bytes;
  }
}

TEST(RefusedCacheLimit, RefusesWhatIsNoSizeAndASizeOfNothing) {
  struct Case {
    const char* text;
    const char* refusal;
  };
  // An empty refusal means the limit is accepted. Zero does parse as a size, so it gets a message
  // of its own, which repeats the text as typed ("0G", not "0").
  for (const Case& c : {
           Case{"1", ""},
           Case{"10G", ""},
           Case{"lots", "bad cache limit lots\n"},
           Case{"", "bad cache limit \n"},
           Case{"0", "a cache limit of 0 would empty the cache after every run; to empty it once, run quillwork "
                     "cache empty\n"},
           Case{"0G", "a cache limit of 0G would empty the cache after every run; to empty it once, run quillwork "
                      "cache empty\n"},
       }) {
    EXPECT_EQ(refusedCacheLimit(c.text), c.refusal) << c.text;
  }
}

TEST(FolderCacheLimit, IsWhatWasSetAndNoneForAFileThatDoesNotRead) {
  TempDir dir;
  std::string warning, error;
  EXPECT_EQ(folderCacheLimit(dir / "cache", warning), std::nullopt) << "no folder";
  // A folder without a limit is the ordinary case: the default applies and no warning is given.
  EXPECT_EQ(effectiveCacheLimit(std::nullopt, dir / "cache", warning), kDefaultCacheLimit);
  EXPECT_EQ(warning, "");

  ASSERT_TRUE(setFolderCacheLimit(dir / "cache", "10G", error)) << error;
  // The file keeps the text as it was given, not the number of bytes.
  EXPECT_EQ(test::readFile(dir / "cache" / "limit"), "10G\n");
  EXPECT_EQ(folderCacheLimit(dir / "cache", warning), uint64_t(10) << 30);
  EXPECT_EQ(effectiveCacheLimit(std::nullopt, dir / "cache", warning), uint64_t(10) << 30);
  EXPECT_EQ(effectiveCacheLimit(uint64_t(5), dir / "cache", warning), 5u) << "the asked limit wins";
  EXPECT_EQ(warning, "");

  // Another platform's line end is no damage.
  ASSERT_TRUE(test::writeFile(dir / "cache" / "limit", "3M\r\n"));
  EXPECT_EQ(folderCacheLimit(dir / "cache", warning), uint64_t(3) << 20);

  // In turn: nothing at all, no size, a size of zero, and two sizes on one line.
  for (const char* damaged : {"", "lots\n", "0\n", "10G 20G\n"}) {
    ASSERT_TRUE(test::writeFile(dir / "cache" / "limit", damaged));
    // Emptied on each round, or the warning left by the round before would satisfy the check
    // below.
    warning.clear();
    EXPECT_EQ(effectiveCacheLimit(std::nullopt, dir / "cache", warning), kDefaultCacheLimit) << damaged;
    EXPECT_EQ(warning, "the compile cache's limit file " + (dir / "cache" / "limit").string() + " does not hold a size");
  }
}

TEST(FolderCacheLimit, SettingOneWhereAFileHoldsTheFolderFails) {
  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "file", "not a folder"));
  std::string error;
  EXPECT_FALSE(setFolderCacheLimit(dir / "file" / "cache", "1G", error));
  // rfind from position 0 matches only at the start, so this tests the prefix; the system's own
  // words after it differ by platform.
  EXPECT_EQ(error.rfind("cannot create " + (dir / "file" / "cache").string() + ": ", 0), 0u) << error;
}

}  // namespace
}  // namespace quillwork
