/*
 * Checks how a batch is split into shards: reading and printing "k/n", assigning a name to a
 * shard, and summing up a listing as a count and a hash.
 */
#include "batch/shard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillwork {
namespace {

// Both numbers must fit 32 bits and 1 <= k <= n must hold. Leading zeros pass, but spaces or
// trailing text do not; 4294967296 is one more than 32 bits can hold.
TEST(Shard, ReadsKOfNAndNothingElse) {
  struct Case {
    std::string_view text;
    std::optional<Shard> shard;
  } cases[] = {
      {"1/1", Shard{1, 1}}, {"3/7", Shard{3, 7}}, {"7/7", Shard{7, 7}}, {"007/10", Shard{7, 10}},
      {"4294967295/4294967295", Shard{4294967295u, 4294967295u}},
      {"0/7", std::nullopt}, {"8/7", std::nullopt}, {"1/0", std::nullopt}, {"1/4294967296", std::nullopt},
      {"1 /2", std::nullopt}, {"1/2/3", std::nullopt}, {"x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseShard(c.text), c.shard) << c.text;
  EXPECT_EQ(shardText(Shard{3, 7}), "3/7");
}

TEST(Shard, EveryShardOfASplitGetsNamesAndEachNameOneShard) {
  std::set<uint32_t> used;
  for (int i = 0; i < 200; ++i) {
    // Shard numbers start at 1, like the k in "k/n".
    uint32_t k = shardOfName("shader" + std::to_string(i), 7);
    EXPECT_GE(k, 1u);
    EXPECT_LE(k, 7u);
    used.insert(k);
  }
  EXPECT_EQ(used.size(), 7u);
  EXPECT_EQ(shardOfName("anything", 1), 1u);
}

TEST(Shard, ListingFactsDependOnTheNamesNotTheirOrder) {
  std::vector<std::string_view> ab = {"a", "b"}, ba = {"b", "a"}, joined = {"ab"}, split = {"a", "b", "c"};
  EXPECT_EQ(listingFacts(ab), listingFacts(ba));
  EXPECT_EQ(listingFacts(ab).count, 2u);
  EXPECT_NE(listingFacts(ab).hash, listingFacts(joined).hash);
  // Both lists join to "abc", so the hash has to take in where each name ends, not just the
  // characters.
  std::vector<std::string_view> abc = {"ab", "c"}, a_bc = {"a", "bc"};
  EXPECT_NE(listingFacts(abc).hash, listingFacts(a_bc).hash);
  EXPECT_NE(listingFacts(ab), listingFacts(split));
}

}  // namespace
}  // namespace quillwork
