#pragma once

namespace quillwork {

// The disasm command: the listing of one container on standard output. Takes
// the whole argument vector (argv[1] is the command word) and returns the
// process exit code: 0 for any container that reads, even one the analysis
// rejects (the listing says where it stops), 1 when the container cannot be
// read, 2 without a file argument.
int disasmCommand(int argc, char** argv);

}  // namespace quillwork
