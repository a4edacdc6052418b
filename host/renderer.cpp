/*
 * Draws a scene once with a shader pair through Vulkan and returns the targets as floats in host
 * memory. Renderer::draw checks the input, takes a Layout and a Pipelines object from caches that
 * outlive the draw, then creates everything else through a DrawBuilder, whose Objects list
 * destroys it when draw returns. One command buffer uploads the textures, draws and copies the
 * targets into a mapped buffer, and a fence wait separates that work from the reading and the
 * destruction. The order of kTextureSets, of the placeholders and of the attachments ties the
 * steps together.
 */
#include "host/renderer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>

#include <fmt/format.h>
#include <xxhash.h>

#include "host/draw_bindings.h"
#include "host/draw_checks.h"
#include "host/vertex_formats.h"

namespace quillwork::host {
namespace {

using namespace tzshaders;

// Ten minutes in nanoseconds, the unit vkWaitForFences takes.
constexpr uint64_t kFinishTimeoutNs = 600'000'000'000ull;
// A colour pixel takes 16 bytes and a depth pixel 4. The read-back offsets and the copies into the
// Frame are written with these sizes, so another format here means changing them too.
constexpr VkFormat kColorFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
// Four bytes per texel, which matches the rgba size that checkDraw demands of a texture.
constexpr VkFormat kTextureFormat = VK_FORMAT_R8G8B8A8_UNORM;
constexpr VkShaderStageFlags kStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// The descriptor sets of the binding model, by set number: what each binding
// holds and how many descriptors its array has.
struct SetShape {
  BindingSlot slot;
  VkDescriptorType type;
  uint32_t count;
};
// The first four entries follow the values of TextureArray. The same index therefore finds the
// set, the visibility bits, the placeholder and the image descriptors of a kind, and reordering
// them would bind textures to the wrong arrays. Samplers and vertex buffers come after them and
// have no visibility bits.
constexpr SetShape kTextureSets[] = {
    {kTexture2DSlot, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kTexture2DCount},
    {kTexture3DSlot, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kTexture3DCount},
    {kTextureCubeSlot, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kTextureCubeCount},
    {kTexture2DArraySlot, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kTexture2DArrayCount},
    {kSamplerSlot, VK_DESCRIPTOR_TYPE_SAMPLER, kSamplerCount},
    {kVertexBufferSlot, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kVertexBufferCount},
};
constexpr BindingSlot kConstantSlots[] = {kVertexConstantsSlot, kPixelConstantsSlot, kDrawConstantsSlot,
                                          kScaleConstantsSlot};
// Set 0 for the constant buffers plus the six entries of kTextureSets.
constexpr uint32_t kSetCount = 7;

// Vulkan objects of one draw, destroyed in reverse order of creation on
// every way out.
class Objects {
 public:
  // Reverse order matters because later objects are built on earlier ones: an image view goes
  // before the image it looks into, and a framebuffer before its attachments' views.
  ~Objects() {
    for (auto it = destroyers_.rbegin(); it != destroyers_.rend(); ++it) (*it)();
  }
  void add(std::function<void()> destroy) { destroyers_.push_back(std::move(destroy)); }

 private:
  std::vector<std::function<void()>> destroyers_;
};

// A buffer together with the address its memory is mapped at. Both handles are null when creation
// failed, so bytes may be used only after DrawBuilder::failed() has been asked.
struct MappedBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  uint8_t* bytes = nullptr;
  VkDeviceSize size = 0;
};

// Rounds up to the next multiple and leaves a multiple as it is: with alignment 256, 256 stays 256
// and 260 becomes 512. It divides by the alignment, which must not be 0; the callers pass at least
// 16.
VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) { return (value + alignment - 1) / alignment * alignment; }

