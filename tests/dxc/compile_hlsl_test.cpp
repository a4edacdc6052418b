// compileHlsl against the stand-in DXC, loaded once for this test program.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dxc/compile_hlsl.h"
#include "dxc/dxc_library.h"
#include "support/dxc_standin.h"
#include "support/environment.h"
#include "support/process.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

using test::kStandinError;
using test::kStandinWarning;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr const char* kShader = "float4 main() : SV_Target { return 1; }\n";

class CompileHlsl : public ::testing::Test {
 protected:
  // Runs once per suite, and the derived parameter suites inherit it, so it can run several times
  // in one process. That works because a later loadDxc succeeds and keeps the library already
  // loaded.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(loadDxc(test::kStandinDir, &error)) << error;
    // Opening the loaded library again gives the same module, whose hooks
    // tell what the compile calls left behind.
    void* library = platform::openLibrary(platform::narrowFromPath(test::standinLibrary(test::kStandinDir)));
    ASSERT_NE(library, nullptr);
    // The symbol lookup gives an untyped address, so the compiler cannot check these casts. The
    // signatures must be kept equal to the exported functions by hand.
    liveObjects = reinterpret_cast<int (*)()>(platform::librarySymbol(library, "StandinLiveObjects"));
    lastCall = reinterpret_cast<const char* (*)()>(platform::librarySymbol(library, "StandinLastCall"));
    ASSERT_NE(liveObjects, nullptr);
    ASSERT_NE(lastCall, nullptr);
  }

  void SetUp() override {
    context = openDxcContext();
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can rely on a
    // usable context.
    ASSERT_TRUE(hasCompiler(context));
  }

  // The fixture object is destroyed after TearDown, so the context must be emptied here by hand;
  // otherwise its compiler would still be counted as live.
  void TearDown() override {
    context = DxcContext();  // releases the compiler
    EXPECT_EQ(liveObjects(), 0) << "a DXC object was not released";
  }

  // Counts live objects while the result is still held, so a result that kept a DXC object alive
  // would fail here. The count must be exactly one, so a test holding a second open context has to
  // call compileHlsl directly.
  CompileResult compile(const std::string& hlsl, bool isPixel = true, CompileTarget target = CompileTarget::Dxil) {
    CompileResult result = compileHlsl(context, hlsl, isPixel, target);
    EXPECT_EQ(liveObjects(), 1) << "only the context's compiler may outlive a compile";
    return result;
  }

  // Static because SetUpTestSuite, itself static, fills them in before any test object exists.
  static inline int (*liveObjects)() = nullptr;
  static inline const char* (*lastCall)() = nullptr;
  DxcContext context;
};

// The name becomes part of the test's name, so it must be unique in its table and made of letters
// and digits. The arguments are listed in the order DXC must receive them.
struct ArgumentCase {
  const char* name;
  bool isPixel;
  CompileTarget target;
  Lines arguments;
};

class CompileArguments : public CompileHlsl, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(CompileArguments, DxcReceivesTheFixedListTheSourceAsUtf8AndNoIncludeHandler) {
  const ArgumentCase& c = GetParam();
  compile(kShader, c.isPixel, c.target);
  std::string expected;
  for (const std::string& argument : c.arguments) expected += "arg " + argument + "\n";
  // The length leaves out the terminating null: kShader has 40 characters, so the line reads
  // "source 40 encoding 65001", where 65001 is the UTF-8 code page.
  expected += "source " + std::to_string(std::string(kShader).size()) + " encoding 65001\ninclude none\n";
  EXPECT_EQ(lastCall(), expected);
}

// The compile cache keys on compileArguments; it must be the list DXC gets.
TEST_P(CompileArguments, TheListCompileArgumentsGivesIsTheOneDxcReceives) {
  const ArgumentCase& c = GetParam();
  Lines listed;
  // The iterator pair narrows each wide character to one char, which keeps the text intact because
  // the arguments are plain ASCII. Both temporary views look at the same characters, so their
  // iterators form one valid range.
  for (const wchar_t* argument : compileArguments(c.isPixel, c.target))
    listed.emplace_back(std::wstring_view(argument).begin(), std::wstring_view(argument).end());
  EXPECT_EQ(listed, c.arguments);
}

const Lines kCommon = {"-E", "main", "-HV", "2021", "-O3", "-Gis", "-Qstrip_debug"};

