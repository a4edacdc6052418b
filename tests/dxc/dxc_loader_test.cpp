// loadDxc, dxcDescription and contexts, each case in a fresh process (the
// probe program): the library is loaded at most once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/dxc_standin.h"
#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::kStandinDescription;
using test::loaderPath;
using test::ProcessOptions;
using test::TempDir;

// A load that fails is a normal result for the probe: it prints the error on standard output and
// still exits with 0, so refusals are matched in the returned text. The checks here are non-fatal,
// so the output comes back even when one of them fails and the caller's comparison still shows it.
std::string probe(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
  test::ProcessResult result = test::runProcess(QW_DXC_PROBE_EXE, args, options);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return result.out;
}

// Fits a probe given one folder that loads. Nothing stands between "error=" and the line break, so
// an error text on a successful load breaks the match.
std::string loaded(const std::string& description) { return "load 1 error=\ndescription=" + description + "\n"; }

// Starts with a line break because it follows the "tried" line, and ends without one, so
// expectations go on with "\ndescription=".
const std::string kWayOut = std::string("\n") + test::kDxcWayOut;

// The tiny shader the probe compiles makes an 84-byte stand-in container.
constexpr const char* kCompiled = "compile 1 bytes=84 messages=\n";

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores. The output is everything the probe prints, compared as a whole.
struct VariantCase {
  const char* name;
  const char* folder;
  std::string output;
};

class LoaderVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(LoaderVariant, DescriptionAndCompilerFollowWhatTheLibraryOffers) {
  EXPECT_EQ(probe({"load", "--compile", GetParam().folder}), GetParam().output);
}

