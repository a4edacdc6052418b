#include "driver/run_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "driver/container_file.h"
#include "driver/interface_records.h"
#include "driver/run_report_html.h"
#include "driver/run_reports.h"
#include "driver/workers.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return double(nanoseconds) / 1e6;
}

std::string exceptionText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// An exception out of one container's step (memory exhausted, a path the
// file system library rejects) is that container's failure, recorded like
// any other, so one bad item cannot take the whole batch down. The first
// failure keeps the stage, as with failed compiles.
void recordException(RunEntry& entry, const char* step, const std::exception_ptr& failure) {
  std::string text = exceptionText(failure);
  if (entry.stage == "ok") entry.stage = step;
  if (entry.error.empty()) entry.error = std::move(text);
}

fs::path outputPath(const RunWorkerContext& context, const char* folder, const std::string& name,
                    const char* extension) {
  return context.outFolder / folder / platform::pathFromNarrow(name + extension);
}

template <typename Bytes>
void writeShaderFile(RunWorkerContext& context, const fs::path& path, const Bytes& bytes) {
  std::string error;
  if (writeOutputFile(path, bytes, &error)) return;
  context.writeFailures.fetch_add(1, std::memory_order_seq_cst);
  std::fprintf(stderr, "%s\n", error.c_str());
}

void compileOne(RunWorkerContext& context, RunEntry& entry, const DxcContext& dxc, const std::string& hlsl,
                bool isPixel, CompileTarget target) {
  bool isDxil = target == CompileTarget::Dxil;
  Clock::time_point start = Clock::now();
  CompileResult compiled = context.steps.compile(dxc, hlsl, isPixel, target);
  (isDxil ? entry.dxil_ms : entry.spirv_ms) = millisecondsSince(start);

  if (compiled.ok) {
    if (isDxil) {
      entry.dxil = compiled.object.size();
      entry.signed_ = isDxilSigned(compiled.object);
      writeShaderFile(context, outputPath(context, "dxil", entry.name, ".dxil"), compiled.object);
    } else {
      entry.spirv = compiled.object.size();
      writeShaderFile(context, outputPath(context, "spirv", entry.name, ".spv"), compiled.object);
    }
    return;
  }
  // The first failing compile decides the stage; a later one only fills an
  // error the first left empty (DXC failing without a message).
  if (entry.stage == "ok") entry.stage = isDxil ? "dxil" : "spirv";
  if (entry.error.empty()) entry.error = firstErrorLine(compiled.messages);
  writeShaderFile(context, outputPath(context, "failed", entry.name, ".hlsl"), hlsl);
  writeShaderFile(context, outputPath(context, "failed", entry.name, isDxil ? ".dxil.txt" : ".spirv.txt"),
                  compiled.messages);
}

// Compiles the translated text for each target that is on.
void compileEntry(RunWorkerContext& context, RunEntry& entry, const DxcContext& dxc, const std::string& hlsl,
                  bool isPixel) {
  if (context.dxil) {
    try {
      compileOne(context, entry, dxc, hlsl, isPixel, CompileTarget::Dxil);
    } catch (...) {
      recordException(entry, "dxil", std::current_exception());
    }
  }
  // SPIR-V is compiled whatever happened to DXIL: both outcomes are reported.
  if (context.spirv) {
    try {
      compileOne(context, entry, dxc, hlsl, isPixel, CompileTarget::Spirv);
    } catch (...) {
      recordException(entry, "spirv", std::current_exception());
    }
  }
}

void finishEntry(RunWorkerContext& context, bool translated) {
  uint64_t done = context.completed.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (translated && done % 250 == 0)
    std::fprintf(stderr, "  %zu/%zu\n", size_t(done), context.entries.size());
}

ContainerReadResult readStep(const fs::path& path) { return readContainerFile(path); }

// The output folders of the settings, in creation order.
std::vector<fs::path> outputFolders(const RunSettings& settings, const fs::path& out) {
  std::vector<fs::path> folders = {out / "failed"};
  if (settings.dxil) folders.push_back(out / "dxil");
  if (settings.spirv) folders.push_back(out / "spirv");
  if (settings.writeHlsl) folders.push_back(out / "hlsl");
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

}  // namespace

const RunSteps& realRunSteps() {
  static const RunSteps steps{readStep, translateShader, compileHlsl};
  return steps;
}

std::string firstErrorLine(std::string_view messages) {
  std::string_view firstLine;
  bool haveFirst = false;
  size_t at = 0;
  while (at < messages.size()) {
    size_t end = messages.find('\n', at);
    if (end == std::string_view::npos) end = messages.size();
    std::string_view line = messages.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!haveFirst) {
      firstLine = line;
      haveFirst = true;
    }
    if (line.size() >= 5 && line.find("error") != std::string_view::npos) return std::string(line);
  }
  return std::string(firstLine);
}

