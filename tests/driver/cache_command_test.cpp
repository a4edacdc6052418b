// `quillwork cache` through the built quillwork with the stand-in DXC: the
// totals after runs by several processes at once, the limit kept in the
// folder, emptying, and statistics that do not read.
#include "driver/cache_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/cache_entries.h"
#include "support/dxc_standin.h"
#include "support/process.h"
#include "support/standin_shaders.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::TempDir;

// The numbers of a "DXIL 1 hit, 2 misses; SPIR-V 3 hits, 4 misses" text.
CacheCounts countsIn(const std::string& text) {
  // Index 0 holds DXIL and index 1 SPIR-V. Each is searched for on its own, so text that lacks one
  // leaves that pair as constructed.
  CacheCounts counts;
  std::smatch match;
  // The optional endings accept the singular too, as in "1 hit" or "1 miss".
  if (std::regex_search(text, match, std::regex("DXIL ([0-9]+) hits?, ([0-9]+) miss(?:es)?"))) {
    counts.hits[0] = std::stoull(match[1]);
    counts.misses[0] = std::stoull(match[2]);
  }
  if (std::regex_search(text, match, std::regex("SPIR-V ([0-9]+) hits?, ([0-9]+) miss(?:es)?"))) {
    counts.hits[1] = std::stoull(match[1]);
    counts.misses[1] = std::stoull(match[2]);
  }
  return counts;
}

std::string lineStarting(const std::string& text, const std::string& start) {
  size_t at = text.find(start);
  // Without a newline after the match, the length computed from npos is huge and substr stops at
  // the end of the text. Text without the start gives an empty string, in which countsIn finds
  // nothing.
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

// Keeps the shaders, the outputs and the cache in one temporary folder per test. Nothing here
// creates the cache folder, because the first test needs to see it missing.
class CacheCommand : public ::testing::Test {
 protected:
  fs::path in() const { return dir / "in"; }
  fs::path cache() const { return dir / "cache"; }

  // The number goes into the shader as well as into its file name, so the shaders differ and none
  // hits the entry of another.
  void addShaders(int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(test::writeFile(in() / ("s" + std::to_string(i) + ".fxo"), test::standinPixelShader("", std::to_string(i))));
  }
  // Runs of one test share the cache folder but each names its own output folder, so what they
  // have in common is the cache.
  ProcessResult run(const std::string& out, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"run",   in().string(), "--dxc",  test::kStandinDir, "--out", (dir / out).string(),
                                     "--cache", cache().string(), "--jobs", "2"};
    args.insert(args.end(), options.begin(), options.end());
    return test::runQuillwork(args);
  }
  ProcessResult cacheCommand(std::vector<std::string> args) {
    // The command word goes first and the folder last, so {"limit", "1G"} becomes cache limit 1G
    // --cache <dir>.
    args.insert(args.begin(), "cache");
    args.insert(args.end(), {"--cache", cache().string()});
    return test::runQuillwork(args);
  }
  // Adds up the entry sizes from the disk, as a check on the totals the command prints.
  uint64_t entryBytes() const {
    uint64_t bytes = 0;
    for (const fs::path& entry : test::cacheEntryFiles(cache())) bytes += fs::file_size(entry);
    return bytes;
  }

  TempDir dir;
};

