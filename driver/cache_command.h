// The cache command: the compile cache as a team looks after it. Shows the
// folder, its entries and their size against the limit, and the hits and
// misses of every run since the folder was made; empties it; keeps a limit
// in the folder itself, which every run on the folder then trims to unless
// it asks for another ("--cache-limit").
//
//   quillwork cache [show] [--cache <dir>]
//   quillwork cache empty [--cache <dir>]
//   quillwork cache limit <size> [--cache <dir>]
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "batch/compile_cache.h"
#include "driver/command_line.h"
#include "driver/command_options.h"

namespace quillwork {

struct CacheCommandSettings {
  std::string action = "show";  // the subcommand word
  std::string size;              // limit's operand, as given
  CacheSettings cache;           // its folder: "--cache", else the default folder
};

// The usage line, "cache [show|empty|limit <size>] [--cache <dir>]", and the
// subcommands' lines of the command's help, both from their table.
std::string cacheCommandUsage();
std::string cacheSubcommandLines();
std::span<const Option<CacheCommandSettings>> cacheCommandOptions();

// args are the arguments after the command word: the subcommand (show when
// none), its operand, then the options. An unknown subcommand or a limit
// without its size is the usage, exit code 2; so is a size limit refuses.
ParsedOptions<CacheCommandSettings> parseCacheCommand(std::span<const std::string_view> args);

int cacheCommand(const Command& self, std::span<const std::string_view> args);

}  // namespace quillwork
