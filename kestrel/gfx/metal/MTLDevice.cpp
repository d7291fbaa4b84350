/*
 * Brings up the Metal device, fills in its capabilities and format table, and runs the frame
 * cycle. acquire() fetches drawables and zeroes the draw counters; present() saves the counters,
 * advances the frame index and commits a command buffer that shows the drawables. That buffer's
 * completion handler runs on Metal's thread and recycles the frame's staging pool and deferred
 * releases before it gives the frame slot back. A count of unfinished handlers, guarded by
 * _presentMutex, lets teardown wait before it frees what they use. Transfers go through the
 * default command buffer.
 */
#include "kestrel/gfx/metal/MTLDevice.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/metal/MTLBuffer.h"
#include "kestrel/gfx/metal/MTLCommandBuffer.h"
#include "kestrel/gfx/metal/MTLDescriptorSet.h"
#include "kestrel/gfx/metal/MTLDescriptorSetLayout.h"
#include "kestrel/gfx/metal/MTLFramebuffer.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/metal/MTLInputAssembler.h"
#include "kestrel/gfx/metal/MTLPipelineLayout.h"
#include "kestrel/gfx/metal/MTLPipelineState.h"
#include "kestrel/gfx/metal/MTLQueryPool.h"
#include "kestrel/gfx/metal/MTLQueue.h"
#include "kestrel/gfx/metal/MTLRenderPass.h"
#include "kestrel/gfx/metal/MTLShader.h"
#include "kestrel/gfx/metal/MTLSwapchain.h"
#include "kestrel/gfx/metal/MTLTexture.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/quartzcore/Layer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>

