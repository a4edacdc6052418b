// The options of the run command, parsed without side effects so the rules
// can be tested without running anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/compile_cache.h"
#include "batch/shard.h"
#include "driver/command_options.h"

namespace quillwork {

struct RunSettings {
  std::string folder;                    // the container folder, narrow text as given
  std::string dxcFolder;                 // "--dxc"; empty: the system's library search
  std::string outFolder = "quillwork-out";  // "--out", relative to the current directory
  uint32_t jobs = 1;                     // "--jobs", or the default job count
  bool writeHlsl = false;                // "--hlsl"
  bool writeAsm = false;                 // "--asm": the microcode listing of every container that reads
  std::string filter;                    // "--filter"; empty keeps every container
  bool dxil = true;                      // cleared by "--no-dxil"
  bool spirv = true;                     // cleared by "--no-spirv"
  CacheSettings cache;                   // "--cache", "--no-cache", "--cache-limit"
  std::optional<Shard> shard;            // "--shard K/N"; none: every container, no shard.txt
  bool failOnError = false;              // "--fail-on-error": exit 1 when any shader failed
  bool quiet = false;                    // "--quiet": nothing on standard output, no progress
  // The command line as typed, the program first (commandLineAsTyped), for
  // the report; empty when the run was not started from a command line.
  std::vector<std::string> commandLine;
};

// Every option of run: the parse and the help are made from it.
std::span<const Option<RunSettings>> runOptions();

// The usage line of run without a folder.
inline constexpr std::string_view kRunUsage = "run <fxo-folder> --dxc <dir> --out <dir>\n";

using RunOptionsResult = ParsedOptions<RunSettings>;

// args are the arguments after the command word "run": the folder first,
// then the options. defaultJobs is the job count used without "--jobs".
RunOptionsResult parseRunOptions(std::span<const std::string_view> args, uint32_t defaultJobs);

}  // namespace quillwork
