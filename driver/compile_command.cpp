#include "driver/commands.h"

namespace quillwork {

int compileCommand(int, char**) { return 1; }

}  // namespace quillwork
