/*
 * Carries the backend-independent half of a graphics device: it pairs virtual factories with the
 * initialization of what they return, caches samplers and barriers by their description, and
 * bounds-checks buffer/texture copies before handing them to the unchecked virtual copy.
 * initialize() runs the backend's doInit and then fills in a default queue, query pool and command
 * buffer when the backend set no queue. destroy() empties the caches before the backend's
 * doDestroy, and the destructor drops the references initialize() took. DefaultResource sits on
 * top, using the same create wrappers and the unchecked copy to build small white textures and a
 * buffer.
 */
#include "kestrel/gfx/base/GFXDevice.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXPipelineLayout.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXQueryPool.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace ks::gfx {

// Set by each constructor, so the newest device wins. The destructor resets it only when it still
// points at the device being destroyed, which lets a wrapped device die without unhooking its
// wrapper.
Device* Device::instance = nullptr;

namespace {

// Second half of the create wrappers: takes the raw object a factory returned and initializes it
// with its record. A null object is logged under `kind` and passed on as null, so callers need
// just one null check.
template <typename Object, typename Info>
Object* initialized(Object* object, const Info& info, const char* kind) {
    KS_FAIL_IF(object == nullptr, nullptr, "Device could not create a %s", kind);
    object->initialize(info);
    return object;
}

// Info and Object are named explicitly at the call sites because Object cannot be deduced; Map and
// Factory are deduced. The whole record is the key, so two requests share an object exactly when
// their records compare equal.
template <typename Info, typename Object, typename Map, typename Factory>
Object* cachedLookup(Map& cache, const Info& info, Factory&& create) {
    const auto found = cache.find(info);
    if (found != cache.end()) return found->second;
    Object* object = create(info);
    cache.emplace(info, object); // a null result is kept too: the factory is asked once
    return object;
}

// Deleting a null entry is harmless, which matters because cachedLookup stores failed creations as
// null. The map is cleared afterwards so that a second call finds nothing to delete twice.
template <typename Map>
void deleteAll(Map& cache) {
    for (auto& entry : cache) delete entry.second;
    cache.clear();
}

} // namespace

Device::Device() {
    instance = this;
    addRef(); // the device holds itself; its owner deletes it after destroy()
    _samplers.max_load_factor(1.0F);
    _generalBarriers.max_load_factor(1.0F);
    _textureBarriers.max_load_factor(1.0F);
    _bufferBarriers.max_load_factor(1.0F);
}

// Releases the references initialize() took. After destroyDefaultObjects() both pointers are null
// and the releases are skipped.
Device::~Device() {
    if (_cmdBuff != nullptr) _cmdBuff->release();
    if (_queue != nullptr) _queue->release();
    clearCaches(); // owners that skipped destroy() still get the cached objects freed
    if (instance == this) instance = nullptr;
}

bool Device::initialize(const DeviceInfo& info) {
    // Stored before doInit so that the backend can already read the mapping while it sets itself
    // up.
    _bindingMappingInfo = info.bindingMappingInfo;
    const bool result = doInit(info);
    // Every back end starts with one graphics queue, one occlusion query pool and one primary
    // command buffer; the agent wraps its actor's instead, which it set in doInit.
    if (result && _queue == nullptr) {
        // The queue has to exist before the command buffer, whose record points at it. A queue
        // already set by doInit suppresses the creation of all three defaults, not just the queue.
        _queue = createQueue(QueueInfo{QueueType::GRAPHICS});
        QueryPoolInfo queryPoolInfo;
        queryPoolInfo.type = QueryType::OCCLUSION;
        queryPoolInfo.maxQueryObjects = 32767;
        queryPoolInfo.forceWait = true;
        _queryPool = createQueryPool(queryPoolInfo);
        CommandBufferInfo cmdBuffInfo;
        cmdBuffInfo.queue = _queue;
        cmdBuffInfo.type = CommandBufferType::PRIMARY;
        _cmdBuff = createCommandBuffer(cmdBuffInfo);
    }
    // These references are taken whether the objects were made here or set by doInit, and they are
    // balanced in the destructor.
    if (_cmdBuff != nullptr) _cmdBuff->addRef();
    if (_queue != nullptr) _queue->addRef();
    return result;
}

