#include "kestrel/gfx/proxy/DeviceAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/foundation/threading/StreamingStore.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/BufferAgent.h"
#include "kestrel/gfx/proxy/CommandBufferAgent.h"
#include "kestrel/gfx/proxy/DescriptorSetAgent.h"
#include "kestrel/gfx/proxy/DescriptorSetLayoutAgent.h"
#include "kestrel/gfx/proxy/FramebufferAgent.h"
#include "kestrel/gfx/proxy/InputAssemblerAgent.h"
#include "kestrel/gfx/proxy/PipelineLayoutAgent.h"
#include "kestrel/gfx/proxy/PipelineStateAgent.h"
#include "kestrel/gfx/proxy/QueryPoolAgent.h"
#include "kestrel/gfx/proxy/QueueAgent.h"
#include "kestrel/gfx/proxy/RenderPassAgent.h"
#include "kestrel/gfx/proxy/ShaderAgent.h"
#include "kestrel/gfx/proxy/SwapchainAgent.h"
#include "kestrel/gfx/proxy/TextureAgent.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace ks::gfx {

using agent::record;

DeviceAgent* DeviceAgent::agentInstance = nullptr;

DeviceAgent::DeviceAgent(Device* actor) : _actor(actor) {
    _commandBufferAgents.max_load_factor(1.0F);
    agentInstance = this;
    publishMainState();
}

DeviceAgent::~DeviceAgent() {
    // An owner that skipped destroy() must not leave the render thread reading freed agents.
    if (_mainQueue) destroy();
    delete _actor;
    _actor = nullptr;
    if (agentInstance == this) {
        agentInstance = nullptr;
        agent::mainState = {};
    }
}

void DeviceAgent::publishMainState() {
    if (agentInstance != this) return;
    agent::mainState.queue = _mainQueue.get();
    agent::mainState.currentIndex = _currentIndex;
}

// ---- initialisation and threads -------------------------------------------------------------

bool DeviceAgent::doInit(const DeviceInfo& info) {
    if (_actor == nullptr || !_actor->initialize(info)) return false;

    _gfxAPI = _actor->getGfxAPI();
    _deviceName = _actor->getDeviceName();
    _renderer = _actor->getRenderer();
    _vendor = _actor->getVendor();
    _caps = _actor->getCapabilities();
    for (uint32_t i = 0; i < FEATURE_COUNT; ++i) _features[i] = _actor->hasFeature(Feature(i));
    for (uint32_t i = 0; i < FORMAT_COUNT; ++i) {
        _formatFeatures[i] = _actor->getFormatFeatures(Format(i));
    }

    auto* queue = new QueueAgent(_actor->getQueue());
    auto* queryPool = new QueryPoolAgent(_actor->getQueryPool());
    auto* cmdBuff = new CommandBufferAgent(_actor->getCommandBuffer());
    if (CommandBuffer* actorCmdBuff = _actor->getCommandBuffer()) {
        cmdBuff->_type = actorCmdBuff->getType();
    }
    _queue = queue;
    _queryPool = queryPool;
    _cmdBuff = cmdBuff;

    _mainQueue = std::make_unique<MessageQueue>();
    publishMainState();

    cmdBuff->_queue = queue;
    cmdBuff->initMessageQueue();

    setMultithreaded(true);
    return true;
}

void DeviceAgent::setMultithreaded(bool enable) {
    if (enable == _multithreaded || !_mainQueue) return;
    _multithreaded = enable;
    Device* actor = _actor;
    if (enable) {
        _mainQueue->setImmediateMode(false);
        actor->makeCurrent(false);
        _mainQueue->runConsumerThread();
        record(_mainQueue.get(), "DeviceMakeCurrentTrue", [actor] {
            actor->makeCurrent(true);
            KS_LOG_INFO("Device thread detached.");
        });
        for (CommandBufferAgent* cmdBuff : _commandBufferAgents) {
            if (cmdBuff->_messageQueue) cmdBuff->_messageQueue->setImmediateMode(false);
            cmdBuff->refreshDirectQueue();
        }
    } else {
        record(_mainQueue.get(), "DeviceMakeCurrentFalse", [actor] { actor->makeCurrent(false); });
        _mainQueue->terminateConsumerThread();
        _mainQueue->setImmediateMode(true);
        actor->makeCurrent(true);
        for (CommandBufferAgent* cmdBuff : _commandBufferAgents) {
            if (cmdBuff->_messageQueue) cmdBuff->_messageQueue->setImmediateMode(true);
            cmdBuff->refreshDirectQueue();
        }
        KS_LOG_INFO("Device thread joined.");
    }
}

