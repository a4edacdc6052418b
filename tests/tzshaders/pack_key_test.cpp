// The key as a renderer computes it: from the bytes of a container file, or
// from a pointer alone through the size the container's header declares.
// (The rules for which bytes count are tested through the tool's
// containerHash, which is this function, in tests/container.)
#include "tzshaders/pack_key.h"

#include <gtest/gtest.h>

#include <vector>

#include "container/content_hash.h"
#include "support/container_builder.h"

namespace quillwork {
namespace {

TEST(PackKey, PointerAloneGivesTheKeyOfTheFile) {
  for (bool pixel : {true, false}) {
    test::ContainerBuilder builder = pixel ? test::ContainerBuilder::pixel() : test::ContainerBuilder::vertex();
    std::vector<uint8_t> file = builder.build();
    // What follows the container in the title's memory is not part of it.
    std::vector<uint8_t> memory = file;
    memory.insert(memory.end(), 4096, 0xCD);
    size_t size = tzshaders::declaredContainerSize({memory.data(), tzshaders::kContainerHeaderSize});
    EXPECT_EQ(size, file.size());
    EXPECT_EQ(tzshaders::packKey({memory.data(), size}), tzshaders::packKey(file));
    EXPECT_EQ(tzshaders::packKey(file), containerHash(file));
  }
}

TEST(PackKey, HeaderOfNoContainerGivesNoSize) {
  std::vector<uint8_t> header = test::ContainerBuilder::pixel().build();
  header.resize(tzshaders::kContainerHeaderSize);
  EXPECT_EQ(tzshaders::declaredContainerSize(std::span(header).first(23)), 0u);
  header[0] ^= 1;
  EXPECT_EQ(tzshaders::declaredContainerSize(header), 0u);
}

}  // namespace
}  // namespace quillwork
