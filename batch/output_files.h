// Writing the files a batch command leaves behind. Every file is written
// whole or not at all: into a new file in its folder that takes the file's
// name only once it is complete (platform::ReplacementFile). A full disk, a
// name that is too long or a killed process never leaves part of a file
// where a reader looks, and a symbolic link at the name is replaced rather
// than written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quillwork {

// Writes bytes raw as the file at path, replacing a file there; a regular
// file that already holds exactly these bytes is left as it is. The data
// reaches the system whole before the rename, but is not forced to stable
// storage: a run writes thousands of these. On failure *error gets
// "cannot write <path>: <reason>" and whatever was at path is unchanged.
bool writeOutputFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error);
bool writeOutputFile(const std::filesystem::path& path, std::string_view bytes, std::string* error);
// As writeOutputFile for a file the caller has seen not to be there (in a
// listing of its folder taken when the batch began): it is written without
// first being looked for.
bool writeNewOutputFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error);
// The same for bytes in pieces, written one after another: a large file
// need not be joined in memory first.
bool writeOutputFile(const std::filesystem::path& path, std::span<const std::span<const uint8_t>> pieces,
                     std::string* error);

// As writeOutputFile for a text: each line feed is written as the platform's
// text-mode line end (CR LF on Windows), as a text-mode stream would.
bool writeTextOutputFile(const std::filesystem::path& path, std::string_view text, std::string* error);
// The same for a text in pieces, written one after another.
bool writeTextOutputFile(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                         std::string* error);

// A short name for a file that exists only while it is written: ".qw" and
// eight hexadecimal digits, new at each call. It fits wherever a file name
// of eleven bytes fits, whatever the length of the final name.
std::string temporaryFileName();
// Whether a file name is one temporaryFileName gives.
bool isTemporaryFileName(std::string_view name);

// Writes the three blocks as the file at path and forces them and the
// rename to stable storage, so a reader sees the old file or the new one
// whole, even after a power cut. Only a regular file (or a symbolic link to
// one, which is replaced) is replaced: anything else at path (a device such
// as /dev/null, a FIFO, a folder) is refused with "cannot write <path>: not
// a regular file" before anything is written, and left as it is. Other
// failures say "cannot create <path>: <reason>" (not even an empty file
// could be made in the folder) or "cannot write <path>: <reason>", and any
// earlier file at path is left as it was.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> data,
                         std::span<const uint8_t> index, std::string& error);
// The same for one block: a single-file command's `--out` file.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

// Whether writing a file at path would replace only a file: nothing is
// there, or a regular file, or a symbolic link to one or to nothing. A
// device such as /dev/null, a FIFO or a folder is not to be replaced by a
// command's output; writeFileAtomically refuses them so, and a command that
// writes later can ask first.
bool holdsNothingButAFile(const std::filesystem::path& path);

// The folder part of a narrow path, either separator counting; empty for a
// bare file name.
std::string parentFolderOf(const std::string& path);

}  // namespace quillwork
