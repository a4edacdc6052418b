// The arguments of the merge command: the shard folders, then the options.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "driver/command_options.h"

namespace quillwork {

struct MergeSettings {
  std::vector<std::string> folders;  // the output folders of run --shard, narrow text as given
  std::string outFolder;             // "--out"; required
  std::vector<std::string> commandLine;  // as typed, for the report (RunSettings')
};

std::span<const Option<MergeSettings>> mergeOptions();

// args are the arguments after the command word: the folders (every argument
// before the first that starts with '-'), then the options. Without a folder
// the usage, without "--out" "--out missing"; exit code 2 either way.
ParsedOptions<MergeSettings> parseMergeOptions(std::span<const std::string_view> args);

int mergeCommand(const Command& self, std::span<const std::string_view> args);

}  // namespace quillwork