// Puts the profile first, then the common options, then those of the target. Order matters because
// the tests compare the lists and the recorded text exactly.
Lines arguments(const char* profile, Lines tail) {
  Lines all = {"-T", profile};
  all.insert(all.end(), kCommon.begin(), kCommon.end());
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// Crosses both stages with both targets. The SPIR-V vertex case alone expects -fvk-invert-y, so a
// change that adds it to pixel shaders fails here.
INSTANTIATE_TEST_SUITE_P(
    EveryStageAndTarget, CompileArguments,
    ::testing::Values(
        ArgumentCase{"DxilVertex", false, CompileTarget::Dxil, arguments("vs_6_0", {"-Qstrip_reflect"})},
        ArgumentCase{"DxilPixel", true, CompileTarget::Dxil, arguments("ps_6_0", {"-Qstrip_reflect"})},
        ArgumentCase{"SpirvPixel", true, CompileTarget::Spirv,
                     arguments("ps_6_0", {"-spirv", "-fspv-target-env=vulkan1.2", "-fvk-use-dx-layout"})},
        ArgumentCase{"SpirvVertex", false, CompileTarget::Spirv,
                     arguments("vs_6_0",
                               {"-spirv", "-fspv-target-env=vulkan1.2", "-fvk-use-dx-layout", "-fvk-invert-y"})}),
    [](const auto& info) { return std::string(info.param.name); });

// The counts come from two profile words plus seven common options, then the tail: one for DXIL
// gives 10, three for a SPIR-V pixel shader gives 12, four for a SPIR-V vertex shader gives 13.
TEST_F(CompileHlsl, ArgumentListLengthsAreTenTwelveAndThirteen) {
  compile(kShader, true, CompileTarget::Dxil);
  EXPECT_EQ(test::recordedArguments(lastCall()).size(), 10u);
  compile(kShader, true, CompileTarget::Spirv);
  EXPECT_EQ(test::recordedArguments(lastCall()).size(), 12u);
  compile(kShader, false, CompileTarget::Spirv);
  EXPECT_EQ(test::recordedArguments(lastCall()).size(), 13u);
}

// Tells which bytes a result must hold. Signed and unsigned DXIL are separate because both count
// as success but differ in their hash.
enum class Object { None, SignedDxil, UnsignedDxil, Spirv };

// The messages are compared as a whole, so an expected text must include any warnings that come
// before an error.
struct OutcomeCase {
  const char* name;
  const char* markers;
  CompileTarget target;
  bool ok;
  std::string messages;
  Object object;
};

class CompileOutcome : public CompileHlsl, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(CompileOutcome, ResultFollowsWhatDxcReported) {
  const OutcomeCase& c = GetParam();
  // The marker line stays part of the source, so the expected objects below are built from hlsl
  // and not from kShader alone.
  std::string hlsl = std::string("//standin: ") + c.markers + "\n" + kShader;
  CompileResult result = compile(hlsl, true, c.target);
  EXPECT_EQ(result.ok, c.ok);
  EXPECT_EQ(result.messages, c.messages);
  // The stand-in's objects carry the source, so an unchanged pass-through
  // shows as the whole object the stand-in makes of it.
  switch (c.object) {
    case Object::None:
      EXPECT_TRUE(result.object.empty());
      break;
    case Object::SignedDxil:
    // Both DXIL kinds share one check: the comparison with SignedDxil selects the expected object
    // and also the answer isDxilSigned must give.
    case Object::UnsignedDxil:
      EXPECT_EQ(result.object, test::standinDxilObject(hlsl, c.object == Object::SignedDxil));
      EXPECT_EQ(isDxilSigned(result.object), c.object == Object::SignedDxil);
      break;
    case Object::Spirv:
      EXPECT_EQ(result.object, test::standinSpirvModule(hlsl));
      EXPECT_FALSE(isDxilSigned(result.object));
      break;
  }
}

const std::string kWarning = kStandinWarning;
const std::string kError = kStandinError;

// Warnings are kept when DXC answers, even if no object follows: "warn noobject" expects the
// warning and then "no object produced". When the call itself fails they are dropped, so "warn
// callfail" expects just the call failure text. An empty object is a failure without a message of
// its own.
INSTANTIATE_TEST_SUITE_P(
    EveryAnswer, CompileOutcome,
    ::testing::Values(
        // A clean compile comes with an error output of length zero.
        OutcomeCase{"Clean", "", CompileTarget::Dxil, true, "", Object::SignedDxil},
        OutcomeCase{"Unsigned", "unsigned", CompileTarget::Dxil, true, "", Object::UnsignedDxil},
        OutcomeCase{"Spirv", "", CompileTarget::Spirv, true, "", Object::Spirv},
        OutcomeCase{"Warnings", "warn", CompileTarget::Dxil, true, kWarning, Object::SignedDxil},
        OutcomeCase{"SpirvWarnings", "warn", CompileTarget::Spirv, true, kWarning, Object::Spirv},
        OutcomeCase{"NoErrorOutput", "noerrors", CompileTarget::Dxil, true, "", Object::SignedDxil},
        OutcomeCase{"Errors", "fail", CompileTarget::Dxil, false, kError, Object::None},
        OutcomeCase{"WarningsAndErrors", "warn fail", CompileTarget::Spirv, false, kWarning + kError, Object::None},
        OutcomeCase{"FailureWithoutText", "quietfail", CompileTarget::Dxil, false, "", Object::None},
        OutcomeCase{"NoObject", "noobject", CompileTarget::Dxil, false, "no object produced", Object::None},
        OutcomeCase{"WarningsThenNoObject", "warn noobject", CompileTarget::Dxil, false,
                    kWarning + "no object produced", Object::None},
        OutcomeCase{"EmptyObject", "emptyobject", CompileTarget::Dxil, false, "", Object::None},
        OutcomeCase{"WarningsAndEmptyObject", "warn emptyobject", CompileTarget::Spirv, false, kWarning,
                    Object::None},
        OutcomeCase{"CallFails", "warn callfail", CompileTarget::Dxil, false, "DXC Compile call failed", Object::None},
        OutcomeCase{"NoResultObject", "noresult", CompileTarget::Dxil, false, "DXC Compile call failed",
                    Object::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompileHlsl, ContextWithoutCompilerReportsDxcNotLoaded) {
  // Leaves a record of 10 arguments behind. The next request is for SPIR-V, which would record 12,
  // so still finding 10 shows that DXC was not reached.
  compile("//standin: warn\n", true, CompileTarget::Dxil);
  DxcContext empty;
  CompileResult result = compileHlsl(empty, kShader, true, CompileTarget::Spirv);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.messages, "DXC is not loaded");
  EXPECT_TRUE(result.object.empty());
  EXPECT_EQ(test::recordedArguments(lastCall()).size(), 10u) << "DXC must not have been called";
}

// Only what DXC itself answered says something about the source; a missing
// compiler or a refused call must never be kept as the source's outcome.
TEST_F(CompileHlsl, OnlyDxcsOwnAnswersCountAsAnswers) {
  struct Case {
    const char* markers;
    bool answer;
  };
  // An answer need not be a success: a failed compile or an absent object still counts, while the
  // two markers that make the call itself fail do not.
  for (const Case& c : {Case{"", true}, Case{"warn", true}, Case{"fail", true}, Case{"quietfail", true},
                        Case{"noobject", true}, Case{"emptyobject", true}, Case{"callfail", false},
                        Case{"noresult", false}}) {
    CompileResult result = compile(std::string("//standin: ") + c.markers + "\n" + kShader);
    EXPECT_EQ(isDxcAnswer(result), c.answer) << c.markers;
  }
  DxcContext empty;
  EXPECT_FALSE(isDxcAnswer(compileHlsl(empty, kShader, true, CompileTarget::Dxil)));
}

// Tests of work that is not repeated count compiles through the journal,
// and benchmarks give each compile a cost; neither changes the answers.
TEST_F(CompileHlsl, StandinJournalsEveryCompileAndMaySpendTimeOnIt) {
  // Declared before the variables, so it is destroyed after them: the environment is restored
  // before the folder goes away.
  test::TempDir dir;
  fs::path journal = dir / "journal.txt";
  test::ScopedEnvironmentVariable journalVariable("QW_STANDIN_JOURNAL", platform::narrowFromPath(journal).c_str());
  test::ScopedEnvironmentVariable costVariable("QW_STANDIN_COMPILE_MS", "1");
  std::string failing = std::string("//standin: fail\n") + kShader;
  EXPECT_TRUE(compile(kShader, true, CompileTarget::Dxil).ok);
  EXPECT_TRUE(compile(kShader, false, CompileTarget::Spirv).ok);
  EXPECT_FALSE(compile(failing, true, CompileTarget::Spirv).ok);

  std::string text = test::readFile(journal);
  std::vector<std::string> lines = test::splitLines(text);
  // Must be fatal, since the lines below index three entries.
  ASSERT_EQ(lines.size(), 3u) << text;
  std::string size = std::to_string(std::string(kShader).size());
  // Cutting at the last space removes the hash and leaves target, profile and source length, here
  // "dxil ps_6_0 40".
  EXPECT_EQ(lines[0].substr(0, lines[0].rfind(' ')), "dxil ps_6_0 " + size);
  EXPECT_EQ(lines[1].substr(0, lines[1].rfind(' ')), "spirv vs_6_0 " + size);
  // The failed compile is journaled too. Its marker line adds 16 characters to the 40 of kShader,
  // giving "spirv ps_6_0 56".
  EXPECT_EQ(lines[2].substr(0, lines[2].rfind(' ')), "spirv ps_6_0 " + std::to_string(failing.size()));
  EXPECT_EQ(lines[0].substr(lines[0].rfind(' ')), lines[1].substr(lines[1].rfind(' '))) << "same source, same hash";
  EXPECT_NE(lines[0].substr(lines[0].rfind(' ')), lines[2].substr(lines[2].rfind(' ')));
}

TEST_F(CompileHlsl, EachContextOwnsOneCompilerUntilClosed) {
  DxcContext second = openDxcContext();
  EXPECT_TRUE(hasCompiler(second));
  EXPECT_EQ(liveObjects(), 2);
  {
    DxcContext third = openDxcContext();
    EXPECT_EQ(liveObjects(), 3);
    // Moving hands over the compiler without creating or releasing one, so the count stays at 3
    // and the source context is left empty. Leaving the block then releases one compiler, not two.
    DxcContext moved = std::move(third);
    EXPECT_FALSE(hasCompiler(third));
    EXPECT_EQ(liveObjects(), 3);
  }
  EXPECT_EQ(liveObjects(), 2) << "a context going out of scope releases its compiler";
  second = DxcContext();  // releases the compiler
  EXPECT_FALSE(hasCompiler(second));
  EXPECT_EQ(liveObjects(), 1);
  // The context is already empty here, so this assignment must not release anything a second time.
  second = DxcContext();  // releases the compiler
  EXPECT_EQ(liveObjects(), 1);
}

TEST_F(CompileHlsl, ThreadsCompileWithTheirOwnContexts) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the elements never move. Each thread writes its own int,
  // which needs no lock; a vector of bool would pack neighbours together and race.
  std::vector<int> succeeded(4, 0);
  for (size_t t = 0; t < succeeded.size(); ++t) {
    // The index is captured by value because the loop goes on changing it. The vector is captured
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([t, &succeeded] {
      DxcContext own = openDxcContext();
      for (int i = 0; i < 25; ++i) {
        // Adding the thread index makes neighbouring threads start on different targets, so DXIL
        // and SPIR-V compiles can overlap.
        CompileTarget target = (i + int(t)) % 2 ? CompileTarget::Spirv : CompileTarget::Dxil;
        succeeded[t] += compileHlsl(own, kShader, i % 3 != 0, target).ok;
      }
    });
  }
  // The counts may be read only after the joins, which also ensure that the threads' own contexts
  // are gone and just the fixture's compiler remains.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(succeeded, std::vector<int>(4, 25));
  EXPECT_EQ(liveObjects(), 1);
}

TEST_F(CompileHlsl, LaterLoadsKeepTheFirstLibraryAndDescription) {
  EXPECT_EQ(dxcDescription(), test::kStandinDescription);
  std::string error = "untouched";
  EXPECT_TRUE(loadDxc(test::kStandinNoVersionDir, &error));
  // Once a library is loaded, even a folder that does not exist gives success and leaves the error
  // text alone.
  EXPECT_TRUE(loadDxc("/no/such/folder", &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(dxcDescription(), test::kStandinDescription);
}

struct SignatureCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool isSigned;
};

// Builds zeroed bytes that start with the magic, cut short if size is below four. An offset of 0
// means that no further byte is set, and an offset past the end is ignored.
std::vector<uint8_t> container(size_t size, size_t nonZeroAt = 0, const char* magic = "DXBC") {
  std::vector<uint8_t> bytes(size, 0);
  for (size_t i = 0; i < 4 && i < size; ++i) bytes[i] = uint8_t(magic[i]);
  if (nonZeroAt > 0 && nonZeroAt < size) bytes[nonZeroAt] = 0x5A;
  return bytes;
}

class DxilSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(DxilSignature, SignedMeansDxbcWithANonZeroHash) {
  EXPECT_EQ(isDxilSigned(GetParam().bytes), GetParam().isSigned);
}

// The magic fills bytes 0 to 3 and the hash bytes 4 to 19, so 20 bytes is the least that can be
// signed. The cases probe both edges: offsets 4 and 19 count, offset 20 does not, and 19 bytes are
// too short even with a non-zero hash byte.
INSTANTIATE_TEST_SUITE_P(
    Containers, DxilSignature,
    ::testing::Values(SignatureCase{"Empty", {}, false},
                      SignatureCase{"NineteenBytesWithHashByte", container(19, 4), false},
                      SignatureCase{"ZeroHash", container(32), false},
                      SignatureCase{"ZeroHashNonZeroAfterIt", container(32, 20), false},
                      SignatureCase{"FirstHashByte", container(20, 4), true},
                      SignatureCase{"LastHashByte", container(20, 19), true},
                      SignatureCase{"OtherMagic", container(32, 10, "DXBD"), false},
                      SignatureCase{"SpirvMagic", container(32, 10, "\x03\x02\x23\x07"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillwork
