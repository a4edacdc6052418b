#include "driver/translate_command.h"

#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "driver/container_argument.h"
#include "driver/out_file.h"
#include "hlsl/translate_shader.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace quillwork {
namespace {

int translate(const ContainerCommandSettings& settings) {
  std::optional<ShaderContainer> container = readContainerArgument(settings.file);
  if (!container) return 1;
  TranslationResult translation = translateShader(*container);
  if (!translation.ok) {
    printErrorLine("translate: " + translation.error);
    return 1;
  }
  if (!settings.outFile.empty()) {
    if (!writeOutFile(settings.outFile, translation.hlsl)) return 1;
  } else {
#if defined(_WIN32)
    // The HLSL's own line ends must reach the output unchanged.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    writeStandardOutput(translation.hlsl);
    // Warnings follow the text even when both streams go to one console.
    flushStandardOutput();
  }
  for (const std::string& warning : translation.shaderInterface.warnings) printErrorLine("warning: " + warning);
  return 0;
}

}  // namespace

int translateCommand(const Command& self, std::span<const std::string_view> args) {
  return runParsed(self, parseContainerCommand(args), translate);
}

}  // namespace quillwork
