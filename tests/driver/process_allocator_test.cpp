// The allocator the build links serves the whole process: the program's own
// allocations and those of DXC, which is loaded at run time and takes malloc
// and operator new from the process. With mimalloc, operator new is the
// program's own (platform/operator_new.cpp), over mimalloc's malloc, so that
// memory running out throws instead of aborting.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "support/dxc_standin.h"
#include "support/process.h"
#include "support/real_dxc.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace quillwork {
namespace {

// "mimalloc", or "system" where the build keeps the C library's (Windows,
// sanitizers, -DQW_MIMALLOC=OFF).
constexpr std::string_view kAllocator = QW_ALLOCATOR;

#if defined(__linux__)

std::string libraryDefining(const char* symbol) {
  Dl_info info{};
  void* address = dlsym(RTLD_DEFAULT, symbol);
  if (!address || !dladdr(address, &info) || !info.dli_fname) return "nothing";
  return info.dli_fname;
}

// The program's own operator new and delete (not a library's), over the
// build's malloc and free.
bool definedByTheProgram(const std::string& library) {
  return library.find("driver_tests") != std::string::npos || library.find("quillwork") != std::string::npos;
}

TEST(ProcessAllocator, ServesTheTestProgram) {
  if (kAllocator == "system") GTEST_SKIP() << "built with the system allocator";
  for (const char* symbol : {"malloc", "free"})
    EXPECT_NE(libraryDefining(symbol).find("lib" + std::string(kAllocator)), std::string::npos) << symbol;
  for (const char* symbol : {"_Znwm", "_ZdlPv"}) EXPECT_TRUE(definedByTheProgram(libraryDefining(symbol))) << symbol;
}

// Where the dynamic linker's account of a run (LD_DEBUG=bindings) says it
// bound DXC's symbol: the library after "to", or "" when it did not bind it.
std::string dxcBinding(const std::string& account, const std::string& symbol) {
  const std::string from = "libdxcompiler.so [0] to ";
  const std::string named = ": normal symbol `" + symbol + "'";
  for (size_t at = account.find(from); at != std::string::npos; at = account.find(from, at + 1)) {
    std::string line = account.substr(at + from.size(), account.find('\n', at) - at - from.size());
    size_t end = line.find(named);
    if (end != std::string::npos) return line.substr(0, end);
  }
  return "";
}

TEST(ProcessAllocator, ServesDxcInQuillwork) {
  if (kAllocator == "system") GTEST_SKIP() << "built with the system allocator";
  std::vector<std::string> folders = {test::kStandinDir};
  if (test::realDxcFolder()) folders.push_back(test::realDxcFolder());
  test::TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "a.hlsl", "float4 main() : SV_Target { return 1; }\n"));
  for (const std::string& folder : folders) {
    test::ProcessOptions options;
    options.env = {{"LD_DEBUG", "bindings"}};
    test::ProcessResult r = test::runQuillwork({"compile", (dir / "a.hlsl").string(), "ps", "--dxc", folder}, options);
    ASSERT_TRUE(r.started);
    ASSERT_NE(dxcBinding(r.err, "malloc"), "") << folder << ": no account of DXC's malloc\n" << r.err.substr(0, 2000);
    // Each of these that the library uses (the stand-in frees nothing).
    for (const char* symbol : {"malloc", "calloc", "realloc", "free"}) {
      std::string library = dxcBinding(r.err, symbol);
      if (!library.empty()) {
        EXPECT_NE(library.find("lib" + std::string(kAllocator)), std::string::npos)
            << folder << ": DXC's " << symbol << " is bound to " << library;
      }
    }
    for (const char* symbol : {"_Znwm", "_ZdlPv"}) {
      std::string library = dxcBinding(r.err, symbol);
      if (!library.empty()) {
        EXPECT_TRUE(definedByTheProgram(library)) << folder << ": DXC's " << symbol << " is bound to " << library;
      }
    }
  }
}

// Memory that cannot be had is std::bad_alloc: mimalloc's own operator new
// would abort the process here. (A sanitizer's allocator, in the builds that
// keep the system one, reports such a size as a fault of its own.)
TEST(ProcessAllocator, OperatorNewThrowsWhenMemoryRunsOut) {
  if (kAllocator == "system") GTEST_SKIP() << "built with the system allocator";
  volatile size_t impossible = SIZE_MAX / 2;
  EXPECT_THROW(static_cast<void>(::operator new(impossible)), std::bad_alloc);
  EXPECT_THROW(static_cast<void>(::operator new(impossible, std::align_val_t(64))), std::bad_alloc);
  EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
}

#else

TEST(ProcessAllocator, KeepsTheSystemOneHere) { EXPECT_EQ(kAllocator, "system"); }

#endif

}  // namespace
}  // namespace quillwork
