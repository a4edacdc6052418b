/*
 * Builds small shader packs with the project's own writer, reads the bytes back through openPack,
 * and checks that intact packs return their entries while damaged ones are refused with an exact
 * message. The pack damage cases share one three-entry pack: a lambda changes bytes at known
 * offsets, rehash repairs a chosen set of checksums, and the result goes to both the reader and
 * the inspect command. Single interface records are damaged in the same way at the end and decoded
 * with no pack around them. Offsets and messages are written out as literals, so a change of
 * layout must be followed in both.
 */
#include "tzshaders/pack_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "container/content_hash.h"
#include "pack/pack_format.h"
#include "pack/pack_samples.h"
#include "pack/toolchain_hash.h"
#include "support/process.h"
#include "support/test_paths.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

using test::bareInterface;
using test::filledBytes;
using test::loadU32;
using test::loadU64;
using test::richInterface;
using test::storeU32;
using test::storeU64;
using test::TempDir;

// Goes through a real file because writePack takes a path. The bytes come back in memory, so
// callers own them and no longer need the file. A failed write is only a non-fatal failure here:
// the read still runs, and the caller's own checks on the bytes fail after it.
std::vector<uint8_t> writtenPack(const PackBuilder& builder) {
  TempDir dir;
  std::string error;
  EXPECT_TRUE(writePack(builder, (dir / "p.qwsp").string(), error)) << error;
  return test::readFileBytes(dir / "p.qwsp");
}

// Keys 1, 3 and 5 with objects of 10, 20 and 30 bytes and bare records of
// 120 bytes: the objects start at 64, 194 and 334, the records at 74, 214
// and 364, the index at 484, and the file is 676 bytes.
std::vector<uint8_t> threeEntryPack() {
  PackBuilder builder(CompileTarget::Spirv, 0x77);
  // The keys are added out of order on purpose: the offsets used below hold only if the writer
  // sorts them to 1, 3, 5. The size is key * 5 + 5, so key 3 gives 20 bytes, and only key 5 gets
  // stage 1.
  for (uint64_t key : {3, 5, 1}) {
    builder.addEntry(filledBytes(size_t(key * 5 + 5), uint8_t(key)), bareInterface(key, uint8_t(key == 5)));
  }
  return writtenPack(builder);
}

// An index record is 64 bytes: key at 0, microcode hash at 8, input hash at 16, data offset at 24,
// object size at 32, interface record size at 36, stage at 40, a reserved word at 44, object
// checksum at 48 and interface checksum at 56. So kIndex + 64 + 24 is the data offset of entry 1,
// the one with key 3.
constexpr size_t kIndex = 484;
// Entries lie in key order, each object directly followed by its interface record. Entry 1
// therefore starts at 64 + 10 + 120 = 194.
constexpr size_t kObjects[] = {64, 194, 334};
constexpr size_t kRecords[] = {74, 214, 364};

std::string bytesText(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PackReader, ReadsBackEveryEntryByKey) {
  PackBuilder builder(CompileTarget::Dxil, 0x1234);
  std::vector<ShaderInterface> interfaces = {richInterface(40), bareInterface(10, 1), bareInterface(30, 0)};
  for (const ShaderInterface& s : interfaces) {
    // The key serves as both the object's size and its fill byte, so an object returned for the
    // wrong key differs in length and in content.
    builder.addEntry(filledBytes(size_t(s.containerHash), uint8_t(s.containerHash)), s);
  }
  std::vector<uint8_t> bytes = writtenPack(builder);
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
  ASSERT_TRUE(opened.ok) << opened.error;
  const tzshaders::PackReader& pack = opened.pack;
  // A literal and not the reader's constant, so raising the format version fails here until the
  // test is looked at again.
  EXPECT_EQ(pack.header().formatVersion, 2u);
  EXPECT_EQ(pack.header().target, tzshaders::kPackTargetDxil);
  EXPECT_EQ(pack.header().toolchainHash, 0x1234u);
  EXPECT_EQ(pack.header().abiHash, abiHash());
  EXPECT_EQ(pack.header().abiVersion, tzshaders::kAbiVersion);
  ASSERT_EQ(pack.size(), 3u);
  // Positions follow ascending keys, not the order of the addEntry calls, which was 40, 10, 30. A
  // position equal to the size yields no shader.
  EXPECT_EQ(pack.shader(0)->key(), 10u);
  EXPECT_EQ(pack.shader(2)->key(), 40u);
  EXPECT_FALSE(pack.shader(3).has_value());
  for (const ShaderInterface& s : interfaces) {
    std::optional<tzshaders::PackShader> shader = pack.find(s.containerHash);
    ASSERT_TRUE(shader.has_value()) << s.containerHash;
    EXPECT_EQ(shader->stage(), s.stage);
    EXPECT_EQ(shader->index().microcodeHash, s.microcodeHash);
    EXPECT_EQ(shader->index().inputHash, s.inputHash);
    EXPECT_EQ(std::vector<uint8_t>(shader->object().begin(), shader->object().end()),
              filledBytes(size_t(s.containerHash), uint8_t(s.containerHash)));
    EXPECT_TRUE(shader->verify().ok) << shader->verify().error;
    tzshaders::InterfaceDecodeResult record = shader->readInterface();
    ASSERT_TRUE(record.ok) << record.error;
    EXPECT_EQ(record.record, s);
  }
  // Misses below the smallest key, in both gaps between keys, just above the largest key, and at
  // the top of the 64-bit range.
  for (uint64_t missing : {0ull, 11ull, 35ull, 41ull, ~0ull}) EXPECT_FALSE(pack.find(missing).has_value()) << missing;
}

