// run --shard K/N and merge, end to end through the built quillwork with the
// stand-in DXC: shards merged are one run, every container is in exactly one
// shard and stays there when others come, and merge refuses every set of
// folders that is not one split of one run, writing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

#include "batch/output_tree.h"
#include "driver/run_report_html.h"
#include "driver/shard_manifest.h"
#include "support/dxc_standin.h"
#include "support/process.h"
#include "support/random_shaders.h"
#include "support/real_dxc.h"
#include "support/results_table.h"
#include "support/small_file_system.h"
#include "support/standin_shaders.h"
#include "support/test_paths.h"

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
// report.html with its times, own folder, command, cache folder, shards and
// what the cache did for each row blanked: what one run and a merge must
// write alike.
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
  page = std::regex_replace(page, std::regex("\"(out|cacheFolder)\":\"[^\"]*\""), "\"$1\":\"O\"");
  page = std::regex_replace(page, std::regex("\"command\":\\[[^\\]]*\\]"), "\"command\":C");
  page = std::regex_replace(page, std::regex("\"shards\":\\[(?:[^\\[\\]]|\\[[^\\]]*\\])*\\]"), "\"shards\":S");
  page = std::regex_replace(page, std::regex("\"(jobs|wallSeconds)\":[0-9.e+-]+"), "\"$1\":T");
  // A row's three times follow its four numbers (sizes and signed).
  page = std::regex_replace(page, std::regex("((?:,[0-9]+){4})(?:,[0-9.e+-]+){3},\""), "$1,T,T,T,\"");
  // A row ends in its files, the cache's number and maybe its name's link.
  page = std::regex_replace(page, std::regex("(,[0-9]+),[0-9]+((?:,\"[^\"]*\")?\\])"), "$1,C$2");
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
  m.commandLine = {"quillwork", "run", "in %folder\n", "", "a b ", "--shard", "3/7"};
  m.cacheOn = true;
  m.cache = {{CacheUse::Hit, CacheUse::Miss}, {CacheUse::None, CacheUse::None}, {CacheUse::Miss, CacheUse::Hit}};
  ShardManifest back;
  std::string reason;
  ASSERT_TRUE(parseShardManifest(shardManifestText(m), back, reason)) << reason;
  EXPECT_EQ(shardManifestText(back), shardManifestText(m));
  EXPECT_EQ(back.settings.folder, m.settings.folder);
  EXPECT_EQ(back.names, m.names);
  EXPECT_EQ(back.groups, m.groups);
  EXPECT_EQ(back.commandLine, m.commandLine);
  EXPECT_TRUE(back.cacheOn);
  EXPECT_EQ(back.cache, m.cache);
  EXPECT_EQ(back.format, 2u);
  EXPECT_TRUE(sameOutputOptions(back.settings, m.settings));

  std::string text = shardManifestText(m);
  EXPECT_NE(text.find("\nargv in %25folder%0A\nargv \nargv a b \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ncompile-cache 1\ncache-dxil h-m\ncache-spirv m-h\n"), std::string::npos) << text;
  struct Broken {
    std::string text;
    const char* reason;
  } broken[] = {
      {"quillwork-shard 3\n", "its first line is not quillwork-shard 2"},
      {text + "rows 3\n", "more than one rows"},
      {std::regex_replace(text, std::regex("workers 4\n"), ""), "no workers"},
      {std::regex_replace(text, std::regex("cache-spirv [^\n]*\n"), ""), "no cache-spirv"},
      {text + "name 1 bad%2\n", "line 30 does not read"},
      {text + "colour blue\n", "line 30 does not read"},
      // The targets' letters disagree on the rows.
      {std::regex_replace(text, std::regex("cache-dxil h-m"), "cache-dxil h-"), "line 29 does not read"},
      {std::regex_replace(text, std::regex("cache-dxil h-m"), "cache-dxil h-x"), "line 28 does not read"},
      // Version 1 has none of the keys version 2 adds.
      {std::regex_replace(text, std::regex("quillwork-shard 2"), "quillwork-shard 1"), "line 20 does not read"},
  };
  for (const Broken& b : broken) {
    ShardManifest ignored;
    EXPECT_FALSE(parseShardManifest(b.text, ignored, reason)) << b.text;
    EXPECT_EQ(reason, b.reason);
  }
}

