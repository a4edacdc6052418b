// A stand-in for DXC's compiler library, for tests.
//
// It implements the same binary interface as the real library (one export,
// DxcCreateInstance, handing out IDxcCompiler3 and its result objects), built
// from quillwork's own declarations, so the loader and the compile calls can be
// exercised where no DXC is installed. It does not compile anything: what a
// Compile call returns is chosen by the test through markers in the source
// text, a comment line such as
//
//   //standin: warn noobject
//
// with these words:
//   fail         status failure with an error message
//   quietfail    status failure with an empty message
//   warn         a warning message (combines with the others)
//   noerrors     no error output at all (a real DXC always has one)
//   noobject     success without an object output
//   emptyobject  success with an object of zero bytes
//   unsigned     a DXIL container whose hash is all zero
//   callfail     the Compile call itself fails
//   noresult     the Compile call succeeds but hands back no result object
// A word prefixed with "dxil-" or "spirv-" (dxil-fail, spirv-quietfail)
// applies only to compiles for that target, so one source can fail one
// target and pass the other.
// Without markers the compile succeeds with a signed DXIL container, or with
// a SPIR-V module when "-spirv" is among the arguments, each carrying the
// source (support/standin_objects.h), and a clean (empty) error output, as a
// real DXC reports it.
//
// Each Compile call is recorded (arguments, source size and encoding, include
// handler) for StandinLastCall and, when QW_STANDIN_LOG names a file, into that
// file, so tests can check the exact argument lists.
//
// Two more environment variables serve tests and benchmarks of work that is
// not repeated:
//   QW_STANDIN_JOURNAL  a file that gets one line appended per Compile call,
//                       "TARGET PROFILE SIZE HASH" (target dxil or spirv, the
//                       profile argument, the source size and a 64-bit FNV-1a
//                       hash of the source in hexadecimal), so a test can count
//                       the compiles of a whole run, across threads and
//                       processes.
//   QW_STANDIN_COMPILE_MS  milliseconds each Compile call spends (sleeping)
//                       before it answers, as a real compile takes its time.
//   QW_STANDIN_HOLD     a file: while it exists (for at most a minute), each
//                       Compile call waits before it answers, after its
//                       journal line; a test waits for that line, changes
//                       the world at that known point of a run, and removes
//                       the file to let the run go on.
//
// The library variants are separate builds:
//   QW_STANDIN_NO_VERSION    the compiler has no version interfaces
//   QW_STANDIN_VERSION_ONLY  IDxcVersionInfo but not IDxcVersionInfo2
//   QW_STANDIN_REFUSE        DxcCreateInstance refuses to create anything
//   QW_STANDIN_NO_EXPORT     the library lacks the DxcCreateInstance export

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "dxc/dxc_abi.h"
#include "tests/support/standin_objects.h"

