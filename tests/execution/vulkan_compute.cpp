#include "execution/vulkan_compute.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "support/environment.h"

namespace quillwork::test {
namespace {

constexpr const char* kLavapipeManifest = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint64_t kFinishTimeoutNs = 600'000'000'000ull;

std::string vulkanError(const char* call, VkResult result) {
  return fmt::format("{} failed ({})", call, int(result));
}

struct Instance {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  std::string name;
};

// The first CPU device, or an instance without one.
Instance findCpuDevice(std::string* reason) {
  Instance found;
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "quillwork tests";
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkResult created = vkCreateInstance(&info, nullptr, &found.instance);
  if (created != VK_SUCCESS) {
    *reason = vulkanError("vkCreateInstance", created);
    found.instance = VK_NULL_HANDLE;
    return found;
  }
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(found.instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(found.instance, &count, devices.data());
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device, &properties);
    if (properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
    if (properties.apiVersion < VK_API_VERSION_1_2) continue;
    found.physical = device;
    found.name = properties.deviceName;
    return found;
  }
  *reason = fmt::format("no Vulkan 1.2 CPU device among {} device(s)", count);
  return found;
}

uint32_t computeQueueFamily(VkPhysicalDevice physical) {
  uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  for (uint32_t i = 0; i < count; ++i) {
    if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) return i;
  }
  return UINT32_MAX;
}

VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// One descriptor binding of a job: its type and how many buffers it holds.
struct BindingShape {
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  uint32_t count = 0;
};
using SetShapes = std::vector<std::map<uint32_t, BindingShape>>;  // [set][binding]

SetShapes setShapes(const KernelJob& job) {
  uint32_t sets = 0;
  for (const KernelBuffer& buffer : job.buffers) sets = std::max(sets, buffer.set + 1);
  SetShapes shapes(sets);
  for (const KernelBuffer& buffer : job.buffers) {
    BindingShape& shape = shapes[buffer.set][buffer.binding];
    shape.type = buffer.uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    ++shape.count;
  }
  return shapes;
}

// Lavapipe compiles a kernel when it is first dispatched, on the thread of
// the device's queue; two devices on the same driver compile on two threads.
constexpr size_t kDevices = 2;

struct Device {
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
};

}  // namespace

struct VulkanCompute::State {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  std::vector<Device> devices;
  uint32_t queueFamily = 0;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memory{};
  std::string name;

  ~State() {
    for (Device& d : devices) vkDestroyDevice(d.device, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
  }
};

namespace {

// Everything one run creates, destroyed in reverse order whatever happens.
struct RunObjects {
  VkDevice device;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkCommandPool commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  std::vector<VkShaderModule> modules;
  std::vector<std::vector<VkDescriptorSetLayout>> setLayouts;
  std::vector<VkPipelineLayout> pipelineLayouts;
  std::vector<VkPipeline> pipelines;

  explicit RunObjects(VkDevice d) : device(d) {}
  ~RunObjects() {
    for (VkPipeline p : pipelines) vkDestroyPipeline(device, p, nullptr);
    for (VkPipelineLayout l : pipelineLayouts) vkDestroyPipelineLayout(device, l, nullptr);
    for (auto& layouts : setLayouts)
      for (VkDescriptorSetLayout l : layouts) vkDestroyDescriptorSetLayout(device, l, nullptr);
    for (VkShaderModule m : modules) vkDestroyShaderModule(device, m, nullptr);
    if (fence) vkDestroyFence(device, fence, nullptr);
    if (commands) vkDestroyCommandPool(device, commands, nullptr);
    if (pool) vkDestroyDescriptorPool(device, pool, nullptr);
    if (memory) vkFreeMemory(device, memory, nullptr);
    if (buffer) vkDestroyBuffer(device, buffer, nullptr);
  }
};

uint32_t hostVisibleMemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t allowed) {
  constexpr VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  for (uint32_t type = 0; type < memory.memoryTypeCount; ++type) {
    if (((allowed >> type) & 1u) && (memory.memoryTypes[type].propertyFlags & wanted) == wanted) return type;
  }
  return UINT32_MAX;
}

// Lavapipe compiles each kernel when it is first dispatched, and these
// kernels run once on one invocation: the driver's LLVM optimisation passes
// and 8-wide vectors cost more compile time than they save (about 3 times,
// measured). Neither changes what a kernel computes. Set unless the caller
// chose otherwise.
void preferQuickCompiles() {
  if (!std::getenv("GALLIVM_PERF")) setEnvironmentVariable("GALLIVM_PERF", "nopt");
  if (!std::getenv("LP_NATIVE_VECTOR_WIDTH")) setEnvironmentVariable("LP_NATIVE_VECTOR_WIDTH", "128");
}

}  // namespace

