// Ctrl-C (SIGINT) and SIGTERM in the middle of run, pack and merge, sent to
// the built quillwork while it works: it claims no further container,
// finishes the ones in hand, reports what it did and says it was stopped,
// releases its folder and ends with 130; a second request ends it at once.
// And a standard output nobody reads (`| head -1`) is a write error, not
// the end of the run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/message_text.h"
#include "support/dxc_standin.h"
#include "support/process.h"
#include "support/random_shaders.h"
#include "support/real_dxc.h"
#include "support/results_table.h"
#include "support/standin_shaders.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::readFile;
using test::TempDir;
using test::writeFile;

#if defined(_WIN32)
#define REQUIRE_SIGNALS() GTEST_SKIP() << "the test support has no console to send Ctrl-C through on Windows"
#else
#define REQUIRE_SIGNALS() (void)0
#endif

// Waits (at most a minute) until the condition holds.
bool waitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

size_t filesIn(const fs::path& folder) {
  std::error_code code;
  size_t count = 0;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) ++count;
  return count;
}


// The reports of a stopped run hold exactly the shaders whose objects are
// there, at the sizes of the objects, and no more than the run had.
void expectReportsOfWhatIsOnDisk(const fs::path& out, const ProcessResult& r, size_t containers) {
  test::ResultsTable table = test::readResultsTable(out / "results.tsv");
  ASSERT_TRUE(table.ok) << table.error;
  EXPECT_GT(table.rows.size(), 0u);
  EXPECT_LT(table.rows.size(), containers);
  EXPECT_NE(r.out.find("Interrupted after " + std::to_string(table.rows.size()) + " of " +
                       std::to_string(containers) + " containers\n"),
            std::string::npos)
      << r.out;
  std::map<std::string, std::set<std::string>> named = {{"dxil", {}}, {"spirv", {}}};
  size_t translated = 0;
  for (const test::Row& row : table.rows) {
    if (row[test::kStage] != "parse" && row[test::kStage] != "translate") ++translated;
    for (auto [folder, column, suffix] : {std::tuple{"dxil", test::kDxil, ".dxil"}, {"spirv", test::kSpirv, ".spv"}}) {
      if (row[column] == "0") continue;
      named[folder].insert(row[test::kName] + suffix);
      EXPECT_EQ(row[column], std::to_string(fs::file_size(out / folder / (row[test::kName] + suffix))));
    }
  }
  for (auto& [folder, names] : named) {
    std::set<std::string> onDisk;
    std::error_code code;
    for (fs::directory_iterator it(out / folder, code), end; !code && it != end; it.increment(code))
      onDisk.insert(it->path().filename().string());
    EXPECT_EQ(onDisk, names) << folder;
  }
  EXPECT_EQ(test::splitLines(test::readTextFile(out / "interface.jsonl")).size(), translated);
  EXPECT_NE(readFile(out / "report.html").find("\"interrupted\":[" + std::to_string(table.rows.size()) + "," +
                                               std::to_string(containers) + "]"),
            std::string::npos);
  EXPECT_NE(readFile(out / "summary.json")
                .find("\"containers\":" + std::to_string(table.rows.size()) + ",\"listed\":" +
                      std::to_string(containers) + ",\"interrupted\":true,"),
            std::string::npos)
      << readFile(out / "summary.json");
  EXPECT_EQ(test::writerLeftovers(out), std::vector<std::string>{});
}

class StopRequest : public ::testing::Test {
 public:
  fs::path in() const { return dir / "in"; }
  fs::path out() const { return dir / "out"; }

  void addRandom(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      test::RandomShader shader = test::randomShader(77, i);
      ASSERT_TRUE(writeFile(in() / (shader.name + ".fxo"), shader.bytes));
    }
  }
  void addStandin(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      ASSERT_TRUE(writeFile(in() / ("s" + std::to_string(100 + i) + ".fxo"), test::standinPixelShader("", std::to_string(i))));
  }
  std::vector<std::string> runArgs(const char* dxc) const {
    return {"run", in().string(), "--dxc", dxc, "--out", out().string(), "--jobs", "2"};
  }
  // A second run into the folder: it starts without a word, the folder free.
  void expectFolderFree() {
    ProcessResult again = test::runQuillwork({"run", in().string(), "--out", out().string(), "--no-dxil", "--no-spirv"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err, "");
  }

  TempDir dir;
};

