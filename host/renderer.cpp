/*
 * Draws one scene with one shader pair into off-screen Vulkan images and copies the pixels back to
 * host memory. Renderer::draw takes a fresh DrawJob through a fixed series of steps; the later
 * ones use handles, offsets and ranges that earlier ones left in the job's members, so the order
 * matters. The steps share one error text, and once it is set the rest do nothing. Objects made
 * for a single draw die with the job, while layouts, pipelines and the chosen depth format stay in
 * Renderer::Caches. Uploads, draw and read-back share one command buffer, whose fence is waited
 * for before the pixels are read.
 */
#include "host/renderer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <xxhash.h>

#include "host/draw_bindings.h"
#include "host/draw_checks.h"
#include "host/spirv_samples.h"

namespace quillwork::host {
namespace {

using namespace tzshaders;

// Ten minutes, in the nanoseconds vkWaitForFences takes. A draw that outlasts it is reported as a
// failure.
constexpr uint64_t kFinishTimeoutNs = 600'000'000'000ull;
// Four 32-bit floats, 16 bytes a pixel. The offsets in createTargets, the copies in result() and
// the frame cap in checkSizes all count on that size, so another format means changing them too.
constexpr VkFormat kColorFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
// Four bytes a texel, the layout of Texture::rgba, which is copied to the staging buffer as it
// stands.
constexpr VkFormat kTextureFormat = VK_FORMAT_R8G8B8A8_UNORM;
constexpr VkShaderStageFlags kStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
// The depth target, with a stencil beside it where the device has one: each
// pixel a fragment of the pair passed gets stencil 1, so the host can say how
// many pixels the draw covered.
constexpr VkFormat kDepthStencilFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;
// The fallback without stencil: the draw works the same, but the frame's covered pixels are not
// counted.
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
// Vulkan's "no upper clamp" for a sampler's LOD range.
constexpr float kOpenLod = VK_LOD_CLAMP_NONE;
// The base mip filter: the min filter still applies above LOD 0, and the
// nearest level of any LOD up to this is level 0.
constexpr float kBaseLevelLod = 0.25f;

// The descriptor sets of the binding model, by set number: what each binding
// holds and how many descriptors its array has.
struct SetShape {
  // The slot's space is the descriptor set number and its registerIndex the binding within that
  // set.
  BindingSlot slot;
  VkDescriptorType type;
  uint32_t count;
};
// The first four entries follow the order of TextureArray, so an array's number is at once its
// index here and the place of its two visibility bits. Samplers and vertex buffers come after them
// at 4 and 5, which is why the code below tests k < 4 for a texture set.
constexpr SetShape kTextureSets[] = {
    {kTexture2DSlot, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kTexture2DCount},
    {kTexture3DSlot, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kTexture3DCount},
    {kTextureCubeSlot, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kTextureCubeCount},
    {kTexture2DArraySlot, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kTexture2DArrayCount},
    {kSamplerSlot, VK_DESCRIPTOR_TYPE_SAMPLER, kSamplerCount},
    {kVertexBufferSlot, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kVertexBufferCount},
};
// In the order of constantData in uploadBuffers: writeDescriptors pairs slot i with range i, so
// the two lists must change together.
constexpr BindingSlot kConstantSlots[] = {kVertexConstantsSlot, kPixelConstantsSlot, kDrawConstantsSlot,
                                          kScaleConstantsSlot};
// One set for the four constant buffers and one for each of the six entries of kTextureSets.
constexpr uint32_t kSetCount = 7;

// Divides instead of masking, so the alignment need not be a power of two, but it must not be
// zero. With an alignment of 16, 20 becomes 32 and 32 stays 32.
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
  // Reached only by a value outside the enumerators above.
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

// The sampler of a state; the LOD range open (the base filter aside) so that
// a minified fetch takes the min filter and the mip levels are reached.
VkSamplerCreateInfo samplerInfo(const SamplerState& state) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = vulkanFilter(state.mag);
  info.minFilter = vulkanFilter(state.min);
  info.mipmapMode = state.mip == MipFilter::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = info.addressModeV = info.addressModeW = addressOf(state.address);
  // Read only under border addressing, where a fetch outside the texture then gives zero in all
  // four channels.
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  info.minLod = 0.0f;
  info.maxLod = state.mip == MipFilter::Base ? kBaseLevelLod : kOpenLod;
  return info;
}

// Holds what is fixed into a pipeline and can differ between draws: both shaders, topology,
// culling, winding, the written targets (which shape the render pass) and the visibility (which
// shapes the layout). Viewport and scissor are dynamic and so left out, which lets a new frame
// size reuse a pipeline. Fixed state newly taken from the scene has to join the key, or a draw
// would get a pipeline built for other state.
std::string pipelineKey(const ShaderPair& pair, const Scene& scene, uint32_t targets, uint32_t visibility) {
  auto hash = [](const std::vector<uint32_t>& words) { return XXH3_64bits(words.data(), words.size() * 4); };
  return fmt::format("{:016X}.{:016X}.{}.{}.{}.{}.{}", hash(pair.vertex.spirv), hash(pair.pixel.spirv),
                     int(scene.primitive), int(scene.cull), scene.frontFaceClockwise, targets, visibility);
}

// A texture as the image kind of its array wants it.
VkImageCreateInfo textureImageInfo(const Texture& t) {
  // Starts as a plain 2D image, and the switch changes what the other kinds need. Depth goes to
  // different places: an 8 x 8 x 4 volume has extent depth 4 and one layer, an 8 x 8 x 4 stack has
  // extent depth 1 and four layers.
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = kTextureFormat;
  info.extent = {t.width, t.height, 1};
  info.mipLevels = t.levels;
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
      // checkDraw has already refused a cube texture whose depth is not 6, so the constant agrees
      // with the texel data.
      info.arrayLayers = 6;
      info.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
      break;
    case TextureArray::Flat:
      break;
  }
  return info;
}