// A manifest of version 1 (before the command line and the cache were kept)
// still reads: its shards merge, with neither to show.
TEST(ShardManifest, AVersionOneManifestStillReads) {
  ShardManifest m;
  m.shard = {1, 2};
  m.version = "1.2.3";
  m.rows = 2;
  std::string text = shardManifestText(m);
  text = std::regex_replace(text, std::regex("quillwork-shard 2"), "quillwork-shard 1");
  text = std::regex_replace(text, std::regex("compile-cache [^\n]*\ncache-dxil [^\n]*\ncache-spirv [^\n]*\n"), "");
  ShardManifest back;
  std::string reason;
  ASSERT_TRUE(parseShardManifest(text, back, reason)) << reason;
  EXPECT_EQ(back.format, 1u);
  EXPECT_TRUE(back.commandLine.empty());
  EXPECT_TRUE(back.cache.empty());
}

// The merged page shows the merge as it was typed, and each shard it took
// with the command that shard was run with; its summary line of the cache
// adds up the shards'.
TEST_F(ShardMerge, TheMergedPageShowsTheMergeAndEachShardsCommand) {
  for (int i = 0; i < 6; ++i) add("s" + std::to_string(i) + ".fxo", test::standinPixelShader("", std::to_string(i)));
  ASSERT_TRUE(runShards("c", 2, {"--no-spirv"}));
  ProcessResult merged = merge(shardFolders("c", 2), out("merged"));
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.out.rfind("Compile cache: DXIL 0 hits, 6 misses\nRun time ", 0), 0u) << merged.out;
  std::string page = readFile(out("merged") / "report.html");
  std::string exe = test::kQuillworkExe;
  // As the page writes them (Windows paths have their backslashes escaped).
  auto json = [](const std::string& text) {
    std::string out;
    appendPageJsonString(out, text);
    return out;
  };
  auto words = [&](const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& word : list) text += (text.empty() ? "" : ",") + json(word);
    return "[" + text + "]";
  };
  EXPECT_NE(page.find("{\"command\":" + words({exe, "merge", shardOut("c", 1), shardOut("c", 2), "--out",
                                                   out("merged").string()})),
            std::string::npos);
  for (int k = 1; k <= 2; ++k) {
    std::string shard = std::to_string(k) + "/2";
    std::string command = words({exe, "run", in().string(), "--dxc", test::kStandinDir, "--out", shardOut("c", k),
                                 "--jobs", "2", "--no-spirv", "--shard", shard});
    EXPECT_NE(page.find("{\"shard\":\"" + shard + "\",\"folder\":" + json(shardOut("c", k)) + ",\"command\":" + command),
              std::string::npos)
        << shard;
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
    if (!existed) {
      EXPECT_FALSE(fs::exists(to));
    }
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

// --- shard folders as hostile input -------------------------------------------------


// Two compiled shards (with --hlsl) made once, and a fresh copy of them for
// each case, which the case then spoils one way.
class HostileShards : public ShardMerge {
 public:
  void SetUp() override {
    addCorpus(12);
    ASSERT_TRUE(runShards("pristine", 2, {"--hlsl"}));
  }
  // A copy of the shards under a name of its own.
  std::vector<std::string> copyShards(const std::string& name) {
    std::vector<std::string> folders;
    for (int k = 1; k <= 2; ++k) {
      fs::path to = out(name + "-" + std::to_string(k));
      fs::copy(shardOut("pristine", k), to, fs::copy_options::recursive);
      folders.push_back(to.string());
    }
    return folders;
  }
  // A shader of the first shard whose both objects are there.
  std::string compiledIn(const std::string& folder) {
    for (const test::Row& row : test::readResultsTable(fs::path(folder) / "results.tsv").rows)
      if (row[test::kDxil] != "0" && row[test::kSpirv] != "0") return row[test::kName];
    ADD_FAILURE() << "no compiled shader in " << folder;
    return "";
  }
};

bool makeLink(const fs::path& target, const fs::path& link) {
  std::error_code code;
  fs::remove_all(link, code);
  fs::create_symlink(target, link, code);
  return !code;
}

TEST_F(HostileShards, FilesThatDisagreeWithTheirRowsAreRefusedByName) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need rights the tests do not have on Windows";
#endif
  // A file only its owner may read, which a link in a shard points at.
  fs::path secret = dir / "secret";
  ASSERT_TRUE(writeFile(secret, "only root may read this"));
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* what;
    // Spoils the first shard, given its folder and a compiled shader's name.
    std::function<void(const fs::path&, const std::string&)> spoil;
    std::string message;  // a regular expression after "<shard> is not a shard output: "; @: the shader
  };
  const Case cases[] = {
      {"an object that is a link to a file only root may read",
       [&](const fs::path& f, const std::string& x) { ASSERT_TRUE(makeLink(secret, f / "dxil" / (x + ".dxil"))); },
       "dxil/@.dxil is not a regular file \\(a symbolic link is not followed\\)"},
      {"a subfolder that is a link to another folder",
       [&](const fs::path& f, const std::string&) {
         fs::copy(f / "hlsl", dir / "elsewhere", fs::copy_options::recursive);
         ASSERT_TRUE(makeLink(dir / "elsewhere", f / "hlsl"));
       },
       "hlsl: a symbolic link"},
      {"an object cut short",
       [](const fs::path& f, const std::string& x) {
         fs::path object = f / "spirv" / (x + ".spv");
         fs::resize_file(object, fs::file_size(object) / 2);
       },
       "spirv/@.spv holds [0-9]+ bytes, results.tsv says [0-9]+"},
      {"a missing object", [](const fs::path& f, const std::string& x) { fs::remove(f / "dxil" / (x + ".dxil")); },
       "dxil/@.dxil cannot be read: No such file or directory"},
      {"an object that is not its target's",
       [](const fs::path& f, const std::string& x) {
         fs::path object = f / "dxil" / (x + ".dxil");
         ASSERT_TRUE(writeFile(object, std::string(fs::file_size(object), 'g')));
       },
       "dxil/@.dxil is not a DXIL container"},
      {"an interface line that is no record",
       [](const fs::path& f, const std::string&) {
         std::string lines = readFile(f / "interface.jsonl");
         ASSERT_TRUE(writeFile(f / "interface.jsonl", "{not json\n" + lines.substr(lines.find('\n') + 1)));
       },
       "interface.jsonl: line 1 is not the record of m-"},
      {"an interface line of another shader",
       [](const fs::path& f, const std::string&) {
         // The second line twice: the first row gets the second row's record.
         std::string lines = readFile(f / "interface.jsonl");
         size_t second = lines.find('\n') + 1;
         ASSERT_TRUE(writeFile(f / "interface.jsonl", lines.substr(second, lines.find('\n', second) + 1 - second) +
                                                          lines.substr(second)));
       },
       "interface.jsonl: line 1 is not the record of m-"},
      {"a row written otherwise",
       [](const fs::path& f, const std::string&) {
         std::string table = readFile(f / "results.tsv");
         size_t row = table.find('\n') + 1;
         size_t hlsl = table.find('\t', table.find('\t', table.find('\t', row) + 1) + 1) + 1;
         ASSERT_TRUE(writeFile(f / "results.tsv", table.insert(hlsl, "0")));
       },
       "results.tsv: line 2 is not a row"},
      {"a manifest written otherwise",
       [](const fs::path& f, const std::string&) {
         std::string text = readFile(f / "shard.txt");
         ASSERT_TRUE(writeFile(f / "shard.txt", std::regex_replace(text, std::regex("\nworkers "), "\nworkers 0")));
       },
       "shard.txt: line [0-9]+ is not as quillwork writes it"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> folders = copyShards("case" + std::to_string(n++));
    std::string x = compiledIn(folders[0]);
    c.spoil(folders[0], x);
    std::map<std::string, std::string> before = filesOf(folders[0]);
    ProcessResult r = merge(folders, out("merged"));
    EXPECT_EQ(r.exitCode, 1);
    std::string message = std::regex_replace(c.message, std::regex("@"), x);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^" + folders[0] + " is not a shard output: .*" + message + "\n$")))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out("merged"))) << "nothing written";
    EXPECT_EQ(filesOf(folders[0]), before) << "nothing changed in the shard";
  }
}

