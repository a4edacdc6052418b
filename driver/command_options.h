// A command's arguments as one declarative table: each option is declared
// once, with its spelling, its value, its line of help, its default and what
// it sets, and both the parse and the help are made from that table, so the
// help cannot go stale.
//
//   constexpr Option<RunSettings> kOptions[] = {
//       {"--out", "<dir>", "output folder", "`quillwork-out`",
//        [](RunSettings& s, std::string_view v) { s.outFolder = v; }},
//       {"--hlsl", "", "also write every shader's HLSL", "off", [](RunSettings& s, std::string_view) { s.writeHlsl = true; }},
//   };
//   ArgumentsRead read = readOptions(args, std::span(kOptions), settings, message);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillwork {

template <typename Settings>
struct Option {
  std::string_view name;       // matched as a whole argument, case-sensitively
  std::string_view value;      // what its value is ("<dir>"); empty: the option takes none
  std::string_view help;       // one line
  std::string_view byDefault;  // what holds without it
  void (*apply)(Settings& settings, std::string_view value);
  // The message (line end included) for a value the option refuses, or empty
  // for one it takes; null: it takes any value.
  std::string (*refuse)(std::string_view value) = nullptr;
};

// "--help" and "-h" ask for a command's help wherever an option or the first
// operand may stand.
bool isHelpWord(std::string_view argument);

enum class ArgumentsRead { Ok, Help, Refused };

struct ArgumentRules {
  // The value option that is ignored rather than refused when it is the last
  // argument; empty: none is.
  std::string_view ignoredWithoutValue;
};

// A command's settings read from its arguments, or why they were not.
template <typename Settings>
struct ParsedOptions {
  bool ok = false;
  bool help = false;  // --help or -h asked for the command's help instead
  // An operand is missing: the message is the command's usage line, from the
  // command table (runParsed writes it).
  bool usage = false;
  Settings settings;
  std::string message;  // for standard error, line end included; empty when ok
  int exitCode = 0;     // the command's exit code when neither ok nor help
};

// result refused with message (line end included): exit code 2.
template <typename Settings>
ParsedOptions<Settings> refused(ParsedOptions<Settings> result, std::string message) {
  result.ok = false;
  result.message = std::move(message);
  result.exitCode = 2;
  return result;
}

// An option as the parse and the help see it, whatever it sets.
struct OptionForm {
  std::string_view name, value, help, byDefault;
};

// The part of the parse that does not depend on the settings: which option
// of the table each argument is, left to right, and where its value is (an
// index into args; args.size() for a flag). Stops at the first argument
// that is no option, or a value option without its value (Refused, with
// "unknown option <argument>"), or at --help or -h (Help); the options
// before it are in uses.
struct OptionUse {
  size_t option;
  size_t value;
};
ArgumentsRead findOptions(std::span<const std::string_view> args, std::span<const OptionForm> table,
                          ArgumentRules rules, std::vector<OptionUse>& uses, std::string& message);

template <typename Settings>
std::vector<OptionForm> formsOf(std::span<const Option<Settings>> table) {
  std::vector<OptionForm> forms;
  for (const Option<Settings>& option : table) forms.push_back({option.name, option.value, option.help, option.byDefault});
  return forms;
}

// Reads args, the arguments after the operands, against the table into
// settings, left to right: an option's value is the next argument, whatever
// it says, and a repeated option overrides the earlier one. Refused with the
// message (line end included) at the first bad argument: one that is no
// option of the table or a value option without its value ("unknown option
// <argument>"), or a value the option refuses (its own message). Help when
// an option position holds --help or -h.
template <typename Settings>
ArgumentsRead readOptions(std::span<const std::string_view> args, std::span<const Option<Settings>> table,
                          Settings& settings, std::string& message, ArgumentRules rules = {}) {
  std::vector<OptionForm> forms = formsOf(table);
  std::vector<OptionUse> uses;
  std::string stop;
  ArgumentsRead read = findOptions(args, forms, rules, uses, stop);
  for (const OptionUse& use : uses) {
    const Option<Settings>& option = table[use.option];
    std::string_view value = use.value < args.size() ? args[use.value] : std::string_view();
    std::string refused = option.refuse ? option.refuse(value) : std::string();
    if (!refused.empty()) {
      message = std::move(refused);
      return ArgumentsRead::Refused;
    }
    option.apply(settings, value);
  }
  message = std::move(stop);
  return read;
}

// The option lines of a command's help: each option with its value, its
// help and its default, in table order, in aligned columns.
std::string optionLines(std::span<const OptionForm> options);

template <typename Settings>
std::string optionLines(std::span<const Option<Settings>> table) {
  return optionLines(std::span<const OptionForm>(formsOf(table)));
}

// Reads the options of the table into result's settings. A help word sets
// help, a refused option exit code 2 with its message; true when every
// option was read.
template <typename Settings>
bool readOptionsInto(std::span<const std::string_view> args, std::span<const Option<Settings>> table,
                     ParsedOptions<Settings>& result, ArgumentRules rules = {}) {
  switch (readOptions(args, table, result.settings, result.message, rules)) {
    case ArgumentsRead::Ok:
      return true;
    case ArgumentsRead::Help:
      result.help = true;
      return false;
    case ArgumentsRead::Refused:
      result.exitCode = 2;
      return false;
  }
  return false;
}

// Refuses parsed options that lack the output every command must be told
// ("--out", given empty or not at all): "--out missing", exit code 2.
template <typename Settings>
void refuseMissingOut(ParsedOptions<Settings>& result, const std::string& out) {
  if (!result.ok || !out.empty()) return;
  result.ok = false;
  result.message = "--out missing\n";
  result.exitCode = 2;
}

// The arguments of a batch command (run, pack): the folder first, whatever
// it looks like unless it asks for help, then the options of the table.
// Without a folder: the usage, exit code 2; a refused option: exit code 2.
// defaultJobs is the job count without "--jobs".
template <typename Settings>
ParsedOptions<Settings> parseFolderCommand(std::span<const std::string_view> args, std::string_view usage,
                                           std::span<const Option<Settings>> table, uint32_t defaultJobs) {
  ParsedOptions<Settings> result;
  if (!args.empty() && isHelpWord(args[0])) {
    result.help = true;
    return result;
  }
  if (args.empty()) {
    result.message = usage;
    result.exitCode = 2;
    return result;
  }
  result.settings.folder = std::string(args[0]);
  result.settings.jobs = defaultJobs;
  result.ok = readOptionsInto(args.subspan(1), table, result);
  return result;
}

}  // namespace quillwork
