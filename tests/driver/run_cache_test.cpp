// The compile cache in the run command, end to end: the built quillwork with
// the stand-in DXC, whose journal lists every compile it was asked for, so a
// test sees which compiles a run left to the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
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
using test::JournalLine;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::standinPixelShader;
using test::standinVertexShader;
using test::TempDir;
using test::writeFile;

using test::filesUnder;

// Every file a run wrote, by its path under the output folder: results.tsv
// and summary.json with their times blanked; report.html left out, as it
// shows the run's own options and times.
std::map<std::string, std::string> outputsOf(const fs::path& out) {
  std::map<std::string, std::string> outputs;
  for (const fs::path& file : filesUnder(out)) {
    std::string name = file.lexically_relative(out).generic_string();
    if (name == "report.html") continue;
    outputs[name] = readFile(file);
  }
  test::ResultsTable table = test::readResultsTable(out / "results.tsv");
  EXPECT_TRUE(table.ok) << table.error;
  std::string rows;
  for (test::Row& row : table.rows) {
    for (test::ResultsColumn time : {test::kTranslateMs, test::kDxilMs, test::kSpirvMs}) row[time] = "T";
    for (const std::string& field : row) rows += field + "\t";
    rows += "\n";
  }
  outputs["results.tsv"] = rows;
  outputs["summary.json"] = test::summaryFileWithoutTimes(outputs["summary.json"]);
  return outputs;
}

// The files of a cache folder but its statistics: its entries and whatever
// a writer left beside them.
std::vector<fs::path> cacheFiles(const fs::path& cache) {
  std::vector<fs::path> files;
  for (fs::path& file : filesUnder(cache)) {
    if (file.parent_path().filename() != "stats") files.push_back(std::move(file));
  }
  return files;
}

// Standard output with the cache's line taken out and the times blanked.
std::string summaryWithoutCache(const std::string& out) {
  // The pattern takes the line break too, so the whole line goes and the lines of a run with the
  // cache match those of a run without it.
  std::string text = std::regex_replace(out, std::regex("Compile cache: [^\n]*\n"), "");
  // A figure such as "0.12 s" becomes "T s". A number without a decimal point, such as a count,
  // stays and is still compared.
  return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]+ s"), "T s");
}

// The line without its line break, or an empty string when the output has none, so a missing line
// shows up as a plain mismatch.
std::string cacheLine(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex("Compile cache: [^\n]*"))) return "";
  return match.str();
}

// googletest makes a new fixture for every test, so each starts with an empty temporary folder.
// Within a test the runs share the input folder and the cache, while each writes into an output
// folder of its own name.
class RunCache : public ::testing::Test {
 protected:
  fs::path in() const { return dir / "in"; }
  fs::path cache() const { return dir / "cache"; }
  fs::path out(const std::string& name) const { return dir / "out" / name; }
  fs::path journal() const { return dir / "journal.txt"; }

  // The assertion leaves only this helper: when the write fails, the test is marked as failed but
  // goes on.
  void add(const std::string& name, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(writeFile(in() / name, bytes)); }

  // A run into out(name) with the stand-in and --hlsl; `compiled` then holds
  // the compiles it asked for.
  ProcessResult run(const std::string& name, std::vector<std::string> options, ProcessOptions process = {},
                    const char* dxc = test::kStandinDir) {
    // Without this the journal could still hold the compiles of the run before, and they would be
    // counted again. Before the first run there is no journal, which is why the error is ignored.
    std::error_code ignored;
    fs::remove(journal(), ignored);
    std::vector<std::string> args = {"run", in().string(), "--dxc", dxc, "--out", out(name).string(), "--hlsl",
                                     "--jobs", "2"};
    args.insert(args.end(), options.begin(), options.end());
    // process is the helper's own copy, so a test's environment settings stay in it and the
    // journal variable is added to them.
    process.env.emplace_back("QW_STANDIN_JOURNAL", journal().string());
    ProcessResult result = test::runQuillwork(args, process);
    compiled = test::readJournal(journal());
    return result;
  }
  ProcessResult runCached(const std::string& name, std::vector<std::string> options = {},
                          const char* dxc = test::kStandinDir) {
    // Put in front, so a test's own options follow it on the command line.
    options.insert(options.begin(), {"--cache", cache().string()});
    return run(name, options, {}, dxc);
  }