void DeviceAgent::doDestroy() {
    if (!_mainQueue) {
        if (_actor != nullptr) _actor->destroy();
        return;
    }
    Device* actor = _actor;
    if (!_mainQueue->isImmediateMode()) {
        record(_mainQueue.get(), "DeviceDestroy", [actor] { actor->destroy(); });
    } else {
        actor->destroy();
    }

    // The backend owned and has now released the default objects: unwrap without deleting.
    if (auto* cmdBuff = static_cast<CommandBufferAgent*>(_cmdBuff)) {
        cmdBuff->destroyMessageQueue();
        cmdBuff->_actor = nullptr;
        delete cmdBuff;
        _cmdBuff = nullptr;
    }
    if (auto* queryPool = static_cast<QueryPoolAgent*>(_queryPool)) {
        queryPool->_actor = nullptr;
        delete queryPool;
        _queryPool = nullptr;
    }
    if (auto* queue = static_cast<QueueAgent*>(_queue)) {
        queue->_actor = nullptr;
        delete queue;
        _queue = nullptr;
    }

    _mainQueue->terminateConsumerThread();
    _mainQueue.reset();
    publishMainState();
    _multithreaded = false;
}

// ---- frame protocol -------------------------------------------------------------------------

namespace {

// Signals the frame semaphore when the batch's last message has run, even when the backend
// throws: a missed signal would hang the main thread.
struct SignalOnExit {
    Semaphore* semaphore;
    ~SignalOnExit() { semaphore->signal(1); }
};

// The frame sync, every frame's message and an idle frame's only one: two whole words (the
// backend, and the frame semaphore when it ends a batch, else null), which the queue streams
// straight from registers.
class FrameSyncMessage final : public Message {
public:
    static constexpr bool BITWISE_MOVABLE = true;
    static constexpr bool BUILT_FROM_WORDS = true;

