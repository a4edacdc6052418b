/*
 * Pins the byte layout of interface records and packs, and how pack writing behaves when the disk
 * or folder refuses. Expected bytes are either spelled out with the little-endian builder or read
 * back at fixed offsets, so a layout change shows up as a failure here. Pack layout tests go
 * through a helper that writes a pack, opens it with the renderer's reader and decodes its records
 * before handing over the raw bytes. The failure tests write one small pack over earlier content,
 * then check the error text, the old content or the names left in the folder.
 */
#include "pack/pack_format.h"
#include "batch/output_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "container/content_hash.h"
#include "pack/toolchain_hash.h"
#include "pack/pack_samples.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/small_file_system.h"
#include "tzshaders/pack_reader.h"

namespace quillwork {
namespace {

using test::bareInterface;
using test::filledBytes;
using test::loadU32;
using test::loadU64;
using test::richInterface;
using test::TempDir;

// Little-endian bytes spelled out field by field, for stating layouts.
struct Le {
  std::vector<uint8_t> bytes;
  Le& tag(const char (&text)[5]) {
    // The array has five characters because a four-letter literal carries a terminating zero, and
    // that zero is not written.
    bytes.insert(bytes.end(), text, text + 4);
    return *this;
  }
  Le& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  // Low byte goes first, so 0x0300 becomes 00 03. The wider integers are built from this one,
  // which gives them the same order.
  Le& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Le& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  Le& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  Le& text(std::string_view s) {
    // A 32-bit length precedes the characters and no terminator follows, so "world" takes 4 + 5 =
    // 9 bytes and an empty string takes 4.
    u32(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
};

// --- serializeInterface ------------------------------------------------------

TEST(SerializeInterface, BareRecordWritesEveryCountAsZero) {
  ShaderInterface s = bareInterface(0x1122334455667788ull, 1);
  s.microcodeHash = 2;
  s.inputHash = 3;
  s.instructions = 4;
  Le expected;
  expected.tag("QWRL").u32(2).u32(1).u64(0x1122334455667788ull).u64(2).u64(3).u32(4);
  expected.u32(0).u32(0).u32(0).u32(0);         // vertex inputs, samplers, texture fetch constants, constants
  for (int i = 0; i < 8; ++i) expected.u32(0);  // declared bools
  expected.u32(0).u32(0);                       // float literal registers, register writes
  expected.u32(0).u32(0).u32(0);               // pixel outputs, exported and read interpolators
  expected.u32(0).u32(0);                       // temps, flags
  expected.u32(0);                              // warnings
  EXPECT_EQ(serializeInterface(s), expected.bytes);
  // The sum is 40 bytes up to the instruction count, then 20 zero words of 4 bytes. Other tests
  // rely on 120 as the size of a bare record when they compute offsets.
  EXPECT_EQ(expected.bytes.size(), 120u);
}

TEST(SerializeInterface, RichRecordLayout) {
  ShaderInterface s = richInterface(9);
  Le e;
  e.tag("QWRL").u32(2).u32(0).u64(9).u64(28).u64(65).u32(17);
  e.u32(2).u8(0).u8(0).u8(0).u8(0).u8(0).u8(5).u8(1).u8(0);
  e.u32(1).u8(3).u8(1).u8(1).u8(1).u8(2).u8(0).u8(1).u8(1);
  e.u32(2).u8(3).u8(1).u8(4).u8(3);
  e.u32(2);
  e.text("world").u8(2).u16(0).u16(4).u16(3).u16(3).u16(4).u16(4).u16(1);
  e.text("useFog").u8(0).u16(5).u16(1).u16(0).u16(1).u16(1).u16(1).u16(1);
  // Eight words hold one bit per bool register: bit 5 of the first word is register 5, the one
  // useFog uses, and bit 31 of the eighth is 7 * 32 + 31 = 255.
  e.u32(1u << 5).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0x80000000u);
  // The repeated 250 stays in the list and is counted, so the order and the duplicates are both
  // part of the layout.
  e.u32(3).u16(250).u16(251).u16(250);
  e.u32(2).u16(0x2300).u32(2).u32(1).u32(2).u16(0x0300).u32(0);
  e.u32(0).u32(3).u32(0x90000u).u32(64);  // pixel outputs, exported and read interpolators, temps
  e.u32(7);  // readsVPos, generalControlFlow, dynamicRegisters
  // An empty warning still counts and is written as a zero length.
  e.u32(2).text("first warning").text("");
  EXPECT_EQ(serializeInterface(s), e.bytes);
}

TEST(SerializeInterface, FlagBitsAreSeparate) {
  ShaderInterface s = bareInterface(1, 1);
  auto flags = [](const ShaderInterface& shader) {
    std::vector<uint8_t> b = serializeInterface(shader);
    // A bare record has no warnings, so its last four bytes are the warning count and the four
    // before them are the flags. With a warning present this offset would land elsewhere.
    return loadU32(b, b.size() - 8);
  };
  EXPECT_EQ(flags(s), 0u);
  s.readsVPos = true;
  EXPECT_EQ(flags(s), 1u);
  // Each flag is cleared before the next is set, so an exact value of 1, 2 or 4 shows that one
  // field drives one bit.
  s.readsVPos = false;
  s.generalControlFlow = true;
  EXPECT_EQ(flags(s), 2u);
  s.generalControlFlow = false;
  s.dynamicRegisters = true;
  EXPECT_EQ(flags(s), 4u);
}

// --- PackBuilder ---------------------------------------------------------------

TEST(PackBuilder, FirstEntryOfAKeyWins) {
  PackBuilder builder(CompileTarget::Spirv, 0);
  EXPECT_TRUE(builder.addEntry(filledBytes(3, 0xAA), bareInterface(7, 1)));
  // The object and the stage both differ from the first entry, yet the key alone makes it a
  // duplicate. The checks below confirm that the refused call changed nothing in the stored entry.
  EXPECT_FALSE(builder.addEntry(filledBytes(5, 0xBB), bareInterface(7, 0)));
  EXPECT_TRUE(builder.addEntry(filledBytes(5, 0xBB), bareInterface(8, 0)));
  ASSERT_EQ(builder.entries().size(), 2u);
  const PackEntry& first = builder.entries()[0];
  EXPECT_EQ(first.key, 7u);
  EXPECT_EQ(first.stage, 1u);
  EXPECT_EQ(first.object, filledBytes(3, 0xAA));
  EXPECT_EQ(first.interfaceBytes, serializeInterface(bareInterface(7, 1)));
  EXPECT_EQ(first.microcodeHash, bareInterface(7, 1).microcodeHash);
  EXPECT_EQ(first.inputHash, bareInterface(7, 1).inputHash);
}

// The pack command's workers share one builder under the command's mutex.
TEST(PackBuilder, WorkersUnderOneLockAddEachKeyOnce) {
  PackBuilder builder(CompileTarget::Dxil, 0);
  std::mutex lock;
  std::vector<int> duplicates(4);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (uint64_t key = 0; key < 500; ++key) {
        // The object is built before the lock is taken, so only the call into the shared builder
        // is serialized.
        std::vector<uint8_t> object = filledBytes(4, uint8_t(w));
        std::lock_guard<std::mutex> guard(lock);
        if (!builder.addEntry(std::move(object), bareInterface(key, 0))) ++duplicates[size_t(w)];
      }
    });
  }
  // The joins must come before the checks, since the workers write to the builder and the counters
  // until they end.
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(builder.entries().size(), 500u);
  // Four workers offer 500 keys each, 2000 in all, and 500 are accepted. Which worker wins a key
  // depends on scheduling, so only the sum is checked.
  EXPECT_EQ(duplicates[0] + duplicates[1] + duplicates[2] + duplicates[3], 1500);
}