  TempDir dir;
  // Replaced by every call of run and runCached: check it before starting the next run.
  std::vector<JournalLine> compiled;
};

TEST_F(RunCache, ASecondRunCompilesNothingAndWritesWhatARunWithoutCacheWrites) {
  // One container per kind of answer, each its own HLSL text.
  add("a.fxo", standinPixelShader());
  add("b.fxo", standinPixelShader("", "b"));
  add("v.fxo", standinVertexShader());
  add("fails.fxo", standinPixelShader("warn fail"));
  add("quiet.fxo", standinPixelShader("quietfail"));
  add("halves.fxo", standinPixelShader("dxil-fail"));
  add("noobject.fxo", standinPixelShader("spirv-noobject"));
  add("unsigned.fxo", standinPixelShader("unsigned"));
  add("refused.fxo", standinPixelShader("callfail"));
  add("junk.fxo", std::vector<uint8_t>{'j', 'u', 'n', 'k'});

  ProcessResult none = run("none", {"--no-cache"});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(compiled.size(), 18u);
  EXPECT_EQ(cacheLine(none.out), "Compile cache: off");

  ProcessResult cold = runCached("cold");
  ASSERT_EQ(cold.exitCode, 0) << cold.err;
  EXPECT_EQ(compiled.size(), 18u);
  EXPECT_EQ(cacheLine(cold.out), "Compile cache: DXIL 0 hits, 9 misses; SPIR-V 0 hits, 9 misses");

  ProcessResult warm = runCached("warm");
  ASSERT_EQ(warm.exitCode, 0) << warm.err;
  EXPECT_EQ(warm.err, "");
  // A refused call is not DXC's answer to the source, so it is asked again.
  std::string refused = test::journalHash(readFile(out("warm") / "hlsl" / "refused.hlsl"));
  ASSERT_EQ(compiled.size(), 2u);
  for (const JournalLine& line : compiled) EXPECT_EQ(line.hash, refused);
  EXPECT_EQ(cacheLine(warm.out), "Compile cache: DXIL 8 hits, 1 miss; SPIR-V 8 hits, 1 miss");

  std::map<std::string, std::string> expected = outputsOf(out("none"));
  EXPECT_GT(expected.size(), 20u);
  EXPECT_EQ(outputsOf(out("cold")), expected);
  EXPECT_EQ(outputsOf(out("warm")), expected);
  EXPECT_EQ(summaryWithoutCache(cold.out), summaryWithoutCache(none.out));
  EXPECT_EQ(summaryWithoutCache(warm.out), summaryWithoutCache(none.out));
  // The cache's line comes between the banner and the summary.
  std::vector<std::string> lines = test::splitLines(warm.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], cacheLine(warm.out));
  EXPECT_EQ(lines[2].rfind("Run time ", 0), 0u);
}

TEST_F(RunCache, AChangedContainerRecompilesOnlyItself) {
  for (const char* name : {"a", "b", "c"}) add(std::string(name) + ".fxo", standinPixelShader("", name));
  ASSERT_EQ(runCached("first").exitCode, 0);
  EXPECT_EQ(compiled.size(), 6u);

  add("b.fxo", standinPixelShader("", "b changed"));
  ProcessResult second = runCached("second");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  std::string hlsl = readFile(out("second") / "hlsl" / "b.hlsl");
  EXPECT_EQ(compiled, (std::vector<JournalLine>{{"dxil", "ps_6_0", hlsl.size(), test::journalHash(hlsl)},
                                                {"spirv", "ps_6_0", hlsl.size(), test::journalHash(hlsl)}}));
  EXPECT_EQ(cacheLine(second.out), "Compile cache: DXIL 2 hits, 1 miss; SPIR-V 2 hits, 1 miss");
}

