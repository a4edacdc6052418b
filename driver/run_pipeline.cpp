#include "driver/run_pipeline.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "batch/message_text.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "driver/interface_line.h"
#include "driver/run_files.h"
#include "driver/run_report_html.h"
#include "driver/run_reports.h"
#include "driver/run_summary_file.h"
#include "driver/shard_manifest.h"
#include "dxc/dxc_library.h"
#include "microcode/disassembly.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

void joinWarnings(RunEntry& entry, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    if (!entry.warnings.empty()) entry.warnings += " | ";
    entry.warnings += warning;
  }
}

// The report's error of a failed compile: the first error line of the first
// failing compile's messages, or of a later one when DXC gave the first none.
std::string compileErrorLine(const ContainerOutcome& outcome) {
  if (outcome.compiles.empty()) return firstErrorLine(outcome.error);
  for (const TimedCompile& compile : outcome.compiles) {
    if (compile.result.ok) continue;
    std::string line = firstErrorLine(compile.result.messages);
    if (!line.empty()) return line;
  }
  return {};
}

std::string_view textOf(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The entries of the containers the batch processed, in their order: all
// of them, unless the run was stopped.
std::vector<RunEntry> processedEntries(std::vector<RunEntry> entries, const BatchSession& session,
                                       const BatchTimes& times) {
  if (!times.interrupted) return entries;
  std::vector<RunEntry> done;
  done.reserve(size_t(times.done));
  for (size_t i = 0; i < entries.size(); ++i)
    if (session.processed(i)) done.push_back(std::move(entries[i]));
  return done;
}

// A shard run says what it is last, once every file is written, so a
// folder whose run failed, stopped or died is never taken for a shard by
// merge. Any run first removes what an earlier shard run said of the folder.
bool writeShardManifest(OutputTree& tree, const RunSettings& settings, const ListingFacts& listing,
                        const std::vector<RunEntry>& entries, const BatchTimes& times, bool cacheOn) {
  std::string text =
      shardManifestText(shardManifestOf(settings, listing, entries, times.workers, times.wallNanoseconds, cacheOn));
  return tree.write("", kShardManifestName, text);
}

}  // namespace

// What this run wrote for the entry in hand.
struct RunRecorder::Written {
  RunFileSet files{};
  bool compileFailed = false;
};

BatchSettings runBatchSettings(const RunSettings& settings) {
  BatchSettings batch;
  batch.folder = settings.folder;
  batch.filter = settings.filter;
  batch.shard = settings.shard;
  batch.order = ListingOrder::ByName;
  batch.dxcFolder = settings.dxcFolder;
  batch.dxcAlternative = "or give --no-dxil --no-spirv to translate only";
  if (settings.dxil) batch.targets.push_back(CompileTarget::Dxil);
  if (settings.spirv) batch.targets.push_back(CompileTarget::Spirv);
  batch.jobs = settings.jobs;
  batch.cache = settings.cache;
  batch.quiet = settings.quiet;
  return batch;
}

// A file an earlier run left under the name goes when this run's cannot be
// written, since it is not what this run found.
bool RunRecorder::writeFile(RunFile file, const std::string& name, std::string_view bytes) {
  const char* folder = runFileKind(file).folder;
  std::string fileName = runFileName(file, name);
  if (tree_.write(folder, fileName, bytes)) return true;
  platform::removeFile(tree_.path(folder, fileName));
  return false;
}

void RunRecorder::record(RunEntry& entry, const ContainerOutcome& outcome) {
  Written written;
  entry.step = outcome.step;
  if (!outcome.container) {
    entry.error = outcome.error;
    entry.errorGroup = outcome.errorGroup;
  } else {
    recordTranslated(entry, outcome, written);
  }
  removeReplacedFiles(tree_, entry.name, written.files, settings_);
}

void RunRecorder::recordTranslated(RunEntry& entry, const ContainerOutcome& outcome, Written& written) {
  const ShaderContainer& container = *outcome.container;
  entry.kind = container.isPixelShader ? "PS" : "VS";
  if (settings_.writeAsm) writeFile(RunFile::Asm, entry.name, disassembleContainer(container));
  entry.translate_ms = outcome.translateMilliseconds;
  if (!outcome.translated()) {
    entry.error = outcome.error;
    return;
  }
  const TranslationResult& translation = outcome.translation;
  joinWarnings(entry, translation.shaderInterface.warnings);
  entry.interfaceLine = buildInterfaceLine(entry.name, translation.shaderInterface);
  bool hlslWritten = !settings_.writeHlsl || writeFile(RunFile::Hlsl, entry.name, translation.hlsl);
  entry.hlsl = hlslWritten ? translation.hlsl.size() : 0;
  if (!outcome.ok()) entry.error = compileErrorLine(outcome);
  for (const TimedCompile& compile : outcome.compiles) recordCompile(entry, container, translation.hlsl, compile, written);
}

