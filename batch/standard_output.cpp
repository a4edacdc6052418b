#include "batch/standard_output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace quillwork {
namespace {

// The errno of the first failed write; 0 while none failed.
std::atomic<int> firstFailure{0};

void noteFailure(int error) {
  int none = 0;
  firstFailure.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

void writeStandardOutput(std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) noteFailure(errno);
}

void flushStandardOutput() {
  if (std::fflush(stdout) != 0) noteFailure(errno);
}

bool standardOutputComplete(std::string& reason) {
  flushStandardOutput();
  // A write that went to stdout some other way and failed leaves only the
  // stream's flag.
  if (std::ferror(stdout)) noteFailure(EIO);
  int error = firstFailure.load();
  if (error == 0) return true;
  reason = std::generic_category().message(error);
  return false;
}

}  // namespace quillwork