TEST_F(RunCache, AnotherCompilerFindsNoneOfTheEntriesOfThisOne) {
  add("a.fxo", standinPixelShader());
  add("v.fxo", standinVertexShader());
  // The same description with other bytes, and the same library with a
  // validator beside it (DXC then signs what it compiles).
  fs::path standin = test::standinLibrary(test::kStandinDir);
  fs::path otherBytes = dir / "bytes" / platform::dxcLibraryName();
  fs::path withValidator = dir / "validator" / platform::dxcLibraryName();
  fs::create_directories(otherBytes.parent_path());
  fs::create_directories(withValidator.parent_path());
  fs::copy_file(standin, otherBytes);
  fs::copy_file(standin, withValidator);
  // One zero byte after the end leaves a library that still loads and describes itself as before,
  // so only its contents can tell it from the first.
  ASSERT_TRUE(writeFile(otherBytes, readFile(standin) + '\0'));
  // Plain text is enough here: its presence beside the library makes the run look for other
  // entries, and the run still exits with 0.
  ASSERT_TRUE(writeFile(withValidator.parent_path() / platform::dxilLibraryName(), "a validator"));

  struct Case {
    const char* name;
    std::string dxc;
    // Two shaders for two targets make 4 compiles when no entry fits, and 0 when an earlier case
    // left them all.
    size_t firstCompiles;
  };
  // The order matters: the last case repeats the first, and its 0 compiles show that the entries
  // of the compilers in between were added beside the first ones and did not replace them.
  const std::vector<Case> cases = {
      {"stand-in", test::kStandinDir, 4},
      {"another description", test::kStandinVersionOnlyDir, 4},
      {"other library bytes", platform::narrowFromPath(otherBytes.parent_path()), 4},
      {"a validator beside it", platform::narrowFromPath(withValidator.parent_path()), 4},
      {"the stand-in again", test::kStandinDir, 0},
  };
  int runs = 0;
  for (const Case& c : cases) {
    ProcessResult first = runCached("r" + std::to_string(runs++), {}, c.dxc.c_str());
    ASSERT_EQ(first.exitCode, 0) << c.name << ": " << first.err;
    EXPECT_EQ(compiled.size(), c.firstCompiles) << c.name;
    // The same compiler once more. Without this run, a cache that stored nothing would also give
    // the 4 compiles expected above.
    ASSERT_EQ(runCached("r" + std::to_string(runs++), {}, c.dxc.c_str()).exitCode, 0);
    EXPECT_EQ(compiled.size(), 0u) << c.name << ", its second run";
  }
}

TEST_F(RunCache, AnotherTargetFindsNoneOfTheEntriesOfThisOne) {
  add("a.fxo", standinPixelShader());
  add("v.fxo", standinVertexShader());
  // Two shaders for one target are two compiles, and the cache's line names only the target that
  // was asked for.
  ProcessResult dxil = runCached("dxil", {"--no-spirv"});
  ASSERT_EQ(dxil.exitCode, 0) << dxil.err;
  EXPECT_EQ(compiled.size(), 2u);
  EXPECT_EQ(cacheLine(dxil.out), "Compile cache: DXIL 0 hits, 2 misses");
  ProcessResult spirv = runCached("spirv", {"--no-dxil"});
  ASSERT_EQ(spirv.exitCode, 0) << spirv.err;
  EXPECT_EQ(compiled.size(), 2u);
  for (const JournalLine& line : compiled) EXPECT_EQ(line.target, "spirv");
  EXPECT_EQ(cacheLine(spirv.out), "Compile cache: SPIR-V 0 hits, 2 misses");
  // The entries of two runs with one target each serve a run with both, so an entry does not
  // depend on which other targets its run compiled.
  ASSERT_EQ(runCached("both").exitCode, 0);
  EXPECT_EQ(compiled.size(), 0u);
}

