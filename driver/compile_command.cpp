#include "driver/compile_command.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "batch/input_files.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "dxc/compile_hlsl.h"
#include "dxc/dxc_library.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

constexpr Option<CompileSettings> kCompileOptions[] = {
    {"--spirv", "", "compile to SPIR-V instead of DXIL", "DXIL",
     [](CompileSettings& s, std::string_view) { s.target = CompileTarget::Spirv; }},
    {"--dxc", "<dir>", "the folder DXC is loaded from", "the system's library search",
     [](CompileSettings& s, std::string_view v) { s.dxcFolder = v; }},
};

}  // namespace

std::span<const Option<CompileSettings>> compileOptions() { return kCompileOptions; }

// compile <file.hlsl> <stage> [--spirv] [--dxc <folder>]: compiles a hand-edited
// or previously written HLSL file (a run's "failed" files, say) with exactly the
// arguments the batch commands use. The object is only measured, not written.
int compileCommand(const Command& self, std::span<const std::string_view> args) {
  if (!args.empty() && isHelpWord(args[0])) return showCommandHelp(self);
  if (args.size() < 2) return 2;
  CompileSettings settings;
  settings.file = args[0];
  // Only the exact lower-case word selects the vertex stage.
  settings.isPixel = args[1] != "vs";
  std::string message;
  // A "--dxc" without its folder is ignored, the system's search loading DXC.
  switch (readOptions(args.subspan(2), compileOptions(), settings, message, {.danglingValueIgnored = true})) {
    case ArgumentsRead::Ok:
      break;
    case ArgumentsRead::Help:
      return showCommandHelp(self);
    case ArgumentsRead::Refused:
      std::fputs(message.c_str(), stderr);
      return 2;
  }

  std::string error;
  if (!loadDxc(settings.dxcFolder, &error)) {
    printErrorLine("DXC: " + error);
    return 1;
  }
  // The file's bytes as stored: no newline conversion, no encoding guess.
  FileRead source = readHlslFile(platform::pathFromNarrow(settings.file));
  if (!source.ok) {
    printErrorLine(source.error);
    return 1;
  }
  std::string hlsl(source.bytes.begin(), source.bytes.end());

  DxcContext context = openDxcContext();
  CompileResult result = compileHlsl(context, hlsl, settings.isPixel, settings.target);
  // The messages are written as bytes: DXC's text is UTF-8 and may quote the
  // source, so it is not cut at the first zero byte.
  writeStandardOutput(result.messages);
  printStandardOutput("\n{}: {} bytes\n", result.ok ? "ok" : "ERROR", result.ok ? result.object.size() : size_t(0));
  flushStandardOutput();
  return result.ok ? 0 : 1;
}

}  // namespace quillwork
