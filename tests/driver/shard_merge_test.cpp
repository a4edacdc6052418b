// run --shard K/N and merge, end to end through the built quillwork with the
// stand-in DXC: shards merged are one run, every container is in exactly one
// shard and stays there when others come, and merge refuses every set of
// folders that is not one split of one run, writing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/shard_manifest.h"
#include "support/dxc_standin.h"
#include "support/process.h"
#include "support/random_shaders.h"
#include "support/real_dxc.h"
#include "support/results_table.h"
#include "support/small_file_system.h"
#include "support/standin_shaders.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::readFile;
using test::TempDir;
using test::writeFile;

using test::filesUnder;

// Every file under a folder by its path under it, as it is.
std::map<std::string, std::string> filesOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::path& file : filesUnder(folder)) files[file.lexically_relative(folder).generic_string()] = readFile(file);
  return files;
}

// Every file of an output folder by its path under it, results.tsv with its
// time columns blanked, summary.json with its thread count and times, and
// report.html with its times and own folder blanked: what one run and a
// merge must write alike.
std::map<std::string, std::string> outputsOf(const fs::path& out) {
  std::map<std::string, std::string> outputs = filesOf(out);
  test::ResultsTable table = test::readResultsTable(out / "results.tsv");
  EXPECT_TRUE(table.ok) << table.error;
  std::string rows;
  for (test::Row& row : table.rows) {
    for (test::ResultsColumn time : {test::kTranslateMs, test::kDxilMs, test::kSpirvMs}) row[time] = "T";
    for (const std::string& field : row) rows += field + "\t";
    rows += "\n";
  }
  outputs["results.tsv"] = rows;
  std::string page = outputs["report.html"];
  page = std::regex_replace(page, std::regex("\"out\":\"[^\"]*\""), "\"out\":\"O\"");
  page = std::regex_replace(page, std::regex("\"(jobs|wallSeconds)\":[0-9.e+-]+"), "\"$1\":T");
  // A row's three times follow its four numbers (sizes and signed).
  page = std::regex_replace(page, std::regex("((?:,[0-9]+){4})(?:,[0-9.e+-]+){3},\""), "$1,T,T,T,\"");
  outputs["report.html"] = page;
  outputs["summary.json"] = test::summaryFileWithoutTimes(outputs["summary.json"]);
  return outputs;
}

// The summary with the run-time line's numbers blanked.
std::string summaryOf(const std::string& out) {
  std::string text = std::regex_replace(out, std::regex("Run time [^\n]*\n"), "Run time T\n");
  return text.substr(std::min(text.find("Run time"), text.size()));
}

std::vector<std::string> rowNames(const fs::path& out) {
  std::vector<std::string> names;
  for (const test::Row& row : test::readResultsTable(out / "results.tsv").rows) names.push_back(row[test::kName]);
  return names;
}

class ShardMerge : public ::testing::Test {
 public:
  fs::path in() const { return dir / "in"; }
  fs::path out(const std::string& name) const { return dir / "out" / name; }
  std::string shardOut(const std::string& run, int k) const { return out(run + "-" + std::to_string(k)).string(); }

  void add(const std::string& name, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(writeFile(in() / name, bytes)); }

  // Containers of every outcome: compiles that succeed, warn, fail for one
  // target or both, unsigned DXIL, translations the translator refuses,
  // files that are no container, and random shaders for the bulk.
  void addCorpus(uint32_t randomCount) {
    const char* markers[] = {"", "warn", "dxil-fail", "spirv-fail", "fail", "unsigned", "dxil-quietfail"};
    for (const char* marker : markers) add(std::string("m-") + marker + ".fxo", test::standinPixelShader(marker, marker));
    add("v.fxo", test::standinVertexShader());
    add("junk-1.fxo", std::vector<uint8_t>{0});
    add("junk-2.fxo", std::vector<uint8_t>{1, 2, 3});
    for (uint32_t i = 0; i < randomCount; ++i) {
      test::RandomShader shader = test::randomShader(11, i);
      add(shader.name + ".fxo", shader.bytes);
    }
  }

  ProcessResult run(const std::string& outFolder, std::vector<std::string> options, const char* dxc = test::kStandinDir) {
    std::vector<std::string> args = {"run", in().string(), "--dxc", dxc, "--out", outFolder, "--jobs", "2"};
    args.insert(args.end(), options.begin(), options.end());
    return test::runQuillwork(args);
  }