VulkanCompute::VulkanCompute(std::unique_ptr<State> state) : state_(std::move(state)) {}
VulkanCompute::~VulkanCompute() = default;

const std::string& VulkanCompute::deviceName() const { return state_->name; }

std::unique_ptr<VulkanCompute> VulkanCompute::open(std::string* reason) {
  preferQuickCompiles();
  Instance instance = findCpuDevice(reason);
  if (!instance.physical) {
    // Machines with a GPU driver, or a loader that does not look in the
    // default place, still have lavapipe when mesa-vulkan-drivers is installed.
    if (instance.instance) vkDestroyInstance(instance.instance, nullptr);
    const char* chosen = std::getenv("VK_ICD_FILENAMES");
    if ((chosen && *chosen) || !std::filesystem::exists(kLavapipeManifest)) return nullptr;
    setEnvironmentVariable("VK_ICD_FILENAMES", kLavapipeManifest);
    std::string retryReason;
    instance = findCpuDevice(&retryReason);
    if (!instance.physical) {
      if (instance.instance) vkDestroyInstance(instance.instance, nullptr);
      *reason += fmt::format("; with VK_ICD_FILENAMES={}: {}", kLavapipeManifest, retryReason);
      return nullptr;
    }
  }

  auto state = std::make_unique<State>();
  state->instance = instance.instance;
  state->physical = instance.physical;
  state->name = instance.name;
  vkGetPhysicalDeviceProperties(state->physical, &state->properties);
  vkGetPhysicalDeviceMemoryProperties(state->physical, &state->memory);
  state->queueFamily = computeQueueFamily(state->physical);
  if (state->queueFamily == UINT32_MAX) {
    *reason = state->name + " has no compute queue";
    return nullptr;
  }

  // Every feature the device has. The prelude declares its descriptor arrays
  // unbounded (the RuntimeDescriptorArray capability), which lavapipe 22
  // does not advertise but runs: every array here is bound with a fixed
  // count and indexed inside it.
  VkPhysicalDeviceVulkan12Features features12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan11Features features11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  features11.pNext = &features12;
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  features.pNext = &features11;
  vkGetPhysicalDeviceFeatures2(state->physical, &features);

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = state->queueFamily;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.pNext = &features;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  for (size_t i = 0; i < kDevices; ++i) {
    Device device;
    VkResult created = vkCreateDevice(state->physical, &info, nullptr, &device.device);
    if (created != VK_SUCCESS) {
      *reason = vulkanError("vkCreateDevice", created);
      return nullptr;
    }
    vkGetDeviceQueue(device.device, state->queueFamily, 0, &device.queue);
    state->devices.push_back(device);
  }
  return std::unique_ptr<VulkanCompute>(new VulkanCompute(std::move(state)));
}

namespace {

// Runs the jobs (pointers into the caller's list) on one device.
bool runOn(const VulkanCompute::State& s, const Device& d, const std::vector<KernelJob*>& jobPointers,
           std::string* error) {
  RunObjects objects(d.device);
  auto job = [&](size_t j) -> KernelJob& { return *jobPointers[j]; };
  auto failed = [&](const char* call, VkResult result) {
    *error = vulkanError(call, result);
    return false;
  };

  // One host-visible buffer holds every job's buffers, each at an offset
  // that satisfies both descriptor types.
  const VkPhysicalDeviceLimits& limits = s.properties.limits;
  VkDeviceSize alignment = std::max<VkDeviceSize>(
      {limits.minUniformBufferOffsetAlignment, limits.minStorageBufferOffsetAlignment, 16});
  std::vector<std::vector<VkDeviceSize>> offsets(jobPointers.size());
  VkDeviceSize total = 0;
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    for (const KernelBuffer& buffer : job(j).buffers) {
      offsets[j].push_back(total);
      total = alignUp(total + std::max<VkDeviceSize>(buffer.bytes.size(), 16), alignment);
    }
  }
  if (total == 0) return true;

  VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bufferInfo.size = total;
  bufferInfo.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (VkResult r = vkCreateBuffer(d.device, &bufferInfo, nullptr, &objects.buffer); r != VK_SUCCESS)
    return failed("vkCreateBuffer", r);
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(d.device, objects.buffer, &requirements);
  VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocation.allocationSize = requirements.size;
  allocation.memoryTypeIndex = hostVisibleMemoryType(s.memory, requirements.memoryTypeBits);
  if (allocation.memoryTypeIndex == UINT32_MAX) {
    *error = "no host-visible coherent memory";
    return false;
  }
  if (VkResult r = vkAllocateMemory(d.device, &allocation, nullptr, &objects.memory); r != VK_SUCCESS)
    return failed("vkAllocateMemory", r);
  if (VkResult r = vkBindBufferMemory(d.device, objects.buffer, objects.memory, 0); r != VK_SUCCESS)
    return failed("vkBindBufferMemory", r);
  void* mapped = nullptr;
  if (VkResult r = vkMapMemory(d.device, objects.memory, 0, total, 0, &mapped); r != VK_SUCCESS)
    return failed("vkMapMemory", r);
  auto* bytes = static_cast<uint8_t*>(mapped);
  std::memset(bytes, 0, total);
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    for (size_t b = 0; b < job(j).buffers.size(); ++b) {
      const std::vector<uint8_t>& data = job(j).buffers[b].bytes;
      if (!data.empty()) std::memcpy(bytes + offsets[j][b], data.data(), data.size());
    }
  }

  // Modules, layouts and pipelines, one of each per job.
  std::vector<SetShapes> shapes;
  uint32_t setCount = 0, uniformCount = 0, storageCount = 0;
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    shapes.push_back(setShapes(job(j)));
    setCount += uint32_t(shapes.back().size());
    for (const KernelBuffer& buffer : job(j).buffers) (buffer.uniform ? uniformCount : storageCount)++;
  }
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    moduleInfo.codeSize = job(j).spirv.size() * sizeof(uint32_t);
    moduleInfo.pCode = job(j).spirv.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (VkResult r = vkCreateShaderModule(d.device, &moduleInfo, nullptr, &module); r != VK_SUCCESS)
      return failed("vkCreateShaderModule", r);
    objects.modules.push_back(module);

    std::vector<VkDescriptorSetLayout>& layouts = objects.setLayouts.emplace_back();
    for (const auto& set : shapes[j]) {
      std::vector<VkDescriptorSetLayoutBinding> bindings;
      for (const auto& [binding, shape] : set)
        bindings.push_back({binding, shape.type, shape.count, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
      VkDescriptorSetLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      layoutInfo.bindingCount = uint32_t(bindings.size());
      layoutInfo.pBindings = bindings.data();
      VkDescriptorSetLayout layout = VK_NULL_HANDLE;
      if (VkResult r = vkCreateDescriptorSetLayout(d.device, &layoutInfo, nullptr, &layout); r != VK_SUCCESS)
        return failed("vkCreateDescriptorSetLayout", r);
      layouts.push_back(layout);
    }
    VkPipelineLayoutCreateInfo pipelineLayoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pipelineLayoutInfo.setLayoutCount = uint32_t(layouts.size());
    pipelineLayoutInfo.pSetLayouts = layouts.data();
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    if (VkResult r = vkCreatePipelineLayout(d.device, &pipelineLayoutInfo, nullptr, &pipelineLayout); r != VK_SUCCESS)
      return failed("vkCreatePipelineLayout", r);
    objects.pipelineLayouts.push_back(pipelineLayout);
  }

  objects.pipelines.assign(jobPointers.size(), VK_NULL_HANDLE);
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    VkComputePipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pipelineInfo.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = objects.modules[j];
    pipelineInfo.stage.pName = job(j).entryPoint.c_str();
    pipelineInfo.layout = objects.pipelineLayouts[j];
    VkResult r = vkCreateComputePipelines(d.device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &objects.pipelines[j]);
    if (r != VK_SUCCESS) {
      *error = fmt::format("job {}: {}", j, vulkanError("vkCreateComputePipelines", r));
      return false;
    }
  }

  // Descriptor sets pointing into the shared buffer.
  std::vector<VkDescriptorPoolSize> poolSizes;
  if (uniformCount) poolSizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniformCount});
  if (storageCount) poolSizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, storageCount});
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  poolInfo.maxSets = std::max(setCount, 1u);
  poolInfo.poolSizeCount = uint32_t(poolSizes.size());
  poolInfo.pPoolSizes = poolSizes.data();
  if (VkResult r = vkCreateDescriptorPool(d.device, &poolInfo, nullptr, &objects.pool); r != VK_SUCCESS)
    return failed("vkCreateDescriptorPool", r);
  std::vector<std::vector<VkDescriptorSet>> sets(jobPointers.size());
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    std::vector<VkDescriptorSetLayout>& layouts = objects.setLayouts[j];
    sets[j].resize(layouts.size());
    if (layouts.empty()) continue;
    VkDescriptorSetAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocateInfo.descriptorPool = objects.pool;
    allocateInfo.descriptorSetCount = uint32_t(layouts.size());
    allocateInfo.pSetLayouts = layouts.data();
    if (VkResult r = vkAllocateDescriptorSets(d.device, &allocateInfo, sets[j].data()); r != VK_SUCCESS)
      return failed("vkAllocateDescriptorSets", r);
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> nextElement;
    for (size_t b = 0; b < job(j).buffers.size(); ++b) {
      const KernelBuffer& buffer = job(j).buffers[b];
      VkDescriptorBufferInfo range{objects.buffer, offsets[j][b], std::max<VkDeviceSize>(buffer.bytes.size(), 16)};
      VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      write.dstSet = sets[j][buffer.set];
      write.dstBinding = buffer.binding;
      write.dstArrayElement = nextElement[{buffer.set, buffer.binding}]++;
      write.descriptorCount = 1;
      write.descriptorType = buffer.uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      write.pBufferInfo = &range;
      vkUpdateDescriptorSets(d.device, 1, &write, 0, nullptr);
    }
  }

  // One command buffer with every dispatch; the jobs touch disjoint memory.
  VkCommandPoolCreateInfo commandPoolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  commandPoolInfo.queueFamilyIndex = s.queueFamily;
  if (VkResult r = vkCreateCommandPool(d.device, &commandPoolInfo, nullptr, &objects.commands); r != VK_SUCCESS)
    return failed("vkCreateCommandPool", r);
  VkCommandBufferAllocateInfo commandInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  commandInfo.commandPool = objects.commands;
  commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  commandInfo.commandBufferCount = 1;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  if (VkResult r = vkAllocateCommandBuffers(d.device, &commandInfo, &commandBuffer); r != VK_SUCCESS)
    return failed("vkAllocateCommandBuffers", r);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(commandBuffer, &begin);
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipelines[j]);
    if (!sets[j].empty()) {
      vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipelineLayouts[j], 0,
                              uint32_t(sets[j].size()), sets[j].data(), 0, nullptr);
    }
    vkCmdDispatch(commandBuffer, 1, 1, 1);
  }
  VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost,
                       0, nullptr, 0, nullptr);
  if (VkResult r = vkEndCommandBuffer(commandBuffer); r != VK_SUCCESS) return failed("vkEndCommandBuffer", r);

  VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (VkResult r = vkCreateFence(d.device, &fenceInfo, nullptr, &objects.fence); r != VK_SUCCESS)
    return failed("vkCreateFence", r);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commandBuffer;
  if (VkResult r = vkQueueSubmit(d.queue, 1, &submit, objects.fence); r != VK_SUCCESS)
    return failed("vkQueueSubmit", r);
  VkResult finished = vkWaitForFences(d.device, 1, &objects.fence, VK_TRUE, kFinishTimeoutNs);
  if (finished != VK_SUCCESS) {
    // The objects cannot be destroyed while the device still runs them.
    vkDeviceWaitIdle(d.device);
    return failed("vkWaitForFences", finished);
  }

  for (size_t j = 0; j < jobPointers.size(); ++j) {
    for (size_t b = 0; b < job(j).buffers.size(); ++b) {
      KernelBuffer& buffer = job(j).buffers[b];
      if (!buffer.uniform && !buffer.bytes.empty())
        std::memcpy(buffer.bytes.data(), bytes + offsets[j][b], buffer.bytes.size());
    }
  }
  return true;
}

}  // namespace

bool VulkanCompute::run(std::vector<KernelJob>& jobs, std::string* error) {
  const State& s = *state_;
  std::vector<std::vector<KernelJob*>> shares(s.devices.size());
  for (size_t j = 0; j < jobs.size(); ++j) shares[j % shares.size()].push_back(&jobs[j]);
  std::vector<std::string> errors(shares.size());
  std::vector<char> succeeded(shares.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < shares.size(); ++i) {
    threads.emplace_back([&, i] { succeeded[i] = runOn(s, s.devices[i], shares[i], &errors[i]); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < shares.size(); ++i) {
    if (!succeeded[i]) {
      *error = errors[i];
      return false;
    }
  }
  return true;
}

}  // namespace quillwork::test
