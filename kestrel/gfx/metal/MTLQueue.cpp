/*
 * Creates one Metal command queue, commits batches of command buffers to it and adds their draw
 * counts to the queue's GPU object. That object is made in doInit and freed in doDestroy, and
 * submit refuses to work without it. The Metal queue is handed to the garbage collection pool for
 * release, apart from the object that held it.
 */
#include "kestrel/gfx/metal/MTLQueue.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/metal/MTLCommandBuffer.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLDevice.h"

#include <new>

namespace ks::gfx {

KSMTLQueue::KSMTLQueue() { _typedID = generateObjectID<KSMTLQueue>(); }

KSMTLQueue::~KSMTLQueue() { destroy(); }

void KSMTLQueue::doInit(const QueueInfo& /*info*/) {
    _gpuQueueObj = new (std::nothrow) KSMTLGPUQueueObject();
    KSMTLDevice* device = KSMTLDevice::getInstance();
    // Without a device the object is kept with an empty command queue, so submit still counts the
    // buffers and calls afterCommit on them.
    if (_gpuQueueObj != nullptr && device != nullptr && device->getMTLDevice()) {
        _gpuQueueObj->mtlCommandQueue = device->getMTLDevice()->newCommandQueue();
    }
}

void KSMTLQueue::doDestroy() {
    if (_gpuQueueObj == nullptr) return;
    if (_gpuQueueObj->mtlCommandQueue) {
        KSMTLGPUGarbageCollectionPool::getInstance()->collect(
            [queue = std::move(_gpuQueueObj->mtlCommandQueue)]() mutable { queue.reset(); });
    }
    delete _gpuQueueObj;
    _gpuQueueObj = nullptr;
}

void KSMTLQueue::submit(CommandBuffer* const* cmdBuffs, uint32_t count) {
    if (_gpuQueueObj == nullptr) {
        KS_LOG_ERROR("Queue.submit: the queue is destroyed, %u command buffers are not committed",
                     count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto* cmdBuff = static_cast<KSMTLCommandBuffer*>(cmdBuffs[i]);
        if (cmdBuff == nullptr) continue;
        // The counts are added even when the buffer has no Metal command buffer to commit.
        _gpuQueueObj->numDrawCalls += cmdBuff->getNumDrawCalls();
        _gpuQueueObj->numInstances += cmdBuff->getNumInstances();
        _gpuQueueObj->numTriangles += cmdBuff->getNumTris();
        if (const auto& mtlCommandBuffer = cmdBuff->currentMTLCommandBuffer()) {
            mtlCommandBuffer->commit();
        }
        cmdBuff->afterCommit();
    }
}

} // namespace ks::gfx
