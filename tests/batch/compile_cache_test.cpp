// The compile cache: keys, the entry format, lookups and stores in a folder,
// trimming and the default folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/compile_cache.h"
#include "batch/shader_steps.h"
#include "dxc/dxc_library.h"
#include "platform/platform.h"
#include "support/cache_entries.h"
#include "support/dxc_standin.h"
#include "support/environment.h"
#include "support/process.h"
#include "support/test_paths.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kHlsl = "float4 main() : SV_Target { return 1; }\n";
// The key tests vary the version and the commit in this text separately, and one moves its last
// byte into the HLSL.
constexpr const char* kDescription = "dxcompiler 1.9 commit 4242 c0ffee42";

// A compile's answer with an object that is framed as the target's (the
// stand-in's objects, carrying payload), as the cache asks of a hit.
CompileResult objectResult(std::string messages = "", std::string_view payload = "object",
                           CompileTarget target = CompileTarget::Dxil) {
  CompileResult result;
  result.ok = true;
  result.messages = std::move(messages);
  // The framing has to agree with the target of the key the result is stored under. Decoding
  // refuses a SPIR-V module under a DXIL key and the reverse, so a test that wants a SPIR-V hit
  // must pass the target here as well as to keyFor.
  result.object =
      target == CompileTarget::Dxil ? test::standinDxilObject(payload, true) : test::standinSpirvModule(payload);
  return result;
}

// Takes the bytes as they are, without framing, for entries whose checksum holds but whose object
// must be refused all the same, such as an empty one or 24 bytes of 0xA5.
CompileResult objectResultOfBytes(std::vector<uint8_t> object) {
  CompileResult result;
  result.ok = true;
  result.object = std::move(object);
  return result;
}

// Leaves ok and the object at their defaults, so the messages are what tells one failure from
// another.
CompileResult failureResult(std::string messages = "standin.hlsl:3:1: error: standin error\n") {
  CompileResult result;
  result.messages = std::move(messages);
  return result;
}

void expectSameResult(const CompileResult& actual, const CompileResult& expected) {
  EXPECT_EQ(actual.ok, expected.ok);
  EXPECT_EQ(actual.messages, expected.messages);
  EXPECT_EQ(actual.object, expected.object);
}

// Fixes the stage to pixel and the description to kDescription. Any distinct text gives a distinct
// key, which is why later tests pass short names such as "a" or "e3" in place of HLSL.
CompileCacheKey keyFor(std::string_view hlsl, CompileTarget target = CompileTarget::Dxil) {
  return compileCacheKey(hlsl, true, target, kDescription);
}

// --- keys -------------------------------------------------------------------

struct KeyInputs {
  std::string hlsl = kHlsl;
  CompileTarget target = CompileTarget::Dxil;
  // The changes below edit this list by position (0, 1, 2, 7 and 8). If compileArguments gets
  // shorter or puts its arguments elsewhere, those positions must be adapted too.
  std::vector<const wchar_t*> arguments = compileArguments(true, CompileTarget::Dxil);
  std::string description = kDescription;
  // Uses the overload that takes the argument list itself, so a test can alter a single argument,
  // which the overload taking a stage does not allow.
  CompileCacheKey key() const { return compileCacheKey(hlsl, target, arguments, description); }
};

// One edit to a fresh set of inputs, with the name that is printed when the edit does not lead to
// a new key.
struct KeyChange {
  const char* name;
  std::function<void(KeyInputs&)> change;
};

TEST(CompileCacheKey, EachInputChangesTheKey) {
  const std::vector<KeyChange> changes = {
      {"one byte of HLSL", [](KeyInputs& in) { in.hlsl.back() = ' '; }},
      {"HLSL one byte longer", [](KeyInputs& in) { in.hlsl += ' '; }},
      {"target", [](KeyInputs& in) { in.target = CompileTarget::Spirv; }},
      {"an argument", [](KeyInputs& in) { in.arguments[1] = L"vs_6_0"; }},
      {"an argument more", [](KeyInputs& in) { in.arguments.push_back(L"-Zi"); }},
      {"an argument less", [](KeyInputs& in) { in.arguments.pop_back(); }},
      {"argument order", [](KeyInputs& in) { std::swap(in.arguments[0], in.arguments[2]); }},
      {"a boundary moved between two arguments",
       [](KeyInputs& in) {
         // Joined, the two arguments read -Gis-Qstrip_debug. A key that hashed the joined text
         // without marking where each argument ends could not tell this list from one split at
         // another place.
         in.arguments[7] = L"-Gis-Q";
         in.arguments[8] = L"strip_debug";
       }},
      {"DXC version", [](KeyInputs& in) { in.description = "dxcompiler 1.10 commit 4242 c0ffee42"; }},
      {"DXC commit", [](KeyInputs& in) { in.description = "dxcompiler 1.9 commit 4243 c0ffee43"; }},
      {"no description", [](KeyInputs& in) { in.description.clear(); }},
      {"a byte moved from description to HLSL",
       [](KeyInputs& in) {
         // The description loses its final '2' and the HLSL becomes "2float4 main...". Hashing the
         // two back to back without their lengths could give the same key for both splits. The
         // byte must be copied before pop_back drops it.
         in.hlsl = in.description.back() + in.hlsl;
         in.description.pop_back();
       }},
  };
  KeyInputs base;
  EXPECT_EQ(base.key(), KeyInputs().key()) << "the same inputs must give the same key";
  // Holds the base key and the key of each change so far, so a change must differ from all the
  // earlier ones and not just from the base.
  std::set<std::string> seen = {base.key().hex()};
  for (const KeyChange& change : changes) {
    // Starts again from the defaults, so the edits do not add up from one case to the next.
    KeyInputs changed;
    change.change(changed);
    EXPECT_TRUE(seen.insert(changed.key().hex()).second) << change.name;
  }
}

TEST(CompileCacheKey, StageAndTargetSelectTheCompileArgumentList) {
  for (bool isPixel : {false, true}) {
    for (CompileTarget target : {CompileTarget::Dxil, CompileTarget::Spirv}) {
      CompileCacheKey key = compileCacheKey(kHlsl, isPixel, target, kDescription);
      // The overload taking a stage must be a plain shorthand for the one taking arguments. If
      // they drifted apart, the arguments that go into the key would no longer be those that
      // compileArguments gives for the compile.
      EXPECT_EQ(key, compileCacheKey(kHlsl, target, compileArguments(isPixel, target), kDescription));
      EXPECT_EQ(key.target, target);
    }
  }
  // The stage is not a separate input of the key. It counts through the argument list, so the
  // lists for the two stages have to differ for this to hold.
  EXPECT_NE(keyFor(kHlsl), compileCacheKey(kHlsl, false, CompileTarget::Dxil, kDescription));
}

TEST(CompileCacheKey, HexIsHighHalfFirstInLowerCase) {
  // Each half is padded to 16 digits, so the leading zero of 0x0123... has to appear. The first
  // two digits, here 01, also name the folder an entry is kept in.
  CompileCacheKey key{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, CompileTarget::Spirv};
  EXPECT_EQ(key.hex(), "0123456789abcdeffedcba9876543210");
}

