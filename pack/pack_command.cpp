#include "pack/pack_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "batch/input_files.h"
#include "batch/message_text.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "batch/workers.h"
#include "container/content_hash.h"
#include "pack/toolchain_hash.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

using Clock = std::chrono::steady_clock;

PackItemResult failedItem(PackItemResult result, const char* step, std::string error) {
  result.ok = false;
  result.step = step;
  result.error = std::move(error);
  result.object.clear();
  return result;
}

// Stores one finished container under the command's lock; false when it
// failed.
bool recordItem(PackWorkerContext& context, const ContainerFile& container, PackItemResult result) {
  std::lock_guard lock(context.mutex);
  if (result.ok) {
    try {
      if (!context.builder.addEntry(result.key, result.stage, std::move(result.object), result.shaderInterface))
        context.duplicates.fetch_add(1, std::memory_order_seq_cst);
      return true;
    } catch (...) {
      // Storing the entry ran out of memory: the shader is not in the pack,
      // so it is listed as failed rather than silently missing.
      result = failedItem(std::move(result), compileStepName(context.target), exceptionText(std::current_exception()));
    }
  }
  context.failed.fetch_add(1, std::memory_order_seq_cst);
  context.failures.push_back(packFailureLine(container.name, result));
  return false;
}

void packOne(PackWorkerContext& context, const ContainerFile& container, const DxcContext& dxc) {
  PackItemResult result;
  try {
    FileRead file = readContainerBytes(container.path);
    if (file.ok) {
      result = processPackItem(file.bytes, dxc, context.target, context.steps, context.cache);
    } else {
      result = failedItem(std::move(result), kParseStep, std::move(file.error));
    }
  } catch (...) {
    // processPackItem's steps catch their own; what is left is copying
    // results (memory exhausted).
    result = failedItem(std::move(result), kParseStep, exceptionText(std::current_exception()));
  }
  bool stored = recordItem(context, container, std::move(result));
  if (context.progress) context.progress->itemDone(!stored);
}

}  // namespace

PackOptionsResult parsePackOptions(std::span<const std::string_view> args, uint32_t defaultJobs) {
  PackOptionsResult result;
  auto refuse = [&](std::string message) {
    result.message = std::move(message);
    result.exitCode = 2;
    return result;
  };
  if (args.empty()) return refuse(kPackUsage);
  PackSettings& settings = result.settings;
  settings.folder = std::string(args[0]);
  settings.jobs = defaultJobs;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view option = args[i];
    std::string message;
    CacheOptionRead cacheOption = readCacheOption(args, i, settings.cache, message);
    if (cacheOption == CacheOptionRead::Refused) return refuse(std::move(message));
    if (cacheOption == CacheOptionRead::Taken) continue;
    bool takesValue = option == "--dxc" || option == "--out" || option == "--jobs" || option == "--target";
    if (!takesValue || i + 1 == args.size()) return refuse("unknown option " + std::string(option) + "\n");
    std::string_view value = args[++i];
    if (option == "--dxc") {
      settings.dxcFolder = std::string(value);
    } else if (option == "--out") {
      settings.outFile = std::string(value);
    } else if (option == "--jobs") {
      settings.jobs = jobCountFromOption(value);
    } else if (value == "dxil") {
      settings.target = CompileTarget::Dxil;
    } else if (value == "spirv" || value == "spv") {
      settings.target = CompileTarget::Spirv;
    } else {
      return refuse("unknown target " + std::string(value) + "\n");
    }
  }
  if (settings.outFile.empty()) return refuse("--out missing\n");
  result.ok = true;
  return result;
}

const char* packTargetWord(CompileTarget target) { return target == CompileTarget::Dxil ? "dxil" : "spv"; }

PackItemResult processPackItem(std::span<const uint8_t> bytes, const DxcContext& dxc, CompileTarget target,
                               const ShaderSteps& steps, CompileCache* cache) {
  PackItemResult result;
  ContainerReadResult read = parseContainerStep(steps, bytes);
  if (!read.ok) return failedItem(std::move(result), kParseStep, std::move(read.error));
  const ShaderContainer& container = read.container;
  result.key = containerHash(bytes);
  result.stage = container.isPixelShader ? 1 : 0;

  TranslationResult translation = translateStep(steps, container).result;
  if (!translation.ok) return failedItem(std::move(result), kTranslateStep, std::move(translation.error));
  result.shaderInterface = std::move(translation.shaderInterface);
  result.shaderInterface.containerHash = result.key;
  result.shaderInterface.inputHash = inputHash(container);

  // Asked before compiling so that a DXC which loaded but would not make a
  // compiler fails the same way for both targets.
  if (!hasCompiler(dxc)) return failedItem(std::move(result), compileStepName(CompileTarget::Dxil), "no DXC loaded");

  CompileResult compiled = compileStep(steps, dxc, translation.hlsl, container.isPixelShader, target, cache).result;
  // The failure line carries DXC's whole message text; the worker flattens
  // its line breaks so each failure stays one line of the summary.
  if (!compiled.ok) return failedItem(std::move(result), compileStepName(target), std::move(compiled.messages));
  result.object = std::move(compiled.object);
  result.ok = true;
  return result;
}

