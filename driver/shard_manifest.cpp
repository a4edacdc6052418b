/*
 * Turns the facts of a shard run into lines of key and value, and reads them back. shardManifestOf
 * gathers the facts from the settings, the listing and the rows, and shardManifestText prints them
 * in one fixed key order. parseShardManifest passes each line after the first through readLine
 * into a manifest, checks the required keys, then prints that manifest again and accepts the text
 * only if both are equal. Writer and reader therefore have to change together: a key that is
 * printed but unknown to readLine makes the manifest refused.
 */
#include "driver/shard_manifest.h"

#include <charconv>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "batch/compile_cache.h"
#include "batch/message_text.h"
#include "container/content_hash.h"
#include "driver/json_text.h"
#include "dxc/dxc_library.h"

namespace quillwork {
namespace {

// Control bytes and '%' escaped, so every value stays on its line.
std::string escapeText(std::string_view text) {
  // Blanks stay as they are, so a reader may split only at the first blank of a line and must take
  // the rest as text. Bytes from 0x80 up also pass unchanged.
  return percentEncode(text, [](unsigned char byte) { return byte >= 0x20 && byte != 0x7F && byte != '%'; });
}

// Lowercase digits give -1, so an escape such as %0a is refused by unescapeText.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes escapeText: "%25" gives 2 * 16 + 5 = 37, the percent sign. A percent sign without two
// uppercase hex digits after it fails the whole text.
std::optional<std::string> unescapeText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it before
    // text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += char(high * 16 + low);
    i += 2;
  }
  return out;
}

// The whole text must be the number: empty text, a blank, a plus sign, a trailing character or a
// value too large for Number gives nullopt. Leading zeros do pass here; the comparison at the end
// of parseShardManifest catches them.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text, int base = 10) {
  Number value = 0;
  auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || code != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const char* flag(bool on) { return on ? "1" : "0"; }

// "<row> <text>" lines of the row-indexed lists.
void appendRowTexts(std::string& text, std::string_view key,
                    const std::vector<std::pair<uint64_t, std::string>>& rows) {
  for (const auto& [row, value] : rows) text += fmt::format("{} {} {}\n", key, row, escapeText(value));
}

// The text after the first blank may hold more blanks or be empty. The row number is not checked
// against the row count here; whoever uses it as an index has to do that.
bool readRowText(std::string_view value, std::vector<std::pair<uint64_t, std::string>>& rows) {
  size_t blank = value.find(' ');
  if (blank == std::string_view::npos) return false;
  std::optional<uint64_t> row = parseNumber<uint64_t>(value.substr(0, blank));
  std::optional<std::string> text = unescapeText(value.substr(blank + 1));
  if (!row || !text) return false;
  rows.emplace_back(*row, std::move(*text));
  return true;
}

bool readFlag(std::string_view value, bool& on) {
  if (value != "0" && value != "1") return false;
  on = value == "1";
  return true;
}

bool readText(std::string_view value, std::string& text) {
  std::optional<std::string> read = unescapeText(value);
  if (read) text = std::move(*read);
  return read.has_value();
}

// The count is decimal and the hash hexadecimal: "12 00000000000000FF" reads as 12 containers and
// hash 255.
bool readListing(std::string_view value, ListingFacts& listing) {
  size_t blank = value.find(' ');
  if (blank == std::string_view::npos) return false;
  std::optional<uint64_t> count = parseNumber<uint64_t>(value.substr(0, blank));
  std::optional<uint64_t> hash = parseNumber<uint64_t>(value.substr(blank + 1), 16);
  if (!count || !hash) return false;
  listing = {*count, *hash};
  return true;
}

// The field's own type sets the range, so a workers value above 4294967295 is refused while
// wall-ns may use 64 bits.
template <typename Number>
bool readNumber(std::string_view value, Number& number) {
  std::optional<Number> read = parseNumber<Number>(value);
  if (read) number = *read;
  return read.has_value();
}

// One line's value into the manifest; false when the key's value does not read.
bool readLine(std::string_view key, std::string_view value, ShardManifest& m) {
  RunSettings& s = m.settings;
  if (key == "shard") {
    std::optional<Shard> shard = parseShard(value);
    if (shard) m.shard = *shard;
    return shard.has_value();
  }
  if (key == "listing") return readListing(value, m.listing);
  if (key == "version") return readText(value, m.version);
  if (key == "dxc") return readText(value, m.dxc);
  if (key == "dxc-description") return readText(value, m.dxcDescription);
  if (key == "folder") return readText(value, s.folder);
  if (key == "dxc-folder") return readText(value, s.dxcFolder);
  if (key == "filter") return readText(value, s.filter);
  if (key == "dxil") return readFlag(value, s.dxil);
  if (key == "spirv") return readFlag(value, s.spirv);
  if (key == "hlsl") return readFlag(value, s.writeHlsl);
  if (key == "asm") return readFlag(value, s.writeAsm);
  if (key == "workers") return readNumber(value, m.workers);
  if (key == "wall-ns") return readNumber(value, m.wallNanoseconds);
  if (key == "rows") return readNumber(value, m.rows);
  // These two keys may come many times, and each line appends one pair; a repeat of the other keys
  // overwrites the field and is refused later by the count of seen keys.
  if (key == "name") return readRowText(value, m.names);
  if (key == "group") return readRowText(value, m.groups);
  return false;
}