  // Shards 1 to n of a run into shardOut(name, k); false when one failed.
  bool runShards(const std::string& name, int n, std::vector<std::string> options) {
    for (int k = 1; k <= n; ++k) {
      std::vector<std::string> shardOptions = options;
      shardOptions.insert(shardOptions.end(), {"--shard", std::to_string(k) + "/" + std::to_string(n)});
      ProcessResult r = run(shardOut(name, k), shardOptions);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      if (r.exitCode != 0) return false;
    }
    return true;
  }

  ProcessResult merge(const std::vector<std::string>& folders, const fs::path& to) {
    std::vector<std::string> args = {"merge"};
    args.insert(args.end(), folders.begin(), folders.end());
    args.insert(args.end(), {"--out", to.string()});
    return test::runQuillwork(args);
  }

  std::vector<std::string> shardFolders(const std::string& name, int n) const {
    std::vector<std::string> folders;
    for (int k = 1; k <= n; ++k) folders.push_back(shardOut(name, k));
    return folders;
  }

  TempDir dir;
};

TEST_F(ShardMerge, MergedShardsAreOneRunAndEveryContainerIsInOneShard) {
  addCorpus(40);
#if !defined(_WIN32)
  // A name results.tsv flattens, which merge takes from the shard's manifest.
  add("tab\tname.fxo", test::standinPixelShader("fail", "tab"));
#endif
  const std::vector<std::string> options = {"--hlsl", "--asm"};
  ProcessResult whole = run(out("whole").string(), options);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  std::map<std::string, std::string> expected = outputsOf(out("whole"));
  std::vector<std::string> names = rowNames(out("whole"));
  for (int n : {1, 2, 3, 7}) {
    SCOPED_TRACE("N = " + std::to_string(n));
    std::string name = "n" + std::to_string(n);
    ASSERT_TRUE(runShards(name, n, options));
    std::multiset<std::string> sharded;
    for (const std::string& folder : shardFolders(name, n))
      for (const std::string& row : rowNames(folder)) sharded.insert(row);
    EXPECT_EQ(sharded, std::multiset<std::string>(names.begin(), names.end()));

    ProcessResult merged = merge(shardFolders(name, n), out(name + "-merged"));
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_EQ(merged.err, "");
    EXPECT_EQ(outputsOf(out(name + "-merged")), expected);
    EXPECT_EQ(summaryOf(merged.out), summaryOf(whole.out));
#if !defined(_WIN32)
    // One file system: the merged objects are the shards' files, not copies.
    EXPECT_EQ(fs::hard_link_count(out(name + "-merged") / "dxil" / "m-.dxil"), 2u);
#endif
  }
}

// Another file system takes no hard link to the shards' files: merge copies
// them, and the output is the same.
TEST_F(ShardMerge, OntoAnotherFileSystemTheFilesAreCopies) {
  test::SmallFileSystem disk(64 << 20);
  if (!disk.available()) GTEST_SKIP() << disk.whyNot();
  addCorpus(10);
  const std::vector<std::string> options = {"--hlsl", "--asm"};
  ProcessResult whole = run(out("whole").string(), options);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  ASSERT_TRUE(runShards("copied", 2, options));

  ProcessResult merged = merge(shardFolders("copied", 2), disk / "merged");
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(outputsOf(disk / "merged"), outputsOf(out("whole")));
  EXPECT_EQ(summaryOf(merged.out), summaryOf(whole.out));
  EXPECT_EQ(fs::hard_link_count(disk / "merged" / "dxil" / "m-.dxil"), 1u);
}

TEST_F(ShardMerge, AddingContainersMovesNoOtherToAnotherShard) {
  addCorpus(60);
  auto shardOfEach = [&](const std::string& name) {
    std::map<std::string, int> shardOf;
    if (!runShards(name, 3, {"--no-dxil", "--no-spirv"})) return shardOf;
    for (int k = 1; k <= 3; ++k)
      for (const std::string& row : rowNames(shardOut(name, k))) shardOf[row] = k;
    return shardOf;
  };
  std::map<std::string, int> before = shardOfEach("before");
  ASSERT_FALSE(before.empty());
  for (int i = 0; i < 10; ++i) add("added-" + std::to_string(i) + ".fxo", test::standinPixelShader("", std::to_string(i)));
  std::map<std::string, int> after = shardOfEach("after");
  EXPECT_EQ(after.size(), before.size() + 10);
  for (const auto& [name, k] : before) EXPECT_EQ(after[name], k) << name;
}

