/*
 * Parses the merge command, whose operands are a list of folders followed by options, and hands
 * the settings to the merge. Folders are collected first, then options, and only then are the
 * required parts checked.
 */
#include "driver/merge_options.h"

#include "driver/shard_merge.h"

namespace quillwork {
namespace {

constexpr Option<MergeSettings> kMergeOptions[] = {
    {"--out", "<dir>", "the merged output folder, none of the shard folders", "none: it is required",
     [](MergeSettings& s, std::string_view v) { s.outFolder = v; }},
};

}  // namespace

std::span<const Option<MergeSettings>> mergeOptions() { return kMergeOptions; }

ParsedOptions<MergeSettings> parseMergeOptions(std::span<const std::string_view> args) {
  ParsedOptions<MergeSettings> result;
  size_t folders = 0;
  // For {"a", "b", "--out", "m"} this stops at 2 and the options start there. A folder after the
  // options is therefore refused as an unknown option.
  while (folders < args.size() && !args[folders].starts_with("-")) {
    result.settings.folders.emplace_back(args[folders]);
    ++folders;
  }
  // Runs before the folder check, so a help word works without any folder.
  if (!readOptionsInto(args.subspan(folders), mergeOptions(), result)) return result;
  if (result.settings.folders.empty()) {
    result.usage = true;
    result.exitCode = 2;
    return result;
  }
  if (result.settings.outFolder.empty()) return refused(std::move(result), "--out missing\n");
  result.ok = true;
  return result;
}

int mergeCommand(const Command& self, std::span<const std::string_view> args) {
  ParsedOptions<MergeSettings> parsed = parseMergeOptions(args);
  parsed.settings.commandLine = commandLineAsTyped();
  return runParsed(self, parsed, mergePipeline);
}

}  // namespace quillwork
