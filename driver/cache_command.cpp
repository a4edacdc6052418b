/*
 * Parses and runs the cache command from one table of subcommands, which also yields the usage
 * line and the help lines. The parser turns the arguments into settings: a subcommand word, a size
 * where one is wanted, then the options. The runner resolves the cache folder and calls the table
 * entry's function with it; that function prints its result and returns the exit code. The runner
 * looks the word up again without a check, so the settings must carry a word from the table: the
 * default and the parser both see to that.
 */
#include "driver/cache_command.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "batch/message_text.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "driver/cache_options.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

// Declared ahead so that the table can hold their addresses.
int showCache(const fs::path& folder, const CacheCommandSettings& settings);
int emptyCache(const fs::path& folder, const CacheCommandSettings& settings);
int limitCache(const fs::path& folder, const CacheCommandSettings& settings);

struct Subcommand {
  std::string_view word;
  std::string_view operand;  // empty: none
  std::string_view summary;
  // One signature for all subcommands, so the runner can call through the table; show and empty
  // leave the settings unnamed because the folder is all they need.
  int (*run)(const fs::path& folder, const CacheCommandSettings& settings);
};

// The order here is the order in the usage line and the help. A non-empty operand is more than
// help text: it makes the parser demand one more argument and check it as a cache size.
constexpr Subcommand kSubcommands[] = {
    {"show", "", "the folder, its entries and size against the limit, the hits and misses since it was made "
                 "(the default)",
     showCache},
    {"empty", "", "remove every entry; the limit and the counts stay", emptyCache},
    {"limit", "<size>",
     "keep the limit in the folder, for every run on it without --cache-limit, and trim to it now; a size as "
     "--cache-limit takes it",
     limitCache},
};

constexpr Option<CacheCommandSettings> kOptions[] = {kCacheFolderOption<CacheCommandSettings>};

// The pointer goes into the constant table, so it stays valid for the whole run; null means no
// such word.
const Subcommand* findSubcommand(std::string_view word) {
  for (const Subcommand& subcommand : kSubcommands) {
    if (subcommand.word == word) return &subcommand;
  }
  return nullptr;
}

std::string spelling(const Subcommand& s) {
  return s.operand.empty() ? std::string(s.word) : std::string(s.word) + " " + std::string(s.operand);
}

// Each option brings its own leading space, so the text can directly follow a command: " [--cache
// <dir>]".
std::string optionsUsage() {
  std::string text;
  for (const Option<CacheCommandSettings>& option : kOptions)
    text += fmt::format(" [{} {}]", option.name, option.value);
  return text;
}

// "cache [show|empty|limit <size>] [--cache <dir>]", or the one subcommand's.
std::string usage(const Subcommand* only = nullptr) {
  if (only) return "cache " + spelling(*only) + optionsUsage() + "\n";
  std::string words;
  for (const Subcommand& s : kSubcommands) words += (words.empty() ? "" : "|") + spelling(s);
  return "cache [" + words + "]" + optionsUsage() + "\n";
}


std::string statisticsLine(const CacheStatistics& statistics) {
  constexpr CompileTarget kBoth[] = {CompileTarget::Dxil, CompileTarget::Spirv};
  std::string line = "Since it was made: " + cacheCountsText(statistics.counts, kBoth);
  if (statistics.unreadable > 0)
    line += fmt::format(" ({} did not read and {} as none)", countOf(statistics.unreadable, "statistics file"),
                        statistics.unreadable == 1 ? "counts" : "count");
  return line + "\n";
}

std::string entriesText(uint64_t entries, uint64_t bytes) {
  return fmt::format("{}, {} bytes ({})", countOf(entries, "entry", "entries"), bytes, byteSizeText(bytes));
}

// A folder no run has made yet holds nothing: said, with what follows from
// it, and true.
bool notMadeYet(const fs::path& folder, std::string_view consequence) {
  // The error code overload keeps a failed lookup from throwing; such a folder then counts as not
  // made yet, and so does a path that names a plain file.
  std::error_code code;
  if (fs::is_directory(folder, code)) return false;
  printStandardOutput("Compile cache: {} (not made yet: {})\n", platform::narrowFromPath(folder), consequence);
  return true;
}

int showCache(const fs::path& folder, const CacheCommandSettings&) {
  if (notMadeYet(folder, "the first run that compiles makes it")) return 0;
  std::string warning;
  // No value means the folder keeps no limit, and the default is shown instead. A warning is
  // printed but does not stop the listing or change the exit code.
  std::optional<uint64_t> kept = folderCacheLimit(folder, warning);
  if (!warning.empty()) printErrorLine("warning: " + warning);
  std::string limit = kept ? byteSizeText(*kept) + ", kept in the folder"
                           : byteSizeText(kDefaultCacheLimit) +
                                 ", the default (quillwork cache limit <size> keeps one in the folder)";
  CompileCache cache(folder);
  CacheTrimResult found = cache.inventory();
  printStandardOutput("Compile cache: {}\nEntries: {}\nLimit: {}\n", platform::narrowFromPath(folder),
                      entriesText(found.keptEntries, found.keptBytes), limit);
  writeStandardOutput(statisticsLine(readCacheStatistics(folder)));
  return 0;
}

