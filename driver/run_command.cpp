/*
 * Connects parseRunOptions to runPipeline through runParsed, asking for the default job count on
 * every call.
 */
#include "driver/run_command.h"

#include "batch/workers.h"
#include "driver/run_options.h"
#include "driver/run_pipeline.h"

namespace quillwork {

int runCommand(const Command& self, std::span<const std::string_view> args) {
  return runParsed(self, parseRunOptions(args, defaultJobCount()), runPipeline);
}

}  // namespace quillwork
