/*
 * Runs compute kernels on a CPU Vulkan device and copies their storage buffers back into the
 * caller's jobs. VulkanCompute::run deals the jobs out over the logical devices and gives each
 * device a thread in runOn. There the buffers are packed into one mapped allocation, layouts,
 * pipelines and descriptor sets are built, and a single command buffer is submitted and waited
 * for. The per-job lists in runOn share one index, so they must be filled in the same job order.
 * RunObjects owns the Vulkan handles and releases them on every return path.
 */
#include "execution/vulkan_compute.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "host/vulkan_device.h"
#include "support/cpu_vulkan.h"

namespace quillwork::test {
namespace {

// In nanoseconds: 600 seconds, or ten minutes, for all of one device's jobs together.
constexpr uint64_t kFinishTimeoutNs = 600'000'000'000ull;

// Division makes this work for any nonzero alignment, not just powers of two. With alignment 64,
// 100 becomes 128, while 64 and 0 stay as they are.
VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// One descriptor binding of a job: its type and how many buffers it holds.
struct BindingShape {
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  uint32_t count = 0;
};
using SetShapes = std::vector<std::map<uint32_t, BindingShape>>;  // [set][binding]

// The list reaches up to the highest set in use, so buffers in sets 0 and 2 give three maps with
// an empty one between. That keeps a set's number equal to its position. A job without buffers
// gives an empty list.
SetShapes setShapes(const KernelJob& job) {
  uint32_t sets = 0;
  for (const KernelBuffer& buffer : job.buffers) sets = std::max(sets, buffer.set + 1);
  SetShapes shapes(sets);
  for (const KernelBuffer& buffer : job.buffers) {
    // Buffers that repeat a set and binding form a descriptor array, and the count is its length.
    // They need the same uniform flag, since a binding has one type and the last buffer sets it.
    BindingShape& shape = shapes[buffer.set][buffer.binding];
    shape.type = buffer.uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    ++shape.count;
  }
  return shapes;
}

// Lavapipe compiles a kernel when it is first dispatched, on the thread of
// the device's queue; two devices on the same driver compile on two threads.
constexpr uint32_t kDevices = 2;

}  // namespace

struct VulkanCompute::State {
  std::unique_ptr<host::VulkanContext> context;
  const host::VulkanApi& vk() const { return context->vk(); }
};

namespace {

// Everything one run creates, destroyed in reverse order whatever happens.
struct RunObjects {
  // Held by reference, so the context that owns the function table has to outlive this object.
  const host::VulkanApi& vk;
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

