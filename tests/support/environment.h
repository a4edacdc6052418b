// Process-wide settings a test changes for a while and puts back: an
// environment variable, the processors the process may run on. Also tells
// whether the tests run under Wine, for the few that cannot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillwork::test {

// Sets (or, with null, removes) a variable of this process's environment as
// the C runtime's getenv sees it.
void setEnvironmentVariable(const char* name, const char* value);

// Sets a variable for the life of the object and restores its old value
// (or its absence) afterwards.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const char* value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
  void set(const char* value);

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Restricts the calling thread to the first processor it may run on, and
// lifts the restriction when it dies. Linux keeps affinity per thread (and
// the tool reads the calling thread's); Windows keeps it per process, so
// there the whole process is restricted (SetProcessAffinityMask). ok() is
// false when the platform refused.
class OneProcessorAffinity {
 public:
  OneProcessorAffinity();
  ~OneProcessorAffinity();
  OneProcessorAffinity(const OneProcessorAffinity&) = delete;
  OneProcessorAffinity& operator=(const OneProcessorAffinity&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = false;
  std::string error_;
  uint64_t saved_[16] = {};  // the previous mask, as the platform stores it
};

// True when this Windows program runs under Wine (ntdll exports
// wine_get_version there); always false elsewhere.
bool runningUnderWine();

}  // namespace quillwork::test
