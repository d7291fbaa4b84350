/*
 * Creates and tears down the GPU side of a query pool: a record with the visibility-result buffer
 * and a semaphore of one unit that tracks completions. doDestroy takes the semaphore back before
 * it lets the buffer go; setResults publishes read-back values under the mutex.
 */
#include "kestrel/gfx/metal/MTLQueryPool.h"

#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLResource.h"

#include <new>

namespace ks::gfx {

KSMTLQueryPool::KSMTLQueryPool() { _typedID = generateObjectID<KSMTLQueryPool>(); }

KSMTLQueryPool::~KSMTLQueryPool() { destroy(); }

void KSMTLQueryPool::doInit(const QueryPoolInfo& /*info*/) {
    _gpuQueryPool = new (std::nothrow) KSMTLGPUQueryPool();
    if (_gpuQueryPool == nullptr) return;
    _gpuQueryPool->type = _type;
    _gpuQueryPool->maxQueryObjects = _maxQueryObjects;
    _gpuQueryPool->forceWait = _forceWait;
    KSMTLDevice* device = KSMTLDevice::getInstance();
    if (device != nullptr && device->getMTLDevice()) {
        // Widened before multiplying, as 2^29 queries times 8 would wrap to 0 in 32 bits. Shared
        // storage lets the CPU read the counts.
        _gpuQueryPool->visibilityResultBuffer = device->getMTLDevice()->newBufferWithLength(
            uint64_t{_maxQueryObjects} * 8, mtl::ResourceStorageModeShared);
    }
    _gpuQueryPool->semaphore = new (std::nothrow) KSMTLSemaphore(1);
}

void KSMTLQueryPool::doDestroy() {
    if (_gpuQueryPool == nullptr) return;
    if (KSMTLSemaphore* semaphore = _gpuQueryPool->semaphore) {
        // The GPU is done with the visibility buffer once every unit is back.
        for (uint32_t i = 0; i < semaphore->getInitialCount(); ++i) semaphore->wait();
        // The destructor signals the units taken above again, so the semaphore is back at its
        // initial count when released.
        delete semaphore;
    }
    if (_gpuQueryPool->visibilityResultBuffer) {
        KSMTLGPUGarbageCollectionPool::getInstance()->collect(
            [owned = std::move(_gpuQueryPool->visibilityResultBuffer)]() mutable {
                owned.reset();
            });
    }
    delete _gpuQueryPool;
    _gpuQueryPool = nullptr;
}

void KSMTLQueryPool::setResults(std::unordered_map<uint32_t, uint64_t> results) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Replaces the whole map: ids absent from the new results are dropped, not kept from before.
    _results = std::move(results);
}

} // namespace ks::gfx