    FrameSyncMessage(Device* actor, Semaphore* frameSemaphore)
        : _actor(actor), _frameSemaphore(frameSemaphore) {}
    void execute() override {
        agent::notifyObserver("FrameSync");
        if (_frameSemaphore == nullptr) {
            _actor->frameSync();
            return;
        }
        const SignalOnExit signal{_frameSemaphore};
        _actor->frameSync();
    }
    const char* getName() const noexcept override { return "FrameSync"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(FrameSyncMessage)

private:
    Device* _actor;
    Semaphore* _frameSemaphore;
};

// Recorded into a queue that a render thread reads (the caller has checked).
void recordFrameSync(MessageQueue* queue, Device* actor, Semaphore* frameSemaphore) {
    queue->enqueue<FrameSyncMessage>(actor, frameSemaphore);
}

} // namespace

void DeviceAgent::handOverBatch() {
    if (_mainQueue) {
        _mainQueue->recordFreeChunks();
        _mainQueue->finishWriting();
    }
    // The render thread reads this batch's staging half from now on, and the batch before it,
    // which read the other half, must be done before the main thread writes that half again:
    // a hand-over without this flip and wait has the next frame rewrite bytes still to upload.
    _currentIndex = 1 - _currentIndex;
    publishMainState();
    _frameSemaphore.wait();
}

[[gnu::hot]] void DeviceAgent::frameSync() {
    Device* actor = _actor;
    MessageQueue* queue = _mainQueue.get();
    if (agent::isImmediate(queue)) {
        FrameSyncMessage message(actor, nullptr);
        agent::runNow(message);
        _presentedSinceFrameSync = false;
        return;
    }
    if (_presentedSinceFrameSync) {
        // The batch was handed over at the present; this frame sync opens the next one.
        recordFrameSync(queue, actor, nullptr);
        _presentedSinceFrameSync = false;
        _heldFrameSyncs = 0;
        _unpublishedAfterFrameSync = queue->unpublishedCount();
        return;
    }
    // Only present publishes a batch: a frame that presented nothing (a headless game) would
    // leave its messages and their chunks in the queue for good, one tick after another. A frame
    // that recorded nothing since the last frame sync (an idle game) is held back, up to
    // IDLE_FRAMES_PER_HAND_OFF of them: waking the render thread is most of what an idle frame
    // costs, and a held frame sync is a few bytes with nothing waiting on it.
    const bool quiet = queue->unpublishedCount() == _unpublishedAfterFrameSync;
    ++_heldFrameSyncs;
    if (quiet && _heldFrameSyncs < IDLE_FRAMES_PER_HAND_OFF) {
        recordFrameSync(queue, actor, nullptr);
        _unpublishedAfterFrameSync = queue->unpublishedCount();
        return;
    }
    // Handed over as a present hands its frame over.
    recordFrameSync(queue, actor, &_frameSemaphore);
    handOverBatch();
    _heldFrameSyncs = 0;
    _unpublishedAfterFrameSync = queue->unpublishedCount();
}

void DeviceAgent::acquire(Swapchain* const* swapchains, uint32_t count) {
    KS_FAIL_IF(count > 0 && swapchains == nullptr, , "DeviceAgent::acquire refused: no swapchains");
    for (uint32_t i = 0; i < count; ++i) {
        KS_FAIL_IF(swapchains[i] == nullptr, , "DeviceAgent::acquire refused: swapchain %u is null",
                   i);
    }
    Swapchain** actors =
        agent::allocateArray<Swapchain*>(_mainQueue.get(), count, "DeviceAgent::acquire");
    if (count > 0 && actors == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        actors[i] = static_cast<SwapchainAgent*>(swapchains[i])->getActor();
    }
    Device* actor = _actor;
    // Named after present on purpose: both messages report "DevicePresent".
    record(_mainQueue.get(), "DevicePresent",
           [actor, actors, count] { actor->acquire(actors, count); });
}

void DeviceAgent::present() {
    Device* actor = _actor;
    Semaphore* frameSemaphore = &_frameSemaphore;
    record(_mainQueue.get(), "DevicePresent", [actor, frameSemaphore] {
        const SignalOnExit signal{frameSemaphore};
        actor->present();
    });
    _presentedSinceFrameSync = true;
    handOverBatch();
}

void DeviceAgent::flushCommands(CommandBuffer* const* cmdBuffs, uint32_t count) {
    if (!_multithreaded) return;
    KS_FAIL_IF(count > 0 && cmdBuffs == nullptr, ,
               "DeviceAgent::flushCommands refused: no command buffers");
    // Checked before anything is published, so a refused call changes nothing.
    for (uint32_t i = 0; i < count; ++i) {
        auto* cmdBuff = static_cast<CommandBufferAgent*>(cmdBuffs[i]);
        KS_FAIL_IF(cmdBuff == nullptr || !cmdBuff->_messageQueue, ,
                   "DeviceAgent::flushCommands refused: command buffer %u has no queue", i);
    }
    CommandBufferAgent** agents = agent::allocateArray<CommandBufferAgent*>(
        _mainQueue.get(), count, "DeviceAgent::flushCommands");
    if (count > 0 && agents == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        auto* cmdBuff = static_cast<CommandBufferAgent*>(cmdBuffs[i]);
        agents[i] = cmdBuff;
        cmdBuff->_messageQueue->recordFreeChunks();
        cmdBuff->_messageQueue->finishWriting();
    }
    // The backend's own flag; protected, hence reached through this class's member pointer.
    const bool multiThreaded = _actor->*(&DeviceAgent::_recordCommandsOnThread);
    record(_mainQueue.get(), "DeviceFlushCommands", [count, agents, multiThreaded] {
        CommandBufferAgent::flushCommands(count, agents, multiThreaded);
    });
    // What the flushed commands named may go now: its backend let-go is recorded after them.
    for (uint32_t i = 0; i < count; ++i) agents[i]->letGoOfNamed();
}

// ---- forwarded getters ----------------------------------------------------------------------

const MemoryStatus& DeviceAgent::getMemoryStatus() const {
    _memoryStatusCopy = _actor->loadMemoryStatus();
    return _memoryStatusCopy;
}

// ---- operations forwarded from the list -----------------------------------------------------

namespace {

// Agents stand for their backend objects in recorded calls; plain values pass as they are.
template <typename T>
T unwrap(T value) {
    return value;
}
Texture* unwrap(Texture* texture) { return agent::actorOf<TextureAgent>(texture); }

// The kind of a required object argument that is null, else null.
template <typename T>
const char* missingObject(const T& /*value*/) {
    return nullptr;
}
const char* missingObject(Texture* texture) { return texture == nullptr ? "texture" : nullptr; }

// Records `function` on `actor` with the arguments unwrapped; with `wait` it returns only once
// the render thread has run it, so the caller's pointers may be used as they are.
template <typename Function, typename... Args>
void forwardCall(MessageQueue* queue, Device* actor, const char* message, const char* name,
                 bool wait, Function function, Args... args) {
    const char* missing = nullptr;
    ((missing = missing != nullptr ? missing : missingObject(args)), ...);
    KS_FAIL_IF(missing != nullptr, , "DeviceAgent::%s refused: no %s", name, missing);
    record(queue, message,
           [actor, function, ... values = unwrap(args)] { (actor->*function)(values...); });
    if (wait && queue != nullptr) queue->kickAndWait();
}

} // namespace

#define KS_AGENT_ARGS_TAIL(...) __VA_OPT__(, ) __VA_ARGS__
#define KS_AGENT_FORWARD_RECORDED(result, name, params, args, qualifier, message, wait) \
    result DeviceAgent::name params qualifier {                                         \
        forwardCall(_mainQueue.get(), _actor, message, #name, wait,                     \
                    static_cast<result(Device::*) params qualifier>(&Device::name)      \
                        KS_AGENT_ARGS_TAIL args);                                       \
    }
#define KS_AGENT_FORWARD_RECORD(result, name, params, args, qualifier, message) \
    KS_AGENT_FORWARD_RECORDED(result, name, params, args, qualifier, message, false)
#define KS_AGENT_FORWARD_WAIT(result, name, params, args, qualifier, message) \
    KS_AGENT_FORWARD_RECORDED(result, name, params, args, qualifier, message, true)
#define KS_AGENT_FORWARD_DIRECT(result, name, params, args, qualifier, message) \
    result DeviceAgent::name params qualifier { return _actor->name args; }
#define KS_AGENT_FORWARD_CUSTOM(result, name, params, args, qualifier, message)
#define KS_AGENT_FORWARD(result, name, params, args, qualifier, mode, message) \
    KS_AGENT_FORWARD_##mode(result, name, params, args, qualifier, message)
KS_GFX_DEVICE_BACKEND_OPERATIONS(KS_AGENT_FORWARD)
KS_GFX_DEVICE_FORWARDED_OPERATIONS(KS_AGENT_FORWARD)
#undef KS_AGENT_FORWARD

// ---- transfers and queries ------------------------------------------------------------------

void DeviceAgent::copyBuffersToTexture(const uint8_t* const* buffers, Texture* dst,
                                       const BufferTextureCopy* regions, uint32_t count) {
    doBufferTextureCopy(buffers, dst, regions, count, _mainQueue.get(), _actor);
}

bool DeviceAgent::copyBuffersToTexture(const uint8_t* const* buffers, const uint32_t* bufferSizes,
                                       uint32_t bufferCount, Texture* dst,
                                       const BufferTextureCopy* regions, uint32_t count) {
    KS_FAIL_IF(bufferSizes == nullptr && bufferCount > 0, false,
               "copyBuffersToTexture refused: no buffer sizes");
    static const uint32_t NO_SIZES[1] = {0};
    return doBufferTextureCopy(buffers, dst, regions, count, _mainQueue.get(), _actor,
                               bufferSizes != nullptr ? bufferSizes : NO_SIZES, bufferCount);
}

void DeviceAgent::getQueryPoolResults(QueryPool* queryPool) {
    KS_FAIL_IF(queryPool == nullptr, , "DeviceAgent::getQueryPoolResults refused: no query pool");
    auto* pool = static_cast<QueryPoolAgent*>(queryPool);
    Device* actor = _actor;
    QueryPool* poolActor = pool->getActor();
    record(_mainQueue.get(), "DeviceGetQueryPoolResults",
           [actor, poolActor] { actor->getQueryPoolResults(poolActor); });
    // The last read the render thread finished: one frame old while multithreaded.
    pool->copyResultsFromActor();
}

// ---- factories ------------------------------------------------------------------------------

namespace {

template <typename AgentT, typename Actor>
AgentT* wrap(Actor* actor) {
    return actor != nullptr ? new AgentT(actor) : nullptr;
}

} // namespace

CommandBuffer* DeviceAgent::createCommandBuffer(const CommandBufferInfo& info, bool /*hasAgent*/) {
    return wrap<CommandBufferAgent>(_actor->createCommandBuffer(info, true));
}

#define KS_AGENT_FACTORY(Kind) \
    Kind* DeviceAgent::create##Kind() { return wrap<Kind##Agent>(_actor->create##Kind()); }
KS_GFX_DEVICE_OBJECT_KINDS(KS_AGENT_FACTORY)
#undef KS_AGENT_FACTORY

// ---- buffer-to-texture packing --------------------------------------------------------------

namespace {

// Far above any texture upload; keeps every size below in 64-bit range and the block sane.
constexpr uint64_t MAX_UPLOAD_BYTES = uint64_t{1} << 30;
// Above the largest texture dimension of any GPU; keeps a single row far from 32-bit overflow.
constexpr uint32_t MAX_EXTENT = 1U << 16;

uint64_t roundUp16(uint64_t value) { return (value + 15) & ~uint64_t{15}; }

// Uploads from this size on are streamed into the backend's staging: a staging block comes
// round again only after the frames in flight, long out of this thread's caches, and plain stores
// would read every line back from memory before writing it.
constexpr uint64_t STREAMED_UPLOAD_BYTES = uint64_t{256} << 10;
// A pooled block is the one the last upload of its size used, still in the shared cache, and the
// render thread's copy out of it reads it from there next: streamed stores would send both copies
// to memory. Only a block larger than that cache holds is streamed.
constexpr uint64_t STREAMED_POOLED_UPLOAD_BYTES = uint64_t{16} << 20;

void copyBytes(void* destination, const void* source, size_t bytes) noexcept {
    std::memcpy(destination, source, bytes);
}

struct LayerLayout {
    uint64_t rowPitch{0};   // source bytes between rows of blocks
    uint64_t slicePitch{0}; // source bytes between slices
    uint64_t packedRow{0};  // bytes of one row of the extent
    uint64_t rows{0};       // rows of blocks per slice
    uint64_t layerSize{0};  // formatSize of the extent
};

// Upload blocks go back to a pool once the backend has copied them and serve the next upload:
// a fresh block per upload lands on fresh pages, whose faults cost more than the copy itself.
// Taken on the recording thread, given back on the render thread.
class UploadBlockPool final {
public:
    static constexpr size_t GRANULE = 65536;
    static constexpr size_t MAX_BLOCKS = 4;
    static constexpr size_t MAX_BYTES = size_t{64} << 20;

