/*
 * Brings Vulkan up in one pass and takes it down again. open loads the entry points, makes the
 * instance, picks a physical device and queue family, copies the supported features it wants into
 * the enabled set and creates the logical devices. Each handle goes into the context as soon as it
 * exists, so a failure at any step returns null and lets the destructor release what was made.
 * Validation messages travel separately: the layers call collectMessage, which appends to a locked
 * list that takeValidationMessages empties.
 */
#include "host/vulkan_device.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace quillwork::host {
namespace {

// Runs inside whichever Vulkan call set off the message, so the list is locked while it grows. The
// severity bits rise with seriousness, which lets one comparison tell errors from warnings.
// Returning VK_FALSE lets the Vulkan call that set it off carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL collectMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  auto* messages = static_cast<VulkanContext::Messages*>(user);
  const char* level = severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ? "error" : "warning";
  std::lock_guard<std::mutex> hold(messages->lock);
  messages->texts.push_back(fmt::format("{}: {}", level, data && data->pMessage ? data->pMessage : "(no text)"));
  return VK_FALSE;
}

// Asks for the count, then for the entries. Anything but VK_SUCCESS counts as not installed,
// including VK_INCOMPLETE when the list grew between the two calls.
bool hasLayer(const VulkanApi& vk, const char* name) {
  uint32_t count = 0;
  if (vk.vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkLayerProperties> layers(count);
  if (vk.vkEnumerateInstanceLayerProperties(&count, layers.data()) != VK_SUCCESS) return false;
  for (const VkLayerProperties& layer : layers)
    if (std::strcmp(layer.layerName, name) == 0) return true;
  return false;
}

// Returns the first family with every wanted bit, or UINT32_MAX. A graphics request also demands
// compute on the same family, because the context keeps a single family for all its queues.
uint32_t queueFamilyFor(const VulkanApi& vk, VkPhysicalDevice physical, bool graphics) {
  uint32_t count = 0;
  vk.vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vk.vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  VkQueueFlags wanted = graphics ? (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT) : VK_QUEUE_COMPUTE_BIT;
  for (uint32_t i = 0; i < count; ++i)
    if ((families[i].queueFlags & wanted) == wanted) return i;
  return UINT32_MAX;
}

const char* deviceTypeName(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "CPU";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "discrete GPU";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrated GPU";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual GPU";
    default: return "other";
  }
}

}  // namespace

