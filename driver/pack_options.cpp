#include "driver/pack_options.h"

#include <cstdio>

#include "batch/workers.h"
#include "driver/cache_options.h"

namespace quillwork {
namespace {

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
};

}  // namespace

std::span<const Option<PackSettings>> packOptions() { return kPackOptions; }

PackOptionsResult parsePackOptions(std::span<const std::string_view> args, uint32_t defaultJobs) {
  PackOptionsResult result;
  if (!args.empty() && isHelpWord(args[0])) {
    result.help = true;
    return result;
  }
  auto refuse = [&](std::string message) {
    result.message = std::move(message);
    result.exitCode = 2;
    return result;
  };
  if (args.empty()) return refuse(std::string(kPackUsage));
  // The first argument is the folder whatever it looks like.
  result.settings.folder = std::string(args[0]);
  result.settings.jobs = defaultJobs;
  switch (readOptions(args.subspan(1), packOptions(), result.settings, result.message)) {
    case ArgumentsRead::Ok:
      break;
    case ArgumentsRead::Help:
      result.help = true;
      return result;
    case ArgumentsRead::Refused:
      result.exitCode = 2;
      return result;
  }
  if (result.settings.outFile.empty()) return refuse("--out missing\n");
  result.ok = true;
  return result;
}

int packCommand(const Command& self, std::span<const std::string_view> args) {
  // The default is computed before the options are read, so QUILLWORK_JOBS is
  // looked at even when "--jobs" replaces it.
  PackOptionsResult parsed = parsePackOptions(args, args.empty() ? 1 : defaultJobCount());
  if (parsed.help) return showCommandHelp(self);
  if (!parsed.ok) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitCode;
  }
  return packPipeline(parsed.settings);
}

}  // namespace quillwork