    static UploadBlockPool& instance() {
        // Never destroyed: a render thread may give a block back during static teardown.
        static auto* pool = new UploadBlockPool();
        return *pool;
    }

    // The smallest pooled block that holds `size` bytes, else a new one; null without memory.
    uint8_t* take(size_t size, size_t& capacity) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            size_t best = _count;
            for (size_t i = 0; i < _count; ++i) {
                if (_blocks[i].capacity >= size &&
                    (best == _count || _blocks[i].capacity < _blocks[best].capacity)) {
                    best = i;
                }
            }
            if (best != _count) {
                uint8_t* data = _blocks[best].data;
                capacity = _blocks[best].capacity;
                _bytes -= capacity;
                _blocks[best] = _blocks[--_count];
                return data;
            }
        }
        capacity = (size + GRANULE - 1) / GRANULE * GRANULE;
        return static_cast<uint8_t*>(std::aligned_alloc(16, capacity));
    }

    void give(uint8_t* data, size_t capacity) noexcept {
        if (data == nullptr) return;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_count < MAX_BLOCKS && _bytes + capacity <= MAX_BYTES) {
                _blocks[_count++] = {data, capacity};
                _bytes += capacity;
                return;
            }
        }
        std::free(data);
    }

private:
    struct Entry {
        uint8_t* data;
        size_t capacity;
    };
    std::mutex _mutex;
    Entry _blocks[MAX_BLOCKS]{};
    size_t _count{0};
    size_t _bytes{0};
};