TEST_F(RunCache, DamagedEntriesAreMissesAndAreReplaced) {
  for (int i = 0; i < 4; ++i) add("s" + std::to_string(i) + ".fxo", standinPixelShader("", "s" + std::to_string(i)));
  ASSERT_EQ(runCached("first").exitCode, 0);
  std::vector<fs::path> entries = cacheFiles(cache());
  ASSERT_EQ(entries.size(), 8u);

  struct Damage {
    const char* name;
    std::function<std::string(std::string)> change;
  };
  const std::string another = readFile(entries[7]);
  const std::vector<Damage> damages = {
      {"truncated", [](std::string bytes) { return bytes.substr(0, bytes.size() - 1); }},
      {"flipped byte",
       [](std::string bytes) {
         bytes.back() ^= 1;
         return bytes;
       }},
      {"empty", [](std::string) { return std::string(); }},
      {"another format version",
       [](std::string bytes) {
         ++bytes[4];
         return bytes;
       }},
      {"another key's entry", [&](std::string) { return another; }},
  };
  for (size_t i = 0; i < damages.size(); ++i)
    ASSERT_TRUE(writeFile(entries[i], damages[i].change(readFile(entries[i])))) << damages[i].name;

  ProcessResult second = runCached("second");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(compiled.size(), damages.size());
  EXPECT_EQ(outputsOf(out("second")), outputsOf(out("first")));
  ASSERT_EQ(runCached("third").exitCode, 0);
  EXPECT_EQ(compiled.size(), 0u) << "the damaged entries were replaced";
  EXPECT_EQ(cacheFiles(cache()), entries);
}

