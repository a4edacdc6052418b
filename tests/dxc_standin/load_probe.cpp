// Loads DXC in a fresh process and prints what the loader and the compiler
// reported, so tests can look at the once-per-process load from the outside.
//
//   qw_dxc_probe load [--compile] FOLDER...
//     one line "load OK error=TEXT" per folder (loadDxc in that order), then
//     "description=TEXT"; with --compile one more line from compiling a small
//     pixel shader to DXIL with a fresh context: "compile OK bytes=N messages=TEXT".
//   qw_dxc_probe compile FOLDER vs|ps dxil|spirv HLSL_FILE [OBJECT_FILE]
//     the load and description lines, then "compile OK bytes=N signed=S", a line
//     "messages:" and DXC's messages; the object goes to OBJECT_FILE if given.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "dxc/compile_hlsl.h"
#include "dxc/dxc_library.h"

namespace {

using namespace quillwork;

void load(const char* folder) {
  std::string error;
  bool loaded = loadDxc(folder, &error);
  std::printf("load %d error=%s\n", int(loaded), error.c_str());
}

int loadCommand(int argc, char** argv) {
  bool compile = argc > 2 && std::string_view(argv[2]) == "--compile";
  for (int i = compile ? 3 : 2; i < argc; ++i) load(argv[i]);
  std::printf("description=%s\n", dxcDescription().c_str());
  if (compile) {
    DxcContext context = openDxcContext();
    CompileResult result = compileHlsl(context, "float4 main() : SV_Target { return 1; }\n", true, CompileTarget::Dxil);
    context = DxcContext();
    std::printf("compile %d bytes=%zu messages=%s\n", int(result.ok), result.object.size(), result.messages.c_str());
  }
  return 0;
}

int compileCommand(int argc, char** argv) {
  if (argc < 6) return 2;
  load(argv[2]);
  std::printf("description=%s\n", dxcDescription().c_str());
  std::ifstream file(argv[5], std::ios::binary);
  std::string hlsl((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  bool isPixel = std::string_view(argv[3]) != "vs";
  CompileTarget target = std::string_view(argv[4]) == "spirv" ? CompileTarget::Spirv : CompileTarget::Dxil;
  DxcContext context = openDxcContext();
  CompileResult result = compileHlsl(context, hlsl, isPixel, target);
  context = DxcContext();
  std::printf("compile %d bytes=%zu signed=%d\nmessages:\n%s", int(result.ok), result.object.size(),
              int(isDxilSigned(result.object)), result.messages.c_str());
  if (argc > 6) {
    std::ofstream object(argv[6], std::ios::binary);
    object.write(reinterpret_cast<const char*>(result.object.data()), std::streamsize(result.object.size()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "load") return loadCommand(argc, argv);
  if (command == "compile") return compileCommand(argc, argv);
  std::fputs("qw_dxc_probe load [--compile] FOLDER... | compile FOLDER vs|ps dxil|spirv HLSL [OBJECT]\n", stderr);
  return 2;
}