std::unique_ptr<VulkanContext> VulkanContext::open(const DeviceOptions& options, std::string* error) {
  auto fail = [&](std::string text) -> std::unique_ptr<VulkanContext> {
    if (error) *error = std::move(text);
    return nullptr;
  };
  const VulkanApi* vk = loadVulkan(error);
  if (!vk) return nullptr;
  uint32_t version = VK_API_VERSION_1_0;
  vk->vkEnumerateInstanceVersion(&version);
  if (version < VK_API_VERSION_1_2) {
    return fail(fmt::format("the Vulkan loader supports Vulkan {}.{}; 1.2 is needed", VK_API_VERSION_MAJOR(version),
                            VK_API_VERSION_MINOR(version)));
  }
  // Checked ahead of vkCreateInstance, which would otherwise fail with a bare result code instead
  // of naming the layers.
  if (options.validation && !hasLayer(*vk, kValidationLayer))
    return fail(fmt::format("the validation layers {} are not installed", kValidationLayer));

  // From here on every early return destroys this context, so each handle in it must be either
  // null or valid.
  std::unique_ptr<VulkanContext> c(new VulkanContext());
  c->vk_ = vk;
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "quillwork";
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  const char* layer = kValidationLayer;
  const char* extension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
  // The messenger also sees what goes wrong while the instance is made.
  VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messengerInfo.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // Performance hints are not faults: the fixed interpolator slots make every
  // vertex shader write outputs a pixel shader may leave unread, which the
  // layers point out as work to save.
  messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messengerInfo.pfnUserCallback = collectMessage;
  // The list lives in its own heap allocation owned by the context, so this address stays good for
  // as long as the messenger can use it.
  messengerInfo.pUserData = c->messages_.get();
  if (options.validation) {
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = &layer;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = &extension;
    info.pNext = &messengerInfo;
  }
  if (VkResult r = vk->vkCreateInstance(&info, nullptr, &c->instance_); r != VK_SUCCESS) {
    // The destructor destroys any instance that is not null, so whatever a failed call left in the
    // handle is cleared.
    c->instance_ = VK_NULL_HANDLE;
    return fail(vulkanFailure("vkCreateInstance", r));
  }
  if (options.validation) {
    // Extension functions are looked up through the instance. The destroy function is fetched and
    // checked before the messenger is created, so a messenger that is not null always has the
    // means to be destroyed.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vk->vkGetInstanceProcAddr(c->instance_, "vkCreateDebugUtilsMessengerEXT"));
    c->destroyMessenger_ = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vk->vkGetInstanceProcAddr(c->instance_, "vkDestroyDebugUtilsMessengerEXT"));
    if (!create || !c->destroyMessenger_) return fail("the validation layers offer no VK_EXT_debug_utils");
    if (VkResult r = create(c->instance_, &messengerInfo, nullptr, &c->messenger_); r != VK_SUCCESS) {
      c->messenger_ = VK_NULL_HANDLE;
      return fail(vulkanFailure("vkCreateDebugUtilsMessengerEXT", r));
    }
  }

  uint32_t count = 0;
  vk->vkEnumeratePhysicalDevices(c->instance_, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vk->vkEnumeratePhysicalDevices(c->instance_, &count, devices.data());
  // The second call may return fewer devices than the first one counted; the unfilled handles are
  // cut off.
  devices.resize(count);
  // A CPU device first: the reference host's pictures are then the same on
  // every machine.
  std::vector<std::string> refused;
  // Pass 0 considers CPU devices and pass 1 all the others, each in the order Vulkan lists them.
  // With a discrete GPU listed first and a CPU device second, pass 0 skips the GPU and takes the
  // CPU device. The first device that fits ends both loops.
  for (int pass = 0; pass < 2 && !c->physical_; ++pass) {
    for (VkPhysicalDevice device : devices) {
      VkPhysicalDeviceProperties properties;
      vk->vkGetPhysicalDeviceProperties(device, &properties);
      bool cpu = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
      if ((pass == 0) != cpu) continue;
      if (properties.apiVersion < VK_API_VERSION_1_2) {
        if (pass == 0 || !options.requireCpu)
          refused.push_back(fmt::format("{} ({}) has Vulkan {}.{}", properties.deviceName,
                                        deviceTypeName(properties.deviceType), VK_API_VERSION_MAJOR(properties.apiVersion),
                                        VK_API_VERSION_MINOR(properties.apiVersion)));
        continue;
      }
      uint32_t family = queueFamilyFor(*vk, device, options.graphics);
      if (family == UINT32_MAX) {
        refused.push_back(fmt::format("{} has no {} queue", properties.deviceName, options.graphics ? "graphics" : "compute"));
        continue;
      }
      c->physical_ = device;
      c->properties_ = properties;
      c->queueFamily_ = family;
      c->name_ = properties.deviceName;
      break;
    }
    // Leaving after pass 0 is what keeps other kinds of device from being chosen when a CPU is
    // required.
    if (options.requireCpu) break;
  }
  if (!c->physical_) {
    std::string what = options.requireCpu ? "no Vulkan 1.2 CPU device" : "no Vulkan 1.2 device";
    std::string text = fmt::format("{} with a {} queue among {} device(s)", what, options.graphics ? "graphics" : "compute",
                                   devices.size());
    // Adds why each device looked at was turned down, so the caller sees more than a count.
    for (const std::string& reason : refused) text += "; " + reason;
    return fail(text);
  }
  vk->vkGetPhysicalDeviceMemoryProperties(c->physical_, &c->memory_);
  // This structure is filled through the pNext chain of the properties query. It is core in Vulkan
  // 1.2, which the chosen device has been checked to support.
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  properties2.pNext = &driver;
  vk->vkGetPhysicalDeviceProperties2(c->physical_, &properties2);
  c->driver_ = fmt::format("{} {}", driver.driverName, driver.driverInfo);

  // The optional features the shaders may rely on, each turned on where the
  // device has it (see the README on what a renderer needs).
  VkPhysicalDeviceVulkan12Features has12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 has{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  has.pNext = &has12;
  vk->vkGetPhysicalDeviceFeatures2(c->physical_, &has);
  // Starts with everything off, and each feature is then copied from what the device reports.
  // Asking for one it lacks would make vkCreateDevice fail, so a new feature needs its line here
  // as well.
  VkPhysicalDeviceVulkan12Features on12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  on.pNext = &on12;
  on.features.robustBufferAccess = has.features.robustBufferAccess;
  on.features.shaderClipDistance = has.features.shaderClipDistance;
  on.features.shaderSampledImageArrayDynamicIndexing = has.features.shaderSampledImageArrayDynamicIndexing;
  on.features.shaderStorageBufferArrayDynamicIndexing = has.features.shaderStorageBufferArrayDynamicIndexing;
  on.features.shaderUniformBufferArrayDynamicIndexing = has.features.shaderUniformBufferArrayDynamicIndexing;
  on.features.shaderFloat64 = has.features.shaderFloat64;
  on.features.shaderInt64 = has.features.shaderInt64;
  on12.runtimeDescriptorArray = has12.runtimeDescriptorArray;
  on12.descriptorBindingPartiallyBound = has12.descriptorBindingPartiallyBound;
  on12.descriptorIndexing = has12.descriptorIndexing;
  // Recorded from the enabled set rather than the supported one, so callers see what the logical
  // devices were really created with.
  c->features_.runtimeDescriptorArray = on12.runtimeDescriptorArray;
  c->features_.partiallyBound = on12.descriptorBindingPartiallyBound;
  c->features_.sampledImageArrayDynamicIndexing = on.features.shaderSampledImageArrayDynamicIndexing;
  c->features_.robustBufferAccess = on.features.robustBufferAccess;
  c->features_.shaderClipDistance = on.features.shaderClipDistance;

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = c->queueFamily_;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // The features go in through pNext as VkPhysicalDeviceFeatures2, so pEnabledFeatures has to stay
  // null: Vulkan forbids giving both.
  deviceInfo.pNext = &on;
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queue;
  // A request for 0 still makes one device, so device(0) exists in every context that open
  // returns. A device joins the list only once created; if the third fails, the destructor finds
  // and destroys the first two.
  for (uint32_t i = 0; i < std::max(options.logicalDevices, 1u); ++i) {
    LogicalDevice d;
    if (VkResult r = vk->vkCreateDevice(c->physical_, &deviceInfo, nullptr, &d.device); r != VK_SUCCESS)
      return fail(vulkanFailure("vkCreateDevice", r));
    vk->vkGetDeviceQueue(d.device, c->queueFamily_, 0, &d.queue);
    c->devices_.push_back(d);
  }
  return c;
}

// Children go before parents: the logical devices, each idle first since a device may not be
// destroyed with work pending, then the messenger, then the instance. The message list is a member
// and outlives this body, so messages raised during the teardown still have somewhere to go.
VulkanContext::~VulkanContext() {
  if (!vk_) return;
  for (LogicalDevice& d : devices_) {
    vk_->vkDeviceWaitIdle(d.device);
    vk_->vkDestroyDevice(d.device, nullptr);
  }
  if (messenger_) destroyMessenger_(instance_, messenger_, nullptr);
  if (instance_) vk_->vkDestroyInstance(instance_, nullptr);
}

// Bit i of the mask stands for memory type i, and the lowest match wins. With a mask of 6 (binary
// 110), type 0 is passed over and types 1 and 2 are tested for the wanted properties.
uint32_t VulkanContext::memoryType(uint32_t allowed, VkMemoryPropertyFlags wanted) const {
  for (uint32_t type = 0; type < memory_.memoryTypeCount; ++type) {
    if (((allowed >> type) & 1u) && (memory_.memoryTypes[type].propertyFlags & wanted) == wanted) return type;
  }
  return UINT32_MAX;
}

std::vector<std::string> VulkanContext::takeValidationMessages() {
  std::lock_guard<std::mutex> hold(messages_->lock);
  // The whole list is swapped for an empty one under the lock, so a message arriving meanwhile is
  // neither lost nor handed out twice.
  return std::exchange(messages_->texts, {});
}

}  // namespace quillwork::host