VkPrimitiveTopology topologyOf(Primitive p) {
  switch (p) {
    case Primitive::PointList: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case Primitive::LineList: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case Primitive::LineStrip: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case Primitive::TriangleList: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case Primitive::TriangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case Primitive::TriangleFan: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new primitive has no case.
  return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

VkCullModeFlags cullOf(CullMode c) {
  switch (c) {
    case CullMode::Front: return VK_CULL_MODE_FRONT_BIT;
    case CullMode::Back: return VK_CULL_MODE_BACK_BIT;
    default: return VK_CULL_MODE_NONE;
  }
}

VkSamplerAddressMode addressOf(TextureAddress a) {
  switch (a) {
    case TextureAddress::Mirror: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case TextureAddress::Clamp: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case TextureAddress::Border: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    default: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
  }
}

VkFilter vulkanFilter(TextureFilter f) { return f == TextureFilter::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

// Names what is baked into a pipeline: the code of both shaders, by hash, and the scene's fixed
// state. Viewport, scissor, clear values and textures stay out because they are set per draw. A
// new scene setting that goes into the pipeline must join this key, or a draw would get a cached
// pipeline made with another value. The caller appends the layout's visibility.
std::string pipelineKey(const ShaderPair& pair, const Scene& scene, uint32_t targets) {
  auto hash = [](const std::vector<uint32_t>& words) { return XXH3_64bits(words.data(), words.size() * 4); };
  return fmt::format("{:016X}.{:016X}.{}.{}.{}.{}", hash(pair.vertex.spirv), hash(pair.pixel.spirv),
                     int(scene.primitive), int(scene.cull), scene.frontFaceClockwise, targets);
}

// Without dynamic indexing of sampled-image arrays, Mesa's lavapipe 22 turns
// a sample from an array indexed by a buffer value into a switch over every
// texture the shader stage declares, each sampled as its own dimension with
// the instruction's coordinates: a 1D or 2D sample (two coordinates) next to
// 3D or cube textures (three) is compiled into a crash.
std::string mixedSamplingProblem(const ShaderPair& pair, const std::string& device) {
  // Each stage is judged on its own: a vertex shader with 2D textures and a pixel shader with cube
  // textures pass, while one shader with both is refused.
  for (const ShaderObject* shader : {&pair.vertex, &pair.pixel}) {
    bool flat = false, deep = false;
    for (const SamplerBinding& s : shader->shaderInterface.bindings.samplers) {
      (s.dimension == kDimension1D || s.dimension == kDimension2D ? flat : deep) = true;
    }
    if (flat && deep) {
      return fmt::format(
          "the {} samples 1D or 2D textures and 3D or cube textures, and {} cannot index sampled-image arrays "
          "dynamically (no shaderSampledImageArrayDynamicIndexing): Mesa's lavapipe 22 crashes compiling such a shader",
          shader->shaderInterface.stage == 0 ? "vertex shader" : "pixel shader", device);
    }
  }
  return {};
}

}  // namespace

// One cached pipeline with the shader modules and the render pass it was made from. The
// framebuffer of each later draw is created against this render pass, so it has to live as long as
// the pipeline.
struct Renderer::Pipelines {
  VkDevice device = VK_NULL_HANDLE;
  const VulkanApi* vk = nullptr;
  VkShaderModule vertex = VK_NULL_HANDLE;
  VkShaderModule pixel = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  uint32_t targets = 0;

  // The null tests let an object whose creation stopped halfway be destroyed like a finished one.
  ~Pipelines() {
    if (pipeline) vk->vkDestroyPipeline(device, pipeline, nullptr);
    if (renderPass) vk->vkDestroyRenderPass(device, renderPass, nullptr);
    if (pixel) vk->vkDestroyShaderModule(device, pixel, nullptr);
    if (vertex) vk->vkDestroyShaderModule(device, vertex, nullptr);
  }
};

namespace {

// The render pass of a pixel shader's outputs: location n is colour
// attachment n, unused where the shader does not write oCn; the depth
// buffer is always there (the shader may write depth).
VkResult createRenderPass(const VulkanApi& vk, VkDevice device, uint32_t targets, VkRenderPass* pass) {
  std::vector<VkAttachmentDescription> attachments;
  std::vector<VkAttachmentReference> colors;
  // One past the highest colour target written, so trailing gaps get no reference. Targets 0b0101
  // give highest = 3 and the references attachment 0, unused, attachment 1; the depth buffer then
  // becomes attachment 2.
  uint32_t highest = 0;
  for (uint32_t n = 0; n < 4; ++n)
    if (targets & (1u << n)) highest = n + 1;
  for (uint32_t n = 0; n < highest; ++n) {
    // The gap keeps reference n at shader location n, though no attachment is spent on it.
    if (!(targets & (1u << n))) {
      colors.push_back({VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED});
      continue;
    }
    VkAttachmentDescription a{};
    a.format = kColorFormat;
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The old contents may be dropped because the load operation clears the image anyway.
    a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The render pass itself moves the image to the layout that the read-back copy names, so draw
    // needs no barrier for the targets.
    a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // The index is taken before the push, so it is that of the attachment about to be added.
    colors.push_back({uint32_t(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    attachments.push_back(a);
  }
  VkAttachmentDescription d{};
  d.format = kDepthFormat;
  d.samples = VK_SAMPLE_COUNT_1_BIT;
  d.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  d.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  d.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  d.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  d.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  d.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  // Depth comes after all colour attachments. The framebuffer's views and the clear values in draw
  // are listed in the same order and must stay so.
  VkAttachmentReference depth{uint32_t(attachments.size()), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  attachments.push_back(d);

  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = uint32_t(colors.size());
  subpass.pColorAttachments = colors.data();
  subpass.pDepthStencilAttachment = &depth;
  // The copies that read the targets back wait for the draw.
  VkSubpassDependency after{};
  // Stated explicitly because the dependency Vulkan implies at the end of a render pass makes
  // nothing visible to a transfer; without this one the copies could read targets that are not
  // finished. Colour is written at the colour output stage, and depth is stored at the late
  // fragment tests.
  after.srcSubpass = 0;
  after.dstSubpass = VK_SUBPASS_EXTERNAL;
  after.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  after.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  after.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  after.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = uint32_t(attachments.size());
  info.pAttachments = attachments.data();
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 1;
  info.pDependencies = &after;
  return vk.vkCreateRenderPass(device, &info, nullptr, pass);
}

}  // namespace

// The descriptor set layouts and the pipeline layout for one visibility value. Pipelines and
// descriptor sets are both created from it, so draw adds the visibility to the pipeline key to
// keep the two compatible.
struct Renderer::Layout {
  VkDevice device = VK_NULL_HANDLE;
  const VulkanApi* vk = nullptr;
  std::array<VkDescriptorSetLayout, kSetCount> sets{};
  VkPipelineLayout pipeline = VK_NULL_HANDLE;
  uint32_t visibility = 0;

  // Handles left null by a failed layoutFor are skipped.
  ~Layout() {
    if (pipeline) vk->vkDestroyPipelineLayout(device, pipeline, nullptr);
    for (VkDescriptorSetLayout set : sets)
      if (set) vk->vkDestroyDescriptorSetLayout(device, set, nullptr);
  }
  // The stages that see texture set k (an index into kTextureSets, 0-3).
  VkShaderStageFlags stagesOf(size_t k) const {
    // Two bits per set, vertex first. Visibility 0b0110 gives set 0 the pixel stage (bit 1) and
    // set 1 the vertex stage (bit 2). The bits describe the four texture arrays only, so k must
    // stay below 4.
    VkShaderStageFlags stages = 0;
    if ((visibility >> (2 * k)) & 1u) stages |= VK_SHADER_STAGE_VERTEX_BIT;
    if ((visibility >> (2 * k + 1)) & 1u) stages |= VK_SHADER_STAGE_FRAGMENT_BIT;
    return stages;
  }
  // Descriptors in set k's array: none where no stage samples that kind.
  uint32_t countOf(size_t k) const { return k >= 4 || stagesOf(k) ? kTextureSets[k].count : 0; }
};

Renderer::Renderer(VulkanContext& context) : context_(context) {}

Renderer::~Renderer() {
  // Pipelines and layouts may not be destroyed while the device works with them, so the wait comes
  // before both clears.
  context_.vk().vkDeviceWaitIdle(context_.device().device);
  pipelines_.clear();
  layouts_.clear();
}

Renderer::Layout* Renderer::layoutFor(uint32_t visibility, std::string& error) {
  // The lookup itself adds an empty entry for a new visibility. The failure paths erase it again
  // and return null, which lets a later draw try afresh. Callers must pass an empty error, since
  // any text in it counts as a failure below.
  std::unique_ptr<Layout>& cached = layouts_[visibility];
  if (cached) return cached.get();
  auto layout = std::make_unique<Layout>();
  layout->device = context_.device().device;
  layout->vk = &context_.vk();
  layout->visibility = visibility;
  const VulkanApi& vk = context_.vk();
  // Set 0: the four constant buffers. Sets 1-6: one array binding each.
  std::vector<VkDescriptorSetLayoutBinding> constants;
  for (BindingSlot slot : kConstantSlots)
    constants.push_back({slot.registerIndex, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kStages, nullptr});
  // Stores a layout under its set number and keeps only the first failure. The remaining sets are
  // still attempted, and error is looked at once after the loop; whatever was created by then goes
  // with the local layout.
  auto createSet = [&](const std::vector<VkDescriptorSetLayoutBinding>& bindings, uint32_t set) {
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = uint32_t(bindings.size());
    info.pBindings = bindings.data();
    VkResult r = vk.vkCreateDescriptorSetLayout(layout->device, &info, nullptr, &layout->sets[set]);
    if (r != VK_SUCCESS && error.empty()) error = vulkanFailure("vkCreateDescriptorSetLayout", r);
  };
  createSet(constants, kVertexConstantsSlot.space);
  for (size_t k = 0; k < std::size(kTextureSets); ++k) {
    const SetShape& shape = kTextureSets[k];
    // The sampler and vertex buffer sets are open to both stages. The test on k keeps stagesOf
    // within the four texture arrays.
    VkShaderStageFlags stages = k < 4 ? layout->stagesOf(k) : kStages;
    // An array that no stage samples gets a binding with a count of 0. Its set layout still
    // exists, so the sets after it keep their numbers; the count is what tells draw to write no
    // descriptors there.
    createSet({{shape.slot.registerIndex, shape.type, layout->countOf(k), stages ? stages : kStages, nullptr}},
              shape.slot.space);
  }
  if (!error.empty()) {
    layouts_.erase(visibility);
    return nullptr;
  }
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  // The layouts are listed by set number, and the array has no holes because each set was created
  // above.
  info.setLayoutCount = kSetCount;
  info.pSetLayouts = layout->sets.data();
  if (VkResult r = vk.vkCreatePipelineLayout(layout->device, &info, nullptr, &layout->pipeline); r != VK_SUCCESS) {
    error = vulkanFailure("vkCreatePipelineLayout", r);
    layouts_.erase(visibility);
    return nullptr;
  }
  // The cache takes the layout only when it is complete, so a non-null entry can be returned at
  // the top without further checks.
  cached = std::move(layout);
  return cached.get();
}

namespace {

// Everything one draw needs, built up step by step; the first failure stops it.
class DrawBuilder {
 public:
  // The lambdas handed to objects_ capture this, so a builder must stay where it was constructed
  // and not be copied or moved.
  explicit DrawBuilder(VulkanContext& context) : c_(context), vk_(context.vk()), device_(context.device().device) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Keeps the first error but returns the outcome of this call. A later success therefore returns
  // true even when failed() is already true.
  bool check(const char* call, VkResult r) {
    if (r != VK_SUCCESS && error_.empty()) error_ = vulkanFailure(call, r);
    return r == VK_SUCCESS;
  }
  void fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }

  // Gives each buffer or image memory of its own and registers its release. A null handle means
  // that the error is already recorded.
  VkDeviceMemory allocate(VkMemoryRequirements needs, VkMemoryPropertyFlags wanted) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = needs.size;
    info.memoryTypeIndex = c_.memoryType(needs.memoryTypeBits, wanted);
    // UINT32_MAX is how memoryType reports that no type fits; it must not reach vkAllocateMemory
    // as an index.
    if (info.memoryTypeIndex == UINT32_MAX) {
      fail("the device has no suitable memory type");
      return VK_NULL_HANDLE;
    }
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (!check("vkAllocateMemory", vk_.vkAllocateMemory(device_, &info, nullptr, &memory))) return VK_NULL_HANDLE;
    objects_.add([this, memory] { vk_.vkFreeMemory(device_, memory, nullptr); });
    return memory;
  }

  // A host-visible buffer, mapped for its whole life.
  MappedBuffer buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    MappedBuffer b;
    // After an earlier failure nothing more is created. A caller can ask for several buffers and
    // images in a row and test failed() once, before it touches any bytes.
    if (failed()) return b;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan refuses a buffer of size 0, which an empty input would otherwise ask for. A request
    // for 0 or 10 bytes gets 16.
    info.size = std::max<VkDeviceSize>(size, 16);
    info.usage = usage;
    if (!check("vkCreateBuffer", vk_.vkCreateBuffer(device_, &info, nullptr, &b.buffer))) return {};
    VkBuffer handle = b.buffer;
    // Registered straight after creation, so the buffer is destroyed even when one of the next
    // steps fails.
    objects_.add([this, handle] { vk_.vkDestroyBuffer(device_, handle, nullptr); });
    VkMemoryRequirements needs;
    vk_.vkGetBufferMemoryRequirements(device_, b.buffer, &needs);
    VkDeviceMemory memory =
        allocate(needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!memory || !check("vkBindBufferMemory", vk_.vkBindBufferMemory(device_, b.buffer, memory, 0))) return {};
    void* mapped = nullptr;
    // Never unmapped explicitly: freeing the memory unmaps it. As the memory is host-coherent,
    // writes need no flush and the read-back needs no invalidate.
    if (!check("vkMapMemory", vk_.vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &mapped))) return {};
    b.bytes = static_cast<uint8_t*>(mapped);
    b.size = info.size;
    // Padding between ranges and bytes nobody fills read as zero. The spare vertex range in draw
    // depends on this.
    std::memset(b.bytes, 0, size_t(b.size));
    return b;
  }

  struct Image {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
  };

  // Creates the image, its memory and one view over all its layers. Any failure gives null handles
  // and leaves the error for failed(); the view takes its format and layer count from info, so
  // info has to be final here.
  Image image(VkImageCreateInfo info, VkImageViewType viewType, VkImageAspectFlags aspect) {
    Image i;
    if (failed()) return i;
    if (!check("vkCreateImage", vk_.vkCreateImage(device_, &info, nullptr, &i.image))) return {};
    VkImage handle = i.image;
    objects_.add([this, handle] { vk_.vkDestroyImage(device_, handle, nullptr); });
    VkMemoryRequirements needs;
    vk_.vkGetImageMemoryRequirements(device_, i.image, &needs);
    // No property is asked for, so any memory type the image allows will do. The host never maps
    // it; texels come and go through buffers.
    VkDeviceMemory memory = allocate(needs, 0);
    if (!memory || !check("vkBindImageMemory", vk_.vkBindImageMemory(device_, i.image, memory, 0))) return {};
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = i.image;
    view.viewType = viewType;
    view.format = info.format;
    // Mip level 0 only, and all array layers.
    view.subresourceRange = {aspect, 0, 1, 0, info.arrayLayers};
    if (!check("vkCreateImageView", vk_.vkCreateImageView(device_, &view, nullptr, &i.view))) return {};
    VkImageView v = i.view;
    objects_.add([this, v] { vk_.vkDestroyImageView(device_, v, nullptr); });
    return i;
  }

  Objects& objects() { return objects_; }
  VulkanContext& context() { return c_; }
  const VulkanApi& vk() { return vk_; }
  VkDevice device() { return device_; }

 private:
  VulkanContext& c_;
  const VulkanApi& vk_;
  VkDevice device_;
  // Declared after vk_ and device_, and so destroyed before them: the destroyers still find both
  // when they run.
  Objects objects_;
  std::string error_;
};

struct Upload {
  DrawBuilder::Image image;
  // Kept because the upload needs the layer count and depth the image was really made with, which
  // differ from the texture's own depth for some kinds.
  VkImageCreateInfo info{};
  VkDeviceSize offset = 0;  // in the staging buffer
};

// A texture as the image kind of its array wants it.
VkImageCreateInfo textureImageInfo(const Texture& t) {
  // Starts as a plain 2D image of one layer. The switch then places the texture's depth: as image
  // depth for a volume, as layers for a stack, as six faces for a cube. A flat texture keeps one
  // layer.
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = kTextureFormat;
  info.extent = {t.width, t.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  switch (textureArrayOf(t)) {
    case TextureArray::Volume:
      info.imageType = VK_IMAGE_TYPE_3D;
      info.extent.depth = t.depth;
      break;
    case TextureArray::Stack:
      info.arrayLayers = t.depth;
      break;
    case TextureArray::Cube:
      // checkDraw has already refused cubes of another depth or with faces that are not square,
      // both of which Vulkan requires for a cube view.
      info.arrayLayers = 6;
      info.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
      break;
    case TextureArray::Flat:
      break;
  }
  return info;
}

// Has to agree with textureImageInfo: a cube view needs a cube-compatible image, and a 3D view
// needs a 3D image.
VkImageViewType viewTypeOf(TextureArray array) {
  switch (array) {
    case TextureArray::Volume: return VK_IMAGE_VIEW_TYPE_3D;
    case TextureArray::Stack: return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case TextureArray::Cube: return VK_IMAGE_VIEW_TYPE_CUBE;
    default: return VK_IMAGE_VIEW_TYPE_2D;
  }
}

// One unused array element's stand-in: every descriptor of an array is
// written, since a shader that indexes an array may touch any of them.
Texture placeholder(TextureArray array) {
  // Sets dimension and stacked so that textureArrayOf sorts the texture back into the requested
  // array. Width and height keep the defaults of Texture, and the bytes hold one texel per layer,
  // 24 for a cube and 4 otherwise, so those defaults have to be 1.
  Texture t;
  t.dimension = array == TextureArray::Volume || array == TextureArray::Stack ? kDimension3D
                : array == TextureArray::Cube                                  ? kDimensionCube
                                                                                : kDimension2D;
  t.stacked = array == TextureArray::Stack;
  t.depth = array == TextureArray::Cube ? 6 : 1;
  t.rgba.assign(size_t(t.depth) * 4, 0);
  return t;
}

}  // namespace

// Runs from cheap refusals to device work, and each step relies on the ones before it. ok stays
// false on every early return; most of these carry the first error. Objects made for this draw die
// with the builder b, while the layout and the pipeline remain cached.
DrawResult Renderer::draw(const ShaderPair& pair, const Scene& scene, FrameSize size) {
  DrawResult result;
  // The copies below trust what this establishes: texel data that exactly fits each texture's
  // size, and textures present for the fetch constants the shaders sample.
  result.error = checkDraw(pair.vertex.shaderInterface, pair.pixel.shaderInterface, scene);
  if (!result.error.empty()) return result;
  if (size.width == 0 || size.height == 0) {
    result.error = "the frame has no pixels";
    return result;
  }
  if (!context_.features().sampledImageArrayDynamicIndexing) {
    result.error = mixedSamplingProblem(pair, context_.deviceName());
    if (!result.error.empty()) return result;
  }
  const ShaderInterface& vsInterface = pair.vertex.shaderInterface;
  const ShaderInterface& psInterface = pair.pixel.shaderInterface;
  // Bits 0 to 3 choose the colour targets. Bit 4 is kept in the pipeline key and in frame.targets
  // but adds no attachment, as the depth buffer is there for every draw.
  const uint32_t targets = psInterface.pixelOutputs & 0x1Fu;
  const VulkanApi& vk = context_.vk();
  VkDevice device = context_.device().device;
  // result.error is empty at this point, as layoutFor requires.
  Layout* layout = layoutFor(textureVisibility(vsInterface, psInterface), result.error);
  if (!layout) return result;
  const VkPipelineLayout pipelineLayout = layout->pipeline;

  // --- the pipeline, kept for later draws of the pair ---
  std::string key = pipelineKey(pair, scene, targets) + fmt::format(".{}", layout->visibility);
  // The lookup leaves an empty entry under a new key. It is filled only at the end of this block,
  // and fail erases it, so a failed pair is tried again on its next draw instead of being found as
  // a null pipeline.
  if (!pipelines_[key]) {
    auto p = std::make_unique<Pipelines>();
    p->device = device;
    p->vk = &vk;
    p->targets = targets;
    // Returning from fail also destroys p, and with it the modules and the render pass made so
    // far.
    auto fail = [&](const char* call, VkResult r) {
      result.error = vulkanFailure(call, r);
      pipelines_.erase(key);
      return result;
    };
    for (auto [shader, module] : {std::pair{&pair.vertex, &p->vertex}, std::pair{&pair.pixel, &p->pixel}}) {
      VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      // The size is in bytes, four for each SPIR-V word.
      info.codeSize = shader->spirv.size() * 4;
      info.pCode = shader->spirv.data();
      if (VkResult r = vk.vkCreateShaderModule(device, &info, nullptr, module); r != VK_SUCCESS)
        return fail("vkCreateShaderModule", r);
    }
    if (VkResult r = createRenderPass(vk, device, targets, &p->renderPass); r != VK_SUCCESS)
      return fail("vkCreateRenderPass", r);

    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = p->vertex;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = p->pixel;
    stages[1].pName = "main";
    // No vertex attributes: the vertex shader fetches its own data.
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = topologyOf(scene.primitive);
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // The counts are fixed here but the rectangles are dynamic and set while recording. One
    // pipeline thus serves frames and viewports of every size.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = cullOf(scene.cull);
    // The vertex shader's y flip leaves the guest's winding as the host sees
    // it in its framebuffer, whose y points down as the guest's screen does.
    raster.frontFace = scene.frontFaceClockwise ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depth.depthTestEnable = VK_TRUE;  // writes need the test on; it always passes
    depth.depthWriteEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    std::vector<VkPipelineColorBlendAttachmentState> blends;
    for (uint32_t n = 0; n < 4; ++n) {
      // Must give as many entries as the subpass has colour references, gaps included. Targets
      // 0b0101 shift to 5, 2, 1 and then 0, so the loop stops with three entries, the same number
      // as highest in createRenderPass.
      if ((targets & 0xFu) >> n == 0) break;
      VkPipelineColorBlendAttachmentState b{};
      // All four channels are written and blending stays off, so a target receives the shader's
      // values as they are.
      b.colorWriteMask = 0xF;
      blends.push_back(b);
    }
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = uint32_t(blends.size());
    blend.pAttachments = blends.data();
    VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = pipelineLayout;
    info.renderPass = p->renderPass;
    if (VkResult r = vk.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &p->pipeline);
        r != VK_SUCCESS)
      return fail("vkCreateGraphicsPipelines", r);
    pipelines_[key] = std::move(p);
  }
  const Pipelines& pipelines = *pipelines_[key];

  // Made after the cached objects and before everything that belongs to this draw. From here on
  // each return runs its destroyers, so none may happen between the submit and the end of the
  // fence wait.
  DrawBuilder b(context_);
  const VkPhysicalDeviceLimits& limits = context_.properties().limits;

  // --- what the draw binds, as the contract says (host/draw_bindings.h) ---
  const Viewport view = scene.viewport.value_or(Viewport{0, 0, float(size.width), float(size.height), 0, 1});
  DrawBindings bind;
  if (!bindDraw(vsInterface, psInterface, scene, view.width, view.height, layout->visibility, bind, result.error))
    return result;

  // --- buffers: constants, vertex data, indices, staging and read-back ---
  VkDeviceSize uniformAlign = std::max<VkDeviceSize>(limits.minUniformBufferOffsetAlignment, 16);
  VkDeviceSize storageAlign = std::max<VkDeviceSize>(limits.minStorageBufferOffsetAlignment, 16);
  struct Range {
    VkDeviceSize offset, size;
  };
  std::array<Range, 4> constantRanges{};
  VkDeviceSize total = 0;
  // In the order of kConstantSlots: entry i is later written to slot i. Swapping two entries here
  // alone would hand a shader the wrong constants.
  const std::array<std::pair<const void*, size_t>, 4> constantData = {
      std::pair<const void*, size_t>{&bind.vertexConstants, sizeof bind.vertexConstants},
      {&bind.pixelConstants, sizeof bind.pixelConstants},
      {&bind.draw, sizeof bind.draw},
      {&bind.scale, sizeof bind.scale}};
  for (size_t i = 0; i < 4; ++i) {
    // The range keeps the exact size and only the next start is rounded. With an alignment of 256,
    // a block of 100 bytes at 0 puts the next one at 256.
    constantRanges[i] = {total, constantData[i].second};
    total = alignUp(total + constantData[i].second, uniformAlign);
  }
  MappedBuffer constantBuffer = b.buffer(total, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  // This test must precede the copy, since after a failure the mapped address is null.
  if (b.failed()) return {false, b.error(), {}};
  for (size_t i = 0; i < 4; ++i)
    std::memcpy(constantBuffer.bytes + constantRanges[i].offset, constantData[i].first, constantData[i].second);

  std::vector<Range> vertexRanges;
  total = 0;
  for (const std::vector<uint8_t>& bytes : bind.vertexBuffers) {
    // Packs the vertex buffers one after another. With an alignment of 16, buffers of 20 and 8
    // bytes lie at 0 and 32, total becomes 48, the spare range starts there and the whole buffer
    // takes 64 bytes.
    vertexRanges.push_back({total, bytes.size()});
    total = alignUp(total + bytes.size(), storageAlign);
  }
  MappedBuffer vertexBuffer = b.buffer(total + 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  if (b.failed()) return {false, b.error(), {}};
  for (size_t i = 0; i < bind.vertexBuffers.size(); ++i)
    std::memcpy(vertexBuffer.bytes + vertexRanges[i].offset, bind.vertexBuffers[i].data(), bind.vertexBuffers[i].size());
  // The stand-in for unused array elements: 16 zero bytes past the data.
  const Range spareRange{alignUp(total, storageAlign), 16};

  MappedBuffer indexBuffer;
  if (!scene.indices.empty()) {
    // Four bytes an index, in step with VK_INDEX_TYPE_UINT32 at the draw.
    indexBuffer = b.buffer(scene.indices.size() * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    if (b.failed()) return {false, b.error(), {}};
    std::memcpy(indexBuffer.bytes, scene.indices.data(), scene.indices.size() * 4);
  }

  // Textures: the scene's, then one placeholder per kind for unused elements.
  std::vector<Texture> placeholders;
  // In the order of the texture sets, so the placeholder for set s is uploads[bind.textures.size()
  // + s]. The descriptor code finds its spare views that way.
  for (TextureArray array : {TextureArray::Flat, TextureArray::Volume, TextureArray::Cube, TextureArray::Stack})
    placeholders.push_back(placeholder(array));
  std::vector<const Texture*> uploadTextures;
  for (const BoundTexture& t : bind.textures) uploadTextures.push_back(t.texture);
  // Pointers into placeholders are taken only after the vector is full; adding to it later could
  // move its elements and leave them dangling.
  for (const Texture& t : placeholders) uploadTextures.push_back(&t);
  std::vector<Upload> uploads;
  total = 0;
  for (const Texture* t : uploadTextures) {
    Upload u;
    u.info = textureImageInfo(*t);
    u.image = b.image(u.info, viewTypeOf(textureArrayOf(*t)), VK_IMAGE_ASPECT_COLOR_BIT);
    // Offsets step by multiples of 16, which also satisfies the copy's rule that an offset be a
    // multiple of the texel size of 4. A texture of 20 bytes at 0 puts the next one at 32. The
    // loop runs on after a failed image, and the check below catches it.
    u.offset = total;
    total = alignUp(total + t->rgba.size(), 16);
    uploads.push_back(u);
  }
  MappedBuffer staging = b.buffer(total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  if (b.failed()) return {false, b.error(), {}};
  for (size_t i = 0; i < uploadTextures.size(); ++i)
    std::memcpy(staging.bytes + uploads[i].offset, uploadTextures[i]->rgba.data(), uploadTextures[i]->rgba.size());

  // Unused elements hold a sampler too; any will do.
  std::array<VkSampler, kSamplerCount> samplers{};
  VkSampler spareSampler = VK_NULL_HANDLE;
  // Goes one past the array on purpose: the last round makes the spare sampler, from an info left
  // at zero, meaning nearest filtering and repeat. Slots without a state are skipped and filled
  // with the spare one later.
  for (uint32_t i = 0; i <= kSamplerCount; ++i) {
    const bool spare = i == kSamplerCount;
    if (!spare && !bind.samplers[i]) continue;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    if (!spare) {
      const SamplerState& state = *bind.samplers[i];
      info.magFilter = vulkanFilter(state.mag);
      info.minFilter = vulkanFilter(state.min);
      info.addressModeU = info.addressModeV = info.addressModeW = addressOf(state.address);
      // Matters only with the border address mode; the other modes never reach a border colour.
      info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
      info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      info.maxLod = 0.0f;  // one level per texture
    }
    VkSampler sampler = VK_NULL_HANDLE;
    if (!b.check("vkCreateSampler", vk.vkCreateSampler(device, &info, nullptr, &sampler))) return {false, b.error(), {}};
    b.objects().add([&vk, device, sampler] { vk.vkDestroySampler(device, sampler, nullptr); });
    (spare ? spareSampler : samplers[i]) = sampler;
  }

  // --- render targets and the read-back buffer ---
  std::array<DrawBuilder::Image, 4> colorImages{};
  std::vector<VkImageView> attachments;
  VkImageCreateInfo targetInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  targetInfo.imageType = VK_IMAGE_TYPE_2D;
  targetInfo.extent = {size.width, size.height, 1};
  targetInfo.mipLevels = 1;
  targetInfo.arrayLayers = 1;
  targetInfo.samples = VK_SAMPLE_COUNT_1_BIT;
  targetInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
  for (uint32_t n = 0; n < 4; ++n) {
    if (!(targets & (1u << n))) continue;
    targetInfo.format = kColorFormat;
    targetInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    colorImages[n] = b.image(targetInfo, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_COLOR_BIT);
    attachments.push_back(colorImages[n].view);
  }
  targetInfo.format = kDepthFormat;
  targetInfo.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  DrawBuilder::Image depthImage = b.image(targetInfo, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_DEPTH_BIT);
  attachments.push_back(depthImage.view);
  // Room is kept for four colour targets whichever are written, so target n lies at colorBytes * n
  // and depth at colorBytes * 4. At 640 by 480 a colour target takes 4915200 bytes and depth
  // starts at 19660800. The casts make the products 64-bit.
  const VkDeviceSize colorBytes = VkDeviceSize(size.width) * size.height * 16;
  const VkDeviceSize depthBytes = VkDeviceSize(size.width) * size.height * 4;
  MappedBuffer readBack = b.buffer(colorBytes * 4 + depthBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  // Catches a failure in any image above as well, before its null view could reach the
  // framebuffer.
  if (b.failed()) return {false, b.error(), {}};

  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkFramebufferCreateInfo framebufferInfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  framebufferInfo.renderPass = pipelines.renderPass;
  // Number and order of the views must match the render pass, which is why both skip the same
  // targets.
  framebufferInfo.attachmentCount = uint32_t(attachments.size());
  framebufferInfo.pAttachments = attachments.data();
  framebufferInfo.width = size.width;
  framebufferInfo.height = size.height;
  framebufferInfo.layers = 1;
  if (!b.check("vkCreateFramebuffer", vk.vkCreateFramebuffer(device, &framebufferInfo, nullptr, &framebuffer)))
    return {false, b.error(), {}};
  b.objects().add([&vk, device, framebuffer] { vk.vkDestroyFramebuffer(device, framebuffer, nullptr); });

  // --- descriptor sets: every element of every array written ---
  std::vector<VkDescriptorPoolSize> poolSizes = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}};
  // Vulkan does not accept a pool size of 0, so arrays with no descriptors add none. The texture
  // kinds share one descriptor type, and their entries add up.
  for (size_t k = 0; k < std::size(kTextureSets); ++k)
    if (layout->countOf(k)) poolSizes.push_back({kTextureSets[k].type, layout->countOf(k)});
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  poolInfo.maxSets = kSetCount;
  poolInfo.poolSizeCount = uint32_t(poolSizes.size());
  poolInfo.pPoolSizes = poolSizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (!b.check("vkCreateDescriptorPool", vk.vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool)))
    return {false, b.error(), {}};
  b.objects().add([&vk, device, pool] { vk.vkDestroyDescriptorPool(device, pool, nullptr); });
  std::array<VkDescriptorSet, kSetCount> sets{};
  VkDescriptorSetAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  allocateInfo.descriptorPool = pool;
  // One set per layout, also for those without descriptors, so that all seven can be bound in a
  // single call from set 0.
  allocateInfo.descriptorSetCount = kSetCount;
  allocateInfo.pSetLayouts = layout->sets.data();
  if (!b.check("vkAllocateDescriptorSets", vk.vkAllocateDescriptorSets(device, &allocateInfo, sets.data())))
    return {false, b.error(), {}};

  std::vector<VkDescriptorBufferInfo> constantInfos;
  // Filled completely before the writes below take the address of its elements; growing the vector
  // afterwards could move them.
  for (size_t i = 0; i < 4; ++i)
    constantInfos.push_back({constantBuffer.buffer, constantRanges[i].offset, constantRanges[i].size});
  std::vector<VkWriteDescriptorSet> writes;
  for (size_t i = 0; i < 4; ++i) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = sets[kConstantSlots[i].space];
    w.dstBinding = kConstantSlots[i].registerIndex;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w.pBufferInfo = &constantInfos[i];
    writes.push_back(w);
  }
  std::array<std::vector<VkDescriptorImageInfo>, 4> imageInfos;
  for (size_t set = 0; set < 4; ++set) {
    // Each kind has its own spare view, because a view in an array must have the dimension the
    // shader declares for it.
    VkImageView spare = uploads[bind.textures.size() + set].image.view;
    imageInfos[set].assign(kTextureSets[set].count, {VK_NULL_HANDLE, spare, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
  }
  // Uploads start with the scene's textures in the order of bind.textures, so upload i belongs to
  // texture i. Its index lies within the array because bindDraw refuses a scene that needs more
  // than the arrays hold.
  for (size_t i = 0; i < bind.textures.size(); ++i)
    imageInfos[size_t(bind.textures[i].array)][bind.textures[i].index].imageView = uploads[i].image.view;
  std::vector<VkDescriptorImageInfo> samplerDescriptors(kSamplerCount, {spareSampler, VK_NULL_HANDLE,
                                                                        VK_IMAGE_LAYOUT_UNDEFINED});
  for (size_t i = 0; i < kSamplerCount; ++i)
    if (samplers[i]) samplerDescriptors[i].sampler = samplers[i];
  // Elements without vertex data point at the 16 zero bytes, and the first vertexRanges.size() are
  // then replaced so that element i reads vertex buffer i.
  std::vector<VkDescriptorBufferInfo> bufferDescriptors(kVertexBufferCount,
                                                        {vertexBuffer.buffer, spareRange.offset, spareRange.size});
  for (size_t i = 0; i < vertexRanges.size(); ++i)
    bufferDescriptors[i] = {vertexBuffer.buffer, vertexRanges[i].offset, vertexRanges[i].size};
  for (size_t set = 0; set < std::size(kTextureSets); ++set) {
    const SetShape& shape = kTextureSets[set];
    // A write of 0 descriptors is not valid. For the other sets countOf equals shape.count, so the
    // whole array is written at once.
    if (layout->countOf(set) == 0) continue;
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = sets[shape.slot.space];
    w.dstBinding = shape.slot.registerIndex;
    w.descriptorCount = shape.count;
    w.descriptorType = shape.type;
    // Sets 0 to 3 take image views. The two tests after this one go by type and fill in the
    // sampler and vertex buffer sets.
    if (set < 4) w.pImageInfo = imageInfos[set].data();
    if (shape.type == VK_DESCRIPTOR_TYPE_SAMPLER) w.pImageInfo = samplerDescriptors.data();
    if (shape.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) w.pBufferInfo = bufferDescriptors.data();
    writes.push_back(w);
  }
  // The writes hold plain pointers into the vectors above, which have to stay unchanged until this
  // call. The sets must be complete before they are bound below.
  vk.vkUpdateDescriptorSets(device, uint32_t(writes.size()), writes.data(), 0, nullptr);

  // --- the commands: uploads, the draw, the copies back ---
  VkCommandPool commandPool = VK_NULL_HANDLE;
  VkCommandPoolCreateInfo commandPoolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  commandPoolInfo.queueFamilyIndex = context_.queueFamily();
  if (!b.check("vkCreateCommandPool", vk.vkCreateCommandPool(device, &commandPoolInfo, nullptr, &commandPool)))
    return {false, b.error(), {}};
  b.objects().add([&vk, device, commandPool] { vk.vkDestroyCommandPool(device, commandPool, nullptr); });
  VkCommandBufferAllocateInfo commandInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  commandInfo.commandPool = commandPool;
  commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  commandInfo.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (!b.check("vkAllocateCommandBuffers", vk.vkAllocateCommandBuffers(device, &commandInfo, &cmd)))
    return {false, b.error(), {}};
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk.vkBeginCommandBuffer(cmd, &begin);

  // Records a barrier that moves the first mip level of a colour image, over the given number of
  // layers, to another layout. The depth image does not fit its colour aspect; the render pass
  // handles the targets instead.
  auto transition = [&](VkImage image, uint32_t layers, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                        VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers};
    vk.vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  };
  for (size_t i = 0; i < uploads.size(); ++i) {
    const Upload& u = uploads[i];
    const Texture& t = *uploadTextures[i];
    // A new image has no contents worth keeping and nothing to wait for, hence the undefined
    // layout, the access mask of 0 and the top of the pipe.
    transition(u.image.image, u.info.arrayLayers, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
               VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy copy{};
    // Row length and image height stay 0, which means tightly packed rows and slices. That is why
    // checkDraw insists on exactly width * height * depth * 4 bytes.
    copy.bufferOffset = u.offset;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, u.info.arrayLayers};
    // Takes the depth from the image, not the texture. A 4 by 4 texture of depth 8 is copied as
    // depth 8 with one layer when a volume, and as depth 1 with eight layers when stacked; both
    // read 512 bytes.
    copy.imageExtent = {t.width, t.height, u.info.extent.depth};
    vk.vkCmdCopyBufferToImage(cmd, staging.buffer, u.image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // Makes the copied texels visible to both shader stages and brings the image to the layout its
    // descriptor names. Without it a shader could sample before the copy is done.
    transition(u.image.image, u.info.arrayLayers, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
               VK_PIPELINE_STAGE_TRANSFER_BIT,
               VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }

  std::vector<VkClearValue> clears;
  // One clear value per attachment, packed like the attachments: a skipped target gets none, and
  // depth follows last. An entry too many here would shift the depth clear to the wrong
  // attachment.
  for (uint32_t n = 0; n < 4; ++n) {
    if (!(targets & (1u << n))) continue;
    VkClearValue clear{};
    for (int i = 0; i < 4; ++i) clear.color.float32[i] = scene.clearColor[i];
    clears.push_back(clear);
  }
  VkClearValue depthClear{};
  depthClear.depthStencil = {scene.clearDepth, 0};
  clears.push_back(depthClear);
  VkRenderPassBeginInfo passBegin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  passBegin.renderPass = pipelines.renderPass;
  passBegin.framebuffer = framebuffer;
  passBegin.renderArea = {{0, 0}, {size.width, size.height}};
  passBegin.clearValueCount = uint32_t(clears.size());
  passBegin.pClearValues = clears.data();
  vk.vkCmdBeginRenderPass(cmd, &passBegin, VK_SUBPASS_CONTENTS_INLINE);
  vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines.pipeline);
  vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, kSetCount, sets.data(), 0,
                             nullptr);
  VkViewport viewport{view.x, view.y, view.width, view.height, view.minDepth, view.maxDepth};
  vk.vkCmdSetViewport(cmd, 0, 1, &viewport);
  // The scissor is the whole frame even when the scene's viewport is smaller. The clear likewise
  // covers the full frame, so pixels outside the viewport hold the clear values.
  VkRect2D scissor{{0, 0}, {size.width, size.height}};
  vk.vkCmdSetScissor(cmd, 0, 1, &scissor);
  // An index list, when there is one, decides how many vertices are drawn, and vertexCount is then
  // ignored. Either way it is a single instance starting at 0.
  if (!scene.indices.empty()) {
    vk.vkCmdBindIndexBuffer(cmd, indexBuffer.buffer, 0, VK_INDEX_TYPE_UINT32);
    vk.vkCmdDrawIndexed(cmd, uint32_t(scene.indices.size()), 1, 0, 0, 0);
  } else {
    vk.vkCmdDraw(cmd, scene.vertexCount, 1, 0, 0);
  }
  vk.vkCmdEndRenderPass(cmd);

  for (uint32_t n = 0; n < 4; ++n) {
    if (!(targets & (1u << n))) continue;
    VkBufferImageCopy copy{};
    // The offset goes by target number, so an unwritten target leaves its part of the buffer
    // untouched instead of moving the later ones up.
    copy.bufferOffset = colorBytes * n;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {size.width, size.height, 1};
    vk.vkCmdCopyImageToBuffer(cmd, colorImages[n].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readBack.buffer, 1, &copy);
  }
  {
    VkBufferImageCopy copy{};
    copy.bufferOffset = colorBytes * 4;
    // The depth aspect of D32_SFLOAT copies as one 32-bit float per pixel, which is what
    // frame.depth takes.
    copy.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
    copy.imageExtent = {size.width, size.height, 1};
    vk.vkCmdCopyImageToBuffer(cmd, depthImage.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readBack.buffer, 1, &copy);
  }
  // The fence tells that the copies have finished, but this barrier makes their writes visible to
  // host reads. Coherent memory does not replace it.
  VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0,
                          nullptr);
  if (!b.check("vkEndCommandBuffer", vk.vkEndCommandBuffer(cmd))) return {false, b.error(), {}};

  VkFence fence = VK_NULL_HANDLE;
  VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (!b.check("vkCreateFence", vk.vkCreateFence(device, &fenceInfo, nullptr, &fence))) return {false, b.error(), {}};
  b.objects().add([&vk, device, fence] { vk.vkDestroyFence(device, fence, nullptr); });
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  if (!b.check("vkQueueSubmit", vk.vkQueueSubmit(context_.device().queue, 1, &submit, fence)))
    return {false, b.error(), {}};
  // Everything the submitted commands use belongs to b, so this wait has to end before draw
  // returns, and before the mapped bytes are read.
  VkResult finished = vk.vkWaitForFences(device, 1, &fence, VK_TRUE, kFinishTimeoutNs);
  if (finished != VK_SUCCESS) {
    // Nothing may be destroyed while the device still uses it.
    vk.vkDeviceWaitIdle(device);
    return {false, vulkanFailure("vkWaitForFences", finished), {}};
  }

  Frame& frame = result.frame;
  frame.width = size.width;
  frame.height = size.height;
  frame.targets = targets;
  const size_t values = size_t(size.width) * size.height;
  for (uint32_t n = 0; n < 4; ++n) {
    if (!(targets & (1u << n))) continue;
    // Four floats per pixel, and values * 16 bytes to copy. Vectors of targets the shader did not
    // write stay empty.
    frame.colors[n].resize(values * 4);
    std::memcpy(frame.colors[n].data(), readBack.bytes + colorBytes * n, values * 16);
  }
  frame.depth.resize(values);
  // Depth follows the four colour slots, at the offset the copy above used.
  std::memcpy(frame.depth.data(), readBack.bytes + colorBytes * 4, values * 4);
  // Set only after all the data is in the frame.
  result.ok = true;
  return result;
}

}  // namespace quillwork::host