// The real DXC, stopped once a few objects are written.
TEST_F(StopRequest, RunStoppedWithTheRealDxcReportsWhatIsOnDisk) {
  REQUIRE_SIGNALS();
  REQUIRE_REAL_DXC();
  addRandom(120);
  auto run = test::startQuillwork(runArgs(test::realDxcFolder()));
  ASSERT_TRUE(run->started());
  ASSERT_TRUE(waitUntil([&] { return filesIn(out() / "spirv") >= 4; }));
  run->interrupt();
  ProcessResult r = run->wait();
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_NE(r.err.find("stopping: the shaders in hand are finished and reported"), std::string::npos) << r.err;
  expectReportsOfWhatIsOnDisk(out(), r, 120);
  expectFolderFree();
}

// With slow compiles the shaders in hand at the request are finished: each
// has its row. SIGTERM is taken as Ctrl-C is; on a terminal the progress
// line is taken off the screen.
TEST_F(StopRequest, ShadersInHandAreFinishedAndTheProgressLineCleared) {
  REQUIRE_SIGNALS();
  addStandin(30);
  for (bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "SIGTERM" : "SIGINT");
    fs::path journal = dir / (terminate ? "journal-term" : "journal-int");
    test::ProcessOptions options;
    options.env = {{"QW_STANDIN_COMPILE_MS", "150"}, {"QW_STANDIN_JOURNAL", journal.string()}};
    options.stderrTerminal = true;
    std::vector<std::string> args = runArgs(test::kStandinDir);
    args.push_back("--no-spirv");
    auto run = test::startQuillwork(args, options);
    ASSERT_TRUE(run->started());
    // Two compiles started: both workers hold a shader.
    ASSERT_TRUE(waitUntil([&] { return test::splitLines(readFile(journal)).size() >= 4; }));
    size_t started = test::splitLines(readFile(journal)).size();
    terminate ? run->terminate() : run->interrupt();
    ProcessResult r = run->wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    size_t compiled = test::splitLines(readFile(journal)).size();
    EXPECT_GE(compiled, started);
    EXPECT_LE(compiled, started + 2) << "no container is claimed after the request";
    expectReportsOfWhatIsOnDisk(out(), r, 30);
    EXPECT_EQ(test::readResultsTable(out() / "results.tsv").rows.size(), compiled);
    // The last thing on the terminal blanks the line out.
    ASSERT_GE(r.err.size(), 3u);
    EXPECT_EQ(r.err.back(), '\r');
    size_t line = r.err.rfind('\r', r.err.size() - 2) + 1;
    std::string last = r.err.substr(line, r.err.size() - 1 - line);
    EXPECT_FALSE(last.empty());
    EXPECT_EQ(last.find_first_not_of(' '), std::string::npos) << r.err;
    expectFolderFree();
    fs::remove_all(out());
  }
}

