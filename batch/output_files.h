// Writing the files a batch command leaves behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quillwork {

// Creates a missing file or truncates an existing one and writes bytes to it
// raw, in one call. On failure *error gets "cannot write <path>".
bool writeOutputFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error);
bool writeOutputFile(const std::filesystem::path& path, std::string_view bytes, std::string* error);

// The calling thread's temporary name for `path`: path, ".", thread number, ".tmp".
std::string temporaryFileName(const std::string& path);

// Writes the three blocks to the temporary name, forces them to disk and
// renames the file over `path`, so readers see the old or the new file whole.
// On failure `error` says "cannot create <temporary>" or "cannot write <path>"
// and any earlier file at `path` is left as it was.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> data,
                         std::span<const uint8_t> index, std::string& error);

// The folder part of a narrow path, either separator counting; empty for a
// bare file name.
std::string parentFolderOf(const std::string& path);

}  // namespace quillwork
