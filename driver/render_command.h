#pragma once

namespace quillwork {

// The render command: translates a vertex and a pixel shader, compiles them
// to SPIR-V and draws a scene with them on the reference host, writing the
// frame as PNG. Takes the whole argument vector (argv[1] is the command word)
// and returns the process exit code.
int renderCommand(int argc, char** argv);

}  // namespace quillwork
