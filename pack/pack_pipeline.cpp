#include "pack/pack_pipeline.h"

#include <exception>
#include <utility>

#include "batch/message_text.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "container/name_text.h"
#include "dxc/dxc_library.h"
#include "pack/toolchain_hash.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

// The outcome of a container whose entry could not be stored (memory
// exhausted): the shader is not in the pack, so it is listed as failed
// rather than silently missing.
void failStoring(ContainerOutcome& outcome, std::string message) {
  outcome.step = compileStepName(outcome.compiles.front().target);
  outcome.error = std::move(message);
}

}  // namespace

const char* packTargetWord(CompileTarget target) { return target == CompileTarget::Dxil ? "dxil" : "spv"; }

BatchSettings packBatchSettings(const PackSettings& settings) {
  BatchSettings batch;
  batch.folder = settings.folder;
  // In file-system path order (whole file names), which differs from the
  // run's order by stem: "a-b.fxo" comes before "a.fxo". With one worker this
  // decides which of two copies of a container becomes the entry and the
  // order of the failure lines.
  batch.order = ListingOrder::ByPath;
  batch.dxcFolder = settings.dxcFolder;
  batch.targets = {settings.target};
  batch.jobs = settings.jobs;
  batch.cache = settings.cache;
  batch.quiet = settings.quiet;
  return batch;
}

std::string packFailureLine(std::string_view stem, const ContainerOutcome& outcome) {
  std::string line = replaceControlCharacters(stem);
  line += " (";
  line += outcome.step;
  line += "): ";
  // The error carries DXC's whole message text; its line breaks go so each
  // failure stays one line of the summary.
  line += replaceControlCharacters(flattenLineBreaks(outcome.error));
  return line;
}

bool PackCollector::record(const ContainerFile& file, ContainerOutcome& outcome) {
  std::lock_guard lock(mutex_);
  if (outcome.ok()) {
    try {
      if (!builder_.addEntry(std::move(outcome.compiles.front().result.object), outcome.translation.shaderInterface))
        duplicates_.fetch_add(1, std::memory_order_seq_cst);
      return true;
    } catch (...) {
      failStoring(outcome, exceptionText(std::current_exception()));
    }
  }
  failed_.fetch_add(1, std::memory_order_seq_cst);
  failures_.push_back(packFailureLine(file.name, outcome));
  return false;
}

int packPipeline(const PackSettings& settings) {
  platform::catchStopRequests();
  BatchSession session(packBatchSettings(settings));
  std::string error;
  if (!session.open(error)) {
    printErrorLines(error);
    return 1;
  }
  if (!settings.quiet) {
    printStandardOutput("quillwork pack: {}, target {}, {}, DXC {}\n", countOf(session.containers().size(), "container"),
                        packTargetWord(settings.target), countOf(session.workers(), "thread"), dxcDescription());
    flushStandardOutput();
  }

  PackBuilder builder(settings.target, toolchainHash());
  PackCollector collector(builder);
  BatchTimes times = session.run([&collector](size_t, const ContainerFile& file, ContainerOutcome& outcome) {
    return !collector.record(file, outcome);
  });

  // A pack is read as a whole by the renderer, so a stopped one is not
  // written: the file keeps the pack it held.
  if (times.interrupted) {
    writeStandardOutput(session.cacheSummary());
    printStandardOutput("Pack {}: interrupted after {} of {} containers, not written; {} failed so far\n",
                        settings.outFile, times.done, session.containers().size(), collector.failed());
    for (const std::string& line : collector.failures()) printStandardOutput("  {}\n", line);
    flushStandardOutput();
    session.finish();
    return platform::kStopExitCode;
  }
  if (!writePack(builder, settings.outFile, error)) {
    printErrorLine(error);
    return 1;
  }
  if (!settings.quiet) {
    // Before the summary, whose failure lines stay last.
    writeStandardOutput(session.cacheSummary());
    printStandardOutput("Pack {}: {}, {} failed, {}, {:.2f} s\n", replaceControlCharacters(settings.outFile),
                        countOf(builder.entries().size(), "entry", "entries"), collector.failed(),
                        countOf(collector.duplicates(), "duplicate"), double(times.wallNanoseconds) / 1e9);
    for (const std::string& line : collector.failures()) printStandardOutput("  {}\n", line);
    flushStandardOutput();
  }
  session.finish();
  return settings.failOnError && collector.failed() != 0 ? 1 : 0;
}

}  // namespace quillwork
