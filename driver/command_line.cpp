/*
 * Dispatches the program's first argument through one constant table, from which the help texts
 * are also built. The dispatcher saves the typed arguments, looks the word up and hands the
 * remaining arguments to that entry's function. A word outside the table is tried as a help word,
 * then as the version word, and is otherwise refused with exit code 2. Once a command is done, the
 * dispatcher asks whether standard output was written in full, since a lost result turns success
 * into failure. The functions here return exit codes rather than ending the process, so that this
 * check can still run.
 */
#include "driver/command_line.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "build_commit.h"
#include "container/name_text.h"
#include "driver/cache_command.h"
#include "driver/compile_command.h"
#include "driver/container_argument.h"
#include "driver/disasm_command.h"
#include "driver/inspect_command.h"
#include "driver/merge_options.h"
#include "driver/pack_options.h"
#include "driver/render_command.h"
#include "driver/render_options.h"
#include "driver/run_command.h"
#include "driver/run_options.h"
#include "driver/translate_command.h"
#include "dxc/dxc_library.h"
#include "platform/platform.h"
#include "tzshaders/abi.h"
#include "tzshaders/pack_reader.h"

namespace quillwork {
namespace {

// Declared ahead because the table refers to it, while its own code searches the table.
int helpCommand(const Command& self, std::span<const std::string_view> args);

// Option lines are reached through functions because a constexpr table cannot hold text built at
// run time. A null there, as for inspect and help, leaves the options section out. Only cache
// fills the last field; for the others its default of null leaves out the subcommands.
constexpr Command kCommands[] = {
    {"run", "run <fxo-folder> [options]",
     "translate and compile every container of a folder into an output folder",
     "Translates and compiles every .fxo file of the folder (not its sub-folders) into an output folder.\n"
     "Each value goes in the argument after its option.",
     [] { return optionLines(runOptions()); }, runCommand},
    {"merge", "merge <shard-folder>... --out <dir>",
     "put the output folders of run --shard K/N back together as one run's",
     "Puts the output folders of run --shard 1/N to N/N together into one output folder, as one run\n"
     "over the whole folder writes it: per-shader files (hard links where the file system allows),\n"
     "results.tsv, interface.jsonl, report.html and the summary. It checks the folders first (every\n"
     "shard once, one listing, the same options, DXC and quillwork version) and writes nothing when\n"
     "they do not fit. The folders are the arguments before the first option.",
     [] { return optionLines(mergeOptions()); }, mergeCommand},
    {"translate", "translate <file.fxo> [options]", "print the HLSL of one container",
     "Prints the HLSL of one container on standard output (or into the --out file) and its warnings\n"
     "on standard error.",
     [] { return optionLines(containerCommandOptions()); }, translateCommand},
    {"disasm", "disasm <file.fxo> [options]", "print the microcode listing of one container",
     "Prints the microcode listing of one container: its facts, what the analysis made of it,\n"
     "and every instruction in the microcode notation.",
     [] { return optionLines(containerCommandOptions()); }, disasmCommand},
    {"compile", "compile <file.hlsl> <stage> [options]", "compile one HLSL file with DXC and report the outcome",
     "Compiles one HLSL file with the DXC arguments of the batch commands and reports DXC's messages,\n"
     "which name the file, and the object's size. The stage word vs selects a vertex shader, any other\n"
     "word a pixel shader.",
     [] { return optionLines(compileOptions()); }, compileCommand},
    {"pack", "pack <fxo-folder> --out <file> [options]",
     "translate and compile a folder for one target into one pack file",
     "Translates and compiles every .fxo file of the folder for one target into one pack file,\n"
     "written whole or not at all. Each value goes in the argument after its option.",
     [] { return optionLines(packOptions()); }, packCommand},
    {"inspect", "inspect <pack-file>", "print a pack's header and index and verify every entry",
     "Prints the header of a pack and one line per entry (key, stage, sizes, hashes), then checks\n"
     "every entry against its checksums. Exit code 1 names the first damaged entry.",
     nullptr, inspectCommand},
    {"render", "render <vs.fxo> <ps.fxo> --out <file.png> [options]",
     "draw a vertex and pixel shader pair with a scene on the reference host",
     "Translates both containers, compiles them to SPIR-V and draws one scene with them on the\n"
     "reference host (Vulkan), writing the frame as PNG. Each value goes in the argument after its option.",
     [] { return optionLines(renderOptions()); }, renderCommand},
    {"cache", "cache [show|empty|limit <size>] [--cache <dir>]", "show, empty or limit the compile cache",
     "Looks after the compile cache: shows its folder, its entries and their size against its limit and the\n"
     "hits and misses of every run since it was made; empties it; keeps a limit in the folder itself, which\n"
     "every run on the folder trims to unless it is given --cache-limit.",
     [] { return optionLines(cacheCommandOptions()); }, cacheCommand, cacheSubcommandLines},
    {"help", "help [<command>]", "this list, or the help of one command", "Prints the help of a command, or the list of commands.",
     nullptr, helpCommand},
};

// Null when no entry matches, which callers take as the cue to try other words or to refuse.
const Command* findCommand(std::string_view word) {
  for (const Command& command : kCommands) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

// The length goes along with the pointer because a string_view need not end in a null character;
// the precision in the format has to be an int, hence the cast.
int unknownCommand(std::string_view word) {
  std::fprintf(stderr, "unknown command %.*s\n", int(word.size()), word.data());
  return 2;
}

int showProgramHelp() {
  writeStandardOutput(programHelp());
  return 0;
}

// "help" lists the commands, "help run" shows that of run, and "help --help" shows this command's
// own. A second operand is refused before the first is looked up, so "help nonsense extra"
// complains of "extra".
int helpCommand(const Command& self, std::span<const std::string_view> args) {
  if (args.empty()) return showProgramHelp();
  if (args.size() > 1) return refuseUnknownOption(args[1]);
  if (isHelpWord(args[0])) return showCommandHelp(self);
  const Command* command = findCommand(args[0]);
  return command ? showCommandHelp(*command) : unknownCommand(args[0]);
}

bool isVersionWord(std::string_view argument) { return argument == "--version"; }

// Set once, by runCommandLine on the main thread, before any command runs.
std::vector<std::string>& typedArguments() {
  // A local static is built at the first call, so it is ready whatever order the globals of other
  // files are set up in. The reference handed out is what lets runCommandLine fill it.
  static std::vector<std::string> arguments;
  return arguments;
}

struct VersionSettings {
  std::optional<std::string> dxcFolder;  // "--dxc"; none: DXC is not loaded
};

// Read by showVersion and printed by the program help, so both go by the same options.
constexpr Option<VersionSettings> kVersionOptions[] = {
    {"--dxc", "<dir>", "also load DXC from the folder and name the build it loads", "DXC not loaded",
     [](VersionSettings& s, std::string_view v) { s.dxcFolder = std::string(v); }},
};

// `quillwork --version [--dxc <dir>]`: the versions, then the DXC a batch
// with that folder would compile with, or why it would not load.
int showVersion(std::span<const std::string_view> args) {
  VersionSettings settings;
  std::string message;
  // The arguments are settled before the versions are printed, so a refused option gives only its
  // message and exit code 2.
  switch (readOptions(args, std::span<const Option<VersionSettings>>(kVersionOptions), settings, message)) {
    case ArgumentsRead::Ok:
      break;
    case ArgumentsRead::Help:
      // The program's help tells what --version takes.
      return showProgramHelp();
    case ArgumentsRead::Refused:
      std::fputs(message.c_str(), stderr);
      return 2;
  }
  // Written before DXC is tried, so a failed load does not cost the reader the versions.
  writeStandardOutput(versionText());
  if (!settings.dxcFolder) return 0;
  std::string error;
  if (!loadDxc(*settings.dxcFolder, &error)) {
    // Pushes the versions out ahead of the error, so that the two streams appear in that order on
    // one terminal.
    flushStandardOutput();
    printErrorLines("DXC: " + error);
    return 1;
  }
  // Finds the file from the address of the loaded entry point, so the path describes the library
  // in use rather than repeating the folder asked for. An empty path only drops the part in
  // brackets.
  std::filesystem::path library =
      platform::loadedLibraryFile(reinterpret_cast<const void*>(dxcLibrary().entryPoint.load()));
  std::string from = library.empty() ? std::string() : " (" + platform::narrowFromPath(library) + ")";
  // The description and path are not this program's own text, so control characters in them are
  // replaced; the line break is added afterwards, where the replacement cannot touch it.
  writeStandardOutput(replaceControlCharacters("DXC " + dxcDescription() + from) + "\n");
  return 0;
}

}  // namespace

std::span<const Command> commands() { return kCommands; }

// Each function pointer is tested before the call, as an entry may have none; for cache, the
// subcommands come ahead of the options.
std::string commandHelp(const Command& command) {
  std::string text = fmt::format("Usage: quillwork {}\n\n{}\n", command.usage, command.about);
  if (command.subcommands) text += "\nSubcommands:\n" + command.subcommands();
  if (command.options) text += "\nOptions:\n" + command.options();
  return text;
}

int showCommandHelp(const Command& command) {
  writeStandardOutput(commandHelp(command));
  return 0;
}

// Hands the code back so that a caller can print and return in one statement, as runParsed does.
int showUsage(const Command& command, int exitCode) {
  std::fprintf(stderr, "%.*s\n", int(command.usage.size()), command.usage.data());
  return exitCode;
}

int refuseUnknownOption(std::string_view word) {
  std::fprintf(stderr, "unknown option %.*s\n", int(word.size()), word.data());
  return 2;
}

std::string programHelp() {
  // The longest word is found first so that the summaries line up: "translate" makes the width 9,
  // and "run" is filled up with six spaces before the two that follow each word.
  size_t width = 0;
  for (const Command& command : kCommands) width = std::max(width, command.word.size());
  std::string text =
      "quillwork turns the shaders of an Xbox 360 title (XDK shader containers, .fxo) into HLSL,\n"
      "DXIL and SPIR-V for a native PC renderer.\n\n"
      "Usage: quillwork <command> [arguments]\n\nCommands:\n";
  // The nested braces take the width as the next argument, so the order word, width, summary
  // matters.
  for (const Command& command : kCommands)
    text += fmt::format("  {:<{}}  {}\n", command.word, width, command.summary);
  text +=
      "\n`quillwork <command> --help` shows what a command takes; `quillwork --version` the versions\n"
      "of quillwork (and the commit it was built from), of its binding ABI and of its pack format.\n"
      "\n`quillwork --version` takes:\n" +
      optionLines(std::span<const Option<VersionSettings>>(kVersionOptions));
  return text;
}

std::string versionText() {
  return fmt::format("quillwork {} (commit {})\nABI version {}\npack format version {}\n", QW_VERSION,
                     QW_BUILD_COMMIT, tzshaders::kAbiVersion, tzshaders::kPackFormatVersion);
}

// Returns a copy, so a caller cannot change the saved arguments.
std::vector<std::string> commandLineAsTyped() { return typedArguments(); }

int runCommandLine(int argc, char** argv) {
  typedArguments().assign(argv, argv + argc);
  // Output that cannot reach a reader who went away (`quillwork run ... |
  // head -1`) is a failed write to report, not a reason to die.
  platform::ignoreClosedPipes();
  // Has to come before the lines that skip two entries: with argc 1, the range from argv + 2 to
  // argv + argc would run backwards.
  if (argc < 2) {
    std::fputs("quillwork run|translate|compile ...\n", stderr);
    return 2;
  }
  // These are views into argv, which outlives the command, so no text is copied. "quillwork run
  // dir" has argc 3 and gives one argument.
  std::vector<std::string_view> args(argv + 2, argv + argc);
  // Whole-word, case-sensitive: "Run" is not a command.
  std::string_view word = argv[1];
  // The table is searched first, so a command takes precedence over the help and version words.
  const Command* command = findCommand(word);
  int exitCode = 0;
  if (command) {
    // The entry goes to its own function so that shared helpers such as runParsed can print its
    // usage and help.
    exitCode = command->run(*command, args);
  } else if (isHelpWord(word)) {
    // Arguments after a help word are not looked at.
    exitCode = showProgramHelp();
  } else if (isVersionWord(word)) {
    exitCode = showVersion(args);
  } else {
    // Leaves before the output check, as this path writes only to standard error.
    return unknownCommand(word);
  }
  // A result that did not reach its reader (a full disk, a closed pipe)
  // is a failed command, whatever the command itself concluded.
  std::string reason;
  // With the output complete, the command's code passes through unchanged. Otherwise codes 0 and 2
  // alike become 1, and only the stop code is kept.
  if (standardOutputComplete(reason)) return exitCode;
  std::fprintf(stderr, "cannot write standard output: %s\n", reason.c_str());
  // A command stopped by Ctrl-C says so whatever else went wrong.
  return exitCode == platform::kStopExitCode ? exitCode : 1;
}

}  // namespace quillwork
