#include "support/cpu_vulkan.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "support/environment.h"

namespace quillwork::test {
namespace {

// Lavapipe's manifest as Mesa 23 and later name it, and as Mesa 22 did.
constexpr const char* kLavapipeManifests[] = {"/usr/share/vulkan/icd.d/lvp_icd.json",
                                              "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"};

void preferQuickCompiles() {
  if (!std::getenv("GALLIVM_PERF")) setEnvironmentVariable("GALLIVM_PERF", "nopt");
  if (!std::getenv("LP_NATIVE_VECTOR_WIDTH")) setEnvironmentVariable("LP_NATIVE_VECTOR_WIDTH", "128");
}

// The device and its driver's version in the test's log, once: what the
// results were computed on.
std::unique_ptr<host::VulkanContext> announced(std::unique_ptr<host::VulkanContext> context) {
  static bool said = false;
  if (!std::exchange(said, true)) {
    std::cout << fmt::format("[  NOTE    ] drawing on {} ({}), dynamic indexing of sampled-image arrays: {}\n",
                             context->deviceName(), context->driverInfo(),
                             context->features().sampledImageArrayDynamicIndexing ? "yes" : "no");
  }
  return context;
}

}  // namespace

std::unique_ptr<host::VulkanContext> openCpuVulkan(host::DeviceOptions options, std::string* reason) {
  if (runningUnderWine()) {
    *reason = kNoVulkanUnderWine;
    return nullptr;
  }
  preferQuickCompiles();
  options.requireCpu = true;
  std::unique_ptr<host::VulkanContext> context = host::VulkanContext::open(options, reason);
  if (context) return announced(std::move(context));
  // Machines with a GPU driver, or a loader that does not look in the default
  // place, still have lavapipe when mesa-vulkan-drivers is installed.
  const char* chosen = std::getenv("VK_ICD_FILENAMES");
  if (chosen && *chosen) return nullptr;
  for (const char* manifest : kLavapipeManifests) {
    if (!std::filesystem::exists(manifest)) continue;
    setEnvironmentVariable("VK_ICD_FILENAMES", manifest);
    std::string retry;
    context = host::VulkanContext::open(options, &retry);
    if (context) return announced(std::move(context));
    *reason += fmt::format("; with VK_ICD_FILENAMES={}: {}", manifest, retry);
  }
  return nullptr;
}

}  // namespace quillwork::test
