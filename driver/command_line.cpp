#include "driver/command_line.h"

#include <cstdio>

namespace quillwork {

int runCommandLine(int argc, char**) {
  if (argc < 2) {
    std::fputs("quillwork run|translate|compile ...\n", stderr);
    return 2;
  }
  return 2;
}

}  // namespace quillwork