// One upload's memory: the backend's staging where it has some, so the GPU copies from where
// the texels were packed, else a pooled block that the backend copies from itself. A pooled block
// returns to the pool when the recorded copy (or a refused pack) lets go of it.
class UploadBlock final {
public:
    UploadBlock() = default;
    UploadBlock(size_t size, UploadStaging staging) : _staging(std::move(staging)) {
        if (_staging && _staging.size >= size) {
            _data = _staging.data;
            _capacity = size;
        } else if (size > 0) {
            _staging = {};
            _data = UploadBlockPool::instance().take(size, _capacity);
        }
    }
    UploadBlock(UploadBlock&& other) noexcept
        : _staging(std::move(other._staging)),
          _data(std::exchange(other._data, nullptr)),
          _capacity(other._capacity),
          _used(other._used) {}
    UploadBlock& operator=(UploadBlock&& other) noexcept {
        if (this != &other) {
            release();
            _staging = std::move(other._staging);
            _data = std::exchange(other._data, nullptr);
            _capacity = other._capacity;
            _used = other._used;
        }
        return *this;
    }
    ~UploadBlock() { release(); }

    bool empty() const { return _data == nullptr; }
    // The backend's staging, or empty for a pooled block.
    const UploadStaging& staging() const { return _staging; }
    // Bump allocation, 16-byte aligned; the capacity was sized for the whole upload.
    void* allocate(size_t length) {
        if (length == 0 || _data == nullptr || roundUp16(length) > _capacity - _used) {
            return nullptr;
        }
        void* piece = _data + _used;
        _used += roundUp16(length);
        return piece;
    }

private:
    void release() noexcept {
        if (!_staging) UploadBlockPool::instance().give(_data, _capacity);
        _staging = {};
        _data = nullptr;
    }

