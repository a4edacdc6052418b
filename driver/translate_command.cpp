#include "driver/translate_command.h"

#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "driver/container_argument.h"
#include "hlsl/translate_shader.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace quillwork {

int translateCommand(const Command& self, std::span<const std::string_view> args) {
  int exitCode = 0;
  std::optional<ShaderContainer> container = containerArgument(self, args, exitCode);
  if (!container) return exitCode;
  TranslationResult translation = translateShader(*container);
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
