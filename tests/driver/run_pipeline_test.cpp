/*
 * Takes one container at a time through processContainer and RunRecorder and checks the resulting
 * RunEntry and the files on disk. The read, translate and compile steps are function members of
 * the fixture: its constructor installs versions that succeed, and a test replaces the one it
 * wants to fail before it calls process. The work yields an outcome in memory, and recording that
 * outcome writes the files and fills the entry. A failing step shows up in the entry's step and
 * error, and a file that could not be written shows up in writeFailures.
 */
#include "driver/run_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "container/container_header.h"
#include "driver/run_files.h"
#include "dxc/dxc_library.h"
#include "platform/platform.h"
#include "support/container_builder.h"
#include "support/dxc_standin.h"
#include "support/hostile_files.h"
#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::ContainerBuilder;
using test::readFile;
using test::TempDir;
using test::writeFile;

// One container's outcome, with the steps' calls replaced, recorded the way
// a run records it, over a temporary output folder.
class RunWorkerBody : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so the openDxcContext call in
  // processFile finds the library already loaded.
  static void SetUpTestSuite() {
    // The compiles are replaced, but a worker without a compiler compiles
    // nothing, so the context must have one.
    std::string error;
    ASSERT_TRUE(loadDxc(test::kStandinDir, &error)) << error;
  }

  RunWorkerBody() {
    for (const char* folder : {"failed", "dxil", "spirv", "hlsl"}) fs::create_directories(out / folder);
    // The replaced read step parses anything; the file only has to be there.
    writeFile(input, std::string("bytes"));
    steps.read = [](const fs::path&) {
      ContainerReadResult read;
      read.ok = true;
      read.container = ContainerBuilder::vertex().read();
      return read;
    };
    // The HLSL is 42 bytes with its newline, the size that the entry should report. Stage 0 agrees
    // with the vertex container from the read step, and there are two warnings so that the
    // separator between them shows.
    steps.translate = [](const ShaderContainer&) {
      TranslationResult translation;
      translation.ok = true;
      translation.hlsl = "float4 main() : SV_Position { return 0; }\n";
      translation.shaderInterface.stage = 0;
      translation.shaderInterface.warnings = {"w1", "w2"};
      return translation;
    };
    steps.compile = [](const DxcContext&, std::string_view, bool, CompileTarget target) {
      CompileResult compiled;
      compiled.ok = true;
      // Length and fill byte differ by target, so objects that were swapped or written to the
      // wrong folder would be noticed.
      compiled.object = target == CompileTarget::Dxil ? std::vector<uint8_t>(40, 1) : std::vector<uint8_t>(24, 2);
      return compiled;
    };
  }

  RunEntry process(std::string name = "shader") { return processFile(input, std::move(name)); }
  // Builds the settings from the fixture's fields, so a test must set those first. The container
  // is processed before the output tree exists; the tree must be held before the recorder writes
  // through it, and it is declared first so that it outlives the recorder. The failure count is
  // copied out at the end because the tree is gone once this returns.
  RunEntry processFile(const fs::path& path, std::string name = "shader") {
    RunSettings settings;
    settings.outFolder = platform::narrowFromPath(out);
    settings.writeHlsl = writeHlsl;
    settings.dxil = dxil;
    settings.spirv = spirv;
    // Derived from the settings as a run does it, so that the dxil and spirv flags alone decide
    // what is compiled.
    std::vector<CompileTarget> targets = runBatchSettings(settings).targets;
    DxcContext dxc = openDxcContext();
    ContainerOutcome outcome = processContainer(path, ContainerWork{steps, targets}, dxc);
    // A string_view need not end in a NUL, so the length is passed to the format.
    OutputTree tree(runOutputLayout(settings),
                    [](std::string_view text) { std::fprintf(stderr, "%.*s\n", int(text.size()), text.data()); });
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(tree.hold(error)) << error;
    RunRecorder recorder(settings, tree);
    RunEntry entry;
    entry.name = std::move(name);
    recorder.record(entry, outcome);
    writeFailures = tree.failures();
    return entry;
  }

  // Must stay ahead of out and input: members are initialised in the order of their declaration,
  // and both paths are built from this one.
  TempDir dir;
  fs::path out = dir / "out";
  fs::path input = dir / "input.fxo";
  ShaderSteps steps;
  uint64_t writeFailures = 0;
  bool writeHlsl = true, dxil = true, spirv = true;
};

