#include "batch/batch_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "dxc/dxc_library.h"
#include "platform/platform.h"
#include "support/container_builder.h"
#include "support/dxc_standin.h"
#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

std::vector<std::string> namesOf(const std::vector<ContainerFile>& files) {
  std::vector<std::string> names;
  for (const ContainerFile& file : files) names.push_back(file.name);
  return names;
}

// No two names differ in case alone: Windows keeps such names as one file.
TEST(SelectContainers, FilterIsACaseSensitiveSubstringAndKeepsTheOrder) {
  std::vector<ContainerFile> listed;
  // With the filter "ab", "AB" fails on case alone, while "a" and "b" each hold only half of it.
  // The three that remain have the match at the start, at the end and in the middle.
  for (const char* name : {"AB", "a", "ab_long", "b", "cab", "xaby"}) listed.push_back({fs::path(name), name});
  BatchSettings settings;
  EXPECT_EQ(namesOf(selectContainers(listed, settings)), namesOf(listed));
  settings.filter = "ab";
  EXPECT_EQ(namesOf(selectContainers(listed, settings)), (std::vector<std::string>{"ab_long", "cab", "xaby"}));
}

// Steps that read, translate and compile anything, so a folder of empty
// files is a batch that succeeds.
ShaderSteps passingSteps() {
  ShaderSteps steps;
  steps.read = [](const fs::path&) {
    // The path is ignored, so the empty files on disk are never parsed: each one reads as the same
    // built pixel shader container.
    ContainerReadResult read;
    read.ok = true;
    read.container = test::ContainerBuilder::pixel().read();
    return read;
  };
  steps.translate = [](const ShaderContainer&) {
    TranslationResult translation;
    translation.ok = true;
    translation.hlsl = "hlsl";
    return translation;
  };
  steps.compile = [](const DxcContext&, std::string_view, bool, CompileTarget) {
    CompileResult compiled;
    compiled.ok = true;
    compiled.object = {1};
    return compiled;
  };
  return steps;
}

class BatchSessionTest : public ::testing::Test {
 protected:
  // The folder "in" does not exist yet: it appears with the first file that addContainers writes.
  // The refusal test relies on this for its listing error.
  BatchSessionTest() { settings.folder = platform::narrowFromPath(dir / "in"); }

  // Of sizes that do not follow the names, so that the workers claim them
  // in another order than the listing's.
  void addContainers(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      std::string bytes(i * 7 % 11, 'x');
      ASSERT_TRUE(writeFile(dir / "in" / ("s" + std::to_string(1000 + i) + ".fxo"), bytes));
    }
  }

  TempDir dir;
  BatchSettings settings;
  ShaderSteps steps = passingSteps();
};

// Each outcome lands at its container's place in the listing, whatever
// order the containers were claimed in (a batch that compiles claims the
// largest first).
TEST_F(BatchSessionTest, EveryContainerIsHandledOnceAcrossThreads) {
  addContainers(300);
  settings.jobs = 4;
  settings.dxcFolder = test::kStandinDir;
  settings.targets = {CompileTarget::Dxil};
  settings.cache.off = true;
  BatchSession session(settings, steps);
  std::string error;
  ASSERT_TRUE(session.open(error)) << error;
  ASSERT_EQ(session.containers().size(), 300u);
  std::vector<std::atomic<int>> handled(300);
  BatchTimes times = session.run([&](size_t index, const ContainerFile& file, ContainerOutcome& outcome) {
    EXPECT_EQ(file.name, session.containers()[index].name);
    EXPECT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(outcome.compiles.size(), 1u);
    ++handled[index];
    return false;
  });
  EXPECT_EQ(times.workers, 4u);
  for (size_t i = 0; i < handled.size(); ++i) EXPECT_EQ(handled[i].load(), 1) << i;
}

TEST_F(BatchSessionTest, AHandlerThatThrowsCostsOnlyItsContainer) {
  addContainers(5);
  // One worker lets the handler append to a plain vector without a lock and makes the order of the
  // indexes predictable.
  settings.jobs = 1;
  BatchSession session(settings, steps);
  std::string error;
  ASSERT_TRUE(session.open(error)) << error;
  std::vector<size_t> handled;
  session.run([&](size_t index, const ContainerFile&, ContainerOutcome&) -> bool {
    handled.push_back(index);
    if (index == 1) throw std::bad_alloc();
    return false;
  });
  // Index 1 is recorded before its throw, so the list proves both that it is not tried again and
  // that 2, 3 and 4 still follow.
  EXPECT_EQ(handled, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST_F(BatchSessionTest, TargetsCompileInTheirOrderWithTheLoadedDxc) {
  addContainers(1);
  settings.dxcFolder = test::kStandinDir;
  settings.targets = {CompileTarget::Spirv, CompileTarget::Dxil};
  settings.cache.off = true;
  BatchSession session(settings, steps);
  std::string error;
  ASSERT_TRUE(session.open(error)) << error;
  EXPECT_EQ(session.cacheSummary(), "Compile cache: off\n");
  // There is a single container, so the handler runs once and this vector needs no lock even
  // though jobs is left at its default.
  std::vector<CompileTarget> compiled;
  session.run([&](size_t, const ContainerFile&, ContainerOutcome& outcome) {
    for (const TimedCompile& compile : outcome.compiles) compiled.push_back(compile.target);
    return false;
  });
  EXPECT_EQ(compiled, (std::vector<CompileTarget>{CompileTarget::Spirv, CompileTarget::Dxil}));
}

TEST_F(BatchSessionTest, WithoutTargetsNeitherDxcNorTheCacheIsNeeded) {
  addContainers(1);
  // This folder does not exist, so an attempt to load DXC from it would make open fail.
  settings.dxcFolder = (dir / "no dxc here").string();
  BatchSession session(settings, steps);
  std::string error;
  EXPECT_TRUE(session.open(error)) << error;
  EXPECT_EQ(session.cacheSummary(), "");
}

// A batch refused at the start names its cause; it makes nothing, so a
// command that holds its output folder afterwards leaves nothing behind.
TEST_F(BatchSessionTest, RefusalAtTheStartNamesItsCause) {
  std::string error;
  EXPECT_FALSE(BatchSession(settings, steps).open(error));
  EXPECT_EQ(error.rfind("cannot list " + settings.folder + ": ", 0), 0u) << error;
}

}  // namespace
}  // namespace quillwork
