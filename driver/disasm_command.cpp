#include "driver/disasm_command.h"

#include <cstdio>
#include <string>

#include "batch/input_files.h"
#include "batch/standard_error.h"
#include "microcode/disassembly.h"
#include "platform/platform.h"

namespace quillwork {

int disasmCommand(int argc, char** argv) {
  if (argc < 3) return 2;

  ContainerReadResult read = readContainerFile(platform::pathFromNarrow(argv[2]));
  if (!read.ok) {
    printErrorLine("parse: " + read.error);
    return 1;
  }
  std::string listing = disassembleContainer(read.container);
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  return 0;
}

}  // namespace quillwork