// A stopped run's hits and misses count in the cache folder's statistics
// as a finished run's do; its entries stay as they are, even over the
// limit, since trimming would hold up the stop.
TEST_F(StopRequest, StoppedRunCountsItsCompilesAndTrimsNothing) {
  REQUIRE_SIGNALS();
  addStandin(30);
  fs::path journal = dir / "journal";
  fs::path cache = dir / "cache";
  test::ProcessOptions options;
  options.env = {{"QW_STANDIN_COMPILE_MS", "100"}, {"QW_STANDIN_JOURNAL", journal.string()}};
  std::vector<std::string> args = runArgs(test::kStandinDir);
  args.insert(args.end(), {"--no-spirv", "--cache", cache.string(), "--cache-limit", "1"});
  auto run = test::startQuillwork(args, options);
  ASSERT_TRUE(run->started());
  ASSERT_TRUE(waitUntil([&] { return test::splitLines(readFile(journal)).size() >= 4; }));
  run->interrupt();
  ProcessResult r = run->wait();
  EXPECT_EQ(r.exitCode, 130) << r.err;
  size_t rows = test::readResultsTable(out() / "results.tsv").rows.size();
  std::string misses = countOf(rows, "miss", "misses");
  EXPECT_NE(r.out.find("Compile cache: DXIL 0 hits, " + misses + "\n"), std::string::npos) << r.out;
  ProcessResult shown = test::runQuillwork({"cache", "--cache", cache.string()});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("\nEntries: " + countOf(rows, "entry", "entries") + ", "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\nSince it was made: DXIL 0 hits, " + misses + ";"), std::string::npos) << shown.out;
}

// A second request does not wait for the shader in hand.
TEST_F(StopRequest, SecondRequestEndsAtOnce) {
  REQUIRE_SIGNALS();
  addStandin(4);
  fs::path hold = dir / "hold";
  fs::path journal = dir / "journal";
  ASSERT_TRUE(writeFile(hold, ""));
  test::ProcessOptions options;
  options.env = {{"QW_STANDIN_HOLD", hold.string()}, {"QW_STANDIN_JOURNAL", journal.string()}};
  auto run = test::startQuillwork(runArgs(test::kStandinDir), options);
  ASSERT_TRUE(run->started());
  ASSERT_TRUE(waitUntil([&] { return !readFile(journal).empty(); }));
  run->interrupt();
  // Two requests at once could arrive as one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  run->interrupt();
  ProcessResult r = run->wait();
  EXPECT_TRUE(fs::exists(hold)) << "ended while the compile was still held";
  fs::remove(hold);
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_FALSE(fs::exists(out() / "results.tsv"));
  expectFolderFree();
  EXPECT_EQ(test::writerLeftovers(out()), std::vector<std::string>{});
}

// A stopped pack writes no pack: the file keeps the one it held, byte for
// byte, as a renderer may be reading it.
TEST_F(StopRequest, StoppedPackKeepsTheOldPack) {
  REQUIRE_SIGNALS();
  const char* dxc = test::realDxcFolder() ? test::realDxcFolder() : test::kStandinDir;
  if (test::realDxcFolder()) {
    addRandom(80);
  } else {
    addStandin(30);
  }
  fs::path pack = dir / "title.pack";
  ASSERT_TRUE(writeFile(pack, "the pack a renderer reads"));
  fs::path cache = dir / "cache";
  test::ProcessOptions options;
  options.env = {{"QW_STANDIN_COMPILE_MS", "100"}};
  auto run = test::startQuillwork({"pack", in().string(), "--dxc", dxc, "--out", pack.string(), "--jobs", "2",
                                   "--cache", cache.string()},
                                  options);
  ASSERT_TRUE(run->started());
  // Each compile leaves its answer in the cache.
  ASSERT_TRUE(waitUntil([&] { return test::filesUnder(cache).size() >= 3; }));
  run->interrupt();
  ProcessResult r = run->wait();
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_NE(r.out.find("interrupted after "), std::string::npos) << r.out;
  EXPECT_EQ(readFile(pack), "the pack a renderer reads");
  EXPECT_EQ(test::writerLeftovers(dir.path()), std::vector<std::string>{});
}

// What the C runtime says of a write to a pipe nobody reads.
#if defined(_WIN32)
const std::string kClosedPipe = "cannot write standard output: Invalid argument\n";
#else
const std::string kClosedPipe = "cannot write standard output: Broken pipe\n";
#endif

// `quillwork run ... | head -1`: once head has gone, every write to standard
// output fails. The run still writes its files and reports (and, as a
// shard, its shard.txt), says so, and ends with 1.
TEST_F(StopRequest, ClosedStandardOutputIsAWriteErrorNotTheEnd) {
  addStandin(3);
  test::ProcessOptions options;
  options.stdoutClosed = true;
  for (bool shard : {false, true}) {
    SCOPED_TRACE(shard ? "shard run" : "run");
    std::vector<std::string> args = runArgs(test::kStandinDir);
    if (shard) args.insert(args.end(), {"--shard", "1/1"});
    ProcessResult r = test::runQuillwork(args, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kClosedPipe);
    EXPECT_EQ(test::readResultsTable(out() / "results.tsv").rows.size(), 3u);
    EXPECT_TRUE(fs::exists(out() / "report.html"));
    EXPECT_EQ(fs::exists(out() / "shard.txt"), shard);
  }
  fs::path pack = dir / "title.pack";
  ProcessResult packed =
      test::runQuillwork({"pack", in().string(), "--dxc", test::kStandinDir, "--out", pack.string()}, options);
  EXPECT_EQ(packed.exitCode, 1);
  EXPECT_EQ(packed.err, kClosedPipe);
  EXPECT_TRUE(fs::exists(pack));
}

}  // namespace
}  // namespace quillwork
