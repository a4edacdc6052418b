#include "batch/batch_session.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "batch/claim_order.h"
#include "batch/message_text.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "batch/workers.h"
#include "dxc/dxc_library.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

ContainerOutcome failedOutcome(std::string message) {
  ContainerOutcome outcome;
  outcome.step = kParseStep;
  outcome.error = std::move(message);
  return outcome;
}

}  // namespace

std::vector<ContainerFile> selectContainers(std::vector<ContainerFile> listed, const BatchSettings& settings) {
  if (settings.filter.empty()) return listed;
  std::vector<ContainerFile> selected;
  for (ContainerFile& file : listed) {
    if (file.name.find(settings.filter) != std::string::npos) selected.push_back(std::move(file));
  }
  return selected;
}

std::vector<ContainerFile> shardContainers(std::vector<ContainerFile> selected, const Shard& shard) {
  std::vector<ContainerFile> part;
  for (ContainerFile& file : selected) {
    if (shardOfName(file.name, shard.count) == shard.index) part.push_back(std::move(file));
  }
  return part;
}

BatchSession::BatchSession(BatchSettings settings, const ShaderSteps& steps)
    : settings_(std::move(settings)), steps_(steps) {}

bool BatchSession::open(std::string& error) {
  // The input first: a folder that is not there is the first thing to mend.
  ContainerListing listed = listContainers(platform::pathFromNarrow(settings_.folder), settings_.order);
  if (!listed.ok) {
    error = std::move(listed.error);
    return false;
  }
  containers_ = selectContainers(std::move(listed.files), settings_);
  listing_ = listingFacts(containers_);
  if (settings_.shard) containers_ = shardContainers(std::move(containers_), *settings_.shard);
  if (!settings_.targets.empty()) {
    std::string reason;
    if (!loadDxc(settings_.dxcFolder, &reason)) {
      error = "DXC: " + reason + "\n";
      if (!settings_.dxcAlternative.empty()) error += "  " + settings_.dxcAlternative + "\n";
      return false;
    }
    // A library may put in signal handlers of its own as it loads; the
    // batch's own take their place again.
    platform::catchStopRequests();
    std::string warning;
    cache_ = openCompileCache(settings_.cache, warning);
    if (!warning.empty()) printErrorLine("warning: " + warning);
  }
  return true;
}

uint32_t BatchSession::workers() const { return workerCount(settings_.jobs, containers_.size()); }

BatchTimes BatchSession::run(const OutcomeHandler& handle) {
  uint32_t threads = workers();
  ProgressLine::Mode mode = settings_.quiet ? ProgressLine::Mode::Off : ProgressLine::modeFor(stderr);
  progress_ = std::make_unique<ProgressLine>(containers_.size(), threads, stderr, mode);
  processed_.assign(containers_.size(), 0);
  BatchTimes times;
  // One worker takes as long in any order, and goes in the listing's, as a
  // reader expects; a batch that does not compile spends well under a
  // millisecond on a container, so no order would shorten its tail by more
  // than reading the sizes costs.
  claimOrder_ = claimOrder(containers_, threads > 1 && !settings_.targets.empty());
  Clock::time_point start = Clock::now();
  times.workers = runWorkers(threads, [&] { work(handle); });
  Clock::time_point end = Clock::now();
  times.wallNanoseconds = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  times.done = done_.load();
  times.interrupted = platform::stopRequested() && times.done < containers_.size();
  interrupted_ = times.interrupted;
  if (times.interrupted) {
    progress_->clear();
  } else {
    progress_->finish();
  }
  return times;
}

void BatchSession::work(const OutcomeHandler& handle) {
  DxcContext dxc = openDxcContext();
  const ContainerWork work{steps_, settings_.targets, cache_.get()};
  for (;;) {
    if (stopClaiming()) break;
    uint64_t claim = claimNext(claimed_);
    if (claim >= containers_.size()) break;
    // Results go by the container's place in the listing, so the reports
    // keep the listing's order whatever order the containers are claimed in.
    size_t index = claimOrder_[claim];
    const ContainerFile& file = containers_[index];
    Clock::time_point start = Clock::now();
    try {
      ContainerOutcome outcome;
      try {
        outcome = processContainer(file.path, work, dxc);
      } catch (...) {
        // The steps catch their own; what is left is copying their results
        // (memory exhausted).
        outcome = failedOutcome(exceptionText(std::current_exception()));
      }
      ProgressLine::Item item;
      item.compiled = outcome.compiled();
      item.cached = !outcome.compiles.empty() && !item.compiled;
      item.failed = handle(index, file, outcome);
      item.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      processed_[index] = 1;
      done_.fetch_add(1, std::memory_order_seq_cst);
      progress_->itemDone(item);
    } catch (...) {
      // Only recording the outcome can get here (memory exhausted); the
      // container keeps whatever the command made of it, and the batch goes
      // on with the next one.
    }
  }
}

// Said once, by the first worker that sees the request.
bool BatchSession::stopClaiming() {
  if (!platform::stopRequested()) return false;
  if (!stopSaid_.exchange(true))
    message("stopping: the shaders in hand are finished and reported; Ctrl-C again stops at once");
  return true;
}

void BatchSession::message(std::string_view text) {
  if (progress_) {
    progress_->message(text);
  } else {
    printErrorLine(text);
  }
}

std::string BatchSession::cacheSummary() const {
  return cache_ ? compileCacheSummary(*cache_, settings_.targets) : std::string();
}

void BatchSession::finish() {
  if (!cache_) return;
  if (interrupted_) return countCompileCache(*cache_);
  std::string warning = closeCompileCache(*cache_, settings_.cache.limit);
  if (!warning.empty()) message("warning: " + warning);
}

}  // namespace quillwork