    UploadStaging _staging;
    uint8_t* _data{nullptr};
    size_t _capacity{0};
    size_t _used{0};
};

struct PackedCopy {
    UploadBlock block;
    const uint8_t** buffers{nullptr};
    BufferTextureCopy* regions{nullptr};
};

bool layoutOf(Format format, uint32_t blockHeight, const BufferTextureCopy& region, uint32_t index,
              LayerLayout& out) {
    const Extent& extent = region.texExtent;
    const uint32_t rowLength = region.buffStride != 0 ? region.buffStride : extent.width;
    const uint32_t imageHeight = region.buffTexHeight != 0 ? region.buffTexHeight : extent.height;
    KS_FAIL_IF(extent.width > MAX_EXTENT || extent.height > MAX_EXTENT ||
                   extent.depth > MAX_EXTENT || rowLength > MAX_EXTENT || imageHeight > MAX_EXTENT,
               false, "copyBuffersToTexture refused: region %u is larger than %u texels", index,
               MAX_EXTENT);
    // Built from one-row sizes in 64 bits: formatSize of a whole slice could wrap 32 bits.
    const auto rowsOf = [blockHeight](uint32_t height) {
        return (uint64_t{height} + blockHeight - 1) / blockHeight;
    };
    out.rowPitch = formatSize(format, rowLength, 1, 1);
    out.slicePitch = out.rowPitch * rowsOf(imageHeight);
    out.packedRow = formatSize(format, extent.width, 1, 1);
    out.rows = rowsOf(extent.height);
    out.layerSize = extent.height == 0 ? 0 : out.packedRow * out.rows * extent.depth;
    return true;
}

