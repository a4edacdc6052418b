#pragma once

namespace quillwork {

// The run command. Takes the whole argument vector (argv[1] is the command
// word) and returns the process exit code.
int runCommand(int argc, char** argv);

}  // namespace quillwork
