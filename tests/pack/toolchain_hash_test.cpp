/*
 * These tests fix the exact bytes that go into the ABI and toolchain hashes, then check that
 * changed input changes the result. The ABI hash covers the prelude text, and the toolchain hash
 * combines it with the compiler description. Expected streams are spelled out by hand, so a
 * reordered or resized field fails here.
 */
#include "pack/toolchain_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dxc/dxc_library.h"
#include "hlsl/prelude.h"

namespace quillwork {
namespace {

TEST(AbiHash, StreamIsTagVersionLengthAndPrelude) {
  std::string_view prelude = preludeText();
  ASSERT_GT(prelude.size(), 0u);
  HashStream s = abiHashStream(prelude);
  ASSERT_EQ(s.bytes().size(), prelude.size() + 12);
  uint32_t n = uint32_t(prelude.size());
  // Three little-endian 32-bit words precede the text: tag 7, the ABI version and the prelude
  // length.
  EXPECT_EQ(std::vector<uint8_t>(s.bytes().begin(), s.bytes().begin() + 12),
            (std::vector<uint8_t>{7, 0, 0, 0, uint8_t(tzshaders::kAbiVersion), 0, 0, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16),
                                  uint8_t(n >> 24)}));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(s.bytes().data()) + 12, prelude.size()), prelude);
  EXPECT_EQ(abiHash(), s.hash());
}

// Line ends are hashed as they stand, so converting the prelude to bare line feeds would change
// the ABI hash.
TEST(AbiHash, HashesThePreludeWithItsCrLfLineEnds) {
  std::string_view prelude = preludeText();
  ASSERT_NE(prelude.find("\r\n"), std::string_view::npos);
}

TEST(AbiHash, AnyPreludeByteChangesIt) {
  std::string prelude(preludeText());
  std::set<uint64_t> hashes{abiHash()};
  for (size_t at : {size_t(0), prelude.size() / 2, prelude.size() - 1}) {
    std::string edited = prelude;
    // Flips one bit at the start, middle or end; with the unedited hash that makes four distinct
    // values.
    edited[at] ^= 0x20;
    hashes.insert(abiHashStream(edited).hash());
  }
  EXPECT_EQ(hashes.size(), 4u);
}

TEST(AbiHash, ConcurrentFirstCallsAgree) {
  std::vector<uint64_t> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector sized beforehand, so the test itself adds no
  // data race.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = abiHash(); });
  for (std::thread& t : threads) t.join();
  for (uint64_t value : seen) EXPECT_EQ(value, abiHashStream(preludeText()).hash());
}

TEST(ToolchainHash, StreamIsAbiHashThenDescription) {
  HashStream expected;
  expected.appendU64(0x0123456789ABCDEFull);
  // The description's length goes before its 14 bytes, giving 8 + 4 + 14 = 26.
  expected.appendU32(14);
  expected.appendBytes(std::string_view("dxcompiler 1.8"));
  EXPECT_EQ(expected.bytes().size(), 8u + 4u + 14u);
  EXPECT_EQ(toolchainHash(0x0123456789ABCDEFull, "dxcompiler 1.8"), expected.hash());
}

TEST(ToolchainHash, ChangesWithTheDescriptionAndTheAbi) {
  std::set<uint64_t> hashes{
      toolchainHash(1, "dxcompiler 1.8 commit 4 abc"),
      toolchainHash(1, "dxcompiler 1.8 commit 4 abd"),
      toolchainHash(1, "dxcompiler 1.7"),
      toolchainHash(2, "dxcompiler 1.7"),
      toolchainHash(1, ""),
  };
  EXPECT_EQ(hashes.size(), 5u);
}

TEST(ToolchainHash, UsesTheLoadedDescription) {
  EXPECT_EQ(toolchainHash(), toolchainHash(abiHash(), dxcDescription()));
}

}  // namespace
}  // namespace quillwork
