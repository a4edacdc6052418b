#pragma once

#include <span>
#include <string>
#include <string_view>

#include "driver/command_line.h"
#include "driver/command_options.h"
#include "dxc/compile_hlsl.h"

namespace quillwork {

struct CompileSettings {
  std::string file;                             // the HLSL file, narrow text as given
  bool isPixel = true;                          // the stage word is not exactly "vs"
  CompileTarget target = CompileTarget::Dxil;   // "--spirv"
  std::string dxcFolder;                        // "--dxc"; empty: the system's library search
  std::string outFile;                          // "--out": the object's file; empty: not kept
  bool showArguments = false;                   // "--show-args": the dxc command line, no compile
};

// Every option of compile: the parse and the help are made from it.
std::span<const Option<CompileSettings>> compileOptions();

// The command line of the dxc program beside the DXC library that compiles
// the file as compile does: the fixed arguments of its stage and target,
// "-Fo <file>" for "--out", then the file, each word quoted for a shell where
// it needs to be.
std::string dxcCommandLine(const CompileSettings& settings);

// The compile command on the arguments after its word: the HLSL file, the
// stage word, then options; returns the exit code.
int compileCommand(const Command& self, std::span<const std::string_view> args);

}  // namespace quillwork
