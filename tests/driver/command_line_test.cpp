#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "container/container_header.h"
#include "container/container_reader.h"
#include "driver/command_line.h"
#include "driver/command_options.h"
#include "hlsl/translate_shader.h"
#include "support/broken_containers.h"
#include "support/container_builder.h"
#include "support/dxc_standin.h"
#include "support/hostile_files.h"
#include "support/process.h"
#include "support/test_paths.h"
#include "support/text_compare.h"

namespace quillwork {
namespace {

using test::ProcessResult;
using test::runQuillwork;
using test::TempDir;

TEST(CommandLine, NoArgumentsPrintsTheUsage) {
  ProcessResult r = runQuillwork({});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quillwork run|translate|compile ...\n");
}

TEST(CommandLine, CommandWordsAreWholeAndCaseSensitive) {
  // Covers a prefix ("tr"), an extension ("translate2"), a trailing blank and an empty word, which
  // is reported as unknown rather than treated like a missing command. The extra operand "x" must
  // not show up in the message.
  for (const char* word : {"Run", "RUN", "translate2", "tr", "", "--HELP", "-help", "--version=1", "run "}) {
    ProcessResult r = runQuillwork({word, "x"});
    EXPECT_EQ(r.exitCode, 2) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, std::string("unknown command ") + word + "\n");
  }
}

// ---------------------------------------------------------------------------
// Help and version

// Every command word, with its line, on standard output.
TEST(CommandLine, ProgramHelpListsEveryCommand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"--help", "ignored"}}) {
    ProcessResult r = runQuillwork(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_EQ(r.out, programHelp()) << args[0];
  }
  std::string help = programHelp();
  for (const Command& command : commands()) {
    // The line break and blanks around the word tie the match to the start of a help line, so a
    // word merely mentioned in some summary does not count.
    EXPECT_NE(help.find("\n  " + std::string(command.word) + " "), std::string::npos) << command.word;
    EXPECT_NE(help.find(command.summary), std::string::npos) << command.word;
  }
}

// Each command's help names every option of its table, as the parse reads
// them; it is asked for by --help or -h where the first operand or an option
// may stand, or through `help <command>`.
TEST(CommandLine, CommandHelpShowsItsUsageAndOptions) {
  const std::pair<const char*, std::vector<std::string_view>> options[] = {
      {"run", {"--dxc", "--out", "--jobs", "--hlsl", "--asm", "--filter", "--no-dxil", "--no-spirv", "--shard",
               "--cache", "--no-cache", "--cache-limit", "--fail-on-error", "--quiet"}},
      {"merge", {"--out"}},
      {"translate", {"--out"}},
      {"disasm", {"--out"}},
      {"compile", {"--spirv", "--dxc", "--out", "--show-args"}},
      {"pack", {"--dxc", "--out", "--target", "--jobs", "--cache", "--no-cache", "--cache-limit", "--fail-on-error",
                "--quiet"}},
      {"inspect", {}},
      {"render", {"--out", "--scene", "--size", "--dxc", "--raw", "--validate", "--cache", "--no-cache", "--cache-limit"}},
      {"cache", {"--cache"}},
      {"help", {}},
  };
  ASSERT_EQ(std::size(options), commands().size());
  for (const auto& [word, names] : options) {
    const Command* command = nullptr;
    for (const Command& c : commands())
      if (c.word == word) command = &c;
    ASSERT_NE(command, nullptr) << word;
    std::string help = commandHelp(*command);
    EXPECT_EQ(help.rfind("Usage: quillwork " + std::string(command->usage) + "\n", 0), 0u) << help;
    for (std::string_view name : names) {
      EXPECT_NE(help.find("\n  " + std::string(name) + " "), std::string::npos) << name;
    }
    if (names.empty()) {
      EXPECT_EQ(help.find("Options:"), std::string::npos) << word;
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{word, "--help"}, {word, "-h"}, {"help", word}}) {
      ProcessResult r = runQuillwork(args);
      EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1];
      EXPECT_EQ(r.err, "") << args[0] << " " << args[1];
      EXPECT_EQ(r.out, help) << args[0] << " " << args[1];
    }
  }
  // Where an option may stand, but not as an option's value.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "in", "--hlsl", "--help"}, {"pack", "in", "-h"}, {"compile", "a.hlsl", "vs", "--help"}}) {
    TempDir dir;
    test::ProcessOptions options;
    options.workingDirectory = dir.path();
    ProcessResult r = runQuillwork(args, options);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out.rfind("Usage: quillwork " + args[0] + " ", 0), 0u) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << args[0];
  }
  ProcessResult valued = runQuillwork({"run", "in", "--filter", "--help", "--bogus"});
  EXPECT_EQ(valued.exitCode, 2);
  EXPECT_EQ(valued.err, "unknown option --bogus\n");
  ProcessResult unknown = runQuillwork({"help", "nosuch"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.err, "unknown command nosuch\n");
}

