// The pack command: its options and worker body in this process, and the
// built quillwork end to end over folders of built containers, compiling with
// the stand-in DXC. A container picks the stand-in's outcome through a
// constant name, which lands in the generated HLSL as a "//standin:" marker.
// Every pack written is read back with the renderer's reader.
#include "pack/pack_pipeline.h"

#include <gtest/gtest.h>

#include <regex>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batch_session.h"
#include "batch/message_text.h"
#include "container/container_header.h"
#include "container/content_hash.h"
#include "pack/toolchain_hash.h"
#include "pack/pack_samples.h"
#include "support/container_builder.h"
#include "support/dxc_standin.h"
#include "support/hostile_files.h"
#include "support/microcode_builder.h"
#include "support/process.h"
#include "support/test_paths.h"
#include "tzshaders/pack_reader.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::Alu;
using test::ContainerBuilder;
using test::Microcode;
using test::ProcessResult;
using test::TempDir;
using test::Temp;
using test::VertexFetch;

const std::string kStandinError = "standin.hlsl:3:1: error: standin error\n";
const std::string kStandinWarning = "standin.hlsl:2:5: warning: standin warning\n";

Alu exportFrom(uint32_t reg, uint32_t exportRegister) {
  return Alu().vectorOp(0).dest(exportRegister, "xyzw").exportTo(exportRegister).src(1, Temp(reg)).src(2, Temp(reg));
}

// A pixel shader that translates; each marker word goes to the stand-in, and
// a distinct name gives a distinct container (and key).
std::vector<uint8_t> pixelShader(const std::string& marker = "", const std::string& name = "") {
  ContainerBuilder builder = ContainerBuilder::pixel();
  builder.microcode(Microcode().execEnd(exportFrom(0, 0)).words()).interpolator(kUsageTexcoord, 0, 0);
  if (!marker.empty()) builder.floatConstant("//standin: " + marker, 0);
  if (!name.empty()) builder.floatConstant(name, 1);
  return builder.build();
}

std::vector<uint8_t> vertexShader() {
  return ContainerBuilder::vertex()
      .microcode(Microcode()
                     .execEnd(VertexFetch().source(0, 'x').dest(1, "xyzw"), exportFrom(1, 62), exportFrom(1, 2))
                     .words())
      .vertexFetch(1, kUsagePosition, 0)
      .interpolator(kUsageTexcoord, 3, 2)
      .boolConstant("useFog", 3)
      .build();
}

// An interpolator no renderer slot carries: read fine, refused by the translator.
std::vector<uint8_t> untranslatableShader() {
  return ContainerBuilder::pixel()
      .microcode(Microcode().execEnd(exportFrom(0, 0)).words())
      .interpolator(kUsageBlendWeight, 0, 0)
      .build();
}

const std::vector<uint8_t> kJunk = {'n', 'o', 't', ' ', 'a', ' ', 's', 'h', 'a', 'd', 'e', 'r'};

std::string readError(const std::vector<uint8_t>& bytes) { return readShaderContainer(bytes.data(), bytes.size()).error; }

TranslationResult translated(const std::vector<uint8_t>& bytes) {
  ContainerReadResult read = readShaderContainer(bytes.data(), bytes.size());
  EXPECT_TRUE(read.ok) << read.error;
  return translateShader(read.container);
}

// What the pack must record for a container that compiled: the record of
// its translation, whose hashes are those of its bytes, less the
// interpolators, which the packed record has no place for.
ShaderInterface expectedRecordOf(const std::vector<uint8_t>& bytes) {
  ShaderInterface record = translated(bytes).shaderInterface;
  ContainerReadResult read = readShaderContainer(bytes.data(), bytes.size());
  EXPECT_EQ(record.containerHash, containerHash(bytes));
  EXPECT_EQ(record.inputHash, inputHash(read.container));
  record.interpolators.clear();
  return record;
}

std::string text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The stand-in's module of the HLSL it was given.
std::string spirvObjectOf(const std::string& hlsl) { return text(test::standinSpirvModule(hlsl)); }

// --- one container, in this process ---------------------------------------------

