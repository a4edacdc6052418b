#include "driver/run_pipeline.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "batch/container_listing.h"
#include "batch/message_text.h"
#include "batch/output_files.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "batch/workers.h"
#include "driver/interface_line.h"
#include "driver/run_report_html.h"
#include "driver/run_reports.h"
#include "microcode/disassembly.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

fs::path outputPath(const RunWorkerContext& context, const char* folder, const std::string& name,
                    const char* extension) {
  return context.outFolder / folder / platform::pathFromNarrow(name + extension);
}

// A shader's files in the output tree, by compile target (CompileTarget's
// values index them).
constexpr const char* kObjectFolders[] = {"dxil", "spirv"};
constexpr const char* kObjectSuffixes[] = {".dxil", ".spv"};
constexpr const char* kMessagesSuffixes[] = {".dxil.txt", ".spirv.txt"};
// The failed/ files that go with a failed compile besides the HLSL and DXC's
// messages: the microcode listing.
constexpr const char* kOtherFailedSuffixes[] = {".asm"};

// What this run wrote for the entry in hand.
struct WrittenFiles {
  bool object[2] = {false, false};
  bool messages[2] = {false, false};
  bool failedHlsl = false;
  bool compileFailed = false;
};

// Writes one of the entry's files. A file that cannot be written is named on
// standard error and makes the run end with 1; a file an earlier run left
// under its name goes too, since it is not what this run found.
template <typename Bytes>
bool writeShaderFile(RunWorkerContext& context, const fs::path& path, const Bytes& bytes) {
  std::string error;
  if (writeOutputFile(path, bytes, &error)) return true;
  platform::removeFile(path);
  context.writeFailures.fetch_add(1, std::memory_order_seq_cst);
  // A live progress line steps aside so the message is not written into it.
  if (context.progress) {
    context.progress->message(error);
  } else {
    printErrorLine(error);
  }
  return false;
}

void compileFor(RunWorkerContext& context, RunEntry& entry, const DxcContext& dxc, const ShaderContainer& container,
                const std::string& hlsl, CompileTarget target, WrittenFiles& written) {
  bool isPixel = container.isPixelShader;
  bool isDxil = target == CompileTarget::Dxil;
  size_t t = size_t(target);
  TimedCompile compiled = compileStep(context.steps, dxc, hlsl, isPixel, target, context.cache);
  (isDxil ? entry.dxil_ms : entry.spirv_ms) = compiled.milliseconds;

  const CompileResult& result = compiled.result;
  if (result.ok) {
    // The size and signed columns tell a renderer the object is there.
    written.object[t] = writeShaderFile(context, outputPath(context, kObjectFolders[t], entry.name, kObjectSuffixes[t]),
                                        result.object);
    (isDxil ? entry.dxil : entry.spirv) = written.object[t] ? result.object.size() : 0;
    if (isDxil) entry.signed_ = written.object[t] && isDxilSigned(result.object);
    return;
  }
  // The first failing compile decides the stage; a later one only fills an
  // error the first left empty (DXC failing without a message).
  if (entry.stage == "ok") entry.stage = compileStepName(target);
  if (entry.error.empty()) entry.error = firstErrorLine(result.messages);
  written.compileFailed = true;
  if (!written.failedHlsl) {
    written.failedHlsl = writeShaderFile(context, outputPath(context, "failed", entry.name, ".hlsl"), hlsl);
    // The microcode beside the HLSL it became, for whoever reads why it failed.
    writeShaderFile(context, outputPath(context, "failed", entry.name, ".asm"), disassembleContainer(container));
  }
  written.messages[t] =
      writeShaderFile(context, outputPath(context, "failed", entry.name, kMessagesSuffixes[t]), result.messages);
}

// Removes what earlier runs left of the entry's files for the targets this
// run compiles, so that each of those files says what this run found: an
// object only if this run wrote it, DXC's messages only if this run's compile
// failed, the failed HLSL (and the rest of failed/) only if a compile of
// this run failed. Targets the run does not compile keep their files.
void removeStaleFiles(const RunWorkerContext& context, const RunEntry& entry, const WrittenFiles& written) {
  const bool compiled[2] = {context.dxil, context.spirv};
  if (!compiled[0] && !compiled[1]) return;
  for (size_t t = 0; t < 2; ++t) {
    if (!compiled[t]) continue;
    if (!written.object[t])
      platform::removeFile(outputPath(context, kObjectFolders[t], entry.name, kObjectSuffixes[t]));
    if (!written.messages[t])
      platform::removeFile(outputPath(context, "failed", entry.name, kMessagesSuffixes[t]));
  }
  if (!written.failedHlsl) platform::removeFile(outputPath(context, "failed", entry.name, ".hlsl"));
  if (written.compileFailed) return;
  for (const char* suffix : kOtherFailedSuffixes)
    platform::removeFile(outputPath(context, "failed", entry.name, suffix));
}