namespace ks::gfx {

KSMTLDevice* KSMTLDevice::mtlInstance = nullptr;

namespace {

// These masks are raw numbers, so they depend on the bit values of FormatFeatureBit; renumbering
// that enum would change what the formats report.
constexpr FormatFeatureBit FEATURES_15 = FormatFeatureBit(15);
constexpr FormatFeatureBit FEATURES_11 = FormatFeatureBit(11);
constexpr FormatFeatureBit FEATURES_7 = FormatFeatureBit(7);
constexpr FormatFeatureBit FEATURES_6 = FormatFeatureBit(6);
constexpr FormatFeatureBit FEATURES_3 = FormatFeatureBit(3);

// doInit() ORs the vertex bit onto these after the other lists are applied. A format that no other
// list names, such as RGB32F, ends up with the vertex bit alone.
constexpr Format VERTEX_FORMATS[] = {
    Format::R8,       Format::R8SN,    Format::R8UI,    Format::R8I,      Format::R16F,
    Format::R16UI,    Format::R16I,    Format::R32F,    Format::R32UI,    Format::R32I,
    Format::RG8,      Format::RG8SN,   Format::RG8UI,   Format::RG8I,     Format::RG16F,
    Format::RG16UI,   Format::RG16I,   Format::RG32F,   Format::RG32UI,   Format::RG32I,
    Format::RGB8,     Format::RGB8SN,  Format::RGB8UI,  Format::RGB8I,    Format::RGB16F,
    Format::RGB16UI,  Format::RGB16I,  Format::RGB32F,  Format::RGB32UI,  Format::RGB32I,
    Format::RGBA8,    Format::RGBA8SN, Format::RGBA8UI, Format::RGBA8I,   Format::RGBA16F,
    Format::RGBA16UI, Format::RGBA16I, Format::RGBA32F, Format::RGBA32UI, Format::RGBA32I,
    Format::RGB10A2,
};

// Gives the vendor from the GPU name: "Apple M1" becomes "Apple", and a name without a blank is
// returned whole.
std::string firstWord(const std::string& name) {
    const size_t blank = name.find(' ');
    return blank == std::string::npos ? name : name.substr(0, blank);
}

} // namespace

KSMTLDevice::KSMTLDevice() {
    _deviceName = "Metal";
    _gfxAPI = API::METAL;
    _caps.supportQuery = true;
    mtlInstance = this;
}

KSMTLDevice::~KSMTLDevice() {
    // The constructor makes the newest device the instance, so an older device that is destroyed
    // later must not clear the pointer to its successor.
    if (mtlInstance == this) mtlInstance = nullptr;
    _mtlSwapchains.clear();
    _mtlSwapchains.shrink_to_fit();
}

bool KSMTLDevice::doInit(const DeviceInfo& /*info*/) {
    _currentFrameIndex = 0;
    _mtlDevice = mtl::CreateSystemDefaultDevice();
    // Without a GPU the engine takes the Empty device instead (DeviceManager::create).
    KS_FAIL_IF(!_mtlDevice, false, "KSMTLDevice: no Metal device");

    _renderer = _mtlDevice->name();
    _vendor = firstWord(_renderer);

    _mtlFeatureSet = MTLUtils::highestFeatureSet(*_mtlDevice);
    _version = std::to_string(_mtlFeatureSet);

    const uint32_t family = MTLUtils::gpuFamilyIndex(_mtlFeatureSet);
    _indirectDrawSupported = MTLUtils::isIndirectDrawSupported(family);
    _caps.maxVertexAttributes = MTLUtils::maxVertexAttributes(family);
    _caps.maxVertexUniformVectors = 256;
    _caps.maxFragmentUniformVectors = 256;
    _caps.maxTextureUnits = MTLUtils::maxTextureUnits(family);
    _caps.maxVertexTextureUnits = _caps.maxTextureUnits;
    _caps.maxColorRenderTargets = MTLUtils::maxColorRenderTargets(family);
    _caps.maxUniformBufferBindings = MTLUtils::maxUniformBufferBindings(family);
    _caps.maxTextureSize = MTLUtils::maxTextureSize(family);
    _caps.maxCubeMapTextureSize = MTLUtils::maxCubeMapTextureSize(family);
    _caps.uboOffsetAlignment = MTLUtils::minBufferOffsetAlignment(family);
    _caps.maxComputeWorkGroupInvocations = MTLUtils::maxThreadsPerGroup(family);
    // The Metal limit has 64 bits and the capability 32. Clamping makes a limit of 8 GiB read as
    // 4294967295, where a bare cast would give 0.
    _caps.maxBufferSize = static_cast<uint32_t>(
        std::min<uint64_t>(_mtlDevice->maxBufferLength(), std::numeric_limits<uint32_t>::max()));
    // Metal's clip space has depth from 0 to 1 and y pointing up, while its framebuffer
    // coordinates start at the top left with y pointing down.
    _caps.clipSpaceMinZ = 0.0F;
    _caps.screenSpaceSignY = -1.0F;
    _caps.clipSpaceSignY = 1.0F;
    _maxSamplerUnits = MTLUtils::maxSamplerUnits(family);
    _maxBufferBindingIndex = MTLUtils::maxBufferBindingIndex(family);
    _samplerCompareSupported = MTLUtils::isSamplerCompareSupported(family);

    // There is one pool per frame index, because a pool may be rewound only when the GPU has
    // finished the frame that filled it. A failed allocation leaves a null entry, which
    // gpuStagingBufferPool() passes on.
    for (auto*& pool : _gpuStagingBufferPools) {
        pool = new (std::nothrow) KSMTLGPUStagingBufferPool(_mtlDevice);
    }
    // The pool has to be owned by a shared_ptr, since its allocate() calls shared_from_this().
    _uploadPool = std::make_shared<KSMTLUploadBufferPool>(_mtlDevice);

    // Formats that nothing below names keep NONE. The set() helper assigns and does not merge, so
    // a later list would replace an earlier entry, and the vertex pass, which ORs its bit in, has
    // to come last.
    _formatFeatures.fill(FormatFeatureBit::NONE);
    const auto set = [this](std::initializer_list<Format> formats, FormatFeatureBit bits) {
        for (Format format : formats) _formatFeatures[toNumber(format)] = bits;
    };
    set({Format::R8, Format::R8SN, Format::RG8, Format::RG8SN, Format::R16F, Format::RG16F,
         Format::RGBA8, Format::BGRA8, Format::RGBA8SN, Format::RGBA16F},
        FEATURES_15);
    set({Format::R8UI, Format::RG8UI, Format::RGBA8UI, Format::R16UI, Format::RG16UI,
         Format::RGBA16UI, Format::R32F, Format::RG32F, Format::RGBA32F, Format::R32UI,
         Format::RG32UI, Format::RGBA32UI},
        FEATURES_11);
    set({Format::RGB10A2UI}, family >= 2 ? FEATURES_3 : FEATURES_11);
    set({Format::R11G11B10F, Format::RGB9E5}, FEATURES_3);
    set({Format::DEPTH, Format::DEPTH_STENCIL}, FEATURES_7);
    // This walks enum values with both ends included, so it relies on the ETC2 formats being
    // contiguous in Format; the PVRTC and ASTC loops rely on the same for theirs.
    for (uint32_t f = toNumber(Format::ETC2_RGB8); f <= toNumber(Format::ETC2_SRGB8_A8); ++f) {
        _formatFeatures[f] = FEATURES_6;
    }
    for (uint32_t f = toNumber(Format::PVRTC_RGB2); f <= toNumber(Format::PVRTC_RGBA4); ++f) {
        _formatFeatures[f] = FEATURES_6;
    }
    // On family 0 the ASTC entries stay at NONE.
    if (family >= 1) {
        for (uint32_t f = toNumber(Format::ASTC_RGBA_4X4); f <= toNumber(Format::ASTC_SRGBA_12X12);
             ++f) {
            _formatFeatures[f] = FEATURES_6;
        }
    }
    for (Format format : VERTEX_FORMATS) {
        _formatFeatures[toNumber(format)] |= FormatFeatureBit::VERTEX_ATTRIBUTE;
    }

    // Features start out as supported and the exceptions are set afterwards, so a new Feature
    // value is reported as available unless a line here says otherwise.
    _features.fill(true);
    _features[toNumber(Feature::SUBPASS_DEPTH_STENCIL_INPUT)] = false;
    _features[toNumber(Feature::MULTI_SAMPLE_RESOLVE_DEPTH_STENCIL)] =
        _mtlDevice->supportsFamily(1005) || _mtlDevice->supportsFamily(2002);

    // The collection pool is a singleton that outlives the device, so the callable looks the
    // device up each time and captures nothing. With no device it returns MAX_FRAMES_IN_FLIGHT,
    // which collect() takes to mean that the action runs at once.
    KSMTLGPUGarbageCollectionPool::getInstance()->initialize([]() -> uint8_t {
        const KSMTLDevice* device = KSMTLDevice::getInstance();
        return device != nullptr ? static_cast<uint8_t>(device->currentFrameIndex())
                                 : uint8_t{MAX_FRAMES_IN_FLIGHT};
    });

    KS_LOG_INFO("Metal Feature Set: %s", MTLUtils::featureSetName(_mtlFeatureSet));
    return true;
}

void KSMTLDevice::doDestroy() {
    // First every presented frame: their completions use the command buffer's semaphore, the
    // staging pools and this device. (Presents can outnumber submits, so the in-flight slots
    // alone do not tell.)
    waitForPresentedFrames();
    destroyDefaultObjects();

    // Comes after the default objects are destroyed, so that releases they may queue are run too.
    // The wait above has let the last completion finish, so no handler is left to clear these
    // rows.
    KSMTLGPUGarbageCollectionPool::getInstance()->flush();

    for (auto*& pool : _gpuStagingBufferPools) {
        delete pool;
        pool = nullptr;
    }
    _uploadPool.reset();

    MTLUtils::clearUtilCaches();
    KSMTLTexture::deleteDefaultTexture();
    KSMTLSampler::deleteDefaultSampler();
}

// ---- frame protocol ---------------------------------------------------------------------------

void KSMTLDevice::frameSync() {
    // The matching signalInFlight() comes from onFrameCompleted(), on Metal's thread.
    if (auto* cmdBuff = static_cast<KSMTLCommandBuffer*>(_cmdBuff)) cmdBuff->waitInFlight();
}

void KSMTLDevice::acquire(Swapchain* const* /*swapchains*/, uint32_t /*count*/) {
    // Every registered swapchain gets its drawable, whatever the caller named.
    for (KSMTLSwapchain* swapchain : _mtlSwapchains) swapchain->acquire();
    if (auto* queue = static_cast<KSMTLQueue*>(_queue)) {
        if (KSMTLGPUQueueObject* gpuQueue = queue->gpuQueueObject()) {
            // Counting starts again for the new frame; present() has copied the previous totals to
            // the device.
            gpuQueue->numDrawCalls = 0;
            gpuQueue->numInstances = 0;
            gpuQueue->numTriangles = 0;
        }
    }
}

void KSMTLDevice::present() {
    auto* queue = static_cast<KSMTLQueue*>(_queue);
    KSMTLGPUQueueObject* gpuQueue = queue != nullptr ? queue->gpuQueueObject() : nullptr;
    if (gpuQueue != nullptr) {
        _numDrawCalls = gpuQueue->numDrawCalls;
        _numInstances = gpuQueue->numInstances;
        _numTris = gpuQueue->numTriangles;
    }

    // The completion handler needs the index of the frame being presented, but the member moves on
    // here, so the old value is kept in a local. With three frames in flight the index runs 0, 1,
    // 2, 0.
    const uint32_t frameIndex = _currentFrameIndex;
    _currentFrameIndex = (frameIndex + 1) % MAX_FRAMES_IN_FLIGHT;

    std::vector<std::shared_ptr<ca::MetalDrawable>>& drawables = _presentDrawables;
    drawables.clear();
    for (KSMTLSwapchain* swapchain : _mtlSwapchains) {
        // A swapchain without a drawable adds nothing to the list. The list takes its own
        // reference before releaseDrawable(), so the drawable lives until it has been scheduled
        // for presentation.
        if (auto drawable = swapchain->currentDrawable()) drawables.push_back(std::move(drawable));
        swapchain->releaseDrawable();
    }

    // Without a command queue nothing can be presented. The list is a member, so it is emptied
    // here; otherwise it would hold the drawables until the next present.
    if (gpuQueue == nullptr || !gpuQueue->mtlCommandQueue) {
        drawables.clear();
        return;
    }
    // The completion gives the slot back and may run as soon as the buffer is committed, so the
    // handover comes before commit().
    if (auto* cmdBuff = static_cast<KSMTLCommandBuffer*>(_cmdBuff))
        cmdBuff->handFrameSlotToPresent();
    std::shared_ptr<mtl::CommandBuffer> commandBuffer = gpuQueue->mtlCommandQueue->commandBuffer();
    // Reserves this buffer's place in the queue's execution order ahead of buffers enqueued or
    // committed later.
    commandBuffer->enqueue();
    for (auto& drawable : drawables) {
        commandBuffer->presentDrawable(drawable);
        drawable.reset();
    }
    drawables.clear();
    {
        // Counted before commit(), since the handler may finish before present() returns. A
        // decrement that came first would wrap the unsigned count from 0 to 4294967295.
        std::lock_guard<std::mutex> lock(_presentMutex);
        ++_framesPresenting;
    }
    // Metal requires handlers to be added before the commit. This one captures a raw device
    // pointer, which stays valid because doDestroy() waits for the count to reach zero.
    commandBuffer->addCompletedHandler([this, frameIndex](mtl::CommandBuffer* /*buffer*/) {
        onFrameCompleted(frameIndex);
        // Last touch of the device: notified under the lock, so teardown cannot pass its wait
        // while this notify still runs.
        std::lock_guard<std::mutex> lock(_presentMutex);
        --_framesPresenting;
        _presentDone.notify_all();
    });
    commandBuffer->commit();
}

void KSMTLDevice::waitForPresentedFrames() {
    std::unique_lock<std::mutex> lock(_presentMutex);
    // The wait gives up the mutex while it sleeps, so handlers can decrement the count. It returns
    // at once when nothing is being presented.
    _presentDone.wait(lock, [this] { return _framesPresenting == 0; });
}

void KSMTLDevice::onFrameCompleted(uint32_t frameIndex) {
    if (frameIndex >= MAX_FRAMES_IN_FLIGHT) return;
    if (KSMTLGPUStagingBufferPool* pool = _gpuStagingBufferPools[frameIndex]) {
        // The GPU has finished this frame, so its staging memory can be handed out again and the
        // objects released during it can go.
        pool->reset();
        KSMTLGPUGarbageCollectionPool::getInstance()->clear(static_cast<uint8_t>(frameIndex));
    }
    // Last: the recording thread may reuse this row and pool once the slot is back.
    if (auto* cmdBuff = static_cast<KSMTLCommandBuffer*>(_cmdBuff)) cmdBuff->signalInFlight();
}

void KSMTLDevice::registerSwapchain(KSMTLSwapchain* swapchain) {
    // The pointer is not owned and duplicates are not filtered. Unregistering removes one entry
    // and ignores an unknown pointer, so a swapchain must unregister once per registration, before
    // it is deleted.
    _mtlSwapchains.push_back(swapchain);
}

void KSMTLDevice::unregisterSwapchain(KSMTLSwapchain* swapchain) {
    const auto found = std::find(_mtlSwapchains.begin(), _mtlSwapchains.end(), swapchain);
    if (found != _mtlSwapchains.end()) _mtlSwapchains.erase(found);
}

void KSMTLDevice::addBufferBytes(int64_t delta) {
    MemoryStatus status = loadMemoryStatus();
    // Signed 64-bit arithmetic lets a negative delta subtract: 1000 with a delta of -400 gives
    // 600. Load and store are separate steps, which is why callers must stay on one thread.
    status.bufferSize = static_cast<uint32_t>(int64_t{status.bufferSize} + delta);
    storeMemoryStatus(status);
}

void KSMTLDevice::addTextureBytes(int64_t delta) {
    MemoryStatus status = loadMemoryStatus();
    status.textureSize = static_cast<uint32_t>(int64_t{status.textureSize} + delta);
    storeMemoryStatus(status);
}

// ---- transfers, queries, limits ---------------------------------------------------------------

void KSMTLDevice::copyBuffersToTexture(const uint8_t* const* buffers, Texture* dst,
                                       const BufferTextureCopy* regions, uint32_t count) {
    if (_cmdBuff != nullptr) _cmdBuff->copyBuffersToTexture(buffers, dst, regions, count);
}

UploadStaging KSMTLDevice::allocateUploadStaging(size_t size) {
    // The result is empty before doInit(), after doDestroy() and when the pool cannot get a
    // buffer, so callers have to check for that.
    return _uploadPool ? _uploadPool->allocate(size) : UploadStaging{};
}

void KSMTLDevice::copyStagedBuffersToTexture(const UploadStaging& staging,
                                             const uint8_t* const* buffers, Texture* dst,
                                             const BufferTextureCopy* regions, uint32_t count) {
    if (_cmdBuff != nullptr) {
        _cmdBuff->copyStagedBuffersToTexture(staging, buffers, dst, regions, count);
    }
}

void KSMTLDevice::copyTextureToBuffers(Texture* src, uint8_t* const* buffers,
                                       const BufferTextureCopy* regions, uint32_t count) {
    if (auto* cmdBuff = static_cast<KSMTLCommandBuffer*>(_cmdBuff)) {
        cmdBuff->copyTextureToBuffers(src, buffers, regions, count);
    }
}

void KSMTLDevice::getQueryPoolResults(QueryPool* queryPool) {
    auto* pool = static_cast<KSMTLQueryPool*>(queryPool);
    KS_FAIL_IF(pool == nullptr || pool->gpuQueryPool() == nullptr, ,
               "KSMTLDevice::getQueryPoolResults: no query pool");
    KSMTLGPUQueryPool* gpuPool = pool->gpuQueryPool();
    // Only a completion that completeQueryPool arranged will ever signal: never wait for none.
    uint32_t pending = gpuPool->pendingCompletions.load();
    // Claims one completion and then waits once: a count of 2 becomes 1. A failed exchange reloads
    // pending, so the loop tries again with the current count, or leaves without waiting if it has
    // reached 0.
    while (pending > 0) {
        if (gpuPool->pendingCompletions.compare_exchange_weak(pending, pending - 1)) {
            if (gpuPool->semaphore != nullptr) gpuPool->semaphore->wait();
            break;
        }
    }

    std::unordered_map<uint32_t, uint64_t> results;
    const std::vector<uint32_t>& ids = pool->getQueryIds();
    const auto* visibility =
        gpuPool->visibilityResultBuffer
            ? static_cast<const uint8_t*>(gpuPool->visibilityResultBuffer->contents())
            : nullptr;
    const uint64_t length =
        gpuPool->visibilityResultBuffer ? gpuPool->visibilityResultBuffer->length() : 0;
    for (size_t k = 0; k < ids.size(); ++k) {
        uint64_t value = 0;
        // Result k occupies the 8 bytes at k * 8. A 32-byte buffer covers k = 0 to 3; k = 4 would
        // need 40 bytes, so it counts as 0 and is not read.
        if (visibility != nullptr && (k + 1) * 8 <= length) {
            std::memcpy(&value, visibility + k * 8, 8);
        }
        // An id that occurs more than once gets the sum of its slots: 10 and 5 under the same id
        // give 15.
        results[ids[k]] += value;
    }
    pool->setResults(std::move(results));
}

SampleCount KSMTLDevice::getMaxSampleCount(Format /*format*/, TextureUsageBit /*usage*/,
                                           TextureFlagBit /*flags*/) const {
    // Goes from high to low, so the first supported count is the largest. Format, usage and flags
    // play no part, and without a device the answer is X1. The cast relies on SampleCount values
    // being the counts themselves.
    for (uint32_t count : {64U, 32U, 16U, 8U, 4U, 2U}) {
        if (_mtlDevice && _mtlDevice->supportsTextureSampleCount(count)) return SampleCount(count);
    }
    return SampleCount::X1;
}

// ---- factories --------------------------------------------------------------------------------

CommandBuffer* KSMTLDevice::createCommandBuffer(const CommandBufferInfo& /*info*/,
                                                bool /*hasAgent*/) {
    // A failed allocation comes back as null and does not throw, so the result needs a check.
    return new (std::nothrow) KSMTLCommandBuffer();
}

Sampler* KSMTLDevice::createSampler(const SamplerInfo& info) {
    return new (std::nothrow) KSMTLSampler(info);
}

// The remaining factories are generated from the shared list of object kinds, with KSMTL as the
// class prefix.
#define KS_MTL_FACTORY(Kind) KS_GFX_DEFINE_DEVICE_FACTORY(KSMTLDevice, KSMTL, Kind)
KS_GFX_DEVICE_OBJECT_KINDS(KS_MTL_FACTORY)
#undef KS_MTL_FACTORY

} // namespace ks::gfx