class PackItem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(loadDxc(test::kStandinDir, &error)) << error;
  }
  void SetUp() override { dxc = openDxcContext(); }

  // The outcome of the container file holding bytes, as a pack's worker has it.
  ContainerOutcome process(const std::vector<uint8_t>& bytes, const DxcContext& context, CompileTarget target,
                           const ShaderSteps& steps = realShaderSteps()) {
    EXPECT_TRUE(test::writeFile(dir / "item.fxo", bytes));
    const CompileTarget targets[] = {target};
    return processContainer(dir / "item.fxo", ContainerWork{steps, targets}, context);
  }
  ContainerOutcome process(const std::vector<uint8_t>& bytes, CompileTarget target,
                           const ShaderSteps& steps = realShaderSteps()) {
    return process(bytes, dxc, target, steps);
  }

  TempDir dir;
  DxcContext dxc;
};

// The compiled object of an outcome, empty when there is none.
std::string objectOf(const ContainerOutcome& outcome) {
  if (outcome.compiles.empty() || !outcome.compiles.front().result.ok) return "";
  return text(outcome.compiles.front().result.object);
}

TEST_F(PackItem, CompiledShaderCarriesKeyStageInterfaceAndObject) {
  std::vector<uint8_t> bytes = vertexShader();
  ASSERT_TRUE(hasCompiler(dxc));
  for (CompileTarget target : {CompileTarget::Dxil, CompileTarget::Spirv}) {
    ContainerOutcome result = process(bytes, target);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.step, "ok");
    EXPECT_EQ(result.error, "");
    const ShaderInterface& record = result.translation.shaderInterface;
    EXPECT_EQ(record.containerHash, containerHash(bytes));
    EXPECT_EQ(record.stage, 0);
    EXPECT_EQ(record, translated(bytes).shaderInterface);
    std::string hlsl = translated(bytes).hlsl;
    std::string object = objectOf(result);
    if (target == CompileTarget::Dxil) {
      EXPECT_EQ(object, text(test::standinDxilObject(hlsl, true)));
    } else {
      EXPECT_EQ(object, text(test::standinSpirvModule(hlsl)));
    }
  }
}

TEST_F(PackItem, FailuresNameTheirStep) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    CompileTarget target;
    const char* step;
    std::string error;
  };
  std::vector<uint8_t> clash = untranslatableShader();
  const Case cases[] = {
      {"junk", kJunk, CompileTarget::Spirv, "parse", readError(kJunk)},
      {"empty", {}, CompileTarget::Spirv, "parse", "container shorter than its header"},
      {"clash", clash, CompileTarget::Dxil, "translate", translated(clash).error},
      {"spirv fails", pixelShader("warn fail"), CompileTarget::Spirv, "spirv", kStandinWarning + kStandinError},
      {"dxil fails", pixelShader("warn fail"), CompileTarget::Dxil, "dxil", kStandinWarning + kStandinError},
      {"dxil only", pixelShader("dxil-fail"), CompileTarget::Dxil, "dxil", kStandinError},
      {"quiet", pixelShader("quietfail"), CompileTarget::Spirv, "spirv", ""},
      {"no object", pixelShader("noobject"), CompileTarget::Spirv, "spirv", "no object produced"},
      {"call", pixelShader("callfail"), CompileTarget::Dxil, "dxil", "DXC Compile call failed"},
  };
  ASSERT_NE(translated(clash).error, "");
  for (const Case& c : cases) {
    ContainerOutcome result = process(c.bytes, c.target);
    EXPECT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.step, c.step) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(objectOf(result), "") << c.name;
  }
  // Only the pack's own target is compiled: SPIR-V passes what DXIL fails.
  EXPECT_TRUE(process(pixelShader("dxil-fail"), CompileTarget::Spirv).ok());
}

