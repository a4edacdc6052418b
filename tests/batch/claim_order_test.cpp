/*
 * Checks the order in which a batch takes up its containers: largestFirst turns a list of sizes
 * into positions, and claimOrder applies that to files on disk or, with its flag off, keeps the
 * listing order.
 */
#include "batch/claim_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

TEST(ClaimOrder, LargestFirstTiesInListingOrder) {
  struct Case {
    std::vector<uint64_t> sizes;
    std::vector<size_t> order;
  };
  // In the fifth case the two nines keep their listing order (1, 3), then the fives (0, 2), then
  // the zero.
  Case cases[] = {
      {{}, {}},
      {{7}, {0}},
      {{1, 2, 3}, {2, 1, 0}},
      {{3, 2, 1}, {0, 1, 2}},
      {{5, 9, 5, 9, 0}, {1, 3, 0, 2, 4}},
      {{0, 0, 0}, {0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(largestFirst(c.sizes), c.order) << ::testing::PrintToString(c.sizes);
}

// Containers of 10, 30 and 20 bytes and one that is gone by the time the
// batch starts.
class ClaimOrderFiles : public ::testing::Test {
 protected:
  ClaimOrderFiles() {
    for (auto [name, size] : {std::pair{"a", 10}, {"b", 30}, {"c", 20}}) {
      fs::path path = dir / (std::string(name) + ".fxo");
      EXPECT_TRUE(test::writeFile(path, std::string(size_t(size), 'x')));
      files.push_back({path, name});
    }
    // Having no size to read, it must sort last and raise no error.
    files.push_back({dir / "gone.fxo", "gone"});
  }

  test::TempDir dir;
  std::vector<ContainerFile> files;
};

TEST_F(ClaimOrderFiles, BySizeTheLargestFirstElseInListingOrder) {
  EXPECT_EQ(claimOrder(files, true), (std::vector<size_t>{1, 2, 0, 3}));
  EXPECT_EQ(claimOrder(files, false), (std::vector<size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace quillwork