template <typename Actor>
bool packBufferTextureCopy(const uint8_t* const* buffers, Texture* texture,
                           const BufferTextureCopy* regions, uint32_t count,
                           const uint32_t* bufferSizes, uint32_t bufferCount, Actor* actor,
                           PackedCopy& out) {
    KS_FAIL_IF(texture == nullptr, false, "copyBuffersToTexture refused: no texture");
    KS_FAIL_IF(count > 0 && regions == nullptr, false, "copyBuffersToTexture refused: no regions");
    const Format format =
        texture->isTextureView() ? texture->getViewInfo().format : texture->getFormat();
    const uint32_t blockHeight = std::max(formatAlignment(format).height, 1U);

    // Sizes first, in 64 bits, so nothing is allocated for a copy that is then refused.
    uint64_t layers = 0;
    uint64_t dataBytes = 0;
    for (uint32_t r = 0; r < count; ++r) {
        LayerLayout layout;
        if (!layoutOf(format, blockHeight, regions[r], r, layout)) return false;
        layers += regions[r].texSubres.layerCount;
        dataBytes += roundUp16(layout.layerSize) * regions[r].texSubres.layerCount;
        KS_FAIL_IF(dataBytes > MAX_UPLOAD_BYTES || layers > MAX_UPLOAD_BYTES / sizeof(void*), false,
                   "copyBuffersToTexture refused: more than %llu bytes in one upload",
                   static_cast<unsigned long long>(MAX_UPLOAD_BYTES));
    }
    KS_FAIL_IF(bufferSizes != nullptr && layers > bufferCount, false,
               "copyBuffersToTexture refused: %llu layers but %u source buffers",
               static_cast<unsigned long long>(layers), bufferCount);
    KS_FAIL_IF(layers > 0 && buffers == nullptr, false,
               "copyBuffersToTexture refused: no source buffers");

    // Every read checked before any byte moves.
    uint64_t layer = 0;
    for (uint32_t r = 0; r < count; ++r) {
        const BufferTextureCopy& region = regions[r];
        LayerLayout layout;
        layoutOf(format, blockHeight, region, r, layout);
        const bool copies =
            region.texExtent.height != 0 && region.texExtent.depth != 0 && layout.packedRow != 0;
        for (uint32_t l = 0; l < region.texSubres.layerCount; ++l, ++layer) {
            if (!copies) continue;
            KS_FAIL_IF(buffers[layer] == nullptr, false,
                       "copyBuffersToTexture refused: source buffer %llu is null",
                       static_cast<unsigned long long>(layer));
            if (bufferSizes == nullptr) continue;
            const uint64_t end = uint64_t{region.buffOffset} +
                                 (region.texExtent.depth - 1) * layout.slicePitch +
                                 (layout.rows - 1) * layout.rowPitch + layout.packedRow;
            KS_FAIL_IF(end > bufferSizes[layer], false,
                       "copyBuffersToTexture refused: region %u reads %llu bytes from source "
                       "buffer %llu of %u bytes",
                       r, static_cast<unsigned long long>(end),
                       static_cast<unsigned long long>(layer), bufferSizes[layer]);
        }
    }

    // Each piece starts on 16 bytes, as the block hands them out.
    const uint64_t capacity = roundUp16(uint64_t{count} * sizeof(BufferTextureCopy)) +
                              roundUp16(layers * sizeof(void*)) + dataBytes;
    // Regions and pointers go with the texels: one piece of memory per upload.
    out.block =
        UploadBlock(static_cast<size_t>(capacity),
                    dataBytes > 0 ? actor->allocateUploadStaging(static_cast<size_t>(capacity))
                                  : UploadStaging{});
    auto* regionCopy =
        static_cast<BufferTextureCopy*>(out.block.allocate(count * sizeof(BufferTextureCopy)));
    auto* pointers = static_cast<const uint8_t**>(
        out.block.allocate(static_cast<size_t>(layers) * sizeof(void*)));
    KS_FAIL_IF((count > 0 && regionCopy == nullptr) || (layers > 0 && pointers == nullptr), false,
               "copyBuffersToTexture refused: no memory for %llu bytes",
               static_cast<unsigned long long>(capacity));
    if (count > 0) std::memcpy(static_cast<void*>(regionCopy), regions, count * sizeof(*regions));

    // A large upload into staging streams past this thread's caches, as the GPU reads it next.
    const bool streamed =
        dataBytes >= (out.block.staging() ? STREAMED_UPLOAD_BYTES : STREAMED_POOLED_UPLOAD_BYTES);
    const auto copy = streamed ? &streamCopy : &copyBytes;
    layer = 0;
    for (uint32_t r = 0; r < count; ++r) {
        BufferTextureCopy& region = regionCopy[r];
        LayerLayout layout;
        layoutOf(format, blockHeight, region, r, layout);
        const Extent& extent = region.texExtent;
        for (uint32_t l = 0; l < region.texSubres.layerCount; ++l, ++layer) {
            auto* block =
                static_cast<uint8_t*>(out.block.allocate(static_cast<size_t>(layout.layerSize)));
            const bool tight =
                layout.rowPitch == layout.packedRow &&
                (extent.depth <= 1 || layout.slicePitch == layout.packedRow * layout.rows);
            if (block != nullptr && tight) {
                // Rows already packed: the layer is one run of bytes.
                copy(block, buffers[layer] + region.buffOffset,
                     static_cast<size_t>(layout.layerSize));
            } else if (block != nullptr && extent.height != 0 && extent.depth != 0) {
                uint8_t* dst = block;
                for (uint32_t k = 0; k < extent.depth; ++k) {
                    const uint8_t* src = buffers[layer] + region.buffOffset + k * layout.slicePitch;
                    for (uint32_t row = 0; row < extent.height; row += blockHeight) {
                        copy(dst, src, static_cast<size_t>(layout.packedRow));
                        src += layout.rowPitch;
                        dst += layout.packedRow;
                    }
                }
            }
            pointers[layer] = block;
        }
        // The packed layers start at 0 with tight rows.
        region.buffOffset = 0;
        region.buffStride = 0;
        region.buffTexHeight = 0;
    }
    // Ordered before the message that hands the block over.
    if (streamed) streamFence();
    out.buffers = pointers;
    out.regions = regionCopy;
    return true;
}