std::string packFailureLine(std::string_view stem, const PackItemResult& result) {
  std::string line = consoleSafeText(stem);
  line += " (";
  line += result.step;
  line += "): ";
  line += consoleSafeText(flattenLineBreaks(result.error));
  return line;
}

void packWorker(PackWorkerContext& context) {
  DxcContext dxc = openDxcContext();
  for (;;) {
    uint64_t index = claimNext(context.claimCounter);
    if (index >= context.containers.size()) break;
    try {
      packOne(context, context.containers[index], dxc);
    } catch (...) {
      // Only recording the failure line itself can get here (memory
      // exhausted); the container is counted as failed already and the batch
      // goes on with the next one.
    }
  }
  closeDxcContext(dxc);
}

int packCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 2, argv + (argc > 2 ? argc : 2));
  // The default is computed before the options are read, so QUILLWORK_JOBS is
  // looked at even when "--jobs" replaces it.
  PackOptionsResult parsed = parsePackOptions(args, args.empty() ? 1 : defaultJobCount());
  if (!parsed.ok) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitCode;
  }
  const PackSettings& settings = parsed.settings;

  std::string error;
  if (!loadDxc(settings.dxcFolder, &error)) {
    printErrorLine("DXC: " + error);
    return 1;
  }
  std::string warning;
  std::unique_ptr<CompileCache> cache = openCompileCache(settings.cache, warning);
  if (!warning.empty()) printErrorLine("warning: " + warning);
  ContainerListing listed = listContainers(platform::pathFromNarrow(settings.folder), "");
  if (!listed.ok) {
    printErrorLine(listed.error);
    return 1;
  }
  // The pack lists its containers in file-system path order (whole file
  // names), which differs from the run's order by stem: "a-b.fxo" comes
  // before "a.fxo". With one worker this decides which of two copies of a
  // container becomes the entry and the order of the failure lines.
  std::vector<ContainerFile>& containers = listed.files;
  std::sort(containers.begin(), containers.end(),
            [](const ContainerFile& a, const ContainerFile& b) { return a.path < b.path; });

  uint32_t workers = workerCount(settings.jobs, containers.size());
  printStandardOutput("quillwork pack: {} containers, target {}, {} threads, DXC {}\n", containers.size(),
                      packTargetWord(settings.target), workers, dxcDescription());
  flushStandardOutput();

  PackBuilder builder(settings.target, toolchainHash());
  std::atomic<uint64_t> claimCounter{0};
  std::mutex mutex;
  std::atomic<uint64_t> failed{0};
  std::vector<std::string> failures;
  std::atomic<uint64_t> duplicates{0};
  ProgressLine progress(containers.size(), stderr, platform::isTerminal(stderr));
  PackWorkerContext context{settings.target, claimCounter, containers,        mutex,       failed,   failures,
                            builder,         duplicates,   realShaderSteps(), cache.get(), &progress};
  Clock::time_point start = Clock::now();
  runWorkers(workers, packWorker, context);
  Clock::time_point end = Clock::now();
  progress.finish();

  if (!writePack(builder, settings.outFile, error)) {
    printErrorLine(error);
    return 1;
  }
  double seconds = double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1e9;
  // Before the summary, whose failure lines stay last.
  writeStandardOutput(compileCacheSummary(*cache, std::span(&settings.target, 1)));
  printStandardOutput("Pack {}: {} entries, {} failed, {} duplicates, {:.2f} s\n", settings.outFile,
                      builder.entries().size(), failed.load(), duplicates.load(), seconds);
  for (const std::string& line : failures) printStandardOutput("  {}\n", line);
  flushStandardOutput();
  trimCompileCache(*cache, settings.cache.limit);
  return 0;
}

}  // namespace quillwork
