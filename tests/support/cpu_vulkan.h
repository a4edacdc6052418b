// The Vulkan CPU device (Mesa's lavapipe) the tests that run shaders use, with
// the Khronos validation layers on when asked: the same arithmetic on every
// machine, and every misuse of the API reported.
//
//   std::string reason;
//   auto vulkan = openCpuVulkan({.validation = true}, &reason);
//   if (!vulkan) GTEST_SKIP() << reason;
//
// When the loader finds no CPU device and VK_ICD_FILENAMES is not set,
// lavapipe's manifest is tried through it before giving up. Lavapipe
// compiles every shader the first time it runs; its LLVM optimisation passes
// and wide vectors cost more compile time than they save on small test
// draws (about 3 times, measured), and change nothing they compute, so they
// are turned down unless the caller chose otherwise (GALLIVM_PERF,
// LP_NATIVE_VECTOR_WIDTH).
#pragma once

#include <memory>
#include <string>

#include "host/vulkan_device.h"

namespace quillwork::test {

std::unique_ptr<host::VulkanContext> openCpuVulkan(host::DeviceOptions options, std::string* reason);

// Why tests that draw are skipped under Wine: there is no Vulkan CPU device there.
inline constexpr const char* kNoVulkanUnderWine =
    "under Wine there is no Vulkan CPU device (lavapipe is a Linux library); the Linux build draws";

}  // namespace quillwork::test
