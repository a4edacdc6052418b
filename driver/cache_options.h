// The compile cache's options, which every batch command takes alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "batch/compile_cache.h"
#include "driver/command_options.h"

namespace quillwork {


// A template over the settings type, so that each command can put the option in its own table; the
// type needs a cache member with a folder.
template <typename Settings>
constexpr Option<Settings> kCacheFolderOption{
    "--cache", "<dir>", "the compile cache's folder", "QUILLWORK_CACHE, else the user's cache folder",
    [](Settings& s, std::string_view v) { s.cache.folder = v; }};

// A switch without a value, so the setter ignores the text it is handed.
template <typename Settings>
constexpr Option<Settings> kNoCacheOption{"--no-cache", "", "compile everything, keep nothing (wins over --cache)",
                                          "cache on", [](Settings& s, std::string_view) { s.cache.off = true; }};

// Carries refusedCacheLimit, the check the cache command also makes on the operand of limit, so
// both go by one rule for sizes.
template <typename Settings>
constexpr Option<Settings> kCacheLimitOption{
    "--cache-limit", "<size>",
    "the cache's size after the run: bytes, or a number with K, M, G, T (or KiB, MiB, GiB, TiB; powers of 1024, any "
    "case); not 0 (quillwork cache empty empties it)",
    "the limit kept in the cache folder (quillwork cache limit), else 2G",
    [](Settings& s, std::string_view v) { s.cache.limit = parseByteSize(v); }, refusedCacheLimit};

}  // namespace quillwork
