// The run command after its options: a batch session over the container
// folder, and what a run makes of each container's outcome: its files in the
// output tree and its row of the reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_session.h"
#include "batch/output_tree.h"
#include "batch/shader_steps.h"
#include "driver/run_options.h"

namespace quillwork {

enum class RunFile : size_t;

// One container of a run, as the reports show it. Filled by the worker that
// processed the container; read by the main thread only after every worker
// has been joined.
struct RunEntry {
  std::string name;        // the file's stem; names the output files and the report row
  std::string step = "ok"; // "ok", or the step that failed first: parse, translate, dxil, spirv
  std::string error;       // goes with step; for a compile, the first error line of DXC's messages
  std::string errorGroup;  // error with the path it names left out (ContainerOutcome's); empty if none
  std::string kind;        // "VS" or "PS" once read; empty when reading failed
  uint64_t hlsl = 0;
  uint64_t dxil = 0;
  uint64_t spirv = 0;
  bool signed_ = false;    // `signed` is a keyword
  double translate_ms = 0;
  double dxil_ms = 0;
  double spirv_ms = 0;
  std::string interfaceLine;
  std::string warnings;    // joined by " | "
};

// The batch a run is: its folder, filter, shard, targets and cache.
BatchSettings runBatchSettings(const RunSettings& settings);

// What a run makes of each container's outcome: the entry's fields, and the
// shader's files in the output tree (objects, the failed compiles' HLSL,
// messages and listing, the HLSL and listing asked for). A file that cannot
// be written is said and counted by the tree, and is not there; what an
// earlier run left for a target this run compiles goes, so each such file
// says what this run found (run_files.h). Workers call record at once, each
// for its own entry.
class RunRecorder {
 public:
  RunRecorder(const RunSettings& settings, OutputTree& tree) : settings_(settings), tree_(tree) {}

  void record(RunEntry& entry, const ContainerOutcome& outcome);

 private:
  struct Written;
  bool writeFile(RunFile file, const std::string& name, std::string_view bytes);
  void recordTranslated(RunEntry& entry, const ContainerOutcome& outcome, Written& written);
  void recordCompile(RunEntry& entry, const ShaderContainer& container, const std::string& hlsl,
                     const TimedCompile& compile, Written& written);

  const RunSettings& settings_;
  OutputTree& tree_;
};

// The run after its options were parsed; returns the exit code.
int runPipeline(const RunSettings& settings);

}  // namespace quillwork
