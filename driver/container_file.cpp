#include "driver/container_file.h"

#include <cstdio>

namespace quillwork {

std::vector<uint8_t> readWholeFile(const std::filesystem::path& path) {
  // stdio rather than streams: a stream throws from inside its buffer when a
  // read fails (a folder given as the file), stdio just reports the error.
#if defined(_WIN32)
  std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (!file) return {};
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  // A read that failed part-way counts as no file.
  if (std::ferror(file)) bytes.clear();
  std::fclose(file);
  return bytes;
}

ContainerReadResult readContainerFile(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = readWholeFile(path);
  // An empty vector may hand out a null pointer, which the reader would
  // report as a null container rather than as a file too short to hold one.
  static const uint8_t kNoBytes[1] = {};
  return readShaderContainer(bytes.empty() ? kNoBytes : bytes.data(), bytes.size());
}

}  // namespace quillwork
