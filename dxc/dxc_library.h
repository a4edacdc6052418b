// Loading DXC at run time, and the per-thread compiler context.
//
// The library is loaded once per process and never unloaded; each worker
// thread then owns one DxcContext (one compiler object) for its whole life,
// because DXC objects must never be shared between threads.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "dxc/dxc_abi.h"

namespace quillwork {

// Owns one reference to a DXC object and releases it on every path out of
// the owner's scope.
template <class T>
class DxcRef {
 public:
  DxcRef() = default;
  explicit DxcRef(T* object) : object_(object) {}
  DxcRef(const DxcRef&) = delete;
  DxcRef& operator=(const DxcRef&) = delete;
  DxcRef(DxcRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  DxcRef& operator=(DxcRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~DxcRef() { reset(); }

  QW_CALLS_INTO_DXC void reset() {
    if (object_) std::exchange(object_, nullptr)->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // The out argument of a DXC call that hands over a new reference.
  void** receive() {
    reset();
    return reinterpret_cast<void**>(&object_);
  }

 private:
  T* object_ = nullptr;
};

// Process-wide, one instance, never freed.
struct DxcLibrary {
  // Null until a load has succeeded. Workers read it without the lock, after
  // the driver's load has finished, hence atomic.
  std::atomic<dxc::DxcCreateInstanceProc> entryPoint{nullptr};
  // "dxcompiler MAJOR.MINOR", plus " commit COUNT HASH" where DXC tells it.
  std::string description;
  std::mutex loadLock;
};

DxcLibrary& dxcLibrary();

// Loads the DXC library from `folder` (see the search in dxc_library.cpp)
// once per process. True if the entry point is (now) known; a library that
// loads but refuses to create a compiler is a failed load. On failure the
// message goes to *error when error is not null: its first line says what
// failed and why ("cannot load <path>: <the system loader's reason>"), the
// lines after it, each indented by two blanks, the files looked for and
// what to give --dxc instead.
bool loadDxc(const std::string& folder, std::string* error);

// A copy of the loaded compiler's description; empty before a load.
std::string dxcDescription();

// One thread's compiler. Moving hands the compiler over; destruction
// releases it.
struct DxcContext {
  DxcRef<dxc::IDxcCompiler3> compiler;
};

// Never fails: without a loaded library, or when DXC refuses to create the
// compiler, the context simply has no compiler.
DxcContext openDxcContext();
bool hasCompiler(const DxcContext& context);

}  // namespace quillwork
