// Command lines as a user types them, through the built tool, each with what
// it must answer: what every command refuses, where each --out goes, what a
// DXC that does not load says, and what --fail-on-error, --quiet and
// summary.json give a CI job. "$IN" and the other names in a case stand for
// the fixture's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/command_line.h"
#include "hlsl/translate_shader.h"
#include "container/container_reader.h"
#include "microcode/disassembly.h"
#include "support/container_builder.h"
#include "support/dxc_standin.h"
#include "support/hostile_files.h"
#include "support/process.h"
#include "support/results_table.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;
using test::TempDir;
using Lines = std::vector<std::string>;

constexpr const char* kShader = "float4 main() : SV_Target { return 1; }\n";

std::string words(const Lines& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

std::vector<uint8_t> pixelShader(const std::string& marker = "") {
  test::ContainerBuilder builder = test::ContainerBuilder::pixel();
  if (!marker.empty()) builder.floatConstant("//standin: " + marker, 0);
  return builder.build();
}

// A folder of two containers, one more outside it, an HLSL file, an empty
// folder where DXC is not, and a scratch folder that must stay empty when a
// command is refused.
class CommandLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::writeFile(dir / "in" / "a.fxo", pixelShader()));
    ASSERT_TRUE(test::writeFile(dir / "in" / "b.fxo", test::ContainerBuilder::vertex().build()));
    ASSERT_TRUE(test::writeFile(dir / "other.fxo", pixelShader()));
    ASSERT_TRUE(test::writeFile(dir / "a.hlsl", kShader));
    fs::create_directories(dir / "nodxc");
    fs::create_directories(dir / "scratch");
  }

  // The case's words with the fixture's names in place.
  std::string expand(std::string text) const {
    const std::pair<const char*, fs::path> names[] = {
        {"$IN", dir / "in"},           {"$FXO2", dir / "other.fxo"},  {"$FXO", dir / "in" / "a.fxo"},
        {"$HLSL", dir / "a.hlsl"},     {"$NODXC", dir / "nodxc"},     {"$OUT", dir / "scratch" / "out"},
        {"$MISSING", dir / "missing"}, {"$DXC", fs::path(test::kStandinDir)},
    };
    for (const auto& [name, path] : names) {
      for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, std::string(name).size(), path.string());
    }
    return text;
  }
  Lines expand(const Lines& words) const {
    Lines expanded;
    for (const std::string& word : words) expanded.push_back(expand(word));
    return expanded;
  }
  ProcessResult quillwork(const Lines& words, const test::ProcessOptions& options = {}) {
    return test::runQuillwork(expand(words), options);
  }

  TempDir dir;
};

// ---------------------------------------------------------------------------
// What every command refuses: an option it does not take, in any spelling,
// and an operand too many; exit code 2 before anything is read or written.

struct Refusal {
  Lines args;
  const char* refused;  // the argument "unknown option" names
};