// --- entry format -------------------------------------------------------------

struct ResultCase {
  const char* name;
  CompileResult result;
};

const std::vector<ResultCase>& resultCases() {
  static const std::vector<ResultCase> cases = {
      {"ObjectWithoutMessages", objectResult()},
      {"ObjectWithWarnings", objectResult("standin.hlsl:2:5: warning: standin warning\n")},
      {"FailureWithMessages", failureResult()},
      {"FailureWithoutMessages", failureResult("")},
      {"NoObjectProduced", failureResult("no object produced")},
  };
  return cases;
}

TEST(CacheEntry, DecodesToTheResultItWasMadeFrom) {
  CompileCacheKey key = keyFor(kHlsl);
  for (const ResultCase& c : resultCases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = encodeCacheEntry(key, c.result);
    // Header, messages and object follow each other without padding or trailer, so the size of an
    // entry can be worked out from its lengths alone.
    EXPECT_EQ(bytes.size(), kCacheEntryHeaderSize + c.result.messages.size() + c.result.object.size());
    std::optional<CompileResult> decoded = decodeCacheEntry(bytes, key);
    ASSERT_TRUE(decoded);
    expectSameResult(*decoded, c.result);
  }
}

// Flips the lowest and then the highest bit of each byte, in the header as well as in the messages
// and the object. No byte may be ignored by the decoder, so a field added to the header has to be
// covered by the checksum or checked in some other way.
TEST(CacheEntry, EverySingleByteChangeIsRejected) {
  CompileCacheKey key = keyFor(kHlsl);
  std::vector<uint8_t> good = encodeCacheEntry(key, objectResult("a warning\n"));
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
      std::vector<uint8_t> bad = good;
      bad[at] ^= flip;
      EXPECT_FALSE(decodeCacheEntry(bad, key)) << "byte " << at << " xor " << int(flip);
    }
  }
}

TEST(CacheEntry, EveryShorterOrLongerFileIsRejected) {
  CompileCacheKey key = keyFor(kHlsl);
  std::vector<uint8_t> good = encodeCacheEntry(key, objectResult("a warning\n"));
  // Tries each proper prefix, from no bytes at all up to one byte short. This includes cuts inside
  // the header, where the length fields themselves cannot be read.
  for (size_t size = 0; size < good.size(); ++size)
    EXPECT_FALSE(decodeCacheEntry(std::span(good).first(size), key)) << "cut to " << size;
  std::vector<uint8_t> longer = good;
  // A single extra byte is enough to be refused: the size must match exactly, not just be large
  // enough.
  longer.push_back(0);
  EXPECT_FALSE(decodeCacheEntry(longer, key));
}

// Overwrites four bytes in little-endian order, so 0x01020304 becomes 04 03 02 01. The caller
// makes sure that at + 4 lies within the bytes, and has to renew the checksum afterwards if the
// entry is meant to get past that check.
void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// The entries here carry a valid checksum, so each must be refused by a check of its own: of
// version, key, target, kind or the object's framing.
TEST(CacheEntry, WellFormedButForeignEntriesAreRejected) {
  CompileCacheKey key = keyFor(kHlsl);
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
  };
  const std::vector<Case> cases = {
      {"another format version",
       [&] {
         std::vector<uint8_t> bytes = encodeCacheEntry(key, objectResult());
         // The format version is at offset 4.
         putU32(bytes, 4, kCacheFormatVersion + 1);
         // Without a renewed checksum the entry would be refused for that reason, and the test
         // would pass even if the version were not looked at.
         test::resignCacheEntry(bytes);
         return bytes;
       }},
      {"another key", [&] { return encodeCacheEntry(keyFor("other"), objectResult()); }},
      {"another target", [&] { return encodeCacheEntry(keyFor(kHlsl, CompileTarget::Spirv), objectResult()); }},
      {"an unknown kind",
       [&] {
         std::vector<uint8_t> bytes = encodeCacheEntry(key, failureResult());
         // The kind is at offset 28, and 2 stands for a value that names no kind. If a third kind
         // is ever added, this number has to move on.
         putU32(bytes, 28, 2);
         test::resignCacheEntry(bytes);
         return bytes;
       }},
      {"an object entry without object", [&] { return encodeCacheEntry(key, objectResultOfBytes({})); }},
      {"an object that is no DXIL container",
       [&] { return encodeCacheEntry(key, objectResultOfBytes(std::vector<uint8_t>(24, 0xA5))); }},
      {"a SPIR-V module under a DXIL key",
       [&] { return encodeCacheEntry(key, objectResult("", "object", CompileTarget::Spirv)); }},
      {"a failure entry with an object",
       [&] {
         std::vector<uint8_t> bytes = encodeCacheEntry(key, objectResult());
         // The object's bytes and length stay in place and just the kind changes, so the entry
         // contradicts itself: a failure that carries an object.
         putU32(bytes, 28, uint32_t(CacheEntryKind::Failure));
         test::resignCacheEntry(bytes);
         return bytes;
       }},
  };
  // The control: the same key with an unaltered result decodes, so the refusals in the loop come
  // from what each case changed.
  ASSERT_TRUE(decodeCacheEntry(encodeCacheEntry(key, objectResult()), key));
  for (const Case& c : cases) EXPECT_FALSE(decodeCacheEntry(c.bytes(), key)) << c.name;
  CompileCacheKey spirv = keyFor(kHlsl, CompileTarget::Spirv);
  // The framing check has to work in both directions, so the SPIR-V key accepts a module and
  // refuses the container that the DXIL key accepted above.
  EXPECT_TRUE(decodeCacheEntry(encodeCacheEntry(spirv, objectResult("", "object", CompileTarget::Spirv)), spirv));
  EXPECT_FALSE(decodeCacheEntry(encodeCacheEntry(spirv, objectResult()), spirv)) << "a DXIL container under a SPIR-V key";
}

// --- lookups and stores -------------------------------------------------------------

using test::filesUnder;