template <typename Actor>
bool recordBufferTextureCopy(const uint8_t* const* buffers, Texture* texture,
                             const BufferTextureCopy* regions, uint32_t count, MessageQueue* queue,
                             Actor* actor, const uint32_t* bufferSizes, uint32_t bufferCount) {
    PackedCopy packed;
    if (!packBufferTextureCopy(buffers, texture, regions, count, bufferSizes, bufferCount, actor,
                               packed)) {
        return false;
    }
    Texture* textureActor = agent::actorOf<TextureAgent>(texture);
    const uint8_t* const* pointers = packed.buffers;
    const BufferTextureCopy* packedRegions = packed.regions;
    // The block is let go of when the message is destroyed, right after the copy is recorded;
    // staging stays with the backend until the GPU has read it.
    record(queue, "DeviceCopyBuffersToTexture",
           [actor, pointers, textureActor, packedRegions, count, block = std::move(packed.block)] {
               if (block.staging()) {
                   actor->copyStagedBuffersToTexture(block.staging(), pointers, textureActor,
                                                     packedRegions, count);
               } else {
                   actor->copyBuffersToTexture(pointers, textureActor, packedRegions, count);
               }
           });
    return true;
}

} // namespace

bool doBufferTextureCopy(const uint8_t* const* buffers, Texture* texture,
                         const BufferTextureCopy* regions, uint32_t count, MessageQueue* queue,
                         Device* actor, const uint32_t* bufferSizes, uint32_t bufferCount) {
    return recordBufferTextureCopy(buffers, texture, regions, count, queue, actor, bufferSizes,
                                   bufferCount);
}

bool doBufferTextureCopy(const uint8_t* const* buffers, Texture* texture,
                         const BufferTextureCopy* regions, uint32_t count, MessageQueue* queue,
                         CommandBuffer* actor, const uint32_t* bufferSizes, uint32_t bufferCount) {
    return recordBufferTextureCopy(buffers, texture, regions, count, queue, actor, bufferSizes,
                                   bufferCount);
}

} // namespace ks::gfx