TEST_F(RunWorkerBody, TranslatedShaderFillsEveryField) {
  RunEntry e = process();
  EXPECT_EQ(e.step, "ok");
  EXPECT_EQ(e.kind, "VS");
  EXPECT_EQ(e.hlsl, 42u);
  EXPECT_EQ(e.dxil, 40u);
  EXPECT_EQ(e.spirv, 24u);
  EXPECT_TRUE(e.signed_ == false);  // 0x01 bytes are no DXBC container
  EXPECT_EQ(e.warnings, "w1 | w2");
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(e.interfaceLine.rfind("{\"name\":\"shader\",\"kind\":\"VS\",", 0), 0u);
  EXPECT_EQ(readFile(out / "hlsl" / "shader.hlsl"), "float4 main() : SV_Position { return 0; }\n");
  EXPECT_EQ(readFile(out / "dxil" / "shader.dxil"), std::string(40, '\x01'));
  EXPECT_EQ(readFile(out / "spirv" / "shader.spv"), std::string(24, '\x02'));
  EXPECT_EQ(writeFailures, 0u);
}

TEST_F(RunWorkerBody, ReadThatThrowsIsAParseFailure) {
  steps.read = [](const fs::path&) -> ContainerReadResult { throw std::bad_alloc(); };
  RunEntry e = process();
  EXPECT_EQ(e.step, "parse");
  // The text of bad_alloc differs between standard libraries, so it is taken from a fresh object.
  // The kind is empty because no container was read that could tell it.
  EXPECT_EQ(e.error, std::bad_alloc().what());
  EXPECT_EQ(e.kind, "");
  EXPECT_TRUE(fs::is_empty(out / "hlsl"));
}

// A container listed by the run may be gone, or be something else, by the
// time a worker reaches it: deleted, replaced by a FIFO that nothing writes
// to, by a folder, or grown past the size bound. Each is a parse failure
// saying so, and none holds the worker up.
TEST_F(RunWorkerBody, ContainerThatChangedAfterTheListingIsAParseFailureSayingWhy) {
  // The fixture's read step never opens the path, so the real one is needed here; the other steps
  // stay replaced.
  steps.read = realShaderSteps().read;
  struct Case {
    std::string name;
    fs::path path;
    std::string error;
  };
  std::vector<Case> cases;
  for (const test::UnreadablePath& p : test::unreadablePaths(dir.path(), "listed"))
    cases.push_back({p.name, p.path, "cannot read " + p.path.string() + ": " + p.reason});
  // One byte over the bound. A sparse file has that size without its content being written out.
  ASSERT_TRUE(test::makeSparseFile(dir / "grown.fxo", kMaxContainerSize + 1));
  cases.push_back({"grown", dir / "grown.fxo", "container larger than 64 MiB"});
  for (const Case& c : cases) {
    RunEntry e = processFile(c.path);
    EXPECT_EQ(e.step, "parse") << c.name;
    EXPECT_EQ(e.error, c.error) << c.name;
    EXPECT_EQ(e.kind, "") << c.name;
  }
  EXPECT_TRUE(fs::is_empty(out / "hlsl"));
}

TEST_F(RunWorkerBody, TranslationThatThrowsIsATranslateFailure) {
  steps.translate = [](const ShaderContainer&) -> TranslationResult { throw std::bad_alloc(); };
  RunEntry e = process();
  EXPECT_EQ(e.step, "translate");
  EXPECT_EQ(e.error, std::bad_alloc().what());
  // The kind is known although the translation gave no interface, since the container itself was
  // read.
  EXPECT_EQ(e.kind, "VS");
  EXPECT_EQ(e.hlsl, 0u);
  EXPECT_EQ(e.interfaceLine, "");
  // Without HLSL there is nothing to compile, so the time stays at zero.
  EXPECT_EQ(e.dxil_ms, 0.0);
  EXPECT_TRUE(fs::is_empty(out / "dxil"));
}