TEST(CompileCache, StoredAnswersComeBackAndAreCountedPerTarget) {
  TempDir dir;
  CompileCache cache(dir / "cache");
  CompileCacheKey dxil = keyFor(kHlsl, CompileTarget::Dxil);
  CompileCacheKey spirv = keyFor(kHlsl, CompileTarget::Spirv);
  EXPECT_FALSE(fs::exists(cache.folder())) << "nothing is created before the first store";

  // This is the one DXIL miss counted at the end. The lookup after the store is the one hit.
  EXPECT_FALSE(cache.lookup(dxil));
  EXPECT_FALSE(fs::exists(cache.folder())) << "a lookup creates nothing";
  CacheStoreResult stored = cache.store(dxil, objectResult("a warning\n"));
  EXPECT_TRUE(stored.stored);
  EXPECT_EQ(stored.warning, "");
  EXPECT_TRUE(cache.store(spirv, failureResult()).stored);

  std::optional<CompileResult> object = cache.lookup(dxil);
  ASSERT_TRUE(object);
  expectSameResult(*object, objectResult("a warning\n"));
  // A stored failure that is found counts as a hit, just like an object. The SPIR-V miss comes
  // from the lookup of "other" further down.
  std::optional<CompileResult> failure = cache.lookup(spirv);
  ASSERT_TRUE(failure);
  expectSameResult(*failure, failureResult());
  EXPECT_FALSE(cache.lookup(keyFor("other", CompileTarget::Spirv)));

  EXPECT_EQ(cache.hits(CompileTarget::Dxil), 1u);
  EXPECT_EQ(cache.misses(CompileTarget::Dxil), 1u);
  EXPECT_EQ(cache.hits(CompileTarget::Spirv), 1u);
  EXPECT_EQ(cache.misses(CompileTarget::Spirv), 1u);
}

TEST(CompileCache, EntriesAreOneFileEachUnderTheirFirstTwoDigits) {
  TempDir dir;
  CompileCache cache(dir.path());
  CompileCacheKey key = keyFor(kHlsl);
  ASSERT_TRUE(cache.store(key, objectResult()).stored);
  std::string hex = key.hex();
  // A key whose hex begins with 01 is kept as 01/01..., so the file name repeats the two digits of
  // its folder and holds the whole key.
  EXPECT_EQ(cache.entryPath(key), dir.path() / hex.substr(0, 2) / hex);
  EXPECT_EQ(filesUnder(dir.path()), std::vector<fs::path>{cache.entryPath(key)}) << "no temporary file is left";
  // The file is the encoded entry byte for byte, so tests may write an encoded entry to this path
  // themselves and have it found.
  EXPECT_EQ(test::readFileBytes(cache.entryPath(key)), encodeCacheEntry(key, objectResult()));
}

TEST(CompileCache, AnswersThatAreNotDxcsAreNotKept) {
  TempDir dir;
  CompileCache cache(dir.path());
  // These two texts come from the tool and not from the compiler. If they were kept, a DXC that
  // failed to load once would go on failing for that shader after it loads again. Each text also
  // serves as the HLSL, which gives the two rounds different keys.
  for (std::string_view text : {kDxcNotLoaded, kCompileCallFailed}) {
    CompileCacheKey key = keyFor(text);
    EXPECT_FALSE(cache.store(key, failureResult(std::string(text))).stored);
    EXPECT_FALSE(cache.lookup(key));
  }
  EXPECT_TRUE(filesUnder(dir.path()).empty());
}

TEST(CompileCache, WithoutFolderNothingIsKeptOrCounted) {
  CompileCache cache;
  CompileCacheKey key = keyFor(kHlsl);
  EXPECT_FALSE(cache.enabled());
  EXPECT_FALSE(cache.store(key, objectResult()).stored);
  EXPECT_FALSE(cache.lookup(key));
  // A lookup without a folder is not even counted as a miss, so a cache that is off does not look
  // like one that finds nothing.
  EXPECT_EQ(cache.misses(CompileTarget::Dxil), 0u);
  CacheTrimResult trimmed = cache.trim(0);
  EXPECT_EQ(trimmed.keptEntries + trimmed.removedEntries, 0u);
}

// What can be found where an entry belongs; each must read as a miss and
// give way to the next store.
struct BadEntry {
  const char* name;
  // Gets the path where the entry for the key belongs and puts something there that must not be
  // taken for that entry.
  std::function<void(const fs::path& entry, const CompileCacheKey& key)> make;
};

// A failed ASSERT leaves just this function, not the lambda or test that called it, but the test
// is marked as failed all the same.
void writeBytes(const fs::path& path, std::vector<uint8_t> bytes) { ASSERT_TRUE(test::writeFile(path, bytes)); }

const std::vector<BadEntry>& badEntries() {
  static const std::vector<BadEntry> cases = {
      {"Empty", [](const fs::path& entry, const CompileCacheKey&) { writeBytes(entry, {}); }},
      {"Truncated",
       [](const fs::path& entry, const CompileCacheKey& key) {
         std::vector<uint8_t> bytes = encodeCacheEntry(key, objectResult());
         bytes.pop_back();
         writeBytes(entry, bytes);
       }},
      {"HeaderOnly",
       [](const fs::path& entry, const CompileCacheKey& key) {
         std::vector<uint8_t> bytes = encodeCacheEntry(key, objectResult());
         // The header is whole and declares an object, but nothing follows it.
         bytes.resize(kCacheEntryHeaderSize);
         writeBytes(entry, bytes);
       }},
      {"FlippedByte",
       [](const fs::path& entry, const CompileCacheKey& key) {
         std::vector<uint8_t> bytes = encodeCacheEntry(key, objectResult());
         // The middle of what follows the header: with a header of 64 bytes in a file of 100, 50 +
         // 32 = 82 lies halfway between 64 and 100. The checksum is left as it was, so the flipped
         // bit has to show.
         bytes[bytes.size() / 2 + kCacheEntryHeaderSize / 2] ^= 0x10;
         writeBytes(entry, bytes);
       }},
      {"ForeignVersion",
       [](const fs::path& entry, const CompileCacheKey& key) {
         std::vector<uint8_t> bytes = encodeCacheEntry(key, objectResult());
         putU32(bytes, 4, kCacheFormatVersion + 1);
         test::resignCacheEntry(bytes);
         writeBytes(entry, bytes);
       }},
      {"WrongKeyInHeader",
       [](const fs::path& entry, const CompileCacheKey&) {
         // A valid entry in the wrong place. The path alone proves nothing, so the key in the
         // header must be compared with the one asked for.
         writeBytes(entry, encodeCacheEntry(keyFor("other"), objectResult()));
       }},
      {"HugeDeclaredSize",
       [](const fs::path& entry, const CompileCacheKey& key) {
         std::vector<uint8_t> bytes = encodeCacheEntry(key, objectResult());
         // Eight bytes of 0xFF at offset 40 make a 64-bit size of 2^64 - 1. Adding the size of the
         // header to it would wrap round to a small number, so the declared size has to be
         // compared without such a sum.
         for (int i = 0; i < 8; ++i) bytes[40 + i] = 0xFF;
         writeBytes(entry, bytes);
       }},
      {"HeaderClaimingAGibibyteOfMessages",
       [](const fs::path& entry, const CompileCacheKey& key) {
         std::vector<uint8_t> bytes = encodeCacheEntry(key, failureResult(""));
         // The length of the messages is at offset 32, and 1 << 30 claims 1 GiB of them in a file
         // that is nothing but a header. As the checksum is renewed, the refusal must come from
         // comparing the claimed length with the real size.
         putU32(bytes, 32, 1u << 30);
         test::resignCacheEntry(bytes);
         writeBytes(entry, bytes);
       }},
      {"GarbageObjectWithValidChecksum",
       [](const fs::path& entry, const CompileCacheKey& key) {
         writeBytes(entry, encodeCacheEntry(key, objectResultOfBytes(std::vector<uint8_t>(24, 0xA5))));
       }},
      {"Directory",
       [](const fs::path& entry, const CompileCacheKey&) {
         // A directory with something in it can be removed neither by renaming a file onto it nor
         // by a plain remove, so the store has to clear the whole tree first.
         ASSERT_TRUE(test::writeFile(entry / "inside", "x"));
       }},
  };
  return cases;
}