// The view type follows the array the shader indexes, not the number of layers: a stack of one
// slice still gets a 2D array view.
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
  Texture t;
  t.dimension = array == TextureArray::Volume || array == TextureArray::Stack ? kDimension3D
                : array == TextureArray::Cube                                  ? kDimensionCube
                                                                                : kDimension2D;
  t.stacked = array == TextureArray::Stack;
  t.depth = array == TextureArray::Cube ? 6 : 1;
  t.rgba.assign(size_t(t.depth) * 4, 0);
  return t;
}

// Vulkan objects, destroyed in reverse order of creation.
class Objects {
 public:
  Objects() = default;
  // A copy would run the same destroyers a second time on handles that are already gone.
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
  ~Objects() {
    // Going backwards destroys a view before its image and a framebuffer before its views, as long
    // as each object is added right after it is made.
    for (auto it = destroyers_.rbegin(); it != destroyers_.rend(); ++it) (*it)();
  }
  void add(std::function<void()> destroy) { destroyers_.push_back(std::move(destroy)); }

 private:
  std::vector<std::function<void()>> destroyers_;
};

// The descriptor set layouts and the pipeline layout of one texture-array
// visibility (bit 2a + s: array a seen by stage s).
struct Layout {
  Objects objects;
  // Indexed by descriptor set number, the order vkCreatePipelineLayout and
  // vkAllocateDescriptorSets read it in.
  std::array<VkDescriptorSetLayout, kSetCount> sets{};
  VkPipelineLayout pipeline = VK_NULL_HANDLE;
  uint32_t visibility = 0;

  // The stages that see texture set k (an index into kTextureSets, 0-3).
  VkShaderStageFlags stagesOf(size_t k) const {
    // A visibility of 0b1001 shows set 0 to the vertex stage alone (bit 0) and set 1 to the pixel
    // stage alone (bit 3); sets 2 and 3 get no stage, and so a descriptor count of 0.
    VkShaderStageFlags stages = 0;
    if ((visibility >> (2 * k)) & 1u) stages |= VK_SHADER_STAGE_VERTEX_BIT;
    if ((visibility >> (2 * k + 1)) & 1u) stages |= VK_SHADER_STAGE_FRAGMENT_BIT;
    return stages;
  }
  // Descriptors in set k's array: none where no stage samples that kind.
  uint32_t countOf(size_t k) const { return k >= 4 || stagesOf(k) ? kTextureSets[k].count : 0; }
};

// The render pass is kept beside the pipeline because each draw that reuses the pipeline makes its
// framebuffer from it and begins it again. The shader modules live in objects for just as long.
struct Pipeline {
  Objects objects;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// The texture is borrowed from the bindings or from placeholders_, not owned. The create info
// stays because the barriers and copies need its level and layer counts.
struct Upload {
  const Texture* texture = nullptr;
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkImageCreateInfo info{};
  VkDeviceSize offset = 0;  // in the staging buffer
};

// Owns nothing: the buffer and its memory are in the job's Objects, and the pointer is valid until
// these are destroyed.
struct MappedBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  uint8_t* bytes = nullptr;
};

struct Range {
  VkDeviceSize offset = 0, size = 0;
};

}  // namespace

// Lives as long as the Renderer. Layouts are found by visibility and pipelines by pipelineKey; the
// depth format is empty until a request first passes its checks. Members are destroyed in reverse
// order, so the pipelines go before the layouts they were made with.
struct Renderer::Caches {
  std::map<uint32_t, std::unique_ptr<Layout>> layouts;
  std::map<std::string, std::unique_ptr<Pipeline>> pipelines;
  std::optional<VkFormat> depthFormat;
};

namespace {

// One draw, step by step (Renderer::draw lists the steps). Every step does
// nothing once a step has failed; the first failure is the draw's error.
class DrawJob {
 public:
  // Keeps references to the pair and the scene, which must outlive the job. The mask keeps five
  // output bits: four colour targets and depth.
  DrawJob(VulkanContext& context, Renderer::Caches& caches, const ShaderPair& pair, const Scene& scene, FrameSize size)
      : c_(context), vk_(context.vk()), device_(context.device().device), caches_(caches), pair_(pair), scene_(scene),
        size_(size), targets_(pair.pixel.shaderInterface.pixelOutputs & 0x1Fu) {}

  void checkRequest();
  void decideBindings();
  void preparePipeline();
  void uploadBuffers();
  void uploadTextures();
  void createSamplers();
  void createTargets();
  void writeDescriptors();
  void recordCommands();
  void submitAndWait();
  DrawResult result();

 private:
  bool failed() const { return !error_.empty(); }
  // Keeps the first text, since a later failure may only follow from it.
  void fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }
  // Anything but VK_SUCCESS is a failure, including positive codes such as VK_TIMEOUT;
  // submitAndWait relies on that when its wait runs out.
  bool check(const char* call, VkResult r) {
    if (r != VK_SUCCESS) fail(vulkanFailure(call, r));
    return r == VK_SUCCESS;
  }
  // Each made object is destroyed with the job, or with the cache entry.
  template <typename Handle>
  void own(Objects& objects, Handle handle, void(VKAPI_PTR* destroy)(VkDevice, Handle, const VkAllocationCallbacks*)) {
    // A local copy, so that the lambda captures the handle and not the job: destroyers put in a
    // cache entry run long after this job is gone.
    VkDevice device = device_;
    objects.add([device, handle, destroy] { destroy(device, handle, nullptr); });
  }

