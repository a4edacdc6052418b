// The pack command: its options and worker body in this process, and the
// built quillwork end to end over folders of built containers, compiling with
// the stand-in DXC. A container picks the stand-in's outcome through a
// constant name, which lands in the generated HLSL as a "//standin:" marker.
// Every pack written is read back with the renderer's reader.
#include "pack/pack_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/message_text.h"
#include "batch/workers.h"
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

// What the pack must record for a container that compiled.
ShaderInterface expectedRecordOf(const std::vector<uint8_t>& bytes) {
  ShaderInterface record = translated(bytes).shaderInterface;
  record.containerHash = containerHash(bytes);
  ContainerReadResult read = readShaderContainer(bytes.data(), bytes.size());
  record.inputHash = inputHash(read.container);
  return record;
}

std::string text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The stand-in's module of the HLSL it was given.
std::string spirvObjectOf(const std::string& hlsl) { return text(test::standinSpirvModule(hlsl)); }

// --- options ------------------------------------------------------------------

struct OptionCase {
  std::vector<std::string_view> args;
  const char* message;  // "" when the options are accepted
};

TEST(PackOptions, RefusalsNameTheArgument) {
  const OptionCase cases[] = {
      {{}, "pack <fxo-folder> --dxc <dir> --out <file> [--target dxil|spirv]\n"},
      {{"in"}, "--out missing\n"},
      {{"in", "--dxc", "d"}, "--out missing\n"},
      {{"in", "--out"}, "unknown option --out\n"},
      {{"in", "--out", "p", "--jobs"}, "unknown option --jobs\n"},
      {{"in", "--out", "p", "--target"}, "unknown option --target\n"},
      {{"in", "--out=p"}, "unknown option --out=p\n"},
      {{"in", "--OUT", "p"}, "unknown option --OUT\n"},
      {{"in", "-o", "p"}, "unknown option -o\n"},
      {{"in", "--out", "p", "--hlsl"}, "unknown option --hlsl\n"},
      {{"in", "--target", "SPIRV", "--out", "p"}, "unknown target SPIRV\n"},
      {{"in", "--target", "DXIL", "--out", "p"}, "unknown target DXIL\n"},
      {{"in", "--target", "", "--out", "p"}, "unknown target \n"},
      // The target is checked where it stands, before "--out" is missed.
      {{"in", "--target", "spir-v"}, "unknown target spir-v\n"},
      // A value is taken whatever it says: "--out" here is the DXC folder.
      {{"in", "--dxc", "--out", "p"}, "unknown option p\n"},
      {{"in", "--dxc", "--out"}, "--out missing\n"},
      {{"in", "--out", "p", "--cache"}, "unknown option --cache\n"},
      {{"in", "--out", "p", "--cache-limit", "1.5G"}, "bad cache limit 1.5G\n"},
      {{"in", "--out", "p", "--NO-CACHE"}, "unknown option --NO-CACHE\n"},
  };
  for (const OptionCase& c : cases) {
    PackOptionsResult parsed = parsePackOptions(c.args, 4);
    EXPECT_FALSE(parsed.ok) << c.message;
    EXPECT_EQ(parsed.message, c.message);
    EXPECT_EQ(parsed.exitCode, 2) << c.message;
  }
}

