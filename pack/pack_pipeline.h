// The pack command after its options: one pack file from a folder of
// containers, for one compile target. The collector takes outcomes from any
// batch session, so it can be tested without running the tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_session.h"
#include "batch/compile_cache.h"
#include "batch/shader_steps.h"
#include "dxc/compile_hlsl.h"
#include "pack/pack_format.h"

namespace quillwork {

struct PackSettings {
  std::string folder;     // the container folder, narrow text as given
  std::string dxcFolder;  // "--dxc"; empty: the system's library search
  std::string outFile;    // "--out"; required
  CompileTarget target = CompileTarget::Spirv;  // "--target"
  uint32_t jobs = 1;      // "--jobs", or the default job count
  CacheSettings cache;    // "--cache", "--no-cache", "--cache-limit"
  bool failOnError = false;  // "--fail-on-error": exit 1 when any shader failed
  bool quiet = false;        // "--quiet": nothing on standard output, no progress
};

// "dxil" or "spv", as the banner names the target.
const char* packTargetWord(CompileTarget target);

// The batch a pack is: its folder in file-name order, its one target and
// its cache; it writes no folder of its own.
BatchSettings packBatchSettings(const PackSettings& settings);

// "<stem> (<step>): <error>", the error flattened onto one line and the
// control characters of both shown as '?' (replaceControlCharacters).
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

// The pack after its options were read; returns the exit code.
int packPipeline(const PackSettings& settings);

}  // namespace quillwork