class ShardMergeRefusals : public ShardMerge {
 public:
  // Shards 1..n of a translate-only run with these options.
  std::vector<std::string> shards(const std::string& name, int n, std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--no-dxil", "--no-spirv"});
    EXPECT_TRUE(runShards(name, n, options));
    return shardFolders(name, n);
  }
  ProcessResult runShard(const std::string& folder, const std::string& shard, std::vector<std::string> options,
                         const char* dxc = test::kStandinDir) {
    options.insert(options.end(), {"--shard", shard});
    return run(folder, options, dxc);
  }
};

// Rows whose error names a path are counted with the path left out, which
// results.tsv does not hold: a shard keeps it in its manifest, so the merge
// prints the summary the run printed. The containers vanish while the shard
// run reads them (the stand-in holds the first compile until they are gone).
TEST_F(ShardMerge, FailuresCountedWithoutTheirPathsStayOneSummaryLine) {
  for (int i = 0; i < 8; ++i) add("s" + std::to_string(i) + ".fxo", test::standinPixelShader("", std::to_string(i)));
  fs::path hold = dir / "hold";
  fs::path journal = dir / "journal.txt";
  ASSERT_TRUE(writeFile(hold, ""));
  test::ProcessOptions process;
  process.env = {{"QW_STANDIN_HOLD", hold.string()}, {"QW_STANDIN_JOURNAL", journal.string()}};
  std::future<ProcessResult> running = std::async(std::launch::async, [&] {
    return test::runQuillwork({"run", in().string(), "--dxc", test::kStandinDir, "--out", shardOut("v", 1), "--jobs",
                               "1", "--no-spirv", "--shard", "1/1"},
                              process);
  });
  for (int wait = 0; wait < 6000 && readFile(journal).empty(); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::error_code gone, released;
  fs::remove_all(in(), gone);
  fs::remove(hold, released);
  ProcessResult shard = running.get();
  ASSERT_EQ(shard.exitCode, 0) << shard.err;
  ASSERT_NE(shard.out.find("      7  parse: cannot read <path>: No such file or directory\n"), std::string::npos)
      << shard.out;
  ProcessResult merged = merge({shardOut("v", 1)}, out("merged"));
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(summaryOf(merged.out), summaryOf(shard.out));
  std::map<std::string, std::string> expected = outputsOf(shardOut("v", 1));
  expected.erase("shard.txt");
  EXPECT_EQ(outputsOf(out("merged")), expected);
}

TEST(ShardManifest, ReadsBackWhatItWrites) {
  ShardManifest m;
  m.shard = {3, 7};
  m.listing = {12, 0x0123456789ABCDEFull};
  m.version = "1.2.3";
  m.dxc = "00FF00FF00FF00FF";
  m.dxcDescription = "dxcompiler 1.10 commit x";
  m.settings.folder = "in %folder\n";
  m.settings.filter = "a\tb";
  m.settings.spirv = false;
  m.settings.writeAsm = true;
  m.workers = 4;
  m.wallNanoseconds = 123456789;
  m.rows = 3;
  m.names = {{0, "tab\tname"}, {2, "line\rbreak\n"}};
  m.groups = {{1, "cannot read <path>: 100% gone"}};
  ShardManifest back;
  std::string reason;
  ASSERT_TRUE(parseShardManifest(shardManifestText(m), back, reason)) << reason;
  EXPECT_EQ(shardManifestText(back), shardManifestText(m));
  EXPECT_EQ(back.settings.folder, m.settings.folder);
  EXPECT_EQ(back.names, m.names);
  EXPECT_EQ(back.groups, m.groups);
  EXPECT_TRUE(sameOutputOptions(back.settings, m.settings));

  std::string text = shardManifestText(m);
  struct Broken {
    std::string text;
    const char* reason;
  } broken[] = {
      {"quillwork-shard 2\n", "its first line is not quillwork-shard 1"},
      {text + "rows 3\n", "more than one rows"},
      {std::regex_replace(text, std::regex("workers 4\n"), ""), "no workers"},
      {text + "name 1 bad%2\n", "line 20 does not read"},
      {text + "colour blue\n", "line 20 does not read"},
  };
  for (const Broken& b : broken) {
    ShardManifest ignored;
    EXPECT_FALSE(parseShardManifest(b.text, ignored, reason)) << b.text;
    EXPECT_EQ(reason, b.reason);
  }
}

// One way of handing merge folders that are not one split of one run.
struct Refusal {
  const char* what;
  // Makes the shard folders (under the fixture's out()) and returns them
  // with the output folder to merge into.
  std::function<std::pair<std::vector<std::string>, fs::path>(ShardMergeRefusals&)> make;
  const char* message;  // a regular expression standard error must match
};

TEST_F(ShardMergeRefusals, EachRefusalNamesItsCauseAndWritesNothing) {
  const Refusal refusals[] = {
      {"a missing shard", [](ShardMergeRefusals& s) {
         std::vector<std::string> f = s.shards("m", 3);
         return std::pair{std::vector<std::string>{f[0], f[2]}, s.out("merged")};
       }, "missing shard 2/3 \\(2 of 3 shards given, the first .*m-1\\)\n"},
      {"a doubled shard", [](ShardMergeRefusals& s) {
         std::vector<std::string> f = s.shards("d", 2);
         return std::pair{std::vector<std::string>{f[0], f[1], f[0]}, s.out("merged")};
       }, "shard 1/2 given twice: .*d-1 and .*d-1\n"},
      {"shards of two splits", [](ShardMergeRefusals& s) {
         std::vector<std::string> f = s.shards("two", 2);
         std::vector<std::string> g = s.shards("three", 3);
         return std::pair{std::vector<std::string>{f[0], g[1]}, s.out("merged")};
       }, "two-1 is shard 1/2 and .*three-2 shard 2/3: not one split\n"},
      {"shards of different listings", [](ShardMergeRefusals& s) {
         std::vector<std::string> f = s.shards("l", 2);
         s.add("late.fxo", test::standinPixelShader("", "late"));
         EXPECT_EQ(s.runShard(f[1], "2/2", {"--no-dxil", "--no-spirv"}).exitCode, 0);
         return std::pair{f, s.out("merged")};
       }, "l-1 and .*l-2 are shards of different listings \\(10 containers, hash [0-9A-F]{16}; 11 containers"},
      {"shards run with different options", [](ShardMergeRefusals& s) {
         std::vector<std::string> f = s.shards("o", 2);
         EXPECT_EQ(s.runShard(f[1], "2/2", {"--no-dxil", "--no-spirv", "--hlsl"}).exitCode, 0);
         return std::pair{f, s.out("merged")};
       }, "o-1 and .*o-2 were run with different options"},
      {"shards compiled with different DXC builds", [](ShardMergeRefusals& s) {
         std::string a = s.shardOut("x", 1), b = s.shardOut("x", 2);
         EXPECT_EQ(s.runShard(a, "1/2", {"--no-spirv"}).exitCode, 0);
         EXPECT_EQ(s.runShard(b, "2/2", {"--no-spirv"}, test::kStandinVersionOnlyDir).exitCode, 0);
         return std::pair{std::vector<std::string>{a, b}, s.out("merged")};
       }, "x-1 and .*x-2 were compiled with different DXC builds \\(dxcompiler 1.9 commit 4242 c0ffee42 and "},
      {"shards of different quillwork versions", [](ShardMergeRefusals& s) {
         std::vector<std::string> f = s.shards("v", 2);
         fs::path manifest = fs::path(f[1]) / "shard.txt";
         std::string text = readFile(manifest);
         text = std::regex_replace(text, std::regex("\nversion [^\n]*\n"), "\nversion 0.0.1\n");
         EXPECT_TRUE(writeFile(manifest, text));
         return std::pair{f, s.out("merged")};
       }, "v-1 and .*v-2 were written by different quillwork versions \\([^ ]+ and 0.0.1\\)\n"},
      {"a folder that is no shard output", [](ShardMergeRefusals& s) {
         std::vector<std::string> f = s.shards("n", 2);
         std::string whole = s.out("unsharded").string();
         EXPECT_EQ(s.run(whole, {"--no-dxil", "--no-spirv"}).exitCode, 0);
         return std::pair{std::vector<std::string>{f[0], whole}, s.out("merged")};
       }, "unsharded is not a shard output: no readable shard.txt\n"},
      {"a shard whose rows were changed", [](ShardMergeRefusals& s) {
         std::vector<std::string> f = s.shards("r", 2);
         fs::path table = fs::path(f[0]) / "results.tsv";
         EXPECT_TRUE(writeFile(table, readFile(table) + "extra\n"));
         return std::pair{f, s.out("merged")};
       }, "r-1 is not a shard output: .*results.tsv: line [0-9]+ is not a row\n"},
      {"an output folder that is a shard", [](ShardMergeRefusals& s) {
         std::vector<std::string> f = s.shards("s", 2);
         return std::pair{f, fs::path(f[1])};
       }, "the output folder .*s-2 is the shard folder .*s-2\n"},
  };
  addCorpus(0);
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    auto [folders, to] = refusal.make(*this);
    std::map<std::string, std::string> before;
    for (const std::string& folder : folders) {
      for (auto& [file, bytes] : filesOf(folder)) before[folder + "/" + file] = bytes;
    }
    bool existed = fs::exists(to);
    ProcessResult r = merge(folders, to);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(refusal.message))) << r.err;
    EXPECT_EQ(r.out, "");
    if (!existed) EXPECT_FALSE(fs::exists(to));
    std::map<std::string, std::string> after;
    for (const std::string& folder : folders) {
      for (auto& [file, bytes] : filesOf(folder)) after[folder + "/" + file] = bytes;
    }
    EXPECT_EQ(after, before);
    std::error_code ignored;
    fs::remove_all(out(""), ignored);
  }
}

