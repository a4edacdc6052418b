// Reading whole input files for the commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "container/container_reader.h"

namespace quillwork {

// The file's bytes, unconverted. A file that cannot be opened or read gives
// zero bytes.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path);

// Reads a container file. A missing file reads as zero bytes and is rejected
// with the reader's message for an empty input (never as a null container).
ContainerReadResult readContainerFile(const std::filesystem::path& path);

}  // namespace quillwork
