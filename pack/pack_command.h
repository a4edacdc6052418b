// The pack command: one pack file from a folder of containers, for one
// compile target. Options are parsed without side effects and the collector
// takes outcomes from any batch session, so both can be tested without
// running the tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_session.h"
#include "batch/compile_cache.h"
#include "batch/shader_steps.h"
#include "dxc/compile_hlsl.h"
#include "pack/pack_format.h"

namespace quillwork {

inline constexpr const char* kPackUsage = "pack <fxo-folder> --dxc <dir> --out <file> [--target dxil|spirv]\n";

struct PackSettings {
  std::string folder;     // the container folder, narrow text as given
  std::string dxcFolder;  // "--dxc"; empty: the system's library search
  std::string outFile;    // "--out"; required
  CompileTarget target = CompileTarget::Spirv;  // "--target"
  uint32_t jobs = 1;      // "--jobs", or the default job count
  CacheSettings cache;    // "--cache", "--no-cache", "--cache-limit"
};

struct PackOptionsResult {
  bool ok = false;
  PackSettings settings;
  std::string message;  // for standard error, line end included; empty when ok
  int exitCode = 0;     // the command's exit code when !ok
};

// args are the arguments after the command word "pack": the folder first,
// then the options. defaultJobs is the job count used without "--jobs".
PackOptionsResult parsePackOptions(std::span<const std::string_view> args, uint32_t defaultJobs);

// "dxil" or "spv", as the banner names the target.
const char* packTargetWord(CompileTarget target);

// The batch a pack is: its folder in file-name order, its one target and
// its cache; it writes no folder of its own.
BatchSettings packBatchSettings(const PackSettings& settings);

// "<stem> (<step>): <error>", the error flattened onto one line and the
// stem's control characters shown as '?' (consoleSafeText).
std::string packFailureLine(std::string_view stem, const ContainerOutcome& outcome);

// What a pack makes of each container's outcome: an entry of the builder, a
// duplicate of one, or a failure line. Workers call record at once; it takes
// the collector's lock for the builder and the failure list.
class PackCollector {
 public:
  explicit PackCollector(PackBuilder& builder) : builder_(builder) {}

  // False when the container failed. The compiled object is moved out of the
  // outcome into the builder.
  bool record(const ContainerFile& file, ContainerOutcome& outcome);

  uint64_t failed() const { return failed_.load(); }
  uint64_t duplicates() const { return duplicates_.load(); }
  // In the order the workers finished their containers.
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  PackBuilder& builder_;
  std::mutex mutex_;  // guards builder_ and failures_
  std::vector<std::string> failures_;
  std::atomic<uint64_t> failed_{0};
  std::atomic<uint64_t> duplicates_{0};
};

// The pack command. Takes the whole argument vector (argv[1] is the command
// word) and returns the process exit code.
int packCommand(int argc, char** argv);

}  // namespace quillwork