TEST(ShardOption, MalformedShardsAreUsageErrors) {
  TempDir dir;
  const char* values[] = {"0/3", "4/3", "1/0", "0/0", "a/3", "1/b", "1/", "/3", "3", "", "1/3x", "+1/3", "-1/3",
                          " 1/3", "1//3", "4294967296/4294967297", "99999999999999999999/1"};
  for (const char* value : values) {
    ProcessResult r = test::runQuillwork({"run", dir.path().string(), "--no-dxil", "--no-spirv", "--out",
                                          (dir / "out").string(), "--shard", value});
    EXPECT_EQ(r.exitCode, 2) << value;
    EXPECT_EQ(r.err, std::string("bad shard ") + value + "\n");
    EXPECT_FALSE(fs::exists(dir / "out")) << value;
  }
  ProcessResult dangling = test::runQuillwork({"run", dir.path().string(), "--shard"});
  EXPECT_EQ(dangling.exitCode, 2);
  EXPECT_EQ(dangling.err, "unknown option --shard\n");
}

TEST(MergeArguments, WithoutFoldersOrOutItIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"merge"}, "merge <shard-folder>... --out <dir>\n"},
      {{"merge", "--out", "o"}, "merge <shard-folder>... --out <dir>\n"},
      {{"merge", "a", "b"}, "--out missing\n"},
      {{"merge", "a", "--out"}, "unknown option --out\n"},
      {{"merge", "a", "--bogus", "x"}, "unknown option --bogus\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = test::runQuillwork(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args.back();
    EXPECT_EQ(r.err, c.err);
  }
}