void finishEntry(RunWorkerContext& context, const RunEntry& entry, bool translated) {
  uint64_t done = context.completed.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (context.progress && context.progress->live()) {
    context.progress->itemDone(entry.stage != "ok");
    return;
  }
  if (translated && done % 250 == 0)
    std::fprintf(stderr, "  %zu/%zu\n", size_t(done), context.entries.size());
}

void joinWarnings(RunEntry& entry, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    if (!entry.warnings.empty()) entry.warnings += " | ";
    entry.warnings += warning;
  }
}

std::string cannotCreate(const fs::path& folder, const std::error_code& code) {
  return "cannot create " + platform::narrowFromPath(folder) + ": " + code.message() + "\n";
}

// The output folders of the settings, in creation order.
std::vector<fs::path> outputFolders(const RunSettings& settings, const fs::path& out) {
  std::vector<fs::path> folders = {out / "failed"};
  if (settings.dxil) folders.push_back(out / "dxil");
  if (settings.spirv) folders.push_back(out / "spirv");
  if (settings.writeHlsl) folders.push_back(out / "hlsl");
  if (settings.writeAsm) folders.push_back(out / "asm");
  return folders;
}

// Finds an output folder that cannot be made because a file holds its name
// or an ancestor's, before anything is created, so a refused run leaves
// nothing behind. The message names the folder.
bool outputFoldersCanBeMade(const std::vector<fs::path>& folders, std::string& error) {
  for (const fs::path& folder : folders) {
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
      std::error_code code;
      fs::file_status status = fs::status(at, code);
      if (fs::exists(status) && !fs::is_directory(status)) {
        error = cannotCreate(folder, std::make_error_code(std::errc::not_a_directory));
        return false;
      }
      if (at == at.parent_path()) break;
    }
  }
  return true;
}

// Creates the folders with their parents; on failure the message names the
// folder and the reason.
bool createOutputFolders(const std::vector<fs::path>& folders, std::string& error) {
  for (const fs::path& folder : folders) {
    std::error_code code;
    fs::create_directories(folder, code);
    if (!code && !fs::is_directory(folder, code)) code = std::make_error_code(std::errc::not_a_directory);
    if (code) {
      error = cannotCreate(folder, code);
      return false;
    }
  }
  return true;
}

// Takes the run's lock on its output folder, held until the lock object
// dies: two runs writing one folder would tear each other's reports.
bool lockOutputFolder(platform::FileLock& lock, const RunSettings& settings, const fs::path& outFolder,
                      std::string& error) {
  fs::path lockPath = outFolder / kRunLockFileName;
  std::string reason;
  switch (lock.acquire(lockPath, reason)) {
    case platform::FileLock::Outcome::Held:
      return true;
    case platform::FileLock::Outcome::Busy:
      error = "another run is writing into " + settings.outFolder + "\n";
      return false;
    case platform::FileLock::Outcome::Unsupported:
      // Every file is still written whole, so the run goes on; it says so,
      // since it can no longer keep a second run out of the folder.
      printErrorLine("warning: cannot lock " + platform::narrowFromPath(lockPath) + ": " + reason +
                     "; a second run writing into " + settings.outFolder + " at the same time would not be stopped");
      return true;
    case platform::FileLock::Outcome::Failed:
      break;
  }
  error = "cannot create " + platform::narrowFromPath(lockPath) + ": " + reason + "\n";
  return false;
}

std::vector<RunEntry> entriesOf(std::vector<ContainerFile>& files) {
  std::vector<RunEntry> entries(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    entries[i].path = std::move(files[i].path);
    entries[i].name = std::move(files[i].name);
  }
  return entries;
}

// The targets a run compiles, in the order the summary names them.
std::vector<CompileTarget> compileTargets(const RunSettings& settings) {
  std::vector<CompileTarget> targets;
  if (settings.dxil) targets.push_back(CompileTarget::Dxil);
  if (settings.spirv) targets.push_back(CompileTarget::Spirv);
  return targets;
}

