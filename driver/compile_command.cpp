#include "driver/compile_command.h"

#include <string>
#include <string_view>

#include "batch/input_files.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "dxc/compile_hlsl.h"
#include "dxc/dxc_library.h"
#include "platform/platform.h"

namespace quillwork {

// compile <file.hlsl> <stage> [--spirv] [--dxc <folder>]: compiles a hand-edited
// or previously written HLSL file (a run's "failed" files, say) with exactly the
// arguments the batch commands use. The object is only measured, not written.
int compileCommand(int argc, char** argv) {
  if (argc < 4) return 2;
  const char* file = argv[2];
  // Only the exact lower-case word selects the vertex stage.
  bool isPixel = std::string_view(argv[3]) != "vs";
  CompileTarget target = CompileTarget::Dxil;
  std::string dxcFolder;
  for (int i = 4; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--spirv") {
      target = CompileTarget::Spirv;
    } else if (argument == "--dxc" && i + 1 < argc) {
      dxcFolder = argv[++i];
    }
  }

  std::string error;
  if (!loadDxc(dxcFolder, &error)) {
    printErrorLine("DXC: " + error);
    return 1;
  }
  // The file's bytes as stored: no newline conversion, no encoding guess.
  FileRead source = readHlslFile(platform::pathFromNarrow(file));
  if (!source.ok) {
    printErrorLine(source.error);
    return 1;
  }
  std::string hlsl(source.bytes.begin(), source.bytes.end());

  DxcContext context = openDxcContext();
  CompileResult result = compileHlsl(context, hlsl, isPixel, target);
  // The messages are written as bytes: DXC's text is UTF-8 and may quote the
  // source, so it is not cut at the first zero byte.
  writeStandardOutput(result.messages);
  printStandardOutput("\n{}: {} bytes\n", result.ok ? "ok" : "ERROR", result.ok ? result.object.size() : size_t(0));
  flushStandardOutput();
  closeDxcContext(context);
  return result.ok ? 0 : 1;
}

}  // namespace quillwork
