#include "driver/run_pipeline.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "batch/container_listing.h"
#include "batch/message_text.h"
#include "batch/output_files.h"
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

template <typename Bytes>
void writeShaderFile(RunWorkerContext& context, const fs::path& path, const Bytes& bytes) {
  std::string error;
  if (writeOutputFile(path, bytes, &error)) return;
  context.writeFailures.fetch_add(1, std::memory_order_seq_cst);
  // A live progress line steps aside so the message is not written into it.
  if (context.progress) {
    context.progress->message(error);
  } else {
    std::fprintf(stderr, "%s\n", error.c_str());
  }
}

void compileFor(RunWorkerContext& context, RunEntry& entry, const DxcContext& dxc, const ShaderContainer& container,
                const std::string& hlsl, CompileTarget target) {
  bool isPixel = container.isPixelShader;
  bool isDxil = target == CompileTarget::Dxil;
  TimedCompile compiled = compileStep(context.steps, dxc, hlsl, isPixel, target);
  (isDxil ? entry.dxil_ms : entry.spirv_ms) = compiled.milliseconds;

  const CompileResult& result = compiled.result;
  if (result.ok) {
    if (isDxil) {
      entry.dxil = result.object.size();
      entry.signed_ = isDxilSigned(result.object);
      writeShaderFile(context, outputPath(context, "dxil", entry.name, ".dxil"), result.object);
    } else {
      entry.spirv = result.object.size();
      writeShaderFile(context, outputPath(context, "spirv", entry.name, ".spv"), result.object);
    }
    return;
  }
  // The first failing compile decides the stage; a later one only fills an
  // error the first left empty (DXC failing without a message).
  if (entry.stage == "ok") entry.stage = compileStepName(target);
  if (entry.error.empty()) entry.error = firstErrorLine(result.messages);
  writeShaderFile(context, outputPath(context, "failed", entry.name, ".hlsl"), hlsl);
  writeShaderFile(context, outputPath(context, "failed", entry.name, isDxil ? ".dxil.txt" : ".spirv.txt"),
                  result.messages);
  // The microcode beside the HLSL it became, for whoever reads why it failed.
  writeShaderFile(context, outputPath(context, "failed", entry.name, ".asm"), disassembleContainer(container));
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

// The output folders of the settings, in creation order.
std::vector<fs::path> outputFolders(const RunSettings& settings, const fs::path& out) {
  std::vector<fs::path> folders = {out / "failed"};
  if (settings.dxil) folders.push_back(out / "dxil");
  if (settings.spirv) folders.push_back(out / "spirv");
  if (settings.writeHlsl) folders.push_back(out / "hlsl");
  if (settings.writeAsm) folders.push_back(out / "asm");
  return folders;
}

// Creates every output folder; on failure the message names the folder and
// the reason. Folders that exist but are something else are found before
// anything is created, so a refused run leaves nothing behind.
bool createOutputFolders(const std::vector<fs::path>& folders, std::string& error) {
  auto refuse = [&](const fs::path& folder, const std::error_code& code) {
    error = "cannot create " + platform::narrowFromPath(folder) + ": " + code.message() + "\n";
    return false;
  };
  for (const fs::path& folder : folders) {
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
      std::error_code code;
      fs::file_status status = fs::status(at, code);
      if (fs::exists(status) && !fs::is_directory(status))
        return refuse(folder, std::make_error_code(std::errc::not_a_directory));
      if (at == at.parent_path()) break;
    }
  }
  for (const fs::path& folder : folders) {
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) return refuse(folder, code);
    if (!fs::is_directory(folder, code)) return refuse(folder, std::make_error_code(std::errc::not_a_directory));
  }
  return true;
}

std::vector<RunEntry> entriesOf(std::vector<ContainerFile>& files) {
  std::vector<RunEntry> entries(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    entries[i].path = std::move(files[i].path);
    entries[i].name = std::move(files[i].name);
  }
  return entries;
}

}  // namespace

void processRunEntry(RunWorkerContext& context, RunEntry& entry, const DxcContext& dxc) {
  ContainerRead read = readContainerStep(context.steps, entry.path);
  if (!read.read.ok) {
    entry.stage = kParseStep;
    entry.error = std::move(read.read.error);
    finishEntry(context, entry, false);
    return;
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
    finishEntry(context, entry, false);
    return;
  }
  joinWarnings(entry, translation.shaderInterface.warnings);
  entry.interfaceLine = buildInterfaceLine(entry.name, entry.kind, translation.shaderInterface, container.interpolators);
  if (context.writeHlsl) writeShaderFile(context, outputPath(context, "hlsl", entry.name, ".hlsl"), translation.hlsl);
  entry.hlsl = translation.hlsl.size();

  if (context.dxil) compileFor(context, entry, dxc, container, translation.hlsl, CompileTarget::Dxil);
  // SPIR-V is compiled whatever happened to DXIL: both outcomes are reported.
  if (context.spirv) compileFor(context, entry, dxc, container, translation.hlsl, CompileTarget::Spirv);
  finishEntry(context, entry, true);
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
  if (settings.dxil || settings.spirv) {
    std::string error;
    if (!loadDxc(settings.dxcFolder, &error)) {
      std::fprintf(stderr, "DXC: %s\n", error.c_str());
      return 1;
    }
  }

  // The input folder is listed before any output folder exists, so a run
  // refused for an unreadable input leaves nothing behind.
  fs::path outFolder = platform::pathFromNarrow(settings.outFolder);
  ContainerListing listed = listContainers(platform::pathFromNarrow(settings.folder), settings.filter);
  if (!listed.ok) {
    std::fputs(listed.error.c_str(), stderr);
    return 1;
  }
  std::string error;
  if (!createOutputFolders(outputFolders(settings, outFolder), error)) {
    std::fputs(error.c_str(), stderr);
    return 1;
  }

  std::vector<RunEntry> entries = entriesOf(listed.files);
  std::fprintf(stdout, "quillwork: %zu containers, %u threads, DXC %s\n", entries.size(), unsigned(settings.jobs),
               dxcDescription().c_str());
  std::fflush(stdout);

  std::atomic<uint64_t> claimCounter{0};
  std::atomic<uint64_t> completed{0};
  std::atomic<uint64_t> writeFailures{0};
  ProgressLine progress(entries.size(), stderr, platform::isTerminal(stderr));
  RunWorkerContext context{claimCounter,  entries,        completed,     settings.writeHlsl, outFolder,
                           settings.dxil, settings.spirv, writeFailures, realShaderSteps(),  settings.writeAsm,
                           &progress};
  Clock::time_point start = Clock::now();
  runWorkers(settings.jobs, runWorker, context);
  Clock::time_point end = Clock::now();
  progress.finish();

  uint64_t wall = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  bool reportsWritten = writeRunReports(entries, outFolder, settings.jobs, wall, stdout);
  bool pageWritten = writeRunReportPage(entries, RunPageFacts{settings, dxcDescription(), wall}, outFolder);
  return reportsWritten && pageWritten && writeFailures.load() == 0 ? 0 : 1;
}

}  // namespace quillwork
