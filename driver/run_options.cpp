#include "driver/run_options.h"

#include "batch/workers.h"

namespace quillwork {
namespace {

RunOptionsResult usageError(std::string message) {
  RunOptionsResult result;
  result.message = std::move(message);
  result.exitCode = 2;
  return result;
}

}  // namespace

RunOptionsResult parseRunOptions(std::span<const std::string_view> args, uint32_t defaultJobs) {
  if (args.empty()) return usageError("run <fxo-folder> --dxc <dir> --out <dir>\n");

  RunOptionsResult result;
  RunSettings& settings = result.settings;
  // The first argument is the folder whatever it looks like, even "--hlsl".
  settings.folder = std::string(args[0]);
  settings.jobs = defaultJobs;

  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view option = args[i];
    std::string message;
    CacheOptionRead cacheOption = readCacheOption(args, i, settings.cache, message);
    if (cacheOption == CacheOptionRead::Refused) return usageError(std::move(message));
    if (cacheOption == CacheOptionRead::Taken) continue;
    if (option == "--hlsl") {
      settings.writeHlsl = true;
    } else if (option == "--asm") {
      settings.writeAsm = true;
    } else if (option == "--no-dxil") {
      settings.dxil = false;
    } else if (option == "--no-spirv") {
      settings.spirv = false;
    } else if ((option == "--dxc" || option == "--out" || option == "--jobs" || option == "--filter") &&
               i + 1 < args.size()) {
      // The value is taken whatever it says, even if it looks like an option.
      std::string_view value = args[++i];
      if (option == "--dxc") settings.dxcFolder = std::string(value);
      if (option == "--out") settings.outFolder = std::string(value);
      if (option == "--jobs") settings.jobs = jobCountFromOption(value);
      if (option == "--filter") settings.filter = std::string(value);
    } else {
      return usageError("unknown option " + std::string(option) + "\n");
    }
  }
  result.ok = true;
  return result;
}

}  // namespace quillwork