// The number of the first line where the texts differ.
size_t firstDifferentLine(std::string_view a, std::string_view b) {
  size_t line = 1;
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    if (a[i] == '\n') ++line;
  return line;
}

// The keys every manifest has once.
constexpr std::string_view kRequiredKeys[] = {"shard", "listing", "version", "dxc", "dxc-description", "folder",
                                              "dxc-folder", "filter", "dxil", "spirv", "hlsl", "asm", "workers",
                                              "wall-ns", "rows"};

}  // namespace

std::string loadedDxcIdentity() {
  std::string description = dxcDescription();
  if (description.empty()) return "none";
  // Without an identity of the loaded compiler, the description alone is hashed. The result has at
  // least 16 characters, so it cannot equal "none".
  std::string identity = loadedCompilerIdentity().value_or(description);
  return fmt::format("{:016X}", xxh3(identity.data(), identity.size()));
}

ShardManifest shardManifestOf(const RunSettings& settings, const ListingFacts& listing,
                              const std::vector<RunEntry>& entries, uint32_t workers, uint64_t wallNanoseconds) {
  ShardManifest m;
  // A run without a shard setting gets the default Shard.
  m.shard = settings.shard.value_or(Shard{});
  m.listing = listing;
  m.version = QW_VERSION;
  m.dxc = loadedDxcIdentity();
  m.dxcDescription = dxcDescription();
  m.settings = settings;
  m.workers = workers;
  m.wallNanoseconds = wallNanoseconds;
  m.rows = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const RunEntry& e = entries[i];
    // The index i counts from 0 in the order of entries, so the rows have to be written to the
    // table in that same order for the number to find its row again.
    if (flattenLineBreaks(e.name) != e.name) m.names.emplace_back(i, e.name);
    if (e.step != "ok" && !e.errorGroup.empty()) m.groups.emplace_back(i, flattenLineBreaks(e.errorGroup));
  }
  return m;
}

// The input folder and the DXC folder are left out, so shards run from different paths can still
// match.
bool sameOutputOptions(const RunSettings& a, const RunSettings& b) {
  return a.dxil == b.dxil && a.spirv == b.spirv && a.writeHlsl == b.writeHlsl && a.writeAsm == b.writeAsm &&
         a.filter == b.filter;
}

std::string shardManifestText(const ShardManifest& m) {
  const RunSettings& s = m.settings;
  std::string text = fmt::format("quillwork-shard {}\n", kShardManifestVersion);
  text += fmt::format("shard {}\nlisting {} {:016X}\nversion {}\n", shardText(m.shard), m.listing.count,
                      m.listing.hash, escapeText(m.version));
  text += fmt::format("dxc {}\ndxc-description {}\n", escapeText(m.dxc), escapeText(m.dxcDescription));
  text += fmt::format("folder {}\ndxc-folder {}\nfilter {}\n", escapeText(s.folder), escapeText(s.dxcFolder),
                      escapeText(s.filter));
  text += fmt::format("dxil {}\nspirv {}\nhlsl {}\nasm {}\n", flag(s.dxil), flag(s.spirv), flag(s.writeHlsl),
                      flag(s.writeAsm));
  text += fmt::format("workers {}\nwall-ns {}\nrows {}\n", m.workers, m.wallNanoseconds, m.rows);
  appendRowTexts(text, "name", m.names);
  appendRowTexts(text, "group", m.groups);
  return text;
}

// The manifest should come in freshly made: names and groups are appended to, and leftovers would
// be printed again and fail the final comparison. On false it may be partly filled.
bool parseShardManifest(std::string_view text, ShardManifest& manifest, std::string& reason) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first != fmt::format("quillwork-shard {}", kShardManifestVersion)) {
    reason = "its first line is not quillwork-shard " + std::to_string(kShardManifestVersion);
    return false;
  }
  std::map<std::string_view, int> seen;
  // With no line feed in the text this lies past its end, so the loop is skipped and the first
  // required key is reported as missing.
  size_t at = first.size() + 1;
  for (size_t line = 2; at < text.size(); ++line) {
    size_t end = text.find('\n', at);
    // A last line without a line feed is still read, but the text is refused in the end because
    // the writer ends every line with one.
    if (end == std::string_view::npos) end = text.size();
    std::string_view row = text.substr(at, end - at);
    at = end + 1;
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    size_t blank = row.find(' ');
    std::string_view key = row.substr(0, blank);
    std::string_view value = blank == std::string_view::npos ? std::string_view() : row.substr(blank + 1);
    ++seen[key];
    if (!readLine(key, value, manifest)) {
      reason = fmt::format("line {} does not read", line);
      return false;
    }
  }
  for (std::string_view key : kRequiredKeys) {
    // Looking up a key that did not occur inserts it with 0, which selects "no" over "more than
    // one" in the message.
    if (seen[key] == 1) continue;
    reason = fmt::format("{} {}", seen[key] ? "more than one" : "no", key);
    return false;
  }
  // Only the one text quillwork writes for what was read is taken (its
  // order, its numbers without leading zeros, its escapes and line ends),
  // so no two texts read as one manifest.
  std::string written = shardManifestText(manifest);
  if (written == text) return true;
  reason = fmt::format("line {} is not as quillwork writes it", firstDifferentLine(written, text));
  return false;
}

}  // namespace quillwork