std::string withoutBackticks(std::string text) {
  std::erase(text, '`');
  return text;
}

std::string trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  // Text of blanks alone leaves first at npos, and substr would throw for that position, so it is
  // answered with an empty string.
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
}

// The README's list of commands and its tables of options are the help's, so
// neither goes stale: the "## Commands" section's usage lines, and its option
// tables in the order run, merge, compile, pack, render, cache.
TEST(CommandLine, ReadmeSaysWhatTheHelpSays) {
  std::string readme = test::readFile(std::string(QW_SOURCE_DIR) + "/README.md");
  size_t start = readme.find("\n## Commands\n");
  ASSERT_NE(start, std::string::npos);
  std::string section = readme.substr(start + 1, readme.find("\n## ", start + 1) - start);
  std::vector<std::string> usages;
  std::vector<std::vector<OptionForm>> tables;
  std::vector<std::string> cells;  // kept alive for the forms' views
  cells.reserve(4096);
  bool inTable = false;
  for (const std::string& line : test::splitLines(section)) {
    if (line.starts_with("    quillwork ")) usages.push_back(line.substr(4));
    bool row = line.starts_with("| `-");
    if (row && !inTable) tables.emplace_back();
    inTable = row;
    if (!row) continue;
    std::vector<std::string> parts;
    for (size_t at = 1, bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
      parts.push_back(withoutBackticks(trimmed(std::string_view(line).substr(at, bar - at))));
    ASSERT_EQ(parts.size(), 3u) << line;
    size_t blank = parts[0].find(' ');
    cells.push_back(parts[0].substr(0, blank));
    std::string_view name = cells.back();
    cells.push_back(blank == std::string::npos ? "" : parts[0].substr(blank + 1));
    std::string_view value = cells.back();
    cells.push_back(parts[1]);
    std::string_view help = cells.back();
    cells.push_back(parts[2]);
    tables.back().push_back({name, value, help, cells.back()});
  }
  std::vector<std::string> expected;
  for (const Command& command : commands()) expected.push_back("quillwork " + std::string(command.usage));
  expected.insert(expected.end(), {"quillwork --help", "quillwork --version [--dxc <dir>]"});
  EXPECT_EQ(usages, expected);

  const char* tableCommands[] = {"run", "merge", "translate", "compile", "pack", "render", "cache"};
  ASSERT_EQ(tables.size(), std::size(tableCommands));
  for (size_t i = 0; i < tables.size(); ++i) {
    for (const Command& command : commands()) {
      if (command.word != tableCommands[i]) continue;
      ASSERT_NE(command.options, nullptr);
      EXPECT_EQ(optionLines(std::span<const OptionForm>(tables[i])), command.options()) << command.word;
    }
  }
}

// The build's commit comes from git where the tree is a checkout (as here),
// with "-dirty" while it has changes.
TEST(CommandLine, VersionNamesTheToolItsCommitTheAbiAndThePackFormat) {
  ProcessResult r = runQuillwork({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, versionText());
  EXPECT_TRUE(std::regex_match(r.out, std::regex("quillwork [0-9]+\\.[0-9]+\\.[0-9]+ \\(commit ([0-9a-f]{12}(-dirty)?|unknown)\\)\n"
                                                 "ABI version 3\npack format version 2\n")))
      << r.out;
}

// With --dxc it also loads DXC and names the build it loads and its file,
// or says why it does not load.
TEST(CommandLine, VersionWithDxcNamesTheDxcItLoads) {
  ProcessResult r = runQuillwork({"--version", "--dxc", test::kStandinDir});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string dxc = "DXC " + std::string(test::kStandinDescription) + " (";
  ASSERT_EQ(r.out.rfind(versionText() + dxc, 0), 0u) << r.out;
  ASSERT_TRUE(r.out.ends_with(")\n")) << r.out;
  // The file the system loaded, in its own spelling of the path.
  std::string file = r.out.substr(versionText().size() + dxc.size());
  file.resize(file.size() - 2);
  EXPECT_TRUE(std::filesystem::equivalent(file, test::standinLibrary(test::kStandinDir))) << file;

  TempDir empty;
  ProcessResult missing = runQuillwork({"--version", "--dxc", empty.path().string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, versionText());
  EXPECT_EQ(missing.err.rfind("DXC: cannot load " + empty.path().string() + ": no ", 0), 0u) << missing.err;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version", "--dxc"}, {"--version", "extra"}}) {
    ProcessResult refused = runQuillwork(args);
    EXPECT_EQ(refused.exitCode, 2) << args.back();
    EXPECT_EQ(refused.err, "unknown option " + args.back() + "\n");
    EXPECT_EQ(refused.out, "");
  }
}

// ---------------------------------------------------------------------------
// run, translate

TEST(CommandLine, RunWithoutFolderPrintsItsUsage) {
  ProcessResult r = runQuillwork({"run"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "run <fxo-folder> --dxc <dir> --out <dir>\n");
  EXPECT_EQ(r.out, "");
}

TEST(CommandLine, RunRejectsBadOptionsBeforeDoingAnything) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // A known option without its value and one joined to its value by "=" are both reported as
  // unknown. In the last case the two valid flags are accepted first, and "--Out" fails on its
  // capital letter.
  Case cases[] = {
      {{"run", "in", "--jobs"}, "unknown option --jobs\n"},
      {{"run", "in", "--jobs=4"}, "unknown option --jobs=4\n"},
      {{"run", "in", "--no-dxil", "--no-spirv", "--Out", "o"}, "unknown option --Out\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::ProcessOptions options;
    options.workingDirectory = dir.path();
    ProcessResult r = runQuillwork(c.args, options);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.message;
  }
}

TEST(CommandLine, TranslateWithoutFileIsSilent) {
  ProcessResult r = runQuillwork({"translate"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  // Unlike run, translate prints no usage line here, so the exit code is the only sign of the
  // mistake.
  EXPECT_EQ(r.err, "");
}

// Whatever the path holds, translate answers at once with one line naming
// the path and why it cannot be read: nothing waits for a FIFO's writer or
// reads a device to its (missing) end.
TEST(CommandLine, TranslateOfAPathThatIsNoReadableFileNamesItAndTheReason) {
  TempDir dir;
  for (const test::UnreadablePath& p : test::unreadablePaths(dir.path(), "shader")) {
    ProcessResult r = runQuillwork({"translate", p.path.string()});
    EXPECT_EQ(r.exitCode, 1) << p.name;
    EXPECT_EQ(r.out, "") << p.name;
    EXPECT_EQ(r.err, "parse: cannot read " + p.path.string() + ": " + p.reason + "\n") << p.name;
  }
}

// The bound is found from the file's size before a byte is read, so a 30 GiB
// file with nothing on disk costs nothing; a file of exactly the bound is
// read and judged by the container reader.
TEST(CommandLine, TranslateRefusesContainersLargerThanTheBound) {
  struct Case {
    uint64_t size;
    const char* err;
  };
  const Case cases[] = {
#if !defined(_WIN32)
      // Where a hole is certain: under Wine a Windows program's file of this
      // size might be written out in full.
      {30ull << 30, "parse: container larger than 64 MiB\n"},
#endif
      {kMaxContainerSize + 1, "parse: container larger than 64 MiB\n"},
      {kMaxContainerSize, "parse: not a 2005 XDK shader container (bad magic)\n"},
  };
  // The two sizes around kMaxContainerSize show that the bound itself is allowed: one byte more is
  // refused for its size, while the exact size gets as far as the magic check and fails there.
  for (const Case& c : cases) {
    TempDir dir;
    if (!test::makeSparseFile(dir / "big.fxo", c.size)) {
      // Records the failure and moves on, so the remaining sizes are still tried.
      ADD_FAILURE() << "cannot make a file of " << c.size << " bytes";
      continue;
    }
    ProcessResult r = runQuillwork({"translate", (dir / "big.fxo").string()});
    EXPECT_EQ(r.exitCode, 1) << c.size;
    EXPECT_EQ(r.out, "") << c.size;
    EXPECT_EQ(r.err, c.err) << c.size;
  }
}

TEST(CommandLine, TranslateReportsEveryReaderMessage) {
  TempDir dir;
  for (const test::BrokenContainer& broken : test::brokenContainers()) {
    // The case name doubles as the file name, so it must be valid as one.
    std::filesystem::path file = dir / (broken.name + ".fxo");
    ASSERT_TRUE(test::writeFile(file, broken.bytes));
    ProcessResult r = runQuillwork({"translate", file.string()});
    EXPECT_EQ(r.exitCode, 1) << broken.name;
    EXPECT_EQ(r.out, "") << broken.name;
    EXPECT_EQ(r.err, "parse: " + broken.message + "\n") << broken.name;
  }
}

// The translator is tested on its own; here the command must pass its
// result through unchanged: the text byte for byte on standard output, the
// warnings after it, or the error.
void expectTranslateMatches(const std::vector<uint8_t>& bytes, const std::vector<std::string>& extraArgs = {}) {
  ContainerReadResult read = readShaderContainer(bytes.data(), bytes.size());
  // A failed ASSERT leaves only this function, not the calling test, and needs the function to
  // return void.
  ASSERT_TRUE(read.ok) << read.error;
  TranslationResult expected = translateShader(read.container);

  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "shader.fxo", bytes));
  std::vector<std::string> args = {"translate", (dir / "shader.fxo").string()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  ProcessResult r = runQuillwork(args);
  if (!expected.ok) {
    EXPECT_EQ(r.exitCode, 1);
    // A failed translation must print no partial text.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "translate: " + expected.error + "\n");
    return;
  }
  std::string warnings;
  for (const std::string& warning : expected.shaderInterface.warnings) warnings += "warning: " + warning + "\n";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, expected.hlsl);
  EXPECT_EQ(r.err, warnings);
}

TEST(CommandLine, TranslatePrintsTheTranslationExactly) {
  expectTranslateMatches(test::ContainerBuilder::pixel().build());
  expectTranslateMatches(test::ContainerBuilder::vertex().build());
}

// A result that does not reach standard output fails the command, whatever
// the command itself concluded: a full disk or a closed output is named.
TEST(CommandLine, EveryCommandChecksItsStandardOutput) {
#if defined(_WIN32)
  GTEST_SKIP() << "no device that refuses every write (/dev/full) here";
#else
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir / "in" / "a.fxo", test::ContainerBuilder::pixel().build()));
  ASSERT_TRUE(test::writeFile(dir / "a.hlsl", "float4 main() : SV_Target { return 0; }\n"));
  std::string in = (dir / "in").string();
  // Every command gets input it can finish with, and files it writes go to the temporary folder,
  // so standard output is what fails.
  const std::vector<std::vector<std::string>> commands = {
      {"translate", (dir / "in" / "a.fxo").string()},
      {"compile", (dir / "a.hlsl").string(), "ps", "--dxc", test::kStandinDir},
      {"run", in, "--out", (dir / "out").string(), "--dxc", test::kStandinDir},
      {"pack", in, "--out", (dir / "p.qwsp").string(), "--dxc", test::kStandinDir},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    // The shell takes the argument after the script as $0 and the rest as "$@", which keeps paths
    // with blanks whole. Through exec the exit code is the program's own, and only standard output
    // is redirected, so the message can still be read from standard error.
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", test::kQuillworkExe};
    args.insert(args.end(), command.begin(), command.end());
    ProcessResult r = test::runProcess("/bin/sh", args);
    EXPECT_EQ(r.exitCode, 1);
    // Picks out the last line, since a command may have written others before it. The search
    // starts before the final line break; if no earlier one exists, npos + 1 wraps to 0 and the
    // whole text is compared.
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
              "cannot write standard output: No space left on device\n")
        << r.err;
  }
#endif
}

}  // namespace
}  // namespace quillwork
