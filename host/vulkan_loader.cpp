/*
 * Opens the Vulkan loader library, fills the function table from its exports and puts Vulkan
 * results into words. loadVulkan runs openLoader on its first call and keeps the outcome, good or
 * bad, for the rest of the process. The two text functions hold no state and can be used without a
 * loader.
 */
#include "host/vulkan_loader.h"

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/platform.h"

namespace quillwork::host {
namespace {

// The outcome of one attempt; api may be partly filled when error is set, so it must not be handed
// out then.
struct LoadedVulkan {
  VulkanApi api;
  std::string error;  // empty when api is complete
};

LoadedVulkan openLoader() {
  LoadedVulkan loaded;
  // QUILLWORK_VULKAN_LOADER names another loader file, as --dxc names DXC.
  const char* chosen = std::getenv("QUILLWORK_VULKAN_LOADER");
  // A variable that is set but empty counts as unset.
  const std::string name = chosen && *chosen ? chosen : platform::vulkanLoaderName();
  void* library = platform::openLibrary(name);
  if (!library) {
    loaded.error = fmt::format("cannot load the Vulkan loader {} (is Vulkan installed?)", name);
    return loaded;
  }
  // Every core function is an export of the loader itself; a loader too old
  // to have one of them is as good as none.
#define QW_VULKAN_LOAD(function)                                                                          \
  loaded.api.function = reinterpret_cast<PFN_##function>(platform::librarySymbol(library, #function)); \
  if (!loaded.api.function && loaded.error.empty())                                                     \
    loaded.error = fmt::format("the Vulkan loader {} has no {}", name, #function);
  // Expands to one lookup per name in the list. A missing function does not stop the rest, but
  // only the first one is named in the error.
  QW_VULKAN_FUNCTIONS(QW_VULKAN_LOAD)
#undef QW_VULKAN_LOAD
  return loaded;
}

}  // namespace

// The static is initialised once even if several threads arrive together. A failure is kept as
// well, so changing the environment variable afterwards has no effect. The returned pointer stays
// valid until the process ends.
const VulkanApi* loadVulkan(std::string* error) {
  static const LoadedVulkan loaded = openLoader();
  if (!loaded.error.empty()) {
    if (error) *error = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

std::string vulkanResultName(VkResult result) {
  switch (result) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_INCOMPLETE: return "VK_INCOMPLETE";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_FRAGMENTED_POOL: return "VK_ERROR_FRAGMENTED_POOL";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "VK_ERROR_OUT_OF_POOL_MEMORY";
    // Gives the signed number, so a code of -13 becomes "VkResult -13".
    default: return fmt::format("VkResult {}", int(result));
  }
}

std::string vulkanFailure(const char* call, VkResult result) {
  return fmt::format("{} failed ({})", call, vulkanResultName(result));
}

}  // namespace quillwork::host