// Whoever can write a shared cache can put a FIFO, a device or a link where
// an entry belongs. Reading a FIFO would wait for a writer that never comes,
// a device is no entry, and a link could point at any large file (here at a
// whole entry kept elsewhere, which a followed link would serve): each is a
// miss, and the run's own answer replaces it.
TEST_F(RunCache, AnythingButAFileAtAnEntryNameIsAMissAndIsReplaced) {
  add("a.fxo", standinPixelShader());
  ProcessResult cold = runCached("cold");
  ASSERT_EQ(cold.exitCode, 0) << cold.err;
  std::vector<fs::path> entries = test::cacheEntryFiles(cache());
  ASSERT_EQ(entries.size(), 2u);
  struct Kind {
    const char* name;
    std::function<bool(const fs::path& entry, std::string& whyNot)> make;
  };
  auto node = [](test::SpecialNode kind) {
    return [kind](const fs::path& entry, std::string& whyNot) { return test::makeSpecialNode(entry, kind, whyNot); };
  };
  const std::vector<Kind> kinds = {
      {"link", [&](const fs::path& entry, std::string& whyNot) {
         fs::path kept = dir / "elsewhere" / entry.filename();
         fs::create_directories(kept.parent_path());
         fs::copy_file(entry, kept, fs::copy_options::overwrite_existing);
         fs::remove(entry);
         std::error_code code;
         fs::create_symlink(kept, entry, code);
         whyNot = "cannot make a symbolic link here: " + code.message();
         return !code;
       }},
      {"fifo", node(test::SpecialNode::Fifo)},
      {"device", node(test::SpecialNode::CharacterDevice)},
  };
  std::string skipped;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::string whyNot;
    bool made = true;
    for (const fs::path& entry : entries) made = made && kind.make(entry, whyNot);
    if (!made) {
      skipped += std::string(skipped.empty() ? "" : "; ") + kind.name + ": " + whyNot;
      continue;
    }
    ProcessResult r = runCached(kind.name);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(cacheLine(r.out), "Compile cache: DXIL 0 hits, 1 miss; SPIR-V 0 hits, 1 miss");
    EXPECT_EQ(compiled.size(), 2u);
    EXPECT_EQ(outputsOf(out(kind.name)), outputsOf(out("cold")));
    EXPECT_EQ(test::cacheEntryFiles(cache()), entries) << "each was replaced by an entry";
    for (const fs::path& entry : entries) EXPECT_FALSE(fs::is_symlink(entry));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A header that claims more than the file holds (a damaged size field, or
// 56 bytes claiming a gibibyte) costs what the file holds: the run's peak
// memory is that of a run that finds every entry whole.
TEST_F(RunCache, EntriesClaimingHugeSizesTakeNoMoreMemoryThanWholeOnes) {
  for (int i = 0; i < 8; ++i) add("s" + std::to_string(i) + ".fxo", standinPixelShader("", "s" + std::to_string(i)));
  ASSERT_EQ(runCached("cold").exitCode, 0);
  ProcessResult warm = runCached("warm");
  ASSERT_EQ(warm.exitCode, 0) << warm.err;
  // An assertion, since this run's peak memory is the measure for the damaged run: it counts only
  // if all 16 entries were read whole.
  ASSERT_EQ(cacheLine(warm.out), "Compile cache: DXIL 8 hits, 0 misses; SPIR-V 8 hits, 0 misses");

  std::vector<fs::path> entries = test::cacheEntryFiles(cache());
  ASSERT_EQ(entries.size(), 16u);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::vector<uint8_t> bytes = test::readFileBytes(entries[i]);
    // Entries take the two forms of damage in turn, eight of each.
    if (i % 2 == 0) {
      // The header alone, claiming nearly a gibibyte of messages.
      bytes.resize(kCacheEntryHeaderSize);
      uint64_t claimed = (uint64_t(1) << 30) - 4096;
      // Writes the size lowest byte first into bytes 32 to 39. The claim is 1073737728, or
      // 0x3FFFF000, so the bytes become 00 F0 FF 3F and four zeros.
      for (int b = 0; b < 8; ++b) bytes[32 + size_t(b)] = uint8_t(claimed >> (8 * b));
    } else {
      // Byte 3 of a size stored lowest byte first counts in steps of 2^24, so the bit 0x20 is
      // worth 2^29 bytes, which is 512 MiB. The flip adds it because an object this small has that
      // bit clear.
      bytes[40 + 3] ^= 0x20;  // one flipped bit: the object claims 512 MiB more
    }
    ASSERT_TRUE(writeFile(entries[i], bytes));
  }
  ProcessResult damaged = runCached("damaged");
  ASSERT_EQ(damaged.exitCode, 0) << damaged.err;
  EXPECT_EQ(damaged.err, "");
  EXPECT_EQ(cacheLine(damaged.out), "Compile cache: DXIL 0 hits, 8 misses; SPIR-V 0 hits, 8 misses");
  EXPECT_EQ(outputsOf(out("damaged")), outputsOf(out("warm")));

  // Only the memory comparison is skipped; the misses and the outputs have been checked by now.
  if (warm.peakMemoryBytes == 0) GTEST_SKIP() << "the system does not tell a process's peak memory here";
  std::printf("peak memory: whole entries %llu KiB, entries claiming huge sizes %llu KiB\n",
              static_cast<unsigned long long>(warm.peakMemoryBytes >> 10),
              static_cast<unsigned long long>(damaged.peakMemoryBytes >> 10));
  // A read sized by the claims would take 512 MiB or more.
  EXPECT_LT(damaged.peakMemoryBytes, warm.peakMemoryBytes + (uint64_t(64) << 20));
}

// The checksum has no secret: a writer of the folder can give any bytes a
// valid one. An object that is not even framed as its target's is no
// answer of DXC's, so it is compiled afresh and its entry replaced.
TEST_F(RunCache, AForgedEntryWithAValidChecksumIsCompiledAfreshAndReplaced) {
  add("a.fxo", standinPixelShader());
  ProcessResult cold = runCached("cold");
  ASSERT_EQ(cold.exitCode, 0) << cold.err;
  std::vector<fs::path> entries = test::cacheEntryFiles(cache());
  ASSERT_EQ(entries.size(), 2u);
  CompileResult forged;
  forged.ok = true;
  forged.object.assign(24, 0xA5);
  for (const fs::path& entry : entries) {
    CompileCacheKey key = test::cacheEntryKey(test::readFileBytes(entry));
    ASSERT_TRUE(writeFile(entry, encodeCacheEntry(key, forged)));
  }

  ProcessResult r = runCached("forged");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(cacheLine(r.out), "Compile cache: DXIL 0 hits, 1 miss; SPIR-V 0 hits, 1 miss");
  EXPECT_EQ(compiled.size(), 2u);
  EXPECT_EQ(outputsOf(out("forged")), outputsOf(out("cold")));
  for (const fs::path& entry : entries) {
    std::vector<uint8_t> bytes = test::readFileBytes(entry);
    CompileCacheKey key = test::cacheEntryKey(bytes);
    std::optional<CompileResult> kept = decodeCacheEntry(bytes, key);
    ASSERT_TRUE(kept);
    fs::path object = key.target == CompileTarget::Dxil ? out("forged") / "dxil" / "a.dxil" : out("forged") / "spirv" / "a.spv";
    EXPECT_EQ(kept->object, test::readFileBytes(object)) << "the entry holds the fresh compile";
  }
}

TEST_F(RunCache, TwoProcessesRunningIntoOneCacheAtOnceBothFinishCorrectly) {
  for (int i = 0; i < 40; ++i) add("s" + std::to_string(i) + ".fxo", standinPixelShader("", "s" + std::to_string(i)));
  ASSERT_EQ(run("reference", {"--no-cache"}).exitCode, 0);
  std::map<std::string, std::string> expected = outputsOf(out("reference"));

  fs::path sharedJournal = dir / "shared-journal.txt";
  ProcessResult results[2];
  std::vector<std::thread> processes;
  for (int p = 0; p < 2; ++p) {
    processes.emplace_back([&, p] {
      results[p] = test::runQuillwork(
          {"run", in().string(), "--dxc", test::kStandinDir, "--out", out("p" + std::to_string(p)).string(), "--hlsl",
           "--jobs", "2", "--cache", cache().string()},
          {.env = {{"QW_STANDIN_JOURNAL", sharedJournal.string()}}});
    });
  }
  for (std::thread& process : processes) process.join();
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(results[p].exitCode, 0) << results[p].err;
    EXPECT_EQ(results[p].err, "");
    EXPECT_EQ(outputsOf(out("p" + std::to_string(p))), expected) << "process " << p;
  }
  // Each compile at most once per process; a race on one key costs a compile, never a wrong entry.
  size_t compiles = test::readJournal(sharedJournal).size();
  EXPECT_GE(compiles, 80u);
  EXPECT_LE(compiles, 160u);
  std::vector<fs::path> entries = cacheFiles(cache());
  EXPECT_EQ(entries.size(), 80u) << "one entry per key, no temporary file left";
  ASSERT_EQ(runCached("after").exitCode, 0);
  EXPECT_EQ(compiled.size(), 0u);
}