TEST_F(PackItem, ContextWithoutCompilerFailsAsDxilForBothTargets) {
  DxcContext none;
  std::vector<uint8_t> bytes = pixelShader();
  for (CompileTarget target : {CompileTarget::Dxil, CompileTarget::Spirv}) {
    ContainerOutcome result = process(bytes, none, target);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.step, "dxil");
    EXPECT_EQ(result.error, "no DXC loaded");
    EXPECT_EQ(result.translation.shaderInterface.containerHash, containerHash(bytes));
    EXPECT_TRUE(result.compiles.empty());
  }
  // Reading and translating still come first.
  EXPECT_EQ(process(kJunk, none, CompileTarget::Spirv).step, "parse");
  EXPECT_EQ(process(untranslatableShader(), none, CompileTarget::Spirv).step, "translate");
}

TEST_F(PackItem, ExceptionOutOfAStepIsThatStepsFailure) {
  ShaderSteps throwingRead = realShaderSteps();
  throwingRead.read = [](const fs::path&) -> ContainerReadResult { throw std::runtime_error("read boom"); };
  ShaderSteps throwingTranslate = realShaderSteps();
  throwingTranslate.translate = [](const ShaderContainer&) -> TranslationResult { throw std::bad_alloc(); };
  ShaderSteps throwingCompile = realShaderSteps();
  throwingCompile.compile = [](const DxcContext&, std::string_view, bool, CompileTarget) -> CompileResult {
    throw 42;
  };
  std::vector<uint8_t> bytes = pixelShader();

  ContainerOutcome read = process(bytes, CompileTarget::Spirv, throwingRead);
  EXPECT_EQ(read.step, "parse");
  EXPECT_EQ(read.error, "read boom");
  ContainerOutcome translate = process(bytes, CompileTarget::Spirv, throwingTranslate);
  EXPECT_EQ(translate.step, "translate");
  EXPECT_EQ(translate.error, std::bad_alloc().what());
  ContainerOutcome compile = process(bytes, CompileTarget::Dxil, throwingCompile);
  EXPECT_EQ(compile.step, "dxil");
  EXPECT_EQ(compile.error, "unknown exception");
  EXPECT_FALSE(read.ok() || translate.ok() || compile.ok());
}

TEST(PackFailureLine, FlattensTheMessageOnly) {
  ContainerOutcome result;
  result.step = "translate";
  result.error = "a\tb\nc\r\nd";
  EXPECT_EQ(packFailureLine("ps_x", result), "ps_x (translate): a b c  d");
}

// A name is printed on the console as text: a line break cannot start a
// line of its own, nor an escape sequence recolour or clear the screen.
TEST(PackFailureLine, ShowsControlCharactersOfTheNameAsQuestionMarks) {
  ContainerOutcome result;
  result.step = "parse";
  result.error = "bad";
  EXPECT_EQ(packFailureLine("red\x1b[31mtext\nline\r\x7f\ttab caf\xC3\xA9", result),
            "red?[31mtext?line???tab caf\xC3\xA9 (parse): bad");
}

// The message may name a file too ("cannot read <path>: ..."): its line
// breaks become blanks, its other control characters '?'.
TEST(PackFailureLine, ShowsOtherControlCharactersOfTheMessageAsQuestionMarks) {
  ContainerOutcome result;
  result.step = "parse";
  result.error = "cannot read in/a\x1b]0;title\x07\nb.fxo: gone\x7f";
  EXPECT_EQ(packFailureLine("a", result), "a (parse): cannot read in/a?]0;title? b.fxo: gone?");
}

// --- worker threads, in this process ------------------------------------------------

class PackWorkers : public PackItem {
 protected:
  void add(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(test::writeFile(dir / (name + ".fxo"), bytes));
  }

  // Runs a batch session over the folder the way the command does.
  void pack(uint32_t jobs, const ShaderSteps& steps = realShaderSteps()) {
    PackSettings settings;
    settings.folder = dir.path().string();
    settings.dxcFolder = test::kStandinDir;
    settings.jobs = jobs;
    settings.cache.off = true;
    BatchSession session(packBatchSettings(settings), steps);
    std::string error;
    ASSERT_TRUE(session.open(error)) << error;
    containers = session.containers().size();
    PackCollector collector(builder);
    session.run([&](size_t, const ContainerFile& file, ContainerOutcome& outcome) {
      return !collector.record(file, outcome);
    });
    failures = collector.failures();
    failed = collector.failed();
    duplicates = collector.duplicates();
  }