// GoogleTest finds this through the namespace of BadEntry and prints the case's name. Without it a
// failing parameter would be shown as raw bytes.
void PrintTo(const BadEntry& bad, std::ostream* out) { *out << bad.name; }

class CompileCacheBadEntry : public ::testing::TestWithParam<BadEntry> {};

TEST_P(CompileCacheBadEntry, IsAMissAndTheNextStoreReplacesIt) {
  TempDir dir;
  CompileCache cache(dir.path());
  CompileCacheKey key = keyFor(kHlsl);
  // Runs before any store, so the bad file and the two-digit folder above it come from the case
  // alone.
  GetParam().make(cache.entryPath(key), key);

  EXPECT_FALSE(cache.lookup(key));
  EXPECT_EQ(cache.misses(CompileTarget::Dxil), 1u);
  CacheStoreResult stored = cache.store(key, objectResult());
  EXPECT_TRUE(stored.stored);
  EXPECT_EQ(stored.warning, "") << "a bad entry is no reason to stop storing";
  std::optional<CompileResult> found = cache.lookup(key);
  ASSERT_TRUE(found);
  expectSameResult(*found, objectResult());
  // Exactly one file remains, so whatever the case left behind has gone, including the file inside
  // the directory.
  EXPECT_EQ(filesUnder(dir.path()), std::vector<fs::path>{cache.entryPath(key)});
}

// The case names become part of the test names, which GoogleTest limits to letters, digits and
// underscores and which must be unique. That is why they are written without spaces.
INSTANTIATE_TEST_SUITE_P(EveryKind, CompileCacheBadEntry, ::testing::ValuesIn(badEntries()),
                         [](const auto& info) { return std::string(info.param.name); });

// A path below a regular file cannot be created by anyone, root included.
TEST(CompileCache, AnUnwritableFolderWarnsOnceAndStopsStoring) {
  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "file", "not a folder"));
  fs::path folder = dir / "file" / "cache";
  CompileCache cache(folder);

  CacheStoreResult first = cache.store(keyFor("a"), objectResult());
  EXPECT_FALSE(first.stored);
  // The warning names the folder, and the reason in parentheses is left open because its text
  // depends on the system.
  EXPECT_NE(first.warning.find("compile cache " + platform::narrowFromPath(folder) + " cannot be written ("),
            std::string::npos)
      << first.warning;
  EXPECT_EQ(first.warning.find('\n'), std::string::npos) << "one line";
  EXPECT_FALSE(cache.storing());

  // Once a store has failed, later ones give up without a text. A batch of many shaders thus
  // prints one line and not one for each shader.
  CacheStoreResult second = cache.store(keyFor("b"), objectResult());
  EXPECT_FALSE(second.stored);
  EXPECT_EQ(second.warning, "");
  // Lookups go on after storing has been turned off, and they are counted as usual.
  EXPECT_FALSE(cache.lookup(keyFor("a")));
  EXPECT_EQ(cache.misses(CompileTarget::Dxil), 1u);
}