void RunRecorder::recordCompile(RunEntry& entry, const ShaderContainer& container, const std::string& hlsl,
                                const TimedCompile& compile, Written& written) {
  bool isDxil = compile.target == CompileTarget::Dxil;
  (isDxil ? entry.dxil_ms : entry.spirv_ms) = compile.milliseconds;
  entry.cache[size_t(compile.target)] = compile.cache;
  const CompileResult& result = compile.result;
  if (result.ok) {
    // The size and signed columns tell a renderer the object is there.
    RunFile object = isDxil ? RunFile::Dxil : RunFile::Spirv;
    bool wrote = writeFile(object, entry.name, textOf(result.object));
    written.files[size_t(object)] = wrote;
    (isDxil ? entry.dxil : entry.spirv) = wrote ? result.object.size() : 0;
    if (isDxil) entry.signed_ = wrote && isDxilSigned(result.object);
    return;
  }
  if (!written.compileFailed) {
    written.compileFailed = true;
    written.files[size_t(RunFile::FailedHlsl)] = writeFile(RunFile::FailedHlsl, entry.name, hlsl);
    // The microcode beside the HLSL it became, for whoever reads why it failed.
    written.files[size_t(RunFile::FailedAsm)] =
        writeFile(RunFile::FailedAsm, entry.name, disassembleContainer(container));
  }
  RunFile messages = isDxil ? RunFile::DxilMessages : RunFile::SpirvMessages;
  written.files[size_t(messages)] = writeFile(messages, entry.name, result.messages);
}

namespace {

// "quillwork: 38 containers, 4 threads, DXC dxcompiler 1.9 ...".
std::string runBanner(size_t containers, uint32_t workers) {
  std::string dxc = dxcDescription();
  return fmt::format("quillwork: {}, {}, {}\n", countOf(containers, "container"), countOf(workers, "thread"),
                     dxc.empty() ? "translating only (no DXC)" : "DXC " + dxc);
}

}  // namespace

int runPipeline(const RunSettings& settings) {
  platform::catchStopRequests();
  BatchSession session(runBatchSettings(settings));
  OutputTree tree(runOutputLayout(settings), [&session](std::string_view text) { session.message(text); });
  std::string error;
  // The input is listed before anything is made, so a refused run leaves
  // nothing behind.
  if (!session.open(error) || !tree.hold(error)) {
    printErrorLines(error);
    return 1;
  }
  tree.removeEarlier("", kShardManifestName);
  std::vector<RunEntry> entries(session.containers().size());
  for (size_t i = 0; i < entries.size(); ++i) entries[i].name = session.containers()[i].name;
  if (!settings.quiet) {
    writeStandardOutput(runBanner(entries.size(), session.workers()));
    flushStandardOutput();
  }

  RunRecorder recorder(settings, tree);
  BatchTimes times = session.run([&](size_t index, const ContainerFile&, const ContainerOutcome& outcome) {
    recorder.record(entries[index], outcome);
    return entries[index].step != "ok";
  });

  RunFacts facts{settings, dxcDescription(), times.wallNanoseconds};
  facts.settings.jobs = times.workers;
  if (times.interrupted) facts.interruptedOf = entries.size();
  const CompileCache* cache = session.compileCache();
  facts.cacheOn = cache && cache->enabled();
  if (facts.cacheOn) facts.cacheFolder = platform::narrowFromPath(cache->folder());
  std::vector<RunEntry> done = processedEntries(std::move(entries), session, times);
  writeRunReports(done, facts, tree);
  writeRunReportPage(done, facts, tree);
  writeRunSummaryFile(done, facts, tree);
  if (!settings.quiet) {
    // The cache's line comes before the summary, which stays as it is, its
    // failure lines last.
    writeStandardOutput(session.cacheSummary());
    writeStandardOutput(runSummary(done, facts));
    flushStandardOutput();
  }
  session.finish();
  if (times.interrupted) return platform::kStopExitCode;
  bool complete = tree.failures() == 0;
  // A folder whose shaders failed is still whole: a shard of it can be merged.
  if (complete && settings.shard)
    complete = writeShardManifest(tree, settings, session.listing(), done, times, facts.cacheOn);
  if (!complete) return 1;
  bool shadersFailed = std::any_of(done.begin(), done.end(), [](const RunEntry& e) { return e.step != "ok"; });
  return settings.failOnError && shadersFailed ? 1 : 0;
}

}  // namespace quillwork
