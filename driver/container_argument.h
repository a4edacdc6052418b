// The arguments of a command that reads one container (translate, disasm):
// the container file, then its options.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "container/shader_container.h"
#include "driver/command_options.h"

namespace quillwork {

struct ContainerCommandSettings {
  std::string file;     // the container, narrow text as given
  std::string outFile;  // "--out"; empty: standard output
};

// Every option of translate and disasm: the parse and the help are made from it.
std::span<const Option<ContainerCommandSettings>> containerCommandOptions();

// args are the arguments after the command word: the container file first,
// whatever it looks like unless it asks for help, then the options. Without
// a file: exit code 2 and no message. Any later argument that is no option
// of the table, a second file among them, is refused as "unknown option
// <argument>" with exit code 2 before anything is read.
ParsedOptions<ContainerCommandSettings> parseContainerCommand(std::span<const std::string_view> args);

// The container in the file; nullopt when it does not read as one, after
// "parse: <message>" on standard error.
std::optional<ShaderContainer> readContainerArgument(const std::string& file);

}  // namespace quillwork
