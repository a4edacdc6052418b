// The run command end to end: the built quillwork over folders of built
// containers, compiling with the stand-in DXC, whose outcome each container
// chooses through a constant name that lands in the generated HLSL as a
// "//standin:" marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "container/container_reader.h"
#include "microcode/disassembly.h"
#include "support/container_builder.h"
#include "support/dxc_standin.h"
#include "support/microcode_builder.h"
#include "support/process.h"
#include "support/results_table.h"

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
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "quillwork: 1 containers, 1 threads, DXC \n");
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

    // The stand-in's objects are a header followed by the source: the files
    // hold them exactly as compiled.
    fs::path dxilFile = out() / "dxil" / (std::string(c.name) + ".dxil");
    if (fs::exists(dxilFile)) {
      std::string object = readFile(dxilFile);
      EXPECT_EQ(row[kDxil], std::to_string(object.size()));
      EXPECT_EQ(object.substr(0, 4), "DXBC");
      EXPECT_EQ(object.substr(32), hlsl);
      EXPECT_EQ(row[kSigned], "1");
    } else {
      EXPECT_EQ(row[kDxil], "0");
      EXPECT_EQ(row[kSigned], "0");
    }
    fs::path spirvFile = out() / "spirv" / (std::string(c.name) + ".spv");
    if (fs::exists(spirvFile)) {
      std::string module = readFile(spirvFile);
      EXPECT_EQ(row[kSpirv], std::to_string(module.size()));
      EXPECT_EQ(module.substr(20), hlsl);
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
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "quillwork: 2 containers, 1 threads, DXC \n");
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

TEST_F(RunCommand, BannerNamesTheLoadedDxc) {
  add("a.fxo", pixelShader());
  add("b.fxo", pixelShader());
  ProcessResult r = runWithStandin({"--jobs", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], std::string("quillwork: 2 containers, 4 threads, DXC ") + test::kStandinDescription);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("Run time [0-9]+\\.[0-9]{2} s \\(wall\\), 4 threads; total per "
                                                    "step: translate [0-9]+\\.[0-9] s, DXIL [0-9]+\\.[0-9] s, "
                                                    "SPIR-V [0-9]+\\.[0-9] s")))
      << lines[1];
  EXPECT_EQ(lines[2], "  PS ok          2");
  std::map<std::string, Row> byName = rows();
  uint64_t hlsl = std::stoull(byName["a"][kHlsl]) + std::stoull(byName["b"][kHlsl]);
  uint64_t dxil = std::stoull(byName["a"][kDxil]) + std::stoull(byName["b"][kDxil]);
  uint64_t spirv = std::stoull(byName["a"][kSpirv]) + std::stoull(byName["b"][kSpirv]);
  EXPECT_EQ(lines[3], "Sizes: HLSL " + std::to_string(hlsl) + ", DXIL " + std::to_string(dxil) + " (2 signed), SPIR-V " +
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
  EXPECT_EQ(readFile(out() / "dxil" / "a.dxil").substr(32), readFile(out() / "hlsl" / "a.hlsl"));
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
  EXPECT_EQ(lines[0].rfind("{\"name\":\"a\\\"b\\\\c\",\"kind\":\"PS\",\"ucodeHash\":\"", 0), 0u) << lines[0];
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
  EXPECT_EQ(r.err, "cannot write " + (out() / "results.tsv").string() + "\n");
  // Everything else is still produced.
  EXPECT_EQ(splitLines(readTextFile(out() / "interface.jsonl")).size(), 1u);
  EXPECT_NE(r.out.find("\n  PS ok          1\n"), std::string::npos) << r.out;
}

TEST_F(RunCommand, UnwritableInterfaceFileIsReportedAndFailsTheRun) {
  add("a.fxo", pixelShader());
  fs::create_directories(out() / "interface.jsonl");
  ProcessResult r = runTranslateOnly();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "cannot write " + (out() / "interface.jsonl").string() + "\n");
  EXPECT_EQ(rowNames(), std::vector<std::string>{"a"});
}

TEST_F(RunCommand, UnwritableShaderFileIsReportedAndTheRunGoesOn) {
  add("a.fxo", pixelShader());
  add("b.fxo", pixelShader("dxil-fail"));
  fs::create_directories(out() / "hlsl" / "a.hlsl");
  fs::create_directories(out() / "failed" / "b.dxil.txt");
  ProcessResult r = runWithStandin({"--hlsl"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot write " + (out() / "hlsl" / "a.hlsl").string() + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot write " + (out() / "failed" / "b.dxil.txt").string() + "\n"), std::string::npos)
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

// On a terminal one line is redrawn in place of the lines every 250
// shaders, and it ends with the whole count and the failures.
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
  EXPECT_EQ(r.err.find("  250/262\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("\r  0/262  0%  -- shaders/s  --:-- left  0 failed", 0), 0u) << r.err;
  std::string last = r.err.substr(r.err.rfind('\r'));
  EXPECT_TRUE(std::regex_match(last, std::regex("\r  262/262  100%  [0-9]+\\.[0-9] shaders/s  0:00 left  2 failed\n")))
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
  std::string message = "\rcannot write " + (out() / "asm" / "a.asm").string();
  size_t at = r.err.find(message);
  ASSERT_NE(at, std::string::npos) << r.err;
  // Blanks cover the rest of the line the message replaced.
  size_t end = r.err.find('\n', at);
  EXPECT_EQ(r.err.find_first_not_of(' ', at + message.size()), end) << r.err;
  std::string after = r.err.substr(end + 1);
  EXPECT_EQ(after.rfind("\r  0/1  0%", 0), 0u) << r.err;
  EXPECT_NE(after.find("\r  1/1  100%"), std::string::npos) << r.err;
}

TEST_F(RunCommand, ProgressEveryTwoHundredFiftyTranslatedShaders) {
  std::vector<uint8_t> bytes = pixelShader();
  for (int i = 0; i < 600; ++i) add("s" + std::to_string(1000 + i) + ".fxo", bytes);
  // One thread, so the two lines cannot swap places.
  ProcessResult r = runTranslateOnly({"--jobs", "1"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "  250/600\n  500/600\n");
  EXPECT_EQ(rowNames().size(), 600u);
}

}  // namespace
}  // namespace quillwork
