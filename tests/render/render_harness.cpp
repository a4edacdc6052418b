/*
 * Takes shader containers from raw bytes to a drawn and checked frame. renderEnvironment loads DXC
 * and opens the device once, compileContainers turns containers into SPIR-V objects, and drawClean
 * draws a pair of them on that device. Errors travel as text in the returned structs, so the
 * calling test decides whether to skip or fail.
 */
#include "render/render_harness.h"

#include <atomic>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "container/container_reader.h"
#include "dxc/compile_hlsl.h"
#include "hlsl/translate_shader.h"
#include "support/cpu_vulkan.h"
#include "support/shader_kernel.h"

namespace quillwork::test {

RenderEnvironment& renderEnvironment() {
  // A failed setup is kept as well: later calls return the same skipReason without trying again.
  static RenderEnvironment env = [] {
    RenderEnvironment e;
    // DXC first, as the execution tests do: without it nothing is drawn, and
    // a Vulkan driver opened and closed for nothing may leave behind what a
    // leak checker reports (lavapipe does on some processors).
    if (!loadRealDxc(&e.skipReason)) return e;
    std::string reason;
    host::DeviceOptions options;
    options.validation = true;
    e.vulkan = openCpuVulkan(options, &reason);
    if (!e.vulkan) {
      e.skipReason = "no Vulkan CPU device with the validation layers (install mesa-vulkan-drivers and "
                     "vulkan-validationlayers): " + reason;
      return e;
    }
    // Set last, so ready() holds only once the steps before it succeeded. RenderEnvironment
    // declares the renderer after the context, so it is destroyed first.
    e.renderer = std::make_unique<host::Renderer>(*e.vulkan);
    return e;
  }();
  return env;
}

namespace {

CompiledShader compileOne(const DxcContext& dxc, const std::string& name, const std::vector<uint8_t>& bytes) {
  CompiledShader c;
  ContainerReadResult read = readShaderContainer(bytes);
  if (!read.ok) {
    c.error = "parse: " + read.error;
    return c;
  }
  c.container = std::move(read.container);
  TranslationResult translation = translateShader(c.container);
  if (!translation.ok) {
    c.error = "translate: " + translation.error;
    return c;
  }
  c.hlsl = std::move(translation.hlsl);
  CompileResult compiled = compileHlsl(dxc, c.hlsl, c.container.isPixelShader, CompileTarget::Spirv);
  if (!compiled.ok) {
    c.error = "spirv: " + compiled.messages;
    return c;
  }
  c.object.name = name;
  c.object.shaderInterface = std::move(translation.shaderInterface);
  // SPIR-V consists of 32-bit words: 1024 bytes become 256 words.
  c.object.spirv.resize(compiled.object.size() / 4);
  std::memcpy(c.object.spirv.data(), compiled.object.data(), c.object.spirv.size() * 4);
  c.ok = true;
  return c;
}

}  // namespace

std::vector<CompiledShader> compileContainers(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& named) {
  std::vector<CompiledShader> compiled(named.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    DxcContext dxc = openDxcContext();
    // The atomic counter gives each index to one thread, and the vector already has its full size,
    // so the threads write separate elements without a lock. With three containers, the indices 3
    // and 4 end the two loops.
    for (size_t i = next++; i < named.size(); i = next++) compiled[i] = compileOne(dxc, named[i].first, named[i].second);
    dxc = DxcContext();  // releases the compiler
  };
  std::thread helper(work);
  work();
  // work refers to locals of this function, so the helper must finish before they go.
  helper.join();
  return compiled;
}

host::DrawResult drawClean(RenderEnvironment& env, const host::ShaderPair& pair, const host::Scene& scene,
                           host::FrameSize size) {
  host::DrawResult drawn = env.renderer->draw(pair, scene, size);
  std::vector<std::string> messages = env.vulkan->takeValidationMessages();
  if (messages.empty()) return drawn;
  drawn.ok = false;
  if (!drawn.error.empty()) drawn.error += "\n";
  drawn.error += fmt::format("{} validation message(s) drawing {} with {}:", messages.size(), pair.vertex.name,
                             pair.pixel.name);
  for (const std::string& m : messages) drawn.error += "\n  " + m;
  return drawn;
}

}  // namespace quillwork::test