TEST_F(RunCache, ACacheThatCannotBeWrittenWarnsOnceAndTheRunCompletes) {
  for (const char* name : {"a", "b", "c"}) add(std::string(name) + ".fxo", standinPixelShader("", name));
  add("v.fxo", standinVertexShader());
  ASSERT_EQ(run("reference", {"--no-cache"}).exitCode, 0);
  // A path below a regular file cannot be created by anyone, root included.
  ASSERT_TRUE(writeFile(dir / "file", "not a folder"));
  fs::path folder = dir / "file" / "cache";
  // Uses run, as runCached would name the fixture's own cache folder.
  ProcessResult r = run("unwritable", {"--cache", folder.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = test::splitLines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  // Only the beginning is compared, because the reason in the brackets is the system's own text.
  std::string start = "warning: compile cache " + platform::narrowFromPath(folder) + " cannot be written (";
  EXPECT_EQ(lines[0].substr(0, start.size()), start);
  // Four shaders for two targets: all are compiled, though none of the results can be stored.
  EXPECT_EQ(compiled.size(), 8u);
  EXPECT_EQ(cacheLine(r.out), "Compile cache: DXIL 0 hits, 4 misses; SPIR-V 0 hits, 4 misses");
  EXPECT_EQ(outputsOf(out("unwritable")), outputsOf(out("reference")));
}

TEST_F(RunCache, TrimmingAfterARunKeepsTheNewestEntries) {
  // Names of one length: every entry has the same size.
  for (const char* name : {"a0", "a1", "a2", "b0", "b1", "b2"})
    add(std::string(name) + ".fxo", standinPixelShader("", name));
  ASSERT_EQ(runCached("a", {"--filter", "a"}).exitCode, 0);
  std::vector<fs::path> oldEntries = cacheFiles(cache());
  ASSERT_EQ(oldEntries.size(), 6u);
  uint64_t oldSize = 0;
  for (const fs::path& entry : oldEntries) {
    oldSize += fs::file_size(entry);
    fs::last_write_time(entry, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  ProcessResult b = runCached("b", {"--filter", "b", "--cache-limit", std::to_string(oldSize)});
  ASSERT_EQ(b.exitCode, 0) << b.err;
  std::vector<fs::path> kept = cacheFiles(cache());
  EXPECT_EQ(kept.size(), 6u);
  for (const fs::path& entry : oldEntries) EXPECT_FALSE(fs::exists(entry)) << entry;
  uint64_t keptSize = 0;
  for (const fs::path& entry : kept) keptSize += fs::file_size(entry);
  EXPECT_EQ(keptSize, oldSize);

  ASSERT_EQ(runCached("b again", {"--filter", "b"}).exitCode, 0);
  EXPECT_EQ(compiled.size(), 0u);
  ASSERT_EQ(runCached("a again", {"--filter", "a"}).exitCode, 0);
  EXPECT_EQ(compiled.size(), 6u);
}

// Where entries go without "--cache": QUILLWORK_CACHE, then the user's cache folder.
TEST_F(RunCache, TheDefaultFolderFollowsTheEnvironment) {
  add("a.fxo", standinPixelShader());
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    fs::path folder;  // where the two entries land; empty: nowhere
  };
  const fs::path home = dir / "home";
  std::vector<Case> cases = {
      {"QUILLWORK_CACHE", {}, {{"QUILLWORK_CACHE", (dir / "named").string()}}, {}, dir / "named"},
      {"--cache over the variable",
       {"--cache", (dir / "option").string()},
       {{"QUILLWORK_CACHE", (dir / "unused").string()}},
       {},
       dir / "option"},
      {"--no-cache", {"--no-cache"}, {{"QUILLWORK_CACHE", (dir / "unused").string()}}, {}, fs::path()},
#if defined(_WIN32)
      {"LOCALAPPDATA", {}, {{"LOCALAPPDATA", (dir / "local").string()}}, {"QUILLWORK_CACHE"},
       dir / "local" / "quillwork" / "cache"},
#else
      {"XDG_CACHE_HOME", {}, {{"XDG_CACHE_HOME", (dir / "xdg").string()}}, {"QUILLWORK_CACHE"}, dir / "xdg" / "quillwork"},
      {"HOME", {}, {{"HOME", home.string()}}, {"QUILLWORK_CACHE", "XDG_CACHE_HOME"}, home / ".cache" / "quillwork"},
      {"--no-cache without the variable", {"--no-cache"}, {{"HOME", home.string()}}, {"QUILLWORK_CACHE", "XDG_CACHE_HOME"},
       fs::path()},
#endif
  };
  int runs = 0;
  for (const Case& c : cases) {
    ProcessResult r = run("r" + std::to_string(runs++), c.options, {.env = c.env, .unsetEnv = c.unset});
    ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    if (c.folder.empty()) {
      EXPECT_EQ(cacheLine(r.out), "Compile cache: off") << c.name;
    } else {
      EXPECT_EQ(cacheFiles(c.folder).size(), 2u) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "unused")) << c.name;
    fs::remove_all(home);
  }
}

}  // namespace
}  // namespace quillwork