#if defined(_WIN32)
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
extern "C" __declspec(dllimport) void* __stdcall CoTaskMemAlloc(size_t size);
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace quillwork::standin {
namespace {

using namespace quillwork::dxc;

constexpr UINT32 kMajor = 1;
constexpr UINT32 kMinor = 9;
constexpr UINT32 kCommitCount = 4242;
constexpr const char* kCommitHash = "c0ffee42";

std::atomic<int> liveObjects{0};

std::mutex lastCallLock;
std::string lastCall;

// Counts every object alive, so tests can tell that the caller released all
// it was handed.
class Counted {
 public:
  Counted() { ++liveObjects; }
  ~Counted() { --liveObjects; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 protected:
  ULONG addReference() { return ULONG(++references_); }
  ULONG dropReference() { return ULONG(--references_); }

 private:
  std::atomic<long> references_{1};
};

class Blob final : public IDxcBlobUtf8, Counted {
 public:
  Blob(std::vector<char> bytes, bool isText) : bytes_(std::move(bytes)), isText_(isText) {
    // DXC keeps a terminating zero after text, outside the string length.
    if (isText_) bytes_.push_back('\0');
  }

  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return kGenericFailure;
    *out = nullptr;
    if (!(iid == IID_IDxcBlob || (isText_ && iid == IID_IDxcBlobUtf8))) return kNoInterface;
    AddRef();
    *out = static_cast<IDxcBlobUtf8*>(this);
    return kSuccess;
  }
  ULONG AddRef() override { return addReference(); }
  ULONG Release() override {
    ULONG left = dropReference();
    if (left == 0) delete this;
    return left;
  }

  void* GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  SIZE_T GetBufferSize() override { return bytes_.size(); }
  HRESULT GetEncoding(BOOL* known, UINT32* codePage) override {
    if (known) *known = isText_;
    if (codePage) *codePage = isText_ ? kEncodingUtf8 : 0;
    return kSuccess;
  }
  // An empty text has no pointer at all: a caller that does not check the
  // length first reads through null.
  const char* GetStringPointer() override { return textLength() == 0 ? nullptr : bytes_.data(); }
  SIZE_T GetStringLength() override { return textLength(); }

 private:
  size_t textLength() const { return isText_ ? bytes_.size() - 1 : 0; }

  std::vector<char> bytes_;
  bool isText_;
};

// Hands out a new reference to blob as the interface iid names.
HRESULT handOut(Blob* blob, const GUID& iid, void** out) {
  if (!out) return kGenericFailure;
  *out = nullptr;
  if (!blob) return kGenericFailure;
  return blob->QueryInterface(iid, out);
}

class Result final : public IDxcResult, Counted {
 public:
  Result(HRESULT status, Blob* errors, Blob* object) : status_(status), errors_(errors), object_(object) {}
  ~Result() {
    if (errors_) errors_->Release();
    if (object_) object_->Release();
  }

  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return kGenericFailure;
    *out = nullptr;
    if (!(iid == IID_IDxcResult)) return kNoInterface;
    AddRef();
    *out = static_cast<IDxcResult*>(this);
    return kSuccess;
  }
  ULONG AddRef() override { return addReference(); }
  ULONG Release() override {
    ULONG left = dropReference();
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetStatus(HRESULT* status) override {
    if (!status) return kGenericFailure;
    *status = status_;
    return kSuccess;
  }
  HRESULT GetResult(IDxcBlob** out) override { return handOut(object_, IID_IDxcBlob, reinterpret_cast<void**>(out)); }
  HRESULT GetErrorBuffer(IDxcBlobEncoding** out) override {
    return handOut(errors_, IID_IDxcBlob, reinterpret_cast<void**>(out));
  }
  BOOL HasOutput(DXC_OUT_KIND kind) override {
    if (kind == DXC_OUT_ERRORS) return errors_ != nullptr;
    if (kind == DXC_OUT_OBJECT) return object_ != nullptr;
    return false;
  }
  HRESULT GetOutput(DXC_OUT_KIND kind, const GUID& iid, void** out, void** outputName) override {
    if (outputName) *outputName = nullptr;
    if (kind == DXC_OUT_ERRORS) return handOut(errors_, iid, out);
    if (kind == DXC_OUT_OBJECT) return handOut(object_, iid, out);
    if (out) *out = nullptr;
    return kGenericFailure;
  }
  UINT32 GetNumOutputs() override { return UINT32(errors_ != nullptr) + UINT32(object_ != nullptr); }
  DXC_OUT_KIND GetOutputByIndex(UINT32 index) override {
    if (object_ && index == 0) return DXC_OUT_OBJECT;
    if (errors_ && index == UINT32(object_ != nullptr)) return DXC_OUT_ERRORS;
    return DXC_OUT_NONE;
  }
  DXC_OUT_KIND PrimaryOutput() override { return object_ ? DXC_OUT_OBJECT : DXC_OUT_NONE; }

 private:
  HRESULT status_;
  Blob* errors_;
  Blob* object_;
};

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(*text < 128 ? char(*text) : '?');
  return out;
}

struct Markers {
  std::vector<std::string> words;
  bool has(std::string_view word) const {
    for (const std::string& w : words)
      if (w == word) return true;
    return false;
  }
};

Markers readMarkers(std::string_view source, bool spirv) {
  Markers markers;
  constexpr std::string_view kDxilPrefix = "dxil-";
  constexpr std::string_view kSpirvPrefix = "spirv-";
  constexpr std::string_view kTag = "//standin:";
  for (size_t at = source.find(kTag); at != std::string_view::npos; at = source.find(kTag, at + 1)) {
    size_t end = source.find('\n', at);
    std::string_view line = source.substr(at + kTag.size(), end == std::string_view::npos ? end : end - at - kTag.size());
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      std::string_view word = line.substr(start, i - start);
      if (word.substr(0, kDxilPrefix.size()) == kDxilPrefix) {
        if (spirv) continue;
        word.remove_prefix(kDxilPrefix.size());
      } else if (word.substr(0, kSpirvPrefix.size()) == kSpirvPrefix) {
        if (!spirv) continue;
        word.remove_prefix(kSpirvPrefix.size());
      }
      if (!word.empty()) markers.words.emplace_back(word);
    }
  }
  return markers;
}