  uint32_t colorTargetCount() const { return uint32_t(std::popcount(targets_ & 0xFu)); }
  // Reads the optional unchecked, so it is valid only after checkRequest has passed.
  bool hasStencil() const { return *caches_.depthFormat == kDepthStencilFormat; }
  VkImageAspectFlags depthAspects() const {
    return VK_IMAGE_ASPECT_DEPTH_BIT | (hasStencil() ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
  }

  VkDeviceMemory allocate(VkMemoryRequirements needs, VkMemoryPropertyFlags wanted);
  MappedBuffer buffer(VkDeviceSize size, VkBufferUsageFlags usage);
  bool image(const VkImageCreateInfo& info, VkImageViewType viewType, VkImageAspectFlags aspect, VkImage& image,
             VkImageView& view);
  Layout* layoutFor(uint32_t visibility);
  VkRenderPass createRenderPass(Objects& objects);
  void transition(VkImage image, const VkImageCreateInfo& info, VkImageLayout from, VkImageLayout to,
                  VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                  VkPipelineStageFlags dstStage);
  void recordUploads();
  void recordDraw();
  void recordReadBack();

  VulkanContext& c_;
  const VulkanApi& vk_;
  VkDevice device_;
  Renderer::Caches& caches_;
  const ShaderPair& pair_;
  const Scene& scene_;
  const FrameSize size_;
  const uint32_t targets_;  // the pixel shader's outputs: bit n oCn, bit 4 depth
  std::string error_;
  Objects objects_;

  Viewport viewport_;
  DrawBindings bind_;
  // Both point into the caches, which own them, and stay null until preparePipeline succeeds.
  Layout* layout_ = nullptr;
  Pipeline* pipeline_ = nullptr;
  MappedBuffer constants_, vertices_, indices_, staging_, readBack_;
  std::array<Range, 4> constantRanges_{};
  std::vector<Range> vertexRanges_;
  Range spareVertexRange_;
  std::vector<Texture> placeholders_;
  std::vector<Upload> uploads_;  // the scene's textures, then one stand-in per array
  std::array<VkSampler, kSamplerCount> samplers_{};
  VkSampler spareSampler_ = VK_NULL_HANDLE;
  std::array<VkImage, 4> colorImages_{};
  VkImage depthImage_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  std::array<VkDeviceSize, 4> colorOffsets_{};  // in the read-back buffer
  VkDeviceSize depthOffset_ = 0, stencilOffset_ = 0;
  std::array<VkDescriptorSet, kSetCount> sets_{};
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
};

// Gives each buffer or image an allocation of its own, so callers bind at offset 0. The memory
// belongs to the job, so this is for objects of one draw and not for cached ones.
VkDeviceMemory DrawJob::allocate(VkMemoryRequirements needs, VkMemoryPropertyFlags wanted) {
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  info.allocationSize = needs.size;
  info.memoryTypeIndex = c_.memoryType(needs.memoryTypeBits, wanted);
  if (info.memoryTypeIndex == UINT32_MAX) {
    fail("the device has no suitable memory type");
    return VK_NULL_HANDLE;
  }
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (!check("vkAllocateMemory", vk_.vkAllocateMemory(device_, &info, nullptr, &memory))) return VK_NULL_HANDLE;
  own(objects_, memory, vk_.vkFreeMemory);
  return memory;
}

// A host-visible buffer, zeroed and mapped for its whole life.
MappedBuffer DrawJob::buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
  // A failure gives back an empty MappedBuffer with null bytes, so a caller must test failed()
  // before it writes.
  MappedBuffer b;
  if (failed()) return b;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Vulkan does not allow a buffer of size zero.
  info.size = std::max<VkDeviceSize>(size, 16);
  info.usage = usage;
  if (!check("vkCreateBuffer", vk_.vkCreateBuffer(device_, &info, nullptr, &b.buffer))) return {};
  own(objects_, b.buffer, vk_.vkDestroyBuffer);
  VkMemoryRequirements needs;
  vk_.vkGetBufferMemoryRequirements(device_, b.buffer, &needs);
  // Coherent memory needs no flush after the uploads are written and no invalidate before the
  // read-back is read.
  VkDeviceMemory memory = allocate(needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!memory || !check("vkBindBufferMemory", vk_.vkBindBufferMemory(device_, b.buffer, memory, 0))) return {};
  void* mapped = nullptr;
  if (!check("vkMapMemory", vk_.vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &mapped))) return {};
  b.bytes = static_cast<uint8_t*>(mapped);
  // uploadBuffers relies on the zeros: the spare vertex range is never written, and gaps left by
  // alignment stay zero too.
  std::memset(b.bytes, 0, size_t(info.size));
  return b;
}

// Makes the image, its memory and one view over all its levels and layers. No memory property is
// demanded, so a type the image allows is enough; the host never maps it and its texels travel
// through buffers.
bool DrawJob::image(const VkImageCreateInfo& info, VkImageViewType viewType, VkImageAspectFlags aspect, VkImage& image,
                    VkImageView& view) {
  if (failed()) return false;
  if (!check("vkCreateImage", vk_.vkCreateImage(device_, &info, nullptr, &image))) return false;
  own(objects_, image, vk_.vkDestroyImage);
  VkMemoryRequirements needs;
  vk_.vkGetImageMemoryRequirements(device_, image, &needs);
  VkDeviceMemory memory = allocate(needs, 0);
  if (!memory || !check("vkBindImageMemory", vk_.vkBindImageMemory(device_, image, memory, 0))) return false;
  VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  viewInfo.image = image;
  viewInfo.viewType = viewType;
  viewInfo.format = info.format;
  viewInfo.subresourceRange = {aspect, 0, info.mipLevels, 0, info.arrayLayers};
  if (!check("vkCreateImageView", vk_.vkCreateImageView(device_, &viewInfo, nullptr, &view))) return false;
  own(objects_, view, vk_.vkDestroyImageView);
  return true;
}

// The pair, the scene and the frame as the contract and the device take
// them: what a user got wrong is said before anything is made.
void DrawJob::checkRequest() {
  // The pairing is checked before the sizes, so a user with both problems hears of the pairing
  // first. This step needs no failed() test because it runs first.
  const ShaderInterface& vs = pair_.vertex.shaderInterface;
  const ShaderInterface& ps = pair_.pixel.shaderInterface;
  if (std::string problem = checkDraw(vs, ps, scene_); !problem.empty()) return fail(problem);
  if (size_.width == 0 || size_.height == 0) return fail("the frame has no pixels");
  if (std::string problem = checkSizes(scene_, size_.width, size_.height, colorTargetCount(), c_.properties().limits);
      !problem.empty())
    return fail(problem);
  // Asked of the device once for each Renderer. Cached pipelines depend on the answer and their
  // key does not hold it, so it must not change while they exist.
  if (!caches_.depthFormat) {
    // The stencil that counts covered pixels, where the device can draw
    // into it and copy it out; the depth target alone elsewhere.
    VkFormatProperties properties{};
    vk_.vkGetPhysicalDeviceFormatProperties(c_.physicalDevice(), kDepthStencilFormat, &properties);
    const VkFormatFeatureFlags wanted =
        VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
    // Both features are needed: the stencil has to be drawn into and then copied out. With only
    // one of the two the depth-only format is taken.
    caches_.depthFormat = (properties.optimalTilingFeatures & wanted) == wanted ? kDepthStencilFormat : kDepthFormat;
  }
}