// Deletes the objects outright rather than releasing them. Each pointer is nulled after its
// delete, so a repeated call does nothing and the destructor does not touch freed memory.
void Device::destroyDefaultObjects() {
    if (_queryPool != nullptr) {
        _queryPool->destroy();
        delete _queryPool;
        _queryPool = nullptr;
    }
    if (_queue != nullptr) {
        _queue->destroy();
        delete _queue;
        _queue = nullptr;
    }
    if (_cmdBuff != nullptr) {
        _cmdBuff->destroy();
        delete _cmdBuff;
        _cmdBuff = nullptr;
    }
}

// The cached samplers and barriers go first, while the backend that made them is still up;
// doDestroy may tear down what their destructors rely on.
void Device::destroy() {
    clearCaches();
    doDestroy();
}

MemoryStatus Device::loadMemoryStatus() const {
    MemoryStatus status;
    // std::atomic_ref needs a non-const object here, hence the cast; the status is only read. Each
    // field is loaded separately with relaxed order, so neither value is torn, but the two may
    // come from different stores.
    auto& current = const_cast<MemoryStatus&>(_memoryStatus);
    status.bufferSize =
        std::atomic_ref<uint32_t>(current.bufferSize).load(std::memory_order_relaxed);
    status.textureSize =
        std::atomic_ref<uint32_t>(current.textureSize).load(std::memory_order_relaxed);
    return status;
}

