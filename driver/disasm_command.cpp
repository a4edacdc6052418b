#include "driver/disasm_command.h"

#include <cstdio>
#include <string>

#include "batch/input_files.h"
#include "batch/standard_error.h"
#include "driver/command_options.h"
#include "microcode/disassembly.h"
#include "platform/platform.h"

namespace quillwork {

int disasmCommand(const Command& self, std::span<const std::string_view> args) {
  if (args.empty()) return 2;
  if (isHelpWord(args[0])) return showCommandHelp(self);

  ContainerReadResult read = readContainerFile(platform::pathFromNarrow(args[0]));
  if (!read.ok) {
    printErrorLine("parse: " + read.error);
    return 1;
  }
  std::string listing = disassembleContainer(read.container);
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  return 0;
}

}  // namespace quillwork
