// merge: the output folders of `run --shard K/N`, K = 1 to N, put back
// together as the folder one run over the whole listing writes: the
// per-shader files (hard links where the file system allows, else whole
// copies), results.tsv and interface.jsonl with the rows in one run's order,
// report.html from the merged rows, and one run's summary on standard output.
// The shard folders are read as hostile input: no symbolic link in them is
// followed, every file a row names must be there as the row says (its size,
// an object framed as its target's), and every report line must read. The
// output is staged (output_tree.h) and takes its files only once all of it
// is in hand, so a merge that is refused, fails to write or is stopped
// leaves the folder as it was.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/merge_options.h"
#include "driver/run_pipeline.h"
#include "driver/shard_manifest.h"
#include "platform/platform.h"

namespace quillwork {

// One shard folder as merge reads it.
struct ShardFolder {
  std::string folder;  // as given
  ShardManifest manifest;
  std::vector<RunEntry> entries;  // names and failure groups as the run had them
  // The folder, and its subfolders once a file is taken from them.
  std::unique_ptr<platform::FolderReader> root;
  std::map<std::string, std::unique_ptr<platform::FolderReader>> subfolders;
};

// Reads the manifest and the reports of a shard folder and checks that its
// rows are its shard's, in a run's order. False with the message (line end
// included), which names the folder.
bool readShardFolder(const std::string& folder, ShardFolder& shard, std::string& error);

// The shards make one whole: one split of one listing, run alike, each shard
// once. False with the message naming the cause and the folders.
bool checkShardSet(const std::vector<ShardFolder>& shards, std::string& error);

// The rows of all shards in the order one run writes them (by name).
std::vector<RunEntry> mergedEntries(const std::vector<ShardFolder>& shards);

// The merge after its options were parsed; returns the exit code.
int mergePipeline(const MergeSettings& settings);

}  // namespace quillwork
