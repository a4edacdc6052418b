// File names outside ASCII on their way through the tool: the command line
// hands them over as narrow text in the platform's encoding (the ANSI code
// page on Windows, bytes on Linux), platform::pathFromNarrow opens them, and
// run names its outputs and report rows after them with narrowFromPath.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/container_builder.h"
#include "support/microcode_builder.h"
#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::Alu;
using test::ContainerBuilder;
using test::Microcode;
using test::Temp;
using test::TempDir;

std::vector<uint8_t> pixelShader() {
  Alu copy = Alu().vectorOp(0).dest(0, "xyzw").exportTo(0).src(1, Temp(0)).src(2, Temp(0));
  return ContainerBuilder::pixel().microcode(Microcode().execEnd(copy).words()).interpolator(kUsageTexcoord, 0, 0).build();
}

// "café", written the platform's way.
fs::path cafe() {
#if defined(_WIN32)
  return fs::path(L"caf\u00e9");
#else
  return fs::path("caf\xC3\xA9");
#endif
}

TEST(FileNameEncoding, NarrowTextRoundTrips) {
  std::string narrow = platform::narrowFromPath(cafe());
  if (narrow.find('?') != std::string::npos) GTEST_SKIP() << "the code page cannot write the name";
  EXPECT_EQ(narrow.substr(0, 3), "caf");
  EXPECT_EQ(platform::pathFromNarrow(narrow), cafe());
  EXPECT_EQ(platform::narrowFromPath(platform::pathFromNarrow("")), "");
}

TEST(FileNameEncoding, CommandLineNamesReachTheFilesAndTheReports) {
  std::string stem = platform::narrowFromPath(cafe());
  if (stem.find('?') != std::string::npos) GTEST_SKIP() << "the code page cannot write the name";
  TempDir dir;
  fs::path in = dir.path() / cafe();
  fs::path container = in / (cafe().native() + fs::path(".fxo").native());
  ASSERT_TRUE(test::writeFile(container, pixelShader()));

  test::ProcessResult translated = test::runQuillwork({"translate", platform::narrowFromPath(container)});
  EXPECT_EQ(translated.exitCode, 0) << translated.err;
  EXPECT_NE(translated.out, "");

  fs::path out = dir.path() / (cafe().native() + fs::path("-out").native());
  test::ProcessResult run = test::runQuillwork({"run", platform::narrowFromPath(in), "--out",
                                                platform::narrowFromPath(out), "--no-dxil", "--no-spirv", "--hlsl"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(out / "hlsl" / (cafe().native() + fs::path(".hlsl").native())));
  std::string results = test::readTextFile(out / "results.tsv");
  EXPECT_NE(results.find("\n" + stem + "\tPS\tok\t"), std::string::npos) << results;
  // interface.jsonl is UTF-8: a code page's single byte for the é is no
  // UTF-8, so it is written as the escape of that byte's value.
  std::string jsonName = stem == "caf\xE9" ? "caf\\u00e9" : stem;
  std::string lines = test::readTextFile(out / "interface.jsonl");
  EXPECT_EQ(lines.rfind("{\"name\":\"" + jsonName + "\",", 0), 0u) << lines;
}

}  // namespace
}  // namespace quillwork