  size_t containers = 0;
  PackBuilder builder{CompileTarget::Spirv, 0};
  std::vector<std::string> failures;
  uint64_t failed = 0;
  uint64_t duplicates = 0;
};

// --- the command end to end ------------------------------------------------------------

struct Summary {
  bool found = false;
  std::string file;
  size_t entries = 0, failed = 0, duplicates = 0;
};

// Reads "Pack <file>: N entries, N failed, N duplicates, S.SS s" ("1 entry",
// "1 duplicate").
Summary summaryOf(const std::string& out) {
  Summary summary;
  size_t at = out.find("\nPack ");
  if (at == std::string::npos) return summary;
  std::string line = out.substr(at + 6, out.find('\n', at + 1) - at - 6);
  size_t colon = line.rfind(": ");
  if (colon == std::string::npos) return summary;
  std::string counts = line.substr(colon + 2);
  std::smatch match;
  std::regex form("([0-9]+) entr(y|ies), ([0-9]+) failed, ([0-9]+) duplicates?, [0-9]+\\.[0-9]{2} s");
  if (!std::regex_match(counts, match, form) || (match[2] == "y") != (match[1] == "1")) return summary;
  summary.found = true;
  summary.file = line.substr(0, colon);
  summary.entries = std::stoul(match[1]);
  summary.failed = std::stoul(match[3]);
  summary.duplicates = std::stoul(match[4]);
  return summary;
}

// The lines after the summary line.
std::vector<std::string> failureLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = out.find("\nPack ");
  if (at == std::string::npos) return lines;
  at = out.find('\n', at + 1);
  while (at != std::string::npos && at + 1 < out.size()) {
    size_t end = out.find('\n', at + 1);
    lines.push_back(out.substr(at + 1, end - at - 1));
    at = end;
  }
  return lines;
}

class PackCommand : public ::testing::Test {
 protected:
  fs::path in() const { return dir / "in"; }
  fs::path packFile() const { return dir / "out" / "shaders.qwsp"; }

  void add(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(test::writeFile(in() / name, bytes));
  }

  ProcessResult pack(std::vector<std::string> options, const char* dxcFolder = test::kStandinDir,
                     const test::ProcessOptions& process = {}) {
    std::vector<std::string> args = {"pack", in().string(), "--dxc", dxcFolder, "--out", packFile().string()};
    args.insert(args.end(), options.begin(), options.end());
    return test::runQuillwork(args, process);
  }

  std::string banner(size_t containers, const char* target, unsigned threads,
                     const std::string& description = test::kStandinDescription) {
    return "quillwork pack: " + std::to_string(containers) + (containers == 1 ? " container" : " containers") +
           ", target " + target + ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads") + ", DXC " +
           description + "\n";
  }

  // Opens the written pack; packBytes must stay alive while it is read.
  tzshaders::PackReader openWritten() {
    packBytes = test::readFileBytes(packFile());
    tzshaders::PackOpenResult opened = tzshaders::openPack(packBytes);
    EXPECT_TRUE(opened.ok) << opened.error;
    return opened.pack;
  }

  TempDir dir;
  std::vector<uint8_t> packBytes;
};

