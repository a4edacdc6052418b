#include "batch/input_files.h"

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
  return readShaderContainer(readWholeFile(path));
}

}  // namespace quillwork
