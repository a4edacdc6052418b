// How big a compile cache may grow, and where that is decided: the limit a
// run asks for ("--cache-limit"), else the limit kept in the cache folder
// itself (`quillwork cache limit`), else the default. Kept in the folder, a
// team's limit holds for every run on a shared folder, whoever starts it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillwork {

inline constexpr uint64_t kDefaultCacheLimit = uint64_t(2) << 30;

// The file in the cache folder that holds its limit: one line, the size as
// `quillwork cache limit` was given it.
inline constexpr std::string_view kCacheLimitFileName = "limit";

// A cache size as "--cache-limit" takes it: a whole number of bytes,
// optionally followed by K, M, G or T, or KiB, MiB, GiB or TiB (all powers
// of 1024, case ignored), with nothing else around it. Nullopt for anything
// else and for sizes beyond 64 bits.
std::optional<uint64_t> parseByteSize(std::string_view text);

// A size for people: "512 bytes", "1.5 KiB", "2 GiB", "17.3 MiB" (three
// significant digits at most, powers of 1024).
std::string byteSizeText(uint64_t bytes);

// What a size given as a limit is refused for, line end included, or empty
// when it is taken: not a size, or 0, which would empty the cache after
// every run (`quillwork cache empty` says so in so many words).
std::string refusedCacheLimit(std::string_view text);

// The limit kept in the folder. Nullopt when none is kept; a file that does
// not read as a size also counts as none, with the reason in warning (one
// line, no line end).
std::optional<uint64_t> folderCacheLimit(const std::filesystem::path& folder, std::string& warning);

// Keeps the limit in the folder (made if missing), the size text as given,
// written whole so that a run reading it at the same time sees the old
// limit or the new one. False with "cannot write <path>: <reason>".
bool setFolderCacheLimit(const std::filesystem::path& folder, std::string_view sizeText, std::string& error);

// The limit a run keeps the cache to: the one it asked for, else the
// folder's, else the default. A limit file that does not read is said in
// warning.
uint64_t effectiveCacheLimit(const std::optional<uint64_t>& asked, const std::filesystem::path& folder,
                             std::string& warning);

}  // namespace quillwork