TEST_F(RunWorkerBody, DxilCompileThatThrowsIsADxilFailureAndSpirvStillRuns) {
  steps.compile = [](const DxcContext&, std::string_view, bool, CompileTarget target) {
    if (target == CompileTarget::Dxil)
      throw fs::filesystem_error("disk gone", std::make_error_code(std::errc::io_error));
    CompileResult compiled;
    compiled.ok = true;
    compiled.object.assign(8, 3);
    return compiled;
  };
  RunEntry e = process();
  EXPECT_EQ(e.step, "dxil");
  // what() of a filesystem_error combines the message with the error code's text, so the expected
  // string comes from an equal exception.
  EXPECT_EQ(e.error, fs::filesystem_error("disk gone", std::make_error_code(std::errc::io_error)).what());
  EXPECT_EQ(e.spirv, 8u);
  EXPECT_NE(e.interfaceLine, "");
}

TEST_F(RunWorkerBody, SpirvExceptionKeepsTheFirstFailuresStageAndFillsAnEmptyError) {
  steps.compile = [](const DxcContext&, std::string_view, bool, CompileTarget target) -> CompileResult {
    if (target == CompileTarget::Spirv) throw std::bad_alloc();
    return CompileResult{};  // failed without messages
  };
  RunEntry e = process();
  // The step names the first failure, DXIL. That failure brought no messages, so the error was
  // still empty and took the text of the SPIR-V exception.
  EXPECT_EQ(e.step, "dxil");
  EXPECT_EQ(e.error, std::bad_alloc().what());
  EXPECT_EQ(readFile(out / "failed" / "shader.dxil.txt"), "");
  EXPECT_TRUE(fs::exists(out / "failed" / "shader.hlsl"));
}

// A file that cannot be written is not there, and its size column says so;
// the rest of the entry goes on.
TEST_F(RunWorkerBody, UnwritableFilesAreCountedAndHaveTheSizeZero) {
  // A folder in the file's place blocks the write whatever rights the user has, which removing
  // write permission would not do for root.
  fs::create_directory(out / "hlsl" / "shader.hlsl");
  fs::create_directory(out / "spirv" / "shader.spv");
  RunEntry e = process();
  EXPECT_EQ(e.step, "ok");
  EXPECT_EQ(e.hlsl, 0u);
  EXPECT_EQ(e.dxil, 40u);
  EXPECT_EQ(e.spirv, 0u);
  EXPECT_EQ(readFile(out / "dxil" / "shader.dxil"), std::string(40, '\x01'));
  // The HLSL and the SPIR-V; the DXIL file between them is still written.
  EXPECT_EQ(writeFailures, 2u);
  // What held the names is left as it was.
  EXPECT_TRUE(fs::is_directory(out / "spirv" / "shader.spv"));
}

// Every file under the output folder, as "path=content".
std::set<std::string> filesUnder(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders are skipped, so an emptied output folder adds nothing to the set.
    if (!entry.is_regular_file()) continue;
    std::string content = readFile(entry.path());
    // The content is cut down to who wrote it: "earlier run" gives "failed/s.asm=earlier", and
    // other text gives "=new". The generic form keeps forward slashes on Windows too.
    files.insert(entry.path().lexically_relative(folder).generic_string() + "=" +
                 (content.rfind("earlier", 0) == 0 ? "earlier" : "new"));
  }
  return files;
}