TEST(PackOptions, TargetWordsJobsAndRepeats) {
  struct Case {
    std::vector<std::string_view> args;
    CompileTarget target;
    uint32_t jobs;
  };
  const Case cases[] = {
      {{"in", "--out", "p"}, CompileTarget::Spirv, 4},
      {{"in", "--out", "p", "--target", "dxil"}, CompileTarget::Dxil, 4},
      {{"in", "--out", "p", "--target", "spirv"}, CompileTarget::Spirv, 4},
      {{"in", "--out", "p", "--target", "spv"}, CompileTarget::Spirv, 4},
      {{"in", "--target", "dxil", "--out", "p", "--target", "spv"}, CompileTarget::Spirv, 4},
      {{"in", "--out", "p", "--jobs", "0"}, CompileTarget::Spirv, 1},
      {{"in", "--out", "p", "--jobs", "-3"}, CompileTarget::Spirv, 1},
      {{"in", "--out", "p", "--jobs", "7x"}, CompileTarget::Spirv, 7},
      {{"in", "--out", "p", "--jobs", "2", "--jobs", "9"}, CompileTarget::Spirv, 9},
  };
  for (const Case& c : cases) {
    PackOptionsResult parsed = parsePackOptions(c.args, 4);
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(parsed.settings.target, c.target);
    EXPECT_EQ(parsed.settings.jobs, c.jobs);
    EXPECT_EQ(parsed.settings.folder, "in");
    EXPECT_EQ(parsed.settings.outFile, "p");
  }
  std::vector<std::string_view> args = {"--out", "--out", "a", "--out", "b", "--dxc", "x", "--dxc", "y"};
  PackOptionsResult parsed = parsePackOptions(args, 4);
  ASSERT_TRUE(parsed.ok) << parsed.message;
  EXPECT_EQ(parsed.settings.folder, "--out");  // the first argument is always the folder
  EXPECT_EQ(parsed.settings.outFile, "b");
  EXPECT_EQ(parsed.settings.dxcFolder, "y");
  EXPECT_EQ(parsed.settings.cache.folder, "");
  EXPECT_EQ(parsed.settings.cache.limit, kDefaultCacheLimit);

  args = {"in", "--cache", "c", "--out", "p", "--no-cache", "--cache-limit", "10K"};
  parsed = parsePackOptions(args, 4);
  ASSERT_TRUE(parsed.ok) << parsed.message;
  EXPECT_EQ(parsed.settings.cache.folder, "c");
  EXPECT_TRUE(parsed.settings.cache.off);
  EXPECT_EQ(parsed.settings.cache.limit, 10u << 10);
  EXPECT_STREQ(packTargetWord(CompileTarget::Dxil), "dxil");
  EXPECT_STREQ(packTargetWord(CompileTarget::Spirv), "spv");
}

// --- one container, in this process ---------------------------------------------

class PackItem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(loadDxc(test::kStandinDir, &error)) << error;
  }
  void SetUp() override { dxc = openDxcContext(); }
  void TearDown() override { closeDxcContext(dxc); }

  DxcContext dxc;
};

TEST_F(PackItem, CompiledShaderCarriesKeyStageInterfaceAndObject) {
  std::vector<uint8_t> bytes = vertexShader();
  ASSERT_TRUE(hasCompiler(dxc));
  for (CompileTarget target : {CompileTarget::Dxil, CompileTarget::Spirv}) {
    PackItemResult result = processPackItem(bytes, dxc, target);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.step, "ok");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.key, containerHash(bytes));
    EXPECT_EQ(result.stage, 0);
    EXPECT_EQ(result.shaderInterface, expectedRecordOf(bytes));
    std::string hlsl = translated(bytes).hlsl;
    std::string object = text(result.object);
    if (target == CompileTarget::Dxil) {
      EXPECT_EQ(result.object, test::standinDxilObject(hlsl, true));
    } else {
      EXPECT_EQ(result.object, test::standinSpirvModule(hlsl));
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
    PackItemResult result = processPackItem(c.bytes, dxc, c.target);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.step, c.step) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_TRUE(result.object.empty()) << c.name;
  }
  // Only the pack's own target is compiled: SPIR-V passes what DXIL fails.
  EXPECT_TRUE(processPackItem(pixelShader("dxil-fail"), dxc, CompileTarget::Spirv).ok);
}

TEST_F(PackItem, ContextWithoutCompilerFailsAsDxilForBothTargets) {
  DxcContext none;
  std::vector<uint8_t> bytes = pixelShader();
  for (CompileTarget target : {CompileTarget::Dxil, CompileTarget::Spirv}) {
    PackItemResult result = processPackItem(bytes, none, target);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.step, "dxil");
    EXPECT_EQ(result.error, "no DXC loaded");
    EXPECT_EQ(result.key, containerHash(bytes));
  }
  // Reading and translating still come first.
  EXPECT_EQ(processPackItem(kJunk, none, CompileTarget::Spirv).step, "parse");
  EXPECT_EQ(processPackItem(untranslatableShader(), none, CompileTarget::Spirv).step, "translate");
}

