#include "driver/run_pipeline.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "batch/message_text.h"
#include "batch/output_files.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "driver/interface_line.h"
#include "driver/run_report_html.h"
#include "driver/run_reports.h"
#include "driver/run_summary_file.h"
#include "driver/shard_manifest.h"
#include "dxc/dxc_library.h"
#include "microcode/disassembly.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

// A shader's files in the output tree, by compile target (CompileTarget's
// values index them).
constexpr const char* kObjectFolders[] = {"dxil", "spirv"};
constexpr size_t kFailedFolder = 2;  // listed after the object folders
constexpr const char* kObjectSuffixes[] = {".dxil", ".spv"};
constexpr const char* kMessagesSuffixes[] = {".dxil.txt", ".spirv.txt"};
// The failed/ files that go with a failed compile besides the HLSL and DXC's
// messages: the microcode listing.
constexpr const char* kOtherFailedSuffixes[] = {".asm"};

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

// A shard run says what it is last, once everything else is written, so a
// folder whose run failed or died is never taken for a shard by merge. Any
// run first removes what an earlier shard run said of the folder.
bool writeShardManifest(const RunSettings& settings, const ListingFacts& listing, const std::vector<RunEntry>& entries,
                        const BatchTimes& times) {
  std::string text = shardManifestText(shardManifestOf(settings, listing, entries, times.workers, times.wallNanoseconds));
  std::string error;
  if (writeOutputFile(platform::pathFromNarrow(settings.outFolder) / kShardManifestName, text, &error)) return true;
  printErrorLine(error);
  return false;
}

}  // namespace

// What this run wrote for the entry in hand.
struct RunRecorder::Written {
  bool object[2] = {false, false};
  bool messages[2] = {false, false};
  bool failedHlsl = false;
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
  batch.outputFolder = settings.outFolder;
  batch.outputSubfolders = {"failed"};
  if (settings.dxil) batch.outputSubfolders.push_back("dxil");
  if (settings.spirv) batch.outputSubfolders.push_back("spirv");
  if (settings.writeHlsl) batch.outputSubfolders.push_back("hlsl");
  if (settings.writeAsm) batch.outputSubfolders.push_back("asm");
  batch.progressEvery = 250;
  batch.quiet = settings.quiet;
  return batch;
}

RunRecorder::RunRecorder(const RunSettings& settings, MessageSink message)
    : settings_(settings), outFolder_(platform::pathFromNarrow(settings.outFolder)), message_(std::move(message)) {
  if (!settings.dxil && !settings.spirv) return;
  for (size_t t = 0; t < 2; ++t) listed_[t] = FolderNames(outFolder_ / kObjectFolders[t]);
  listed_[kFailedFolder] = FolderNames(outFolder_ / "failed");
}

fs::path RunRecorder::path(const char* folder, const std::string& name, const char* extension) const {
  return outFolder_ / folder / platform::pathFromNarrow(name + extension);
}

template <typename Bytes>
bool RunRecorder::writeFile(const fs::path& path, const Bytes& bytes) {
  std::string error;
  if (writeOutputFile(path, bytes, &error)) return true;
  return failedToWrite(path, error);
}

// A file an earlier run left under the name goes too, since it is not what
// this run found.
bool RunRecorder::failedToWrite(const fs::path& path, const std::string& error) {
  platform::removeFile(path);
  writeFailures_.fetch_add(1, std::memory_order_seq_cst);
  message_(error);
  return false;
}

// An object whose name the folder did not hold when the run began is not
// looked for before it is written: in a fresh folder that is every object.
bool RunRecorder::writeObject(size_t target, const std::string& name, std::span<const uint8_t> object) {
  fs::path at = path(kObjectFolders[target], name, kObjectSuffixes[target]);
  std::string error;
  bool listed = listed_[target].contains(name + kObjectSuffixes[target]);
  if (listed ? writeOutputFile(at, object, &error) : writeNewOutputFile(at, object, &error)) return true;
  return failedToWrite(at, error);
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
  removeStaleFiles(entry, written);
}

void RunRecorder::recordTranslated(RunEntry& entry, const ContainerOutcome& outcome, Written& written) {
  const ShaderContainer& container = *outcome.container;
  entry.kind = container.isPixelShader ? "PS" : "VS";
  if (settings_.writeAsm) writeFile(path("asm", entry.name, ".asm"), disassembleContainer(container));
  entry.translate_ms = outcome.translateMilliseconds;
  if (!outcome.translated()) {
    entry.error = outcome.error;
    return;
  }
  const TranslationResult& translation = outcome.translation;
  joinWarnings(entry, translation.shaderInterface.warnings);
  entry.interfaceLine = buildInterfaceLine(entry.name, translation.shaderInterface);
  bool hlslWritten = !settings_.writeHlsl || writeFile(path("hlsl", entry.name, ".hlsl"), translation.hlsl);
  entry.hlsl = hlslWritten ? translation.hlsl.size() : 0;
  if (!outcome.ok()) entry.error = compileErrorLine(outcome);
  for (const TimedCompile& compile : outcome.compiles) recordCompile(entry, container, translation.hlsl, compile, written);
}