TEST(PackReader, EmptyPackHasNoEntries) {
  std::vector<uint8_t> bytes = writtenPack(PackBuilder(CompileTarget::Spirv, 0));
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.pack.size(), 0u);
  EXPECT_EQ(opened.pack.header().target, tzshaders::kPackTargetSpirv);
  // Key 0 and position 0 are the values a lookup could wrongly match against zeroed or absent
  // data, so both must come back empty.
  EXPECT_FALSE(opened.pack.find(0).has_value());
  EXPECT_FALSE(opened.pack.shader(0).has_value());
}

TEST(PackReader, FindsKeysAboveTheSignedRange) {
  PackBuilder builder(CompileTarget::Dxil, 0);
  // Compared as signed numbers these keys would sort as 1 << 63, ~0, 2; unsigned they sort as 2, 1
  // << 63, ~0. Writer and reader must agree on the unsigned order for all three to be found. The
  // objects are empty, so entries with no object bytes are covered too.
  for (uint64_t key : {~0ull, 1ull << 63, 2ull}) builder.addEntry({}, bareInterface(key, 0));
  std::vector<uint8_t> bytes = writtenPack(builder);
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
  ASSERT_TRUE(opened.ok) << opened.error;
  for (uint64_t key : {~0ull, 1ull << 63, 2ull}) EXPECT_TRUE(opened.pack.find(key).has_value()) << key;
}

// A renderer that maps a pack and uses few of its shaders checks only those:
// a damaged entry does not stop the others.
TEST(PackReader, StructureCheckLeavesEachEntryToItsOwnVerify) {
  std::vector<uint8_t> bytes = threeEntryPack();
  // Changes the first byte of the object with key 1 and repairs no hash. None is needed to get
  // past the header and the index, whose checksums do not cover object bytes; only the entry's own
  // object checksum is now wrong.
  bytes[kObjects[0]] ^= 1;
  EXPECT_FALSE(tzshaders::openPack(bytes).ok);
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes, tzshaders::PackChecks::kStructure);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.pack.find(1)->verify().error,
            "pack: entry 0 (key 0000000000000001): the object does not match its checksum (damaged object)");
  // The interface record has its own checksum and its own bytes from offset 74, so it stays
  // readable beside the damaged object.
  EXPECT_TRUE(opened.pack.find(1)->readInterface().ok);
  EXPECT_TRUE(opened.pack.find(3)->verify().ok);
  EXPECT_TRUE(opened.pack.find(5)->verify().ok);
}

// Nothing takes an entry from outside: a shader found in one pack reads that
// pack's bytes, whatever other pack is open beside it.
TEST(PackReader, ShadersKeepTheBytesOfTheirOwnPack) {
  PackBuilder large(CompileTarget::Dxil, 0);
  // Both packs use key 7 but differ in object size, 5000 bytes against 1, so reading from the
  // wrong pack would show as a wrong length as well as wrong content.
  large.addEntry(filledBytes(5000, 'L'), bareInterface(7, 0));
  PackBuilder small(CompileTarget::Dxil, 0);
  small.addEntry(filledBytes(1, 's'), bareInterface(7, 0));
  std::vector<uint8_t> largeBytes = writtenPack(large);
  std::vector<uint8_t> smallBytes = writtenPack(small);
  // The open result is a temporary that ends with this statement, while the shader is used further
  // down. That works only if the shader refers to the pack's bytes and not to the reader object,
  // and it needs largeBytes to stay alive and unchanged.
  std::optional<tzshaders::PackShader> fromLarge = tzshaders::openPack(largeBytes).pack.find(7);
  ASSERT_TRUE(fromLarge.has_value());
  tzshaders::PackOpenResult smallPack = tzshaders::openPack(smallBytes);
  ASSERT_TRUE(smallPack.ok) << smallPack.error;
  EXPECT_EQ(bytesText(smallPack.pack.find(7)->object()), "s");
  EXPECT_EQ(bytesText(fromLarge->object()), std::string(5000, 'L'));
  EXPECT_TRUE(fromLarge->verify().ok);
}