// The real DXC over a random corpus: every split merges to the bytes of one
// run. The unsharded run compiles everything and fills a compile cache that
// the shards then read, so the corpus is compiled once, not five times; a
// cached answer is the same bytes as a compile (the cache's own tests hold
// it to that), and it is what a team's shards sharing one cache do.
TEST_F(ShardMerge, RealDxcSplitsMergeToOneRun) {
  REQUIRE_REAL_DXC();
  for (uint32_t i = 0; i < 200; ++i) {
    test::RandomShader shader = test::randomShader(2026, i);
    add(shader.name + ".fxo", shader.bytes);
  }
  const char* dxc = test::realDxcFolder();
  std::string cache = (dir / "cache").string();
  ProcessResult whole = run(out("whole").string(), {"--hlsl", "--cache", cache}, dxc);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  std::map<std::string, std::string> expected = outputsOf(out("whole"));
  for (int n : {1, 2, 3, 7}) {
    SCOPED_TRACE("N = " + std::to_string(n));
    std::string name = "n" + std::to_string(n);
    for (int k = 1; k <= n; ++k) {
      std::string shard = std::to_string(k) + "/" + std::to_string(n);
      ProcessResult r = run(shardOut(name, k), {"--hlsl", "--cache", cache, "--shard", shard}, dxc);
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    ProcessResult merged = merge(shardFolders(name, n), out(name + "-merged"));
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_EQ(outputsOf(out(name + "-merged")), expected);
    EXPECT_EQ(summaryOf(merged.out), summaryOf(whole.out));
  }
}

}  // namespace
}  // namespace quillwork
