#pragma once

namespace quillwork {

// The compile command. Takes the whole argument vector (argv[1] is the command
// word) and returns the process exit code.
int compileCommand(int argc, char** argv);

}  // namespace quillwork
