// One machine's part of a batch: shard K of N holds the containers whose
// name hashes to K, so many machines can split a folder with whatever
// scheduler they already have, and adding or removing a container never moves
// another one to a different shard.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "batch/container_listing.h"

namespace quillwork {

struct Shard {
  uint32_t index = 1;  // K, from 1 to count
  uint32_t count = 1;  // N
  bool operator==(const Shard&) const = default;
};

// "K/N" with K from 1 to N, both plain decimal digits that fit 32 bits;
// nullopt for anything else.
std::optional<Shard> parseShard(std::string_view text);
// "K/N".
std::string shardText(const Shard& shard);

// The shard (1 to count) that holds the container named name: XXH3-64 of the
// name's bytes, modulo count, plus one.
uint32_t shardOfName(std::string_view name, uint32_t count);

// What every shard of one folder agrees on, whichever part it handles: the
// number of containers of the (filtered) listing and a hash of their names
// in byte order.
struct ListingFacts {
  uint64_t count = 0;
  uint64_t hash = 0;
  bool operator==(const ListingFacts&) const = default;
};
// names need not be sorted.
ListingFacts listingFacts(std::span<const std::string_view> names);
ListingFacts listingFacts(std::span<const ContainerFile> files);

}  // namespace quillwork
