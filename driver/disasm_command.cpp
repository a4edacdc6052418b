/*
 * Reads one container, disassembles it and sends the listing to a file or standard output.
 */
#include "driver/disasm_command.h"

#include "batch/standard_output.h"
#include "driver/container_argument.h"
#include "driver/out_file.h"
#include "microcode/disassembly.h"

namespace quillwork {
namespace {

int disassemble(const ContainerCommandSettings& settings) {
  std::optional<ShaderContainer> container = readContainerArgument(settings.file);
  if (!container) return 1;
  // No failure is checked here: once the container has been read, only a failed write to the
  // output file gives exit code 1.
  std::string listing = disassembleContainer(*container);
  if (!settings.outFile.empty()) return writeOutFile(settings.outFile, listing) ? 0 : 1;
  writeStandardOutput(listing);
  return 0;
}

}  // namespace

int disasmCommand(const Command& self, std::span<const std::string_view> args) {
  return runParsed(self, parseContainerCommand(args), disassemble);
}

}  // namespace quillwork