TEST(CompileCache, ThreadsFailingTogetherGiveOneWarning) {
  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "file", "not a folder"));
  CompileCache cache(dir / "file" / "cache");
  // Has to equal the number of threads started below. Each takes one off and spins until zero, so
  // with fewer threads the test would hang.
  std::atomic<int> waiting{8};
  std::atomic<int> warnings{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, since the loop changes it while the threads run. It gives each
    // thread a key of its own, so they meet at the shared switch for storing and not at one entry.
    threads.emplace_back([&, t] {
      // All start storing at once, before any has turned storing off.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      if (!cache.store(keyFor(fmt::format("t{}", t)), objectResult()).warning.empty()) ++warnings;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(warnings.load(), 1);
}

TEST(CompileCache, ManyThreadsStoringOneKeyLeaveOneValidEntry) {
  TempDir dir;
  CompileCache cache(dir.path());
  CompileCacheKey key = keyFor(kHlsl);
  // 64 KiB make it more likely that a read falls into the middle of a write, so an entry written
  // in place and not swapped in whole would be noticed.
  const CompileResult result = objectResult("a warning\n", std::string(64 * 1024, 'o'));
  std::atomic<int> wrongReads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        cache.store(key, result);
        std::optional<CompileResult> found = cache.lookup(key);
        // A miss is accepted while others are storing. What must not happen is a hit with content
        // that differs from what was stored.
        if (found && (found->object != result.object || found->messages != result.messages)) ++wrongReads;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongReads.load(), 0);
  EXPECT_EQ(filesUnder(dir.path()), std::vector<fs::path>{cache.entryPath(key)});
  ASSERT_TRUE(cache.lookup(key));
  // Stores that get in each other's way must not be mistaken for a folder that cannot be written,
  // which would turn storing off for the rest of the run.
  EXPECT_TRUE(cache.storing());
}

// --- trimming -------------------------------------------------------------------

// Stores entries "e0" ... with their last use i minutes after a point well
// in the past, so the newest are the highest numbers.
std::vector<CompileCacheKey> storeAged(CompileCache& cache, int count) {
  std::vector<CompileCacheKey> keys;
  // Two days back is well beyond the hour within which a hit leaves the time alone, so a lookup in
  // these tests does move an entry to the front.
  auto start = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (int i = 0; i < count; ++i) {
    CompileCacheKey key = keyFor(fmt::format("e{}", i));
    EXPECT_TRUE(cache.store(key, objectResult()).stored);
    // The file's write time is the mark of last use that trimming goes by. It has to be set after
    // the store, which gives the file the current time.
    fs::last_write_time(cache.entryPath(key), start + std::chrono::minutes(i));
    keys.push_back(key);
  }
  return keys;
}

// Looks at the files directly. A lookup would count a hit or miss and could renew the mark of use,
// which would change the order a later trim goes by.
std::vector<bool> present(const CompileCache& cache, const std::vector<CompileCacheKey>& keys) {
  std::vector<bool> found;
  for (const CompileCacheKey& key : keys) found.push_back(fs::exists(cache.entryPath(key)));
  return found;
}

// Holds for all entries made by storeAged: the messages are empty, the objects are the same, and
// the text behind the key is not part of the entry. Limits can therefore be given in multiples of
// it.
uint64_t entrySize() { return encodeCacheEntry(keyFor(kHlsl), objectResult()).size(); }

TEST(CompileCacheTrim, KeepsTheNewestEntriesWithinTheLimit) {
  TempDir dir;
  CompileCache cache(dir.path());
  std::vector<CompileCacheKey> keys = storeAged(cache, 6);
  // A limit between three and four entries keeps three.
  CacheTrimResult trimmed = cache.trim(3 * entrySize() + entrySize() / 2);
  // The limit is three and a half entries. Counting from the newest, e5, e4 and e3 fit, and e2
  // would bring the total to four, so it goes together with the older e1 and e0.
  EXPECT_EQ(present(cache, keys), (std::vector<bool>{false, false, false, true, true, true}));
  EXPECT_EQ(trimmed.keptEntries, 3u);
  EXPECT_EQ(trimmed.keptBytes, 3 * entrySize());
  EXPECT_EQ(trimmed.removedEntries, 3u);
  EXPECT_EQ(trimmed.removedBytes, 3 * entrySize());
}

TEST(CompileCacheTrim, ALimitExactlyAtTheTotalRemovesNothingAndZeroRemovesAll) {
  TempDir dir;
  CompileCache cache(dir.path());
  std::vector<CompileCacheKey> keys = storeAged(cache, 4);
  // The limit is inclusive: a total of exactly four entries under a limit of four entries stays.
  EXPECT_EQ(cache.trim(4 * entrySize()).removedEntries, 0u);
  EXPECT_EQ(present(cache, keys), std::vector<bool>(4, true));
  // With zero even the newest entry goes; trimming keeps no minimum.
  EXPECT_EQ(cache.trim(0).removedEntries, 4u);
  EXPECT_EQ(present(cache, keys), std::vector<bool>(4, false));
}

TEST(CompileCacheTrim, AHitMakesAnEntryTheNewest) {
  TempDir dir;
  CompileCache cache(dir.path());
  std::vector<CompileCacheKey> keys = storeAged(cache, 4);
  // e0 is the oldest of the four. The hit puts it ahead of e3, so a limit of two entries keeps
  // these two and drops e1 and e2.
  ASSERT_TRUE(cache.lookup(keys[0]));
  cache.trim(2 * entrySize());
  EXPECT_EQ(present(cache, keys), (std::vector<bool>{true, false, false, true}));
}

// Trimming needs the order of uses, not their second: a hit marks an entry
// last marked an hour or more ago (or ahead of this clock), not one marked
// minutes ago, so a rerun does not write to the folder for every hit.
TEST(CompileCacheTrim, AHitMarksOnlyAnEntryNotMarkedWithinTheHour) {
  struct Case {
    // How long ago the entry was last marked. A negative age puts the mark in the future, as
    // another machine's clock might on a shared folder.
    std::chrono::minutes age;
    bool marked;
  };
  const Case cases[] = {{std::chrono::minutes(5), false}, {std::chrono::minutes(59), false},
                        {std::chrono::minutes(61), true}, {std::chrono::minutes(-30), true}};
  for (const Case& c : cases) {
    TempDir dir;
    CompileCache cache(dir.path());
    CompileCacheKey key = keyFor("marked");
    ASSERT_TRUE(cache.store(key, objectResult()).stored);
    fs::file_time_type before = fs::file_time_type::clock::now() - c.age;
    fs::last_write_time(cache.entryPath(key), before);
    ASSERT_TRUE(cache.lookup(key));
    // File systems keep times at their own resolution (100 ns on Windows).
    auto moved = fs::last_write_time(cache.entryPath(key)) - before;
    // A renewed mark moves forward by about 61 minutes in one case and back by about 30 in the
    // other, hence the test in both directions. An untouched mark can differ by rounding alone,
    // far below the second allowed here.
    EXPECT_EQ(moved > std::chrono::seconds(1) || moved < -std::chrono::seconds(1), c.marked)
        << c.age.count() << " minutes";
  }
}

TEST(CompileCacheTrim, RemovesStaleTemporaryFilesAndLeavesOtherFilesAlone) {
  TempDir dir;
  CompileCache cache(dir.path());
  CompileCacheKey key = keyFor(kHlsl);
  ASSERT_TRUE(cache.store(key, objectResult()).stored);
  fs::path entry = cache.entryPath(key);
  // The shape of a temporary file: the entry's path, a dot, 16 hex digits, a dash, a number and
  // .tmp. A name of another shape would be treated as someone else's file.
  fs::path stale = entry.string() + ".00000000000000aa-1.tmp";
  // Keeps the time of its writing just now. Another process could be in the middle of a store with
  // such a file, so age decides whether it may be removed.
  fs::path fresh = entry.string() + ".00000000000000bb-2.tmp";
  fs::path readme = dir / "README";
  // The name has the 32 digits of an entry, but zz is not its first two digits, so it is not in an
  // entry's place and must be neither counted nor removed.
  fs::path stray = dir / "zz" / "0123456789abcdef0123456789abcdef";
  for (const fs::path& path : {stale, fresh, readme, stray}) ASSERT_TRUE(test::writeFile(path, "x"));
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));

  // The limit is far above what the folder holds, so anything that goes does so for its age. The
  // temporary file that is removed does not show up in the count of removed entries.
  CacheTrimResult trimmed = cache.trim(kDefaultCacheLimit);
  EXPECT_EQ(trimmed.keptEntries, 1u);
  EXPECT_EQ(trimmed.removedEntries, 0u);
  EXPECT_FALSE(fs::exists(stale));
  for (const fs::path& path : {entry, fresh, readme, stray}) EXPECT_TRUE(fs::exists(path)) << path;
}

// One thread trims everything away again and again while others read and
// store: every read is a whole entry or a miss, never an error.
TEST(CompileCacheTrim, ReadersAndWritersSurviveATrimmerRemovingUnderThem) {
  TempDir dir;
  CompileCache cache(dir.path());
  std::vector<CompileCacheKey> keys;
  for (int i = 0; i < 16; ++i) keys.push_back(keyFor(fmt::format("e{}", i)));
  const CompileResult result = objectResult("", std::string(16 * 1024, 'o'));
  std::atomic<bool> done{false};
  std::atomic<int> wrongReads{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&] {
      for (int round = 0; round < 40; ++round) {
        for (const CompileCacheKey& key : keys) {
          std::optional<CompileResult> found = cache.lookup(key);
          // A miss stores the entry again, which keeps giving the trimmer something to remove
          // while other threads read it.
          if (!found) cache.store(key, result);
          else if (found->object != result.object) ++wrongReads;
        }
      }
    });
  }
  std::thread trimmer([&] {
    while (!done.load()) cache.trim(0);
  });
  for (std::thread& worker : workers) worker.join();
  // Set after the workers have been joined, so the trimmer runs during all of their rounds.
  // Without it the loop would not end and the join below would wait for good.
  done = true;
  trimmer.join();
  EXPECT_EQ(wrongReads.load(), 0);
  // Files vanishing during a store must not count as a folder that cannot be written.
  EXPECT_TRUE(cache.storing());
  // Each lookup is counted once, as a hit or a miss: 3 threads x 40 rounds x 16 keys = 1920. How
  // they divide depends on timing, but a count lost between threads would show in the sum.
  EXPECT_EQ(cache.hits(CompileTarget::Dxil) + cache.misses(CompileTarget::Dxil), 3u * 40 * keys.size());
}