TEST_F(CommandLines, EveryCommandRefusesUnknownOptionsAndExtraOperands) {
  const Refusal cases[] = {
      {{"run", "$IN", "--out", "$OUT", "--bogus"}, "--bogus"},
      {{"run", "$IN", "--out", "$OUT", "extra"}, "extra"},
      {{"run", "$IN", "--quiet=1", "--out", "$OUT"}, "--quiet=1"},
      {{"run", "$IN", "--out", "$OUT", "--Fail-On-Error"}, "--Fail-On-Error"},
      {{"merge", "$IN", "--out", "$OUT", "extra"}, "extra"},
      {{"merge", "$IN", "--out", "$OUT", "--quiet"}, "--quiet"},
      {{"translate", "$FXO", "--bogus"}, "--bogus"},
      {{"translate", "$FXO", "$FXO2"}, "$FXO2"},
      {{"translate", "$FXO", "-o", "$OUT"}, "-o"},
      {{"translate", "$FXO", "--out"}, "--out"},
      {{"disasm", "$FXO", "--bogus"}, "--bogus"},
      {{"disasm", "$FXO", "$FXO2"}, "$FXO2"},
      {{"compile", "$HLSL", "ps", "--bogus", "--dxc", "$DXC"}, "--bogus"},
      {{"compile", "$HLSL", "ps", "$HLSL", "--dxc", "$DXC"}, "$HLSL"},
      // A dangling --dxc is ignored; a dangling --out would lose the object.
      {{"compile", "$HLSL", "ps", "--dxc", "$DXC", "--out"}, "--out"},
      {{"pack", "$IN", "--out", "$OUT", "extra", "--dxc", "$DXC"}, "extra"},
      {{"pack", "$IN", "--out", "$OUT", "--hlsl", "--dxc", "$DXC"}, "--hlsl"},
      {{"render", "$FXO", "$FXO2", "$FXO", "--out", "$OUT"}, "$FXO"},
      {{"render", "$FXO", "$FXO2", "--out", "$OUT", "--quiet"}, "--quiet"},
      {{"inspect", "$OUT", "extra"}, "extra"},
      {{"inspect", "$OUT", "--bogus"}, "--bogus"},
      {{"help", "run", "extra"}, "extra"},
      {{"--version", "extra"}, "extra"},
      {{"--version", "--dxc"}, "--dxc"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(words(c.args));
    ProcessResult r = quillwork(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "unknown option " + expand(c.refused) + "\n");
    EXPECT_TRUE(fs::is_empty(dir / "scratch"));
  }
}

// A missing operand prints the command's usage line from the command table;
// translate, disasm and compile keep their silent exit code 2.
TEST_F(CommandLines, MissingOperandsPrintTheTablesUsage) {
  const std::pair<Lines, std::string> cases[] = {
      {{"translate"}, ""},
      {{"disasm"}, ""},
      {{"compile", "$HLSL"}, ""},
      {{"run"}, "run <fxo-folder> --dxc <dir> --out <dir>\n"},
      {{"pack"}, "pack <fxo-folder> --dxc <dir> --out <file> [--target dxil|spirv]\n"},
      {{"merge", "--out", "$OUT"}, "merge <shard-folder>... --out <dir>\n"},
      {{"render", "$FXO"}, "render <vs.fxo> <ps.fxo> --out <file.png> [options]\n"},
      {{"inspect"}, "inspect <pack-file>\n"},
  };
  for (const auto& [args, usage] : cases) {
    SCOPED_TRACE(args[0]);
    ProcessResult r = quillwork(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
  }
}

// An empty --out is a missing one, whether the command needs one or not:
// the result would otherwise go where the user did not ask.
TEST_F(CommandLines, EmptyOutIsMissing) {
  const Lines cases[] = {
      {"translate", "$FXO", "--out", ""},
      {"disasm", "$FXO", "--out", ""},
      {"compile", "$HLSL", "ps", "--dxc", "$DXC", "--out", ""},
  };
  for (const Lines& args : cases) {
    SCOPED_TRACE(args[0]);
    ProcessResult r = quillwork(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "--out missing\n");
  }
}

// ---------------------------------------------------------------------------
// --out of translate, disasm and compile: the result, written whole as a
// pack is; a file or a link at the name is replaced, anything else refused.

struct OutCase {
  const char* name;
  Lines args;                // before "--out <file>"
  std::string (*expected)(); // the file's bytes
  bool reportOnStandardOutput;
};

std::string translated() {
  return translateShader(readShaderContainer(pixelShader()).container).hlsl;
}
std::string listed() { return disassembleContainer(readShaderContainer(pixelShader()).container); }
std::string compiledObject() {
  std::vector<uint8_t> object = test::standinDxilObject(kShader, true);
  return std::string(object.begin(), object.end());
}

const OutCase kOutCases[] = {
    {"translate", {"translate", "$FXO"}, translated, false},
    {"disasm", {"disasm", "$FXO"}, listed, false},
    {"compile", {"compile", "$HLSL", "ps", "--dxc", "$DXC"}, compiledObject, true},
};

TEST_F(CommandLines, OutWritesTheResultReplacingAFileOrALink) {
  for (const OutCase& c : kOutCases) {
    SCOPED_TRACE(c.name);
    fs::path out = dir / "scratch" / (std::string(c.name) + ".result");
    ASSERT_TRUE(test::writeFile(out, std::string("an earlier file")));
    Lines args = c.args;
    args.insert(args.end(), {"--out", out.string()});
    ProcessResult r = quillwork(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::readFile(out), c.expected());
    if (c.reportOnStandardOutput) {
      EXPECT_EQ(r.out, "\nok: " + std::to_string(c.expected().size()) + " bytes\n");
    } else {
      EXPECT_EQ(r.out, "");
    }

    fs::path link = dir / "scratch" / (std::string(c.name) + ".link");
    ASSERT_TRUE(test::writeFile(dir / "target", std::string("not the result")));
    std::error_code code;
    fs::create_symlink(dir / "target", link, code);
    if (code) continue;  // no symbolic links here (Wine)
    args.back() = link.string();
    ASSERT_EQ(quillwork(args).exitCode, 0);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(test::readFile(link), c.expected());
    EXPECT_EQ(test::readFile(dir / "target"), "not the result");
  }
}

TEST_F(CommandLines, OutRefusesAnythingButAFileAndLeavesItAsItIs) {
  for (const OutCase& c : kOutCases) {
    SCOPED_TRACE(c.name);
    fs::path folder = dir / "scratch" / c.name / "result";
    fs::create_directories(folder);
    std::vector<std::pair<fs::path, std::function<bool()>>> nodes = {{folder, [=] { return fs::is_directory(folder); }}};
    for (test::SpecialNode kind : {test::SpecialNode::Fifo, test::SpecialNode::CharacterDevice}) {
      fs::path node = dir / "scratch" / c.name / test::specialNodeName(kind);
      std::string whyNot;
      if (test::makeSpecialNode(node, kind, whyNot)) nodes.push_back({node, [=] { return test::isSpecialNode(node, kind); }});
    }
    for (const auto& [node, stillThere] : nodes) {
      Lines args = c.args;
      args.insert(args.end(), {"--out", node.string()});
      ProcessResult r = quillwork(args);
      EXPECT_EQ(r.exitCode, 1) << node;
      EXPECT_EQ(r.err, "cannot write " + node.string() + ": not a regular file\n");
      EXPECT_TRUE(stillThere()) << node;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "scratch" / c.name), fs::directory_iterator()),
              std::ptrdiff_t(nodes.size()))
        << "nothing written beside them";
  }
}

