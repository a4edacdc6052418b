// Reading whole input files for the commands: containers and HLSL sources.
//
// Only regular files are read, never in a way that waits (a FIFO without a
// writer, /dev/zero), and never past a size bound found before reading, so a
// hostile path costs a message, not a hang or the machine's memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "container/container_reader.h"

namespace quillwork {

// A file read whole, or why it was not.
struct FileRead {
  bool ok = false;
  std::string error;
  // The error with the path it names given as kPathPlaceholder, so that the
  // files of a vanished folder count as one failure; empty when the error
  // names no path.
  std::string errorGroup;
  std::vector<uint8_t> bytes;  // the file's bytes, unconverted; empty unless ok
};

// Reads the regular file at path whole. Failures:
//   "cannot read <path>: <the system's reason>"  missing, unreadable, vanished
//   "cannot read <path>: not a regular file"      a folder, FIFO, device, socket
//   tooLarge                                      more than maxSize bytes
FileRead readWholeFile(const std::filesystem::path& path, uint64_t maxSize, std::string_view tooLarge);

// HLSL sources have the containers' bound: no shader comes near it.
inline constexpr uint64_t kMaxHlslFileSize = 64ull * 1024 * 1024;

// A container file, at most kMaxContainerSize bytes ("container larger than
// 64 MiB" otherwise).
FileRead readContainerBytes(const std::filesystem::path& path);

// An HLSL file for the compile command ("HLSL file larger than 64 MiB").
FileRead readHlslFile(const std::filesystem::path& path);

// Reads and parses a container file; a file that cannot be read fails with
// readContainerBytes' message.
ContainerReadResult readContainerFile(const std::filesystem::path& path);

}  // namespace quillwork