// --- the default folder -------------------------------------------------------------

struct FolderCase {
  const char* name;
  // Null means that the variable is not set. An empty string is a case of its own, and the Linux
  // table expects it to be passed over in the same way.
  const char* quillworkCache;
  const char* userFolder;  // XDG_CACHE_HOME on Linux, LOCALAPPDATA on Windows
  const char* home;
  fs::path expected;
};

TEST(DefaultCacheFolder, FollowsTheVariablesInOrder) {
#if defined(_WIN32)
  const char* userVariable = "LOCALAPPDATA";
  // HOME plays no part in this table, and the user's folder gets two levels, quillwork and cache,
  // where the other table adds just one.
  const std::vector<FolderCase> cases = {
      {"named", "D:\\cache", "C:\\Users\\a\\AppData\\Local", nullptr, "D:\\cache"},
      {"user folder", nullptr, "C:\\Users\\a\\AppData\\Local",  nullptr,
       fs::path("C:\\Users\\a\\AppData\\Local") / "quillwork" / "cache"},
      {"none", nullptr, nullptr, nullptr, fs::path()},
  };
#else
  const char* userVariable = "XDG_CACHE_HOME";
  // A relative path is accepted from QUILLWORK_CACHE, which the user sets for this tool, but not
  // from XDG_CACHE_HOME, where the choice falls through to .cache under HOME.
  const std::vector<FolderCase> cases = {
      {"named", "/shared/qw", "/xdg", "/home/a", "/shared/qw"},
      {"named relative", "here", "/xdg", "/home/a", "here"},
      {"XDG", nullptr, "/xdg", "/home/a", "/xdg/quillwork"},
      {"empty named", "", "/xdg", "/home/a", "/xdg/quillwork"},
      {"relative XDG", nullptr, "xdg", "/home/a", "/home/a/.cache/quillwork"},
      {"empty XDG", nullptr, "", "/home/a", "/home/a/.cache/quillwork"},
      {"home", nullptr, nullptr, "/home/a", "/home/a/.cache/quillwork"},
      {"none", nullptr, nullptr, nullptr, fs::path()},
  };
#endif
  test::ScopedEnvironmentVariable named("QUILLWORK_CACHE", nullptr);
  test::ScopedEnvironmentVariable user(userVariable, nullptr);
  test::ScopedEnvironmentVariable home("HOME", nullptr);
  for (const FolderCase& c : cases) {
    // Each case sets all three, including those that are null, so nothing is carried over from the
    // case before.
    named.set(c.quillworkCache);
    user.set(c.userFolder);
    home.set(c.home);
    EXPECT_EQ(platform::defaultCacheFolder(), c.expected) << c.name;
  }
}

// --- what keys say of the compiler ---------------------------------------------

TEST(CompilerIdentity, NamesTheDescriptionTheLibraryAndTheValidatorBesideIt) {
  TempDir dir;
  fs::path library = dir / "lib" / platform::dxcLibraryName();
  // Not written until later, so the first identities are those of a library without a validator
  // beside it.
  fs::path validator = dir / "lib" / platform::dxilLibraryName();
  ASSERT_TRUE(test::writeFile(library, "library bytes"));
  std::optional<std::string> base = compilerIdentity(kDescription, library);
  ASSERT_TRUE(base);
  // The identity begins with the description on a line of its own, and what is learned from the
  // files follows after the newline.
  EXPECT_EQ(base->substr(0, base->find('\n')), kDescription);
  EXPECT_EQ(compilerIdentity(kDescription, library), base) << "the same files give the same identity";

  std::set<std::string> seen = {*base};
  // Computes the identity anew after a change on disk and requires that it has not been seen
  // before. An older identity coming back would let entries of a different compiler be taken as
  // hits.
  auto expectNew = [&](const char* change) {
    std::optional<std::string> identity = compilerIdentity(kDescription, library);
    ASSERT_TRUE(identity) << change;
    EXPECT_TRUE(seen.insert(*identity).second) << change;
  };
  std::optional<std::string> other = compilerIdentity("dxcompiler 1.9", library);
  ASSERT_TRUE(other);
  EXPECT_TRUE(seen.insert(*other).second) << "another description";
  ASSERT_TRUE(test::writeFile(library, "library bytes!"));
  expectNew("a library with other bytes");
  // The validator's mere arrival has to change the identity, so a library with one and a library
  // without one do not share entries.
  ASSERT_TRUE(test::writeFile(validator, "validator"));
  expectNew("a validator beside the library");
  ASSERT_TRUE(test::writeFile(validator, "validator 2"));
  expectNew("another validator");
}

TEST(CompilerIdentity, NoneForFilesThatCannotBeRead) {
  TempDir dir;
  EXPECT_FALSE(compilerIdentity(kDescription, dir / "missing"));
  fs::path library = dir / platform::dxcLibraryName();
  ASSERT_TRUE(test::writeFile(library, "library bytes"));
  // A directory under the validator's name exists but cannot be read as a file. It must not pass
  // for an absent validator, or the identity would leave out something that may affect the
  // objects.
  fs::create_directory(dir / platform::dxilLibraryName());
  EXPECT_FALSE(compilerIdentity(kDescription, library)) << "a validator that is there but cannot be read";
}

// --- opening, trimming and the summary line -------------------------------------

// These need DXC loaded in this process: the stand-in, as the tool would load it.
class LoadedStandin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(loadDxc(test::kStandinDir, &error)) << error;
  }
};

TEST_F(LoadedStandin, OpenedCacheFollowsTheSettings) {
  TempDir dir;
  test::ScopedEnvironmentVariable named("QUILLWORK_CACHE", platform::narrowFromPath(dir / "default").c_str());
  std::optional<std::string> identity = loadedCompilerIdentity();
  ASSERT_TRUE(identity);
  // The identity of the loaded compiler must be what its description and the library file give by
  // themselves, so that it does not depend on how the library came to be loaded.
  EXPECT_EQ(identity, compilerIdentity(test::kStandinDescription, test::standinLibrary(test::kStandinDir)));

  struct Case {
    const char* name;
    CacheSettings settings;
    fs::path folder;  // empty: no cache
  };
  const std::vector<Case> cases = {
      {"default folder", CacheSettings{}, dir / "default"},
      {"named folder", CacheSettings{platform::narrowFromPath(dir / "named")}, dir / "named"},
      {"off", CacheSettings{"", true}, fs::path()},
      {"off wins over a folder", CacheSettings{platform::narrowFromPath(dir / "named"), true}, fs::path()},
  };
  for (const Case& c : cases) {
    std::string warning;
    std::unique_ptr<CompileCache> cache = openCompileCache(c.settings, warning);
    // Switching the cache off gives an object as well, not a null pointer. Callers ask enabled()
    // and need no check of their own.
    ASSERT_TRUE(cache) << c.name;
    EXPECT_EQ(warning, "") << c.name;
    EXPECT_EQ(cache->enabled(), !c.folder.empty()) << c.name;
    EXPECT_EQ(cache->folder(), c.folder) << c.name;
    if (cache->enabled()) {
      EXPECT_EQ(cache->compiler(), *identity) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "default")) << "opening creates nothing";

  named.set(nullptr);
  // Clears the variables of both platforms, so the same lines leave Linux and Windows without a
  // default folder.
  test::ScopedEnvironmentVariable home("HOME", nullptr);
  test::ScopedEnvironmentVariable xdg("XDG_CACHE_HOME", nullptr);
  test::ScopedEnvironmentVariable local("LOCALAPPDATA", nullptr);
  std::string warning;
  EXPECT_FALSE(openCompileCache(CacheSettings{}, warning)->enabled()) << "no default folder: no cache";
}

