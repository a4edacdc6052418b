#pragma once

namespace quillwork {

// The translate command. Takes the whole argument vector (argv[1] is the command
// word) and returns the process exit code.
int translateCommand(int argc, char** argv);

}  // namespace quillwork
