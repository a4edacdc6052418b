/*
 * Turns the pack command's arguments into PackSettings and runs packPipeline on them. One table
 * holds the options, pack's own and those shared with other commands; parsePackOptions reads the
 * arguments by it and then checks for the output name, and packCommand passes the result to
 * runParsed.
 */
#include "driver/pack_options.h"

#include "batch/workers.h"
#include "driver/cache_options.h"
#include "driver/outcome_options.h"

namespace quillwork {
namespace {

// The --target setter turns every value but "dxil" into SPIR-V, so an unknown word has to be
// refused here. The match is exact: "spv" passes, "SPIRV" does not.
std::string refuseTarget(std::string_view value) {
  bool known = value == "dxil" || value == "spirv" || value == "spv";
  return known ? std::string() : "unknown target " + std::string(value) + "\n";
}

constexpr Option<PackSettings> kPackOptions[] = {
    {"--dxc", "<dir>", "the folder DXC is loaded from", "the system's library search",
     [](PackSettings& s, std::string_view v) { s.dxcFolder = v; }},
    {"--out", "<file>", "the pack file to write", "none: it is required",
     [](PackSettings& s, std::string_view v) { s.outFile = v; }},
    {"--target", "<target>", "the compile target: dxil, or spirv (also spv)", "spirv",
     [](PackSettings& s, std::string_view v) { s.target = v == "dxil" ? CompileTarget::Dxil : CompileTarget::Spirv; },
     refuseTarget},
    {"--jobs", "<n>",
     "worker threads; below 2 means 1 (never more than the containers, nor eight per processor the process may use)",
     "one per processor the process may use", [](PackSettings& s, std::string_view v) { s.jobs = jobCountFromOption(v); }},
    kCacheFolderOption<PackSettings>,
    kNoCacheOption<PackSettings>,
    kCacheLimitOption<PackSettings>,
    kFailOnErrorOption<PackSettings>,
    kQuietOption<PackSettings>,
};

}  // namespace

std::span<const Option<PackSettings>> packOptions() { return kPackOptions; }

PackOptionsResult parsePackOptions(std::span<const std::string_view> args, uint32_t defaultJobs) {
  PackOptionsResult result = parseFolderCommand(args, kPackUsage, packOptions(), defaultJobs);
  // Comes after the parse, since outFile is filled by the options.
  refuseMissingOut(result, result.settings.outFile);
  return result;
}

// Without arguments there is no job count to work out, so 1 is passed and defaultJobCount is not
// called.
int packCommand(const Command& self, std::span<const std::string_view> args) {
  // The default is computed before the options are read, so QUILLWORK_JOBS is
  // looked at even when "--jobs" replaces it.
  return runParsed(self, parsePackOptions(args, args.empty() ? 1 : defaultJobCount()), packPipeline);
}

}  // namespace quillwork
