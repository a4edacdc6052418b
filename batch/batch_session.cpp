#include "batch/batch_session.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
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

std::string cannotCreate(const fs::path& folder, const std::error_code& code) {
  return "cannot create " + platform::narrowFromPath(folder) + ": " + code.message() + "\n";
}

// Finds a folder that cannot be made because a file holds its name or an
// ancestor's, before anything is created, so a refused batch leaves nothing
// behind. The message names the folder.
bool foldersCanBeMade(const std::vector<fs::path>& folders, std::string& error) {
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
bool createFolders(const std::vector<fs::path>& folders, std::string& error) {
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
  if (!settings_.targets.empty()) {
    std::string reason;
    if (!loadDxc(settings_.dxcFolder, &reason)) {
      error = "DXC: " + reason + "\n";
      return false;
    }
    std::string warning;
    cache_ = openCompileCache(settings_.cache, warning);
    if (!warning.empty()) printErrorLine("warning: " + warning);
  }
  ContainerListing listed = listContainers(platform::pathFromNarrow(settings_.folder), settings_.order);
  if (!listed.ok) {
    error = std::move(listed.error);
    return false;
  }
  containers_ = selectContainers(std::move(listed.files), settings_);
  listing_ = listingFacts(containers_);
  if (settings_.shard) containers_ = shardContainers(std::move(containers_), *settings_.shard);
  return settings_.outputFolder.empty() || holdOutputFolder(error);
}

// The lock is taken before the subfolders are made, so a batch refused for
// another one's lock changes nothing in the folder.
bool BatchSession::holdOutputFolder(std::string& error) {
  fs::path folder = platform::pathFromNarrow(settings_.outputFolder);
  std::vector<fs::path> subfolders;
  for (const std::string& name : settings_.outputSubfolders) subfolders.push_back(folder / name);
  if (!foldersCanBeMade(subfolders, error) || !createFolders({folder}, error)) return false;
  fs::path lockPath = folder / kOutputLockFileName;
  std::string reason;
  switch (lock_.acquire(lockPath, reason)) {
    case platform::FileLock::Outcome::Held:
      return createFolders(subfolders, error);
    case platform::FileLock::Outcome::Busy:
      // Two batches writing one folder would tear each other's files.
      error = "another run is writing into " + settings_.outputFolder + "\n";
      return false;
    case platform::FileLock::Outcome::Unsupported:
      // Every file is still written whole, so the batch goes on; it says so,
      // since it can no longer keep a second one out of the folder.
      printErrorLine("warning: cannot lock " + platform::narrowFromPath(lockPath) + ": " + reason +
                     "; a second run writing into " + settings_.outputFolder + " at the same time would not be stopped");
      return createFolders(subfolders, error);
    case platform::FileLock::Outcome::Failed:
      break;
  }
  error = "cannot create " + platform::narrowFromPath(lockPath) + ": " + reason + "\n";
  return false;
}

uint32_t BatchSession::workers() const { return workerCount(settings_.jobs, containers_.size()); }

BatchTimes BatchSession::run(const OutcomeHandler& handle) {
  progress_ = std::make_unique<ProgressLine>(containers_.size(), stderr, platform::isTerminal(stderr));
  BatchTimes times;
  uint32_t threads = workers();
  // One worker takes as long in any order, and goes in the listing's, as a
  // reader expects; a batch that does not compile spends well under a
  // millisecond on a container, so no order would shorten its tail by more
  // than reading the sizes costs.
  claimOrder_ = claimOrder(containers_, threads > 1 && !settings_.targets.empty());
  Clock::time_point start = Clock::now();
  times.workers = runWorkers(threads, [&] { work(handle); });
  Clock::time_point end = Clock::now();
  progress_->finish();
  times.wallNanoseconds = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  return times;
}

void BatchSession::work(const OutcomeHandler& handle) {
  DxcContext dxc = openDxcContext();
  const ContainerWork work{steps_, settings_.targets, cache_.get()};
  for (;;) {
    uint64_t claim = claimNext(claimed_);
    if (claim >= containers_.size()) break;
    // Results go by the container's place in the listing, so the reports
    // keep the listing's order whatever order the containers are claimed in.
    size_t index = claimOrder_[claim];
    const ContainerFile& file = containers_[index];
    try {
      ContainerOutcome outcome;
      try {
        outcome = processContainer(file.path, work, dxc);
      } catch (...) {
        // The steps catch their own; what is left is copying their results
        // (memory exhausted).
        outcome = failedOutcome(exceptionText(std::current_exception()));
      }
      bool failed = handle(index, file, outcome);
      uint64_t done = done_.fetch_add(1, std::memory_order_seq_cst) + 1;
      if (progress_->live()) {
        progress_->itemDone(failed);
      } else if (settings_.progressEvery != 0 && outcome.translated() && done % settings_.progressEvery == 0) {
        std::fprintf(stderr, "  %zu/%zu\n", size_t(done), containers_.size());
      }
    } catch (...) {
      // Only recording the outcome can get here (memory exhausted); the
      // container keeps whatever the command made of it, and the batch goes
      // on with the next one.
    }
  }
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
  if (cache_) trimCompileCache(*cache_, settings_.cache.limit);
}

}  // namespace quillwork