TEST_F(CacheCommand, ShowsTheFolderItsEntriesTheLimitAndTheCounts) {
  // No subcommand is given; asking about a folder that does not exist succeeds.
  ProcessResult before = cacheCommand({});
  ASSERT_EQ(before.exitCode, 0) << before.err;
  EXPECT_EQ(before.out, "Compile cache: " + cache().string() + " (not made yet: the first run that compiles makes it)\n");

  addShaders(3);
  // Three new shaders, each compiled for DXIL and SPIR-V, make 6 entries and 3 misses per target.
  ASSERT_EQ(run("first").exitCode, 0);
  // The filter picks only s1, which is already cached: one more hit per target and no new entry.
  ASSERT_EQ(run("second", {"--filter", "s1"}).exitCode, 0);
  ProcessResult shown = cacheCommand({"show"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(shown.out, "Compile cache: " + cache().string() + "\nEntries: 6 entries, " + std::to_string(entryBytes()) +
                           " bytes (" + byteSizeText(entryBytes()) +
                           ")\nLimit: 2 GiB, the default (quillwork cache limit <size> keeps one in the folder)\n"
                           "Since it was made: DXIL 1 hit, 3 misses; SPIR-V 1 hit, 3 misses\n");
}

// Four runs over one folder at once, each adding what it found to the
// folder's statistics: the totals are the sum of what each run said.
TEST_F(CacheCommand, TotalsAreRightAfterFourRunsAtOnce) {
  addShaders(24);
  std::vector<ProcessResult> results(4);
  std::vector<std::thread> runs;
  // Each thread writes only its own element of a vector that is already full size, so no lock is
  // needed. p is captured by value because the loop goes on changing it.
  for (size_t p = 0; p < results.size(); ++p)
    runs.emplace_back([&, p] { results[p] = run("out" + std::to_string(p)); });
  // All runs must have ended before the results and the folder's totals are read.
  for (std::thread& thread : runs) thread.join();
  CacheCounts sum;
  for (const ProcessResult& r : results) {
    ASSERT_EQ(r.exitCode, 0) << r.err;
    sum += countsIn(lineStarting(r.out, "Compile cache:"));
  }
  // How the lookups split into hits and misses depends on timing, but each run looks up all 24
  // shaders, so the DXIL sum is 96.
  EXPECT_EQ(sum.hits[0] + sum.misses[0], 4u * 24);
  ProcessResult shown = cacheCommand({});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(countsIn(lineStarting(shown.out, "Since it was made:")), sum) << shown.out;
  // 24 shaders for two targets make 48 entries, even if several runs compiled the same one at the
  // same time.
  EXPECT_NE(shown.out.find("Entries: 48 entries, " + std::to_string(entryBytes()) + " bytes"), std::string::npos)
      << shown.out;
}

// The limit kept in the folder holds for a run that asks for none, and a
// run that asks for another keeps it for itself only.
TEST_F(CacheCommand, TheFoldersLimitHoldsForARunWithoutCacheLimit) {
  addShaders(8);
  ASSERT_EQ(run("fill").exitCode, 0);
  uint64_t all = entryBytes();
  // Half the full size, so the cache cannot meet the limit without dropping entries.
  uint64_t limit = all / 2;
  ProcessResult set = cacheCommand({"limit", std::to_string(limit)});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(lineStarting(set.out, "Limit:"), "Limit: " + byteSizeText(limit) + ", kept in the folder");
  EXPECT_LE(entryBytes(), limit) << "trimmed to it at once";

  // Recompiles what the trim removed. Ending at the full size shows that the folder's smaller
  // limit was not applied to this run.
  ASSERT_EQ(run("again", {"--cache-limit", "1G"}).exitCode, 0);
  EXPECT_EQ(entryBytes(), all) << "a run's own limit, for itself";
  ASSERT_EQ(run("without").exitCode, 0);
  EXPECT_LE(entryBytes(), limit) << "the folder's limit, not the default";
  // Trimming to the limit must not empty the cache.
  EXPECT_GT(entryBytes(), 0u);
  // The folder's limit is still the one set above, not the 1G that a single run asked for.
  ProcessResult shown = cacheCommand({});
  EXPECT_NE(shown.out.find("\nLimit: " + byteSizeText(limit) + ", kept in the folder\n"), std::string::npos)
      << shown.out;
}

TEST_F(CacheCommand, EmptyRemovesEveryEntryAndKeepsTheLimitAndTheCounts) {
  addShaders(3);
  ASSERT_EQ(run("fill").exitCode, 0);
  ASSERT_EQ(cacheCommand({"limit", "1G"}).exitCode, 0);
  // Must be measured before emptying, since the expected message names the bytes removed.
  uint64_t bytes = entryBytes();
  ProcessResult emptied = cacheCommand({"empty"});
  ASSERT_EQ(emptied.exitCode, 0) << emptied.err;
  EXPECT_EQ(emptied.out, "Compile cache: " + cache().string() + "\nRemoved 6 entries, " + std::to_string(bytes) +
                             " bytes (" + byteSizeText(bytes) + ")\n");
  EXPECT_TRUE(test::cacheEntryFiles(cache()).empty());
  ProcessResult shown = cacheCommand({});
  EXPECT_NE(shown.out.find("Entries: 0 entries, 0 bytes (0 bytes)\nLimit: 1 GiB, kept in the folder\n"),
            std::string::npos)
      << shown.out;
  // The three misses per target from the first run outlive the entries they belong to.
  EXPECT_EQ(countsIn(lineStarting(shown.out, "Since it was made:")), countsIn("DXIL 0 hits, 3 misses; SPIR-V 0 hits, 3 misses"));
  // Every shader misses again, which shows the entries are really gone. This line counts the one
  // run; the folder's total would include the first run's misses.
  ProcessResult after = run("after");
  EXPECT_EQ(lineStarting(after.out, "Compile cache:"), "Compile cache: DXIL 0 hits, 3 misses; SPIR-V 0 hits, 3 misses");
}

TEST_F(CacheCommand, ADamagedStatisticsFileReadsAsZero) {
  addShaders(2);
  ASSERT_EQ(run("fill").exitCode, 0);
  // One file has a good first line but breaks off inside a field name, the other is no statistics
  // file at all. Both must be skipped without losing the counts of the good file beside them.
  ASSERT_TRUE(test::writeFile(cache() / "stats" / "00000000000000ff-0", "quillwork-cache-statistics 1\ndxil-hi"));
  ASSERT_TRUE(test::writeFile(cache() / "stats" / "00000000000000ff-1", "garbage"));
  ProcessResult shown = cacheCommand({});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(lineStarting(shown.out, "Since it was made:"),
            "Since it was made: DXIL 0 hits, 2 misses; SPIR-V 0 hits, 2 misses (2 statistics files did not read and count "
            "as none)");
  // Damaged statistics neither fail a later run nor make it print a warning. Its 2 hits per target
  // are added to the 2 misses already counted.
  ProcessResult next = run("next");
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(countsIn(lineStarting(cacheCommand({}).out, "Since it was made:")),
            countsIn("DXIL 2 hits, 2 misses; SPIR-V 2 hits, 2 misses"));
}

TEST_F(CacheCommand, RefusesWhatItDoesNotTake) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"cache", "clear"}, "unknown cache command clear\ncache [show|empty|limit <size>] [--cache <dir>]\n"},
      {{"cache", "limit"}, "cache limit <size> [--cache <dir>]\n"},
      {{"cache", "limit", "lots"}, "bad cache limit lots\n"},
      {{"cache", "limit", "0"},
       "a cache limit of 0 would empty the cache after every run; to empty it once, run quillwork cache empty\n"},
      {{"cache", "show", "--bogus"}, "unknown option --bogus\n"},
      {{"cache", "empty", "--cache"}, "unknown option --cache\n"},
  };
  // Wrong usage exits with 2 and prints only to standard error. The missing folder further down is
  // a failure of the command instead and exits with 1.
  for (const Case& c : cases) {
    ProcessResult r = test::runQuillwork(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(cache()));
  test::ProcessOptions nowhere;
  // With these variables unset and no --cache given, the command has nothing left to derive a
  // folder from.
  nowhere.unsetEnv = {"QUILLWORK_CACHE", "XDG_CACHE_HOME", "HOME", "LOCALAPPDATA"};
  ProcessResult r = test::runQuillwork({"cache"}, nowhere);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "no compile cache folder: name one with --cache, or set QUILLWORK_CACHE\n");
}

// The help lists the subcommands from their table, under the usage the
// command table gives, which is the table's own.
TEST_F(CacheCommand, HelpListsTheSubcommands) {
  ProcessResult r = test::runQuillwork({"cache", "--help"});
  ASSERT_EQ(r.exitCode, 0);
  // rfind with position 0 can match only at the start, so this checks that the output begins with
  // the usage line.
  EXPECT_EQ(r.out.rfind("Usage: quillwork " + cacheCommandUsage(), 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nSubcommands:\n" + cacheSubcommandLines() + "\nOptions:\n"), std::string::npos) << r.out;
  // The check above takes its text from the same table as the help; these fixed words also fail if
  // a subcommand goes missing from the table.
  for (const char* word : {"  show ", "  empty ", "  limit <size> "}) EXPECT_NE(r.out.find(word), std::string::npos);
  // --help after a subcommand prints the same page, and the size that limit otherwise needs may be
  // left out.
  EXPECT_EQ(test::runQuillwork({"cache", "limit", "--help"}).out, r.out);
}

}  // namespace
}  // namespace quillwork
