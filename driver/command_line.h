#pragma once

namespace quillwork {

// Dispatches the command word; the result is the process exit code.
int runCommandLine(int argc, char** argv);

}  // namespace quillwork