void record(const DxcBuffer* source, const wchar_t** arguments, UINT32 count, void* includeHandler) {
  std::string text;
  for (UINT32 i = 0; i < count; ++i) text += "arg " + narrow(arguments[i]) + "\n";
  text += "source " + std::to_string(source ? source->Size : 0) + " encoding " +
          std::to_string(source ? source->Encoding : 0) + "\n";
  text += std::string("include ") + (includeHandler ? "given" : "none") + "\n";
  {
    std::lock_guard lock(lastCallLock);
    lastCall = text;
  }
  if (const char* logPath = std::getenv("QW_STANDIN_LOG")) {
    if (std::FILE* log = std::fopen(logPath, "wb")) {
      std::fwrite(text.data(), 1, text.size(), log);
      std::fclose(log);
    }
  }
}

std::mutex journalLock;

uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : text) {
    hash ^= uint8_t(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// One write per line in append mode, so lines from several processes
// sharing the journal do not mix.
void journal(std::string_view source, bool spirv, const wchar_t** arguments, UINT32 count) {
  const char* journalPath = std::getenv("QW_STANDIN_JOURNAL");
  if (!journalPath || !*journalPath) return;
  char line[160];
  int length = std::snprintf(line, sizeof line, "%s %s %zu %016llx\n", spirv ? "spirv" : "dxil",
                             count > 1 ? narrow(arguments[1]).c_str() : "-", source.size(),
                             static_cast<unsigned long long>(fnv1a(source)));
  if (length <= 0 || size_t(length) >= sizeof line) return;
  std::lock_guard lock(journalLock);
  if (std::FILE* file = std::fopen(journalPath, "ab")) {
    std::fwrite(line, 1, size_t(length), file);
    std::fclose(file);
  }
}

void holdWhileMarked() {
  const char* hold = std::getenv("QW_STANDIN_HOLD");
  if (!hold || !*hold) return;
  // Looked at without opening it: Windows would not let the test remove a
  // file the stand-in has open.
  for (int wait = 0; wait < 6000; ++wait) {
    std::error_code code;
    if (!std::filesystem::exists(hold, code)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void spendCompileTime() {
  const char* milliseconds = std::getenv("QW_STANDIN_COMPILE_MS");
  if (!milliseconds || !*milliseconds) return;
  double value = std::strtod(milliseconds, nullptr);
  if (value > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(value));
}

// The objects are the smallest well-framed ones of their kind, carrying the
// source, so tests can see that the object passed through unchanged
// (support/standin_objects.h).
std::vector<char> objectBytes(std::string_view source, bool spirv, bool isSigned) {
  std::vector<uint8_t> bytes =
      spirv ? test::standinSpirvModule(source) : test::standinDxilObject(source, isSigned);
  return std::vector<char>(bytes.begin(), bytes.end());
}

std::vector<char> textBytes(std::string_view text) { return std::vector<char>(text.begin(), text.end()); }

class Compiler final : public IDxcCompiler3, public IDxcVersionInfo2, Counted {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return kGenericFailure;
    *out = nullptr;
    if (iid == IID_IDxcCompiler3) {
      *out = static_cast<IDxcCompiler3*>(this);
#if !defined(QW_STANDIN_NO_VERSION)
    } else if (iid == IID_IDxcVersionInfo) {
      *out = static_cast<IDxcVersionInfo*>(this);
#if !defined(QW_STANDIN_VERSION_ONLY)
    } else if (iid == IID_IDxcVersionInfo2) {
      *out = static_cast<IDxcVersionInfo2*>(this);
#endif
#endif
    } else {
      return kNoInterface;
    }
    AddRef();
    return kSuccess;
  }
  ULONG AddRef() override { return addReference(); }
  ULONG Release() override {
    ULONG left = dropReference();
    if (left == 0) delete this;
    return left;
  }

  HRESULT Compile(const DxcBuffer* source, const wchar_t** arguments, UINT32 count, void* includeHandler,
                  const GUID& iid, void** out) override {
    record(source, arguments, count, includeHandler);
    if (!out) return kGenericFailure;
    *out = nullptr;
    if (!(iid == IID_IDxcResult)) return kNoInterface;
    std::string_view text;
    if (source && source->Ptr) text = std::string_view(static_cast<const char*>(source->Ptr), source->Size);
    bool spirv = false;
    for (UINT32 i = 0; i < count; ++i) spirv = spirv || narrow(arguments[i]) == "-spirv";
    journal(text, spirv, arguments, count);
    holdWhileMarked();
    spendCompileTime();
    Markers markers = readMarkers(text, spirv);
    if (markers.has("callfail")) return kGenericFailure;
    if (markers.has("noresult")) return kSuccess;

    std::string messages;
    if (markers.has("warn")) messages += "standin.hlsl:2:5: warning: standin warning\n";
    if (markers.has("fail")) messages += "standin.hlsl:3:1: error: standin error\n";
    bool failed = markers.has("fail") || markers.has("quietfail");

    Blob* errors = markers.has("noerrors") ? nullptr : new Blob(textBytes(messages), true);
    Blob* object = nullptr;
    if (!failed && !markers.has("noobject")) {
      std::vector<char> bytes;
      if (!markers.has("emptyobject")) bytes = objectBytes(text, spirv, !markers.has("unsigned"));
      object = new Blob(std::move(bytes), false);
    }
    *out = static_cast<IDxcResult*>(new Result(failed ? kGenericFailure : kSuccess, errors, object));
    return kSuccess;
  }
  HRESULT Disassemble(const DxcBuffer*, const GUID&, void** out) override {
    if (out) *out = nullptr;
    return kGenericFailure;
  }

  HRESULT GetVersion(UINT32* major, UINT32* minor) override {
    if (!major || !minor) return kGenericFailure;
    *major = kMajor;
    *minor = kMinor;
    return kSuccess;
  }
  HRESULT GetFlags(UINT32* flags) override {
    if (!flags) return kGenericFailure;
    *flags = 0;
    return kSuccess;
  }
  // The hash comes from the task allocator, as DXC's does; the caller frees it.
  HRESULT GetCommitInfo(UINT32* commitCount, char** commitHash) override {
    if (!commitCount || !commitHash) return kGenericFailure;
    size_t size = std::strlen(kCommitHash) + 1;
#if defined(_WIN32)
    char* hash = static_cast<char*>(CoTaskMemAlloc(size));
#else
    char* hash = static_cast<char*>(std::malloc(size));
#endif
    if (!hash) return kGenericFailure;
    std::memcpy(hash, kCommitHash, size);
    *commitCount = kCommitCount;
    *commitHash = hash;
    return kSuccess;
  }
};

}  // namespace
}  // namespace quillwork::standin

#if !defined(QW_STANDIN_NO_EXPORT)
STANDIN_EXPORT quillwork::dxc::HRESULT DxcCreateInstance(const quillwork::dxc::GUID& clsid,
                                                         const quillwork::dxc::GUID& iid, void** out) {
  using namespace quillwork::dxc;
  if (!out) return kGenericFailure;
  *out = nullptr;
#if defined(QW_STANDIN_REFUSE)
  (void)clsid;
  (void)iid;
  return kGenericFailure;
#else
  if (!(clsid == CLSID_DxcCompiler)) return kGenericFailure;
  auto* compiler = new quillwork::standin::Compiler;
  HRESULT status = compiler->QueryInterface(iid, out);
  compiler->Release();
  return status;
#endif
}
#endif

// Test hooks: the number of objects not yet released, and the record of the
// last Compile call.
STANDIN_EXPORT int StandinLiveObjects() { return quillwork::standin::liveObjects.load(); }

STANDIN_EXPORT const char* StandinLastCall() {
  static thread_local std::string copy;
  std::lock_guard lock(quillwork::standin::lastCallLock);
  copy = quillwork::standin::lastCall;
  return copy.c_str();
}
