#include "driver/render_command.h"

#include <bit>
#include <cstring>
#include <new>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "batch/compile_cache.h"
#include "batch/input_files.h"
#include "batch/output_files.h"
#include "batch/shader_steps.h"
#include "batch/standard_error.h"
#include "batch/standard_output.h"
#include "container/name_text.h"
#include "driver/render_options.h"
#include "host/default_scene.h"
#include "host/draw_checks.h"
#include "host/frame_image.h"
#include "host/renderer.h"
#include "host/scene_file.h"
#include "platform/platform.h"

namespace quillwork {
namespace {

namespace fs = std::filesystem;

// One container read and translated; the SPIR-V comes later, once the pair
// and the scene are known to fit.
struct TranslatedShader {
  std::string file;
  ShaderContainer container;
  TranslationResult translation;
};

// The constant false lets a caller print a message and return in one statement.
bool fail(const std::string& message) {
  printErrorLine(message);
  return false;
}

// The command's exit code after a failure it has said.
int failed(const std::string& message) {
  fail(message);
  return 1;
}

// A shader that cannot be read or translated gives nullopt with the reason already printed, so the
// caller only has to return.
std::optional<TranslatedShader> translateFile(const std::string& file) {
  const ShaderSteps& steps = realShaderSteps();
  ContainerReadResult read = readStep(steps, platform::pathFromNarrow(file));
  if (!read.ok) {
    fail(fmt::format("{}: parse: {}", file, read.error));
    return std::nullopt;
  }
  TranslatedShader shader{file, std::move(read.container), {}};
  // The translation reads the container from its final place in shader, since read.container has
  // been moved from.
  shader.translation = translateStep(steps, shader.container).result;
  if (!shader.translation.ok) {
    fail(fmt::format("{}: translate: {}", file, shader.translation.error));
    return std::nullopt;
  }
  // Warnings are printed but do not stop the render.
  for (const std::string& warning : shader.translation.shaderInterface.warnings)
    printErrorLine(file + ": warning: " + warning);
  return shader;
}

// The SPIR-V of a translated shader, through the compile cache.
bool compileShader(const TranslatedShader& shader, const DxcContext& dxc, CompileCache* cache, host::ShaderObject& out) {
  const bool pixel = shader.container.isPixelShader;
  TimedCompile compiled = compileStep(realShaderSteps(), dxc, shader.translation.hlsl, pixel, CompileTarget::Spirv, cache);
  if (!compiled.result.ok) return fail(fmt::format("{}: spirv: {}", shader.file, compiled.result.messages));
  out.name = shader.file;
  out.shaderInterface = shader.translation.shaderInterface;
  // SPIR-V is a stream of 32-bit words while the compiled object is counted in bytes, so 1000
  // bytes become 250 words. The copy goes through memcpy to avoid reading the bytes through a
  // uint32_t pointer.
  out.spirv.resize(compiled.result.object.size() / 4);
  std::memcpy(out.spirv.data(), compiled.result.object.data(), out.spirv.size() * 4);
  return true;
}

// Where target n goes: the --out path for the first picture, beside it
// "<stem>.oC<n>.png" for the others, and "<stem>.<target>.f32" for --raw.
fs::path targetPath(const fs::path& out, uint32_t target, bool first, const char* extension) {
  // The extension is tested too, so raw floats do not take the --out path: for frame.png, target 1
  // gives frame.oC1.png when it is not the first, and the floats of target 0 go to frame.oC0.f32.
  if (first && std::strcmp(extension, ".png") == 0) return out;
  std::string name = target == host::kDepthTarget ? "depth" : fmt::format("oC{}", target);
  fs::path path = out;
  path.replace_filename(platform::pathFromNarrow(
      fmt::format("{}.{}{}", platform::narrowFromPath(out.stem()), name, extension)));
  return path;
}

// One file the command writes: a target's picture or its floats.
struct OutputFile {
  uint32_t target = 0;
  bool raw = false;
  fs::path path;
};

// The files of a pixel shader's outputs (bit n oCn, bit 4 depth), in order.
std::vector<OutputFile> outputFiles(const RenderSettings& settings, uint32_t outputs) {
  const fs::path out = platform::pathFromNarrow(settings.outFile);
  std::vector<uint32_t> targets;
  for (uint32_t n = 0; n < 4; ++n)
    if (outputs & (1u << n)) targets.push_back(n);
  // A pixel shader that writes no colour still shows its depth.
  if (targets.empty() || (outputs & 16u)) targets.push_back(host::kDepthTarget);
  std::vector<OutputFile> files;
  for (size_t i = 0; i < targets.size(); ++i) {
    files.push_back({targets[i], false, targetPath(out, targets[i], i == 0, ".png")});
    if (settings.raw) files.push_back({targets[i], true, targetPath(out, targets[i], false, ".f32")});
  }
  return files;
}

// Each file can be written where it is named, said before anything is
// drawn: its folder is there, and what holds its name is nothing or a file
// (a device such as /dev/null or a FIFO is not replaced by a picture).
bool checkOutputFiles(const std::vector<OutputFile>& files) {
  for (const OutputFile& file : files) {
    const std::string name = platform::narrowFromPath(file.path);
    const fs::path folder = file.path.parent_path();
    std::error_code code;
    if (!folder.empty() && !fs::is_directory(folder, code))
      return fail(fmt::format("cannot write {}: no folder {}", name, platform::narrowFromPath(folder)));
    if (!holdsNothingButAFile(file.path)) return fail(fmt::format("cannot write {}: not a regular file", name));
  }
  return true;
}

bool writeFrame(const RenderSettings& settings, const host::Frame& frame, std::vector<std::string>& written) {
  bool ok = true;
  for (const OutputFile& file : outputFiles(settings, frame.targets)) {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (file.raw) {
      bytes = host::targetBytes(frame, file.target);
    } else if (!platform::encodePng(host::targetImage(frame, file.target, settings.opaque), bytes, reason)) {
      ok = fail("cannot encode PNG: " + reason);
      continue;
    }
    std::string error;
    if (!writeOutputFile(file.path, bytes, &error)) {
      ok = fail(error);
      continue;
    }
    written.push_back(platform::narrowFromPath(file.path));
  }
  return ok;
}

// How much of the frame the draw wrote, as a person checks a picture that
// looks empty.
std::string coverageLine(const host::Frame& frame) {
  const uint64_t pixels = uint64_t(frame.width) * frame.height;
  if (!frame.coverageCounted) return "  covered pixels not counted: the device has no stencil format to count them with";
  if (frame.coveredPixels == 0)
    return "  nothing drawn: no pixel was covered (every primitive was culled, clipped, outside the viewport or "
           "discarded)";
  return fmt::format("  covered {} of {} pixels ({:.1f}%)", frame.coveredPixels, pixels,
                     100.0 * double(frame.coveredPixels) / double(pixels));
}

int render(const RenderSettings& settings) {
  std::optional<TranslatedShader> first = translateFile(settings.vertexFile);
  if (!first) return 1;
  std::optional<TranslatedShader> second = translateFile(settings.pixelFile);
  if (!second) return 1;
  // The pair may come in either order; two of one stage cannot draw.
  if (first->container.isPixelShader == second->container.isPixelShader) {
    const char* stage = first->container.isPixelShader ? "pixel" : "vertex";
    return failed(fmt::format("{} and {} are both {} shaders; a draw needs a vertex shader and a pixel shader",
                              first->file, second->file, stage));
  }
  if (first->container.isPixelShader) std::swap(first, second);
  const TranslatedShader& vertex = *first;
  const TranslatedShader& pixel = *second;
  if (!checkOutputFiles(outputFiles(settings, pixel.translation.shaderInterface.pixelOutputs & 0x1Fu))) return 1;

  host::Scene scene;
  if (settings.sceneFile.empty()) {
    scene = host::defaultScene(vertex.translation.shaderInterface, pixel.translation.shaderInterface);
  } else {
    host::SceneRead read = host::readSceneFile(platform::pathFromNarrow(settings.sceneFile));
    if (!read.ok) return failed(read.error);
    scene = std::move(read.scene);
  }
  std::string problem = host::checkDraw(vertex.translation.shaderInterface, pixel.translation.shaderInterface, scene);
  if (!problem.empty()) return failed(fmt::format("cannot draw {} with {}: {}", vertex.file, pixel.file, problem));

  // Vulkan before DXC: a machine without it learns so before any compile.
  std::string error;
  host::DeviceOptions options;
  options.validation = settings.validate;
  std::unique_ptr<host::VulkanContext> context = host::VulkanContext::open(options, &error);
  if (!context) return failed("Vulkan: " + error);
  // The device's limits before any compile: a size it cannot take is said now.
  const uint32_t outputs = pixel.translation.shaderInterface.pixelOutputs;
  problem = host::checkSizes(scene, settings.width, settings.height, uint32_t(std::popcount(outputs & 0xFu)),
                             context->properties().limits);
  if (!problem.empty()) return failed(fmt::format("cannot draw {} with {}: {}", vertex.file, pixel.file, problem));

  if (!loadDxc(settings.dxcFolder, &error)) {
    printErrorLines("DXC: " + error);
    return 1;
  }
  std::string warning;
  std::unique_ptr<CompileCache> cache = openCompileCache(settings.cache, warning);
  if (!warning.empty()) printErrorLine("warning: " + warning);
  DxcContext dxc = openDxcContext();
  host::ShaderObject vs, ps;
  bool compiled = compileShader(vertex, dxc, cache.get(), vs) && compileShader(pixel, dxc, cache.get(), ps);
  dxc = DxcContext();  // releases the compiler
  warning = closeCompileCache(*cache, settings.cache.limit);
  if (!warning.empty()) printErrorLine("warning: " + warning);
  if (!compiled) return 1;

  host::DrawResult drawn;
  {
    host::Renderer renderer(*context);
    drawn = renderer.draw({vs, ps}, scene, {settings.width, settings.height});
  }
  std::vector<std::string> messages = context->takeValidationMessages();
  for (const std::string& message : messages) printErrorLine("validation " + message);
  if (!drawn.ok) return failed(fmt::format("cannot draw {} with {}: {}", vertex.file, pixel.file, drawn.error));
  if (!messages.empty()) return failed(fmt::format("{} validation message(s)", messages.size()));

  std::vector<std::string> written;
  bool ok = writeFrame(settings, drawn.frame, written);
  // Names are the user's and the file system's: their control characters
  // could drive the terminal, so they show as '?', as on standard error.
  printStandardOutput("quillwork render: {} and {} at {}x{} on {}\n", replaceControlCharacters(vertex.file),
                      replaceControlCharacters(pixel.file), settings.width, settings.height,
                      replaceControlCharacters(context->deviceName()));
  printStandardOutput("{}\n", coverageLine(drawn.frame));
  for (const std::string& path : written) printStandardOutput("  wrote {}\n", replaceControlCharacters(path));
  return ok ? 0 : 1;
}

// A size that slips past every bound still ends as a message: the host
// asks for memory in many places, the Vulkan driver among them.
int renderOrSayOutOfMemory(const RenderSettings& settings) {
  try {
    return render(settings);
  } catch (const std::bad_alloc&) {
    printErrorLine("render: out of memory");
    return 1;
  }
}

}  // namespace

int renderCommand(const Command& self, std::span<const std::string_view> args) {
  return runParsed(self, parseRenderOptions(args), renderOrSayOutOfMemory);
}

}  // namespace quillwork
