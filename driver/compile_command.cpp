#include "driver/compile_command.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "batch/input_files.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "dxc/compile_hlsl.h"
#include "dxc/dxc_library.h"
#include "driver/out_file.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

constexpr Option<CompileSettings> kCompileOptions[] = {
    {"--spirv", "", "compile to SPIR-V instead of DXIL", "DXIL",
     [](CompileSettings& s, std::string_view) { s.target = CompileTarget::Spirv; }},
    {"--dxc", "<dir>", "the folder DXC is loaded from", "the system's library search",
     [](CompileSettings& s, std::string_view v) { s.dxcFolder = v; }},
    outFileOption<CompileSettings>("write the compiled object (DXIL or SPIR-V) to the file", "the object is not kept"),
    {"--show-args", "", "print the dxc command line that compiles the file alike, instead of compiling", "compile",
     [](CompileSettings& s, std::string_view) { s.showArguments = true; }},
};

// A word as a POSIX shell (and PowerShell) reads it back: as it is when it
// holds nothing a shell would act on, else in single quotes.
std::string shellWord(std::string_view word) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+=./,:@%";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) return std::string(word);
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int compile(const CompileSettings& settings) {
  if (settings.showArguments) {
    printStandardOutput("{}\n", dxcCommandLine(settings));
    return 0;
  }
  // The input first: a file that is not there is the first thing to mend.
  // Its bytes as stored: no newline conversion, no encoding guess.
  FileRead source = readHlslFile(platform::pathFromNarrow(settings.file));
  if (!source.ok) {
    printErrorLine(source.error);
    return 1;
  }
  std::string error;
  if (!loadDxc(settings.dxcFolder, &error)) {
    printErrorLines("DXC: " + error);
    return 1;
  }
  std::string hlsl(source.bytes.begin(), source.bytes.end());

  DxcContext context = openDxcContext();
  CompileResult result = compileHlslFile(context, hlsl, settings.file, settings.isPixel, settings.target);
  // The messages are written as bytes: DXC's text is UTF-8 and may quote the
  // source, so it is not cut at the first zero byte.
  writeStandardOutput(result.messages);
  printStandardOutput("\n{}: {} bytes\n", result.ok ? "ok" : "ERROR", result.ok ? result.object.size() : size_t(0));
  flushStandardOutput();
  if (!result.ok) return 1;
  return settings.outFile.empty() || writeOutFile(settings.outFile, result.object) ? 0 : 1;
}

}  // namespace

std::span<const Option<CompileSettings>> compileOptions() { return kCompileOptions; }

std::string dxcCommandLine(const CompileSettings& settings) {
  std::string line = "dxc";
  for (const wchar_t* argument : compileArguments(settings.isPixel, settings.target)) {
    line += ' ';
    // The fixed arguments are ASCII.
    for (const wchar_t* c = argument; *c; ++c) line += char(*c);
  }
  if (!settings.outFile.empty()) line += " -Fo " + shellWord(settings.outFile);
  return line + " " + shellWord(settings.file);
}

// compile <file.hlsl> <stage> [options]: compiles a hand-edited or previously
// written HLSL file (a run's "failed" files, say) with exactly the arguments
// the batch commands use.
int compileCommand(const Command& self, std::span<const std::string_view> args) {
  if (!args.empty() && isHelpWord(args[0])) return showCommandHelp(self);
  if (args.size() < 2) return 2;
  ParsedOptions<CompileSettings> parsed;
  CompileSettings& settings = parsed.settings;
  settings.file = args[0];
  // Only the exact lower-case word selects the vertex stage.
  settings.isPixel = args[1] != "vs";
  // A "--dxc" without its folder is ignored, the system's search loading DXC;
  // an "--out" without its file is refused, since the object would be lost.
  parsed.ok = readOptionsInto(args.subspan(2), compileOptions(), parsed, {.ignoredWithoutValue = "--dxc"});
  return runParsed(self, parsed, compile);
}

}  // namespace quillwork
