// The pack command: one pack file from a folder of containers, for one
// compile target. Options are parsed without side effects and the worker body
// takes its steps as values, so both can be tested without running the tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/compile_cache.h"
#include "batch/container_listing.h"
#include "batch/progress_line.h"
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

// The outcome of one container.
struct PackItemResult {
  bool ok = false;
  std::string step = "ok";  // or the failed step: parse, translate, dxil, spirv
  std::string error;
  uint64_t key = 0;   // containerHash, once the container was read
  uint8_t stage = 0;  // 0 vertex, 1 pixel
  ShaderInterface shaderInterface;  // once translated
  std::vector<uint8_t> object;      // the compiled object for the target
};

// Reads, hashes, translates and compiles one container file for target. An
// exception out of a step is that step's failure, with the exception's text.
PackItemResult processPackItem(std::span<const uint8_t> bytes, const DxcContext& dxc, CompileTarget target,
                               const ShaderSteps& steps = realShaderSteps(), CompileCache* cache = nullptr);

// "<stem> (<step>): <error>", the error flattened onto one line and the
// control characters of both shown as '?' (consoleSafeText).
std::string packFailureLine(std::string_view stem, const PackItemResult& result);

// What every worker thread of a pack receives, by reference.
struct PackWorkerContext {
  const CompileTarget& target;
  std::atomic<uint64_t>& claimCounter;
  const std::vector<ContainerFile>& containers;  // sorted by path
  std::mutex& mutex;                        // guards failures and builder
  std::atomic<uint64_t>& failed;
  std::vector<std::string>& failures;
  PackBuilder& builder;
  std::atomic<uint64_t>& duplicates;
  const ShaderSteps& steps;
  CompileCache* cache = nullptr;  // compiles go through it when set
  ProgressLine* progress = nullptr;  // the live line when standard error is a terminal
};

// The pack command. Takes the whole argument vector (argv[1] is the command
// word) and returns the process exit code.
int packCommand(int argc, char** argv);

// The thread body: opens this thread's DXC context and packs claimed
// containers until none is left. Every claimed container ends as exactly one
// of an entry, a duplicate or a failure.
void packWorker(PackWorkerContext& context);

}  // namespace quillwork
