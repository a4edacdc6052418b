#include "driver/run_command.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "driver/run_options.h"
#include "driver/run_pipeline.h"
#include "batch/workers.h"

namespace quillwork {

int runCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 2, argv + (argc > 2 ? argc : 2));
  RunOptionsResult options = parseRunOptions(args, defaultJobCount());
  if (!options.ok) {
    std::fputs(options.message.c_str(), stderr);
    return options.exitCode;
  }
  return runPipeline(options.settings);
}

}  // namespace quillwork