// What goes where (host/draw_bindings.h), for the device's class.
void DrawJob::decideBindings() {
  if (failed()) return;
  // Without a viewport in the scene the whole frame is used, with depth from 0 to 1.
  viewport_ = scene_.viewport.value_or(Viewport{0, 0, float(size_.width), float(size_.height), 0, 1});
  // The interface record does not tell whether a 3D fetch uses gradients from registers, so each
  // stage's SPIR-V is searched for it.
  const ShaderShape vertex{pair_.vertex.shaderInterface, samplesVolumeWithGradients(pair_.vertex.spirv)};
  const ShaderShape pixel{pair_.pixel.shaderInterface, samplesVolumeWithGradients(pair_.pixel.spirv)};
  const DeviceClass device{c_.features().sampledImageArrayDynamicIndexing, c_.deviceName()};
  std::string problem;
  if (!bindDraw(vertex, pixel, scene_, viewport_.width, viewport_.height, device, bind_, problem)) fail(problem);
}

Layout* DrawJob::layoutFor(uint32_t visibility) {
  // The lookup inserts an empty entry when the visibility is new. References into a std::map
  // survive other insertions, so this one can be filled at the end.
  std::unique_ptr<Layout>& cached = caches_.layouts[visibility];
  if (cached) return cached.get();
  auto layout = std::make_unique<Layout>();
  // Must be set before the sets are made, since stagesOf and countOf work from it.
  layout->visibility = visibility;
  auto createSet = [&](const std::vector<VkDescriptorSetLayoutBinding>& bindings, uint32_t set) {
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = uint32_t(bindings.size());
    info.pBindings = bindings.data();
    if (check("vkCreateDescriptorSetLayout", vk_.vkCreateDescriptorSetLayout(device_, &info, nullptr, &layout->sets[set])))
      own(layout->objects, layout->sets[set], vk_.vkDestroyDescriptorSetLayout);
  };
  // Set 0: the four constant buffers. Sets 1-6: one array binding each.
  std::vector<VkDescriptorSetLayoutBinding> constants;
  for (BindingSlot slot : kConstantSlots)
    constants.push_back({slot.registerIndex, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, kStages, nullptr});
  // The four constant slots go into one set, numbered by the space of the first.
  createSet(constants, kVertexConstantsSlot.space);
  for (size_t k = 0; k < std::size(kTextureSets); ++k) {
    const SetShape& shape = kTextureSets[k];
    const VkShaderStageFlags stages = k < 4 ? layout->stagesOf(k) : kStages;
    // A texture kind that no stage sees still gets its set, with zero descriptors, so the numbers
    // of the later sets do not shift. Its stage flags then fall back to both stages.
    createSet({{shape.slot.registerIndex, shape.type, layout->countOf(k), stages ? stages : kStages, nullptr}},
              shape.slot.space);
  }
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = kSetCount;
  info.pSetLayouts = layout->sets.data();
  if (!failed() && check("vkCreatePipelineLayout", vk_.vkCreatePipelineLayout(device_, &info, nullptr, &layout->pipeline)))
    own(layout->objects, layout->pipeline, vk_.vkDestroyPipelineLayout);
  if (failed()) {
    // Removes the empty entry made by the lookup. The reference to it is invalid from here on, and
    // the half-built layout destroys the sets it already owns when the function returns.
    caches_.layouts.erase(visibility);
    return nullptr;
  }
  cached = std::move(layout);
  return cached.get();
}

