/*
 * Round-trip tests write packs with PackBuilder and writePack, load the file into memory and look
 * entries up through openPack, find, object and readInterface. The refusal tests start from
 * well-formed bytes, damage them and expect an error that names the fault. Edits to fields inside
 * the index need rehashIndex afterwards, because a stale index hash is reported before the field
 * itself. Interface records are also decoded on their own, since openPack accepts a pack whose
 * record contradicts its index and leaves that mismatch for readInterface to find.
 */
#include "tzshaders/pack_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "container/content_hash.h"
#include "pack/toolchain_hash.h"
#include "pack/pack_format.h"
#include "pack/pack_samples.h"
#include "support/process.h"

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

// The bytes are read back while dir is still in scope, so the returned vector does not depend on
// the file afterwards. A failed write is recorded by EXPECT_TRUE but does not stop the helper, so
// later failures in the same test may only follow from it.
std::vector<uint8_t> writtenPack(const PackBuilder& builder) {
  TempDir dir;
  std::string error;
  EXPECT_TRUE(writePack(builder, (dir / "p.qwsp").string(), error)) << error;
  return test::readFileBytes(dir / "p.qwsp");
}

// Keys 1, 3 and 5 with objects of 10, 20 and 30 bytes and bare records: the
// data area is 408 bytes, the index starts at 472 and the file is 616 bytes.
std::vector<uint8_t> threeEntryPack() {
  PackBuilder builder(CompileTarget::Spirv, 0x77);
  // Added out of order so that the writer has to sort: the index lists keys 1, 3 and 5, and their
  // data follows in that order at offsets 64, 190 (64 + 10 + 116) and 326 (190 + 20 + 116). Only
  // key 5 gets stage 1.
  for (uint64_t key : {3, 5, 1}) {
    builder.addEntry(filledBytes(size_t(key * 5 + 5), uint8_t(key)), bareInterface(key, uint8_t(key == 5)));
  }
  return writtenPack(builder);
}

TEST(PackReader, ReadsBackEveryEntryByKey) {
  PackBuilder builder(CompileTarget::Dxil, 0x1234);
  std::vector<ShaderInterface> interfaces = {richInterface(40), bareInterface(10, 1), bareInterface(30, 0)};
  for (const ShaderInterface& s : interfaces) {
    // Each object is as long as its key and filled with it, for example 30 bytes of value 30, so
    // an offset or size taken from a neighbouring entry shows up in the comparison below.
    builder.addEntry(filledBytes(size_t(s.containerHash), uint8_t(s.containerHash)), s);
  }
  std::vector<uint8_t> bytes = writtenPack(builder);
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
  ASSERT_TRUE(opened.ok) << opened.error;
  const tzshaders::PackReader& pack = opened.pack;
  EXPECT_EQ(pack.header().target, tzshaders::kPackTargetDxil);
  EXPECT_EQ(pack.header().toolchainHash, 0x1234u);
  EXPECT_EQ(pack.header().abiHash, abiHash());
  EXPECT_EQ(pack.header().abiVersion, tzshaders::kAbiVersion);
  ASSERT_EQ(pack.size(), 3u);
  // Positions follow ascending keys, not the order of addEntry, which was 40, 10, 30.
  EXPECT_EQ(pack.entry(0).key, 10u);
  EXPECT_EQ(pack.entry(2).key, 40u);
  for (const ShaderInterface& s : interfaces) {
    std::optional<tzshaders::PackIndexEntry> entry = pack.find(s.containerHash);
    ASSERT_TRUE(entry.has_value()) << s.containerHash;
    EXPECT_EQ(entry->stage, s.stage);
    EXPECT_EQ(entry->microcodeHash, s.microcodeHash);
    EXPECT_EQ(entry->inputHash, s.inputHash);
    std::span<const uint8_t> object = pack.object(*entry);
    EXPECT_EQ(std::vector<uint8_t>(object.begin(), object.end()),
              filledBytes(size_t(s.containerHash), uint8_t(s.containerHash)));
    tzshaders::InterfaceDecodeResult record = pack.readInterface(*entry);
    ASSERT_TRUE(record.ok) << record.error;
    EXPECT_EQ(record.record, s);
  }
  // Misses below the first key, between neighbours, just above the last key and at the largest
  // 64-bit value, so the search is tried at both ends and in its gaps.
  for (uint64_t missing : {0ull, 11ull, 35ull, 41ull, ~0ull}) EXPECT_FALSE(pack.find(missing).has_value()) << missing;
}

