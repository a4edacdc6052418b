// One batch over a folder of containers, as run and pack (and any command
// like them) take it: DXC loaded once, the compile cache opened, the folder
// listed and its containers selected, the output folder held, the workers
// started with one compiler each, the progress shown, and the cache trimmed
// at the end. A command says what it does with each container's outcome
// (processContainer's record) and what it writes once the workers are done;
// the folder it writes into is its OutputTree's (output_tree.h). Once a stop
// is requested (platform::stopRequested, Ctrl-C), workers claim no further
// container: the ones in hand are finished and handed on, and the batch
// ends as interrupted.
//
//   BatchSession session(settings);
//   std::string error;
//   if (!session.open(error)) return fail(error);          // nothing written
//   printBanner(session.containers().size(), session.workers());
//   BatchTimes times = session.run([&](size_t i, const ContainerFile& file, ContainerOutcome& outcome) {
//     return record(i, file, outcome);                      // on the worker; true: counts as failed
//   });
//   writeReports(times);                                    // times.interrupted: of processed(i) only
//   session.finish();                                       // counts and trims the cache
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/compile_cache.h"
#include "batch/container_listing.h"
#include "batch/progress_line.h"
#include "batch/shard.h"
#include "batch/shader_steps.h"
#include "platform/platform.h"

namespace quillwork {

struct BatchSettings {
  std::string folder;  // the container folder, narrow text as given
  std::string filter;  // only containers whose name holds it; empty: all
  // Only the containers of this shard, chosen after the filter; none: all.
  std::optional<Shard> shard;
  // Run lists by name; pack by whole file name, which decides which of two
  // copies of a container one worker packs first.
  ListingOrder order = ListingOrder::ByName;
  std::string dxcFolder;  // empty: the system's library search
  // A further way out said under a DXC that does not load (run's: translate
  // only), a line without its line end; empty: none.
  std::string dxcAlternative;
  // Compiled in this order. None: DXC is neither loaded nor needed, and
  // there is no cache.
  std::vector<CompileTarget> targets;
  uint32_t jobs = 1;  // asked for; never more workers than containers (workerCount)
  CacheSettings cache;
  // No progress at all, on a terminal or off it; messages still go to
  // standard error. Else the progress line (progress_line.h): live on a
  // terminal, a line every few seconds elsewhere.
  bool quiet = false;
};

// The containers of the listing the batch processes: those whose name holds
// the filter, in the listing's order.
std::vector<ContainerFile> selectContainers(std::vector<ContainerFile> listed, const BatchSettings& settings);
// Those of the containers that the shard holds, in their order.
std::vector<ContainerFile> shardContainers(std::vector<ContainerFile> selected, const Shard& shard);

// What a command does with one container's outcome, on the worker thread
// that produced it (index: the container's place in containers()). Returns
// true when the container counts as failed on the progress line.
using OutcomeHandler = std::function<bool(size_t index, const ContainerFile& file, ContainerOutcome& outcome)>;

struct BatchTimes {
  uint32_t workers = 0;          // threads that ran
  uint64_t wallNanoseconds = 0;  // from the first worker's start to the last one's end
  uint64_t done = 0;             // containers processed
  // A stop was requested before every container was claimed: only `done`
  // of them were processed (BatchSession::processed tells which).
  bool interrupted = false;
};

class BatchSession {
 public:
  explicit BatchSession(BatchSettings settings, const ShaderSteps& steps = realShaderSteps());
  BatchSession(const BatchSession&) = delete;
  BatchSession& operator=(const BatchSession&) = delete;

  // Lists and selects the containers, loads DXC, opens the cache. False with
  // the message (line end included; several lines for DXC, printErrorLines)
  // when the batch cannot start: the folder not listable, DXC not loadable.
  // Nothing is made, so a command that holds its output folder afterwards
  // leaves nothing behind when refused.
  bool open(std::string& error);

  const BatchSettings& settings() const { return settings_; }
  const std::vector<ContainerFile>& containers() const { return containers_; }
  // The selected containers before the shard took its part: what every
  // shard of the folder agrees on.
  const ListingFacts& listing() const { return listing_; }
  // The number of workers run() starts.
  uint32_t workers() const;

  // Processes every container on the workers, each outcome handed to handle
  // on the thread that produced it; returns when all are done, or, after a
  // stop was requested, when the ones in hand are. The progress line is
  // ended then (cleared after a stop). Several workers that compile claim
  // the largest containers first (claim_order.h).
  BatchTimes run(const OutcomeHandler& handle);

  // After run: whether the container at index was processed (every one,
  // unless the batch was interrupted).
  bool processed(size_t index) const { return processed_[index] != 0; }

  // A line for standard error (without its line end) that steps around a
  // live progress line, its control characters shown as '?'
  // (standard_error.h); callable from any worker.
  void message(std::string_view text);

  // The cache's summary line ("Compile cache: ..."), empty without targets.
  std::string cacheSummary() const;
  // The cache the compiles go through; null without targets.
  const CompileCache* compileCache() const { return cache_.get(); }

  // After run, the last step: adds the batch's cache hits and misses to the
  // cache folder's statistics and trims the cache to its limit; after a
  // stop, only adds them (closeCompileCache, countCompileCache).
  void finish();

 private:
  void work(const OutcomeHandler& handle);
  bool stopClaiming();

  BatchSettings settings_;
  const ShaderSteps& steps_;
  std::unique_ptr<CompileCache> cache_;
  std::vector<ContainerFile> containers_;
  ListingFacts listing_;
  std::unique_ptr<ProgressLine> progress_;
  std::vector<uint8_t> processed_;  // by container; each written by the worker that processed it
  std::atomic<bool> stopSaid_{false};
  bool interrupted_ = false;  // the last run's
  // Positions in containers_, in the order the workers claim them.
  std::vector<size_t> claimOrder_;
  std::atomic<uint64_t> claimed_{0};
  std::atomic<uint64_t> done_{0};  // containers processed
};

}  // namespace quillwork
