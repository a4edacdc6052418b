/*
 * Turns the run command's arguments into RunSettings. The table pairs each option with the setter
 * that stores its value; parseRunOptions has parseFolderCommand read the arguments by it, with
 * defaultJobs for a run without "--jobs", and then refuses an empty output folder.
 */
#include "driver/run_options.h"

#include "batch/workers.h"
#include "driver/cache_options.h"
#include "driver/outcome_options.h"

namespace quillwork {
namespace {

// Runs the same parseShard as the setter, which stores the result unchecked, so text it cannot
// read has to be turned away here.
std::string refuseShard(std::string_view value) {
  return parseShard(value) ? std::string() : "bad shard " + std::string(value) + "\n";
}

// Setters of options without a value ignore their second argument. --no-dxil and --no-spirv clear
// their fields where --hlsl and --asm set theirs, and giving both leaves the run no compile
// target.
constexpr Option<RunSettings> kRunOptions[] = {
    {"--dxc", "<dir>", "the folder DXC is loaded from", "the system's library search",
     [](RunSettings& s, std::string_view v) { s.dxcFolder = v; }},
    {"--out", "<dir>", "output folder", "quillwork-out", [](RunSettings& s, std::string_view v) { s.outFolder = v; }},
    {"--jobs", "<n>",
     "worker threads; below 2 means 1 (never more than the containers, nor eight per processor the process may use)",
     "one per processor the process may use", [](RunSettings& s, std::string_view v) { s.jobs = jobCountFromOption(v); }},
    {"--hlsl", "", "also write every shader's HLSL", "off", [](RunSettings& s, std::string_view) { s.writeHlsl = true; }},
    {"--asm", "", "also write every shader's microcode listing", "off",
     [](RunSettings& s, std::string_view) { s.writeAsm = true; }},
    {"--filter", "<text>", "only containers whose name contains the text", "all",
     [](RunSettings& s, std::string_view v) { s.filter = v; }},
    {"--no-dxil", "", "do not compile to DXIL", "DXIL on", [](RunSettings& s, std::string_view) { s.dxil = false; }},
    {"--no-spirv", "", "do not compile to SPIR-V", "SPIR-V on",
     [](RunSettings& s, std::string_view) { s.spirv = false; }},
    {"--shard", "<k/n>",
     "only the containers of shard k of n (1 <= k <= n), chosen by a hash of each name, for merge",
     "every container", [](RunSettings& s, std::string_view v) { s.shard = parseShard(v); }, refuseShard},
    kCacheFolderOption<RunSettings>,
    kNoCacheOption<RunSettings>,
    kCacheLimitOption<RunSettings>,
    kFailOnErrorOption<RunSettings>,
    kQuietOption<RunSettings>,
};

}  // namespace

// The table has static storage, so the span stays valid for the whole program.
std::span<const Option<RunSettings>> runOptions() { return kRunOptions; }

RunOptionsResult parseRunOptions(std::span<const std::string_view> args, uint32_t defaultJobs) {
  RunOptionsResult result = parseFolderCommand(args, kRunUsage, runOptions(), defaultJobs);
  // An empty name would be the current folder to the file system: a run
  // writes into a folder it was given or into its default one.
  refuseMissingOut(result, result.settings.outFolder);
  return result;
}

}  // namespace quillwork
