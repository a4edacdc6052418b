// The run command end to end: the built quillwork over folders of built
// containers, compiling with the stand-in DXC, whose outcome each container
// chooses through a constant name that lands in the generated HLSL as a
// "//standin:" marker.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/message_text.h"
#include "container/name_text.h"
#include "container/container_header.h"
#include "container/container_reader.h"
#include "driver/run_pipeline.h"
#include "microcode/disassembly.h"
#include "platform/platform.h"
#include "support/broken_containers.h"
#include "support/container_builder.h"
#include "support/dxc_standin.h"
#include "support/hostile_files.h"
#include "support/microcode_builder.h"
#include "support/process.h"
#include "support/results_table.h"
#include "support/small_file_system.h"
#include "tzshaders/pack_key.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::Alu;
using test::ContainerBuilder;
using test::Microcode;
using test::ProcessResult;
using test::readFile;
using test::readTextFile;
using test::Row;
using test::splitLines;
using test::splitTabs;
using test::runQuillwork;
using test::TempDir;
using test::Temp;
using test::VertexFetch;
using test::writeFile;
using enum test::ResultsColumn;

Alu exportFrom(uint32_t reg, uint32_t exportRegister) {
  return Alu().vectorOp(0).dest(exportRegister, "xyzw").exportTo(exportRegister).src(1, Temp(reg)).src(2, Temp(reg));
}

// A pixel shader that translates; marker (stand-in words) goes into its
// constant table and so into the HLSL the stand-in compiles.
std::vector<uint8_t> pixelShader(const std::string& marker = "") {
  ContainerBuilder builder = ContainerBuilder::pixel();
  builder.microcode(Microcode().execEnd(exportFrom(0, 0)).words()).interpolator(kUsageTexcoord, 0, 0);
  if (!marker.empty()) builder.floatConstant("//standin: " + marker, 0);
  return builder.build();
}

std::vector<uint8_t> vertexShader() {
  return ContainerBuilder::vertex()
      .microcode(Microcode()
                     .execEnd(VertexFetch().source(0, 'x').dest(1, "xyzw"), exportFrom(1, 62), exportFrom(1, 2))
                     .words())
      .vertexFetch(1, kUsagePosition, 0)
      .interpolator(kUsageTexcoord, 3, 2)
      .build();
}

// Read fine, refused by the translator: a pixel shader cannot export a position.
std::vector<uint8_t> untranslatableShader() {
  return ContainerBuilder::pixel().microcode(Microcode().execEnd(exportFrom(0, 62)).words()).build();
}

class RunCommand : public ::testing::Test {
 protected:
  fs::path in() const { return dir / "in"; }
  fs::path out() const { return dir / "out"; }

  void add(const std::string& name, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(writeFile(in() / name, bytes)); }

  ProcessResult run(std::vector<std::string> options, const test::ProcessOptions& process = {}) {
    std::vector<std::string> args = {"run", in().string(), "--out", out().string()};
    args.insert(args.end(), options.begin(), options.end());
    return runQuillwork(args, process);
  }
  ProcessResult runWithStandin(std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--dxc", test::kStandinDir});
    return run(options);
  }
  ProcessResult runTranslateOnly(std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--no-dxil", "--no-spirv"});
    return run(options);
  }

  // The rows of results.tsv by name; checks the header on the way.
  std::map<std::string, Row> rows() {
    std::vector<std::string> lines = splitLines(readTextFile(out() / "results.tsv"));
    EXPECT_FALSE(lines.empty());
    std::map<std::string, Row> byName;
    if (lines.empty()) return byName;
    EXPECT_EQ(lines[0], test::kResultsHeader);
    for (size_t i = 1; i < lines.size(); ++i) {
      Row row = splitTabs(lines[i]);
      EXPECT_EQ(row.size(), 12u) << lines[i];
      if (row.size() == 12) byName[row[kName]] = row;
    }
    return byName;
  }
  std::vector<std::string> rowNames() {
    std::vector<std::string> names;
    std::vector<std::string> lines = splitLines(readTextFile(out() / "results.tsv"));
    for (size_t i = 1; i < lines.size(); ++i) names.push_back(splitTabs(lines[i])[kName]);
    return names;
  }

  TempDir dir;
};

TEST_F(RunCommand, ListsOnlyRegularDotFxoFilesOfTheFolderItself) {
  add("a.fxo", pixelShader());
  add("b.FXO", pixelShader());
  add("notes.txt", pixelShader());
  add("c.fxo/inner.fxo", pixelShader());
  ProcessResult r = runTranslateOnly({"--jobs", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(rowNames(), std::vector<std::string>{"a"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "quillwork: 1 container, 1 thread, translating only (no DXC)\n");
}

// No two names differ in case alone: Windows keeps such names as one file.
TEST_F(RunCommand, FilterKeepsNamesHoldingTheTextCaseSensitively) {
  for (const char* name : {"xaby.fxo", "AB.fxo", "cab.fxo", "b.fxo"}) add(name, pixelShader());
  ASSERT_EQ(runTranslateOnly({"--filter", "ab"}).exitCode, 0);
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"cab", "xaby"}));
  ASSERT_EQ(runTranslateOnly().exitCode, 0);
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"AB", "b", "cab", "xaby"}));
}

// One container per compile outcome, all in one run.
struct OutcomeCase {
  const char* name;
  const char* marker;
  const char* stage;
  const char* error;
  std::vector<const char*> present;  // files under the output folder
  std::vector<const char*> absent;
};

const std::string kStandinError = "standin.hlsl:3:1: error: standin error";

