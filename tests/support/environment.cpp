/*
 * Changes process-wide settings for tests and puts them back, with separate Windows and POSIX code
 * behind the same functions. ScopedEnvironmentVariable remembers the old value first and makes its
 * changes through setEnvironmentVariable. OneProcessorAffinity keeps the previous mask in saved_,
 * and ok_ tells its destructor whether there is anything to restore.
 */
#include "support/environment.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sched.h>
#endif

namespace quillwork::test {

void setEnvironmentVariable(const char* name, const char* value) {
#if defined(_WIN32)
  // An empty value removes the variable in _putenv_s; tests that need an
  // empty-but-set variable go through a child process's environment instead.
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const char* value) : name_(std::move(name)) {
  // The old value is copied before set() runs, because changing the environment may invalidate the
  // pointer getenv returned. An absent variable leaves saved_ empty, and the destructor then
  // passes null to remove it.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  set(value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  setEnvironmentVariable(name_.c_str(), saved_ ? saved_->c_str() : nullptr);
}

void ScopedEnvironmentVariable::set(const char* value) { setEnvironmentVariable(name_.c_str(), value); }

#if defined(_WIN32)

OneProcessorAffinity::OneProcessorAffinity() {
  DWORD_PTR processMask = 0, systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) || processMask == 0) {
    error_ = "GetProcessAffinityMask failed";
    return;
  }
  saved_[0] = uint64_t(processMask);
  // Keeps only the lowest set bit: for the mask 0b1100, ~mask + 1 ends in 0100, so the AND gives
  // 0b0100.
  DWORD_PTR first = processMask & (~processMask + 1);
  if (!SetProcessAffinityMask(GetCurrentProcess(), first)) {
    error_ = "SetProcessAffinityMask failed";
    return;
  }
  ok_ = true;
}

OneProcessorAffinity::~OneProcessorAffinity() {
  if (ok_) SetProcessAffinityMask(GetCurrentProcess(), DWORD_PTR(saved_[0]));
}

bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

#else

// saved_ holds 16 words of 8 bytes, 128 in all; a larger cpu_set_t would make the memcpy into it
// run past the end.
static_assert(sizeof(cpu_set_t) <= sizeof(uint64_t) * 16);

OneProcessorAffinity::OneProcessorAffinity() {
  cpu_set_t saved;
  if (sched_getaffinity(0, sizeof saved, &saved) != 0) {
    error_ = "sched_getaffinity failed";
    return;
  }
  std::memcpy(saved_, &saved, sizeof saved);
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
    if (CPU_ISSET(cpu, &saved)) first = cpu;
  if (first < 0) {
    error_ = "no processor in the affinity mask";
    return;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    error_ = "sched_setaffinity failed";
    return;
  }
  ok_ = true;
}

OneProcessorAffinity::~OneProcessorAffinity() {
  if (!ok_) return;
  cpu_set_t saved;
  std::memcpy(&saved, saved_, sizeof saved);
  sched_setaffinity(0, sizeof saved, &saved);
}

bool runningUnderWine() { return false; }

#endif

}  // namespace quillwork::test