void Device::storeMemoryStatus(const MemoryStatus& status) {
    std::atomic_ref<uint32_t>(_memoryStatus.bufferSize)
        .store(status.bufferSize, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(_memoryStatus.textureSize)
        .store(status.textureSize, std::memory_order_relaxed);
}

// Every pointer handed out by getSampler and the barrier getters dangles after this, so callers
// must have stopped using them.
void Device::clearCaches() {
    deleteAll(_samplers);
    deleteAll(_generalBarriers);
    deleteAll(_textureBarriers);
    deleteAll(_bufferBarriers);
}

namespace {

// Bytes of `rows` block rows of `width` texels, in 64 bits: script extents never wrap.
uint64_t rowBytes(Format format, uint64_t width) {
    const FormatInfo& info = getFormatInfo(format);
    // Uncompressed formats are sized per texel: 5 texels of RGBA8 take 5 * 4 = 20 bytes.
    if (!info.isCompressed) return width * info.size;
    // The lower bound of 1 keeps the division below from dividing by zero if a format reports no
    // alignment.
    const uint64_t blockWidth = std::max(formatAlignment(format).width, 1U);
    // Rounds up to whole blocks, since a partly covered block is still stored in full. With
    // 4-texel blocks, 5 texels give (5 + 3) / 4 = 2 blocks.
    return (width + blockWidth - 1) / blockWidth * formatSize(format, 1, 1, 1);
}

uint64_t blockRows(Format format, uint64_t height) {
    // Counts rows of blocks, not of texels: with blocks 4 high, a height of 6 gives (6 + 3) / 4 =
    // 2 rows. A block height of 1 returns the height unchanged.
    const uint64_t blockHeight = std::max(formatAlignment(format).height, 1U);
    return (height + blockHeight - 1) / blockHeight;
}

// The last buffer byte one layer of an upload region reads, plus one.
uint64_t uploadEnd(Format format, const BufferTextureCopy& region) {
    const Extent& extent = region.texExtent;
    // A stride or height of zero means the buffer is packed to the region's own extent; otherwise
    // they describe a larger image in the buffer that the region is cut from.
    const uint32_t rowLength = region.buffStride != 0 ? region.buffStride : extent.width;
    const uint32_t imageHeight = region.buffTexHeight != 0 ? region.buffTexHeight : extent.height;
    const uint64_t rowPitch = rowBytes(format, rowLength);
    const uint64_t slicePitch = rowPitch * blockRows(format, imageHeight);
    // Sums the full slices before the last one, the full rows before the last row, and then just
    // the bytes the last row uses, so padding after the final row is not demanded. For a 2 x 2 x 2
    // RGBA8 region with stride 4 at offset 0, the row pitch is 16 and the slice pitch 32, giving
    // 32 + 16 + 8 = 56. The extent must not be empty: the unsigned subtractions would wrap at
    // zero, so callers filter with isEmpty first.
    return uint64_t{region.buffOffset} + (extent.depth - 1) * slicePitch +
           (blockRows(format, extent.height) - 1) * rowPitch + rowBytes(format, extent.width);
}

// A read-back fills region i into buffer i: tightly packed (Metal) or by the region's buffer
// layout, as an upload reads it; the bound covers both.
uint64_t readBackEnd(Format format, const BufferTextureCopy& region) {
    const Extent& extent = region.texExtent;
    const uint64_t packed =
        rowBytes(format, extent.width) * blockRows(format, extent.height) * extent.depth;
    // Either layout can be the larger. For 4 x 4 RGBA8 the packed size is 64 bytes; a stride of 8
    // raises the other bound to 3 * 32 + 16 = 112, while a stride of 2 lowers it to 3 * 8 + 16 =
    // 40 and the packed size decides.
    return std::max(packed, uploadEnd(format, region));
}

bool checkCopyCommon(const char* what, const uint32_t* bufferSizes, uint32_t bufferCount,
                     const Texture* texture, const BufferTextureCopy* regions, uint32_t count) {
    // A null size array is accepted only with a buffer count of zero; the callers' own count
    // checks then refuse any copy that would need an entry from it.
    KS_FAIL_IF(bufferSizes == nullptr && bufferCount > 0, false, "%s refused: no buffer sizes",
               what);
    KS_FAIL_IF(texture == nullptr, false, "%s refused: no texture", what);
    KS_FAIL_IF(count > 0 && regions == nullptr, false, "%s refused: no regions", what);
    return true;
}

// A view may reinterpret its texture in another format, so sizes are computed from the view's
// format when there is one.
Format copyFormat(const Texture* texture) {
    return texture->isTextureView() ? texture->getViewInfo().format : texture->getFormat();
}

// Backends without three-component storage (Metal) keep RGB8 and RGB32F as RGBA and read them
// back as RGBA: a read-back is bounded by the four-component size.
Format readBackFormat(Format format) {
    // For example, a row of 5 RGB8 texels is bounded at 20 bytes instead of 15. Uploads do not
    // pass through here and keep the three-component size.
    if (format == Format::RGB8) return Format::RGBA8;
    if (format == Format::RGB32F) return Format::RGBA32F;
    return format;
}

bool isEmpty(const Extent& extent) {
    return extent.width == 0 || extent.height == 0 || extent.depth == 0;
}

} // namespace

// Buffers are consumed one per layer, running on across regions: regions of 2 and 3 layers use
// buffers 0 to 1 and 2 to 4. The loops only inspect, so a failure in the last region still refuses
// the copy before anything is moved.
bool checkBufferTextureCopy(const char* what, const void* const* buffers,
                            const uint32_t* bufferSizes, uint32_t bufferCount,
                            const Texture* texture, const BufferTextureCopy* regions,
                            uint32_t count) {
    if (!checkCopyCommon(what, bufferSizes, bufferCount, texture, regions, count)) return false;
    const Format format = copyFormat(texture);
    uint64_t layers = 0;
    // Summed in 64 bits so that large 32-bit layer counts cannot wrap to a small total and slip
    // under the buffer count.
    for (uint32_t r = 0; r < count; ++r) layers += regions[r].texSubres.layerCount;
    // Must precede the loop below, which indexes `buffers` and `bufferSizes` by layer without a
    // further range check.
    KS_FAIL_IF(layers > bufferCount, false, "%s refused: %llu layers but %u buffers", what,
               static_cast<unsigned long long>(layers), bufferCount);
    KS_FAIL_IF(layers > 0 && buffers == nullptr, false, "%s refused: no buffers", what);
    uint64_t layer = 0;
    for (uint32_t r = 0; r < count; ++r) {
        const BufferTextureCopy& region = regions[r];
        const bool copies = !isEmpty(region.texExtent);
        // `layer` advances in the loop header, so the layers of an empty region still use up their
        // buffer slots and later regions keep their pairing. Those skipped slots may hold null.
        for (uint32_t l = 0; l < region.texSubres.layerCount; ++l, ++layer) {
            if (!copies) continue;
            KS_FAIL_IF(buffers[layer] == nullptr, false, "%s refused: buffer %llu is null", what,
                       static_cast<unsigned long long>(layer));
            const uint64_t end = uploadEnd(format, region);
            KS_FAIL_IF(end > bufferSizes[layer], false,
                       "%s refused: region %u reads %llu bytes of buffer %llu of %u bytes", what, r,
                       static_cast<unsigned long long>(end), static_cast<unsigned long long>(layer),
                       bufferSizes[layer]);
        }
    }
    return true;
}

// Pairs region r with buffer r, unlike the upload check, which takes one buffer per layer.
// layerCount therefore plays no part in the count or in the bound.
bool checkTextureBufferCopy(const char* what, const void* const* buffers,
                            const uint32_t* bufferSizes, uint32_t bufferCount,
                            const Texture* texture, const BufferTextureCopy* regions,
                            uint32_t count) {
    if (!checkCopyCommon(what, bufferSizes, bufferCount, texture, regions, count)) return false;
    KS_FAIL_IF(count > bufferCount, false, "%s refused: %u regions but %u buffers", what, count,
               bufferCount);
    KS_FAIL_IF(count > 0 && buffers == nullptr, false, "%s refused: no buffers", what);
    const Format format = readBackFormat(copyFormat(texture));
    for (uint32_t r = 0; r < count; ++r) {
        // An empty region writes nothing, so its buffer may be null, but it still occupies its
        // index.
        if (isEmpty(regions[r].texExtent)) continue;
        KS_FAIL_IF(buffers[r] == nullptr, false, "%s refused: buffer %u is null", what, r);
        const uint64_t end = readBackEnd(format, regions[r]);
        KS_FAIL_IF(end > bufferSizes[r], false,
                   "%s refused: region %u writes %llu bytes into buffer %u of %u bytes", what, r,
                   static_cast<unsigned long long>(end), r, bufferSizes[r]);
    }
    return true;
}

bool Device::copyBuffersToTexture(const uint8_t* const* buffers, const uint32_t* bufferSizes,
                                  uint32_t bufferCount, Texture* dst,
                                  const BufferTextureCopy* regions, uint32_t count) {
    // The cast is needed because C++ has no implicit conversion from pointers to byte pointers to
    // pointers to void pointers. The check only compares these pointers with null.
    if (!checkBufferTextureCopy("copyBuffersToTexture",
                                reinterpret_cast<const void* const*>(buffers), bufferSizes,
                                bufferCount, dst, regions, count)) {
        return false;
    }
    // Without sizes this resolves to the four-argument virtual overload, the backend's unchecked
    // copy. It trusts its regions, so it must stay behind the check.
    copyBuffersToTexture(buffers, dst, regions, count);
    return true;
}

bool Device::copyTextureToBuffers(Texture* src, uint8_t* const* buffers,
                                  const uint32_t* bufferSizes, uint32_t bufferCount,
                                  const BufferTextureCopy* regions, uint32_t count) {
    if (!checkTextureBufferCopy("copyTextureToBuffers",
                                reinterpret_cast<const void* const*>(buffers), bufferSizes,
                                bufferCount, src, regions, count)) {
        return false;
    }
    // As with the upload, the overload without sizes is the backend's own copy, reached only once
    // each region is known to fit.
    copyTextureToBuffers(src, buffers, regions, count);
    return true;
}

Sampler* Device::getSampler(const SamplerInfo& info) {
    return cachedLookup<SamplerInfo, Sampler>(_samplers, info, [this](const SamplerInfo& i) {
        Sampler* sampler = createSampler(i);
        // Marks the sampler as belonging to the cache, which deletes it in clearCaches(). A
        // sampler obtained from createSampler directly does not get the mark here.
        if (sampler != nullptr) sampler->_deviceOwned = true;
        return sampler;
    });
}

// Keeps one barrier per distinct record, made through the virtual factory so that a backend can
// supply its own type. The caller must not delete the result.
GeneralBarrier* Device::getGeneralBarrier(const GeneralBarrierInfo& info) {
    return cachedLookup<GeneralBarrierInfo, GeneralBarrier>(
        _generalBarriers, info,
        [this](const GeneralBarrierInfo& i) { return createGeneralBarrier(i); });
}

TextureBarrier* Device::getTextureBarrier(const TextureBarrierInfo& info) {
    return cachedLookup<TextureBarrierInfo, TextureBarrier>(
        _textureBarriers, info,
        [this](const TextureBarrierInfo& i) { return createTextureBarrier(i); });
}

BufferBarrier* Device::getBufferBarrier(const BufferBarrierInfo& info) {
    return cachedLookup<BufferBarrierInfo, BufferBarrier>(
        _bufferBarriers, info,
        [this](const BufferBarrierInfo& i) { return createBufferBarrier(i); });
}

// Base factory for backends that need no sampler type of their own. The nothrow form returns null
// when memory runs out, which getSampler checks before touching the object.
Sampler* Device::createSampler(const SamplerInfo& info) { return new (std::nothrow) Sampler(info); }

GeneralBarrier* Device::createGeneralBarrier(const GeneralBarrierInfo& info) {
    return new (std::nothrow) GeneralBarrier(info);
}

TextureBarrier* Device::createTextureBarrier(const TextureBarrierInfo& info) {
    return new (std::nothrow) TextureBarrier(info);
}

BufferBarrier* Device::createBufferBarrier(const BufferBarrierInfo& info) {
    return new (std::nothrow) BufferBarrier(info);
}

// The two-argument overload is the virtual factory; this wrapper passes false for hasAgent and
// then initializes the result.
CommandBuffer* Device::createCommandBuffer(const CommandBufferInfo& info) {
    return initialized(createCommandBuffer(info, false), info, "command buffer");
}

Queue* Device::createQueue(const QueueInfo& info) {
    return initialized(createQueue(), info, "queue");
}

QueryPool* Device::createQueryPool(const QueryPoolInfo& info) {
    return initialized(createQueryPool(), info, "query pool");
}

Swapchain* Device::createSwapchain(const SwapchainInfo& info) {
    Swapchain* swapchain = initialized(createSwapchain(), info, "swapchain");
    // Listed only after a successful allocation, so getSwapchains() holds no null from here. The
    // list does not own its entries: forgetSwapchain has to run before one is deleted, or the list
    // keeps a dangling pointer.
    if (swapchain != nullptr) _swapchains.push_back(swapchain);
    return swapchain;
}

// Compares addresses without dereferencing the argument.
void Device::forgetSwapchain(const Swapchain* swapchain) {
    const auto it = std::find(_swapchains.begin(), _swapchains.end(), swapchain);
    if (it != _swapchains.end()) _swapchains.erase(it);
}

Buffer* Device::createBuffer(const BufferInfo& info) {
    // Refuses an unsuitable size before any object is allocated. The view overload below has no
    // such test.
    if (!Buffer::fitsDevice(info.size, "Buffer")) return nullptr;
    return initialized(createBuffer(), info, "buffer");
}

Buffer* Device::createBuffer(const BufferViewInfo& info) {
    return initialized(createBuffer(), info, "buffer view");
}

Texture* Device::createTexture(const TextureInfo& info) {
    // Tests the whole record first, so a refused texture returns null without the factory being
    // called.
    if (!Texture::fitsDevice(info)) return nullptr;
    return initialized(createTexture(), info, "texture");
}

Texture* Device::createTexture(const TextureViewInfo& info) {
    return initialized(createTexture(), info, "texture view");
}

Shader* Device::createShader(const ShaderInfo& info) {
    return initialized(createShader(), info, "shader");
}

InputAssembler* Device::createInputAssembler(const InputAssemblerInfo& info) {
    return initialized(createInputAssembler(), info, "input assembler");
}

RenderPass* Device::createRenderPass(const RenderPassInfo& info) {
    return initialized(createRenderPass(), info, "render pass");
}

Framebuffer* Device::createFramebuffer(const FramebufferInfo& info) {
    return initialized(createFramebuffer(), info, "framebuffer");
}

DescriptorSet* Device::createDescriptorSet(const DescriptorSetInfo& info) {
    return initialized(createDescriptorSet(), info, "descriptor set");
}

DescriptorSetLayout* Device::createDescriptorSetLayout(const DescriptorSetLayoutInfo& info) {
    return initialized(createDescriptorSetLayout(), info, "descriptor set layout");
}

PipelineLayout* Device::createPipelineLayout(const PipelineLayoutInfo& info) {
    return initialized(createPipelineLayout(), info, "pipeline layout");
}

PipelineState* Device::createPipelineState(const PipelineStateInfo& info) {
    return initialized(createPipelineState(), info, "pipeline state");
}

bool Device::hasFeature(Feature feature) const {
    const uint32_t index = toNumber(feature);
    // The range test comes first and short-circuits, so a number outside the enum, for instance
    // one cast from a script value, reads as an unsupported feature instead of indexing past the
    // array.
    return index < FEATURE_COUNT && _features[index];
}

FormatFeatureBit Device::getFormatFeatures(Format format) const {
    const uint32_t index = toNumber(format);
    // An out-of-range format reports no features, for the same reason as in hasFeature.
    return index < FORMAT_COUNT ? _formatFeatures[index] : FormatFeatureBit::NONE;
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr TextureUsageBit DEFAULT_TEXTURE_USAGE =
    TextureUsageBit::TRANSFER_DST | TextureUsageBit::SAMPLED | TextureUsageBit::STORAGE;
constexpr uint32_t DEFAULT_SOURCE_BYTES = 64; // covers the largest upload, 2 x 2 x 2 RGBA8

// Makes a 2 x 2 RGBA8 texture with a single mip level and fills its first `uploads` layers from
// the same bytes. `source` must hold 2 * 2 * depth * 4 bytes, which is 32 at the largest depth
// used here.
IntrusivePtr<Texture> makeDefaultTexture(Device* device, TextureType type, uint32_t depth,
                                         uint32_t layerCount, uint32_t uploads,
                                         const uint8_t* source) {
    TextureInfo info;
    info.type = type;
    info.usage = DEFAULT_TEXTURE_USAGE;
    info.format = Format::RGBA8;
    info.width = 2;
    info.height = 2;
    info.depth = depth;
    info.layerCount = layerCount;
    info.levelCount = 1;
    IntrusivePtr<Texture> texture = device->createTexture(info);
    // Returns the empty pointer, so a texture that could not be made simply shows up as null in
    // getTexture.
    if (!texture) return texture;

    for (uint32_t layer = 0; layer < uploads; ++layer) {
        BufferTextureCopy region;
        region.texExtent = {2, 2, depth};
        region.texSubres.mipLevel = 0;
        region.texSubres.baseArrayLayer = layer;
        region.texSubres.layerCount = 1;
        // One region with one layer consumes exactly one buffer, so the address of the single
        // `source` pointer serves as the buffer array. This is the unchecked overload; the sizes
        // are fixed by this function and its callers.
        device->copyBuffersToTexture(&source, texture.get(), &region, 1);
    }
    return texture;
}

} // namespace

DefaultResource::DefaultResource(Device* device) {
    // With no device the constructor returns early and every getter gives null.
    KS_FAIL_IF(device == nullptr, , "DefaultResource needs a device");
    // Local to the constructor and freed when it returns, so each copy must have finished with
    // these bytes by then.
    std::vector<uint8_t> source(DEFAULT_SOURCE_BYTES, 0xFF); // opaque white
    const DeviceCaps& caps = device->getCapabilities();

    // The textures are 2 texels wide, so each group is skipped when the device's matching limit is
    // below 2, leaving its pointers null.
    if (caps.maxTextureSize >= 2) {
        _texture2D = makeDefaultTexture(device, TextureType::TEX2D, 1, 1, 1, source.data());
        // A cube is six array layers, one per face, and each face gets its own upload.
        _textureCube = makeDefaultTexture(device, TextureType::CUBE, 1, 6, 6, source.data());
    }
    if (caps.max3DTextureSize >= 2) {
        _texture3D = makeDefaultTexture(device, TextureType::TEX3D, 2, 1, 1, source.data());
    }
    if (caps.maxArrayTextureLayers >= 2) {
        _texture2DArray =
            makeDefaultTexture(device, TextureType::TEX2D_ARRAY, 1, 2, 2, source.data());
    }

    BufferInfo info;
    info.usage = BufferUsageBit::TRANSFER_SRC | BufferUsageBit::TRANSFER_DST |
                 BufferUsageBit::VERTEX | BufferUsageBit::STORAGE | BufferUsageBit::INDIRECT;
    info.memUsage = MemoryUsageBit::DEVICE | MemoryUsageBit::HOST;
    // Size and stride are equal, so the buffer holds a single element. Unlike the textures, it is
    // requested whatever the capabilities say, and nothing is uploaded to it here.
    info.size = 20;
    info.stride = 20;
    _buffer = device->createBuffer(info);
}

// Defaulted here rather than in the header, where Texture and Buffer may be incomplete types; the
// intrusive pointers drop their references.
DefaultResource::~DefaultResource() = default;

// Returns a borrowed pointer that stays owned by this object, so a caller that outlives it must
// take its own reference.
Texture* DefaultResource::getTexture(TextureType type) const {
    switch (type) {
    case TextureType::TEX2D: return _texture2D.get();
    case TextureType::CUBE: return _textureCube.get();
    case TextureType::TEX3D: return _texture3D.get();
    case TextureType::TEX2D_ARRAY: return _texture2DArray.get();
    default: return nullptr;
    }
}

Buffer* DefaultResource::getBuffer() const { return _buffer.get(); }

} // namespace ks::gfx
