#include "batch/shard.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "container/content_hash.h"

namespace quillwork {
namespace {

// Plain decimal digits only: no sign, no blank, no empty text.
std::optional<uint32_t> parseNumber(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint32_t value = 0;
  auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Shard> parseShard(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<uint32_t> index = parseNumber(text.substr(0, slash));
  std::optional<uint32_t> count = parseNumber(text.substr(slash + 1));
  if (!index || !count || *index == 0 || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

std::string shardText(const Shard& shard) { return fmt::format("{}/{}", shard.index, shard.count); }

uint32_t shardOfName(std::string_view name, uint32_t count) {
  return uint32_t(xxh3(name.data(), name.size()) % count) + 1;
}

ListingFacts listingFacts(std::span<const std::string_view> names) {
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  // Each name ends in a zero byte, which no file name holds, so two
  // listings hash alike only when their names are the same.
  HashStream stream;
  for (std::string_view name : sorted) {
    stream.appendBytes(name);
    stream.appendBytes("", 1);
  }
  return {sorted.size(), stream.hash()};
}

ListingFacts listingFacts(std::span<const ContainerFile> files) {
  std::vector<std::string_view> names;
  names.reserve(files.size());
  for (const ContainerFile& file : files) names.push_back(file.name);
  return listingFacts(names);
}

}  // namespace quillwork
