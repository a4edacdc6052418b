#include "driver/run_command.h"

#include <cstdio>

#include "batch/workers.h"
#include "driver/run_options.h"
#include "driver/run_pipeline.h"

namespace quillwork {

int runCommand(const Command& self, std::span<const std::string_view> args) {
  RunOptionsResult options = parseRunOptions(args, defaultJobCount());
  if (options.help) return showCommandHelp(self);
  if (!options.ok) {
    std::fputs(options.message.c_str(), stderr);
    return options.exitCode;
  }
  return runPipeline(options.settings);
}

}  // namespace quillwork
