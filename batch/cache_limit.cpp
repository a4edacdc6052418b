/*
 * Turns size text into byte counts and back, and settles how large a compile cache may grow. One
 * parser, parseByteSize, judges both a limit typed by a user and one read from the cache folder's
 * limit file, so both follow the same grammar. A stored limit is written as text and parsed again
 * at each read. Zero parses as a size but is turned down as a limit, both when text is vetted and
 * when the file is read.
 */
#include "batch/cache_limit.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "batch/output_files.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

// A limit file is one short line; anything longer is not one.
constexpr uint64_t kMaxLimitFileSize = 256;

// Blank-only text gives an empty view, which parseByteSize refuses for want of a digit.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

std::optional<uint64_t> parseByteSize(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    int shift;
  };
  // Lower case only, since the suffix is lowered before the comparison; the empty suffix lets a
  // bare number count as bytes.
  static constexpr Unit kUnits[] = {{"", 0},   {"k", 10}, {"kib", 10}, {"m", 20}, {"mib", 20},
                                    {"g", 30}, {"gib", 30}, {"t", 40},  {"tib", 40}};
  size_t digits = 0;
  uint64_t value = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    uint64_t digit = uint64_t(text[digits] - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently: after
    // 1844674407370955161 a digit 5 still fits, a 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (digits == 0) return std::nullopt;
  std::string suffix(text.substr(digits));
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  for (const Unit& unit : kUnits) {
    if (suffix != unit.suffix) continue;
    // The shift must not push bits out: 16777215T fits, 16777216T is refused.
    if (value > (UINT64_MAX >> unit.shift)) return std::nullopt;
    return value << unit.shift;
  }
  return std::nullopt;
}

std::string byteSizeText(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
  double value = double(bytes);
  size_t unit = 0;
  // The first division happens on entry, so unit 0 already means KiB.
  for (value /= 1024; value >= 1024 && unit + 1 < std::size(kUnits); value /= 1024) ++unit;
  std::string number = fmt::format("{:.{}f}", value, value < 10 ? 2 : value < 100 ? 1 : 0);
  // Only a fraction may lose zeros: 1536 gives "1.50", then "1.5", while a whole "100" must keep
  // its own.
  if (number.find('.') != std::string::npos) {
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + kUnits[unit];
}

std::string refusedCacheLimit(std::string_view text) {
  std::optional<uint64_t> size = parseByteSize(text);
  if (!size) return "bad cache limit " + std::string(text) + "\n";
  if (*size != 0) return {};
  // A limit of nothing empties the cache after every run; for a shared
  // folder that is everyone's cache, so it takes the command that says so.
  return "a cache limit of " + std::string(text) +
         " would empty the cache after every run; to empty it once, run quillwork cache empty\n";
}

std::optional<uint64_t> folderCacheLimit(const fs::path& folder, std::string& warning) {
  fs::path path = folder / kCacheLimitFileName;
  std::error_code code;
  // The link itself is looked at, not its target, so a dangling link goes on to the warning
  // instead of passing for no limit.
  if (!fs::exists(fs::symlink_status(path, code))) return std::nullopt;
  platform::RegularFileRead read = platform::readRegularFile(path, kMaxLimitFileSize, platform::Links::Refuse);
  std::optional<uint64_t> limit;
  if (read.status == platform::RegularFileRead::Status::Ok) {
    limit = parseByteSize(trimmed(std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size())));
  }
  // A stored 0 falls through to the warning too.
  if (limit && *limit != 0) return limit;
  warning = "the compile cache's limit file " + platform::narrowFromPath(path) + " does not hold a size";
  return std::nullopt;
}

// The text is not checked here; folderCacheLimit judges it when reading.
bool setFolderCacheLimit(const fs::path& folder, std::string_view sizeText, std::string& error) {
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) {
    error = "cannot create " + platform::narrowFromPath(folder) + ": " + code.message();
    return false;
  }
  // Raw bytes, not text mode: Windows and Linux machines may share the folder.
  return writeOutputFile(folder / kCacheLimitFileName, std::string(sizeText) + "\n", &error);
}

uint64_t effectiveCacheLimit(const std::optional<uint64_t>& asked, const fs::path& folder, std::string& warning) {
  // An asked limit wins even when 0, and the folder's file is then not read, so warning stays
  // untouched.
  if (asked) return *asked;
  return folderCacheLimit(folder, warning).value_or(kDefaultCacheLimit);
}

}  // namespace quillwork