// --- writePack -----------------------------------------------------------------

// Writes the pack and checks it with the renderer's reader before the test
// looks at the bytes.
std::vector<uint8_t> writeAndRead(const PackBuilder& builder, const std::filesystem::path& path) {
  std::string error;
  // The checks here are EXPECT rather than ASSERT because gtest's ASSERT macros return without a
  // value and cannot be used in a function that returns one.
  EXPECT_TRUE(writePack(builder, path.string(), error)) << error;
  EXPECT_EQ(error, "");
  std::vector<uint8_t> bytes = test::readFileBytes(path);
  tzshaders::PackOpenResult opened = tzshaders::openPack(bytes);
  EXPECT_TRUE(opened.ok) << opened.error;
  // Comparing the counts first matters: the loop below runs over what the reader found and would
  // pass silently on an empty result.
  EXPECT_EQ(opened.pack.size(), builder.entries().size());
  for (size_t i = 0; i < opened.pack.size(); ++i) {
    tzshaders::InterfaceDecodeResult record = opened.pack.shader(i)->readInterface();
    EXPECT_TRUE(record.ok) << record.error;
  }
  return bytes;
}

TEST(WritePack, EmptyPackIsTheHeaderAlone) {
  TempDir dir;
  PackBuilder builder(CompileTarget::Dxil, 0x0102030405060708ull);
  std::vector<uint8_t> pack = writeAndRead(builder, dir / "empty.qwsp");
  Le expected;
  expected.tag("QWSP").u32(2).u32(0).u32(0).u64(0x0102030405060708ull).u64(abiHash());
  // With no entries the index starts right after the header, at 64, and its hash is taken over
  // zero bytes.
  expected.u64(64).u64(0x2D06800538D394C2ull).u32(tzshaders::kAbiVersion).u32(0);
  // The argument is evaluated before the append, when the builder holds exactly 56 bytes. The
  // header hash therefore covers all fields before it and not itself.
  expected.u64(xxh3(expected.bytes.data(), 56));
  EXPECT_EQ(pack, expected.bytes);
}

