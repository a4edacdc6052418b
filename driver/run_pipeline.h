// The run command after its options: a batch session over the container
// folder, and what a run makes of each container's outcome: its files in the
// output tree and its row of the reports.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_session.h"
#include "batch/output_files.h"
#include "batch/shader_steps.h"
#include "driver/run_options.h"

namespace quillwork {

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
  // What the compile cache did for each target's compile (by CompileTarget):
  // the page shows a hit's time as the reading it was, not as a compile.
  std::array<CacheUse, 2> cache{};
};

// The batch a run is: its folder, filter, targets, cache and output folder
// with the subfolders the settings ask for.
BatchSettings runBatchSettings(const RunSettings& settings);

// Where a message for standard error goes (without its line end).
using MessageSink = std::function<void(std::string_view)>;

// What a run makes of each container's outcome: the entry's fields, and the
// shader's files in the output tree (objects, the failed compiles' HLSL,
// messages and listing, the HLSL and listing asked for). A file that cannot
// be written is named through the sink and counted, and is not there; what an
// earlier run left for a target this run compiles goes, so each such file
// says what this run found. Workers call record at once, each for its own
// entry.
class RunRecorder {
 public:
  RunRecorder(const RunSettings& settings, MessageSink message);

  void record(RunEntry& entry, const ContainerOutcome& outcome);

  // Files that could not be written; any makes the run end with 1.
  uint64_t writeFailures() const { return writeFailures_.load(); }

 private:
  struct Written;
  template <typename Bytes>
  bool writeFile(const std::filesystem::path& path, const Bytes& bytes);
  bool writeObject(size_t target, const std::string& name, std::span<const uint8_t> object);
  bool failedToWrite(const std::filesystem::path& path, const std::string& error);
  std::filesystem::path path(const char* folder, const std::string& name, const char* extension) const;
  void recordTranslated(RunEntry& entry, const ContainerOutcome& outcome, Written& written);
  void recordCompile(RunEntry& entry, const ShaderContainer& container, const std::string& hlsl,
                     const TimedCompile& compile, Written& written);
  void removeStaleFiles(const RunEntry& entry, const Written& written);
  void removeListed(size_t folder, const std::string& name, const char* extension) const;

  const RunSettings& settings_;
  std::filesystem::path outFolder_;
  MessageSink message_;
  // What the folders held before the run: only those files can be stale.
  FolderNames listed_[3];
  std::atomic<uint64_t> writeFailures_{0};
};

// The run after its options were parsed; returns the exit code.
int runPipeline(const RunSettings& settings);

}  // namespace quillwork