// Merged again into the same folder, and then over an older output whose
// shaders have changed: the folder is what one run writes, with no
// temporary left (nor one a killed merge left), and nothing of a shader
// that now fails.
TEST_F(HostileShards, MergingAgainAndOverAnOlderOutputIsOneRun) {
  fs::path merged = out("merged");
  ASSERT_EQ(merge(shardFolders("pristine", 2), merged).exitCode, 0);
  std::map<std::string, std::string> first = outputsOf(merged);
  ASSERT_TRUE(writeFile(merged / "dxil" / ".qw0123abcd", "what a killed merge leaves"));
  ProcessResult again = merge(shardFolders("pristine", 2), merged);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(outputsOf(merged), first);
  EXPECT_EQ(test::writerLeftovers(merged), std::vector<std::string>{});

  // Every shader that compiled now fails DXIL.
  for (const test::Row& row : test::readResultsTable(merged / "results.tsv").rows)
    if (row[test::kName] == "m-" || row[test::kName] == "m-warn") add(row[test::kName] + ".fxo", test::standinPixelShader("dxil-fail", row[test::kName]));
  ASSERT_TRUE(runShards("changed", 2, {"--hlsl"}));
  ProcessResult over = merge(shardFolders("changed", 2), merged);
  ASSERT_EQ(over.exitCode, 0) << over.err;
  ProcessResult whole = run(out("whole").string(), {"--hlsl"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_FALSE(fs::exists(merged / "dxil" / "m-.dxil"));
  EXPECT_EQ(outputsOf(merged), outputsOf(out("whole")));
  EXPECT_EQ(test::writerLeftovers(merged), std::vector<std::string>{});
}

// A shard folder rewritten while the merge reads it: whatever the timing, a
// merge that succeeds wrote every file at its row's size, and one that does
// not names the file and writes nothing.
TEST_F(HostileShards, ShardChangingDuringTheMergeIsNeverTakenAsItIsNot) {
  std::vector<std::string> folders = shardFolders("pristine", 2);
  std::string x = compiledIn(folders[0]);
  fs::path object = fs::path(folders[0]) / "dxil" / (x + ".dxil");
  std::string original = readFile(object);
  ASSERT_TRUE(writeFile(dir / "good", original));
  ASSERT_TRUE(writeFile(dir / "bad", original.substr(0, original.size() / 2)));
  std::atomic<bool> done{false};
  std::thread rewriter([&] {
    // Windows lets no file be renamed over while the merge has it open:
    // that swap waits for the next turn.
    for (int i = 0; !done; ++i) {
      std::error_code ignored;
      fs::copy_file(dir / (i % 2 ? "good" : "bad"), object.string() + ".new", fs::copy_options::overwrite_existing,
                    ignored);
      fs::rename(object.string() + ".new", object, ignored);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  int refused = 0;
  for (int round = 0; round < 10; ++round) {
    fs::path to = out("round" + std::to_string(round));
    ProcessResult r = merge(folders, to);
    if (r.exitCode == 0) {
      for (const test::Row& row : test::readResultsTable(to / "results.tsv").rows) {
        if (row[test::kDxil] == "0") continue;
        EXPECT_EQ(row[test::kDxil], std::to_string(fs::file_size(to / "dxil" / (row[test::kName] + ".dxil"))));
      }
      EXPECT_EQ(readFile(to / "dxil" / (x + ".dxil")), original);
    } else {
      ++refused;
      EXPECT_EQ(r.exitCode, 1);
      // The file named: a size that is not its row's (or, where Windows lets
      // no file be opened during its swap, one that could not be read).
      EXPECT_NE(r.err.find(object.string() + " "), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(to));
    }
  }
  done = true;
  rewriter.join();
  fs::remove(object.string() + ".new");
  fs::remove(object);
  fs::copy_file(dir / "good", object);
  EXPECT_EQ(test::writerLeftovers(dir.path()), std::vector<std::string>{});
  RecordProperty("refused", refused);
}

// A merge onto a file system that fills up says so once and leaves nothing.
TEST_F(HostileShards, FullDiskIsOneMessageAndLeavesNothing) {
  test::SmallFileSystem disk(1 << 20);
  if (!disk.available()) GTEST_SKIP() << disk.whyNot();
  ASSERT_TRUE(disk.fillLeaving(16 << 10));
  ProcessResult r = merge(shardFolders("pristine", 2), disk / "merged");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("cannot write [^\n]*: No space left on device\n"))) << r.err;
  EXPECT_FALSE(fs::exists(disk / "merged"));
  EXPECT_EQ(filesUnder(disk.path()), std::vector<fs::path>{disk / ".filler"});
}

// One lock routine: a lock file that is no file is refused alike by run
// and merge.
TEST_F(HostileShards, LockFileThatIsAFolderIsRefusedByEveryCommand) {
  fs::path to = out("locked");
  fs::create_directories(to / kOutputLockFileName);
  std::string message = "cannot create " + (to / kOutputLockFileName).string() + ": not a regular file\n";
  ProcessResult merged = merge(shardFolders("pristine", 2), to);
  EXPECT_EQ(merged.exitCode, 1);
  EXPECT_EQ(merged.err, message);
  ProcessResult ran = run(to.string(), {"--no-dxil", "--no-spirv"});
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.err, message);
  EXPECT_EQ(filesOf(to), (std::map<std::string, std::string>{}));
}

TEST(OutOption, EmptyIsMissingForEveryCommand) {
  TempDir dir;
  const std::vector<std::string> commands[] = {
      {"run", dir.path().string(), "--no-dxil", "--no-spirv", "--out", ""},
      {"merge", dir.path().string(), "--out", ""},
      {"pack", dir.path().string(), "--out", ""},
      {"render", "a.fxo", "b.fxo", "--out", ""},
  };
  for (const std::vector<std::string>& args : commands) {
    ProcessResult r = test::runQuillwork(args, {.workingDirectory = dir.path()});
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_EQ(r.err, "--out missing\n") << args[0];
    EXPECT_TRUE(fs::is_empty(dir.path())) << args[0];
  }
}

// Stopped at any moment, a merge leaves the folder as it was (exit 130) or
// whole (it had begun to give the files their names); the next merge into
// it starts without a word.
TEST_F(HostileShards, StoppedMergeLeavesTheFolderAsItWasOrWhole) {
#if defined(_WIN32)
  GTEST_SKIP() << "the test support has no console to send Ctrl-C through on Windows";
#endif
  for (int i = 0; i < 300; ++i) add("bulk" + std::to_string(i) + ".fxo", test::standinPixelShader("", std::to_string(i)));
  ASSERT_TRUE(runShards("bulk", 2, {"--hlsl", "--asm"}));
  fs::path whole = out("whole");
  ASSERT_EQ(merge(shardFolders("bulk", 2), whole).exitCode, 0);
  std::map<std::string, std::string> expected = outputsOf(whole);
  std::vector<std::string> args = {"merge"};
  for (const std::string& folder : shardFolders("bulk", 2)) args.push_back(folder);
  int stopped = 0;
  for (int round = 0; round < 8; ++round) {
    fs::path to = out("stopped" + std::to_string(round));
    std::vector<std::string> roundArgs = args;
    roundArgs.insert(roundArgs.end(), {"--out", to.string()});
    auto merging = test::startQuillwork(roundArgs);
    ASSERT_TRUE(merging->started());
    for (int wait = 0; wait < 6000 && !merging->catchesInterrupt(); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // From the start of the merge to well past its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(8 * round));
    merging->interrupt();
    ProcessResult r = merging->wait();
    if (r.exitCode == 130) {
      ++stopped;
      EXPECT_EQ(r.err, "interrupted: " + to.string() + " is left as it was\n");
      EXPECT_FALSE(fs::exists(to));
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(outputsOf(to), expected);
    }
    EXPECT_EQ(test::writerLeftovers(out("")), std::vector<std::string>{});
  }
  EXPECT_GT(stopped, 0) << "no round was stopped in the middle";
  ProcessResult again = merge(shardFolders("bulk", 2), out("stopped0"));
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.err, "");
}

}  // namespace
}  // namespace quillwork