// A run into a folder that holds an earlier run's files: for each target
// the run compiles, the shader's files say what this run found.
TEST_F(RunWorkerBody, FilesOfAnEarlierRunGoUnlessThisRunWroteThem) {
  enum Outcome { kCompiles, kDxilFails, kBothFail, kNotRead, kNotTranslated };
  // One run over the earlier files. With "DXIL fails", the old dxil/s.dxil goes because this run
  // made none, the old failed/s.spirv.txt goes because SPIR-V compiled, and the DXIL failure
  // writes its own files under failed. With only SPIR-V compiled, the two DXIL files stay, but the
  // old failed/s.hlsl and failed/s.asm go, as they do not belong to one target.
  struct Case {
    const char* what;
    Outcome outcome;
    bool dxil, spirv;
    std::set<std::string> files;
  };
  // Besides these, failed/other.hlsl (another shader's) stays in every case.
  const std::vector<Case> cases = {
      {"both compile", kCompiles, true, true, {"dxil/s.dxil=new", "spirv/s.spv=new", "hlsl/s.hlsl=new"}},
      {"DXIL fails", kDxilFails, true, true,
       {"spirv/s.spv=new", "hlsl/s.hlsl=new", "failed/s.hlsl=new", "failed/s.dxil.txt=new", "failed/s.asm=new"}},
      {"both fail", kBothFail, true, true,
       {"hlsl/s.hlsl=new", "failed/s.hlsl=new", "failed/s.dxil.txt=new", "failed/s.spirv.txt=new",
        "failed/s.asm=new"}},
      // The HLSL folder is not a compile target: its file stays.
      {"not read", kNotRead, true, true, {"hlsl/s.hlsl=earlier"}},
      {"not translated", kNotTranslated, true, true, {"hlsl/s.hlsl=earlier"}},
      {"only SPIR-V compiled", kCompiles, false, true,
       {"dxil/s.dxil=earlier", "failed/s.dxil.txt=earlier", "spirv/s.spv=new", "hlsl/s.hlsl=new"}},
      {"only SPIR-V compiled, and it fails", kBothFail, false, true,
       {"dxil/s.dxil=earlier", "failed/s.dxil.txt=earlier", "hlsl/s.hlsl=new", "failed/s.hlsl=new",
        "failed/s.spirv.txt=new", "failed/s.asm=new"}},
      {"nothing compiled", kCompiles, false, false,
       {"dxil/s.dxil=earlier", "spirv/s.spv=earlier", "hlsl/s.hlsl=new", "failed/s.hlsl=earlier",
        "failed/s.dxil.txt=earlier", "failed/s.spirv.txt=earlier", "failed/s.asm=earlier"}},
  };
  const char* earlier[] = {"dxil/s.dxil",        "spirv/s.spv", "hlsl/s.hlsl", "failed/s.hlsl", "failed/s.dxil.txt",
                           "failed/s.spirv.txt", "failed/s.asm", "failed/other.hlsl"};
  // Kept so that each case starts from the working steps; otherwise the failing read of one case
  // would carry over into the next.
  const ShaderSteps translating = steps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* file : earlier) ASSERT_TRUE(writeFile(out / file, "earlier run"));
    steps = translating;
    Outcome outcome = c.outcome;
    if (outcome == kNotRead) steps.read = [](const fs::path&) { return ContainerReadResult{}; };
    if (outcome == kNotTranslated) steps.translate = [](const ShaderContainer&) { return TranslationResult{}; };
    steps.compile = [outcome](const DxcContext&, std::string_view, bool, CompileTarget target) {
      CompileResult compiled;
      // kDxilFails lets only SPIR-V through and kBothFail lets neither. The two outcomes that stop
      // earlier never get this far.
      compiled.ok = outcome == kCompiles || (outcome == kDxilFails && target == CompileTarget::Spirv);
      // Neither these bytes nor the message below begins with "earlier", so filesUnder counts both
      // as new.
      if (compiled.ok) compiled.object.assign(8, 1);
      else compiled.messages = "error: no";
      return compiled;
    };
    dxil = c.dxil;
    spirv = c.spirv;
    process("s");
    std::set<std::string> expected = c.files;
    expected.insert("failed/other.hlsl=earlier");
    EXPECT_EQ(filesUnder(out), expected);
    // Files left by this case would blur the next one. The constructor made the folders only once
    // for the whole test, so they are made again here.
    fs::remove_all(out);
    for (const char* folder : {"failed", "dxil", "spirv", "hlsl"}) fs::create_directories(out / folder);
  }
}

}  // namespace
}  // namespace quillwork
