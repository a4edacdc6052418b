#include "batch/output_files.h"

#include <cstdio>
#include <system_error>

#include "platform/platform.h"

namespace quillwork {
namespace {

// FNV-1a over the four little-endian bytes of the thread's id: a stable number
// that keeps concurrent writers of the same path apart.
uint64_t threadNumber() {
  uint32_t id = uint32_t(platform::currentThreadId());
  uint64_t h = 0xcbf29ce484222325ull;
  for (int shift = 0; shift < 32; shift += 8) {
    h ^= uint8_t(id >> shift);
    h *= 0x100000001b3ull;
  }
  return h;
}

bool writeBlock(std::FILE* file, std::span<const uint8_t> block) {
  if (block.empty()) return true;
  return std::fwrite(block.data(), 1, block.size(), file) == block.size();
}

}  // namespace

bool writeOutputFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error) {
#if defined(_WIN32)
  std::FILE* file = _wfopen(path.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
  bool ok = file != nullptr;
  if (file) {
    if (!bytes.empty()) ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fclose(file) == 0 && ok;
  }
  if (!ok && error) *error = "cannot write " + platform::narrowFromPath(path);
  return ok;
}

bool writeOutputFile(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  return writeOutputFile(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), error);
}

std::string parentFolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  size_t end = path.find_last_not_of("/\\", slash);
  // A path directly under the root keeps the root itself.
  if (end == std::string::npos) return path.substr(0, 1);
  return path.substr(0, end + 1);
}

std::string temporaryFileName(const std::string& path) { return path + "." + std::to_string(threadNumber()) + ".tmp"; }

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> header, std::span<const uint8_t> data,
                         std::span<const uint8_t> index, std::string& error) {
  std::string temporary = temporaryFileName(path);
  // fopen takes the narrow name as the platform's file-name encoding, as
  // pathFromNarrow does.
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) {
    error = "cannot create " + temporary;
    return false;
  }
  // The data must be on disk before the rename makes it the file: otherwise a
  // crash or power cut just after the rename can leave a renamed file with
  // missing contents in place of the previous complete one.
  bool ok = writeBlock(file, header) && writeBlock(file, data) && writeBlock(file, index) && platform::flushFile(file);
  ok = std::fclose(file) == 0 && ok;
  if (ok) {
    std::error_code ec;
    std::filesystem::rename(platform::pathFromNarrow(temporary), platform::pathFromNarrow(path), ec);
    ok = !ec;
  }
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(platform::pathFromNarrow(temporary), ignored);
    error = "cannot write " + path;
    return false;
  }
  // Makes the rename itself durable. The new file is already in place, so a
  // failure here cannot be reported as a failed write without lying about
  // the previous file; it is left unreported.
  std::string parent = parentFolderOf(path);
  platform::flushDirectory(platform::pathFromNarrow(parent.empty() ? std::string(".") : parent));
  return true;
}

}  // namespace quillwork