// An index of zero records is valid, and find has to report a miss without a record to compare
// against.
TEST(PackReader, EmptyPackHasNoEntries) {
  std::vector<uint8_t> bytes = writtenPack(PackBuilder(CompileTarget::Spirv, 0));
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.pack.size(), 0u);
  EXPECT_EQ(opened.pack.header().target, tzshaders::kPackTargetSpirv);
  EXPECT_FALSE(opened.pack.find(0).has_value());
}

// Unsigned order is 2, 2^63, ~0, but read as signed numbers the last two are negative and would
// come first. A signed comparison in the sort or the search would therefore refuse the pack or
// miss a key. The empty objects also show that an entry may have zero object bytes.
TEST(PackReader, FindsKeysAboveTheSignedRange) {
  PackBuilder builder(CompileTarget::Dxil, 0);
  for (uint64_t key : {~0ull, 1ull << 63, 2ull}) builder.addEntry({}, bareInterface(key, 0));
  std::vector<uint8_t> bytes = writtenPack(builder);
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
  ASSERT_TRUE(opened.ok) << opened.error;
  for (uint64_t key : {~0ull, 1ull << 63, 2ull}) EXPECT_TRUE(opened.pack.find(key).has_value()) << key;
}

// --- damaged packs -------------------------------------------------------------

constexpr size_t kIndex = 472;

// The hash covers everything from the index offset to the end of the file and is stored at byte
// 40, outside that range. Call it after the last edit, and only while the offset at byte 32 lies
// within the buffer: a larger one would make the length b.size() - index wrap around.
void rehashIndex(std::vector<uint8_t>& b) {
  size_t index = size_t(loadU64(b, 32));
  storeU64(b, 40, xxh3(b.data() + index, b.size() - index));
}

// One way to break the pack of threeEntryPack. The name becomes part of the test's name, so it
// must be unique and hold only letters and digits; error is a fragment that the message must
// contain, not the whole text.
struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  bool rehash;  // repair the index hash so the fault behind it is the one found
  const char* error;
};

class DamagedPack : public testing::TestWithParam<Damage> {};

TEST_P(DamagedPack, IsRefused) {
  std::vector<uint8_t> bytes = threeEntryPack();
  // The offsets in the table below are fixed numbers, so a change of layout stops the test here
  // rather than letting an edit hit another field. The next check shows that the pack opens before
  // it is damaged, which ties the refusal to the edit.
  ASSERT_EQ(bytes.size(), 616u);
  ASSERT_TRUE(tzshaders::openPack(bytes).ok);
  GetParam().apply(bytes);
  if (GetParam().rehash) rehashIndex(bytes);
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
  EXPECT_FALSE(opened.ok);
  EXPECT_NE(opened.error.find(GetParam().error), std::string::npos) << opened.error;
  // rfind with start position 0 can match only at the beginning, so this requires the prefix.
  EXPECT_EQ(opened.error.rfind("pack: ", 0), 0u) << opened.error;
}