ListResult listContainers(const fs::path& folder, std::string_view filter) {
  ListResult result;
  auto refuse = [&](const std::error_code& code) {
    result.error = "cannot list " + platform::narrowFromPath(folder) + ": " + code.message() + "\n";
    return result;
  };
  const fs::path::string_type extension = fs::path(".fxo").native();
  // Names and paths are sorted before the entries exist: a run lists tens of
  // thousands of containers on the main thread while no worker runs, and
  // moving whole entries around would cost more than the sort itself.
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code code;
  fs::directory_iterator it(folder, code);
  if (code) return refuse(code);
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) return refuse(code);
    const fs::path& path = it->path();
    if (path.extension().native() != extension) continue;
    // The entry's own type comes with the listing; only a link needs a
    // status call to see what it points at. An entry whose status cannot be
    // read (a dangling link) is nothing the run could read, so no container.
    std::error_code statusCode;
    if (!it->is_regular_file(statusCode) || statusCode) continue;
    std::string name = platform::narrowFromPath(path.stem());
    if (!filter.empty() && name.find(filter) == std::string::npos) continue;
    found.emplace_back(std::move(name), path);
  }
  if (code) return refuse(code);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  result.entries.resize(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    result.entries[i].path = std::move(found[i].second);
    result.entries[i].name = std::move(found[i].first);
  }
  result.ok = true;
  return result;
}

bool writeOutputFile(const fs::path& path, std::span<const uint8_t> bytes, std::string* error) {
#if defined(_WIN32)
  std::FILE* file = _wfopen(path.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
  bool ok = file != nullptr;
  if (file) {
    if (!bytes.empty()) ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fclose(file) == 0 && ok;
  }
  if (!ok && error) *error = "cannot write " + platform::narrowFromPath(path);
  return ok;
}

bool writeOutputFile(const fs::path& path, std::string_view bytes, std::string* error) {
  return writeOutputFile(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), error);
}

void processRunEntry(RunWorkerContext& context, RunEntry& entry, const DxcContext& dxc) {
  ContainerReadResult read;
  try {
    read = context.steps.read(entry.path);
  } catch (...) {
    recordException(entry, "parse", std::current_exception());
    finishEntry(context, false);
    return;
  }
  if (!read.ok) {
    entry.stage = "parse";
    entry.error = std::move(read.error);
    finishEntry(context, false);
    return;
  }
  const ShaderContainer& container = read.container;

  TranslationResult translation;
  try {
    entry.kind = container.isPixelShader ? "PS" : "VS";
    Clock::time_point start = Clock::now();
    translation = context.steps.translate(container);
    entry.translate_ms = millisecondsSince(start);
    if (translation.ok) {
      for (const std::string& warning : translation.warnings) {
        if (!entry.warnings.empty()) entry.warnings += " | ";
        entry.warnings += warning;
      }
      std::string line = buildInterfaceLine(entry.name, entry.kind, container, translation);
      if (context.writeHlsl)
        writeShaderFile(context, outputPath(context, "hlsl", entry.name, ".hlsl"), translation.hlsl);
      entry.hlsl = translation.hlsl.size();
      entry.interfaceLine = std::move(line);
    }
  } catch (...) {
    // The sizes and the interface line belong to a translated shader only.
    entry.hlsl = 0;
    entry.interfaceLine.clear();
    recordException(entry, "translate", std::current_exception());
    finishEntry(context, false);
    return;
  }
  if (!translation.ok) {
    entry.stage = "translate";
    entry.error = std::move(translation.error);
    finishEntry(context, false);
    return;
  }

  compileEntry(context, entry, dxc, translation.hlsl, container.isPixelShader);
  finishEntry(context, true);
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
      // Every step catches its own exceptions; this only guards recording
      // one (memory exhausted while copying its text), and the entry keeps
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
  ListResult listed = listContainers(platform::pathFromNarrow(settings.folder), settings.filter);
  if (!listed.ok) {
    std::fputs(listed.error.c_str(), stderr);
    return 1;
  }
  std::string error;
  if (!createOutputFolders(outputFolders(settings, outFolder), error)) {
    std::fputs(error.c_str(), stderr);
    return 1;
  }

  std::vector<RunEntry>& entries = listed.entries;
  std::fprintf(stdout, "quillwork: %zu containers, %u threads, DXC %s\n", entries.size(), unsigned(settings.jobs),
               dxcDescription().c_str());
  std::fflush(stdout);

  std::atomic<uint64_t> claimCounter{0};
  std::atomic<uint64_t> completed{0};
  std::atomic<uint64_t> writeFailures{0};
  RunWorkerContext context{claimCounter, entries,       completed,     settings.writeHlsl, outFolder,
                           settings.dxil, settings.spirv, writeFailures, realRunSteps()};
  Clock::time_point start = Clock::now();
  runWorkers(settings.jobs, runWorker, context);
  Clock::time_point end = Clock::now();

  uint64_t wall = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  bool reportsWritten = writeRunReports(entries, outFolder, settings.jobs, wall, stdout);
  bool pageWritten = writeRunReportPage(entries, RunPageFacts{settings, dxcDescription(), wall}, outFolder);
  return reportsWritten && pageWritten && writeFailures.load() == 0 ? 0 : 1;
}

}  // namespace quillwork
