/*
 * Supplies the objects that tie CPU work to GPU progress: a counting semaphore, a queue of
 * deferred releases, and two kinds of staging memory. Deferred releases and per-frame staging
 * buffers are grouped by frame index and recycled when that frame completes. Upload buffers follow
 * no frame; they return to their pool when the last holder of the allocation lets go.
 */
#include "kestrel/gfx/metal/MTLGPUObjects.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLResource.h"

namespace ks::gfx {

// ---- semaphore --------------------------------------------------------------------------------

KSMTLSemaphore::KSMTLSemaphore(uint32_t initialValue)
    : _semaphore(dispatch_semaphore_create(static_cast<long>(initialValue))),
      _initialCount(initialValue) {}

// libdispatch traps when a semaphore is destroyed with a value below its initial one. Signalling
// the initial count first prevents this: created with 3 and fully taken, it goes from 0 back to 3.
KSMTLSemaphore::~KSMTLSemaphore() {
    for (uint32_t i = 0; i < _initialCount; ++i) dispatch_semaphore_signal(_semaphore);
    dispatch_release(_semaphore);
}

void KSMTLSemaphore::wait() { dispatch_semaphore_wait(_semaphore, DISPATCH_TIME_FOREVER); }

void KSMTLSemaphore::signal() { dispatch_semaphore_signal(_semaphore); }

// ---- deferred destruction ---------------------------------------------------------------------

KSMTLGPUGarbageCollectionPool* KSMTLGPUGarbageCollectionPool::getInstance() {
    static KSMTLGPUGarbageCollectionPool gcPoolSingleton;
    return &gcPoolSingleton;
}

void KSMTLGPUGarbageCollectionPool::initialize(std::function<uint8_t()> getFrameIndex) {
    std::lock_guard<std::mutex> lock(_mutex);
    _getFrameIndex = std::move(getFrameIndex);
}

void KSMTLGPUGarbageCollectionPool::collect(Action action) {
    if (!action) return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The callable reads the live device; with none (or none set) no frame is in flight.
        const uint8_t row = KSMTLDevice::getInstance() != nullptr && _getFrameIndex
                                ? _getFrameIndex()
                                : uint8_t{MAX_FRAMES_IN_FLIGHT};
        if (row < MAX_FRAMES_IN_FLIGHT) {
            _releaseQueue[row].push_back(std::move(action));
            return;
        }
    }
    // Runs after the lock's scope has ended, because the action may call collect() itself and the
    // mutex is not recursive.
    action();
}

void KSMTLGPUGarbageCollectionPool::clear(uint8_t row) {
    if (row >= MAX_FRAMES_IN_FLIGHT) return;
    std::vector<Action>& actions = _releasing[row];
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_releaseQueue[row].empty()) return;
        // The swap moves the work out under the lock so that it can run without it, and leaves the
        // row the emptied vector from last time, whose storage is reused.
        actions.swap(_releaseQueue[row]);
    }
    // In the order they were collected; an action may collect again (into the current row).
    for (Action& action : actions) {
        // Moving the action into a local releases what it captured at the end of its own turn, not
        // when the whole list is cleared.
        Action run = std::move(action);
        run();
    }
    actions.clear();
}

size_t KSMTLGPUGarbageCollectionPool::pendingCount(uint8_t row) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return row < MAX_FRAMES_IN_FLIGHT ? _releaseQueue[row].size() : 0;
}

void KSMTLGPUGarbageCollectionPool::flush() {
    for (uint8_t row = 0; row < MAX_FRAMES_IN_FLIGHT; ++row) clear(row);
}

// ---- staging ----------------------------------------------------------------------------------

KSMTLGPUStagingBufferPool::KSMTLGPUStagingBufferPool(std::shared_ptr<mtl::Device> device)
    : _mtlDevice(std::move(device)) {}

KSMTLGPUStagingBufferPool::~KSMTLGPUStagingBufferPool() = default;

