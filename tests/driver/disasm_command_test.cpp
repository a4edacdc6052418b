// The disasm command passes the listing through and fails as translate does
// when the file is no container; a container the analysis rejects is still
// listed in full.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "container/container_reader.h"
#include "microcode/disassembly.h"
#include "support/broken_containers.h"
#include "support/container_builder.h"
#include "support/microcode_assembler.h"
#include "support/process.h"
#include "support/test_paths.h"

namespace quillwork {
namespace {

using test::ProcessResult;
using test::runQuillwork;
using test::TempDir;

// Runs the quillwork executable as a child process and compares its exit code, standard output and
// standard error for `disasm`. Exit code 2 goes with a missing operand, 1 with a file the reader
// refuses, and 0 with a printed listing. For the listing, expectListingPrinted reads the same
// bytes in this process and uses disassembleContainer's result as the expected output, so it
// checks that the command passes the text through, not how the text is worded.
TEST(DisasmCommand, WithoutFileIsSilent) {
  ProcessResult r = runQuillwork({"disasm"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(DisasmCommand, ReportsEveryReaderMessageAsTranslateDoes) {
  TempDir dir;
  ProcessResult missing = runQuillwork({"disasm", (dir / "missing.fxo").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  // The system's reason is built with strerror because its wording differs between platforms.
  EXPECT_EQ(missing.err, "parse: cannot read " + (dir / "missing.fxo").string() + ": " + std::strerror(ENOENT) + "\n");
  for (const test::BrokenContainer& broken : test::brokenContainers()) {
    std::filesystem::path file = dir / (broken.name + ".fxo");
    ASSERT_TRUE(test::writeFile(file, broken.bytes));
    ProcessResult r = runQuillwork({"disasm", file.string()});
    EXPECT_EQ(r.exitCode, 1) << broken.name;
    EXPECT_EQ(r.out, "") << broken.name;
    EXPECT_EQ(r.err, "parse: " + broken.message + "\n") << broken.name;
  }
}

void expectListingPrinted(const std::vector<uint8_t>& bytes) {
  ContainerReadResult read = readShaderContainer(bytes);
  // ASSERT returns from this helper only, so read.container is not used after a failed read, but
  // the calling test carries on.
  ASSERT_TRUE(read.ok) << read.error;
  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "shader.fxo", bytes));
  ProcessResult r = runQuillwork({"disasm", (dir / "shader.fxo").string()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, disassembleContainer(read.container));
  EXPECT_EQ(r.err, "");
}

TEST(DisasmCommand, PrintsTheListing) {
  expectListingPrinted(test::readFileBytes(std::filesystem::path(test::kSourceDir) / "samples/vs_skinning_loop.fxo"));
}

TEST(DisasmCommand, ListsWhatTheAnalysisRejects) {
  std::vector<uint8_t> bytes = test::ContainerBuilder::pixel()
                                   .microcode(test::assembleWords(R"(
                                     exec_end
                                       alu max o5.xyzw r0 r0
                                   )"))
                                   .build();
  expectListingPrinted(bytes);
  TempDir dir;
  // The helper's folder is local to it, so the file is written again here.
  ASSERT_TRUE(test::writeFile(dir / "shader.fxo", bytes));
  ProcessResult r = runQuillwork({"disasm", (dir / "shader.fxo").string()});
  // One search string spans both lines, so the rejected export to o5 must still be printed, with
  // the note about register 5 directly below it.
  EXPECT_NE(r.out.find("  @1 alu max o5.xyzw, r0, r0\n  ; analysis stops here: pixel shader export to register 5\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace quillwork
