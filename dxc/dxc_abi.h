// Our own declarations of the DirectX Shader Compiler's binary interface.
//
// DXC is loaded at run time and never linked, so nothing here comes from its
// headers: these are the COM-style objects as they sit in memory, written from
// the published layout. Every interface is a struct of pure virtual methods in
// the exact order of DXC's virtual tables; a derived interface continues after
// its base's slots. There is deliberately no virtual destructor anywhere: it
// would add slots that current DXC builds do not have (only Linux builds older
// than 1.7.2212 had them, and those are not supported).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Marks functions that call methods of DXC's objects. Those objects are DXC's
// own classes: their run-time type information (if DXC has any) knows nothing
// of our declarations, so the sanitizers' dynamic-type check on member calls
// would reject every call into a genuine DXC.
#if defined(__GNUC__) || defined(__clang__)
#define QW_CALLS_INTO_DXC __attribute__((no_sanitize("vptr")))
#else
#define QW_CALLS_INTO_DXC
#endif

namespace quillwork::dxc {

// Scalar types as DXC's own builds define them. DXC's Linux adapter maps
// ULONG to unsigned long (8 bytes) and BOOL to a one-byte bool; Windows keeps
// the Win32 types.
using HRESULT = int32_t;
#if defined(_WIN32)
using ULONG = uint32_t;
using BOOL = int;
#else
using ULONG = unsigned long;
using BOOL = bool;
#endif
using UINT32 = uint32_t;
using SIZE_T = size_t;

constexpr HRESULT kSuccess = 0;
constexpr HRESULT kGenericFailure = HRESULT(0x80004005u);  // E_FAIL
constexpr HRESULT kNoInterface = HRESULT(0x80004002u);     // E_NOINTERFACE

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

// Identifiers are compared byte for byte, as COM does.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

namespace detail {

constexpr uint32_t hexDigit(char c) {
  if (c >= '0' && c <= '9') return uint32_t(c - '0');
  if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return uint32_t(c - 'A' + 10);
  throw "not a hexadecimal digit";  // only ever evaluated at compile time
}

constexpr uint32_t hexValue(std::string_view text, size_t at, size_t digits) {
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) value = value * 16 + hexDigit(text[at + i]);
  return value;
}

}  // namespace detail

// Reads the registry form "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee": Data1 = a,
// Data2 = b, Data3 = c, and Data4 holds the bytes of d then e as written. The
// identifiers below are kept in that form so they can be checked against
// DXC's documentation by eye.
consteval GUID guidFromText(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    throw "malformed GUID text";
  GUID guid{};
  guid.Data1 = detail::hexValue(text, 0, 8);
  guid.Data2 = uint16_t(detail::hexValue(text, 9, 4));
  guid.Data3 = uint16_t(detail::hexValue(text, 14, 4));
  guid.Data4[0] = uint8_t(detail::hexValue(text, 19, 2));
  guid.Data4[1] = uint8_t(detail::hexValue(text, 21, 2));
  for (size_t i = 0; i < 6; ++i) guid.Data4[2 + i] = uint8_t(detail::hexValue(text, 24 + 2 * i, 2));
  return guid;
}

inline constexpr GUID CLSID_DxcCompiler = guidFromText("73e22d93-e6ce-47f3-b5bf-f0664f39c1b0");
inline constexpr GUID IID_IDxcCompiler3 = guidFromText("228b4687-5a6a-4730-900c-9702b2203f54");
inline constexpr GUID IID_IDxcResult = guidFromText("58346cda-dde7-4497-9461-6f87af5e0659");
inline constexpr GUID IID_IDxcBlob = guidFromText("8ba5fb08-5195-40e2-ac58-0d989c3a0102");
inline constexpr GUID IID_IDxcBlobUtf8 = guidFromText("3da636c9-ba71-4024-a301-30cbf125305b");
inline constexpr GUID IID_IDxcVersionInfo = guidFromText("b04f5b50-2059-4f12-a8ff-a1e0cde1cc7e");
inline constexpr GUID IID_IDxcVersionInfo2 = guidFromText("fb6904c4-42f0-4b62-9c46-983af7da7c83");

struct DxcBuffer {
  const void* Ptr;
  SIZE_T Size;
  UINT32 Encoding;
};
static_assert(sizeof(void*) != 8 || sizeof(DxcBuffer) == 24);

constexpr UINT32 kEncodingUtf8 = 65001;

enum DXC_OUT_KIND : uint32_t {
  DXC_OUT_NONE = 0,
  DXC_OUT_OBJECT = 1,
  DXC_OUT_ERRORS = 2,
};
static_assert(sizeof(DXC_OUT_KIND) == 4);

// The destructors are protected and non-virtual: objects are freed through
// Release, never deleted through an interface pointer, and a virtual
// destructor would shift every slot after Release.
struct IUnknown {
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IDxcBlob : IUnknown {
  virtual void* GetBufferPointer() = 0;
  virtual SIZE_T GetBufferSize() = 0;

 protected:
  ~IDxcBlob() = default;
};

struct IDxcBlobEncoding : IDxcBlob {
  virtual HRESULT GetEncoding(BOOL* known, UINT32* codePage) = 0;

 protected:
  ~IDxcBlobEncoding() = default;
};

struct IDxcBlobUtf8 : IDxcBlobEncoding {
  virtual const char* GetStringPointer() = 0;
  // Bytes, without the terminating zero.
  virtual SIZE_T GetStringLength() = 0;

 protected:
  ~IDxcBlobUtf8() = default;
};

struct IDxcOperationResult : IUnknown {
  virtual HRESULT GetStatus(HRESULT* status) = 0;
  virtual HRESULT GetResult(IDxcBlob** out) = 0;
  virtual HRESULT GetErrorBuffer(IDxcBlobEncoding** out) = 0;

 protected:
  ~IDxcOperationResult() = default;
};

struct IDxcResult : IDxcOperationResult {
  virtual BOOL HasOutput(DXC_OUT_KIND kind) = 0;
  // outputName may be null; DXC then hands out no name object.
  virtual HRESULT GetOutput(DXC_OUT_KIND kind, const GUID& iid, void** out, void** outputName) = 0;
  virtual UINT32 GetNumOutputs() = 0;
  virtual DXC_OUT_KIND GetOutputByIndex(UINT32 index) = 0;
  virtual DXC_OUT_KIND PrimaryOutput() = 0;

 protected:
  ~IDxcResult() = default;
};

struct IDxcCompiler3 : IUnknown {
  virtual HRESULT Compile(const DxcBuffer* source, const wchar_t** arguments, UINT32 argumentCount,
                          void* includeHandler, const GUID& iid, void** result) = 0;
  virtual HRESULT Disassemble(const DxcBuffer* object, const GUID& iid, void** result) = 0;

 protected:
  ~IDxcCompiler3() = default;
};

struct IDxcVersionInfo : IUnknown {
  virtual HRESULT GetVersion(UINT32* major, UINT32* minor) = 0;
  virtual HRESULT GetFlags(UINT32* flags) = 0;

 protected:
  ~IDxcVersionInfo() = default;
};

struct IDxcVersionInfo2 : IDxcVersionInfo {
  // The hash text comes from DXC's task allocator (CoTaskMemAlloc on Windows,
  // malloc on Linux); the caller frees it.
  virtual HRESULT GetCommitInfo(UINT32* commitCount, char** commitHash) = 0;

 protected:
  ~IDxcVersionInfo2() = default;
};

// The library's one export.
using DxcCreateInstanceProc = HRESULT (*)(const GUID& clsid, const GUID& iid, void** out);

}  // namespace quillwork::dxc
