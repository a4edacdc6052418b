// `quillwork compile` end to end, with the stand-in DXC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "batch/input_files.h"
#include "support/dxc_standin.h"
#include "support/hostile_files.h"
#include "support/process.h"

namespace quillwork {
namespace {

using test::kStandinError;
using test::kStandinWarning;
using test::ProcessResult;
using test::TempDir;
using Lines = std::vector<std::string>;

constexpr const char* kShader = "float4 main() : SV_Target { return 1; }\n";

// Writes the HLSL file, runs `quillwork compile FILE args...` with the stand-in
// recording its Compile call, and keeps what it printed and what DXC received.
class CompileCommand : public ::testing::Test {
 protected:
  // Writes the text to the fixture's shader.hlsl, replacing what an earlier call in the same test
  // left there, and then compiles that file.
  ProcessResult compile(const std::string& hlsl, const Lines& args, test::ProcessOptions options = {}) {
    test::writeFile(dir / "shader.hlsl", hlsl);
    return compileFile(file(), args, options);
  }
  // Writes no shader itself, so a test can hand over a path that is missing, unreadable or too
  // large. The log variable is appended to the caller's environment entries, which is why the
  // options are taken by value.
  ProcessResult compileFile(const std::string& path, const Lines& args, test::ProcessOptions options = {}) {
    Lines all = {"compile", path};
    all.insert(all.end(), args.begin(), args.end());
    options.env.push_back({"QW_STANDIN_LOG", (dir / "call.txt").string()});
    return test::runQuillwork(all, options);
  }
  std::string file() const { return (dir / "shader.hlsl").string(); }
  std::string record() const { return test::readFile(dir / "call.txt"); }
  Lines arguments() const { return test::recordedArguments(record()); }

