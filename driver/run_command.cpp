/*
 * Parses the run command's arguments, adds the command line as typed to the settings, then hands
 * both to runParsed with runPipeline.
 */
#include "driver/run_command.h"

#include "batch/workers.h"
#include "driver/run_options.h"
#include "driver/run_pipeline.h"

namespace quillwork {

int runCommand(const Command& self, std::span<const std::string_view> args) {
  RunOptionsResult parsed = parseRunOptions(args, defaultJobCount());
  parsed.settings.commandLine = commandLineAsTyped();
  return runParsed(self, parsed, runPipeline);
}

}  // namespace quillwork
