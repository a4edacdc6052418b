// A Vulkan 1.2 instance, the physical device it draws on and logical devices
// on it, with the Khronos validation layers when asked for: the one way the
// reference host and the tests that run shaders reach Vulkan.
//
//   DeviceOptions options;
//   options.validation = true;
//   std::string error;
//   auto context = VulkanContext::open(options, &error);
//   if (!context) ...  // error says what is missing: loader, layers or device
//   ... draw on context->device(0) ...
//   std::vector<std::string> messages = context->takeValidationMessages();
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/vulkan_loader.h"

namespace quillwork::host {

inline constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

struct DeviceOptions {
  // The Khronos validation layers, every message collected (warnings and
  // errors; takeValidationMessages). Opening fails when they are not installed.
  bool validation = false;
  // Only a CPU device (Mesa's lavapipe): its results are the same on every
  // machine. Otherwise a CPU device is still preferred, then any other.
  bool requireCpu = false;
  // The queue must draw; otherwise computing is enough.
  bool graphics = true;
  // Logical devices to create on the physical device, each with its own queue.
  uint32_t logicalDevices = 1;
};

// The optional features the device has and that were turned on for it.
struct EnabledFeatures {
  bool runtimeDescriptorArray = false;
  bool partiallyBound = false;
  bool sampledImageArrayDynamicIndexing = false;
  bool robustBufferAccess = false;
  bool shaderClipDistance = false;
};

struct LogicalDevice {
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
};

class VulkanContext {
 public:
  // Null with the reason in *error: no loader, no validation layers (when
  // asked for), no instance, or no Vulkan 1.2 device with the queue needed.
  static std::unique_ptr<VulkanContext> open(const DeviceOptions& options, std::string* error);
  ~VulkanContext();
  VulkanContext(const VulkanContext&) = delete;
  VulkanContext& operator=(const VulkanContext&) = delete;

  const VulkanApi& vk() const { return *vk_; }
  VkInstance instance() const { return instance_; }
  VkPhysicalDevice physicalDevice() const { return physical_; }
  const VkPhysicalDeviceProperties& properties() const { return properties_; }
  const VkPhysicalDeviceMemoryProperties& memory() const { return memory_; }
  const EnabledFeatures& features() const { return features_; }
  uint32_t queueFamily() const { return queueFamily_; }
  const std::string& deviceName() const { return name_; }
  // The driver and its version as it names them ("llvmpipe Mesa 25.0.7 (LLVM 15.0.6)").
  const std::string& driverInfo() const { return driver_; }
  bool isCpuDevice() const { return properties_.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU; }

  size_t logicalDeviceCount() const { return devices_.size(); }
  const LogicalDevice& device(size_t i = 0) const { return devices_[i]; }

  // A memory type allowed by the mask that has every wanted property;
  // UINT32_MAX when there is none.
  uint32_t memoryType(uint32_t allowed, VkMemoryPropertyFlags wanted) const;

  bool validating() const { return messenger_ != VK_NULL_HANDLE; }
  // The validation messages since the last call, oldest first.
  std::vector<std::string> takeValidationMessages();

  struct Messages {
    std::mutex lock;
    std::vector<std::string> texts;
  };

 private:
  VulkanContext() = default;

  const VulkanApi* vk_ = nullptr;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  PFN_vkDestroyDebugUtilsMessengerEXT destroyMessenger_ = nullptr;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties_{};
  VkPhysicalDeviceMemoryProperties memory_{};
  EnabledFeatures features_;
  uint32_t queueFamily_ = 0;
  std::string name_;
  std::string driver_;
  std::vector<LogicalDevice> devices_;
  // Written by the layers' callback, on whatever thread called Vulkan.
  std::unique_ptr<Messages> messages_ = std::make_unique<Messages>();
};

}  // namespace quillwork::host