// For VersionOnly the whole expected output is "load 1 error=", "description=dxcompiler 1.9" and
// "compile 1 bytes=84 messages=", each on its own line.
INSTANTIATE_TEST_SUITE_P(
    Libraries, LoaderVariant,
    ::testing::Values(
        VariantCase{"VersionAndCommit", test::kStandinDir, loaded(kStandinDescription) + kCompiled},
        VariantCase{"VersionOnly", test::kStandinVersionOnlyDir, loaded("dxcompiler 1.9") + kCompiled},
        // No version interfaces: the description keeps its trailing blank.
        VariantCase{"NoVersion", test::kStandinNoVersionDir, loaded("dxcompiler ") + kCompiled},
        // The library loads but makes no compiler: a failed load, since it
        // could compile nothing; no description, no context compiler.
        VariantCase{"RefusesCompiler", test::kStandinRefuseDir,
                    "load 0 error=" + loaderPath(test::standinLibrary(test::kStandinRefuseDir)) +
                        " refused to create a compiler (error 0x80004005)\n  tried " +
                        loaderPath(test::standinLibrary(test::kStandinRefuseDir)) + kWayOut +
                        "\ndescription=\ncompile 0 bytes=0 messages=DXC is not loaded\n"},
        // A real DXC is never built with our sanitizers.
        VariantCase{"Uninstrumented", test::kStandinPlainDir, loaded(kStandinDescription) + kCompiled}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe is given the folder, yet the message names the file found in it, once as the culprit
// and once as the only path tried.
TEST(DxcLoader, LibraryWithoutTheExportIsNamedInTheMessage) {
  std::string path = loaderPath(test::standinLibrary(test::kStandinNoExportDir));
  EXPECT_EQ(probe({"load", test::kStandinNoExportDir}),
            "load 0 error=" + path + " has no DxcCreateInstance\n  tried " + path + kWayOut + "\ndescription=\n");
}

// The variants tell the copies apart: full, version only and no version give
// three different descriptions.
struct LayoutCase {
  const char* name;
  // A folder of "." puts the copy directly into the --dxc folder.
  std::vector<std::pair<const char*, const char*>> copies;  // folder inside the --dxc folder, variant
  // Tells which copy was loaded, so the copies within one case must be of variants with different
  // descriptions.
  const char* description;
};

class CandidateOrder : public ::testing::TestWithParam<LayoutCase> {};

// Each variant is copied under the platform's library name, so only its place can decide. In
// BinBeforeBinX64 the answer "dxcompiler 1.9" can only come from bin; the copy in bin/x64 would
// answer "dxcompiler " with nothing after the blank.
TEST_P(CandidateOrder, FirstExistingCandidateIsLoaded) {
  TempDir dir;
  for (const auto& [folder, variant] : GetParam().copies) {
    fs::path target = dir.path() / folder;
    fs::create_directories(target);
    fs::copy_file(test::standinLibrary(variant), target / platform::dxcLibraryName());
  }
  EXPECT_EQ(probe({"load", loaderPath(dir.path())}), loaded(GetParam().description));
}

// The three cases with two copies each set neighbours in the search order against each other,
// which together fixes it as top, lib, bin, bin/x64. A new place needs a case against its
// neighbours.
INSTANTIATE_TEST_SUITE_P(
    ReleaseLayouts, CandidateOrder,
    ::testing::Values(
        LayoutCase{"TopBeforeLib", {{".", test::kStandinDir}, {"lib", test::kStandinNoVersionDir}}, kStandinDescription},
        LayoutCase{"LibBeforeBin", {{"bin", test::kStandinNoVersionDir}, {"lib", test::kStandinDir}}, kStandinDescription},
        LayoutCase{"BinBeforeBinX64",
                   {{"bin/x64", test::kStandinNoVersionDir}, {"bin", test::kStandinVersionOnlyDir}},
                   "dxcompiler 1.9"},
        LayoutCase{"OnlyInBinX64", {{"bin/x64", test::kStandinVersionOnlyDir}}, "dxcompiler 1.9"},
        LayoutCase{"OnlyInLib", {{"lib", test::kStandinNoVersionDir}}, "dxcompiler "}),
    [](const auto& info) { return std::string(info.param.name); });

// The message names the folder and every file looked for in it.
TEST(DxcLoader, FolderWithoutCandidateFailsNamingTheFilesTried) {
  TempDir dir;
  // A working library lies in bin/x86, a folder outside the search, so the failure also shows that
  // no other subfolders are looked through.
  fs::create_directories(dir.path() / "bin" / "x86");
  fs::copy_file(test::standinLibrary(test::kStandinDir), dir.path() / "bin" / "x86" / platform::dxcLibraryName());
  std::string folder = loaderPath(dir.path());
  std::string library = platform::dxcLibraryName();
  std::string tried;
  // The order must be the loader's search order, since the joined list is compared as text. The
  // empty path stands for the --dxc folder itself.
  for (const fs::path& place : {fs::path(), fs::path("lib"), fs::path("bin"), fs::path("bin") / "x64"})
    tried += (tried.empty() ? "" : ", ") + loaderPath(dir.path() / place / library);
  EXPECT_EQ(probe({"load", folder}), "load 0 error=cannot load " + folder + ": no " + library + " there\n  tried " +
                                         tried + kWayOut + "\ndescription=\n");
}

// The system loader's own reason follows the path, without the path again.
TEST(DxcLoader, MissingPathFailsNamingItAndTheLoadersReason) {
  TempDir dir;
  std::string missing = loaderPath(dir.path() / "no-such-dxc");
  std::string out = probe({"load", missing});
  std::string first = "load 0 error=cannot load " + missing + ": ";
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(out.rfind(first, 0), 0u) << out;
  // The reason is worded by the system and differs between platforms, so it is only checked for
  // being there and for not repeating the path.
  std::string reason = out.substr(first.size(), out.find('\n') - first.size());
  EXPECT_FALSE(reason.empty()) << out;
  EXPECT_EQ(reason.find(missing), std::string::npos) << out;
  // The way out follows the first line directly: a path that does not exist gets no "tried" line,
  // unlike a folder without candidates.
  EXPECT_EQ(out.substr(out.find('\n')), kWayOut + "\ndescription=\n");
}

TEST(DxcLoader, SystemSearchThatFindsNothingSaysWhatItLookedFor) {
  ProcessOptions options;
  // Neither the search path nor the folders the system searches by itself
  // hold a DXC on a test machine.
#if defined(_WIN32)
  options.env = {{"PATH", "C:\\no-such-folder"}};
#else
  options.env = {{"LD_LIBRARY_PATH", ""}};
#endif
  std::string out = probe({"load", ""}, options);
  std::string library = platform::dxcLibraryName();
  // With no folder given, the message names the bare library file instead of a path. The system's
  // reason after it varies, so start and end are matched separately.
  EXPECT_EQ(out.rfind("load 0 error=cannot load " + library + ": ", 0), 0u) << out;
  EXPECT_NE(out.find("\n  tried " + library + " through the system's library search" + kWayOut + "\ndescription=\n"),
            std::string::npos)
      << out;
}

// The file name differs from the platform's library name, so a path to a file must be loaded
// without any search by name.
TEST(DxcLoader, PathOfTheLibraryItselfIsUsedAsItStands) {
  TempDir dir;
  fs::path renamed = dir.path() / "my-dxc-copy.bin";
  fs::copy_file(test::standinLibrary(test::kStandinNoVersionDir), renamed);
  EXPECT_EQ(probe({"load", loaderPath(renamed)}), loaded("dxcompiler "));
}

TEST(DxcLoader, RelativeFolderIsSearchedFromTheWorkingDirectory) {
  TempDir dir;
  fs::create_directories(dir.path() / "tools" / "lib");
  fs::copy_file(test::standinLibrary(test::kStandinDir), dir.path() / "tools" / "lib" / platform::dxcLibraryName());
  ProcessOptions options;
  // Only the probe runs in this directory, so "tools" can be found only if the probe resolves it
  // against its own working directory.
  options.workingDirectory = dir.path();
  EXPECT_EQ(probe({"load", "tools"}, options), loaded(kStandinDescription));
}

TEST(DxcLoader, EmptyFolderLeavesTheSearchToTheSystem) {
  ProcessOptions options;
#if defined(_WIN32)
  options.env = {{"PATH", std::string(test::kStandinDir) + ";" + std::getenv("PATH")}};
#else
  options.env = {{"LD_LIBRARY_PATH", test::kStandinDir}};
#endif
  EXPECT_EQ(probe({"load", ""}, options), loaded(kStandinDescription));
}

// Later loads report success whatever they are given, even a folder that does not exist, and the
// single description is still that of the first library.
TEST(DxcLoader, SecondLoadKeepsTheFirstLibraryAndDescription) {
  EXPECT_EQ(probe({"load", test::kStandinDir, test::kStandinNoVersionDir, "/no/such/folder"}),
            "load 1 error=\nload 1 error=\nload 1 error=\ndescription=" + std::string(kStandinDescription) + "\n");
}

// Two kinds of failure come before the success: a path that cannot be loaded, and a library that
// loads but lacks the export. The second must not count as the process's one library, or the third
// load would not give "dxcompiler " and a working compile.
TEST(DxcLoader, FailedLoadsLeaveTheLibraryUnloadedForALaterTry) {
  std::string noExport = loaderPath(test::standinLibrary(test::kStandinNoExportDir));
  std::string out = probe({"load", "--compile", "/no/such/folder", test::kStandinNoExportDir, test::kStandinNoVersionDir});
  EXPECT_EQ(out.rfind("load 0 error=cannot load /no/such/folder: ", 0), 0u) << out;
  EXPECT_NE(out.find(kWayOut + "\nload 0 error=" + noExport + " has no DxcCreateInstance\n  tried " + noExport + kWayOut +
                     "\nload 1 error=\ndescription=dxcompiler \n" + kCompiled),
            std::string::npos)
      << out;
}

#if !defined(_WIN32)
// A file-system error other than "does not exist" is reported as a failed
// load naming the check and the path, not thrown at the command.
TEST(DxcLoader, UnreadableFolderIsAFailedLoad) {
  TempDir dir;
  // A link to itself cannot be resolved, which is an error other than "does not exist" and, unlike
  // missing permissions, also occurs for the superuser.
  fs::create_directory_symlink(dir.path() / "loop", dir.path() / "loop");
  std::string loop = loaderPath(dir.path() / "loop");
  std::string out = probe({"load", loop});
  EXPECT_EQ(out.rfind("load 0 error=status " + loop + ": ", 0), 0u) << out;
  EXPECT_NE(out.find("description=\n"), std::string::npos);
}

TEST(DxcLoader, UnreadableCandidateIsAFailedLoad) {
  TempDir dir;
  fs::path candidate = dir.path() / platform::dxcLibraryName();
  // Here the folder can be read and the first candidate in it is the looping link, so the failure
  // comes from the "exists" check on the file, not from "status" on the folder.
  fs::create_symlink(candidate, candidate);
  std::string out = probe({"load", loaderPath(dir.path())});
  EXPECT_EQ(out.rfind("load 0 error=exists " + loaderPath(candidate) + ": ", 0), 0u) << out;
}
#endif

}  // namespace
}  // namespace quillwork