TEST(CompileCacheSummary, CountsEachTargetCompiledOrSaysOff) {
  TempDir dir;
  CompileCache cache(dir.path());
  ASSERT_TRUE(cache.store(keyFor("a", CompileTarget::Spirv), objectResult("", "object", CompileTarget::Spirv)).stored);
  cache.lookup(keyFor("a", CompileTarget::Spirv));
  cache.lookup(keyFor("b", CompileTarget::Spirv));
  // The HLSL was stored for SPIR-V, so asking for DXIL is a miss. Together this makes 0 hits and 1
  // miss for DXIL, and 1 and 1 for SPIR-V.
  cache.lookup(keyFor("a", CompileTarget::Dxil));
  const CompileTarget both[] = {CompileTarget::Dxil, CompileTarget::Spirv};
  const CompileTarget spirv[] = {CompileTarget::Spirv};
  EXPECT_EQ(compileCacheSummary(cache, both), "Compile cache: DXIL 0 hits, 1 miss; SPIR-V 1 hit, 1 miss\n");
  // The DXIL miss happened but is left out, because the line covers the targets it is given and
  // not whatever the cache has counted.
  EXPECT_EQ(compileCacheSummary(cache, spirv), "Compile cache: SPIR-V 1 hit, 1 miss\n");
  EXPECT_EQ(compileCacheSummary(CompileCache(), both), "Compile cache: off\n");
}

// After a run: its counts go into the folder's statistics, and the cache is
// trimmed to the limit the run asked for, else the one kept in the folder,
// else the default.
TEST(CloseCompileCache, AddsTheCountsAndTrimsToTheAskedOrTheFoldersLimit) {
  TempDir dir;
  CompileCache cache(dir / "cache");
  ASSERT_TRUE(cache.store(keyFor("a"), objectResult()).stored);
  cache.lookup(keyFor("a"));
  // Its target differs from that of the first lookup, so the statistics must keep the targets
  // apart.
  cache.lookup(keyFor("b", CompileTarget::Spirv));
  fs::path entry = cache.entryPath(keyFor("a"));
  EXPECT_EQ(closeCompileCache(cache, std::nullopt), "");
  EXPECT_TRUE(fs::exists(entry)) << "the default limit holds it";
  CacheCounts counts;
  // The counts are indexed by target: 0 is DXIL and 1 is SPIR-V.
  counts.hits[0] = 1;
  counts.misses[1] = 1;
  EXPECT_EQ(readCacheStatistics(dir / "cache").counts, counts);

  std::string error;
  ASSERT_TRUE(setFolderCacheLimit(dir / "cache", "1", error)) << error;
  // A new object starts with counts of zero. Closing the first one again would be no good here, as
  // its hit and miss have already been added to the folder's statistics.
  CompileCache later(dir / "cache");
  // 1 << 20 is 1 MiB, ample for the one entry, while the limit now kept in the folder is too small
  // for it.
  EXPECT_EQ(closeCompileCache(later, uint64_t(1) << 20), "");
  EXPECT_TRUE(fs::exists(entry)) << "the asked limit wins over the folder's";
  EXPECT_EQ(closeCompileCache(later, std::nullopt), "");
  EXPECT_FALSE(fs::exists(entry)) << "without one the folder's holds";
  EXPECT_EQ(readCacheStatistics(dir / "cache").counts, counts) << "a cache that counted nothing adds nothing";

  ASSERT_TRUE(test::writeFile(dir / "cache" / "limit", "lots\n"));
  // The previous close trimmed the entry away, so it has to be stored again before the last check
  // can tell whether it was kept.
  ASSERT_TRUE(later.store(keyFor("a"), objectResult()).stored);
  // An unreadable limit does not stop the close. It falls back to the default and says so in the
  // returned text, which is empty when there is nothing to report.
  EXPECT_EQ(closeCompileCache(later, std::nullopt),
            "the compile cache's limit file " + (dir / "cache" / "limit").string() +
                " does not hold a size; this run kept the cache to 2 GiB");
  EXPECT_TRUE(fs::exists(entry));
}

TEST(CloseCompileCache, LeavesACacheThisRunCannotWriteAlone) {
  TempDir dir;
  CompileCache other(dir / "cache");
  ASSERT_TRUE(other.store(keyFor("a"), objectResult()).stored);
  fs::path entry = other.entryPath(keyFor("a"));
  ASSERT_TRUE(test::writeFile(dir / "file", "not a folder"));
  CompileCache unwritable(dir / "file" / "cache");
  EXPECT_NE(unwritable.store(keyFor("b"), objectResult()).warning, "");
  closeCompileCache(unwritable, 0);
  EXPECT_TRUE(fs::exists(entry));
}

TEST(CompileCacheInventory, CountsTheEntriesAndTheirBytesAndRemovesNothing) {
  TempDir dir;
  CompileCache cache(dir / "cache");
  EXPECT_EQ(cache.inventory().keptEntries, 0u) << "no folder yet";
  ASSERT_TRUE(cache.store(keyFor("a"), objectResult()).stored);
  ASSERT_TRUE(cache.store(keyFor("b"), objectResult()).stored);
  // Lies at the top of the cache folder and not in a two-digit folder, so it must not be taken for
  // an entry.
  ASSERT_TRUE(test::writeFile(dir / "cache" / "limit", "1K\n"));
  CacheTrimResult found = cache.inventory();
  EXPECT_EQ(found.keptEntries, 2u);
  EXPECT_EQ(found.keptBytes, fs::file_size(cache.entryPath(keyFor("a"))) + fs::file_size(cache.entryPath(keyFor("b"))))
      << "entries only: not the limit file";
  EXPECT_EQ(found.removedEntries, 0u);
  EXPECT_TRUE(fs::exists(cache.entryPath(keyFor("a"))));
}

// --- the compile step through the cache ----------------------------------------------