TEST_F(PackCommand, UsageAndOptionErrorsExitTwoBeforeAnythingIsDone) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::string out = (dir / "p.qwsp").string();
  const Case cases[] = {
      {{"pack"}, "pack <fxo-folder> --dxc <dir> --out <file> [--target dxil|spirv]\n"},
      {{"pack", dir.path().string()}, "--out missing\n"},
      {{"pack", dir.path().string(), "--out", out, "--jobs"}, "unknown option --jobs\n"},
      {{"pack", dir.path().string(), "--out", out, "--target", "SPIRV"}, "unknown target SPIRV\n"},
      {{"pack", dir.path().string(), "--out", out, "--filter", "a"}, "unknown option --filter\n"},
      // Options are parsed before DXC is looked for.
      {{"pack", dir.path().string(), "--dxc", "/nowhere", "--out", out, "-j", "2"}, "unknown option -j\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = test::runQuillwork(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(PackCommand, TargetWordsSelectTheObjectsAndTheHeaderTarget) {
  struct Case {
    std::vector<std::string> options;
    const char* word;
    uint32_t target;
    const char* magic;
  };
  const Case cases[] = {
      {{}, "spv", tzshaders::kPackTargetSpirv, "\x03\x02\x23\x07"},
      {{"--target", "spirv"}, "spv", tzshaders::kPackTargetSpirv, "\x03\x02\x23\x07"},
      {{"--target", "spv"}, "spv", tzshaders::kPackTargetSpirv, "\x03\x02\x23\x07"},
      {{"--target", "dxil"}, "dxil", tzshaders::kPackTargetDxil, "DXBC"},
  };
  std::vector<uint8_t> bytes = pixelShader();
  add("ps.fxo", bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--jobs", "1"});
    ProcessResult r = pack(options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), banner(1, c.word, 1));
    tzshaders::PackReader reader = openWritten();
    EXPECT_EQ(reader.header().target, c.target);
    EXPECT_EQ(reader.header().toolchainHash, toolchainHash(abiHash(), test::kStandinDescription));
    ASSERT_EQ(reader.size(), 1u);
    EXPECT_EQ(text(reader.shader(0)->object()).substr(0, 4), std::string(c.magic, 4));
  }
}

TEST_F(PackCommand, FoldsDuplicatesListsFailuresAndReadsBack) {
  std::vector<uint8_t> ps = pixelShader("warn");
  std::vector<uint8_t> vs = vertexShader();
  std::vector<uint8_t> padded = ps;
  padded.insert(padded.end(), 100, 0);
  std::vector<uint8_t> clash = untranslatableShader();
  add("a_ps.fxo", ps);
  add("b_vs.fxo", vs);
  add("c_copy.fxo", ps);      // the same bytes under another name
  add("d_padded.fxo", padded);  // extra bytes after the declared size
  add("e_junk.fxo", kJunk);
  add("f_clash.fxo", clash);
  add("g_fails.fxo", pixelShader("warn fail"));
  add("notes.txt", pixelShader());
  add("h.FXO", pixelShader());

  ProcessResult r = pack({"--jobs", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), banner(7, "spv", 1));
  Summary summary = summaryOf(r.out);
  ASSERT_TRUE(summary.found) << r.out;
  EXPECT_EQ(summary.file, packFile().string());
  EXPECT_EQ(summary.entries, 2u);
  EXPECT_EQ(summary.failed, 3u);
  EXPECT_EQ(summary.duplicates, 2u);
  // One worker takes the containers in name order, so the lines come in it.
  EXPECT_EQ(failureLines(r.out), (std::vector<std::string>{"  e_junk (parse): " + readError(kJunk),
                                                           "  f_clash (translate): " + translated(clash).error,
                                                           "  g_fails (spirv): " + flattenLineBreaks(kStandinWarning + kStandinError)}));

  tzshaders::PackReader reader = openWritten();
  ASSERT_EQ(reader.size(), 2u);
  EXPECT_EQ(containerHash(padded), containerHash(ps));
  for (const std::vector<uint8_t>* bytes : {&ps, &vs}) {
    std::optional<tzshaders::PackShader> shader = reader.find(containerHash(*bytes));
    ASSERT_TRUE(shader.has_value());
    tzshaders::InterfaceDecodeResult record = shader->readInterface();
    ASSERT_TRUE(record.ok) << record.error;
    EXPECT_EQ(record.record, expectedRecordOf(*bytes));
    EXPECT_EQ(text(shader->object()), spirvObjectOf(translated(*bytes).hlsl));
  }
  // Facts known without the interface builder: stage, the bool the vertex
  // shader's table declares (bit 3), its constant, and the pixel shader's warning-free record.
  ShaderInterface vsRecord = reader.find(containerHash(vs))->readInterface().record;
  EXPECT_EQ(vsRecord.stage, 0u);
  EXPECT_EQ(vsRecord.declaredBools[0], 1u << 3);
  ASSERT_EQ(vsRecord.constants.size(), 1u);
  EXPECT_EQ(vsRecord.constants[0].name, "useFog");
  EXPECT_EQ(vsRecord.bindings.vertexInputs.size(), 1u);
  ShaderInterface psRecord = reader.find(containerHash(ps))->readInterface().record;
  EXPECT_EQ(psRecord.stage, 1u);
  EXPECT_EQ(psRecord.constants.at(0).name, "//standin: warn");
}