TEST_F(PackItem, ExceptionOutOfAStepIsThatStepsFailure) {
  ShaderSteps throwingRead = realShaderSteps();
  throwingRead.read = [](std::span<const uint8_t>) -> ContainerReadResult { throw std::runtime_error("read boom"); };
  ShaderSteps throwingTranslate = realShaderSteps();
  throwingTranslate.translate = [](const ShaderContainer&) -> TranslationResult { throw std::bad_alloc(); };
  ShaderSteps throwingCompile = realShaderSteps();
  throwingCompile.compile = [](const DxcContext&, std::string_view, bool, CompileTarget) -> CompileResult {
    throw 42;
  };
  std::vector<uint8_t> bytes = pixelShader();

  PackItemResult read = processPackItem(bytes, dxc, CompileTarget::Spirv, throwingRead);
  EXPECT_EQ(read.step, "parse");
  EXPECT_EQ(read.error, "read boom");
  PackItemResult translate = processPackItem(bytes, dxc, CompileTarget::Spirv, throwingTranslate);
  EXPECT_EQ(translate.step, "translate");
  EXPECT_EQ(translate.error, std::bad_alloc().what());
  PackItemResult compile = processPackItem(bytes, dxc, CompileTarget::Dxil, throwingCompile);
  EXPECT_EQ(compile.step, "dxil");
  EXPECT_EQ(compile.error, "unknown exception");
  EXPECT_FALSE(read.ok || translate.ok || compile.ok);
}

TEST(PackFailureLine, FlattensTheMessageOnly) {
  PackItemResult result;
  result.step = "translate";
  result.error = "a\tb\nc\r\nd";
  EXPECT_EQ(packFailureLine("ps_x", result), "ps_x (translate): a b c  d");
}

// A name is printed on the console as text: a line break cannot start a
// line of its own, nor an escape sequence recolour or clear the screen.
TEST(PackFailureLine, ShowsControlCharactersOfTheNameAsQuestionMarks) {
  PackItemResult result;
  result.step = "parse";
  result.error = "bad";
  EXPECT_EQ(packFailureLine("red\x1b[31mtext\nline\r\x7f\ttab caf\xC3\xA9", result),
            "red?[31mtext?line???tab caf\xC3\xA9 (parse): bad");
}

// The message may name a file too ("cannot read <path>: ..."): its line
// breaks become blanks, its other control characters '?'.
TEST(PackFailureLine, ShowsOtherControlCharactersOfTheMessageAsQuestionMarks) {
  PackItemResult result;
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

  // Runs the workers over the folder the way the command does.
  void pack(uint32_t jobs, const ShaderSteps& steps = realShaderSteps()) {
    ContainerListing listed = listContainers(dir.path(), "");
    ASSERT_TRUE(listed.ok) << listed.error;
    containers = listed.files;
    CompileTarget target = CompileTarget::Spirv;
    std::atomic<uint64_t> claimCounter{0};
    std::mutex mutex;
    std::atomic<uint64_t> failedCount{0};
    std::atomic<uint64_t> duplicateCount{0};
    PackWorkerContext context{target,   claimCounter, containers,     mutex, failedCount,
                              failures, builder,      duplicateCount, steps};
    runWorkers(jobs, packWorker, context);
    failed = failedCount.load();
    duplicates = duplicateCount.load();
  }

  TempDir dir;
  std::vector<ContainerFile> containers;
  PackBuilder builder{CompileTarget::Spirv, 0};
  std::vector<std::string> failures;
  uint64_t failed = 0;
  uint64_t duplicates = 0;
};

TEST_F(PackWorkers, EveryContainerEndsAsEntryDuplicateOrFailure) {
  std::set<uint64_t> keys;
  std::set<std::string> expectedFailures;
  for (int i = 0; i < 24; ++i) {
    std::string name = "s" + std::to_string(100 + i);
    std::vector<uint8_t> bytes = pixelShader(i % 6 == 0 ? "spirv-fail" : "", "c" + std::to_string(i));
    add(name, bytes);
    if (i % 6 == 0) {
      expectedFailures.insert(name + " (spirv): " + flattenLineBreaks(kStandinError));
    } else {
      keys.insert(containerHash(bytes));
    }
    // Every fourth one also under a second name: a duplicate.
    if (i % 4 == 1) add("d" + std::to_string(i), bytes);
  }
  add("junk", kJunk);
  expectedFailures.insert("junk (parse): " + readError(kJunk));

  pack(4);
  EXPECT_EQ(builder.entries().size(), keys.size());
  EXPECT_EQ(duplicates, 6u);
  EXPECT_EQ(failed, expectedFailures.size());
  EXPECT_EQ(builder.entries().size() + failed + duplicates, containers.size());
  EXPECT_EQ(std::set<std::string>(failures.begin(), failures.end()), expectedFailures);
  std::set<uint64_t> stored;
  for (const PackEntry& entry : builder.entries()) stored.insert(entry.key);
  EXPECT_EQ(stored, keys);
}

