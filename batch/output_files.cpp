#include "batch/output_files.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace quillwork {
namespace {

using Block = std::span<const uint8_t>;

// Why a write failed; `created` tells a folder that takes no new file from
// one that took it but not its data or its name.
struct WriteFailure {
  bool created = false;
  std::string reason;
};

// Blocks smaller than this are gathered into writes of about this size.
constexpr size_t kGatheredBytes = 256 * 1024;

// Writes the blocks one after another: a text given as thousands of lines
// goes out in a few writes, without being joined in memory first.
bool writeBlocks(const std::filesystem::path& path, std::span<const Block> blocks, bool durable,
                 WriteFailure& failure) {
  platform::ReplacementFile file;
  if (!file.create(path, temporaryFileName, failure.reason)) return false;
  failure.created = true;
  std::vector<uint8_t> gathered;
  auto flush = [&] {
    bool written = gathered.empty() || file.write(gathered, failure.reason);
    gathered.clear();
    return written;
  };
  for (Block block : blocks) {
    if (block.size() >= kGatheredBytes) {
      if (!flush() || !file.write(block, failure.reason)) return false;
      continue;
    }
    if (gathered.size() + block.size() > kGatheredBytes && !flush()) return false;
    if (gathered.empty()) gathered.reserve(kGatheredBytes);
    gathered.insert(gathered.end(), block.begin(), block.end());
  }
  return flush() && file.commit(durable, failure.reason);
}

Block bytesOf(std::string_view text) { return Block(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

bool writePieces(const std::filesystem::path& path, std::span<const Block> pieces, std::string* error) {
  WriteFailure failure;
  if (writeBlocks(path, pieces, false, failure)) return true;
  if (error) *error = "cannot write " + platform::narrowFromPath(path) + ": " + failure.reason;
  return false;
}

// SplitMix64's finaliser: neighbouring counts give unrelated names.
uint64_t mixBits(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

bool holdsNothingButAFile(const std::filesystem::path& path) {
  std::error_code code;
  std::filesystem::file_status status = std::filesystem::status(path, code);
  return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}

std::string temporaryFileName() {
  // The process number keeps two processes apart, the clock a process from
  // an earlier one with the same number; a name that is taken anyway is
  // skipped by the writer, which creates its files exclusively.
  static const uint64_t seed =
      mixBits(platform::currentProcessId() ^
              uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull);
  static std::atomic<uint64_t> count{0};
  uint64_t number = mixBits(seed + count.fetch_add(1, std::memory_order_relaxed));
  char name[16];
  std::snprintf(name, sizeof name, ".qw%08x", unsigned(number & 0xFFFFFFFFu));
  return name;
}

bool isTemporaryFileName(std::string_view name) {
  if (name.size() != 11 || !name.starts_with(".qw")) return false;
  for (char c : name.substr(3))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool writeOutputFile(const std::filesystem::path& path, std::span<const Block> pieces, std::string* error) {
  // A rerun over an unchanged folder leaves a file that already holds the
  // bytes (and its time) as it was. A link at the name is not looked
  // through: it is replaced, as any write replaces it.
  if (platform::regularFileHolds(path, pieces)) return true;
  return writePieces(path, pieces, error);
}

bool writeNewOutputFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error) {
  return writePieces(path, std::span<const Block>(&bytes, 1), error);
}

bool writeOutputFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error) {
  return writeOutputFile(path, std::span<const Block>(&bytes, 1), error);
}

bool writeOutputFile(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  return writeOutputFile(path, bytesOf(bytes), error);
}

bool writeTextOutputFile(const std::filesystem::path& path, std::span<const std::string_view> lines,
                         std::string* error) {
  std::vector<Block> pieces;
  std::string converted;
  if (platform::kTextLineEnd == "\n") {
    pieces.reserve(lines.size());
    for (std::string_view line : lines) pieces.push_back(bytesOf(line));
  } else {
    size_t size = 0;
    for (std::string_view line : lines) size += line.size();
    converted.reserve(size + size / 32);
    for (std::string_view line : lines) {
      for (char c : line) {
        if (c == '\n') converted += platform::kTextLineEnd;
        else converted += c;
      }
    }
    pieces.push_back(bytesOf(converted));
  }
  return writeOutputFile(path, pieces, error);
}

bool writeTextOutputFile(const std::filesystem::path& path, std::string_view text, std::string* error) {
  return writeTextOutputFile(path, std::span<const std::string_view>(&text, 1), error);
}

std::string parentFolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  size_t end = path.find_last_not_of("/\\", slash);
  // A path directly under the root keeps the root itself.
  if (end == std::string::npos) return path.substr(0, 1);
  return path.substr(0, end + 1);
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> data,
                         std::span<const uint8_t> index, std::string& error) {
  // The rename replaces whatever holds the name. The name is the user's to
  // give, and "--out /dev/null" (just to see a folder compile) would replace
  // the machine's device node with a pack, as it would a FIFO; so only a
  // file, or a link to one, is replaced (the link itself, not written
  // through).
  std::filesystem::path target = platform::pathFromNarrow(path);
  if (!holdsNothingButAFile(target)) {
    error = "cannot write " + path + ": not a regular file";
    return false;
  }
  // A pack is read as a whole by a renderer that trusts its index, so it is
  // forced to disk before it takes the name: a power cut just after the
  // rename must not leave the name on a file with missing contents.
  WriteFailure failure;
  const Block blocks[] = {header, data, index};
  if (writeBlocks(target, blocks, true, failure)) return true;
  error = (failure.created ? "cannot write " : "cannot create ") + path + ": " + failure.reason;
  return false;
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
  return writeFileAtomically(path, bytes, {}, {}, error);
}

}  // namespace quillwork
