// What the render tests share: the real DXC, the reference host on lavapipe
// with the Khronos validation layers on, and containers translated and
// compiled exactly as quillwork emits them.
//
//   RenderEnvironment& env = renderEnvironment();
//   if (!env.ready()) GTEST_SKIP() << env.skipReason;
//   std::vector<CompiledShader> shaders = compileContainers({{"vs", vsBytes}, {"ps", psBytes}});
//   host::DrawResult drawn = drawClean(env, {shaders[0].object, shaders[1].object}, scene, {16, 16});
//   ASSERT_TRUE(drawn.ok) << drawn.error;  // an error or any validation message
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container/shader_container.h"
#include "host/renderer.h"
#include "host/vulkan_device.h"

namespace quillwork::test {

struct RenderEnvironment {
  std::unique_ptr<host::VulkanContext> vulkan;
  std::unique_ptr<host::Renderer> renderer;
  std::string skipReason;
  bool ready() const { return renderer != nullptr; }
};

// Set up once per process: the DXC of QUILLWORK_DXC_DIR and a Vulkan CPU
// device with validation, or the reason tests that draw are skipped.
RenderEnvironment& renderEnvironment();

// One container as the tool treats it: read, translated, compiled to SPIR-V
// with the tool's DXC arguments.
struct CompiledShader {
  bool ok = false;
  std::string error;  // the step that failed and its message
  ShaderContainer container;
  std::string hlsl;
  host::ShaderObject object;  // name, SPIR-V and interface record
};

// Compiles on two threads, one DXC compiler each, keeping the order given.
std::vector<CompiledShader> compileContainers(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& named);

// Draws, and fails (ok false) when the host refuses, Vulkan fails or the
// validation layers said anything, with every message in the error.
host::DrawResult drawClean(RenderEnvironment& env, const host::ShaderPair& pair, const host::Scene& scene,
                           host::FrameSize size);

}  // namespace quillwork::test
