#include "driver/commands.h"

namespace quillwork {

int packCommand(int, char**) { return 1; }

}  // namespace quillwork
