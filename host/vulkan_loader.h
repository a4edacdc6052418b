// The Vulkan loader, opened at run time as DXC is: nothing links against it,
// so quillwork starts, and every command but render works, where no Vulkan
// is installed. The declarations come from the Vulkan headers without their
// prototypes; every call goes through the table below.
//
//   std::string error;
//   const VulkanApi* vk = loadVulkan(&error);
//   if (!vk) ...  // error: "cannot load the Vulkan loader libvulkan.so.1"
//   vk->vkCreateInstance(&info, nullptr, &instance);
//
// The loader exports every core function itself, and those entries dispatch
// through the object they are handed, so one table serves every instance
// and device of the process. Extension functions are looked up per
// instance (vkGetInstanceProcAddr).
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <string>

namespace quillwork::host {

#define QW_VULKAN_FUNCTIONS(X)                \
  X(vkGetInstanceProcAddr)                    \
  X(vkEnumerateInstanceVersion)               \
  X(vkEnumerateInstanceLayerProperties)       \
  X(vkEnumerateInstanceExtensionProperties)   \
  X(vkCreateInstance)                         \
  X(vkDestroyInstance)                        \
  X(vkEnumeratePhysicalDevices)               \
  X(vkGetPhysicalDeviceProperties)            \
  X(vkGetPhysicalDeviceProperties2)           \
  X(vkGetPhysicalDeviceFeatures2)             \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)      \
  X(vkGetPhysicalDeviceFormatProperties)      \
  X(vkCreateDevice)                           \
  X(vkDestroyDevice)                          \
  X(vkGetDeviceQueue)                         \
  X(vkDeviceWaitIdle)                         \
  X(vkQueueSubmit)                            \
  X(vkCreateFence)                            \
  X(vkDestroyFence)                           \
  X(vkWaitForFences)                          \
  X(vkCreateBuffer)                           \
  X(vkDestroyBuffer)                          \
  X(vkGetBufferMemoryRequirements)            \
  X(vkCreateImage)                            \
  X(vkDestroyImage)                           \
  X(vkGetImageMemoryRequirements)             \
  X(vkAllocateMemory)                         \
  X(vkFreeMemory)                             \
  X(vkBindBufferMemory)                       \
  X(vkBindImageMemory)                        \
  X(vkMapMemory)                              \
  X(vkUnmapMemory)                            \
  X(vkCreateImageView)                        \
  X(vkDestroyImageView)                       \
  X(vkCreateSampler)                          \
  X(vkDestroySampler)                         \
  X(vkCreateShaderModule)                     \
  X(vkDestroyShaderModule)                    \
  X(vkCreateDescriptorSetLayout)              \
  X(vkDestroyDescriptorSetLayout)             \
  X(vkCreatePipelineLayout)                   \
  X(vkDestroyPipelineLayout)                  \
  X(vkCreateGraphicsPipelines)                \
  X(vkCreateComputePipelines)                 \
  X(vkDestroyPipeline)                        \
  X(vkCreateDescriptorPool)                   \
  X(vkDestroyDescriptorPool)                  \
  X(vkAllocateDescriptorSets)                 \
  X(vkUpdateDescriptorSets)                   \
  X(vkCreateRenderPass)                       \
  X(vkDestroyRenderPass)                      \
  X(vkCreateFramebuffer)                      \
  X(vkDestroyFramebuffer)                     \
  X(vkCreateCommandPool)                      \
  X(vkDestroyCommandPool)                     \
  X(vkAllocateCommandBuffers)                 \
  X(vkBeginCommandBuffer)                     \
  X(vkEndCommandBuffer)                       \
  X(vkCmdBindPipeline)                        \
  X(vkCmdBindDescriptorSets)                  \
  X(vkCmdBindIndexBuffer)                     \
  X(vkCmdSetViewport)                         \
  X(vkCmdSetScissor)                          \
  X(vkCmdBeginRenderPass)                     \
  X(vkCmdEndRenderPass)                       \
  X(vkCmdDraw)                                \
  X(vkCmdDrawIndexed)                         \
  X(vkCmdDispatch)                            \
  X(vkCmdPipelineBarrier)                     \
  X(vkCmdCopyBufferToImage)                   \
  X(vkCmdCopyImageToBuffer)

struct VulkanApi {
#define QW_VULKAN_MEMBER(name) PFN_##name name = nullptr;
  QW_VULKAN_FUNCTIONS(QW_VULKAN_MEMBER)
#undef QW_VULKAN_MEMBER
};

// Opens the loader (libvulkan.so.1, vulkan-1.dll, or the file the environment
// variable QUILLWORK_VULKAN_LOADER names) once per process and never closes it. Null, with the reason in *error, when it is not there or
// lacks one of the functions above.
const VulkanApi* loadVulkan(std::string* error);

// "VK_ERROR_DEVICE_LOST" and so on; the number for codes without a name here.
std::string vulkanResultName(VkResult result);

// "<call> failed (<result name>)", the one shape of every Vulkan failure text.
std::string vulkanFailure(const char* call, VkResult result);

}  // namespace quillwork::host
