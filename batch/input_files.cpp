/*
 * Reads a file whole under a size bound and turns each way that can go wrong into a FileRead with
 * ok false and a message. The container and HLSL readers differ just in bound and wording; both go
 * through readWholeFile, whose platform result fileRead translates. readContainerFile adds parsing
 * and passes a read failure's two texts on unchanged.
 */
#include "batch/input_files.h"

#include <exception>

#include "batch/message_text.h"
#include "container/container_header.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

static_assert(kMaxContainerSize == 64ull * 1024 * 1024, "the messages below name the bound");

using Status = platform::RegularFileRead::Status;

// Both texts take the same reason and differ just in the path, so equal failures on different
// files share one errorGroup.
FileRead cannotRead(const std::filesystem::path& path, std::string_view reason) {
  FileRead failed;
  failed.error = "cannot read " + platform::narrowFromPath(path) + ": " + std::string(reason);
  failed.errorGroup = "cannot read " + std::string(kPathPlaceholder) + ": " + std::string(reason);
  return failed;
}

FileRead fileRead(platform::RegularFileRead read, const std::filesystem::path& path, std::string_view tooLarge) {
  FileRead result;
  switch (read.status) {
    case Status::Ok:
      result.ok = true;
      result.bytes = std::move(read.bytes);
      break;
    case Status::CannotRead:
      return cannotRead(path, read.reason);
    case Status::NotRegular:
      return cannotRead(path, "not a regular file");
    case Status::TooLarge:
      // Unlike cannotRead's, this text is the caller's and leaves errorGroup empty.
      result.error = std::string(tooLarge);
      break;
  }
  return result;
}

}  // namespace

FileRead readWholeFile(const std::filesystem::path& path, uint64_t maxSize, std::string_view tooLarge) {
  try {
    // The translation sits inside the try too, since building its strings can also run out of
    // memory.
    return fileRead(platform::readRegularFile(path, maxSize), path, tooLarge);
  } catch (...) {
    // Memory for the bytes (at most the bound) was not to be had.
    return cannotRead(path, exceptionText(std::current_exception()));
  }
}

FileRead readContainerBytes(const std::filesystem::path& path) {
  return readWholeFile(path, kMaxContainerSize, "container larger than 64 MiB");
}

FileRead readHlslFile(const std::filesystem::path& path) {
  return readWholeFile(path, kMaxHlslFileSize, "HLSL file larger than 64 MiB");
}

ContainerReadResult readContainerFile(const std::filesystem::path& path) {
  FileRead file = readContainerBytes(path);
  if (!file.ok) {
    ContainerReadResult failed;
    failed.error = std::move(file.error);
    failed.errorGroup = std::move(file.errorGroup);
    return failed;
  }
  return readShaderContainer(file.bytes);
}

}  // namespace quillwork
