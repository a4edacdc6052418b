/*
 * Writes a command's result through writeFileAtomically and puts its error on standard error; the
 * text overload only views its characters as bytes and calls the other.
 */
#include "driver/out_file.h"

#include "batch/output_files.h"
#include "batch/standard_error.h"

namespace quillwork {

bool writeOutFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::string error;
  if (writeFileAtomically(path, bytes, error)) return true;
  printErrorLine(error);
  return false;
}

bool writeOutFile(const std::string& path, std::string_view bytes) {
  return writeOutFile(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quillwork
