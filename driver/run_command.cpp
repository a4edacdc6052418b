#include "driver/commands.h"

namespace quillwork {

int runCommand(int, char**) { return 1; }

}  // namespace quillwork
