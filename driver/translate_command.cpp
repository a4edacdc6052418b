#include "driver/translate_command.h"

#include "batch/input_files.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "driver/command_options.h"
#include "hlsl/translate_shader.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace quillwork {

int translateCommand(const Command& self, std::span<const std::string_view> args) {
  if (args.empty()) return 2;
  if (isHelpWord(args[0])) return showCommandHelp(self);

  ContainerReadResult read = readContainerFile(platform::pathFromNarrow(args[0]));
  if (!read.ok) {
    printErrorLine("parse: " + read.error);
    return 1;
  }
  TranslationResult translation = translateShader(read.container);
  if (!translation.ok) {
    printErrorLine("translate: " + translation.error);
    return 1;
  }
#if defined(_WIN32)
  // The HLSL's own line ends must reach the output unchanged.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  writeStandardOutput(translation.hlsl);
  // Warnings follow the text even when both streams go to one console.
  flushStandardOutput();
  for (const std::string& warning : translation.shaderInterface.warnings) printErrorLine("warning: " + warning);
  return 0;
}

}  // namespace quillwork