  // GoogleTest builds a new fixture for each test, so no shader or log carries over between tests.
  // Several runs inside one test do share this folder and its call.txt.
  TempDir dir;
};

// These lists are compared whole, so the order of the arguments counts as well as their presence.
// Each leaves out the file name, which the tests append last.
const Lines kDxilPixel = {"-T", "ps_6_0", "-E", "main", "-HV", "2021", "-O3", "-Gis", "-Qstrip_debug", "-Qstrip_reflect"};
const Lines kDxilVertex = {"-T", "vs_6_0", "-E", "main", "-HV", "2021", "-O3", "-Gis", "-Qstrip_debug", "-Qstrip_reflect"};
const Lines kSpirvPixel = {"-T",  "ps_6_0", "-E", "main", "-HV", "2021", "-O3", "-Gis", "-Qstrip_debug", "-spirv",
                           "-fspv-target-env=vulkan1.2", "-fvk-use-dx-layout"};
// Differs from the pixel list in its profile and in -fvk-invert-y, which belongs to the vertex
// stage alone.
const Lines kSpirvVertex = {"-T",     "vs_6_0", "-E", "main", "-HV", "2021", "-O3", "-Gis", "-Qstrip_debug",
                            "-spirv", "-fspv-target-env=vulkan1.2", "-fvk-use-dx-layout", "-fvk-invert-y"};

// The shader file is never written here, yet the second case exits with 2 and not with the read
// error's 1: the argument count is checked before the path is opened.
TEST_F(CompileCommand, MissingFileOrStageExitsTwoSilently) {
  for (const Lines& args : {Lines{"compile"}, Lines{"compile", file()}}) {
    ProcessResult result = test::runQuillwork(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CompileCommand, SuccessReportsEmptyMessagesOkAndTheObjectSize) {
  ProcessResult result = compile(kShader, {"ps", "--dxc", test::kStandinDir});
  EXPECT_EQ(result.exitCode, 0);
  // The messages come first and then a newline, so a compile without messages begins its output
  // with an empty line.
  EXPECT_EQ(result.out, "\nok: " + std::to_string(test::standinDxilObject(kShader, true).size()) + " bytes\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(CompileCommand, WarningsPrecedeTheOkLine) {
  std::string hlsl = std::string("//standin: warn\n") + kShader;
  ProcessResult result = compile(hlsl, {"vs", "--spirv", "--dxc", test::kStandinDir});
  EXPECT_EQ(result.exitCode, 0);
  // The parentheses make the right side a std::string before the warning is joined to it. The size
  // is worked out from the text with its marker line, since that is what was compiled.
  EXPECT_EQ(result.out, kStandinWarning + ("\nok: " + std::to_string(test::standinSpirvModule(hlsl).size()) + " bytes\n"));
}

// The name becomes part of the test's name, the markers are the words written after "//standin: ",
// and out is the whole of standard output.
struct FailureCase {
  const char* name;
  const char* markers;
  std::string out;
};

class CompileCommandFailure : public CompileCommand, public ::testing::WithParamInterface<FailureCase> {};

// DXC's messages and the ERROR line both belong on standard output, so standard error must stay
// empty even though the command fails.
TEST_P(CompileCommandFailure, ReportsMessagesThenErrorWithZeroBytesAndExitsOne) {
  ProcessResult result = compile(std::string("//standin: ") + GetParam().markers + "\n" + kShader,
                                 {"ps", "--dxc", test::kStandinDir});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, "");
}

// Where DXC gives no text, as with quietfail, the output starts with an empty line. For noobject
// and callfail the command's own sentence stands in the messages' place. An object of zero bytes
// counts as a failure although a warning was all DXC said.
INSTANTIATE_TEST_SUITE_P(
    DxcAnswers, CompileCommandFailure,
    ::testing::Values(
        FailureCase{"Errors", "warn fail", std::string(kStandinWarning) + kStandinError + "\nERROR: 0 bytes\n"},
        FailureCase{"FailureWithoutText", "quietfail", "\nERROR: 0 bytes\n"},
        FailureCase{"NoObject", "noobject", "no object produced\nERROR: 0 bytes\n"},
        FailureCase{"EmptyObject", "warn emptyobject", std::string(kStandinWarning) + "\nERROR: 0 bytes\n"},
        FailureCase{"CallFails", "callfail", "DXC Compile call failed\nERROR: 0 bytes\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The args are what follows the file on the command line; dxcArguments is what DXC must receive,
// short of the file name.
struct StageCase {
  const char* name;
  Lines args;
  Lines dxcArguments;
};

class CompileCommandOptions : public CompileCommand, public ::testing::WithParamInterface<StageCase> {};

TEST_P(CompileCommandOptions, SelectStageAndTarget) {
  // A copy, because the parameter is const. The --dxc pair goes last so that it cannot take one of
  // the case's own words as its folder.
  Lines args = GetParam().args;
  args.push_back("--dxc");
  args.push_back(test::kStandinDir);
  ProcessResult result = compile(kShader, args);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // The batch commands' list, then the file's own name for DXC's messages.
  Lines expected = GetParam().dxcArguments;
  expected.push_back(file());
  EXPECT_EQ(arguments(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CompileCommandOptions,
    ::testing::Values(StageCase{"LowerCaseVsIsVertex", {"vs"}, kDxilVertex},
                      // Only the exact lower-case word selects the vertex stage.
                      StageCase{"UpperCaseVsIsPixel", {"VS"}, kDxilPixel},
                      StageCase{"PsIsPixel", {"ps"}, kDxilPixel},
                      StageCase{"AnyOtherWordIsPixel", {"vertex"}, kDxilPixel},
                      StageCase{"SpirvPixel", {"ps", "--spirv"}, kSpirvPixel},
                      StageCase{"SpirvVertex", {"vs", "--spirv"}, kSpirvVertex},
                      StageCase{"RepeatedSpirv", {"vs", "--spirv", "--spirv"}, kSpirvVertex}),
    [](const auto& info) { return std::string(info.param.name); });

// An argument compile does not know is refused as run refuses it, before
// DXC is loaded or the file read.
TEST_F(CompileCommand, UnknownArgumentIsRefusedBeforeAnythingIsDone) {
  // The unknown word stands before a valid option, after one, as a wrongly cased option and as a
  // bare word.
  const Lines cases[] = {{"vs", "--bogus", "--spirv"}, {"ps", "--spirv", "-O0"}, {"ps", "--SPIRV"}, {"ps", "extra"}};
  for (Lines args : cases) {
    // Picks the word the message must name: the first case ends in the valid --spirv, so it is
    // args[1], "--bogus"; in the others it is the last, such as "-O0". This must come before --dxc
    // and its folder are appended.
    std::string refused = args.back() == "--spirv" ? args[1] : args.back();
    args.insert(args.end(), {"--dxc", test::kStandinDir});
    ProcessResult result = compile(kShader, args);
    EXPECT_EQ(result.exitCode, 2) << refused;
    EXPECT_EQ(result.out, "") << refused;
    EXPECT_EQ(result.err, "unknown option " + refused + "\n");
    EXPECT_EQ(record(), "") << "nothing compiled";
  }
}

// The word after --dxc is taken as a folder even when it looks like an option, so this is a load
// failure with exit code 1, not a refused option with 2.
TEST_F(CompileCommand, DxcConsumesTheNextArgumentAsItsFolder) {
  ProcessResult result = compile(kShader, {"ps", "--dxc", "--spirv"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("DXC: cannot load --spirv: ", 0), 0u) << result.err;
}

TEST_F(CompileCommand, DanglingDxcIsIgnoredAndTheSystemSearchLoads) {
  test::ProcessOptions options;
#if defined(_WIN32)
  options.env = {{"PATH", std::string(test::kStandinDir) + ";" + std::getenv("PATH")}};
#else
  options.env = {{"LD_LIBRARY_PATH", test::kStandinDir}};
#endif
  ProcessResult result = compile(kShader, {"vs", "--spirv", "--dxc"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  Lines expected = kSpirvVertex;
  expected.push_back(file());
  EXPECT_EQ(arguments(), expected);
}

// What failed and why comes first; the lines under it say what was looked
// for and what to give --dxc instead (the loader's tests state them whole).
TEST_F(CompileCommand, UnloadableDxcIsReportedOnStandardError) {
  std::string noExport = test::loaderPath(test::standinLibrary(test::kStandinNoExportDir));
  std::string refuse = test::loaderPath(test::standinLibrary(test::kStandinRefuseDir));
  struct Case {
    std::string folder;
    std::string first;
  };
  // In turn: a folder without the library, a library without the entry point, and one whose entry
  // point fails.
  const Case cases[] = {
      {dir.path().string(), "DXC: cannot load " + dir.path().string() + ": no " + platform::dxcLibraryName() + " there"},
      {test::kStandinNoExportDir, "DXC: " + noExport + " has no DxcCreateInstance"},
      // A DXC that loads but will not make a compiler could compile nothing.
      {test::kStandinRefuseDir, "DXC: " + refuse + " refused to create a compiler (error 0x80004005)"},
  };
  for (const Case& c : cases) {
    ProcessResult result = compile(kShader, {"ps", "--dxc", c.folder});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.first);
    // Takes the last line: the search starts at size - 2 to step over the final newline. For
    // "a\nb\n" it starts at index 2, finds the newline at 1 and leaves "b\n".
    EXPECT_EQ(result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1), test::kDxcWayOut + std::string("\n"));
    // compile has no translate-only way out.
    EXPECT_EQ(result.err.find("--no-dxil"), std::string::npos) << result.err;
  }
}

TEST_F(CompileCommand, FileBytesReachDxcUnchanged) {
  // Carriage returns, a tab and no final newline make 55 bytes; turning each CRLF into LF would
  // leave 52 and change the recorded size.
  std::string hlsl = "// line one\r\nfloat4 main() : SV_Target {\r\n\treturn 1;\r\n}";
  ProcessResult result = compile(hlsl, {"ps", "--dxc", test::kStandinDir});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(record().find("source " + std::to_string(hlsl.size()) + " encoding 65001\n"), std::string::npos);
}

// A path that holds no readable HLSL file is named with the reason in one
// line, before anything reaches DXC; nothing waits on a FIFO.
TEST_F(CompileCommand, PathThatIsNoReadableFileNamesItAndTheReason) {
  // Goes through compileFile because compile would first write a good shader.hlsl into the folder.
  for (const test::UnreadablePath& p : test::unreadablePaths(dir.path(), "shader.hlsl")) {
    ProcessResult result = compileFile(p.path.string(), {"ps", "--dxc", test::kStandinDir});
    EXPECT_EQ(result.exitCode, 1) << p.name;
    EXPECT_EQ(result.out, "") << p.name;
    EXPECT_EQ(result.err, "cannot read " + p.path.string() + ": " + p.reason + "\n") << p.name;
    EXPECT_EQ(record(), "") << p.name;
  }
}

TEST_F(CompileCommand, HlslFileLargerThanTheBoundIsRefusedUnread) {
  // One byte over the bound is the smallest size that must be refused, and a sparse file reaches
  // it without filling the disk.
  ASSERT_TRUE(test::makeSparseFile(dir / "shader.hlsl", kMaxHlslFileSize + 1));
  ProcessResult result = compileFile(file(), {"ps", "--dxc", test::kStandinDir});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "HLSL file larger than 64 MiB\n");
  EXPECT_EQ(record(), "");
}

}  // namespace
}  // namespace quillwork
