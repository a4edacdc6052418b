#include "driver/commands.h"

namespace quillwork {

int translateCommand(int, char**) { return 1; }

}  // namespace quillwork