TEST(WritePack, HeaderRecordsTargetCountAndHashes) {
  TempDir dir;
  PackBuilder builder(CompileTarget::Spirv, 99);
  builder.addEntry(filledBytes(10, 1), bareInterface(1, 0));
  std::vector<uint8_t> pack = writeAndRead(builder, dir / "p.qwsp");
  // Header 64, object 10, interface record 120 and one index record of 64 make 258 bytes. The
  // index thus begins at 194, which is what the header must state at offset 32.
  ASSERT_EQ(pack.size(), 64 + 10 + 120 + 64u);
  EXPECT_EQ(loadU32(pack, 4), 2u);
  EXPECT_EQ(loadU32(pack, 8), 1u);
  EXPECT_EQ(loadU32(pack, 12), 1u);
  EXPECT_EQ(loadU64(pack, 16), 99u);
  EXPECT_EQ(loadU64(pack, 24), abiHash());
  EXPECT_EQ(loadU64(pack, 32), 64 + 10 + 120u);
  EXPECT_EQ(loadU64(pack, 40), xxh3(pack.data() + 64 + 10 + 120, 64));
  EXPECT_EQ(loadU32(pack, 48), tzshaders::kAbiVersion);
  EXPECT_EQ(loadU32(pack, 52), 0u);
  EXPECT_EQ(loadU64(pack, 56), xxh3(pack.data(), 56));
}

TEST(WritePack, IndexAndDataFollowKeyOrder) {
  TempDir dir;
  PackBuilder builder(CompileTarget::Spirv, 0);
  // Keys go in unsorted, and each object is filled with its own key so that the data can be
  // matched to its index record.
  for (uint64_t key : {5, 1, 3}) builder.addEntry(filledBytes(2, uint8_t(key)), bareInterface(key, 1));
  std::vector<uint8_t> pack = writeAndRead(builder, dir / "p.qwsp");
  const size_t entrySize = 2 + 120;
  const size_t index = 64 + 3 * entrySize;
  ASSERT_EQ(pack.size(), index + 3 * 64);
  uint64_t keys[] = {1, 3, 5};
  for (size_t i = 0; i < 3; ++i) {
    size_t record = index + i * 64;
    // For i = 1 the index record is at 430 + 64 = 494 and describes data at 64 + 122 = 186.
    size_t data = 64 + i * entrySize;
    EXPECT_EQ(loadU64(pack, record), keys[i]);
    EXPECT_EQ(loadU64(pack, record + 8), bareInterface(keys[i], 1).microcodeHash);
    EXPECT_EQ(loadU64(pack, record + 16), bareInterface(keys[i], 1).inputHash);
    EXPECT_EQ(loadU64(pack, record + 24), 64 + i * entrySize);
    EXPECT_EQ(loadU32(pack, record + 32), 2u);
    EXPECT_EQ(loadU32(pack, record + 36), 120u);
    EXPECT_EQ(loadU32(pack, record + 40), 1u);
    EXPECT_EQ(loadU32(pack, record + 44), 0u);
    EXPECT_EQ(loadU64(pack, record + 48), xxh3(pack.data() + data, 2));
    // The object and the interface record are hashed separately, and the record follows its object
    // with no padding even though the object is only 2 bytes long.
    EXPECT_EQ(loadU64(pack, record + 56), xxh3(pack.data() + data + 2, 120));
    EXPECT_EQ(pack[data], keys[i]);
    EXPECT_EQ(std::vector<uint8_t>(pack.begin() + long(data) + 2, pack.begin() + long(data + entrySize)),
              serializeInterface(bareInterface(keys[i], 1)));
  }
}