  RunObjects(const host::VulkanApi& api, VkDevice d) : vk(api), device(d) {}
  ~RunObjects() {
    // The device must be done with these objects by now, which runOn ensures by waiting before it
    // returns. A null pipeline, left where creation failed or was not reached, is ignored by
    // Vulkan. Descriptor sets and command buffers have no entry here because destroying their
    // pools frees them.
    for (VkPipeline p : pipelines) vk.vkDestroyPipeline(device, p, nullptr);
    for (VkPipelineLayout l : pipelineLayouts) vk.vkDestroyPipelineLayout(device, l, nullptr);
    for (auto& layouts : setLayouts)
      for (VkDescriptorSetLayout l : layouts) vk.vkDestroyDescriptorSetLayout(device, l, nullptr);
    for (VkShaderModule m : modules) vk.vkDestroyShaderModule(device, m, nullptr);
    if (fence) vk.vkDestroyFence(device, fence, nullptr);
    if (commands) vk.vkDestroyCommandPool(device, commands, nullptr);
    if (pool) vk.vkDestroyDescriptorPool(device, pool, nullptr);
    // Freeing the memory also ends its mapping, which is why there is no unmap call.
    if (memory) vk.vkFreeMemory(device, memory, nullptr);
    if (buffer) vk.vkDestroyBuffer(device, buffer, nullptr);
  }
};

}  // namespace

VulkanCompute::VulkanCompute(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete State type to
// delete it.
VulkanCompute::~VulkanCompute() = default;

const std::string& VulkanCompute::deviceName() const { return state_->context->deviceName(); }

// Returns null when no context could be opened; reason is passed on for openCpuVulkan to fill.
std::unique_ptr<VulkanCompute> VulkanCompute::open(std::string* reason) {
  host::DeviceOptions options;
  options.graphics = false;
  options.logicalDevices = kDevices;
  auto state = std::make_unique<State>();
  state->context = openCpuVulkan(options, reason);
  if (!state->context) return nullptr;
  return std::unique_ptr<VulkanCompute>(new VulkanCompute(std::move(state)));
}

namespace {

// Runs the jobs (pointers into the caller's list) on one device.
bool runOn(const VulkanCompute::State& s, const host::LogicalDevice& d, const std::vector<KernelJob*>& jobPointers,
           std::string* error) {
  const host::VulkanApi& vk = s.vk();
  RunObjects objects(vk, d.device);
  auto job = [&](size_t j) -> KernelJob& { return *jobPointers[j]; };
  // Stores the message and returns false, so that a failing call can leave runOn in one statement.
  auto failed = [&](const char* call, VkResult result) {
    *error = host::vulkanFailure(call, result);
    return false;
  };

  // One host-visible buffer holds every job's buffers, each at an offset
  // that satisfies both descriptor types.
  const VkPhysicalDeviceLimits& limits = s.context->properties().limits;
  // Vulkan's offset alignments are powers of two, so the largest of the three values is a multiple
  // of the others and suits either buffer type.
  VkDeviceSize alignment = std::max<VkDeviceSize>(
      {limits.minUniformBufferOffsetAlignment, limits.minStorageBufferOffsetAlignment, 16});
  std::vector<std::vector<VkDeviceSize>> offsets(jobPointers.size());
  VkDeviceSize total = 0;
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    for (const KernelBuffer& buffer : job(j).buffers) {
      offsets[j].push_back(total);
      // An empty buffer still gets 16 bytes, because a descriptor range may not be zero. With
      // alignment 64, a buffer of 100 bytes followed by an empty one gives offsets 0 and 128 and a
      // total of 192.
      total = alignUp(total + std::max<VkDeviceSize>(buffer.bytes.size(), 16), alignment);
    }
  }
  // Also taken when this device received no jobs. Nothing has been created yet, and Vulkan does
  // not allow a buffer of size 0.
  if (total == 0) return true;

  VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bufferInfo.size = total;
  bufferInfo.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (VkResult r = vk.vkCreateBuffer(d.device, &bufferInfo, nullptr, &objects.buffer); r != VK_SUCCESS)
    return failed("vkCreateBuffer", r);
  VkMemoryRequirements requirements;
  vk.vkGetBufferMemoryRequirements(d.device, objects.buffer, &requirements);
  VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  // The driver may ask for more than total, so its own figure is used for the allocation.
  allocation.allocationSize = requirements.size;
  // Coherent memory lets the plain copies through the mapping, inputs before the submit and
  // results after it, work without flush or invalidate calls.
  allocation.memoryTypeIndex = s.context->memoryType(
      requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (allocation.memoryTypeIndex == UINT32_MAX) {
    *error = "no host-visible coherent memory";
    return false;
  }
  if (VkResult r = vk.vkAllocateMemory(d.device, &allocation, nullptr, &objects.memory); r != VK_SUCCESS)
    return failed("vkAllocateMemory", r);
  if (VkResult r = vk.vkBindBufferMemory(d.device, objects.buffer, objects.memory, 0); r != VK_SUCCESS)
    return failed("vkBindBufferMemory", r);
  void* mapped = nullptr;
  if (VkResult r = vk.vkMapMemory(d.device, objects.memory, 0, total, 0, &mapped); r != VK_SUCCESS)
    return failed("vkMapMemory", r);
  auto* bytes = static_cast<uint8_t*>(mapped);
  // Fresh device memory has undefined contents; clearing it gives padding and empty buffers a
  // known value of zero.
  std::memset(bytes, 0, total);
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    for (size_t b = 0; b < job(j).buffers.size(); ++b) {
      const std::vector<uint8_t>& data = job(j).buffers[b].bytes;
      if (!data.empty()) std::memcpy(bytes + offsets[j][b], data.data(), data.size());
    }
  }

  // Modules, layouts and pipelines, one of each per job.
  std::vector<SetShapes> shapes;
  // Totals over all jobs on this device, which size the one descriptor pool below. setCount
  // includes empty sets, since those are allocated as well.
  uint32_t setCount = 0, uniformCount = 0, storageCount = 0;
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    shapes.push_back(setShapes(job(j)));
    setCount += uint32_t(shapes.back().size());
    for (const KernelBuffer& buffer : job(j).buffers) (buffer.uniform ? uniformCount : storageCount)++;
  }
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants the size in bytes, while the job holds 32-bit words.
    moduleInfo.codeSize = job(j).spirv.size() * sizeof(uint32_t);
    moduleInfo.pCode = job(j).spirv.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (VkResult r = vk.vkCreateShaderModule(d.device, &moduleInfo, nullptr, &module); r != VK_SUCCESS)
      return failed("vkCreateShaderModule", r);
    // Each handle is stored as soon as it exists, so a failure further down still gets it
    // destroyed.
    objects.modules.push_back(module);

    // The list joins objects before any layout is created, so a half-built one is cleaned up too.
    // The reference stays valid because setLayouts does not grow again until the next job.
    std::vector<VkDescriptorSetLayout>& layouts = objects.setLayouts.emplace_back();
    // A layout's position in the list becomes its set number, so an empty set still gets a layout,
    // with no bindings.
    for (const auto& set : shapes[j]) {
      std::vector<VkDescriptorSetLayoutBinding> bindings;
      for (const auto& [binding, shape] : set)
        bindings.push_back({binding, shape.type, shape.count, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
      VkDescriptorSetLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      layoutInfo.bindingCount = uint32_t(bindings.size());
      layoutInfo.pBindings = bindings.data();
      VkDescriptorSetLayout layout = VK_NULL_HANDLE;
      if (VkResult r = vk.vkCreateDescriptorSetLayout(d.device, &layoutInfo, nullptr, &layout); r != VK_SUCCESS)
        return failed("vkCreateDescriptorSetLayout", r);
      layouts.push_back(layout);
    }
    VkPipelineLayoutCreateInfo pipelineLayoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pipelineLayoutInfo.setLayoutCount = uint32_t(layouts.size());
    pipelineLayoutInfo.pSetLayouts = layouts.data();
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    if (VkResult r = vk.vkCreatePipelineLayout(d.device, &pipelineLayoutInfo, nullptr, &pipelineLayout); r != VK_SUCCESS)
      return failed("vkCreatePipelineLayout", r);
    objects.pipelineLayouts.push_back(pipelineLayout);
  }

  // Filled with null handles first, so creation can write straight into slot j and the destructor
  // can tell which slots were never reached.
  objects.pipelines.assign(jobPointers.size(), VK_NULL_HANDLE);
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    VkComputePipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pipelineInfo.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = objects.modules[j];
    pipelineInfo.stage.pName = job(j).entryPoint.c_str();
    pipelineInfo.layout = objects.pipelineLayouts[j];
    VkResult r = vk.vkCreateComputePipelines(d.device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &objects.pipelines[j]);
    // The j in this message counts within this device's share. With two devices, job 1 of the
    // first device is job 2 of the caller's list.
    if (r != VK_SUCCESS) {
      *error = fmt::format("job {}: {}", j, host::vulkanFailure("vkCreateComputePipelines", r));
      return false;
    }
  }

  // Descriptor sets pointing into the shared buffer.
  std::vector<VkDescriptorPoolSize> poolSizes;
  // A pool size with a count of 0 is invalid, so a type that no job uses is left out.
  if (uniformCount) poolSizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniformCount});
  if (storageCount) poolSizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, storageCount});
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  poolInfo.maxSets = std::max(setCount, 1u);
  poolInfo.poolSizeCount = uint32_t(poolSizes.size());
  poolInfo.pPoolSizes = poolSizes.data();
  if (VkResult r = vk.vkCreateDescriptorPool(d.device, &poolInfo, nullptr, &objects.pool); r != VK_SUCCESS)
    return failed("vkCreateDescriptorPool", r);
  std::vector<std::vector<VkDescriptorSet>> sets(jobPointers.size());
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    std::vector<VkDescriptorSetLayout>& layouts = objects.setLayouts[j];
    sets[j].resize(layouts.size());
    // Vulkan rejects an allocation of zero sets, and a job without sets has no buffers to write
    // either.
    if (layouts.empty()) continue;
    VkDescriptorSetAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocateInfo.descriptorPool = objects.pool;
    allocateInfo.descriptorSetCount = uint32_t(layouts.size());
    allocateInfo.pSetLayouts = layouts.data();
    if (VkResult r = vk.vkAllocateDescriptorSets(d.device, &allocateInfo, sets[j].data()); r != VK_SUCCESS)
      return failed("vkAllocateDescriptorSets", r);
    // Gives buffers that share a set and binding the array elements 0, 1, 2 and so on, in the
    // order the job lists them. This matches the count that setShapes put into the layout.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> nextElement;
    for (size_t b = 0; b < job(j).buffers.size(); ++b) {
      const KernelBuffer& buffer = job(j).buffers[b];
      // Uses the same minimum of 16 bytes as the packing above, so the range stays inside the
      // space reserved for this buffer.
      VkDescriptorBufferInfo range{objects.buffer, offsets[j][b], std::max<VkDeviceSize>(buffer.bytes.size(), 16)};
      VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      write.dstSet = sets[j][buffer.set];
      write.dstBinding = buffer.binding;
      write.dstArrayElement = nextElement[{buffer.set, buffer.binding}]++;
      write.descriptorCount = 1;
      write.descriptorType = buffer.uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      write.pBufferInfo = &range;
      // The update reads range during the call, so the local may go out of scope afterwards.
      vk.vkUpdateDescriptorSets(d.device, 1, &write, 0, nullptr);
    }
  }

  // One command buffer with every dispatch; the jobs touch disjoint memory.
  VkCommandPoolCreateInfo commandPoolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  commandPoolInfo.queueFamilyIndex = s.context->queueFamily();
  if (VkResult r = vk.vkCreateCommandPool(d.device, &commandPoolInfo, nullptr, &objects.commands); r != VK_SUCCESS)
    return failed("vkCreateCommandPool", r);
  VkCommandBufferAllocateInfo commandInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  commandInfo.commandPool = objects.commands;
  commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  commandInfo.commandBufferCount = 1;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  if (VkResult r = vk.vkAllocateCommandBuffers(d.device, &commandInfo, &commandBuffer); r != VK_SUCCESS)
    return failed("vkAllocateCommandBuffers", r);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk.vkBeginCommandBuffer(commandBuffer, &begin);
  for (size_t j = 0; j < jobPointers.size(); ++j) {
    vk.vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipelines[j]);
    if (!sets[j].empty()) {
      vk.vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipelineLayouts[j], 0,
                              uint32_t(sets[j].size()), sets[j].data(), 0, nullptr);
    }
    // Dispatches a single workgroup; how many invocations that means is up to the kernel's own
    // workgroup size.
    vk.vkCmdDispatch(commandBuffer, 1, 1, 1);
  }
  // Makes the shader's writes available to the host. Waiting on the fence shows that the work has
  // finished but does not by itself make the writes visible to the mapped pointer, even in
  // coherent memory.
  VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vk.vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost,
                       0, nullptr, 0, nullptr);
  if (VkResult r = vk.vkEndCommandBuffer(commandBuffer); r != VK_SUCCESS) return failed("vkEndCommandBuffer", r);

  VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (VkResult r = vk.vkCreateFence(d.device, &fenceInfo, nullptr, &objects.fence); r != VK_SUCCESS)
    return failed("vkCreateFence", r);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commandBuffer;
  if (VkResult r = vk.vkQueueSubmit(d.queue, 1, &submit, objects.fence); r != VK_SUCCESS)
    return failed("vkQueueSubmit", r);
  VkResult finished = vk.vkWaitForFences(d.device, 1, &objects.fence, VK_TRUE, kFinishTimeoutNs);
  // A timeout counts as a failure too: VK_TIMEOUT is not negative like Vulkan's error codes, so
  // the test is against VK_SUCCESS.
  if (finished != VK_SUCCESS) {
    // The objects cannot be destroyed while the device still runs them.
    vk.vkDeviceWaitIdle(d.device);
    return failed("vkWaitForFences", finished);
  }

  // Results replace the bytes of the caller's own storage buffers, using the size the caller gave,
  // so padding is not returned. Uniform buffers are skipped because a shader cannot write them.
  // This has to follow the fence wait.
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
  std::vector<std::vector<KernelJob*>> shares(s.context->logicalDeviceCount());
  // Deals the jobs out in turn: five jobs on two devices become 0, 2, 4 and 1, 3. The pointers
  // lead into the caller's vector, which must not be resized while the threads run.
  for (size_t j = 0; j < jobs.size(); ++j) shares[j % shares.size()].push_back(&jobs[j]);
  std::vector<std::string> errors(shares.size());
  // Uses char because vector<bool> packs its flags into shared words, and threads setting
  // neighbouring flags would then race.
  std::vector<char> succeeded(shares.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < shares.size(); ++i) {
    // i is captured by value, since the loop changes it while the thread runs. Each thread writes
    // only its own flag, error and jobs, so no lock is needed.
    threads.emplace_back([&, i] { succeeded[i] = runOn(s, s.context->device(i), shares[i], &errors[i]); });
  }
  // All threads are joined before any result is read, even if one has failed, because they use
  // local vectors of this function.
  for (std::thread& t : threads) t.join();
  // The lowest-numbered failing device supplies the message. Jobs on a device that succeeded
  // already hold their results, even when the whole run returns false.
  for (size_t i = 0; i < shares.size(); ++i) {
    if (!succeeded[i]) {
      *error = errors[i];
      return false;
    }
  }
  return true;
}

}  // namespace quillwork::test