// --- damaged packs -------------------------------------------------------------

// What a writer recomputes after changing bytes, so that the check behind
// the hashes it repaired is the one that must find the damage.
enum class Rehash {
  kNone,
  kIndexHash,       // the header's index hash
  kHeaderHash,      // the header's own checksum
  kIndexAndHeader,  // the index hash, then the header's checksum
  kEverything,      // each entry's checksums, then the index hash and the header's checksum
};

// The checksums are nested, so they are repaired from the inside out. Entry checksums are stored
// in the index, the index hash at offset 40 covers the index up to the end of the file, and the
// header's checksum at 56 covers the first 56 bytes, index hash included. In any other order an
// outer hash would be taken over a value that changes afterwards.
void rehash(std::vector<uint8_t>& b, Rehash how) {
  // A file shorter than the header has no place for the hashes, and the loads and stores below
  // would run past its end. The Empty and HeaderCut cases come through here.
  if (b.size() < 64) return;
  // The stored offset may itself be damaged or lie past a cut. Clamping it to the file size keeps
  // the hash within the buffer: with 300 bytes left and an offset of 484, it covers zero bytes
  // from position 300.
  const size_t index = size_t(std::min<uint64_t>(loadU64(b, 32), b.size()));
  // Gives a rewritten interface record a matching checksum, so that decoding it, or comparing it
  // with its index record, is what must refuse the pack.
  if (how == Rehash::kEverything) {
    // Stops before an incomplete record at the end of the file, so the fields read and written
    // below are all inside the buffer.
    for (size_t at = index; at + 64 <= b.size(); at += 64) {
      uint64_t offset = loadU64(b, at + 24);
      uint64_t objectSize = loadU32(b, at + 32);
      uint64_t interfaceSize = loadU32(b, at + 36);
      // An entry whose data would reach past the end of the file cannot be hashed and keeps the
      // checksums it has.
      if (offset + objectSize + interfaceSize > b.size()) continue;
      storeU64(b, at + 48, xxh3(b.data() + offset, size_t(objectSize)));
      storeU64(b, at + 56, xxh3(b.data() + offset + objectSize, size_t(interfaceSize)));
    }
  }
  if (how == Rehash::kIndexHash || how == Rehash::kIndexAndHeader || how == Rehash::kEverything) {
    storeU64(b, 40, xxh3(b.data() + index, b.size() - index));
  }
  // Must come last, since it covers the index hash that may just have been stored. kIndexHash
  // leaves it out on purpose: the header's checksum is then the check that has to fail.
  if (how != Rehash::kNone && how != Rehash::kIndexHash) storeU64(b, 56, xxh3(b.data(), 56));
}

// One way to break the three-entry pack, and the single message it must produce.
struct Damage {
  // Becomes part of the test's name, so it may hold only letters and digits and must be unique
  // within its instantiation.
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  // Has to fit the damage. IndexHashBit uses kNone, for example, because recomputing the index
  // hash would put the flipped value right again and leave an intact pack.
  Rehash rehash;
  // It also fixes which check reports first. ObjectSizeBit turns entry 0's size from 10 into 11,
  // yet the message names entry 1: its data is now expected at 64 + 11 + 120 = 195, while its
  // index record still says 194. In the same way an object of 31 bytes in entry 2 ends its data at
  // 334 + 31 + 120 = 485, one byte into the index.
  const char* error;  // the whole message, "pack: " and the entry named
};

class DamagedPack : public testing::TestWithParam<Damage> {};

// The reader refuses the pack with the message, and so does the inspect
// command (exit code 1, the message on standard error).
TEST_P(DamagedPack, IsRefusedByTheReaderAndTheCommand) {
  std::vector<uint8_t> bytes = threeEntryPack();
  // The damage lambdas use fixed offsets into this layout. If the layout moves, stopping here is
  // clearer than dozens of wrong messages, or a write outside the buffer.
  ASSERT_EQ(bytes.size(), 676u);
  // Shows that the pack opens before it is damaged, so a refusal further down is due to the damage
  // alone.
  ASSERT_TRUE(tzshaders::openPack(bytes).ok);
  GetParam().apply(bytes);
  rehash(bytes, GetParam().rehash);
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.error, GetParam().error);

  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "damaged.qwsp", bytes));
  test::ProcessResult r = test::runQuillwork({"inspect", (dir / "damaged.qwsp").string()});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  // Compares the whole error output, so the command may add nothing to the reader's message but a
  // line end.
  EXPECT_EQ(r.err, std::string(GetParam().error) + "\n");
}

