// Writes the seed corpora of the fuzz targets from the test builders.
// Disabled: run them on purpose when the seeds should change, with
//   container_tests --gtest_also_run_disabled_tests --gtest_filter='FuzzCorpus.*'
#include <gtest/gtest.h>

#include <filesystem>

#include "container/container_reader.h"
#include "support/broken_containers.h"
#include "support/container_builder.h"
#include "support/process.h"
#include "support/random_shaders.h"
#include "support/test_paths.h"

namespace quillwork {
namespace {

using test::ContainerBuilder;

// Sixteen entries sharing one 64 KiB name: the names add up to the budget.
std::vector<uint8_t> atBudget() { return test::constantsSharingOneName(16, kMaxConstantNameBytes / 16).build(); }

TEST(FuzzCorpus, DISABLED_WriteContainerReaderSeeds) {
  std::filesystem::path folder = std::filesystem::path(test::kSourceDir) / "tests/fuzz/corpus/container_reader_fuzz";
  std::filesystem::remove_all(folder);
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(test::writeFile(folder / name, bytes)) << name;
  };
  write("pixel_full", ContainerBuilder::pixel()
                          .emptySlots(4)
                          .floatLiteral(0, 1, 0.5f, 0.25f, 0)
                          .floatLiteral(255, -1, 2, 3, 4)
                          .boolWords(4, {0xF0F0F0F0u})
                          .loopWords(0, {0x00010100u})
                          .registerListEnd()
                          .floatConstant("tint", 0)
                          .boolConstant("useFog", 3, 2)
                          .samplerConstant("diffuse", 0)
                          .target("ps_3_0")
                          .readsVPos()
                          .interpolator(kUsageTexcoord, 0, 0)
                          .interpolator(kUsageColor, 0, 1)
                          .build());
  write("vertex_full", ContainerBuilder::vertex()
                           .emptySlots(6)
                           .floatLiteral(10, 1, 2, 3, 4)
                           .boolWords(0, {1})
                           .loopWords(31, {0x00FF0000u})
                           .floatConstant("worldViewProj", 0, 4)
                           .intConstant("count", 0)
                           .target("vs_3_0")
                           .vertexSkipWords({0x12345678u})
                           .vertexFetch(3, kUsagePosition, 0)
                           .vertexFetch(4, kUsageTexcoord, 1)
                           .interpolator(kUsageTexcoord, 0, 0)
                           .interpolator(kUsageColor, 0, 1)
                           .interpolator(kUsageFog, 0, 2)
                           .exportedInterpolators(2)
                           .build());
  write("pixel_minimal", ContainerBuilder::pixel().build());
  write("vertex_slack", ContainerBuilder::vertex().bindingTableSlack(3).trailingBytes({1, 2, 3}).build());
  for (const char* name : {"masked_register_write", "constant_name", "pixel_interpolators_missing",
                           "vertex_lists_past_table", "register_write_outside", "constant_info_count",
                           "constant_names_over_budget"}) {
    for (const test::BrokenContainer& broken : test::brokenContainers())
      if (broken.name == name) write(broken.name, broken.bytes);
  }
  write("constant_names_at_budget", atBudget());
}

// Beside the bundled samples: the hostile shapes the translator must take
// in stride, a table of names that fills the budget (a megabyte of names to
// copy into the text) and programs nested far past the structured form.
TEST(FuzzCorpus, DISABLED_WriteTranslateSeeds) {
  std::filesystem::path folder = std::filesystem::path(test::kSourceDir) / "tests/fuzz/corpus/translate_fuzz";
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(test::writeFile(folder / name, bytes)) << name;
  };
  write("hostile_names_at_budget", atBudget());
  for (const char* shape : {"deep-loops", "deep-jumps", "deep-mixed"}) {
    for (uint32_t index = 0; index < test::kShapeCycle; ++index) {
      test::RandomShader shader = test::randomShader(1, index);
      if (!shader.name.ends_with(shape)) continue;
      write(std::string("hostile_") + shape, shader.bytes);
      break;
    }
  }
}

}  // namespace
}  // namespace quillwork
