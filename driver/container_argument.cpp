/*
 * Turns a command's first argument into a container, or into the exit code the command should end
 * with.
 */
#include "driver/container_argument.h"

#include "batch/input_files.h"
#include "batch/standard_error.h"
#include "driver/command_options.h"
#include "platform/platform.h"

namespace quillwork {

// On success exitCode is left as the caller set it.
std::optional<ShaderContainer> containerArgument(const Command& self, std::span<const std::string_view> args,
                                                 int& exitCode) {
  if (args.empty()) {
    exitCode = 2;
    return std::nullopt;
  }
  if (isHelpWord(args[0])) {
    exitCode = showCommandHelp(self);
    return std::nullopt;
  }
  ContainerReadResult read = readContainerFile(platform::pathFromNarrow(args[0]));
  if (!read.ok) {
    printErrorLine("parse: " + read.error);
    exitCode = 1;
    return std::nullopt;
  }
  // The explicit move is needed because a member of a local variable is not moved implicitly on
  // return.
  return std::move(read.container);
}

}  // namespace quillwork