// Header fields by offset: format version 4, target 8, entry count 12, toolchain hash 16, ABI hash
// 24, index offset 32, index hash 40, ABI version 48, reserved word 52, checksum 56. The bit flips
// keep the old header checksum, so it must catch even values that would be valid: TargetBit turns
// target 1 into 0, which is DXIL. The Magic case shows that the file's first bytes are judged
// before that checksum.
INSTANTIATE_TEST_SUITE_P(
    Header, DamagedPack,
    testing::Values(
        Damage{"Empty", [](auto& b) { b.clear(); }, Rehash::kNone,
               "pack: the file has 0 bytes, fewer than the 64-byte header"},
        Damage{"HeaderCut", [](auto& b) { b.resize(63); }, Rehash::kNone,
               "pack: the file has 63 bytes, fewer than the 64-byte header"},
        Damage{"Magic", [](auto& b) { b[3] ^= 2; }, Rehash::kIndexHash,
               "pack: not a shader pack (the file does not start with QWSP)"},
        Damage{"OlderFormatVersion", [](auto& b) { storeU32(b, 4, 1); }, Rehash::kHeaderHash,
               "pack: format version 1 is older than this reader's 2: rebuild the pack with quillwork pack"},
        Damage{"NewerFormatVersion", [](auto& b) { storeU32(b, 4, 3); }, Rehash::kHeaderHash,
               "pack: format version 3 is newer than this reader's 2: read it with the tzshaders headers of the "
               "quillwork that wrote it"},
        Damage{"TargetBit", [](auto& b) { b[8] ^= 1; }, Rehash::kIndexHash,
               "pack: the header does not match its checksum (damaged header)"},
        Damage{"EntryCountBit", [](auto& b) { b[12] ^= 4; }, Rehash::kIndexHash,
               "pack: the header does not match its checksum (damaged header)"},
        Damage{"ToolchainHashBit", [](auto& b) { b[16] ^= 1; }, Rehash::kIndexHash,
               "pack: the header does not match its checksum (damaged header)"},
        Damage{"AbiHashBit", [](auto& b) { b[31] ^= 0x80; }, Rehash::kIndexHash,
               "pack: the header does not match its checksum (damaged header)"},
        Damage{"IndexOffsetBit", [](auto& b) { b[33] ^= 1; }, Rehash::kIndexHash,
               "pack: the header does not match its checksum (damaged header)"},
        Damage{"IndexHashBit", [](auto& b) { b[40] ^= 1; }, Rehash::kNone,
               "pack: the header does not match its checksum (damaged header)"},
        Damage{"AbiVersionBit", [](auto& b) { b[48] ^= 1; }, Rehash::kIndexHash,
               "pack: the header does not match its checksum (damaged header)"},
        Damage{"ReservedWordBit", [](auto& b) { b[53] ^= 1; }, Rehash::kIndexHash,
               "pack: the header does not match its checksum (damaged header)"},
        Damage{"HeaderHashBit", [](auto& b) { b[63] ^= 0x80; }, Rehash::kNone,
               "pack: the header does not match its checksum (damaged header)"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Header fields rewritten with the header's checksum to match.
INSTANTIATE_TEST_SUITE_P(
    RewrittenHeader, DamagedPack,
    testing::Values(
        Damage{"Target", [](auto& b) { storeU32(b, 8, 2); }, Rehash::kHeaderHash,
               "pack: target 2 is neither 0 (DXIL) nor 1 (SPIR-V)"},
        Damage{"AbiVersion", [](auto& b) { storeU32(b, 48, 1); }, Rehash::kHeaderHash,
               "pack: built for ABI version 1, this renderer uses ABI version 3"},
        Damage{"ReservedWord", [](auto& b) { storeU32(b, 52, 1); }, Rehash::kHeaderHash,
               "pack: the reserved header word is not zero"},
        Damage{"CountTooHigh", [](auto& b) { storeU32(b, 12, 4); }, Rehash::kHeaderHash,
               "pack: the file has 676 bytes, but the index at offset 484 with 4 entries of 64 bytes must end the "
               "file"},
        Damage{"CountHuge", [](auto& b) { storeU32(b, 12, 0xFFFFFFFFu); }, Rehash::kHeaderHash,
               "pack: the file has 676 bytes, but the index at offset 484 with 4294967295 entries of 64 bytes must "
               "end the file"},
        Damage{"IndexOffsetPastTheEnd", [](auto& b) { storeU64(b, 32, 10000); }, Rehash::kHeaderHash,
               "pack: the file has 676 bytes, but the index at offset 10000 with 3 entries of 64 bytes must end the "
               "file"},
        Damage{"IndexOffsetWraps", [](auto& b) { storeU64(b, 32, ~0ull - 10); }, Rehash::kHeaderHash,
               "pack: the file has 676 bytes, but the index at offset 18446744073709551605 with 3 entries of 64 "
               "bytes must end the file"},
        Damage{"IndexOffsetInTheHeader",
               [](auto& b) {
                 // Leaves room for exactly a header and three index records, 64 + 192 = 256 bytes.
                 // With the offset at 16 the index would end at 16 + 192 = 208, not at the end of
                 // the file, and the message reports that mismatch.
                 b.resize(64 + 3 * 64);
                 storeU64(b, 32, 16);
               },
               Rehash::kHeaderHash,
               "pack: the file has 256 bytes, but the index at offset 16 with 3 entries of 64 bytes must end the "
               "file"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Both outer hashes are recomputed over what is left, so only the size rule can refuse these
// files: index offset plus 64 bytes per entry must equal the file size exactly, here 484 + 192 =
// 676. One byte too many is refused just like one too few.
INSTANTIATE_TEST_SUITE_P(
    Truncated, DamagedPack,
    testing::Values(
        Damage{"ByOneByte", [](auto& b) { b.pop_back(); }, Rehash::kIndexAndHeader,
               "pack: the file has 675 bytes, but the index at offset 484 with 3 entries of 64 bytes must end the "
               "file"},
        Damage{"InsideTheData", [](auto& b) { b.resize(300); }, Rehash::kIndexAndHeader,
               "pack: the file has 300 bytes, but the index at offset 484 with 3 entries of 64 bytes must end the "
               "file"},
        Damage{"ToTheHeader", [](auto& b) { b.resize(64); }, Rehash::kIndexAndHeader,
               "pack: the file has 64 bytes, but the index at offset 484 with 3 entries of 64 bytes must end the "
               "file"},
        Damage{"ByteAppended", [](auto& b) { b.push_back(0); }, Rehash::kIndexAndHeader,
               "pack: the file has 677 bytes, but the index at offset 484 with 3 entries of 64 bytes must end the "
               "file"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Index records changed, with the index hash and the header's checksum
// recomputed: the entries' own checks must find what changed.
INSTANTIATE_TEST_SUITE_P(
    Index, DamagedPack,
    testing::Values(
        Damage{"BitWithNothingRehashed", [](auto& b) { b[kIndex + 64 + 9] ^= 1; }, Rehash::kNone,
               "pack: the index does not match its checksum (damaged index)"},
        Damage{"BitWithTheIndexHashRehashed", [](auto& b) { b[kIndex + 64 + 9] ^= 1; }, Rehash::kIndexHash,
               "pack: the header does not match its checksum (damaged header)"},
        Damage{"KeyBit", [](auto& b) { b[kIndex + 64] ^= 1; }, Rehash::kIndexAndHeader,
               "pack: entry 1 (key 0000000000000002): the interface record's container hash differs from the index"},
        Damage{"KeysSwapped",
               [](auto& b) { std::swap_ranges(b.begin() + kIndex, b.begin() + kIndex + 8, b.begin() + kIndex + 64); },
               Rehash::kIndexAndHeader, "pack: entry 1 (key 0000000000000001): keys are not strictly increasing"},
        Damage{"KeyRepeated", [](auto& b) { storeU64(b, kIndex + 128, 3); }, Rehash::kIndexAndHeader,
               "pack: entry 2 (key 0000000000000003): keys are not strictly increasing"},
        Damage{"MicrocodeHashBit", [](auto& b) { b[kIndex + 8] ^= 4; }, Rehash::kIndexAndHeader,
               "pack: entry 0 (key 0000000000000001): the interface record's microcode hash differs from the index"},
        Damage{"InputHashBit", [](auto& b) { b[kIndex + 128 + 23] ^= 1; }, Rehash::kIndexAndHeader,
               "pack: entry 2 (key 0000000000000005): the interface record's input hash differs from the index"},
        Damage{"StageBit", [](auto& b) { b[kIndex + 40] ^= 1; }, Rehash::kIndexAndHeader,
               "pack: entry 0 (key 0000000000000001): the interface record's stage differs from the index"},
        Damage{"StageOutOfRange", [](auto& b) { storeU32(b, kIndex + 40, 2); }, Rehash::kIndexAndHeader,
               "pack: entry 0 (key 0000000000000001): stage 2 is neither 0 nor 1"},
        Damage{"ReservedWord", [](auto& b) { storeU32(b, kIndex + 64 + 44, 9); }, Rehash::kIndexAndHeader,
               "pack: entry 1 (key 0000000000000003): reserved index word is not zero"},
        Damage{"FirstOffsetNot64", [](auto& b) { storeU64(b, kIndex + 24, 65); }, Rehash::kIndexAndHeader,
               "pack: entry 0 (key 0000000000000001): data offset 65, expected 64"},
        Damage{"OffsetGap", [](auto& b) { storeU64(b, kIndex + 64 + 24, 195); }, Rehash::kIndexAndHeader,
               "pack: entry 1 (key 0000000000000003): data offset 195, expected 194"},
        Damage{"ObjectSizeBit", [](auto& b) { b[kIndex + 32] ^= 1; }, Rehash::kIndexAndHeader,
               "pack: entry 1 (key 0000000000000003): data offset 194, expected 195"},
        Damage{"ObjectRunsIntoTheIndex", [](auto& b) { storeU32(b, kIndex + 128 + 32, 31); }, Rehash::kIndexAndHeader,
               "pack: entry 2 (key 0000000000000005): data runs into the index"},
        Damage{"ObjectSizeHuge", [](auto& b) { storeU32(b, kIndex + 32, 0xFFFFFFFFu); }, Rehash::kIndexAndHeader,
               "pack: entry 0 (key 0000000000000001): data runs into the index"},
        Damage{"DataAreaShort", [](auto& b) { storeU32(b, kIndex + 128 + 36, 119); }, Rehash::kIndexAndHeader,
               "pack: the data area ends at 483, but the index starts at 484"},
        Damage{"ObjectHashBit", [](auto& b) { b[kIndex + 48] ^= 1; }, Rehash::kIndexAndHeader,
               "pack: entry 0 (key 0000000000000001): the object does not match its checksum (damaged object)"},
        Damage{"InterfaceHashBit", [](auto& b) { b[kIndex + 64 + 63] ^= 0x80; }, Rehash::kIndexAndHeader,
               "pack: entry 1 (key 0000000000000003): the interface record does not match its checksum (damaged "
               "interface record)"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Damage to object and record bytes, including the last byte of an object, 334 + 29 = 363, and the
// last byte before the index, 483. The index is untouched, so recomputing its hash and the
// header's gives the same values as before; the checksums inside the entries still describe the
// old bytes and must find the change.
INSTANTIATE_TEST_SUITE_P(
    Data, DamagedPack,
    testing::Values(
        Damage{"FirstObjectBit", [](auto& b) { b[kObjects[0] + 3] ^= 0x10; }, Rehash::kIndexAndHeader,
               "pack: entry 0 (key 0000000000000001): the object does not match its checksum (damaged object)"},
        Damage{"LastObjectByte", [](auto& b) { b[kObjects[2] + 29] ^= 1; }, Rehash::kIndexAndHeader,
               "pack: entry 2 (key 0000000000000005): the object does not match its checksum (damaged object)"},
        Damage{"RecordBit", [](auto& b) { b[kRecords[1] + 50] ^= 1; }, Rehash::kIndexAndHeader,
               "pack: entry 1 (key 0000000000000003): the interface record does not match its checksum (damaged "
               "interface record)"},
        Damage{"LastRecordByte", [](auto& b) { b[kIndex - 1] ^= 1; }, Rehash::kIndexAndHeader,
               "pack: entry 2 (key 0000000000000005): the interface record does not match its checksum (damaged "
               "interface record)"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Records rewritten with every checksum recomputed: the record must still
// decode and name the shader its index record does.
INSTANTIATE_TEST_SUITE_P(
    RewrittenRecord, DamagedPack,
    testing::Values(
        Damage{"Stage", [](auto& b) { storeU32(b, kRecords[2] + 8, 2); }, Rehash::kEverything,
               "pack: entry 2 (key 0000000000000005): interface record: stage 2 is neither 0 nor 1"},
        Damage{"ContainerHash", [](auto& b) { storeU64(b, kRecords[0] + 12, 9); }, Rehash::kEverything,
               "pack: entry 0 (key 0000000000000001): the interface record's container hash differs from the index"},
        Damage{"UnknownFlag", [](auto& b) { storeU32(b, kRecords[0] + 112, 8); }, Rehash::kEverything,
               "pack: entry 0 (key 0000000000000001): interface record: unknown flag bits in 8"},
        Damage{"ConstantCount", [](auto& b) { storeU32(b, kRecords[1] + 52, 4); }, Rehash::kEverything,
               "pack: entry 1 (key 0000000000000003): interface record: count 4 of constants exceeds the record"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// The counterpart to the refusals: the same pack without damage has to pass both the reader and
// the command, and the command's full report is checked line by line.
TEST(PackReader, UndamagedPackOpensAndInspects) {
  std::vector<uint8_t> bytes = threeEntryPack();
  ASSERT_TRUE(tzshaders::openPack(bytes).ok);
  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "p.qwsp", bytes));
  test::ProcessResult r = test::runQuillwork({"inspect", (dir / "p.qwsp").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = test::splitLines(r.out);
  // Two summary lines, the column titles, one row for each of the three entries, and the closing
  // count.
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(lines[0], "pack " + (dir / "p.qwsp").string() + ": format version 2, target spirv, 3 entries, ABI version " +
                          std::to_string(tzshaders::kAbiVersion));
  EXPECT_EQ(lines[1], "toolchain hash 0000000000000077, ABI hash " + tzshaders::keyText(abiHash()) + ", index hash " +
                          tzshaders::keyText(loadU64(bytes, 40)) + ", header hash " +
                          tzshaders::keyText(loadU64(bytes, 56)));
  EXPECT_EQ(lines[2],
            "key               stage     object  interface  microcode hash    input hash        object hash       "
            "interface hash");
  // The stage, object size and record size columns in key order. Only key 5 was built with stage
  // 1, which prints as PS; stage 0 prints as VS.
  const char* sizes[] = {"VS            10        120", "VS            20        120", "PS            30        120"};
  for (size_t i = 0; i < 3; ++i) {
    const size_t record = kIndex + 64 * i;
    std::string expected = tzshaders::keyText(loadU64(bytes, record)) + "  " + sizes[i];
    // Hash columns by their offset in the index record: microcode, input, object and interface
    // hash. Expected values are read from the file's own bytes, so the rows must show what is
    // stored and no hash is written out here.
    for (size_t field : {8u, 16u, 48u, 56u}) expected += "  " + tzshaders::keyText(loadU64(bytes, record + field));
    EXPECT_EQ(lines[3 + i], expected);
  }
  EXPECT_EQ(lines[6], "3 entries verified");
}

TEST(PackReader, InspectWithoutAReadablePack) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const std::string missing = (dir / "missing.qwsp").string();
  // Wrong usage exits with 2, while a path that cannot be read exits with 1. The directory exists,
  // so it reaches a different refusal than the missing file.
  const Case cases[] = {
      {{"inspect"}, 2, "inspect <pack-file>\n"},
      {{"inspect", missing}, 1, "cannot read " + missing + ": No such file or directory\n"},
      {{"inspect", dir.path().string()}, 1, "cannot read " + dir.path().string() + ": not a regular file\n"},
  };
  for (const Case& c : cases) {
    test::ProcessResult r = test::runQuillwork(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.err;
    EXPECT_EQ(r.out, "");
#if defined(_WIN32)
    // Windows gives its own reasons.
    size_t colon = c.err.find(": ");
    // Compares only the part up to the first colon followed by a space, which leaves out the
    // system's wording. The colon after a drive letter is followed by a separator and does not end
    // the match early. The usage text has no such colon, so it is compared whole. rfind with
    // position 0 tests for a prefix.
    EXPECT_EQ(r.err.rfind(colon == std::string::npos ? c.err : c.err.substr(0, colon + 2), 0), 0u) << r.err;
#else
    EXPECT_EQ(r.err, c.err);
#endif
  }
}

// A pack written by a quillwork of format version 1 (one SPIR-V sample).
TEST(PackReader, PackOfTheOldFormatIsRefusedByItsVersion) {
  const std::string path = std::string(QW_TESTDATA_DIR) + "/packs/version1.qwsp";
  std::vector<uint8_t> bytes = test::readFileBytes(path);
  // Guards the stored sample: if it were ever replaced by a pack of a newer format, the test would
  // stop here instead of checking something else.
  ASSERT_EQ(loadU32(bytes, 4), 1u);
  const std::string error = "pack: format version 1 is older than this reader's 2: rebuild the pack with quillwork pack";
  EXPECT_EQ(tzshaders::openPack(bytes).error, error);
  // The version is judged under the lighter check as well, since no other field can be relied on
  // when the layout is of another version.
  EXPECT_EQ(tzshaders::openPack(bytes, tzshaders::PackChecks::kStructure).error, error);
  test::ProcessResult r = test::runQuillwork({"inspect", path});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, error + "\n");
}

// The damage the format guards against, at random: single bit flips
// anywhere, with the index hash and the header's checksum recomputed after a
// flip past the header, as any writer can. (Within the header there is
// nothing to recompute: the index is as it was.) None opens.
TEST(PackReader, NoRandomBitFlipOpens) {
  // Three entries of different shape, one of them with an empty object, so that flips land in
  // large and small objects, in different interface records, in the index and in the header.
  PackBuilder builder(CompileTarget::Dxil, 0x99);
  builder.addEntry(filledBytes(300, 0xA5), richInterface(11));
  builder.addEntry(filledBytes(40, 0x11), bareInterface(12, 1));
  builder.addEntry({}, richInterface(13));
  const std::vector<uint8_t> pack = writtenPack(builder);
  ASSERT_TRUE(tzshaders::openPack(pack).ok);
  // A fixed seed, and plain remainders instead of a library distribution, whose results may differ
  // between standard libraries. A failure can therefore be repeated with the same flips.
  std::mt19937_64 random(20250601);
  size_t opened = 0;
  for (int i = 0; i < 1500; ++i) {
    // Starts from the intact pack each time, so that flips do not pile up and each round tests
    // exactly one changed bit.
    std::vector<uint8_t> bytes = pack;
    const size_t at = size_t(random() % bytes.size());
    bytes[at] ^= uint8_t(1u << (random() % 8));
    // Rehashing after a flip in the header could undo it: a flip in bytes 40 to 47 or 56 to 63
    // hits a stored hash, which would simply be computed afresh, and the intact pack would open.
    rehash(bytes, at < 64 ? Rehash::kNone : Rehash::kIndexAndHeader);
    if (tzshaders::openPack(bytes).ok) {
      ++opened;
      // Does not end the loop, so one run lists the position of every flip that got through.
      ADD_FAILURE() << "opens with byte " << at << " changed";
    }
  }
  EXPECT_EQ(opened, 0u);
}

// --- damaged interface records -----------------------------------------------------

TEST(DecodeInterface, EveryCutRecordIsRefused) {
  std::vector<uint8_t> record = serializeInterface(richInterface(5));
  ASSERT_TRUE(tzshaders::decodeInterface(record).ok);
  // Covers each length from zero to one byte short of the whole, so a cut inside a field, between
  // fields and before the first byte are all tried.
  for (size_t size = 0; size < record.size(); ++size) {
    tzshaders::InterfaceDecodeResult r = tzshaders::decodeInterface(std::span(record.data(), size));
    EXPECT_FALSE(r.ok) << size;
    EXPECT_NE(r.error.find("interface record: "), std::string::npos) << r.error;
    // A failed decode must hand back a default record, not the fields it had read before the cut,
    // so a caller cannot mistake a partial record for a whole one.
    EXPECT_EQ(r.record, ShaderInterface()) << size;
  }
}

struct RecordDamage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  // Only a part of the message, searched for within the decoder's text, unlike the whole messages
  // in Damage.
  const char* error;
};

class DamagedRecord : public testing::TestWithParam<RecordDamage> {};

// The record goes straight to the decoder, which is given no checksum to compare, so no rehash
// step is needed and the decoder's own checks must find the damage.
TEST_P(DamagedRecord, IsRefused) {
  std::vector<uint8_t> record = serializeInterface(bareInterface(5, 1));
  GetParam().apply(record);
  tzshaders::InterfaceDecodeResult r = tzshaders::decodeInterface(record);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error;
}

// Offsets in the bare 120-byte record: vertex input count 40, constant count
// 52, flags 112, warning count 116.
INSTANTIATE_TEST_SUITE_P(
    Corruptions, DamagedRecord,
    testing::Values(RecordDamage{"Magic", [](auto& b) { b[0] = 'X'; }, "does not start with QWRL"},
                    RecordDamage{"Version", [](auto& b) { storeU32(b, 4, 1); }, "version 1 is not supported (expected 2)"},
                    RecordDamage{"Stage", [](auto& b) { storeU32(b, 8, 2); }, "stage 2 is neither"},
                    RecordDamage{"ByteAfterTheEnd", [](auto& b) { b.push_back(0); }, "1 bytes follow the end"},
                    RecordDamage{"VertexInputCountHuge", [](auto& b) { storeU32(b, 40, 0xFFFFFFFFu); },
                                 "count 4294967295 of vertex inputs exceeds the record"},
                    RecordDamage{"ConstantCountPastTheEnd", [](auto& b) { storeU32(b, 52, 4); },
                                 "of constants exceeds the record"},
                    RecordDamage{"UnknownFlag", [](auto& b) { storeU32(b, 112, 8); }, "unknown flag bits"},
                    RecordDamage{"WarningLongerThanTheRecord",
                                 [](auto& b) {
                                   // The warning count is the last field of the bare record, so
                                   // the bytes appended next are read as the first warning. With
                                   // the count left at zero they would be bytes after the end and
                                   // meet a different check.
                                   storeU32(b, 116, 1);
                                   // A length of 200, low byte first, followed by a single byte of
                                   // text. The length must be compared with the bytes that remain
                                   // before the text is read.
                                   b.insert(b.end(), {200, 0, 0, 0, 'w'});
                                 },
                                 "count 200 of a warning exceeds the record"}),
    [](const testing::TestParamInfo<RecordDamage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillwork
