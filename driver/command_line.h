// The program's command line: one table of commands, from which the
// dispatch, `quillwork --help` and each `quillwork <command> --help` are made.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillwork {

struct Command {
  std::string_view word;     // matched as a whole argument, case-sensitively
  std::string_view usage;    // after "quillwork ": the operands, then the options
  std::string_view summary;  // its line in `quillwork --help`
  std::string_view about;    // what `quillwork <command> --help` says above the options
  // The option lines of its help, made from its option table; null: it has none.
  std::string (*options)();
  // Runs the command on the arguments after its word; the exit code.
  int (*run)(const Command& self, std::span<const std::string_view> args);
  // The subcommand lines of its help, made from its subcommand table; null:
  // it has none.
  std::string (*subcommands)() = nullptr;
};

// Every command, in the order the help lists them.
std::span<const Command> commands();

// `quillwork <command> --help`: the usage, what the command does and its options.
std::string commandHelp(const Command& command);
// Writes the command's help to standard output; returns the exit code, 0.
int showCommandHelp(const Command& command);
// Writes the command's usage line (its word and usage) to standard error;
// returns exitCode.
int showUsage(const Command& command, int exitCode);

// "unknown option <word>" on standard error; exit code 2.
int refuseUnknownOption(std::string_view word);

// What a command that parses into ParsedOptions does with the outcome: the
// help, the refusal's message on standard error with its exit code, or the
// exit code of the command's work on the settings.
template <typename Parsed, typename Settings>
int runParsed(const Command& self, const Parsed& parsed, int (*work)(const Settings&)) {
  if (parsed.help) return showCommandHelp(self);
  if (parsed.usage) return showUsage(self, parsed.exitCode);
  if (!parsed.ok) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitCode;
  }
  return work(parsed.settings);
}

// `quillwork --help`: every command with its line.
std::string programHelp();
// `quillwork --version`: the tool's version with the commit it was built
// from, the ABI version and the pack format version, a line each.
std::string versionText();

// Dispatches the command word; the result is the process exit code.
int runCommandLine(int argc, char** argv);

// The arguments runCommandLine was given, the program as it was called
// first, each as typed: what the reports show as the command. Empty before.
std::vector<std::string> commandLineAsTyped();

}  // namespace quillwork
