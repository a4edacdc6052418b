// Writes the seed corpus of the pack reader's fuzz target from the pack
// writer. Disabled: run it on purpose when the seeds should change, with
//   pack_tests --gtest_also_run_disabled_tests --gtest_filter='FuzzCorpus.*'
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pack/pack_format.h"
#include "pack/pack_samples.h"
#include "support/process.h"
#include "support/test_paths.h"

namespace quillwork {
namespace {

TEST(FuzzCorpus, DISABLED_WritePackReaderSeeds) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(test::kSourceDir) / "tests/fuzz/corpus/pack_reader_fuzz";
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto write = [&](const std::string& name, const PackBuilder& builder) {
    std::string error;
    ASSERT_TRUE(writePack(builder, (folder / name).string(), error)) << error;
  };
  write("empty", PackBuilder(CompileTarget::Spirv, 1));
  PackBuilder bare(CompileTarget::Dxil, 2);
  for (uint64_t key : {3, 5, 1}) bare.addEntry(test::filledBytes(size_t(key * 5), uint8_t(key)), test::bareInterface(key, key == 5));
  write("three_bare", bare);
  PackBuilder rich(CompileTarget::Spirv, 3);
  rich.addEntry(test::filledBytes(40, 0xA5), test::richInterface(11));
  rich.addEntry({}, test::richInterface(12));
  write("two_rich", rich);
  fs::copy_file(fs::path(QW_TESTDATA_DIR) / "packs/version1.qwsp", folder / "version1");
}

}  // namespace
}  // namespace quillwork