// A failed compile writes no object: an earlier file stays as it was.
TEST_F(CommandLines, FailedCompileLeavesTheOutFileAlone) {
  ASSERT_TRUE(test::writeFile(dir / "bad.hlsl", std::string("//standin: fail\n") + kShader));
  ASSERT_TRUE(test::writeFile(dir / "scratch" / "a.dxil", std::string("an earlier object")));
  ProcessResult r = quillwork({"compile", (dir / "bad.hlsl").string(), "ps", "--dxc", "$DXC", "--out",
                               (dir / "scratch" / "a.dxil").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, test::kStandinError + std::string("\nERROR: 0 bytes\n"));
  EXPECT_EQ(test::readFile(dir / "scratch" / "a.dxil"), "an earlier object");
}

// --show-args prints what the dxc beside the library runs to compile alike,
// and compiles nothing (so it needs no DXC that loads).
TEST_F(CommandLines, ShowArgsPrintsTheDxcCommandLine) {
  const std::pair<Lines, std::string> cases[] = {
      {{"compile", "a.hlsl", "ps", "--show-args"},
       "dxc -T ps_6_0 -E main -HV 2021 -O3 -Gis -Qstrip_debug -Qstrip_reflect a.hlsl\n"},
      {{"compile", "my shader's.hlsl", "vs", "--spirv", "--out", "out/v.spv", "--show-args", "--dxc", "$NODXC"},
       "dxc -T vs_6_0 -E main -HV 2021 -O3 -Gis -Qstrip_debug -spirv -fspv-target-env=vulkan1.2 -fvk-use-dx-layout "
       "-fvk-invert-y -Fo out/v.spv 'my shader'\\''s.hlsl'\n"},
  };
  for (const auto& [args, line] : cases) {
    ProcessResult r = quillwork(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, line);
  }
}

#if !defined(_WIN32)
// A name the user gave (or a folder held) reaches standard output with its
// control characters as '?', as on standard error: an escape sequence in a
// pack's name cannot retitle or clear the terminal.
TEST_F(CommandLines, NamesOnStandardOutputShowControlCharactersAsQuestionMarks) {
  fs::path pack = dir / "scratch" / "p\x1b]0;owned\x07.qwsp";
  ProcessResult r = quillwork({"pack", "$IN", "--dxc", "$DXC", "--out", pack.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(pack));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Pack " + (dir / "scratch").string() + "/p?]0;owned?.qwsp: 2 entries"), std::string::npos) << r.out;
}
#endif

// ---------------------------------------------------------------------------
// A DXC that does not load: what failed and why, the files tried, what to give
// --dxc, and for run the way to do without; the input is looked at first.

struct DxcFailure {
  Lines args;
  std::string first;  // the first line of standard error
  bool translateOnlyWayOut;
};

TEST_F(CommandLines, DxcThatDoesNotLoadSaysWhyWhatWasTriedAndWhatToDo) {
  std::string library = platform::dxcLibraryName();
  std::string tried;
  for (const fs::path& place : {fs::path(), fs::path("lib"), fs::path("bin"), fs::path("bin") / "x64"})
    tried += (tried.empty() ? "" : ", ") + test::loaderPath(dir / "nodxc" / place / library);
  const DxcFailure cases[] = {
      {{"run", "$IN", "--dxc", "$NODXC", "--out", "$OUT"}, "DXC: cannot load $NODXC: no " + library + " there", true},
      {{"pack", "$IN", "--dxc", "$NODXC", "--out", "$OUT"}, "DXC: cannot load $NODXC: no " + library + " there", false},
      {{"compile", "$HLSL", "ps", "--dxc", "$NODXC"}, "DXC: cannot load $NODXC: no " + library + " there", false},
  };
  for (const DxcFailure& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProcessResult r = quillwork(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    std::string expected = expand(c.first) + "\n  tried " + tried + "\n" + test::kDxcWayOut + "\n";
    if (c.translateOnlyWayOut) expected += "  or give --no-dxil --no-spirv to translate only\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_TRUE(fs::is_empty(dir / "scratch"));
  }
  ProcessResult version = quillwork({"--version", "--dxc", "$NODXC"});
  EXPECT_EQ(version.exitCode, 1);
  EXPECT_EQ(version.out, versionText());
  EXPECT_EQ(version.err, expand("DXC: cannot load $NODXC: no " + library + " there") + "\n  tried " + tried + "\n" +
                             test::kDxcWayOut + "\n");
}

TEST_F(CommandLines, AMissingInputIsSaidBeforeDxc) {
  const std::pair<Lines, std::string> cases[] = {
      {{"run", "$MISSING", "--dxc", "$NODXC", "--out", "$OUT"}, "cannot list $MISSING: "},
      {{"pack", "$MISSING", "--dxc", "$NODXC", "--out", "$OUT"}, "cannot list $MISSING: "},
      {{"compile", "$MISSING", "ps", "--dxc", "$NODXC"}, "cannot read $MISSING: "},
  };
  for (const auto& [args, start] : cases) {
    SCOPED_TRACE(args[0]);
    ProcessResult r = quillwork(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind(expand(start), 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("DXC"), std::string::npos) << r.err;
  }
}

// ---------------------------------------------------------------------------
// --fail-on-error and --quiet for a CI job.

struct OutcomeCase {
  const char* name;
  Lines args;         // the command, before the case's options
  bool shaderFails;   // the folder holds a container that does not read
  Lines options;
  int exitCode;
};

TEST_F(CommandLines, FailOnErrorMakesAFailedShaderFailTheCommand) {
  const Lines run = {"run", "$IN", "--out", "$OUT", "--dxc", "$DXC"};
  const Lines pack = {"pack", "$IN", "--out", "$OUT", "--dxc", "$DXC"};
  const OutcomeCase cases[] = {
      {"run", run, true, {}, 0},
      {"run", run, true, {"--fail-on-error"}, 1},
      {"run", run, false, {"--fail-on-error"}, 0},
      {"run translating only", {"run", "$IN", "--out", "$OUT", "--no-dxil", "--no-spirv"}, true, {"--fail-on-error"}, 1},
      {"pack", pack, true, {}, 0},
      {"pack", pack, true, {"--fail-on-error"}, 1},
      {"pack", pack, false, {"--fail-on-error"}, 0},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + words(c.options));
    fs::remove_all(dir / "scratch" / "out");
    fs::remove(dir / "in" / "junk.fxo");
    if (c.shaderFails) {
      ASSERT_TRUE(test::writeFile(dir / "in" / "junk.fxo", std::string("junk")));
    }
    Lines args = c.args;
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult r = quillwork(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, "");
    // The failure is data, not a broken run: everything is written all the same.
    fs::path written = dir / "scratch" / "out";
    EXPECT_TRUE(fs::is_regular_file(c.args[0] == "run" ? written / "summary.json" : written));
  }
}

TEST_F(CommandLines, QuietPrintsNothingButWritesEverything) {
  ASSERT_TRUE(test::writeFile(dir / "in" / "junk.fxo", std::string("junk")));
  const Lines commands[] = {
      {"run", "$IN", "--out", "$OUT", "--dxc", "$DXC", "--quiet"},
      {"pack", "$IN", "--out", "$OUT.qwsp", "--dxc", "$DXC", "--quiet"},
  };
  for (const Lines& args : commands) {
    SCOPED_TRACE(args[0]);
    ProcessResult r = quillwork(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(test::readResultsTable(dir / "scratch" / "out" / "results.tsv").rows.size(), 3u);
  EXPECT_TRUE(fs::is_regular_file(dir / "scratch" / "out.qwsp"));
  // Errors still reach standard error.
  ProcessResult refused = quillwork({"pack", "$IN", "--out", "$IN", "--dxc", "$DXC", "--quiet"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, expand("cannot write $IN: not a regular file\n"));
}

#if !defined(_WIN32)
// A person at a terminal who asked for quiet gets no progress line either.
TEST_F(CommandLines, QuietDrawsNoProgressLineOnATerminal) {
  for (bool quiet : {false, true}) {
    Lines args = {"run", "$IN", "--out", "$OUT", "--no-dxil", "--no-spirv"};
    if (quiet) args.push_back("--quiet");
    ProcessResult r = quillwork(args, {.stderrTerminal = true});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.empty(), quiet) << r.err;
  }
}
#endif

// ---------------------------------------------------------------------------
// summary.json, read back as a CI step reads it.

nlohmann::json readSummary(const fs::path& file) {
  nlohmann::json summary = nlohmann::json::parse(test::readFile(file), nullptr, false);
  EXPECT_FALSE(summary.is_discarded()) << test::readFile(file);
  return summary;
}

TEST_F(CommandLines, SummaryFileSaysWhatTheRowsSay) {
  ASSERT_TRUE(test::writeFile(dir / "in" / "junk.fxo", std::string("junk")));
  ASSERT_TRUE(test::writeFile(dir / "in" / "c-fails.fxo", pixelShader("dxil-fail")));
  ASSERT_TRUE(test::writeFile(dir / "in" / "d-fails.fxo", pixelShader("dxil-fail")));
  ProcessResult r = quillwork({"run", "$IN", "--out", "$OUT", "--dxc", "$DXC", "--jobs", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json summary = readSummary(dir / "scratch" / "out" / "summary.json");
  test::ResultsTable table = test::readResultsTable(dir / "scratch" / "out" / "results.tsv");
  ASSERT_TRUE(table.ok) << table.error;

  EXPECT_EQ(summary["formatVersion"], 1);
  EXPECT_EQ(summary["dxc"], test::kStandinDescription);
  EXPECT_EQ(summary["containers"], table.rows.size());
  EXPECT_EQ(summary["listed"], table.rows.size());
  EXPECT_EQ(summary["interrupted"], false);
  EXPECT_EQ(summary["failed"], 3);
  EXPECT_EQ(summary["steps"], nlohmann::json({{"ok", 2}, {"parse", 1}, {"translate", 0}, {"dxil", 2}, {"spirv", 0}}));
  EXPECT_EQ(summary["kinds"], nlohmann::json({{"VS", 1}, {"PS", 3}}));
  EXPECT_EQ(summary["threads"], 2);
  uint64_t dxil = 0, spirv = 0;
  nlohmann::json failed = nlohmann::json::array();
  for (const test::Row& row : table.rows) {
    dxil += std::stoull(row[test::kDxil]);
    spirv += std::stoull(row[test::kSpirv]);
    if (row[test::kStage] != "ok")
      failed.push_back({{"name", row[test::kName]}, {"step", row[test::kStage]}, {"error", row[test::kError]}});
  }
  EXPECT_EQ(summary["bytes"]["dxil"], dxil);
  EXPECT_EQ(summary["bytes"]["spirv"], spirv);
  EXPECT_EQ(summary["failedShaders"], failed);
  EXPECT_EQ(summary["failureGroups"],
            nlohmann::json::parse(R"([{"count": 2, "failure": "dxil: standin.hlsl:3:1: error: standin error"},
                                       {"count": 1, "failure": "parse: container shorter than its header"}])"))
      << summary["failureGroups"];
  EXPECT_TRUE(summary["wallSeconds"].is_number());
  EXPECT_TRUE(summary["stepSeconds"]["dxil"].is_number());

  // A run that only translates names no DXC.
  ProcessResult translated = quillwork({"run", "$IN", "--out", "$OUT", "--no-dxil", "--no-spirv"});
  ASSERT_EQ(translated.exitCode, 0) << translated.err;
  summary = readSummary(dir / "scratch" / "out" / "summary.json");
  EXPECT_EQ(summary["dxc"], "");
  EXPECT_EQ(summary["failed"], 1);
}

}  // namespace
}  // namespace quillwork