class CachedCompileStep : public LoadedStandin {
 protected:
  void SetUp() override {
    dxc = openDxcContext();
    ASSERT_TRUE(hasCompiler(dxc));
    // The steps are the real ones except for compile, which is replaced so that its calls can be
    // counted and its answers chosen.
    steps = realShaderSteps();
    steps.compile = [this](const DxcContext&, std::string_view hlsl, bool, CompileTarget target) {
      ++compiles;
      if (answer) return answer(hlsl, target);
      // The payload holds the HLSL and the target, so an answer read back for the wrong input
      // would differ. The frame follows the target too, because the cache would refuse the entry
      // on lookup otherwise.
      return objectResult("", std::string(hlsl) + (target == CompileTarget::Dxil ? " dxil" : " spirv"), target);
    };
  }
  void TearDown() override { dxc = DxcContext(); }

  // Goes through the step under test with the fixture's cache. The stage is fixed to pixel, so a
  // key computed by hand needs true as well.
  TimedCompile compile(std::string_view hlsl, CompileTarget target = CompileTarget::Dxil) {
    return compileStep(steps, dxc, hlsl, true, target, &cache);
  }

  TempDir dir;
  // Declared after dir, whose path it needs when it is constructed. "compiler" takes the place of
  // a real identity and goes into the keys, so the tests pass the same text to compileCacheKey.
  CompileCache cache{dir / "cache", "compiler"};
  DxcContext dxc;
  ShaderSteps steps;
  int compiles = 0;
  // While this is empty, compile returns its default object. A test that sets it decides the
  // answer, and the call is counted in either case.
  std::function<CompileResult(std::string_view, CompileTarget)> answer;
};

TEST_F(CachedCompileStep, AMissCompilesAndStoresAndTheNextIsAHit) {
  TimedCompile first = compile(kHlsl);
  EXPECT_EQ(compiles, 1);
  EXPECT_EQ(first.cache, CacheUse::Miss);
  EXPECT_TRUE(fs::exists(cache.entryPath(compileCacheKey(kHlsl, true, CompileTarget::Dxil, "compiler"))))
      << "stored under the key of this compiler";
  TimedCompile second = compile(kHlsl);
  EXPECT_EQ(compiles, 1) << "read back, not compiled";
  expectSameResult(second.result, first.result);
  EXPECT_GT(second.milliseconds, 0.0) << "a hit's time is that of the lookup";
  EXPECT_EQ(second.cache, CacheUse::Hit);

  compile(kHlsl, CompileTarget::Spirv);
  EXPECT_EQ(compiles, 2) << "each target has its own entry";
  EXPECT_EQ(cache.hits(CompileTarget::Dxil), 1u);
  EXPECT_EQ(cache.misses(CompileTarget::Dxil), 1u);
  EXPECT_EQ(cache.misses(CompileTarget::Spirv), 1u);
}

TEST_F(CachedCompileStep, FailuresAreKeptButNotTheToolsOwnTexts) {
  struct Case {
    const char* name;
    std::function<CompileResult(std::string_view, CompileTarget)> answer;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"DXC's failure", [](std::string_view, CompileTarget) { return failureResult(); }, true},
      {"DXC's failure without messages", [](std::string_view, CompileTarget) { return failureResult(""); }, true},
      {"call failed",
       [](std::string_view, CompileTarget) { return failureResult(std::string(kCompileCallFailed)); }, false},
      {"not loaded", [](std::string_view, CompileTarget) { return failureResult(std::string(kDxcNotLoaded)); }, false},
      {"exception", [](std::string_view, CompileTarget) -> CompileResult { throw std::runtime_error("boom"); }, false},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    // Adds the case's name as an HLSL comment, which gives each case its own key. Otherwise the
    // failure kept in the first case would answer all the later ones.
    std::string hlsl = std::string(kHlsl) + "// " + c.name;
    compiles = 0;
    TimedCompile first = compile(hlsl);
    TimedCompile second = compile(hlsl);
    EXPECT_FALSE(first.result.ok) << c.name;
    // Two calls with the same HLSL: a kept failure answers the second, leaving one compile, while
    // the others compile twice. For the exception this also means that the step turns it into a
    // failed result and does not pass it on.
    EXPECT_EQ(compiles, c.kept ? 1 : 2) << c.name;
    expectSameResult(second.result, first.result);
  }
}

TEST_F(CachedCompileStep, AContextWithoutCompilerLeavesTheCacheAlone) {
  // An entry that would be a hit if the step asked the cache. The compile that happens anyway and
  // the counts of zero show that it did not.
  ASSERT_TRUE(cache.store(compileCacheKey(kHlsl, true, CompileTarget::Dxil, "compiler"), objectResult()).stored);
  DxcContext none;
  EXPECT_EQ(compileStep(steps, none, kHlsl, true, CompileTarget::Dxil, &cache).cache, CacheUse::None);
  EXPECT_EQ(compiles, 1);
  EXPECT_EQ(cache.hits(CompileTarget::Dxil) + cache.misses(CompileTarget::Dxil), 0u);
}

TEST_F(CachedCompileStep, WithoutCacheEveryCallCompiles) {
  CompileCache off;
  // A null pointer and a cache without a folder must behave alike, so callers may pass either to
  // do without.
  for (CompileCache* without : {static_cast<CompileCache*>(nullptr), &off}) {
    compiles = 0;
    compileStep(steps, dxc, kHlsl, true, CompileTarget::Dxil, without);
    // The second call is the one to look at, since it would have been a hit if the first had
    // stored its answer.
    EXPECT_EQ(compileStep(steps, dxc, kHlsl, true, CompileTarget::Dxil, without).cache, CacheUse::None);
    EXPECT_EQ(compiles, 2);
  }
}

// --- seeds of the fuzz target -------------------------------------------------------

// Writes the seed corpus of tests/fuzz/cache_entry_fuzz.cpp: an entry of
// each kind and target. Disabled: run it on purpose when the seeds should
// change, with
//   batch_tests --gtest_also_run_disabled_tests --gtest_filter='FuzzCorpus.*'
TEST(FuzzCorpus, DISABLED_WriteCacheEntrySeeds) {
  fs::path folder = fs::path(test::kSourceDir) / "tests/fuzz/corpus/cache_entry_fuzz";
  // Removes the whole folder first, so seeds that are no longer written do not linger. Anything
  // else put there by hand goes too.
  fs::remove_all(folder);
  CompileCacheKey dxil = keyFor(kHlsl, CompileTarget::Dxil);
  CompileCacheKey spirv = keyFor(kHlsl, CompileTarget::Spirv);
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(test::writeFile(folder / name, bytes)) << name;
  };
  write("dxil_object", encodeCacheEntry(dxil, objectResult("standin.hlsl:2:5: warning: standin warning\n")));
  // Has the HLSL as its payload and no messages, so the two object seeds differ in more than their
  // target.
  write("spirv_object", encodeCacheEntry(spirv, objectResult("", kHlsl, CompileTarget::Spirv)));
  write("dxil_failure", encodeCacheEntry(dxil, failureResult()));
  write("spirv_failure", encodeCacheEntry(spirv, failureResult("")));
}

}  // namespace
}  // namespace quillwork