int emptyCache(const fs::path& folder, const CacheCommandSettings&) {
  if (notMadeYet(folder, "nothing to empty")) return 0;
  CompileCache cache(folder);
  // A limit of 0 leaves no room for entries, so whatever trim still reports as kept is taken as
  // not removable and turns into exit code 1.
  CacheTrimResult trimmed = cache.trim(0);
  printStandardOutput("Compile cache: {}\nRemoved {}\n", platform::narrowFromPath(folder),
                      entriesText(trimmed.removedEntries, trimmed.removedBytes));
  if (trimmed.keptEntries == 0) return 0;
  // Windows keeps a file another process has open.
  printErrorLine(countOf(trimmed.keptEntries, "entry", "entries") + " could not be removed");
  return 1;
}

int limitCache(const fs::path& folder, const CacheCommandSettings& settings) {
  std::string error;
  // The limit is stored before the trim, so when storing fails no entry has been removed.
  if (!setFolderCacheLimit(folder, settings.size, error)) {
    printErrorLine(error);
    return 1;
  }
  // Dereferenced without a check: a size gets here only after the parser put it to
  // refusedCacheLimit and got no refusal.
  uint64_t limit = *parseByteSize(settings.size);
  CompileCache cache(folder);
  CacheTrimResult trimmed = cache.trim(limit);
  // The line is left open so that the note on removed entries can join it; the last print begins
  // with the line break that ends it.
  printStandardOutput("Compile cache: {}\nEntries: {}", platform::narrowFromPath(folder),
                      entriesText(trimmed.keptEntries, trimmed.keptBytes));
  if (trimmed.removedEntries > 0)
    printStandardOutput(" (trimmed to the limit: removed {}, {} bytes)", trimmed.removedEntries, trimmed.removedBytes);
  printStandardOutput("\nLimit: {}, kept in the folder\n", byteSizeText(limit));
  return 0;
}

int runCache(const CacheCommandSettings& settings) {
  fs::path folder = cacheFolderOf(settings.cache);
  if (folder.empty()) {
    printErrorLine("no compile cache folder: name one with --cache, or set QUILLWORK_CACHE");
    return 1;
  }
  return findSubcommand(settings.action)->run(folder, settings);
}

}  // namespace

std::string cacheCommandUsage() { return usage(); }

// Laid out as options are, a subcommand's operand in the place of a value.
std::string cacheSubcommandLines() {
  std::vector<OptionForm> forms;
  for (const Subcommand& s : kSubcommands) forms.push_back({s.word, s.operand, s.summary, ""});
  return optionLines(std::span<const OptionForm>(forms));
}

std::span<const Option<CacheCommandSettings>> cacheCommandOptions() { return kOptions; }

// "at" moves past the word and its operand, and the rest goes to the option reader. "limit 2G
// --cache d" leaves it on 2, so the options start at "--cache"; with no arguments it stays on 0
// and the action stays "show".
ParsedOptions<CacheCommandSettings> parseCacheCommand(std::span<const std::string_view> args) {
  ParsedOptions<CacheCommandSettings> result;
  size_t at = 0;
  if (at < args.size() && isHelpWord(args[at])) {
    result.help = true;
    return result;
  }
  // A leading dash means an option, so "cache --cache d" keeps the default action.
  if (at < args.size() && !args[at].starts_with("-")) {
    const Subcommand* subcommand = findSubcommand(args[at]);
    if (!subcommand) return refused(std::move(result), fmt::format("unknown cache command {}\n{}", args[at], usage()));
    result.settings.action = subcommand->word;
    ++at;
    if (!subcommand->operand.empty()) {
      // Two cases share this branch. After "limit" alone, at equals the argument count, help stays
      // false and the usage becomes the refusal; after "limit --help", at is still inside and help
      // is set.
      if (at == args.size() || isHelpWord(args[at])) {
        result.help = at < args.size();
        return result.help ? result : refused(std::move(result), usage(subcommand));
      }
      // Taken as typed, even with a leading dash: "limit --cache d" offers "--cache" as the size,
      // and refusedCacheLimit decides on it.
      result.settings.size = args[at++];
      std::string refusal = refusedCacheLimit(result.settings.size);
      if (!refusal.empty()) return refused(std::move(result), refusal);
    }
  }
  result.ok = readOptionsInto(args.subspan(at), cacheCommandOptions(), result);
  return result;
}

// Help and refusals end in runParsed, so runCache sees only settings that parsed.
int cacheCommand(const Command& self, std::span<const std::string_view> args) {
  return runParsed(self, parseCacheCommand(args), runCache);
}

}  // namespace quillwork