TEST_F(PackWorkers, ThrowingStepFailsOnlyItsContainer) {
  add("a", pixelShader("", "a"));
  add("b", pixelShader("", "b"));
  add("c", pixelShader("", "c"));
  ShaderSteps steps = realShaderSteps();
  steps.translate = [](const ShaderContainer& container) {
    for (const ConstantInfo& constant : container.constants)
      if (constant.name == "b") throw std::runtime_error("translator\tbroke\non b");
    return translateShader(container);
  };
  pack(2, steps);
  EXPECT_EQ(builder.entries().size(), 2u);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(failures, std::vector<std::string>{"b (translate): translator broke on b"});
}

TEST_F(PackWorkers, OneWorkerListsFailuresInFolderOrder) {
  for (const char* name : {"m", "c", "x", "a"}) add(name, kJunk);
  pack(1);
  std::string message = readError(kJunk);
  EXPECT_EQ(failures, (std::vector<std::string>{"a (parse): " + message, "c (parse): " + message,
                                                "m (parse): " + message, "x (parse): " + message}));
}

// --- the command end to end ------------------------------------------------------------

struct Summary {
  bool found = false;
  std::string file;
  size_t entries = 0, failed = 0, duplicates = 0;
};

// Reads "Pack <file>: N entries, N failed, N duplicates, S.SS s".
Summary summaryOf(const std::string& out) {
  Summary summary;
  size_t at = out.find("\nPack ");
  if (at == std::string::npos) return summary;
  std::string line = out.substr(at + 6, out.find('\n', at + 1) - at - 6);
  size_t colon = line.rfind(": ");
  if (colon == std::string::npos) return summary;
  std::string counts = line.substr(colon + 2);
  unsigned long entries = 0, failed = 0, duplicates = 0, whole = 0, hundredths = 0;
  int end = 0;
  if (std::sscanf(counts.c_str(), "%lu entries, %lu failed, %lu duplicates, %lu.%2lu s%n", &entries, &failed,
                  &duplicates, &whole, &hundredths, &end) != 5 ||
      size_t(end) != counts.size() || counts[counts.size() - 5] != '.') {
    return summary;
  }
  summary.found = true;
  summary.file = line.substr(0, colon);
  summary.entries = entries;
  summary.failed = failed;
  summary.duplicates = duplicates;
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
    return "quillwork pack: " + std::to_string(containers) + " containers, target " + target + ", " +
           std::to_string(threads) + " threads, DXC " + description + "\n";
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
    EXPECT_EQ(text(reader.object(reader.entry(0))).substr(0, 4), std::string(c.magic, 4));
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
    std::optional<tzshaders::PackIndexEntry> entry = reader.find(containerHash(*bytes));
    ASSERT_TRUE(entry.has_value());
    tzshaders::InterfaceDecodeResult record = reader.readInterface(*entry);
    ASSERT_TRUE(record.ok) << record.error;
    EXPECT_EQ(record.record, expectedRecordOf(*bytes));
    EXPECT_EQ(text(reader.object(*entry)), spirvObjectOf(translated(*bytes).hlsl));
  }
  // Facts known without the interface builder: stage, the bool the vertex
  // shader's table declares (bit 3), its constant, and the pixel shader's warning-free record.
  ShaderInterface vsRecord = reader.readInterface(*reader.find(containerHash(vs))).record;
  EXPECT_EQ(vsRecord.stage, 0u);
  EXPECT_EQ(vsRecord.declaredBools[0], 1u << 3);
  ASSERT_EQ(vsRecord.constants.size(), 1u);
  EXPECT_EQ(vsRecord.constants[0].name, "useFog");
  EXPECT_EQ(vsRecord.bindings.vertexInputs.size(), 1u);
  ShaderInterface psRecord = reader.readInterface(*reader.find(containerHash(ps))).record;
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
// code as run; without one it prints nothing there (the tests above).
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
  EXPECT_TRUE(last.ends_with("  0:00 left  1 failed\n")) << last;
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
    EXPECT_EQ(r.err, "DXC: " + test::loaderPath(test::standinLibrary(folder)) + reason + "\n");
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