// The index must end the file exactly: 472 + 3 * 48 = 616, while a count of 4 would give 664. The
// wrapping offset plus 144 overflows 64 bits to 133. In the index, entry 2 starts at 326, so an
// object of 31 bytes and a record of 116 end at 473, one byte into the index, and a record of 115
// after 30 object bytes ends at 471. The huge object size would wrap to an end of 179 in 32-bit
// arithmetic and seem to fit, so the sum needs 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Corruptions, DamagedPack,
    testing::Values(
        Damage{"Empty", [](auto& b) { b.clear(); }, false, "fewer than the 64-byte header"},
        Damage{"HeaderCut", [](auto& b) { b.resize(63); }, false, "fewer than the 64-byte header"},
        Damage{"Magic", [](auto& b) { b[3] = 'Q'; }, false, "not a shader pack"},
        Damage{"FormatVersion", [](auto& b) { storeU32(b, 4, 2); }, false, "format version 2 is not supported"},
        Damage{"Target", [](auto& b) { storeU32(b, 8, 2); }, false, "target 2 is neither"},
        Damage{"AbiVersion", [](auto& b) { storeU32(b, 48, 1); }, false, "built for ABI version 1"},
        Damage{"ReservedWord", [](auto& b) { storeU32(b, 52, 1); }, false, "reserved header fields"},
        Damage{"ReservedTail", [](auto& b) { b[63] = 1; }, false, "reserved header fields"},
        Damage{"FileCutByOneByte", [](auto& b) { b.pop_back(); }, false, "must end the file"},
        Damage{"ByteAppended", [](auto& b) { b.push_back(0); }, false, "must end the file"},
        Damage{"CountTooHigh", [](auto& b) { storeU32(b, 12, 4); }, false, "must end the file"},
        Damage{"CountHuge", [](auto& b) { storeU32(b, 12, 0xFFFFFFFFu); }, false, "must end the file"},
        Damage{"IndexOffsetPastTheEnd", [](auto& b) { storeU64(b, 32, 10000); }, false, "must end the file"},
        Damage{"IndexOffsetWraps", [](auto& b) { storeU64(b, 32, ~0ull - 10); }, false, "must end the file"},
        Damage{"IndexOffsetInTheHeader",
               [](auto& b) {
                 b.resize(64 + 3 * 48);
                 storeU64(b, 32, 16);
               },
               false, "must end the file"},
        Damage{"IndexByteFlipped", [](auto& b) { b[kIndex + 48 + 9] ^= 1; }, false, "index hash does not match"},
        Damage{"IndexHashFlipped", [](auto& b) { b[40] ^= 0x80; }, false, "index hash does not match"},
        Damage{"KeysSwapped",
               [](auto& b) { std::swap_ranges(b.begin() + kIndex, b.begin() + kIndex + 8, b.begin() + kIndex + 48); },
               true, "entry 1 (key 0000000000000001): keys are not strictly increasing"},
        Damage{"KeyRepeated", [](auto& b) { storeU64(b, kIndex + 96, 3); }, true,
               "entry 2 (key 0000000000000003): keys"},
        Damage{"Stage", [](auto& b) { storeU32(b, kIndex + 40, 2); }, true, "stage 2 is neither 0 nor 1"},
        Damage{"ReservedIndexWord", [](auto& b) { storeU32(b, kIndex + 48 + 44, 9); }, true, "reserved index word"},
        Damage{"FirstOffsetNot64", [](auto& b) { storeU64(b, kIndex + 24, 65); }, true, "data offset 65, expected 64"},
        Damage{"OffsetGap", [](auto& b) { storeU64(b, kIndex + 48 + 24, 64 + 126 + 1); }, true,
               "entry 1 (key 0000000000000003): data offset 191, expected 190"},
        Damage{"ObjectRunsIntoTheIndex", [](auto& b) { storeU32(b, kIndex + 96 + 32, 31); }, true,
               "data runs into the index"},
        Damage{"ObjectSizeHuge", [](auto& b) { storeU32(b, kIndex + 32, 0xFFFFFFFFu); }, true,
               "data runs into the index"},
        Damage{"DataAreaShort", [](auto& b) { storeU32(b, kIndex + 96 + 36, 115); }, true,
               "the data area ends at 471, but the index starts at 472"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// --- damaged interface records -----------------------------------------------------

TEST(DecodeInterface, EveryCutRecordIsRefused) {
  // The rich record has content in its lists, so the cuts also fall inside counts, strings and
  // nested lists, not just between fixed fields.
  std::vector<uint8_t> record = serializeInterface(richInterface(5));
  ASSERT_TRUE(tzshaders::decodeInterface(record).ok);
  for (size_t size = 0; size < record.size(); ++size) {
    tzshaders::InterfaceDecodeResult r = tzshaders::decodeInterface(std::span(record.data(), size));
    EXPECT_FALSE(r.ok) << size;
    EXPECT_NE(r.error.find("interface record: "), std::string::npos) << r.error;
    // A failed decode must hand back a default record, with none of the fields that were read
    // before the cut.
    EXPECT_EQ(r.record, ShaderInterface()) << size;
  }
}

struct RecordDamage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  const char* error;
};

class DamagedRecord : public testing::TestWithParam<RecordDamage> {};

// A record carries no hash of its own in these tests, so an edit needs no repair step and the
// decoder's field checks meet it directly.
TEST_P(DamagedRecord, IsRefused) {
  std::vector<uint8_t> record = serializeInterface(bareInterface(5, 1));
  GetParam().apply(record);
  tzshaders::InterfaceDecodeResult r = tzshaders::decodeInterface(record);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error;
}

// Offsets in the bare 116-byte record: vertex input count 40, constant count
// 52, flags 108, warning count 112.
INSTANTIATE_TEST_SUITE_P(
    Corruptions, DamagedRecord,
    testing::Values(RecordDamage{"Magic", [](auto& b) { b[0] = 'X'; }, "does not start with QWRL"},
                    RecordDamage{"Version", [](auto& b) { storeU32(b, 4, 2); }, "version 2 is not supported"},
                    RecordDamage{"Stage", [](auto& b) { storeU32(b, 8, 2); }, "stage 2 is neither"},
                    RecordDamage{"ByteAfterTheEnd", [](auto& b) { b.push_back(0); }, "1 bytes follow the end"},
                    RecordDamage{"VertexInputCountHuge", [](auto& b) { storeU32(b, 40, 0xFFFFFFFFu); },
                                 "count 4294967295 of vertex inputs exceeds the record"},
                    RecordDamage{"ConstantCountPastTheEnd", [](auto& b) { storeU32(b, 52, 4); },
                                 "of constants exceeds the record"},
                    RecordDamage{"UnknownFlag", [](auto& b) { storeU32(b, 108, 8); }, "unknown flag bits"},
                    RecordDamage{"WarningLongerThanTheRecord",
                                 [](auto& b) {
                                   // One warning is announced, then follow its length 200 and a
                                   // single byte of text. The warning count itself is plausible,
                                   // so the inner length has to be checked against what is left of
                                   // the record.
                                   storeU32(b, 112, 1);
                                   b.insert(b.end(), {200, 0, 0, 0, 'w'});
                                 },
                                 "count 200 of a warning exceeds the record"}),
    [](const testing::TestParamInfo<RecordDamage>& info) { return std::string(info.param.name); });

// The writer takes key and stage from the record, so a pack whose index
// disagrees with a record is made by editing a written one.
TEST(PackReader, RecordThatNamesAnotherShaderIsRefused) {
  struct Case {
    ShaderInterface record;
    size_t indexField;  // the field of the index record that is changed
    uint64_t value;
    const char* error;
  };
  const Case cases[] = {
      {bareInterface(11, 0), 0, 10, "interface record of key 000000000000000A: its container hash differs from the index"},
      {bareInterface(20, 0), 40, 1, "interface record of key 0000000000000014: its stage differs from the index"},
  };
  for (const Case& c : cases) {
    PackBuilder builder(CompileTarget::Dxil, 0);
    builder.addEntry({}, c.record);
    std::vector<uint8_t> bytes = writtenPack(builder);
    // With an empty object and a bare record the index starts at 64 + 116 = 180, not at kIndex, so
    // its position is read from the header.
    size_t index = size_t(loadU64(bytes, 32));
    // The key is a 64-bit field at the start of the index record, the stage a 32-bit one at byte
    // 40. With a single entry, a changed key cannot break the ascending order.
    if (c.indexField == 0) {
      storeU64(bytes, index, c.value);
    } else {
      storeU32(bytes, index + c.indexField, uint32_t(c.value));
    }
    rehashIndex(bytes);
    tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
    // Opening must succeed here: each index is consistent in itself, and only readInterface
    // compares it with the record. In the first case the index says key 10, printed as hexadecimal
    // A, while the record still holds 11.
    ASSERT_TRUE(opened.ok) << opened.error;
    tzshaders::InterfaceDecodeResult decoded = opened.pack.readInterface(opened.pack.entry(0));
    EXPECT_FALSE(decoded.ok);
    EXPECT_EQ(decoded.error, c.error);
  }
}

}  // namespace
}  // namespace quillwork