TEST(WritePack, KeysSortAsUnsignedNumbers) {
  TempDir dir;
  PackBuilder builder(CompileTarget::Dxil, 0);
  // A signed comparison would put the two keys with the top bit set ahead of 1.
  for (uint64_t key : {0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 1ull, 0x7FFFFFFFFFFFFFFFull}) {
    builder.addEntry({}, bareInterface(key, 0));
  }
  std::vector<uint8_t> pack = writeAndRead(builder, dir / "p.qwsp");
  size_t index = size_t(loadU64(pack, 32));
  EXPECT_EQ(loadU64(pack, index), 1u);
  EXPECT_EQ(loadU64(pack, index + 64), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(loadU64(pack, index + 128), 0x8000000000000000ull);
  EXPECT_EQ(loadU64(pack, index + 192), 0xFFFFFFFFFFFFFFFFull);
}

TEST(WritePack, DataOffsetsAdvanceByObjectAndRecord) {
  TempDir dir;
  PackBuilder builder(CompileTarget::Dxil, 0);
  ShaderInterface first = bareInterface(1, 0);
  // The warning adds a 4-byte length and 76 characters to the 120 bytes of a bare record.
  first.warnings = {std::string(76, 'w')};  // makes the record exactly 200 bytes
  ASSERT_EQ(serializeInterface(first).size(), 200u);
  // Key 2 is added first but must be laid out second, so its offset depends on the sizes of key 1.
  builder.addEntry(filledBytes(7, 2), bareInterface(2, 0));
  builder.addEntry(filledBytes(1000, 1), first);
  std::vector<uint8_t> pack = writeAndRead(builder, dir / "p.qwsp");
  size_t index = size_t(loadU64(pack, 32));
  EXPECT_EQ(loadU64(pack, index + 24), 64u);
  // 64 + 1000 + 200: the header, then the object and record of key 1.
  EXPECT_EQ(loadU64(pack, index + 64 + 24), 1264u);
  EXPECT_EQ(index, 1264u + 7 + 120);
}

TEST(WritePack, CreatesMissingFolders) {
  TempDir dir;
  PackBuilder builder(CompileTarget::Dxil, 0);
  std::filesystem::path path = dir / "a/b/c/p.qwsp";
  EXPECT_EQ(writeAndRead(builder, path).size(), 64u);
}

TEST(WritePack, ReplacesAnExistingPackAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::filesystem::path path = dir / "p.qwsp";
  // The old file is longer than the new 251-byte pack, so leftover old bytes would show in the
  // size.
  ASSERT_TRUE(test::writeFile(path, std::string(1000, 'x')));
  PackBuilder builder(CompileTarget::Dxil, 0);
  builder.addEntry(filledBytes(3, 1), bareInterface(1, 0));
  EXPECT_EQ(writeAndRead(builder, path).size(), 64 + 3 + 120 + 64u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"p.qwsp"});
}

// --- writeFileAtomically -----------------------------------------------------------

const std::vector<uint8_t> kPrevious(300, 0x5A);

struct FailedWrite {
  std::string error;
  // Starts as true so that a result nobody filled in cannot pass for the expected failure.
  bool ok = true;
};

