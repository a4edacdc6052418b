// The run command after its options: preparation on the main thread, the
// per-container work of the worker threads, and the per-shader output tree.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "batch/compile_cache.h"
#include "batch/progress_line.h"
#include "batch/shader_steps.h"
#include "driver/run_options.h"
#include "dxc/dxc_library.h"

namespace quillwork {

// One container of a run. Filled by exactly one worker; read by the main
// thread only after every worker has been joined.
struct RunEntry {
  std::filesystem::path path;
  std::string name;         // the file's stem; names the output files and the report row
  std::string stage = "ok"; // "ok", or the step that failed first: parse, translate, dxil, spirv
  std::string error;        // goes with stage
  std::string errorGroup;   // error with the path it names left out (FileRead::errorGroup); empty if none
  std::string kind;         // "VS" or "PS" once read; empty when reading failed
  uint64_t hlsl = 0;
  uint64_t dxil = 0;
  uint64_t spirv = 0;
  bool signed_ = false;     // `signed` is a keyword
  double translate_ms = 0;
  double dxil_ms = 0;
  double spirv_ms = 0;
  std::string interfaceLine;
  std::string warnings;     // joined by " | "
};

// What every worker thread of a run receives, by reference.
struct RunWorkerContext {
  std::atomic<uint64_t>& claimCounter;
  std::vector<RunEntry>& entries;
  std::atomic<uint64_t>& completed;
  const bool& writeHlsl;
  const std::filesystem::path& outFolder;
  const bool& dxil;
  const bool& spirv;
  // Per-shader files that could not be written; any makes the run end with 1.
  std::atomic<uint64_t>& writeFailures;
  const ShaderSteps& steps;
  CompileCache* cache = nullptr;  // compiles go through it when set
  bool writeAsm = false;              // "--asm": every read container's listing into "asm"
  ProgressLine* progress = nullptr;  // the live line when standard error is a terminal
};

// The file in the output folder whose lock says a run is writing into the
// folder; it exists while the run does. A second run into the folder stops
// with "another run is writing into <folder>".
inline constexpr std::string_view kRunLockFileName = ".quillwork.lock";

// The run after its options were parsed; returns the exit code.
int runPipeline(const RunSettings& settings);

// The thread body: opens this thread's DXC context and processes claimed
// entries until none is left.
void runWorker(RunWorkerContext& context);

// Processes one claimed entry with the given compiler context.
void processRunEntry(RunWorkerContext& context, RunEntry& entry, const DxcContext& dxc);

}  // namespace quillwork