bool KSMTLGPUStagingBufferPool::alloc(uint32_t size, uint32_t alignment,
                                      KSMTLStagingAllocation& out) {
    const uint64_t align = alignment == 0 ? 1 : alignment;
    for (KSMTLGPUStagingBuffer& buffer : _buffers) {
        // Rounds up to the next multiple of the alignment: offset 100 with alignment 256 gives
        // (100 + 255) / 256 * 256 = 256. The 64-bit type keeps the sums from wrapping.
        const uint64_t offset = (buffer.currentOffset + align - 1) / align * align;
        if (offset + size > buffer.mtlBuffer->length()) continue;
        buffer.currentOffset = static_cast<uint32_t>(offset + size);
        out = {buffer.mtlBuffer, buffer.mappedData + offset, static_cast<uint32_t>(offset)};
        return true;
    }
    // New buffers are a whole number of granules long, so the remainder can serve later requests.
    const uint64_t length =
        (uint64_t{size} + BUFFER_GRANULARITY - 1) / BUFFER_GRANULARITY * BUFFER_GRANULARITY;
    KS_FAIL_IF(size == 0 || length > UINT32_MAX, false,
               "KSMTLGPUStagingBufferPool: refused a staging allocation of %u bytes", size);
    std::shared_ptr<mtl::Buffer> mtlBuffer =
        _mtlDevice ? _mtlDevice->newBufferWithLength(length, mtl::ResourceStorageModeShared)
                   : nullptr;
    KS_FAIL_IF(!mtlBuffer, false, "KSMTLGPUStagingBufferPool: no staging buffer of %llu bytes",
               static_cast<unsigned long long>(length));
    auto* mapped = static_cast<uint8_t*>(mtlBuffer->contents());
    // The new buffer starts with size bytes used, because this request takes offset 0, which suits
    // any alignment.
    _buffers.push_back({mtlBuffer, mapped, size});
    out = {std::move(mtlBuffer), mapped, 0};
    return true;
}

// Keeps the buffers and hands the same memory out again, so it must wait until the GPU has
// finished the frame.
void KSMTLGPUStagingBufferPool::reset() {
    for (KSMTLGPUStagingBuffer& buffer : _buffers) buffer.currentOffset = 0;
}

// ---- upload buffers ---------------------------------------------------------------------------

KSMTLUploadBufferPool::Allocation::~Allocation() {
    // The last holder's release puts the buffer back in the pool, which this reference has kept
    // alive until now.
    if (pool) pool->giveBack(std::move(mtlBuffer));
}

KSMTLUploadBufferPool::KSMTLUploadBufferPool(std::shared_ptr<mtl::Device> device)
    : _mtlDevice(std::move(device)) {}

UploadStaging KSMTLUploadBufferPool::allocate(size_t size) {
    if (size == 0) return {};
    std::shared_ptr<mtl::Buffer> buffer;
    {
        // The smallest idle buffer that holds the upload.
        std::lock_guard<std::mutex> lock(_mutex);
        auto best = _idle.end();
        for (auto it = _idle.begin(); it != _idle.end(); ++it) {
            if ((*it)->length() >= size &&
                (best == _idle.end() || (*it)->length() < (*best)->length())) {
                best = it;
            }
        }
        if (best != _idle.end()) {
            buffer = std::move(*best);
            _idle.erase(best);
            // _idleBytes has to stay the sum of the idle lengths, so it changes under the same
            // lock as the list.
            _idleBytes -= buffer->length();
        }
    }
    // Creates the buffer outside the lock, so that a slow allocation does not hold up buffers
    // being given back.
    if (!buffer) {
        const uint64_t length = (uint64_t{size} + GRANULARITY - 1) / GRANULARITY * GRANULARITY;
        buffer = _mtlDevice
                     ? _mtlDevice->newBufferWithLength(length, mtl::ResourceStorageModeShared)
                     : nullptr;
        if (!buffer) return {};
    }
    auto allocation = std::make_shared<Allocation>();
    allocation->mtlBuffer = std::move(buffer);
    allocation->pool = shared_from_this();
    UploadStaging staging;
    staging.data = static_cast<uint8_t*>(allocation->mtlBuffer->contents());
    // This is the full buffer length, which may be more than was asked for.
    staging.size = static_cast<size_t>(allocation->mtlBuffer->length());
    staging.owner = std::move(allocation);
    staging.issuer = this;
    return staging;
}

size_t KSMTLUploadBufferPool::idleCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _idle.size();
}

void KSMTLUploadBufferPool::giveBack(std::shared_ptr<mtl::Buffer> buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> lock(_mutex);
    // Both limits must hold, on the number of idle buffers and on their total bytes.
    if (_idle.size() < MAX_IDLE_BUFFERS && _idleBytes + buffer->length() <= MAX_IDLE_BYTES) {
        _idleBytes += buffer->length();
        _idle.push_back(std::move(buffer));
    }
    // Otherwise the buffer is freed here, outside any frame.
}

} // namespace ks::gfx
