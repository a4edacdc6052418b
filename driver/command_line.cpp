#include "driver/command_line.h"

#include <cstdio>
#include <string_view>

#include "driver/compile_command.h"
#include "driver/disasm_command.h"
#include "driver/run_command.h"
#include "driver/translate_command.h"
#include "pack/pack_command.h"

namespace quillwork {
namespace {

struct Command {
  std::string_view word;
  int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {
    {"run", runCommand},
    {"translate", translateCommand},
    {"compile", compileCommand},
    {"pack", packCommand},
    {"disasm", disasmCommand},
};

}  // namespace

int runCommandLine(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("quillwork run|translate|compile ...\n", stderr);
    return 2;
  }
  // Whole-word, case-sensitive: "Run" is not a command.
  std::string_view word = argv[1];
  for (const Command& command : kCommands) {
    if (command.word == word) return command.run(argc, argv);
  }
  std::fprintf(stderr, "unknown command %s\n", argv[1]);
  return 2;
}

}  // namespace quillwork
