/*
 * Passes the process arguments to runCommandLine, whose result becomes the exit code.
 */
#include "driver/command_line.h"

int main(int argc, char** argv) { return quillwork::runCommandLine(argc, argv); }
