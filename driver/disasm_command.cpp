/*
 * Prints the listing of one container file, leaving the argument checks, their messages and the
 * failing exit codes to containerArgument.
 */
#include "driver/disasm_command.h"

#include "batch/standard_output.h"
#include "driver/container_argument.h"
#include "microcode/disassembly.h"

namespace quillwork {

int disasmCommand(const Command& self, std::span<const std::string_view> args) {
  int exitCode = 0;
  std::optional<ShaderContainer> container = containerArgument(self, args, exitCode);
  if (!container) return exitCode;
  writeStandardOutput(disassembleContainer(*container));
  return 0;
}

}  // namespace quillwork