void RunRecorder::recordCompile(RunEntry& entry, const ShaderContainer& container, const std::string& hlsl,
                                const TimedCompile& compile, Written& written) {
  bool isDxil = compile.target == CompileTarget::Dxil;
  size_t t = size_t(compile.target);
  (isDxil ? entry.dxil_ms : entry.spirv_ms) = compile.milliseconds;
  const CompileResult& result = compile.result;
  if (result.ok) {
    // The size and signed columns tell a renderer the object is there.
    written.object[t] = writeObject(t, entry.name, result.object);
    (isDxil ? entry.dxil : entry.spirv) = written.object[t] ? result.object.size() : 0;
    if (isDxil) entry.signed_ = written.object[t] && isDxilSigned(result.object);
    return;
  }
  written.compileFailed = true;
  if (!written.failedHlsl) {
    written.failedHlsl = writeFile(path("failed", entry.name, ".hlsl"), hlsl);
    // The microcode beside the HLSL it became, for whoever reads why it failed.
    writeFile(path("failed", entry.name, ".asm"), disassembleContainer(container));
  }
  written.messages[t] = writeFile(path("failed", entry.name, kMessagesSuffixes[t]), result.messages);
}

// Removes what earlier runs left of the entry's files for the targets this
// run compiles, so that each of those files says what this run found: an
// object only if this run wrote it, DXC's messages only if this run's compile
// failed, the failed HLSL (and the rest of failed/) only if a compile of
// this run failed. Targets the run does not compile keep their files.
void RunRecorder::removeStaleFiles(const RunEntry& entry, const Written& written) {
  const bool compiled[2] = {settings_.dxil, settings_.spirv};
  if (!compiled[0] && !compiled[1]) return;
  for (size_t t = 0; t < 2; ++t) {
    if (!compiled[t]) continue;
    if (!written.object[t]) removeListed(t, entry.name, kObjectSuffixes[t]);
    if (!written.messages[t]) removeListed(kFailedFolder, entry.name, kMessagesSuffixes[t]);
  }
  if (!written.failedHlsl) removeListed(kFailedFolder, entry.name, ".hlsl");
  if (written.compileFailed) return;
  for (const char* suffix : kOtherFailedSuffixes) removeListed(kFailedFolder, entry.name, suffix);
}

void RunRecorder::removeListed(size_t folder, const std::string& name, const char* extension) const {
  if (!listed_[folder].contains(name + extension)) return;
  const char* folderName = folder == kFailedFolder ? "failed" : kObjectFolders[folder];
  platform::removeFile(path(folderName, name, extension));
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
  BatchSession session(runBatchSettings(settings));
  std::string error;
  if (!session.open(error)) {
    printErrorLines(error);
    return 1;
  }
  platform::removeFile(platform::pathFromNarrow(settings.outFolder) / kShardManifestName);
  std::vector<RunEntry> entries(session.containers().size());
  for (size_t i = 0; i < entries.size(); ++i) entries[i].name = session.containers()[i].name;
  if (!settings.quiet) {
    writeStandardOutput(runBanner(entries.size(), session.workers()));
    flushStandardOutput();
  }

  RunRecorder recorder(settings, [&session](std::string_view text) { session.message(text); });
  BatchTimes times = session.run([&](size_t index, const ContainerFile&, const ContainerOutcome& outcome) {
    recorder.record(entries[index], outcome);
    return entries[index].step != "ok";
  });

  fs::path outFolder = platform::pathFromNarrow(settings.outFolder);
  bool reportsWritten = writeRunReports(entries, outFolder);
  RunPageFacts facts{settings, dxcDescription(), times.wallNanoseconds};
  facts.settings.jobs = times.workers;
  bool pageWritten = writeRunReportPage(entries, facts, outFolder);
  bool summaryWritten = writeRunSummaryFile(entries, facts, outFolder);
  if (!settings.quiet) {
    // The cache's line comes before the summary, which stays as it is, its
    // failure lines last.
    writeStandardOutput(session.cacheSummary());
    writeStandardOutput(runSummary(entries, times.wallNanoseconds, times.workers));
    flushStandardOutput();
  }
  session.finish();
  bool complete = reportsWritten && pageWritten && summaryWritten && recorder.writeFailures() == 0;
  // A folder whose shaders failed is still whole: a shard of it can be merged.
  if (complete && settings.shard) complete = writeShardManifest(settings, session.listing(), entries, times);
  if (!complete) return 1;
  bool shadersFailed = std::any_of(entries.begin(), entries.end(), [](const RunEntry& e) { return e.step != "ok"; });
  return settings.failOnError && shadersFailed ? 1 : 0;
}

}  // namespace quillwork
