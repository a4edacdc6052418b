/*
 * Turns the arguments of a single-container command into settings, and the named file into a
 * container. Parsing opens no file; the command calls the reader later with the parsed path.
 * Failures of the first step travel in the result, those of the second are printed here.
 */
#include "driver/container_argument.h"

#include "batch/input_files.h"
#include "batch/standard_error.h"
#include "driver/out_file.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

constexpr Option<ContainerCommandSettings> kContainerCommandOptions[] = {
    outFileOption<ContainerCommandSettings>("the file to write instead of standard output", "standard output"),
};

}  // namespace

std::span<const Option<ContainerCommandSettings>> containerCommandOptions() { return kContainerCommandOptions; }

ParsedOptions<ContainerCommandSettings> parseContainerCommand(std::span<const std::string_view> args) {
  ParsedOptions<ContainerCommandSettings> result;
  // Tested first, since the lines below use args[0]. The message stays empty.
  if (args.empty()) {
    result.exitCode = 2;
    return result;
  }
  if (isHelpWord(args[0])) {
    result.help = true;
    return result;
  }
  result.settings.file = std::string(args[0]);
  // The call itself records help, message or exit code in result; only success comes back as true.
  result.ok = readOptionsInto(args.subspan(1), containerCommandOptions(), result);
  return result;
}

std::optional<ShaderContainer> readContainerArgument(const std::string& file) {
  ContainerReadResult read = readContainerFile(platform::pathFromNarrow(file));
  if (!read.ok) {
    printErrorLine("parse: " + read.error);
    return std::nullopt;
  }
  return std::move(read.container);
}

}  // namespace quillwork