TEST_F(PackCommand, OneWorkerTakesContainersInFileNameOrder) {
  // By whole file name "a-b.fxo" sorts before "a.fxo", although the stem "a"
  // sorts before "a-b"; the pack follows the file names.
  add("a.fxo", kJunk);
  add("a-b.fxo", kJunk);
  ProcessResult r = pack({"--jobs", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(failureLines(r.out), (std::vector<std::string>{"  a-b (parse): " + readError(kJunk),
                                                           "  a (parse): " + readError(kJunk)}));
}

TEST_F(PackCommand, CompileFailureLineCarriesEveryMessageLineFlattened) {
  add("w.fxo", pixelShader("warn fail"));
  ProcessResult r = pack({"--jobs", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(failureLines(r.out),
            (std::vector<std::string>{"  w (spirv): " + flattenLineBreaks(kStandinWarning + kStandinError)}));
}

TEST_F(PackCommand, ManyThreadsAccountForEveryContainer) {
  size_t containers = 0;
  for (int i = 0; i < 30; ++i) {
    // Names repeat from the 21st container on: those are duplicates, except
    // where they repeat a container that fails to compile.
    std::vector<uint8_t> bytes = pixelShader(i % 20 % 7 == 3 ? "fail" : "", "k" + std::to_string(i % 20));
    add("s" + std::to_string(i) + ".fxo", bytes);
    ++containers;
  }
  add("junk.fxo", kJunk);
  ++containers;
  ProcessResult r = pack({"--jobs", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), banner(containers, "spv", 4));
  Summary summary = summaryOf(r.out);
  ASSERT_TRUE(summary.found) << r.out;
  EXPECT_EQ(summary.entries + summary.failed + summary.duplicates, containers);
  EXPECT_EQ(summary.entries, 17u);  // 20 distinct containers, 3 of which fail to compile
  EXPECT_EQ(summary.failed, 5u);    // those 3, one copy of them, and the junk
  EXPECT_EQ(summary.duplicates, 9u);
  EXPECT_EQ(failureLines(r.out).size(), summary.failed);
  EXPECT_EQ(openWritten().size(), summary.entries);
}

TEST_F(PackCommand, JobsZeroAndTheEnvironmentDefault) {
  // Four containers: a pack starts no more workers than it has containers.
  for (const char* name : {"a.fxo", "b.fxo", "c.fxo", "d.fxo"}) add(name, pixelShader());
  ProcessResult r = pack({"--jobs", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), banner(4, "spv", 1));

  std::vector<std::string> args = {"pack", in().string(), "--dxc", test::kStandinDir, "--out", packFile().string()};
  r = test::runQuillwork(args, {.env = {{"QUILLWORK_JOBS", "3"}}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), banner(4, "spv", 3));
}

// On a terminal the pack keeps one live line, through the same progress
// code as run; without one a line every few seconds, none in packs as short
// as the tests above.
TEST_F(PackCommand, ProgressOnATerminalIsOneLiveLine) {
#if defined(_WIN32)
  GTEST_SKIP() << "the test support has no pseudo-terminal on Windows";
#endif
  add("a.fxo", pixelShader());
  add("b.fxo", pixelShader());  // a duplicate is no failure
  add("c.fxo", kJunk);
  ProcessResult r = pack({"--jobs", "1"}, test::kStandinDir, {.stderrTerminal = true});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.rfind("\r  0/3  0%", 0), 0u) << r.err;
  std::string last = r.err.substr(r.err.rfind('\r'));
  EXPECT_EQ(last.rfind("\r  3/3  100%  ", 0), 0u) << last;
  // The duplicate's compile is answered by the cache with the first one's.
  EXPECT_TRUE(last.ends_with("  0:00 left  1 failed  1 from cache\n")) << last;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  Summary summary = summaryOf(r.out);
  ASSERT_TRUE(summary.found) << r.out;
  EXPECT_EQ(summary.failed, 1u);
}

TEST_F(PackCommand, EmptyFolderWritesAHeaderOnlyPack) {
  fs::create_directories(in());
  ProcessResult r = pack({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(test::readFileBytes(packFile()).size(), 64u);
  Summary summary = summaryOf(r.out);
  ASSERT_TRUE(summary.found) << r.out;
  EXPECT_EQ(summary.entries + summary.failed + summary.duplicates, 0u);
  EXPECT_EQ(openWritten().header().indexHash, 0x2D06800538D394C2ull);
}

// A library without the entry point, and one that has it but will not make
// a compiler (which could compile nothing): both stop the pack before its
// banner, with one message.
TEST_F(PackCommand, DxcThatCannotBeLoadedExitsOne) {
  add("a.fxo", pixelShader());
  const std::pair<const char*, std::string> cases[] = {
      {test::kStandinNoExportDir, " has no DxcCreateInstance"},
      {test::kStandinRefuseDir, " refused to create a compiler (error 0x80004005)"},
  };
  for (const auto& [folder, reason] : cases) {
    ProcessResult r = pack({}, folder);
    EXPECT_EQ(r.exitCode, 1) << folder;
    std::string library = test::loaderPath(test::standinLibrary(folder));
    // pack has no translate-only way out.
    EXPECT_EQ(r.err, "DXC: " + library + reason + "\n  tried " + library + "\n" + test::kDxcWayOut + "\n");
    EXPECT_EQ(r.out, "") << folder;
    EXPECT_FALSE(fs::exists(packFile())) << folder;
  }
}

// A container past the size bound fails without being read; the rest is
// packed.
TEST_F(PackCommand, ContainerLargerThanTheBoundIsAParseFailure) {
  add("a.fxo", pixelShader());
  ASSERT_TRUE(test::makeSparseFile(in() / "big.fxo", kMaxContainerSize + 1));
  ProcessResult r = pack({"--jobs", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Summary summary = summaryOf(r.out);
  ASSERT_TRUE(summary.found) << r.out;
  EXPECT_EQ(summary.entries, 1u);
  EXPECT_EQ(failureLines(r.out), (std::vector<std::string>{"  big (parse): container larger than 64 MiB"}));
}

// However large the job count, from the option or the environment, a pack
// starts no more workers than it has containers.
TEST_F(PackCommand, NoMoreWorkersThanContainers) {
  add("a.fxo", pixelShader());
  add("b.fxo", vertexShader());
  ProcessResult r = pack({"--jobs", "99999999999999"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), banner(2, "spv", 2));

  std::vector<std::string> args = {"pack", in().string(), "--dxc", test::kStandinDir, "--out", packFile().string()};
  r = test::runQuillwork(args, {.env = {{"QUILLWORK_JOBS", "2147483648"}}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), banner(2, "spv", 2));
}

TEST_F(PackCommand, FolderThatCannotBeListedIsNamedWithTheReason) {
  ProcessResult r = pack({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("cannot list " + in().string() + ": ", 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), ("cannot list " + in().string() + ": \n").size());
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(packFile()));
}

TEST_F(PackCommand, PackThatCannotBeWrittenExitsOneWithoutSummary) {
  add("a.fxo", pixelShader());
  ASSERT_TRUE(test::writeFile(dir / "blocker", std::string("a file, not a folder")));
  std::string out = (dir / "blocker" / "p.qwsp").string();
  ProcessResult r = test::runQuillwork({"pack", in().string(), "--dxc", test::kStandinDir, "--out", out});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("cannot create " + out + ": ", 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), ("cannot create " + out + ": \n").size()) << "no reason given";
  EXPECT_FALSE(summaryOf(r.out).found) << r.out;
}

// "--out /dev/null", just to see a folder compile, must not put a pack in
// the place of the machine's device node, nor is a FIFO or a folder
// replaced: each is refused, and left as it was.
TEST_F(PackCommand, OutputNameHoldingAnythingButAFileIsRefusedAndLeftAlone) {
  add("a.fxo", pixelShader());
  auto refused = [&](const fs::path& node) {
    std::string out = node.string();
    ProcessResult r = test::runQuillwork({"pack", in().string(), "--dxc", test::kStandinDir, "--out", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cannot write " + out + ": not a regular file\n");
    EXPECT_FALSE(summaryOf(r.out).found) << r.out;
    EXPECT_EQ(std::distance(fs::directory_iterator(node.parent_path()), fs::directory_iterator()), 1)
        << "nothing written beside it";
  };
  fs::create_directories(dir / "folder" / "shaders.qwsp");
  refused(dir / "folder" / "shaders.qwsp");
  EXPECT_TRUE(fs::is_directory(dir / "folder" / "shaders.qwsp"));
  for (test::SpecialNode kind : {test::SpecialNode::Fifo, test::SpecialNode::CharacterDevice}) {
    SCOPED_TRACE(test::specialNodeName(kind));
    fs::path node = dir / test::specialNodeName(kind) / "shaders.qwsp";
    fs::create_directories(node.parent_path());
    std::string whyNot;
    if (!test::makeSpecialNode(node, kind, whyNot)) GTEST_SKIP() << whyNot;
    refused(node);
    EXPECT_TRUE(test::isSpecialNode(node, kind)) << "the node is still there";
  }
}

// A link to a file is replaced by the pack, as before; what it points to
// stays as it is.
TEST_F(PackCommand, OutputNameHoldingALinkToAFileReplacesTheLink) {
  add("a.fxo", pixelShader());
  ASSERT_TRUE(test::writeFile(dir / "elsewhere", std::string("not the pack")));
  fs::create_directories(packFile().parent_path());
  std::error_code code;
  fs::create_symlink(dir / "elsewhere", packFile(), code);
  if (code) GTEST_SKIP() << "cannot make a symbolic link here: " << code.message();
  ProcessResult r = pack({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(packFile()));
  openWritten();
  EXPECT_EQ(test::readFile(dir / "elsewhere"), "not the pack");
}

// The longest name a folder takes is a pack name too.
TEST_F(PackCommand, PackNameOfTheLongestLengthIsWritten) {
#if defined(_WIN32)
  GTEST_SKIP() << "a path this long is beyond what Windows programs may open";
#endif
  add("a.fxo", pixelShader());
  std::string out = (dir / "out" / (std::string(245, 'p') + ".qwsp")).string();
  ProcessResult r = test::runQuillwork({"pack", in().string(), "--dxc", test::kStandinDir, "--out", out});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fs::file_size(out), test::readFileBytes(out).size());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

// A pack killed while it writes its file (here by the file size limit, the
// moment the file outgrows it) leaves the previous pack and nothing else.
TEST_F(PackCommand, PackKilledWhileWritingLeavesThePreviousPackAlone) {
#if defined(_WIN32)
  GTEST_SKIP() << "no file size limit that kills a process here";
#else
  add("a.fxo", pixelShader());
  add("b.fxo", vertexShader());
  ASSERT_EQ(pack({}).exitCode, 0);
  std::vector<uint8_t> previous = test::readFileBytes(packFile());
  ASSERT_GT(previous.size(), 16384u);
  add("c.fxo", pixelShader("", "c"));

  // ulimit -f counts blocks of 512 or 1024 bytes: 8 of them is far below the pack.
  std::vector<std::string> args = {"-c", "ulimit -f 8 && exec \"$0\" \"$@\"", test::kQuillworkExe, "pack",
                                   in().string(), "--dxc", test::kStandinDir, "--out", packFile().string()};
  ProcessResult r = test::runProcess("/bin/sh", args);
  EXPECT_EQ(r.exitCode, -1) << "not killed: " << r.err;
  EXPECT_EQ(test::readFileBytes(packFile()), previous);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(packFile().parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"shaders.qwsp"});
#endif
}

// A container's name goes to the console as text only.
TEST_F(PackCommand, FailureLinesShowNamesAsText) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows file names hold no control characters";
#endif
  add("clear\x1b[2J\nscreen.fxo", kJunk);
  ProcessResult r = pack({"--jobs", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(failureLines(r.out), std::vector<std::string>{"  clear?[2J?screen (parse): " + readError(kJunk)});
}

}  // namespace
}  // namespace quillwork
