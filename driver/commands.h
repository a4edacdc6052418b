#pragma once

// The four commands. Each takes the whole argument vector (argv[1] is the
// command word) and returns the process exit code.
namespace quillwork {

int runCommand(int argc, char** argv);
int translateCommand(int argc, char** argv);
int compileCommand(int argc, char** argv);
int packCommand(int argc, char** argv);

}  // namespace quillwork
