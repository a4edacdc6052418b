// Runs one compute shader once on the first Vulkan device. Bindings: set 0
// bindings 0 and 1 uniform (float constants), set 0 binding 2 uniform (draw
// constants), set 6 binding 0 storage (vertex data), set 7 binding 0 storage
// (64 KB of results). Usage: vkrun shader.spv vc.bin draw.bin buf.bin out.bin
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

// Evaluates the Vulkan call once and ends the process with status 2 on any result but VK_SUCCESS,
// printing the call's own source text and the numeric result. The do/while wrapper makes the macro
// one statement, so it needs a semicolon after it and can stand under an if.
#define CK(x)                                                        \
  do {                                                               \
    VkResult r_ = (x);                                               \
    if (r_ != VK_SUCCESS) {                                          \
      std::fprintf(stderr, "%s failed: %d\n", #x, int(r_));          \
      std::exit(2);                                                  \
    }                                                                \
  } while (0)

// Reads the bytes unchanged in binary mode. A file that cannot be opened gives an empty vector,
// not an error.
static std::vector<char> readFile(const char* p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

struct Buf {
  VkBuffer b;
  VkDeviceMemory m;
  void* p;
  size_t size;
};

// Goes from files to mapped buffers, then descriptors and pipeline, then one dispatch, and last
// the output file. The exit status tells the failures apart: 1 for too few arguments, 2 for a
// failed call under CK, 3 when no device is found.
int main(int argc, char** argv) {
  if (argc < 6) return 1;
  std::vector<char> spv = readFile(argv[1]), vc = readFile(argv[2]), draw = readFile(argv[3]), data = readFile(argv[4]);
  // Vulkan does not allow a buffer of size 0, so a program without vertex data still gets 16 zero
  // bytes to bind.
  if (data.empty()) data.resize(16);
  const size_t outSize = 65536;

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  VkInstance inst;
  CK(vkCreateInstance(&ici, nullptr, &inst));
  uint32_t n = 1;
  VkPhysicalDevice pd;
  // The count of 1 going in asks for the first device only. With more devices present the call
  // returns VK_INCOMPLETE, which CK would treat as a failure, so the count is tested instead.
  vkEnumeratePhysicalDevices(inst, &n, &pd);
  if (n == 0) return 3;
  float prio = 1;
  // The queue family index stays at its zero value here and in the command pool below, and
  // vkGetDeviceQueue asks for family 0. The three must change together.
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueCount = 1;
  qci.pQueuePriorities = &prio;
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f12.runtimeDescriptorArray = VK_TRUE;
  f12.descriptorIndexing = VK_TRUE;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  (void)f12;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  VkDevice dev;
  CK(vkCreateDevice(pd, &dci, nullptr, &dev));
  VkQueue q;
  vkGetDeviceQueue(dev, 0, 0, &q);
  VkPhysicalDeviceMemoryProperties mp;
  vkGetPhysicalDeviceMemoryProperties(pd, &mp);

  // Makes a buffer with its own memory, mapped for as long as the program runs. The contents are
  // zeroed first, then overwritten from init if it is given; init must hold at least size bytes.
  auto makeBuf = [&](size_t size, VkBufferUsageFlags usage, const void* init) {
    Buf b{};
    b.size = size;
    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = size;
    bci.usage = usage;
    CK(vkCreateBuffer(dev, &bci, nullptr, &b.b));
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(dev, b.b, &req);
    // Picks the first memory type that the buffer allows (its bit is set in memoryTypeBits) and
    // that is both host visible and host coherent. Visible is needed for vkMapMemory; coherent
    // means that no explicit flush or invalidate is needed around the memcpy and the final read.
    uint32_t type = 0;
    for (; type < mp.memoryTypeCount; ++type)
      if ((req.memoryTypeBits >> type & 1) &&
          (mp.memoryTypes[type].propertyFlags & (VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) ==
              (VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
        break;
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The driver may ask for more bytes than the buffer's size, so the allocation follows req.size
    // while the mapping covers only size.
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    CK(vkAllocateMemory(dev, &mai, nullptr, &b.m));
    CK(vkBindBufferMemory(dev, b.b, b.m, 0));
    CK(vkMapMemory(dev, b.m, 0, size, 0, &b.p));
    std::memset(b.p, 0, size);
    if (init) std::memcpy(b.p, init, size);
    return b;
  };
  Buf bvc = makeBuf(vc.size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, vc.data());
  Buf bdraw = makeBuf(draw.size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, draw.data());
  Buf bdata = makeBuf(data.size(), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, data.data());
  Buf bout = makeBuf(outSize, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, nullptr);

  VkDescriptorSetLayout layouts[8];
  // Takes the bindings by value so that they stay alive through the create call. An empty list is
  // valid and gives a layout with no bindings.
  auto makeLayout = [&](std::vector<VkDescriptorSetLayoutBinding> bs) {
    VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    lci.bindingCount = uint32_t(bs.size());
    lci.pBindings = bs.data();
    VkDescriptorSetLayout l;
    CK(vkCreateDescriptorSetLayout(dev, &lci, nullptr, &l));
    return l;
  };
  auto one = [](uint32_t binding, VkDescriptorType t) {
    return VkDescriptorSetLayoutBinding{binding, t, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  };
  layouts[0] = makeLayout({one(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER), one(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER),
                           one(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)});
  // A layout's index in the array is its set number. Sets 1 to 5 need empty layouts so that the
  // vertex data and the results land at 6 and 7.
  for (int i = 1; i <= 5; ++i) layouts[i] = makeLayout({});
  layouts[6] = makeLayout({one(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)});
  layouts[7] = makeLayout({one(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)});
  VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  plci.setLayoutCount = 8;
  plci.pSetLayouts = layouts;
  VkPipelineLayout pl;
  CK(vkCreatePipelineLayout(dev, &plci, nullptr, &pl));

  VkShaderModuleCreateInfo smci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // The size is in bytes although the code pointer is to 32-bit words.
  smci.codeSize = spv.size();
  smci.pCode = reinterpret_cast<const uint32_t*>(spv.data());
  VkShaderModule sm;
  CK(vkCreateShaderModule(dev, &smci, nullptr, &sm));
  VkComputePipelineCreateInfo cpci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  cpci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, sm, "main", nullptr};
  cpci.layout = pl;
  VkPipeline pipe;
  CK(vkCreateComputePipelines(dev, VK_NULL_HANDLE, 1, &cpci, nullptr, &pipe));

  // These counts match the five writes below: three uniform and two storage descriptors. The pool
  // must still allow eight sets, because the empty ones are allocated too.
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2}};
  VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  dpci.maxSets = 8;
  dpci.poolSizeCount = 2;
  dpci.pPoolSizes = sizes;
  VkDescriptorPool pool;
  CK(vkCreateDescriptorPool(dev, &dpci, nullptr, &pool));
  VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  dsai.descriptorPool = pool;
  dsai.descriptorSetCount = 8;
  dsai.pSetLayouts = layouts;
  VkDescriptorSet sets[8];
  CK(vkAllocateDescriptorSets(dev, &dsai, sets));
  // The vertex constants file backs both float constant bindings, 0 and 1, so the shader reads the
  // same values through either.
  VkDescriptorBufferInfo infos[5] = {{bvc.b, 0, bvc.size}, {bvc.b, 0, bvc.size}, {bdraw.b, 0, bdraw.size},
                                     {bdata.b, 0, bdata.size}, {bout.b, 0, bout.size}};
  VkWriteDescriptorSet w[5];
  // Pairs of set and binding, parallel to infos. Entry 4, for instance, writes the output buffer
  // to set 7, binding 0. The type test in the loop relies on the three uniform buffers coming
  // first.
  int targets[5][2] = {{0, 0}, {0, 1}, {0, 2}, {6, 0}, {7, 0}};
  for (int i = 0; i < 5; ++i) {
    w[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w[i].dstSet = sets[targets[i][0]];
    w[i].dstBinding = uint32_t(targets[i][1]);
    w[i].descriptorCount = 1;
    w[i].descriptorType = i < 3 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    w[i].pBufferInfo = &infos[i];
  }
  vkUpdateDescriptorSets(dev, 5, w, 0, nullptr);

  VkCommandPoolCreateInfo cpi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  VkCommandPool cp;
  CK(vkCreateCommandPool(dev, &cpi, nullptr, &cp));
  VkCommandBufferAllocateInfo cbai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  cbai.commandPool = cp;
  cbai.commandBufferCount = 1;
  VkCommandBuffer cb;
  CK(vkAllocateCommandBuffers(dev, &cbai, &cb));
  VkCommandBufferBeginInfo cbbi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  CK(vkBeginCommandBuffer(cb, &cbbi));
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipe);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pl, 0, 8, sets, 0, nullptr);
  // One workgroup; the number of invocations in it is set by the shader itself.
  vkCmdDispatch(cb, 1, 1, 1);
  CK(vkEndCommandBuffer(cb));
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  CK(vkQueueSubmit(q, 1, &si, VK_NULL_HANDLE));
  // Submission returns before the work is done, so the wait has to come before the mapped results
  // are read.
  CK(vkQueueWaitIdle(q));
  // Writes the whole 65536 bytes however little the shader stored; makeBuf zeroed the buffer, so
  // untouched parts come out as zeros.
  std::ofstream(argv[5], std::ios::binary).write(static_cast<char*>(bout.p), outSize);
  return 0;
}