// The worker body up to the files; true when the container translated.
bool translateAndCompile(RunWorkerContext& context, RunEntry& entry, const DxcContext& dxc, WrittenFiles& written) {
  ContainerRead read = readContainerStep(context.steps, entry.path);
  if (!read.read.ok) {
    entry.stage = kParseStep;
    entry.error = std::move(read.read.error);
    entry.errorGroup = std::move(read.errorGroup);
    return false;
  }
  read.bytes = {};  // the container keeps what later steps need
  const ShaderContainer& container = read.read.container;
  entry.kind = container.isPixelShader ? "PS" : "VS";
  if (context.writeAsm) {
    writeShaderFile(context, outputPath(context, "asm", entry.name, ".asm"), disassembleContainer(container));
  }

  TimedTranslation translated = translateStep(context.steps, container);
  entry.translate_ms = translated.milliseconds;
  TranslationResult& translation = translated.result;
  if (!translation.ok) {
    entry.stage = kTranslateStep;
    entry.error = std::move(translation.error);
    return false;
  }
  joinWarnings(entry, translation.shaderInterface.warnings);
  entry.interfaceLine =
      buildInterfaceLine(entry.name, entry.kind, translation.shaderInterface, container.interpolators);
  bool hlslWritten = !context.writeHlsl ||
                     writeShaderFile(context, outputPath(context, "hlsl", entry.name, ".hlsl"), translation.hlsl);
  entry.hlsl = hlslWritten ? translation.hlsl.size() : 0;

  if (context.dxil)
    compileFor(context, entry, dxc, container, translation.hlsl, CompileTarget::Dxil, written);
  // SPIR-V is compiled whatever happened to DXIL: both outcomes are reported.
  if (context.spirv)
    compileFor(context, entry, dxc, container, translation.hlsl, CompileTarget::Spirv, written);
  return true;
}

}  // namespace

void processRunEntry(RunWorkerContext& context, RunEntry& entry, const DxcContext& dxc) {
  WrittenFiles written;
  bool translated = translateAndCompile(context, entry, dxc, written);
  removeStaleFiles(context, entry, written);
  finishEntry(context, entry, translated);
}

void runWorker(RunWorkerContext& context) {
  DxcContext dxc = openDxcContext();
  for (;;) {
    uint64_t index = claimNext(context.claimCounter);
    if (index >= context.entries.size()) break;
    RunEntry& entry = context.entries[index];
    try {
      processRunEntry(context, entry, dxc);
    } catch (...) {
      // Every step catches its own exceptions; what is left is recording one
      // (memory exhausted while copying its text), and the entry keeps
      // whatever it had.
    }
  }
  closeDxcContext(dxc);
}

int runPipeline(const RunSettings& settings) {
  std::vector<CompileTarget> targets = compileTargets(settings);
  std::unique_ptr<CompileCache> cache;
  if (!targets.empty()) {
    std::string error;
    if (!loadDxc(settings.dxcFolder, &error)) {
      printErrorLine("DXC: " + error);
      return 1;
    }
    std::string warning;
    cache = openCompileCache(settings.cache, warning);
    if (!warning.empty()) printErrorLine("warning: " + warning);
  }

  // The input folder is listed before any output folder exists, so a run
  // refused for an unreadable input leaves nothing behind.
  fs::path outFolder = platform::pathFromNarrow(settings.outFolder);
  ContainerListing listed = listContainers(platform::pathFromNarrow(settings.folder), settings.filter);
  if (!listed.ok) {
    printErrorLine(listed.error);
    return 1;
  }
  // The lock is taken before the subfolders are made, so a run refused for
  // another one's lock changes nothing in the folder.
  std::vector<fs::path> folders = outputFolders(settings, outFolder);
  std::string error;
  platform::FileLock lock;
  if (!outputFoldersCanBeMade(folders, error) || !createOutputFolders({outFolder}, error) ||
      !lockOutputFolder(lock, settings, outFolder, error) || !createOutputFolders(folders, error)) {
    printErrorLine(error);
    return 1;
  }

  std::vector<RunEntry> entries = entriesOf(listed.files);
  uint32_t workers = workerCount(settings.jobs, entries.size());
  printStandardOutput("quillwork: {} containers, {} threads, DXC {}\n", entries.size(), workers, dxcDescription());
  flushStandardOutput();

  std::atomic<uint64_t> claimCounter{0};
  std::atomic<uint64_t> completed{0};
  std::atomic<uint64_t> writeFailures{0};
  ProgressLine progress(entries.size(), stderr, platform::isTerminal(stderr));
  RunWorkerContext context{claimCounter,  entries,        completed,     settings.writeHlsl, outFolder,
                           settings.dxil, settings.spirv, writeFailures, realShaderSteps(),  cache.get(),
                           settings.writeAsm, &progress};
  Clock::time_point start = Clock::now();
  uint32_t started = runWorkers(workers, runWorker, context);
  Clock::time_point end = Clock::now();
  progress.finish();

  uint64_t wall = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  // The cache's line comes before the summary, which stays as it is, its
  // failure lines last.
  if (cache) writeStandardOutput(compileCacheSummary(*cache, targets));
  bool reportsWritten = writeRunReports(entries, outFolder, started, wall);
  RunPageFacts facts{settings, dxcDescription(), wall};
  facts.settings.jobs = started;
  bool pageWritten = writeRunReportPage(entries, facts, outFolder);
  if (cache) trimCompileCache(*cache, settings.cache.limit);
  return reportsWritten && pageWritten && writeFailures.load() == 0 ? 0 : 1;
}

}  // namespace quillwork