// The render pass of a pixel shader's outputs: location n is colour
// attachment n, unused where the shader does not write oCn; the depth
// target is always there (the shader may write depth).
VkRenderPass DrawJob::createRenderPass(Objects& objects) {
  // Shared by colour and depth. The old content may be dropped through the undefined initial
  // layout because the load clears it, and the final layout leaves the image ready for the copies
  // in recordReadBack without another barrier.
  auto attachment = [](VkFormat format) {
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    a.loadOp = a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    a.storeOp = a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    return a;
  };
  std::vector<VkAttachmentDescription> attachments;
  std::vector<VkAttachmentReference> colors;
  // Position among the references is the shader's output location, while attachments are packed.
  // Outputs 0 and 2 (0b101) have a width of 3: the references are attachment 0, unused and
  // attachment 1, and depth becomes attachment 2.
  const uint32_t highest = uint32_t(std::bit_width(targets_ & 0xFu));
  for (uint32_t n = 0; n < highest; ++n) {
    if (!(targets_ & (1u << n))) {
      colors.push_back({VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED});
      continue;
    }
    colors.push_back({uint32_t(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    attachments.push_back(attachment(kColorFormat));
  }
  VkAttachmentReference depth{uint32_t(attachments.size()), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  attachments.push_back(attachment(*caches_.depthFormat));

  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = uint32_t(colors.size());
  subpass.pColorAttachments = colors.data();
  subpass.pDepthStencilAttachment = &depth;
  // The copies that read the targets back wait for the draw.
  VkSubpassDependency after{};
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
  VkRenderPass pass = VK_NULL_HANDLE;
  if (check("vkCreateRenderPass", vk_.vkCreateRenderPass(device_, &info, nullptr, &pass)))
    own(objects, pass, vk_.vkDestroyRenderPass);
  return pass;
}

// The layout of the bindings' visibility and the pair's pipeline, both kept
// for later draws.
void DrawJob::preparePipeline() {
  if (failed()) return;
  layout_ = layoutFor(bind_.visibility);
  if (!layout_) return;
  // The visibility is known only after decideBindings, and the layout found above belongs to the
  // same value, so a cached pipeline and layout_ agree.
  const std::string key = pipelineKey(pair_, scene_, targets_, bind_.visibility);
  if (auto cached = caches_.pipelines.find(key); cached != caches_.pipelines.end()) {
    pipeline_ = cached->second.get();
    return;
  }
  // Local until complete: an early return destroys the modules and render pass made so far, and
  // nothing unfinished enters the cache.
  auto p = std::make_unique<Pipeline>();
  VkShaderModule modules[2] = {};
  const ShaderObject* shaders[2] = {&pair_.vertex, &pair_.pixel};
  for (int s = 0; s < 2; ++s) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants the size in bytes, while the SPIR-V is held in 32-bit words.
    info.codeSize = shaders[s]->spirv.size() * 4;
    info.pCode = shaders[s]->spirv.data();
    if (!check("vkCreateShaderModule", vk_.vkCreateShaderModule(device_, &info, nullptr, &modules[s]))) return;
    own(p->objects, modules[s], vk_.vkDestroyShaderModule);
  }
  p->renderPass = createRenderPass(p->objects);
  if (failed()) return;

  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  for (int s = 0; s < 2; ++s) {
    stages[s].module = modules[s];
    stages[s].pName = "main";
  }
  // No vertex attributes: the vertex shader fetches its own data.
  VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = topologyOf(scene_.primitive);
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are fixed here; the rectangles are dynamic and recordDraw sets them.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = cullOf(scene_.cull);
  // The vertex shader's y flip leaves the guest's winding as the host sees
  // it in its framebuffer, whose y points down as the guest's screen does.
  raster.frontFace = scene_.frontFaceClockwise ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth.depthTestEnable = VK_TRUE;  // writes need the test on; it always passes
  depth.depthWriteEnable = VK_TRUE;
  depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  // Every fragment that is not discarded marks its pixel.
  depth.stencilTestEnable = hasStencil();
  // The fields are the fail, pass and depth-fail operations, the comparison, two masks and the
  // reference. A fragment that passes replaces the stencil with 1, over a clear value of 0, so
  // result() can count the nonzero bytes.
  depth.front = depth.back = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS,
                              0xFF, 0xFF, 1};
  // One state per colour reference, the unused ones included, because the count must equal the
  // subpass's: outputs 0b101 need three. Blending stays off and 0xF writes all four channels.
  std::vector<VkPipelineColorBlendAttachmentState> blends(std::bit_width(targets_ & 0xFu));
  for (VkPipelineColorBlendAttachmentState& b : blends) b.colorWriteMask = 0xF;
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
  info.layout = layout_->pipeline;
  info.renderPass = p->renderPass;
  if (!check("vkCreateGraphicsPipelines",
             vk_.vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &p->pipeline)))
    return;
  own(p->objects, p->pipeline, vk_.vkDestroyPipeline);
  // Taken before the move. The cache entry then owns the same object at the same address, so the
  // pointer stays good.
  pipeline_ = p.get();
  caches_.pipelines[key] = std::move(p);
}

// The constant buffers, the vertex data (with a spare range for unused
// elements of the buffer array) and the indices.
void DrawJob::uploadBuffers() {
  if (failed()) return;
  const VkPhysicalDeviceLimits& limits = c_.properties().limits;
  // The device's offset alignment, but at least 16 bytes.
  const VkDeviceSize uniformAlign = std::max<VkDeviceSize>(limits.minUniformBufferOffsetAlignment, 16);
  const VkDeviceSize storageAlign = std::max<VkDeviceSize>(limits.minStorageBufferOffsetAlignment, 16);
  const std::array<std::pair<const void*, size_t>, 4> constantData = {
      std::pair<const void*, size_t>{&bind_.vertexConstants, sizeof bind_.vertexConstants},
      {&bind_.pixelConstants, sizeof bind_.pixelConstants},
      {&bind_.draw, sizeof bind_.draw},
      {&bind_.scale, sizeof bind_.scale}};
  VkDeviceSize total = 0;
  for (size_t i = 0; i < 4; ++i) {
    // The range keeps the block's true size and only the next start is rounded up: after a block
    // of 100 bytes at offset 0, an alignment of 256 puts the next one at 256.
    constantRanges_[i] = {total, constantData[i].second};
    total = alignUp(total + constantData[i].second, uniformAlign);
  }
  constants_ = buffer(total, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  if (failed()) return;
  for (size_t i = 0; i < 4; ++i)
    std::memcpy(constants_.bytes + constantRanges_[i].offset, constantData[i].first, constantData[i].second);

  total = 0;
  for (const std::vector<uint8_t>& bytes : bind_.vertexBuffers) {
    // Range i belongs to vertex buffer i, which writeDescriptors puts at element i of the array.
    vertexRanges_.push_back({total, bytes.size()});
    total = alignUp(total + bytes.size(), storageAlign);
  }
  // The stand-in for unused array elements: 16 zero bytes past the data.
  spareVertexRange_ = {total, 16};
  vertices_ = buffer(total + 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  if (failed()) return;
  for (size_t i = 0; i < bind_.vertexBuffers.size(); ++i)
    std::memcpy(vertices_.bytes + vertexRanges_[i].offset, bind_.vertexBuffers[i].data(), bind_.vertexBuffers[i].size());

  // With no indices the buffer is never made, and recordDraw tests the same condition to choose
  // the plain draw.
  if (scene_.indices.empty()) return;
  // Four bytes an index, as VK_INDEX_TYPE_UINT32 in recordDraw expects.
  indices_ = buffer(scene_.indices.size() * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  if (!failed()) std::memcpy(indices_.bytes, scene_.indices.data(), scene_.indices.size() * 4);
}

// Every texture's images, all levels, and one stand-in per array kind for
// the elements no texture fills; their texels wait in the staging buffer.
void DrawJob::uploadTextures() {
  if (failed()) return;
  for (TextureArray array : {TextureArray::Flat, TextureArray::Volume, TextureArray::Cube, TextureArray::Stack})
    placeholders_.push_back(placeholder(array));
  // The scene's textures come first and in the order of the bindings, so uploads_[i] belongs to
  // bind_.textures[i].
  for (const BoundTexture& t : bind_.textures) uploads_.push_back({t.texture});
  for (const Texture& t : placeholders_) uploads_.push_back({&t});
  VkDeviceSize total = 0;
  // This pass makes the images and lays out the offsets; only then is the total known, so the
  // texels are copied in a second pass below.
  for (Upload& u : uploads_) {
    u.info = textureImageInfo(*u.texture);
    if (!image(u.info, viewTypeOf(textureArrayOf(*u.texture)), VK_IMAGE_ASPECT_COLOR_BIT, u.image, u.view)) return;
    u.offset = total;
    // Vulkan wants a copy's buffer offset to be a multiple of the texel size, 4 bytes here; steps
    // of 16 satisfy that.
    total = alignUp(total + u.texture->rgba.size(), 16);
  }
  staging_ = buffer(total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  if (failed()) return;
  for (const Upload& u : uploads_) std::memcpy(staging_.bytes + u.offset, u.texture->rgba.data(), u.texture->rgba.size());
}

// A sampler per state the bindings chose; unused elements hold a spare.
void DrawJob::createSamplers() {
  if (failed()) return;
  const auto create = [&](const SamplerState& state, VkSampler& sampler) {
    const VkSamplerCreateInfo info = samplerInfo(state);
    if (!check("vkCreateSampler", vk_.vkCreateSampler(device_, &info, nullptr, &sampler))) return false;
    own(objects_, sampler, vk_.vkDestroySampler);
    return true;
  };
  for (uint32_t i = 0; i < kSamplerCount; ++i) {
    // A place without a state keeps a null handle, which writeDescriptors replaces with the spare
    // sampler.
    if (bind_.samplers[i] && !create(*bind_.samplers[i], samplers_[i])) return;
  }
  create(SamplerState{}, spareSampler_);
}

// The colour targets the pixel shader writes, the depth (and stencil)
// target, the framebuffer, and the buffer they are copied back into.
void DrawJob::createTargets() {
  if (failed()) return;
  // Must match the order of createRenderPass: the written colour targets upwards, then depth.
  std::vector<VkImageView> attachments;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.extent = {size_.width, size_.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  const VkDeviceSize pixels = VkDeviceSize(size_.width) * size_.height;
  VkDeviceSize total = 0;
  for (uint32_t n = 0; n < 4; ++n) {
    if (!(targets_ & (1u << n))) continue;
    info.format = kColorFormat;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    VkImageView view = VK_NULL_HANDLE;
    if (!image(info, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_COLOR_BIT, colorImages_[n], view)) return;
    attachments.push_back(view);
    // Targets are packed one after another. For 100 x 50 pixels with outputs 0 and 2 the colours
    // start at 0 and 80000, depth at 160000 and stencil at 180000, and the buffer holds 185000
    // bytes.
    colorOffsets_[n] = total;
    total += pixels * 16;
  }
  info.format = *caches_.depthFormat;
  info.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  VkImageView depthView = VK_NULL_HANDLE;
  if (!image(info, VK_IMAGE_VIEW_TYPE_2D, depthAspects(), depthImage_, depthView)) return;
  attachments.push_back(depthView);
  depthOffset_ = total;
  stencilOffset_ = total + pixels * 4;
  // The stencil takes one byte a pixel, rounded up to a multiple of 4, and no room at all when the
  // format has none.
  readBack_ = buffer(stencilOffset_ + (hasStencil() ? alignUp(pixels, 4) : 0), VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  if (failed()) return;

  VkFramebufferCreateInfo framebufferInfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  // Uses the render pass that preparePipeline found or made, so this step has to follow it.
  framebufferInfo.renderPass = pipeline_->renderPass;
  framebufferInfo.attachmentCount = uint32_t(attachments.size());
  framebufferInfo.pAttachments = attachments.data();
  framebufferInfo.width = size_.width;
  framebufferInfo.height = size_.height;
  framebufferInfo.layers = 1;
  if (check("vkCreateFramebuffer", vk_.vkCreateFramebuffer(device_, &framebufferInfo, nullptr, &framebuffer_)))
    own(objects_, framebuffer_, vk_.vkDestroyFramebuffer);
}

// Every element of every visible array written: a shader that indexes an
// array may touch any of them.
void DrawJob::writeDescriptors() {
  if (failed()) return;
  // The pool holds exactly what this one group of sets takes. Kinds with no descriptors are
  // skipped, since a pool size must not be zero.
  std::vector<VkDescriptorPoolSize> poolSizes = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}};
  for (size_t k = 0; k < std::size(kTextureSets); ++k)
    if (layout_->countOf(k)) poolSizes.push_back({kTextureSets[k].type, layout_->countOf(k)});
  VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  poolInfo.maxSets = kSetCount;
  poolInfo.poolSizeCount = uint32_t(poolSizes.size());
  poolInfo.pPoolSizes = poolSizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (!check("vkCreateDescriptorPool", vk_.vkCreateDescriptorPool(device_, &poolInfo, nullptr, &pool))) return;
  own(objects_, pool, vk_.vkDestroyDescriptorPool);
  VkDescriptorSetAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  allocateInfo.descriptorPool = pool;
  allocateInfo.descriptorSetCount = kSetCount;
  allocateInfo.pSetLayouts = layout_->sets.data();
  // The sets are not handed to own(): they are freed when their pool is destroyed.
  if (!check("vkAllocateDescriptorSets", vk_.vkAllocateDescriptorSets(device_, &allocateInfo, sets_.data()))) return;

  // The writes collected below store pointers into these infos, so the infos must neither move nor
  // go out of scope before vkUpdateDescriptorSets.
  std::array<VkDescriptorBufferInfo, 4> constantInfos;
  std::vector<VkWriteDescriptorSet> writes;
  for (size_t i = 0; i < 4; ++i) {
    constantInfos[i] = {constants_.buffer, constantRanges_[i].offset, constantRanges_[i].size};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = sets_[kConstantSlots[i].space];
    w.dstBinding = kConstantSlots[i].registerIndex;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w.pBufferInfo = &constantInfos[i];
    writes.push_back(w);
  }
  std::array<std::vector<VkDescriptorImageInfo>, 4> images;
  for (size_t set = 0; set < 4; ++set) {
    const VkImageView spare = uploads_[bind_.textures.size() + set].view;
    images[set].assign(kTextureSets[set].count, {VK_NULL_HANDLE, spare, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
  }
  for (size_t i = 0; i < bind_.textures.size(); ++i)
    images[size_t(bind_.textures[i].array)][bind_.textures[i].index].imageView = uploads_[i].view;
  std::vector<VkDescriptorImageInfo> samplers(kSamplerCount, {spareSampler_, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
  for (size_t i = 0; i < kSamplerCount; ++i)
    if (samplers_[i]) samplers[i].sampler = samplers_[i];
  std::vector<VkDescriptorBufferInfo> buffers(kVertexBufferCount,
                                              {vertices_.buffer, spareVertexRange_.offset, spareVertexRange_.size});
  for (size_t i = 0; i < vertexRanges_.size(); ++i)
    buffers[i] = {vertices_.buffer, vertexRanges_[i].offset, vertexRanges_[i].size};
  for (size_t set = 0; set < std::size(kTextureSets); ++set) {
    const SetShape& shape = kTextureSets[set];
    // A set whose texture array is empty in this layout has no descriptor to write.
    if (layout_->countOf(set) == 0) continue;
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = sets_[shape.slot.space];
    w.dstBinding = shape.slot.registerIndex;
    w.descriptorCount = shape.count;
    w.descriptorType = shape.type;
    if (set < 4) w.pImageInfo = images[set].data();
    if (shape.type == VK_DESCRIPTOR_TYPE_SAMPLER) w.pImageInfo = samplers.data();
    if (shape.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) w.pBufferInfo = buffers.data();
    writes.push_back(w);
  }
  vk_.vkUpdateDescriptorSets(device_, uint32_t(writes.size()), writes.data(), 0, nullptr);
}

// Moves all levels and layers of a colour image from one layout to another. Only the sampled
// textures need it; the render targets change layout through the render pass.
void DrawJob::transition(VkImage image, const VkImageCreateInfo& info, VkImageLayout from, VkImageLayout to,
                         VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                         VkPipelineStageFlags dstStage) {
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcAccessMask = srcAccess;
  barrier.dstAccessMask = dstAccess;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, info.mipLevels, 0, info.arrayLayers};
  vk_.vkCmdPipelineBarrier(cmd_, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Each level of each texture from the staging buffer into its image.
void DrawJob::recordUploads() {
  for (const Upload& u : uploads_) {
    const Texture& t = *u.texture;
    // The image is new, so there is no earlier access to wait for and no content to keep: the
    // source access is 0 and the old layout undefined.
    transition(u.image, u.info, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
               VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    std::vector<VkBufferImageCopy> copies;
    for (uint32_t level = 0; level < t.levels; ++level) {
      const TextureExtent e = levelExtent(t.dimension, t.stacked, {t.width, t.height, t.depth}, level);
      // The zeroed row length and image height tell Vulkan that the texels are tightly packed. One
      // region carries all layers of a level, so a level's layers must follow each other in the
      // data.
      VkBufferImageCopy copy{};
      copy.bufferOffset = u.offset + levelOffset(t, level);
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, u.info.arrayLayers};
      // Only a volume has depth in its extent. For stacks and cubes the slices are the layers
      // counted above, so the depth has to be 1.
      copy.imageExtent = {e.width, e.height, u.info.imageType == VK_IMAGE_TYPE_3D ? e.depth : 1};
      copies.push_back(copy);
    }
    vk_.vkCmdCopyBufferToImage(cmd_, staging_.buffer, u.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               uint32_t(copies.size()), copies.data());
    // Waits on behalf of both shader stages, since the vertex shader may sample textures as well.
    transition(u.image, u.info, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
               VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
               VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }
}

void DrawJob::recordDraw() {
  std::vector<VkClearValue> clears;
  // Clear values are matched by attachment number, so unwritten targets get none and depth comes
  // last, as in createRenderPass.
  for (uint32_t n = 0; n < 4; ++n) {
    if (!(targets_ & (1u << n))) continue;
    VkClearValue clear{};
    for (int i = 0; i < 4; ++i) clear.color.float32[i] = scene_.clearColor[i];
    clears.push_back(clear);
  }
  VkClearValue depthClear{};
  // The stencil starts at 0, so a nonzero value after the draw means that a fragment passed there.
  depthClear.depthStencil = {scene_.clearDepth, 0};
  clears.push_back(depthClear);
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  begin.renderPass = pipeline_->renderPass;
  begin.framebuffer = framebuffer_;
  begin.renderArea = {{0, 0}, {size_.width, size_.height}};
  begin.clearValueCount = uint32_t(clears.size());
  begin.pClearValues = clears.data();
  vk_.vkCmdBeginRenderPass(cmd_, &begin, VK_SUBPASS_CONTENTS_INLINE);
  vk_.vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_->pipeline);
  vk_.vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_->pipeline, 0, kSetCount, sets_.data(), 0,
                              nullptr);
  const Viewport& v = viewport_;
  VkViewport viewport{v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth};
  // The pipeline holds no viewport or scissor of its own, so both must be set before the draw
  // command.
  vk_.vkCmdSetViewport(cmd_, 0, 1, &viewport);
  // The scissor is the whole frame even when the scene's viewport is smaller.
  VkRect2D scissor{{0, 0}, {size_.width, size_.height}};
  vk_.vkCmdSetScissor(cmd_, 0, 1, &scissor);
  if (!scene_.indices.empty()) {
    vk_.vkCmdBindIndexBuffer(cmd_, indices_.buffer, 0, VK_INDEX_TYPE_UINT32);
    vk_.vkCmdDrawIndexed(cmd_, uint32_t(scene_.indices.size()), 1, 0, 0, 0);
  } else {
    vk_.vkCmdDraw(cmd_, scene_.vertexCount, 1, 0, 0);
  }
  vk_.vkCmdEndRenderPass(cmd_);
}

// The targets into the read-back buffer, visible to the host once done.
void DrawJob::recordReadBack() {
  // Each copy takes a single aspect, so depth and stencil need one each. No layout change is
  // recorded first, because the render pass ends with the targets in the transfer source layout
  // and its dependency orders the copies after the writes.
  auto copyOut = [&](VkImage image, VkImageAspectFlags aspect, VkDeviceSize offset) {
    VkBufferImageCopy copy{};
    copy.bufferOffset = offset;
    copy.imageSubresource = {aspect, 0, 0, 1};
    copy.imageExtent = {size_.width, size_.height, 1};
    vk_.vkCmdCopyImageToBuffer(cmd_, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readBack_.buffer, 1, &copy);
  };
  for (uint32_t n = 0; n < 4; ++n)
    if (targets_ & (1u << n)) copyOut(colorImages_[n], VK_IMAGE_ASPECT_COLOR_BIT, colorOffsets_[n]);
  copyOut(depthImage_, VK_IMAGE_ASPECT_DEPTH_BIT, depthOffset_);
  if (hasStencil()) copyOut(depthImage_, VK_IMAGE_ASPECT_STENCIL_BIT, stencilOffset_);
  // The fence tells the host that the copies have finished; this barrier is what makes their bytes
  // visible to its reads.
  VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vk_.vkCmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr,
                           0, nullptr);
}

// One command buffer: the uploads, the draw, the copies back.
void DrawJob::recordCommands() {
  if (failed()) return;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  poolInfo.queueFamilyIndex = c_.queueFamily();
  if (!check("vkCreateCommandPool", vk_.vkCreateCommandPool(device_, &poolInfo, nullptr, &pool))) return;
  own(objects_, pool, vk_.vkDestroyCommandPool);
  VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  info.commandPool = pool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  if (!check("vkAllocateCommandBuffers", vk_.vkAllocateCommandBuffers(device_, &info, &cmd_))) return;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (!check("vkBeginCommandBuffer", vk_.vkBeginCommandBuffer(cmd_, &begin))) return;
  // The textures must be in their shader-readable layout before the render pass starts, and
  // transfers cannot be recorded inside it, so uploads and read-back stand on either side of the
  // draw.
  recordUploads();
  recordDraw();
  recordReadBack();
  // The recording commands return no result, so a problem met while recording shows up here.
  check("vkEndCommandBuffer", vk_.vkEndCommandBuffer(cmd_));
}

void DrawJob::submitAndWait() {
  if (failed()) return;
  // Starts unsignalled and is signalled when the one submission completes. If the wait fails or
  // runs out, the device is idled before the job goes on to destroy its objects.
  VkFence fence = VK_NULL_HANDLE;
  VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (!check("vkCreateFence", vk_.vkCreateFence(device_, &fenceInfo, nullptr, &fence))) return;
  own(objects_, fence, vk_.vkDestroyFence);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd_;
  // A failed submission leaves no work pending, so returning without a wait is enough.
  if (!check("vkQueueSubmit", vk_.vkQueueSubmit(c_.device().queue, 1, &submit, fence))) return;
  // Nothing may be destroyed while the device still uses it.
  if (!check("vkWaitForFences", vk_.vkWaitForFences(device_, 1, &fence, VK_TRUE, kFinishTimeoutNs)))
    vk_.vkDeviceWaitIdle(device_);
}

// The targets as the frame holds them, or the first failure.
DrawResult DrawJob::result() {
  // Reads the mapped buffer directly, so it is correct only after submitAndWait. The pixels are
  // copied out because the buffer goes away with the job.
  DrawResult result;
  if (failed()) {
    result.error = error_;
    return result;
  }
  Frame& frame = result.frame;
  frame.width = size_.width;
  frame.height = size_.height;
  frame.targets = targets_;
  const size_t pixels = size_t(size_.width) * size_.height;
  for (uint32_t n = 0; n < 4; ++n) {
    // A target the shader does not write keeps an empty vector.
    if (!(targets_ & (1u << n))) continue;
    frame.colors[n].resize(pixels * 4);
    std::memcpy(frame.colors[n].data(), readBack_.bytes + colorOffsets_[n], pixels * 16);
  }
  frame.depth.resize(pixels);
  std::memcpy(frame.depth.data(), readBack_.bytes + depthOffset_, pixels * 4);
  frame.coverageCounted = hasStencil();
  if (frame.coverageCounted) {
    const uint8_t* stencil = readBack_.bytes + stencilOffset_;
    // One stencil byte a pixel, so a pixel counts once however many fragments landed on it.
    frame.coveredPixels = uint64_t(std::count_if(stencil, stencil + pixels, [](uint8_t s) { return s != 0; }));
  }
  result.ok = true;
  return result;
}

}  // namespace

Renderer::Renderer(VulkanContext& context) : context_(context), caches_(std::make_unique<Caches>()) {}

Renderer::~Renderer() {
  // The cached objects may go only once the device has stopped using them, and their destroyers
  // need the device, so the context must outlive the renderer.
  context_.vk().vkDeviceWaitIdle(context_.device().device);
  caches_.reset();
}

DrawResult Renderer::draw(const ShaderPair& pair, const Scene& scene, FrameSize size) {
  // A local object: its destructor frees everything made for this draw after result() has copied
  // the pixels, on failure too.
  DrawJob job(context_, *caches_, pair, scene, size);
  job.checkRequest();      // the pair, the scene and the frame, before anything is made
  job.decideBindings();    // what goes where on this device, or why it cannot draw the pair right
  job.preparePipeline();   // the layout and the pipeline, kept for later draws of the pair
  job.uploadBuffers();     // constants, vertex data, indices
  job.uploadTextures();    // every level of every texture, and stand-ins for unused elements
  job.createSamplers();
  job.createTargets();     // colour, depth and stencil targets, the framebuffer, the read-back buffer
  job.writeDescriptors();
  job.recordCommands();    // uploads, the draw, the copies back
  job.submitAndWait();
  return job.result();
}

}  // namespace quillwork::host