FailedWrite writeSmallPack(const std::filesystem::path& path) {
  PackBuilder builder(CompileTarget::Dxil, 0);
  // The object makes the pack 64 + 5000 + 120 + 64 = 5248 bytes, more than the 4096 bytes the
  // full-disk test leaves free.
  builder.addEntry(filledBytes(5000, 1), bareInterface(1, 0));
  FailedWrite result;
  result.ok = writePack(builder, path.string(), result.error);
  return result;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so the names are sorted to make comparisons
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomically, FolderThatCannotHoldFilesSaysWhy) {
  TempDir dir;
  // A regular file stands where the path needs a folder, so nothing can be created beneath it.
  ASSERT_TRUE(test::writeFile(dir / "plain-file", std::string("x")));
  std::string path = (dir / "plain-file" / "p.qwsp").string();
  FailedWrite w = writeSmallPack(path);
  EXPECT_FALSE(w.ok);
  std::string prefix = "cannot create " + path + ": ";
#if defined(_WIN32)
  // Windows says the path is not found, in the system's own words.
  EXPECT_EQ(w.error.rfind(prefix, 0), 0u) << w.error;
  EXPECT_GT(w.error.size(), prefix.size()) << w.error;
#else
  EXPECT_EQ(w.error, prefix + "Not a directory");
#endif
}

TEST(WriteFileAtomically, FolderThatTakesNoNewFileKeepsThePreviousPack) {
  test::SmallFileSystem disk(1 << 20);
  if (!disk.available()) GTEST_SKIP() << disk.whyNot();
  std::filesystem::path path = disk / "p.qwsp";
  // The previous pack has to be in place before the disk turns read-only.
  ASSERT_TRUE(test::writeFile(path, kPrevious));
  ASSERT_TRUE(disk.makeReadOnly());
  FailedWrite w = writeSmallPack(path);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.error, "cannot create " + path.string() + ": Read-only file system");
  EXPECT_EQ(test::readFileBytes(path), kPrevious);
}

TEST(WriteFileAtomically, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  std::filesystem::path path = dir / "p.qwsp";
  ASSERT_TRUE(test::writeFile(path / "inside", kPrevious));  // a non-empty folder cannot be replaced
  FailedWrite w = writeSmallPack(path);
  EXPECT_FALSE(w.ok);
  // This failure is reported as "cannot write", unlike the "cannot create" of the two tests above.
  // Only the start is compared, leaving the system's reason open.
  EXPECT_EQ(w.error.rfind("cannot write " + path.string() + ": ", 0), 0u) << w.error;
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"p.qwsp"});
  EXPECT_EQ(test::readFileBytes(path / "inside"), kPrevious);
}

// The pack does not fit: the write fails, the previous pack stays, and no
// part of the new one is left under any name.
TEST(WriteFileAtomically, WriteToAFullDiskKeepsThePreviousPack) {
  test::SmallFileSystem disk(1 << 20);
  if (!disk.available()) GTEST_SKIP() << disk.whyNot();
  // A separate folder keeps anything else on the small disk out of the name listing below.
  std::filesystem::create_directory(disk / "packs");
  std::filesystem::path path = disk / "packs" / "p.qwsp";
  ASSERT_TRUE(test::writeFile(path, kPrevious));
  ASSERT_TRUE(disk.fillLeaving(4096));
  FailedWrite w = writeSmallPack(path);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.error, "cannot write " + path.string() + ": No space left on device");
  EXPECT_EQ(test::readFileBytes(path), kPrevious);
  EXPECT_EQ(namesIn(disk / "packs"), std::vector<std::string>{"p.qwsp"});
}

// The longest name a folder takes is a pack name too: the file is written
// without a longer name of its own on the way.
TEST(WriteFileAtomically, NameOfTheLongestLengthIsWritten) {
  TempDir dir;
  // 250 + 5 = 255 characters, so a temporary name made by adding a suffix to this one would be too
  // long.
  std::string name = std::string(250, 'p') + ".qwsp";
  std::filesystem::path path = dir / name;
  ASSERT_TRUE(test::writeFile(path, kPrevious));
  FailedWrite w = writeSmallPack(path);
  EXPECT_TRUE(w.ok) << w.error;
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name});
  EXPECT_NE(test::readFileBytes(path), kPrevious);
}

TEST(WriteFileAtomically, WritesTheThreeBlocksInOrder) {
  TempDir dir;
  std::string path = (dir / "f.bin").string();
  // The middle block is left empty and must contribute no bytes between the other two.
  std::vector<uint8_t> header{1, 2}, data, index{3};
  std::string error;
  ASSERT_TRUE(writeFileAtomically(path, header, data, index, error)) << error;
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(test::readFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace quillwork
