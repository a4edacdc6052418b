#include "driver/command_line.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "batch/standard_output.h"
#include "driver/compile_command.h"
#include "driver/disasm_command.h"
#include "driver/render_command.h"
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
    {"render", renderCommand},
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
    if (command.word != word) continue;
    int exitCode = command.run(argc, argv);
    // A result that did not reach its reader (a full disk, a closed pipe)
    // is a failed command, whatever the command itself concluded.
    std::string reason;
    if (standardOutputComplete(reason)) return exitCode;
    std::fprintf(stderr, "cannot write standard output: %s\n", reason.c_str());
    return 1;
  }
  std::fprintf(stderr, "unknown command %s\n", argv[1]);
  return 2;
}

}  // namespace quillwork
