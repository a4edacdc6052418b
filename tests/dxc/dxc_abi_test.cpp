// Our DXC declarations against the published layout. The stand-in library is
// built from the same declarations, so a slot in the wrong place would go
// unnoticed there; these tests check the layout on its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dxc/dxc_abi.h"

namespace quillwork {
namespace {

using namespace dxc;

// Checks the DXC declarations without loading a library: identifiers against their text and raw
// bytes, structures against fixed sizes and offsets, and interface methods against virtual table
// slots. Identifiers are turned into lower-case registry text here, with the first two bytes of
// Data4 forming a group of their own. For the slots, a hand-built object poses as each interface,
// and the function reached through its table stores a number in a shared variable that the test
// then reads.
std::string guidText(const GUID& guid) {
  return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", guid.Data1, guid.Data2,
                     guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                     guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

TEST(DxcAbi, IdentifiersMatchTheirRegistryText) {
  // Holds a reference, so the declared identifier itself is read and not a copy.
  struct Case {
    const GUID& guid;
    const char* text;
  };
  const Case cases[] = {
      {CLSID_DxcCompiler, "73e22d93-e6ce-47f3-b5bf-f0664f39c1b0"},
      {IID_IDxcCompiler3, "228b4687-5a6a-4730-900c-9702b2203f54"},
      {IID_IDxcResult, "58346cda-dde7-4497-9461-6f87af5e0659"},
      {IID_IDxcBlob, "8ba5fb08-5195-40e2-ac58-0d989c3a0102"},
      {IID_IDxcBlobUtf8, "3da636c9-ba71-4024-a301-30cbf125305b"},
      {IID_IDxcVersionInfo, "b04f5b50-2059-4f12-a8ff-a1e0cde1cc7e"},
      {IID_IDxcVersionInfo2, "fb6904c4-42f0-4b62-9c46-983af7da7c83"},
  };
  for (const Case& c : cases) EXPECT_EQ(guidText(c.guid), c.text);
}

TEST(DxcAbi, IdentifierBytesAreLittleEndianFieldsThenDataBytesAsWritten) {
  // Data1 is 8ba5fb08 and is stored as 08 fb a5 8b; 5195 becomes 95 51 and 40e2 becomes e2 40. The
  // eight bytes of Data4 have no byte order and stay as written. This holds on a little-endian
  // machine.
  const uint8_t expected[16] = {0x08, 0xfb, 0xa5, 0x8b, 0x95, 0x51, 0xe2, 0x40,
                                0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02};
  EXPECT_EQ(std::memcmp(&IID_IDxcBlob, expected, 16), 0);
}

TEST(DxcAbi, PlainStructuresHaveTheirPublishedSizes) {
  EXPECT_EQ(sizeof(GUID), 16u);
  // With 8-byte pointers the pointer and size take 16 bytes and the encoding 4, padded to 24 for
  // alignment. With 4-byte pointers the three fields make 12 and need no padding.
  EXPECT_EQ(sizeof(DxcBuffer), sizeof(void*) == 8 ? 24u : 12u);
  EXPECT_EQ(offsetof(DxcBuffer, Size), sizeof(void*));
  EXPECT_EQ(offsetof(DxcBuffer, Encoding), 2 * sizeof(void*));
  EXPECT_EQ(sizeof(DXC_OUT_KIND), 4u);
  EXPECT_EQ(int(DXC_OUT_OBJECT), 1);
  EXPECT_EQ(int(DXC_OUT_ERRORS), 2);
#if defined(_WIN32)
  EXPECT_EQ(sizeof(BOOL), 4u);
  EXPECT_EQ(sizeof(ULONG), 4u);
#else
  // Outside Windows BOOL is a one-byte type and ULONG follows the platform's unsigned long, so
  // neither may be assumed to have its Windows width.
  EXPECT_EQ(sizeof(BOOL), 1u);
  EXPECT_EQ(sizeof(ULONG), sizeof(unsigned long));
#endif
  // Failure codes have the top bit set and are negative as a signed HRESULT, so they are compared
  // as unsigned values.
  EXPECT_EQ(uint32_t(kGenericFailure), 0x80004005u);
  EXPECT_EQ(uint32_t(kNoInterface), 0x80004002u);
}

// An object laid out as a C++ object with a virtual table, whose every slot
// records its own number. Calling an interface method on it shows which slot
// our declaration uses. The two words before the slots stand where the
// compiler keeps the offset-to-top and type information. Like a real DXC
// object it has no type information of ours, hence QW_CALLS_INTO_DXC.
int calledSlot = -1;

// Each slot number gives a separate function, which is how a call can be told apart. The arguments
// are ignored and nothing is written through the out pointers.
template <int N>
uintptr_t recordSlot(void*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  calledSlot = N;
  return 0;
}

// The table pointer must stay the first member, because a call through an interface reads it from
// the start of the object. It points into the object's own table, so a copied probe would still
// use the table of the original; pass probes by reference.
struct SlotProbe {
  SlotProbe() {
    table[0] = nullptr;
    table[1] = nullptr;
    fill(std::make_integer_sequence<int, 12>());
    // Skips the two leading words, so slot 0 is table[2] and slot 10 is table[12].
    vptr = &table[2];
  }
  // Expands to one assignment for each number from 0 to 11, storing the matching function at
  // table[2 + N].
  template <int... N>
  void fill(std::integer_sequence<int, N...>) {
    ((table[2 + N] = reinterpret_cast<void*>(&recordSlot<N>)), ...);
  }
  template <class T>
  T* as() {
    return reinterpret_cast<T*>(this);
  }

  void** vptr;
  // Two leading words plus 12 slots. The highest slot tested is 10; a method beyond slot 11 needs
  // both this size and the sequence in the constructor to grow.
  void* table[14];
};

struct SlotCase {
  const char* method;
  int slot;
  std::function<void(SlotProbe&)> call;
};

// Resetting to -1 first keeps a call that reaches no recording function from passing with the
// number of the case before it.
int slotOf(const SlotCase& c) {
  SlotProbe probe;
  calledSlot = -1;
  c.call(probe);
  return calledSlot;
}

TEST(DxcAbi, EveryMethodSitsInItsPublishedSlot) {
  // These variables exist to give the calls valid arguments; their values are not checked
  // afterwards.
  GUID iid{};
  void* out = nullptr;
  HRESULT status = 0;
  UINT32 number = 0;
  BOOL flag{};
  char* text = nullptr;
  DxcBuffer buffer{};
  // A derived interface continues the numbering of its base: IUnknown takes 0 to 2, IDxcBlob 3 and
  // 4, IDxcBlobEncoding 5, IDxcBlobUtf8 6 and 7. Some inherited methods are called again through
  // the derived type, such as Release at 2, to show that they keep their slot.
  const SlotCase cases[] = {
      {"IUnknown::QueryInterface", 0, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IUnknown>()->QueryInterface(iid, &out); }},
      {"IUnknown::AddRef", 1, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IUnknown>()->AddRef(); }},
      {"IUnknown::Release", 2, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IUnknown>()->Release(); }},
      {"IDxcBlob::GetBufferPointer", 3, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcBlob>()->GetBufferPointer(); }},
      {"IDxcBlob::GetBufferSize", 4, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcBlob>()->GetBufferSize(); }},
      {"IDxcBlobEncoding::GetEncoding", 5, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcBlobEncoding>()->GetEncoding(&flag, &number); }},
      {"IDxcBlobUtf8::GetStringPointer", 6, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcBlobUtf8>()->GetStringPointer(); }},
      {"IDxcBlobUtf8::GetStringLength", 7, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcBlobUtf8>()->GetStringLength(); }},
      {"IDxcBlobUtf8::Release", 2, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcBlobUtf8>()->Release(); }},
      {"IDxcOperationResult::GetStatus", 3, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcOperationResult>()->GetStatus(&status); }},
      {"IDxcOperationResult::GetResult", 4, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcOperationResult>()->GetResult(nullptr); }},
      {"IDxcOperationResult::GetErrorBuffer", 5,
       [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcOperationResult>()->GetErrorBuffer(nullptr); }},
      {"IDxcResult::GetStatus", 3, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcResult>()->GetStatus(&status); }},
      {"IDxcResult::HasOutput", 6, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcResult>()->HasOutput(DXC_OUT_ERRORS); }},
      {"IDxcResult::GetOutput", 7,
       [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcResult>()->GetOutput(DXC_OUT_OBJECT, iid, &out, nullptr); }},
      {"IDxcResult::GetNumOutputs", 8, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcResult>()->GetNumOutputs(); }},
      {"IDxcResult::GetOutputByIndex", 9, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcResult>()->GetOutputByIndex(0); }},
      {"IDxcResult::PrimaryOutput", 10, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcResult>()->PrimaryOutput(); }},
      {"IDxcCompiler3::Compile", 3,
       [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcCompiler3>()->Compile(&buffer, nullptr, 0, nullptr, iid, &out); }},
      {"IDxcCompiler3::Disassemble", 4, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcCompiler3>()->Disassemble(&buffer, iid, &out); }},
      {"IDxcVersionInfo::GetVersion", 3, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcVersionInfo>()->GetVersion(&number, &number); }},
      {"IDxcVersionInfo::GetFlags", 4, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcVersionInfo>()->GetFlags(&number); }},
      {"IDxcVersionInfo2::GetVersion", 3, [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcVersionInfo2>()->GetVersion(&number, &number); }},
      {"IDxcVersionInfo2::GetCommitInfo", 5,
       [&](SlotProbe& p) QW_CALLS_INTO_DXC { p.as<IDxcVersionInfo2>()->GetCommitInfo(&number, &text); }},
  };
  for (const SlotCase& c : cases) EXPECT_EQ(slotOf(c), c.slot) << c.method;
}

}  // namespace
}  // namespace quillwork