TEST_F(RunCommand, EachCombinationOfCompileOutcomes) {
  const std::vector<OutcomeCase> cases = {
      {"neither", "", "ok", "", {"dxil/neither.dxil", "spirv/neither.spv"},
       {"failed/neither.hlsl", "failed/neither.dxil.txt", "failed/neither.spirv.txt", "failed/neither.asm"}},
      {"dxilfails", "dxil-fail", "dxil", kStandinError.c_str(),
       {"failed/dxilfails.hlsl", "failed/dxilfails.dxil.txt", "failed/dxilfails.asm", "spirv/dxilfails.spv"},
       {"dxil/dxilfails.dxil", "failed/dxilfails.spirv.txt"}},
      {"spirvfails", "spirv-fail", "spirv", kStandinError.c_str(),
       {"dxil/spirvfails.dxil", "failed/spirvfails.hlsl", "failed/spirvfails.spirv.txt", "failed/spirvfails.asm"},
       {"spirv/spirvfails.spv", "failed/spirvfails.dxil.txt"}},
      {"bothfail", "warn fail", "dxil", kStandinError.c_str(),
       {"failed/bothfail.hlsl", "failed/bothfail.dxil.txt", "failed/bothfail.spirv.txt", "failed/bothfail.asm"},
       {"dxil/bothfail.dxil", "spirv/bothfail.spv"}},
      {"quietdxil", "dxil-quietfail spirv-fail", "dxil", kStandinError.c_str(),
       {"failed/quietdxil.dxil.txt", "failed/quietdxil.spirv.txt", "failed/quietdxil.asm"}, {}},
      {"quietboth", "quietfail", "dxil", "",
       {"failed/quietboth.dxil.txt", "failed/quietboth.spirv.txt", "failed/quietboth.asm"}, {}},
      {"quietspirv", "spirv-quietfail", "spirv", "",
       {"dxil/quietspirv.dxil", "failed/quietspirv.spirv.txt", "failed/quietspirv.asm"}, {}},
  };
  for (const OutcomeCase& c : cases) add(std::string(c.name) + ".fxo", pixelShader(c.marker));
  ProcessResult r = runWithStandin({"--hlsl", "--jobs", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::map<std::string, Row> byName = rows();
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(byName.count(c.name), 1u);
    const Row& row = byName[c.name];
    EXPECT_EQ(row[kKind], "PS");
    EXPECT_EQ(row[kStage], c.stage);
    EXPECT_EQ(row[kError], c.error);
    for (const char* file : c.present) EXPECT_TRUE(fs::is_regular_file(out() / file)) << file;
    for (const char* file : c.absent) EXPECT_FALSE(fs::exists(out() / file)) << file;

    std::string hlsl = readFile(out() / "hlsl" / (std::string(c.name) + ".hlsl"));
    EXPECT_EQ(row[kHlsl], std::to_string(hlsl.size()));
    EXPECT_NE(hlsl.find(c.marker), std::string::npos);
    // Both compiles ran, whatever the first did.
    EXPECT_NE(row[kDxilMs], "0");
    EXPECT_NE(row[kSpirvMs], "0");

    // The stand-in's objects carry the source: the files hold them exactly
    // as compiled.
    fs::path dxilFile = out() / "dxil" / (std::string(c.name) + ".dxil");
    if (fs::exists(dxilFile)) {
      std::string object = readFile(dxilFile);
      EXPECT_EQ(row[kDxil], std::to_string(object.size()));
      EXPECT_EQ(test::readFileBytes(dxilFile), test::standinDxilObject(hlsl, true));
      EXPECT_EQ(row[kSigned], "1");
    } else {
      EXPECT_EQ(row[kDxil], "0");
      EXPECT_EQ(row[kSigned], "0");
    }
    fs::path spirvFile = out() / "spirv" / (std::string(c.name) + ".spv");
    if (fs::exists(spirvFile)) {
      std::string module = readFile(spirvFile);
      EXPECT_EQ(row[kSpirv], std::to_string(module.size()));
      EXPECT_EQ(test::readFileBytes(spirvFile), test::standinSpirvModule(hlsl));
    } else {
      EXPECT_EQ(row[kSpirv], "0");
    }
    fs::path failedHlsl = out() / "failed" / (std::string(c.name) + ".hlsl");
    if (fs::exists(failedHlsl)) {
      EXPECT_EQ(readFile(failedHlsl), hlsl);
    }
    // Beside the failed HLSL, the microcode it was made from.
    fs::path failedAsm = out() / "failed" / (std::string(c.name) + ".asm");
    if (fs::exists(failedAsm)) {
      EXPECT_EQ(readFile(failedAsm), disassembleContainer(readShaderContainer(pixelShader(c.marker)).container));
    }
  }
  // The message files hold DXC's messages complete.
  EXPECT_EQ(readFile(out() / "failed" / "bothfail.dxil.txt"),
            std::string(test::kStandinWarning) + test::kStandinError);
  EXPECT_EQ(readFile(out() / "failed" / "quietboth.dxil.txt"), "");

  EXPECT_NE(r.out.find("\n  PS dxil        4\n  PS ok          1\n  PS spirv       2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n      3  dxil: " + kStandinError + "\n      1  spirv: " + kStandinError +
                          "\n      1  spirv: \n      1  dxil: \n"),
            std::string::npos)
      << r.out;
}

TEST_F(RunCommand, ReadAndTranslationFailuresLeaveOnlyTheirRows) {
  add("junk.fxo", std::vector<uint8_t>{'h', 'i'});
  add("clash.fxo", untranslatableShader());
  add("good.fxo", pixelShader());
  ProcessResult r = runWithStandin({"--hlsl"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, Row> byName = rows();
  Row junk = byName["junk"];
  EXPECT_EQ(junk, (Row{"junk", "", "parse", "0", "0", "0", "0", "0", "0", "0", junk[kError], ""}));
  EXPECT_NE(junk[kError], "");
  Row clash = byName["clash"];
  EXPECT_EQ(clash[kKind], "PS");
  EXPECT_EQ(clash[kStage], "translate");
  EXPECT_NE(clash[kError], "");
  EXPECT_EQ(clash[kHlsl], "0");
  EXPECT_EQ(clash[kDxilMs], "0");
  EXPECT_EQ(byName["good"][kStage], "ok");
  for (const char* folder : {"hlsl", "dxil", "spirv"}) {
    EXPECT_FALSE(fs::exists(out() / folder / "junk.hlsl"));
    EXPECT_FALSE(fs::exists(out() / folder / "clash.hlsl"));
  }
  EXPECT_TRUE(fs::is_empty(out() / "failed"));
  // Only translated shaders have interface lines.
  std::vector<std::string> lines = splitLines(readTextFile(out() / "interface.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("{\"name\":\"good\",\"kind\":\"PS\",", 0), 0u);
  EXPECT_NE(r.out.find("\n   parse         1\n  PS ok          1\n  PS translate   1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n      1  translate: " + clash[kError] + "\n      1  parse: " + junk[kError] + "\n"),
            std::string::npos)
      << r.out;
}

// Every container that reads gets its listing, the one the translator
// refuses too; without --asm there is no "asm" folder.
TEST_F(RunCommand, AsmWritesTheListingOfEveryContainerThatReads) {
  add("junk.fxo", std::vector<uint8_t>{'h', 'i'});
  add("clash.fxo", untranslatableShader());
  add("good.fxo", pixelShader());
  add("v.fxo", vertexShader());
  ProcessResult r = runTranslateOnly({"--asm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> written;
  for (const fs::directory_entry& entry : fs::directory_iterator(out() / "asm")) {
    written.push_back(entry.path().filename().string());
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"clash.asm", "good.asm", "v.asm"}));
  EXPECT_EQ(readFile(out() / "asm" / "v.asm"), disassembleContainer(readShaderContainer(vertexShader()).container));
  std::string clash = readFile(out() / "asm" / "clash.asm");
  EXPECT_NE(clash.find("; analysis stops here: "), std::string::npos) << clash;
  EXPECT_TRUE(fs::is_empty(out() / "failed"));

  fs::remove_all(out());
  ASSERT_EQ(runTranslateOnly().exitCode, 0);
  EXPECT_FALSE(fs::exists(out() / "asm"));
}

TEST_F(RunCommand, TranslationOnlyNeverLoadsDxc) {
  add("a.fxo", pixelShader());
  add("v.fxo", vertexShader());
  ProcessResult r = runTranslateOnly({"--dxc", (dir / "no-such-dxc").string(), "--jobs", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "quillwork: 2 containers, 1 thread, translating only (no DXC)\n");
  EXPECT_TRUE(fs::is_directory(out() / "failed"));
  EXPECT_TRUE(fs::is_empty(out() / "failed"));
  EXPECT_FALSE(fs::exists(out() / "dxil"));
  EXPECT_FALSE(fs::exists(out() / "spirv"));
  EXPECT_FALSE(fs::exists(out() / "hlsl"));
  std::map<std::string, Row> byName = rows();
  ASSERT_EQ(byName.size(), 2u);
  EXPECT_EQ(byName["v"][kKind], "VS");
  for (auto& [name, row] : byName) {
    EXPECT_EQ(row[kStage], "ok");
    EXPECT_NE(row[kHlsl], "0");
    for (test::ResultsColumn c : {kDxil, kSpirv, kSigned, kDxilMs, kSpirvMs}) EXPECT_EQ(row[c], "0") << name << " column " << c;
  }
}

TEST_F(RunCommand, DxcThatCannotBeLoadedStopsBeforeAnythingIsCreated) {
  add("a.fxo", pixelShader());
  fs::create_directory(dir / "empty");
  for (std::string folder : {(dir / "empty").string(), std::string(test::kStandinNoExportDir)}) {
    ProcessResult r = run({"--dxc", folder, "--no-spirv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("DXC: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out()));
  }
}

// A DXC that loads but will not make a compiler could compile nothing: the
// run stops as for any DXC that cannot be loaded, before its banner, instead
// of failing every shader with "DXC is not loaded" and exiting 0.
TEST_F(RunCommand, DxcThatRefusesToCreateACompilerIsAFailedLoad) {
  add("a.fxo", pixelShader());
  for (const char* target : {"--no-spirv", "--no-dxil"}) {
    ProcessResult r = run({"--dxc", test::kStandinRefuseDir, target});
    EXPECT_EQ(r.exitCode, 1) << target;
    std::string library = test::loaderPath(test::standinLibrary(test::kStandinRefuseDir));
    EXPECT_EQ(r.err, "DXC: " + library + " refused to create a compiler (error 0x80004005)\n  tried " + library +
                         "\n" + test::kDxcWayOut + "\n  or give --no-dxil --no-spirv to translate only\n");
    EXPECT_EQ(r.out, "") << target;
    EXPECT_FALSE(fs::exists(out())) << target;
  }
}

// A container past the size bound is a parse failure found from its size
// alone; the run reads none of it and goes on with the others.
TEST_F(RunCommand, ContainerLargerThanTheBoundIsAParseFailure) {
  add("good.fxo", pixelShader());
  ASSERT_TRUE(test::makeSparseFile(in() / "huge.fxo", kMaxContainerSize + 1));
  ProcessResult r = runTranslateOnly();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, Row> byName = rows();
  EXPECT_EQ(byName["huge"],
            (Row{"huge", "", "parse", "0", "0", "0", "0", "0", "0", "0", "container larger than 64 MiB", ""}));
  EXPECT_EQ(byName["good"][kStage], "ok");
  EXPECT_NE(r.out.find("\n      1  parse: container larger than 64 MiB\n"), std::string::npos) << r.out;
}

// 20,000 constant entries naming one 50,000-byte name: under a megabyte of
// file that would make a gigabyte of HLSL and of interface records. The
// reader refuses the table; the run writes nothing for it.
TEST_F(RunCommand, ConstantTableThatWouldExpandIsAParseFailure) {
  add("expands.fxo", test::constantsSharingOneName(20000, 50000).build());
  add("good.fxo", pixelShader());
  ProcessResult r = runTranslateOnly({"--hlsl"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, Row> byName = rows();
  EXPECT_EQ(byName["expands"][kStage], "parse");
  EXPECT_EQ(byName["expands"][kError], "constant names longer than 1 MiB in total");
  EXPECT_FALSE(fs::exists(out() / "hlsl" / "expands.hlsl"));
  EXPECT_EQ(splitLines(readTextFile(out() / "interface.jsonl")).size(), 1u);
}

// However large the job count, from the option or the environment, a run
// starts no more workers than it has containers, nor more than eight per
// processor; the banner and the summary give the number started.
TEST_F(RunCommand, WorkersAreBoundedByContainersAndProcessors) {
  unsigned processors = platform::affinityProcessorCount();
  if (processors == 0) processors = platform::hardwareThreadCount();
  size_t perProcessorLimit = 8 * size_t(std::max(processors, 1u));
  struct Case {
    size_t containers;
    std::vector<std::string> options;
    test::ProcessOptions environment;
    size_t started;
  };
  const Case cases[] = {
      {3, {"--jobs", "99999999999999"}, {}, 3},
      {3, {}, {.env = {{"QUILLWORK_JOBS", "2147483648"}}}, 3},
      {perProcessorLimit + 1, {"--jobs", "2147483647"}, {}, perProcessorLimit},
      {0, {"--jobs", "64"}, {}, 0},
  };
  for (const Case& c : cases) {
    fs::remove_all(in());
    fs::create_directories(in());
    for (size_t i = 0; i < c.containers; ++i) add("s" + std::to_string(i) + ".fxo", pixelShader());
    std::vector<std::string> args = {"run", in().string(), "--out", out().string(), "--no-dxil", "--no-spirv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(std::to_string(c.containers) + " containers, " + std::to_string(c.options.size()) + " options");
    ProcessResult r = runQuillwork(args, c.environment);
    ASSERT_EQ(r.exitCode, 0) << (r.started ? "" : "not started; ") << r.err << r.out;
    std::string threads = std::to_string(c.started) + " threads";
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "quillwork: " + std::to_string(c.containers) + " containers, " + threads + ", translating only (no DXC)\n");
    EXPECT_NE(r.out.find("(wall), " + threads + ";"), std::string::npos) << r.out;
  }
}

TEST_F(RunCommand, BannerNamesTheLoadedDxc) {
  add("a.fxo", pixelShader());
  add("b.fxo", pixelShader());
  ProcessResult r = runWithStandin({"--jobs", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], std::string("quillwork: 2 containers, 2 threads, DXC ") + test::kStandinDescription);
  // The two containers are the same shader: whichever worker looks second
  // may find the first one's entry.
  std::smatch cache;
  ASSERT_TRUE(std::regex_match(
      lines[1], cache, std::regex("Compile cache: DXIL ([0-9]) hits?, ([0-9]) miss(?:es)?; SPIR-V ([0-9]) hits?, ([0-9]) miss(?:es)?")))
      << lines[1];
  EXPECT_EQ(std::stoi(cache[1]) + std::stoi(cache[2]), 2);
  EXPECT_EQ(std::stoi(cache[3]) + std::stoi(cache[4]), 2);
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("Run time [0-9]+\\.[0-9]{2} s \\(wall\\), 2 threads; total per "
                                                    "step: translate [0-9]+\\.[0-9] s, DXIL [0-9]+\\.[0-9] s, "
                                                    "SPIR-V [0-9]+\\.[0-9] s")))
      << lines[2];
  EXPECT_EQ(lines[3], "  PS ok          2");
  std::map<std::string, Row> byName = rows();
  uint64_t hlsl = std::stoull(byName["a"][kHlsl]) + std::stoull(byName["b"][kHlsl]);
  uint64_t dxil = std::stoull(byName["a"][kDxil]) + std::stoull(byName["b"][kDxil]);
  uint64_t spirv = std::stoull(byName["a"][kSpirv]) + std::stoull(byName["b"][kSpirv]);
  EXPECT_EQ(lines[4], "Sizes: HLSL " + std::to_string(hlsl) + ", DXIL " + std::to_string(dxil) + " (2 signed), SPIR-V " +
                          std::to_string(spirv) + " bytes; shaders with warnings 0");
}

TEST_F(RunCommand, EmptyFolderGivesHeaderOnlyAndEmptyInterfaceFile) {
  fs::create_directories(in());
  ProcessResult r = runTranslateOnly();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readTextFile(out() / "results.tsv"), test::kResultsHeader + "\n");
  EXPECT_TRUE(fs::is_regular_file(out() / "interface.jsonl"));
  EXPECT_EQ(readTextFile(out() / "interface.jsonl"), "");
  std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[2], "Sizes: HLSL 0, DXIL 0 (0 signed), SPIR-V 0 bytes; shaders with warnings 0");
}

TEST_F(RunCommand, SecondRunOverwritesItsFilesAndLeavesOthers) {
  add("a.fxo", pixelShader());
  add("b.fxo", pixelShader("fail"));
  ASSERT_EQ(runWithStandin({"--hlsl"}).exitCode, 0);
  ASSERT_TRUE(writeFile(out() / "dxil" / "a.dxil", "stale bytes that are longer than nothing at all"));
  ASSERT_TRUE(writeFile(out() / "dxil" / "old.dxil", "from another run"));
  fs::remove(in() / "b.fxo");
  ProcessResult r = runWithStandin({"--hlsl"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(test::standinObjectSource(readFile(out() / "dxil" / "a.dxil")), readFile(out() / "hlsl" / "a.hlsl"));
  EXPECT_EQ(readFile(out() / "dxil" / "old.dxil"), "from another run");
  EXPECT_TRUE(fs::exists(out() / "failed" / "b.dxil.txt"));  // left from the first run
  EXPECT_EQ(rowNames(), std::vector<std::string>{"a"});
  EXPECT_EQ(splitLines(readTextFile(out() / "interface.jsonl")).size(), 1u);
}

TEST_F(RunCommand, InterfaceLinesAreJsonWithEscapedNames) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows file names cannot hold quotes, backslashes or tabs; the escaping itself is tested "
                  "in process (run_interface_test)";
#endif
  const std::string quoteName = "a\"b\\c";
  add(quoteName + ".fxo", pixelShader("warn"));
  add("tab\tname.fxo", pixelShader());
  add("v.fxo", vertexShader());
  add("zz_junk.fxo", std::vector<uint8_t>{0});
  ProcessResult r = runWithStandin();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::path jsonl = out() / "interface.jsonl";
  std::vector<std::string> lines = splitLines(readTextFile(jsonl));
  ASSERT_EQ(lines.size(), 3u);
  // Sorted by name bytes: '"' inside, "a" < "t" < "v".
  // The key is the container's pack key, so a record joins a pack's entry.
  EXPECT_EQ(lines[0].rfind("{\"name\":\"a\\\"b\\\\c\",\"kind\":\"PS\",\"key\":\"" +
                               tzshaders::keyText(tzshaders::packKey(pixelShader("warn"))) + "\",\"ucodeHash\":\"",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[0].find("\"constants\":[{\"name\":\"//standin: warn\",\"set\":\"float4\",\"reg\":0,\"count\":1}]"),
            lines[0].find("\"constants\":"));
  EXPECT_EQ(lines[1].rfind("{\"name\":\"tab name\",", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("{\"name\":\"v\",\"kind\":\"VS\",", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("\"vertexInputs\":[\"POSITION0\"]"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\"interpolators\":[\"TEXCOORD3@r2\"]"), std::string::npos) << lines[2];

  // A real JSON parser agrees, and reads the names back.
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no python3 to parse the records with";
  ProcessResult parsed = test::runProcess(
      python, {"-c",
               "import json,sys\n"
               "for l in open(sys.argv[1], encoding='utf-8'):\n"
               "    r = json.loads(l)\n"
               "    print(r['name'], list(r.keys())[-1], r['instructions'])\n",
               jsonl.string()});
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  EXPECT_EQ(parsed.out, quoteName + " readsVPos 2\ntab name readsVPos 2\nv readsVPos 4\n");
}

TEST_F(RunCommand, WarningsAreCountedInTheSummary) {
  add("w.fxo", pixelShader("warn"));
  ProcessResult r = runWithStandin();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The stand-in's warnings are DXC's, not the translator's: no warned shader.
  EXPECT_NE(r.out.find("; shaders with warnings 0\n"), std::string::npos) << r.out;
  EXPECT_EQ(rows()["w"][kStage], "ok");
}

TEST_F(RunCommand, UnwritableResultsTableIsReportedAndFailsTheRun) {
  add("a.fxo", pixelShader());
  fs::create_directories(out() / "results.tsv");
  ProcessResult r = runTranslateOnly();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, test::cannotWriteOverFolder(out() / "results.tsv") + "\n");
  // Everything else is still produced.
  EXPECT_EQ(splitLines(readTextFile(out() / "interface.jsonl")).size(), 1u);
  EXPECT_NE(r.out.find("\n  PS ok          1\n"), std::string::npos) << r.out;
}

TEST_F(RunCommand, UnwritableInterfaceFileIsReportedAndFailsTheRun) {
  add("a.fxo", pixelShader());
  fs::create_directories(out() / "interface.jsonl");
  ProcessResult r = runTranslateOnly();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, test::cannotWriteOverFolder(out() / "interface.jsonl") + "\n");
  EXPECT_EQ(rowNames(), std::vector<std::string>{"a"});
}

TEST_F(RunCommand, UnwritableShaderFileIsReportedAndTheRunGoesOn) {
  add("a.fxo", pixelShader());
  add("b.fxo", pixelShader("dxil-fail"));
  fs::create_directories(out() / "hlsl" / "a.hlsl");
  fs::create_directories(out() / "failed" / "b.dxil.txt");
  ProcessResult r = runWithStandin({"--hlsl"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(test::cannotWriteOverFolder(out() / "hlsl" / "a.hlsl") + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(test::cannotWriteOverFolder(out() / "failed" / "b.dxil.txt") + "\n"), std::string::npos)
      << r.err;
  std::map<std::string, Row> byName = rows();
  EXPECT_EQ(byName["a"][kStage], "ok");
  EXPECT_EQ(byName["b"][kStage], "dxil");
  EXPECT_EQ(byName["b"][kError], kStandinError);
  EXPECT_TRUE(fs::is_regular_file(out() / "dxil" / "a.dxil"));
  EXPECT_TRUE(fs::is_regular_file(out() / "hlsl" / "b.hlsl"));
  EXPECT_TRUE(fs::is_regular_file(out() / "failed" / "b.hlsl"));
  EXPECT_EQ(splitLines(readTextFile(out() / "interface.jsonl")).size(), 2u);
}

TEST_F(RunCommand, InputFolderThatCannotBeListedCreatesNothing) {
  ProcessResult r = runTranslateOnly();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot list " + in().string() + ": No such file or directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(RunCommand, OutputFolderThatCannotBeCreatedIsNamed) {
  add("a.fxo", pixelShader());
  ASSERT_TRUE(writeFile(out(), "a file, not a folder"));
  ProcessResult r = runTranslateOnly();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot create " + (out() / "failed").string() + ": Not a directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(out()), "a file, not a folder");
}

TEST_F(RunCommand, OutputSubfolderTakenByAFileCreatesNothing) {
  add("a.fxo", pixelShader());
  ASSERT_TRUE(writeFile(out() / "spirv", "x"));
  ProcessResult r = runWithStandin();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot create " + (out() / "spirv").string() + ": Not a directory\n");
  EXPECT_FALSE(fs::exists(out() / "failed"));
  EXPECT_FALSE(fs::exists(out() / "dxil"));
}

// On a terminal one line is redrawn in place of the lines a log gets, and
// it ends with the whole count and the failures.
TEST_F(RunCommand, ProgressOnATerminalIsOneLiveLine) {
#if defined(_WIN32)
  GTEST_SKIP() << "the test support has no pseudo-terminal on Windows";
#endif
  std::vector<uint8_t> bytes = pixelShader();
  for (int i = 0; i < 260; ++i) add("s" + std::to_string(1000 + i) + ".fxo", bytes);
  add("clash.fxo", untranslatableShader());
  add("junk.fxo", std::vector<uint8_t>{'h', 'i'});
  ProcessResult r = run({"--no-dxil", "--no-spirv", "--jobs", "1"}, {.stderrTerminal = true});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.rfind("\r  0/262  0%  0:00 elapsed  -- shaders/s  --:-- left  0 failed", 0), 0u) << r.err;
  std::string last = r.err.substr(r.err.rfind('\r'));
  EXPECT_TRUE(std::regex_match(
      last, std::regex("\r  262/262  100%  0:0[0-9] elapsed  [0-9]+\\.[0-9] shaders/s  0:00 left  2 failed\n")))
      << last;
  // One line: nothing ends a line before the last drawing.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(rowNames().size(), 262u);
}

// A message during the run takes the line's place and the line goes on below.
TEST_F(RunCommand, MessageOnATerminalTakesTheLinesPlace) {
#if defined(_WIN32)
  GTEST_SKIP() << "the test support has no pseudo-terminal on Windows";
#endif
  add("a.fxo", pixelShader());
  fs::create_directories(out() / "asm" / "a.asm");
  ProcessResult r = run({"--no-dxil", "--no-spirv", "--asm"}, {.stderrTerminal = true});
  EXPECT_EQ(r.exitCode, 1);
  std::string message = "\rcannot write " + (out() / "asm" / "a.asm").string() + ": " + std::strerror(EISDIR);
  size_t at = r.err.find(message);
  ASSERT_NE(at, std::string::npos) << r.err;
  // Blanks cover the rest of the line the message replaced.
  size_t end = r.err.find('\n', at);
  EXPECT_EQ(r.err.find_first_not_of(' ', at + message.size()), end) << r.err;
  std::string after = r.err.substr(end + 1);
  EXPECT_EQ(after.rfind("\r  0/1  0%", 0), 0u) << r.err;
  EXPECT_NE(after.find("\r  1/1  100%"), std::string::npos) << r.err;
}

// Off a terminal a log gets a line every few seconds, so a batch shorter
// than that writes nothing there (tests/driver/run_progress_test.cpp times
// a longer one).
TEST_F(RunCommand, ProgressOffATerminalWaitsSomeSeconds) {
  std::vector<uint8_t> bytes = pixelShader();
  for (int i = 0; i < 600; ++i) add("s" + std::to_string(1000 + i) + ".fxo", bytes);
  ProcessResult r = runTranslateOnly({"--jobs", "2"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(rowNames().size(), 600u);
}

// --- output a renderer can trust ----------------------------------------------------

// Every file under a folder, by path relative to it.
std::set<std::string> filesUnder(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_directory()) files.insert(entry.path().lexically_relative(folder).generic_string());
  return files;
}

// A name the folder takes whose object name (".dxil" added) it does not: the
// object is not there, and the table says so with the size 0.
TEST_F(RunCommand, ObjectThatCannotBeWrittenIsMissingWithTheSizeZero) {
#if defined(_WIN32)
  GTEST_SKIP() << "a path this long is beyond what Windows programs may open";
#endif
  const std::string name(251, 'n');
  add(name + ".fxo", pixelShader());
  ProcessResult r = runWithStandin();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot write " + (out() / "dxil" / (name + ".dxil")).string() + ": File name too long\n");
  Row row = rows()[name];
  EXPECT_EQ(row[kStage], "ok");
  EXPECT_EQ(row[kDxil], "0");
  EXPECT_NE(row[kSpirv], "0");
  EXPECT_EQ(filesUnder(out() / "dxil"), std::set<std::string>{});
  EXPECT_EQ(row[kSpirv], std::to_string(readFile(out() / "spirv" / (name + ".spv")).size()));
}

// A rerun on a disk that has filled up, of a shader whose object has grown:
// the object that does not fit is not there at all (neither a part of it
// nor the earlier run's copy), its size is 0, and the table is still true.
TEST_F(RunCommand, RerunOnAFullDiskLeavesNoPartOfAnObject) {
  test::SmallFileSystem disk(1 << 20);
  if (!disk.available()) GTEST_SKIP() << disk.whyNot();
  add("a.fxo", pixelShader());
  std::vector<std::string> args = {"run", in().string(), "--out", (disk / "out").string(), "--dxc", test::kStandinDir,
                                   "--no-dxil"};
  ASSERT_EQ(runQuillwork(args).exitCode, 0);
  fs::path object = disk / "out" / "spirv" / "a.spv";
  uint64_t earlierSize = fs::file_size(object);
  // A long constant name lands in the HLSL's constant table, and so in the object.
  std::vector<uint8_t> grown = ContainerBuilder::pixel()
                                   .microcode(Microcode().execEnd(exportFrom(0, 0)).words())
                                   .floatConstant(std::string(3 * earlierSize, 'c'), 0)
                                   .build();
  add("a.fxo", grown);
  ASSERT_TRUE(disk.fillLeaving(8192));

  ProcessResult r = runQuillwork(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot write " + object.string() + ": No space left on device\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(object));
  EXPECT_TRUE(fs::is_empty(disk / "out" / "spirv"));
  std::vector<std::string> lines = splitLines(readTextFile(disk / "out" / "results.tsv"));
  ASSERT_EQ(lines.size(), 2u);
  Row row = splitTabs(lines[1]);
  EXPECT_EQ(row[kStage], "ok");
  EXPECT_EQ(row[kSpirv], "0");
}

// Writing by rename replaces a link at an output name instead of writing the
// file it points to, which need not be the run's.
TEST_F(RunCommand, LinksAtOutputNamesAreReplacedNotWrittenThrough) {
  add("a.fxo", pixelShader());
  ASSERT_TRUE(writeFile(dir / "elsewhere", "not the run's"));
  fs::create_directories(out() / "dxil");
  std::error_code code;
  fs::create_symlink(dir / "elsewhere", out() / "dxil" / "a.dxil", code);
  if (code) GTEST_SKIP() << "cannot make a symbolic link here: " << code.message();
  fs::create_symlink(dir / "elsewhere", out() / "results.tsv", code);
  ASSERT_EQ(runWithStandin().exitCode, 0);
  EXPECT_EQ(readFile(dir / "elsewhere"), "not the run's");
  EXPECT_FALSE(fs::is_symlink(out() / "dxil" / "a.dxil"));
  EXPECT_EQ(rows()["a"][kDxil], std::to_string(fs::file_size(out() / "dxil" / "a.dxil")));
}

// Reruns into one folder: for each target a run compiles, a shader's files
// say what this run found; targets it does not compile, and shaders it does
// not see, keep theirs.
TEST_F(RunCommand, RerunLeavesNoFileOfAnEarlierOutcome) {
  add("a.fxo", pixelShader());
  add("b.fxo", pixelShader("dxil-fail"));
  add("c.fxo", pixelShader());
  add("d.fxo", pixelShader());
  ASSERT_EQ(runWithStandin().exitCode, 0);
  add("a.fxo", pixelShader("dxil-fail"));
  add("b.fxo", pixelShader());
  add("c.fxo", std::vector<uint8_t>{'j', 'u', 'n', 'k'});
  fs::remove(in() / "d.fxo");

  ProcessResult r = runWithStandin();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::set<std::string> second = {
      "results.tsv",   "interface.jsonl",     "report.html",        "summary.json",
      "spirv/a.spv",   "failed/a.hlsl",       "failed/a.dxil.txt",  // a: compiled before, DXIL fails now
      "failed/a.asm",
      "dxil/b.dxil",   "spirv/b.spv",                               // b: failed before, compiles now
                                                                    // c: compiled before, unreadable now
      "dxil/d.dxil",   "spirv/d.spv",                               // d: not in this run
  };
  EXPECT_EQ(filesUnder(out()), second);

  // Without SPIR-V, the SPIR-V files stay as the last run that made them left them.
  add("a.fxo", pixelShader("spirv-fail"));
  r = runWithStandin({"--no-spirv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> third = second;
  third.erase("failed/a.hlsl");
  third.erase("failed/a.dxil.txt");
  third.erase("failed/a.asm");
  third.insert("dxil/a.dxil");
  EXPECT_EQ(filesUnder(out()), third);
}

// Another process holds the folder, as a run does while it writes.
class HeldOutputFolder {
 public:
  explicit HeldOutputFolder(const fs::path& folder) {
    fs::create_directories(folder);
    std::string reason;
    held_ = lock_.acquire(folder / kOutputLockFileName, reason) == platform::FileLock::Outcome::Held;
  }
  bool held() const { return held_; }

 private:
  platform::FileLock lock_;
  bool held_ = false;
};

TEST_F(RunCommand, SecondRunIntoAFolderInUseStopsBeforeWritingAnything) {
  add("a.fxo", pixelShader());
  ASSERT_TRUE(writeFile(out() / "results.tsv", "the other run's"));
  {
    HeldOutputFolder other(out());
    ASSERT_TRUE(other.held());
    ProcessResult r = runWithStandin();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "another run is writing into " + out().string() + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(filesUnder(out()), (std::set<std::string>{"results.tsv", std::string(kOutputLockFileName)}));
    EXPECT_EQ(readFile(out() / "results.tsv"), "the other run's");

    // A run into another folder goes on.
    ProcessResult elsewhere = run({"--dxc", test::kStandinDir, "--out", (dir / "other-out").string()});
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
  }
  // Once the other is done the folder is free, and a run leaves no lock file.
  ASSERT_EQ(runWithStandin().exitCode, 0);
  EXPECT_EQ(rowNames(), std::vector<std::string>{"a"});
  EXPECT_FALSE(fs::exists(out() / kOutputLockFileName));
}

// The system lets go of a run's lock when the run dies, however it dies.
TEST_F(RunCommand, FolderOfAKilledRunIsFreeAgain) {
  add("a.fxo", pixelShader());
  auto holdAndDie = [&] {
    HeldOutputFolder held(out());
    if (!held.held()) std::_Exit(1);
    test::killThisProcess();
  };
  EXPECT_EXIT(holdAndDie(), test::killedByKillThisProcess, "");
  ProcessResult r = runTranslateOnly();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(rowNames(), std::vector<std::string>{"a"});
}

// A dangling link at the lock's name, which anyone who may write a shared
// output folder can make, would have whoever runs next create a file
// wherever it points. The link is replaced like any name a run writes,
// never followed, and nothing is left of it after the run.
TEST_F(RunCommand, LinkAtTheLockNameIsReplacedNotFollowed) {
  add("a.fxo", pixelShader());
  fs::create_directories(out());
  ASSERT_TRUE(writeFile(dir / "elsewhere" / "file", "someone's"));
  for (const char* target : {"missing", "file"}) {
    SCOPED_TRACE(target);
    std::error_code code;
    fs::create_symlink(dir / "elsewhere" / target, out() / kOutputLockFileName, code);
    if (code) GTEST_SKIP() << "cannot make a symbolic link here: " << code.message();
    ProcessResult r = runTranslateOnly();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(rowNames(), std::vector<std::string>{"a"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(out() / kOutputLockFileName)));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "missing")) << "nothing created where the link pointed";
    EXPECT_EQ(readFile(dir / "elsewhere" / "file"), "someone's");
  }
}

// Where the file system cannot lock at all (a network file system without
// its lock service; here every flock fails so), the run says so and goes on:
// it still writes every file whole, it only cannot keep a second run out.
TEST_F(RunCommand, FolderThatCannotBeLockedIsSaidAndTheRunGoesOn) {
#if defined(_WIN32) || !defined(QW_NO_LOCKS_PRELOAD)
  GTEST_SKIP() << "needs a library preloaded into the program (LD_PRELOAD), which only Linux offers";
#else
  add("a.fxo", pixelShader());
  const char* asan = std::getenv("ASAN_OPTIONS");
  test::ProcessOptions process;
  process.env = {{"LD_PRELOAD", QW_NO_LOCKS_PRELOAD},
                 // The sanitizer's runtime would insist on being loaded first.
                 {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  ProcessResult r = run({"--no-dxil", "--no-spirv"}, process);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "warning: cannot lock " + (out() / kOutputLockFileName).string() +
                       ": No locks available; a second run writing into " + out().string() +
                       " at the same time would not be stopped\n");
  EXPECT_EQ(rowNames(), std::vector<std::string>{"a"});
  EXPECT_FALSE(fs::exists(out() / kOutputLockFileName));
#endif
}

// A file name reaches standard error as text: its escape sequences cannot
// retitle or clear the terminal, nor its line break forge a line of the
// tool's own.
TEST_F(RunCommand, MessagesShowTheControlCharactersOfNamesAsQuestionMarks) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows file names hold no control characters";
#endif
  const std::string name = "a\x1b]0;owned\x07\x1b[2J\nb";
  const std::string shown = "a?]0;owned??[2J?b";
  ASSERT_EQ(replaceControlCharacters(name), shown);

  fs::path missing = dir / (name + ".fxo");
  ProcessResult read = runQuillwork({"translate", missing.string()});
  EXPECT_EQ(read.exitCode, 1);
  EXPECT_EQ(read.err, "parse: cannot read " + (dir / (shown + ".fxo")).string() + ": No such file or directory\n");

  add(name + ".fxo", pixelShader());
  fs::create_directories(out() / "dxil" / (name + ".dxil"));
  ProcessResult write = runWithStandin();
  EXPECT_EQ(write.exitCode, 1);
  EXPECT_EQ(write.err, replaceControlCharacters(test::cannotWriteOverFolder(out() / "dxil" / (name + ".dxil"))) + "\n");
  EXPECT_NE(write.err.find("cannot write " + (out() / "dxil" / (shown + ".dxil")).string() + ": "), std::string::npos);
}

// A DXIL object that could not be written is not there: its row says so
// with the size 0 and not signed, whatever the compile made.
TEST_F(RunCommand, UnwrittenDxilObjectIsNeitherSizedNorSigned) {
  add("a.fxo", pixelShader());
  fs::create_directories(out() / "dxil" / "a.dxil");
  ProcessResult r = runWithStandin();
  EXPECT_EQ(r.exitCode, 1);
  Row row = rows()["a"];
  EXPECT_EQ(row[kStage], "ok");
  EXPECT_EQ(row[kDxil], "0");
  EXPECT_EQ(row[kSigned], "0");
  EXPECT_NE(row[kSpirv], "0");
  EXPECT_NE(r.out.find("DXIL 0 (0 signed)"), std::string::npos) << r.out;
}

// The lines after the sizes line of a run's summary: its failure groups.
std::vector<std::string> failureLines(const std::string& out) {
  std::vector<std::string> lines = splitLines(out);
  auto sizes = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Sizes: ", 0) == 0; });
  if (sizes == lines.end()) return {};
  return std::vector<std::string>(sizes + 1, lines.end());
}

// A folder that vanishes while the run reads it: every container read after
// that fails alike, each row naming its own file, and the summary counts
// them as one failure with the path left out.
TEST_F(RunCommand, ContainersThatVanishAfterListingAreOneSummaryLine) {
  constexpr int kContainers = 12;
  for (int i = 0; i < kContainers; ++i) add(fmt::format("s{:02}.fxo", i), pixelShader());
  // The stand-in holds the first compile until the folder is gone: one
  // worker has read the first container and no other.
  fs::path hold = dir / "hold";
  fs::path journal = dir / "journal.txt";
  ASSERT_TRUE(writeFile(hold, ""));
  test::ProcessOptions process;
  process.env = {{"QW_STANDIN_HOLD", hold.string()}, {"QW_STANDIN_JOURNAL", journal.string()}};
  std::future<ProcessResult> running = std::async(std::launch::async, [&] {
    return run({"--dxc", test::kStandinDir, "--jobs", "1", "--no-spirv"}, process);
  });
  for (int wait = 0; wait < 6000 && readFile(journal).empty(); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(readFile(journal).empty()) << "the first compile never started";
  std::error_code gone, released;
  fs::remove_all(in(), gone);
  fs::remove(hold, released);
  ProcessResult r = running.get();
  ASSERT_FALSE(gone) << gone.message();
  ASSERT_FALSE(released) << released.message();

  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, Row> byName = rows();
  ASSERT_EQ(byName.size(), size_t(kContainers));
  EXPECT_EQ(byName["s00"][kStage], "ok");
  for (int i = 1; i < kContainers; ++i) {
    std::string name = fmt::format("s{:02}", i);
    EXPECT_EQ(byName[name][kStage], "parse") << name;
    EXPECT_EQ(byName[name][kError], "cannot read " + (in() / (name + ".fxo")).string() + ": No such file or directory");
  }
  EXPECT_EQ(failureLines(r.out),
            std::vector<std::string>{fmt::format("  {:5}  parse: cannot read <path>: No such file or directory",
                                                 kContainers - 1)});
}

// Names are file names, which may hold any byte but '/' (on Linux).
TEST_F(RunCommand, NamesOfAnyBytesKeepTheReportsWhole) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows file names hold neither line breaks nor bytes outside the code page";
#endif
  const std::vector<std::string> names = {"caf\xE9", "caf\xC3\xA9", "line\nbreak", "tab\tname", "cr\rname"};
  for (const std::string& name : names) add(name + ".fxo", pixelShader());
  ASSERT_EQ(runTranslateOnly().exitCode, 0);

  // One row per container, each with its twelve columns.
  std::vector<std::string> lines = splitLines(readTextFile(out() / "results.tsv"));
  ASSERT_EQ(lines.size(), names.size() + 1);
  std::vector<std::string> rowNames;
  for (size_t i = 1; i < lines.size(); ++i) {
    Row row = splitTabs(lines[i]);
    EXPECT_EQ(row.size(), 12u) << lines[i];
    rowNames.push_back(row[kName]);
  }
  std::vector<std::string> flattened = {"caf\xC3\xA9", "caf\xE9", "cr name", "line break", "tab name"};
  EXPECT_EQ(rowNames, flattened);

  // Every interface line parses, and the names read back: UTF-8 as written,
  // other bytes as the code points of their values.
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no python3 to parse the records with";
  ProcessResult parsed = test::runProcess(
      python, {"-c",
               "import json,sys\n"
               "for l in open(sys.argv[1], encoding='utf-8'):\n"
               "    print(ascii(json.loads(l)['name']))\n",
               (out() / "interface.jsonl").string()});
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  EXPECT_EQ(parsed.out, "'caf\\xe9'\n'caf\\xe9'\n'cr name'\n'line break'\n'tab name'\n");
  // The UTF-8 name's bytes are in the file as they are.
  EXPECT_NE(readFile(out() / "interface.jsonl").find("{\"name\":\"caf\xC3\xA9\","), std::string::npos);
  EXPECT_NE(readFile(out() / "interface.jsonl").find("{\"name\":\"caf\\u00e9\","), std::string::npos);
}

}  // namespace
}  // namespace quillwork
