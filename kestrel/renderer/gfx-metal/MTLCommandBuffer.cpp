/*
 * Keeps the native command buffer being filled and the semaphore that limits frames in flight; the
 * draw, bind, copy and render pass calls are empty. getMTLCommandBuffer fetches a native buffer
 * from the queue on first use and hands out the same one until afterCommit or teardown drops it.
 * afterCommit also takes a semaphore slot, which signalInFlight gives back, so the two have to be
 * called in pairs. Teardown waits for every slot, and one that is never given back would block it.
 */
#include "kestrel/renderer/gfx-metal/MTLCommandBuffer.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/gfx-metal/MTLDevice.h"
#include "kestrel/renderer/gfx-metal/MTLGPUObjects.h"
#include "kestrel/renderer/gfx-metal/MTLQueryPool.h"
#include "kestrel/renderer/gfx-metal/MTLQueue.h"
#include "platform-shims/metal/MTLCommandBuffer.h"

#include <new>

namespace ks::gfx {

KSMTLCommandBuffer::KSMTLCommandBuffer() { _typedID = generateObjectID<KSMTLCommandBuffer>(); }

KSMTLCommandBuffer::~KSMTLCommandBuffer() { destroy(); }

void KSMTLCommandBuffer::doInit(const CommandBufferInfo& /*info*/) {
    // Either allocation may yield null instead of throwing, which is why the other methods test
    // these pointers before use.
    _gpuCommandBufferObj = new (std::nothrow) KSMTLGPUCommandBufferObject();
    _inFlightSem = new (std::nothrow) KSMTLSemaphore(MAX_FRAMES_IN_FLIGHT);
}

void KSMTLCommandBuffer::doDestroy() {
    delete _readbackSemaphore;
    _readbackSemaphore = nullptr;
    // With 3 slots and one frame in flight, two waits return at once and the third blocks until
    // signalInFlight is called. Only then may the semaphore be deleted.
    if (_inFlightSem != nullptr) {
        // Every frame in flight has completed once all slots are back.
        for (uint32_t i = 0; i < _inFlightSem->getInitialCount(); ++i) _inFlightSem->wait();
        delete _inFlightSem;
        _inFlightSem = nullptr;
    }
    if (_gpuCommandBufferObj != nullptr) {
        if (_commandBufferBegan && _gpuCommandBufferObj->mtlCommandBuffer) {
            // getMTLCommandBuffer enqueued this buffer, which in Metal reserves its place in the
            // queue; committing it lets the buffers enqueued behind it run.
            _gpuCommandBufferObj->mtlCommandBuffer->commit();
            _gpuCommandBufferObj->mtlCommandBuffer = nullptr;
        }
        delete _gpuCommandBufferObj;
        _gpuCommandBufferObj = nullptr;
    }
    _commandBufferBegan = false;
}

// The result refers to the member itself, or to an empty static when there is no object or no
// queue. It turns null once afterCommit clears the member, so a caller that needs the buffer
// longer has to copy the shared_ptr.
const std::shared_ptr<mtl::CommandBuffer>& KSMTLCommandBuffer::getMTLCommandBuffer() {
    static const std::shared_ptr<mtl::CommandBuffer> NONE;
    if (_gpuCommandBufferObj == nullptr) return NONE;
    if (!_gpuCommandBufferObj->mtlCommandBuffer) {
        auto* queue = static_cast<KSMTLQueue*>(_queue);
        KSMTLGPUQueueObject* gpuQueue = queue != nullptr ? queue->gpuQueueObject() : nullptr;
        if (gpuQueue == nullptr || !gpuQueue->mtlCommandQueue) return NONE;
        _gpuCommandBufferObj->mtlCommandBuffer = gpuQueue->mtlCommandQueue->commandBuffer();
        _gpuCommandBufferObj->mtlCommandBuffer->enqueue();
    }
    return _gpuCommandBufferObj->mtlCommandBuffer;
}

// Unlike getMTLCommandBuffer this never fetches a buffer, so the result is empty before first use
// and again after afterCommit.
const std::shared_ptr<mtl::CommandBuffer>& KSMTLCommandBuffer::currentMTLCommandBuffer() const {
    static const std::shared_ptr<mtl::CommandBuffer> NONE;
    return _gpuCommandBufferObj != nullptr ? _gpuCommandBufferObj->mtlCommandBuffer : NONE;
}

void KSMTLCommandBuffer::afterCommit() {
    if (_gpuCommandBufferObj != nullptr) {
        _gpuCommandBufferObj->renderPass = nullptr;
        _gpuCommandBufferObj->framebuffer = nullptr;
        _gpuCommandBufferObj->inputAssembler = nullptr;
        _gpuCommandBufferObj->pipelineState = nullptr;
        // A Metal command buffer can be committed only once, so dropping it makes the next
        // getMTLCommandBuffer fetch a new one.
        _gpuCommandBufferObj->mtlCommandBuffer = nullptr;
    }
    // Takes the slot of the frame just committed, and blocks while all slots are taken.
    if (_inFlightSem != nullptr) _inFlightSem->wait();
}

void KSMTLCommandBuffer::waitInFlight() {
    if (_inFlightSem == nullptr) return;
    // Taking a slot and giving it straight back leaves the count unchanged; the call returns once
    // one slot is free, not when all frames are done.
    _inFlightSem->wait();
    _inFlightSem->signal();
}

void KSMTLCommandBuffer::signalInFlight() {
    if (_inFlightSem != nullptr) _inFlightSem->signal();
}

// ---- recording --------------------------------------------------------------------------------

void KSMTLCommandBuffer::begin(RenderPass* /*renderPass*/, uint32_t /*subpass*/,
                               Framebuffer* /*frameBuffer*/) {
    // A second begin() before end() is ignored and keeps the counts gathered so far.
    if (_commandBufferBegan) return;
    _numDrawCalls = 0;
    _numInstances = 0;
    _numTris = 0;
    _commandBufferBegan = true;
}

void KSMTLCommandBuffer::end() {
    if (!_commandBufferBegan) return;
    _commandBufferBegan = false;
}

void KSMTLCommandBuffer::beginRenderPass(RenderPass* /*renderPass*/, Framebuffer* /*fbo*/,
                                         const Rect& /*renderArea*/, const Color* /*colors*/,
                                         float /*depth*/, uint32_t /*stencil*/,
                                         CommandBuffer* const* /*secondaryCBs*/,
                                         uint32_t /*secondaryCBCount*/) {}

void KSMTLCommandBuffer::endRenderPass() {}

void KSMTLCommandBuffer::bindPipelineState(PipelineState* /*pso*/) {}

void KSMTLCommandBuffer::bindDescriptorSet(uint32_t /*set*/, DescriptorSet* /*descriptorSet*/,
                                           uint32_t /*dynamicOffsetCount*/,
                                           const uint32_t* /*dynamicOffsets*/) {}

void KSMTLCommandBuffer::bindInputAssembler(InputAssembler* /*ia*/) {}

void KSMTLCommandBuffer::setViewport(const Viewport& /*vp*/) {}

void KSMTLCommandBuffer::setScissor(const Rect& /*rect*/) {}

void KSMTLCommandBuffer::setLineWidth(float /*width*/) {}

void KSMTLCommandBuffer::setDepthBias(float /*constant*/, float /*clamp*/, float /*slope*/) {}

void KSMTLCommandBuffer::setBlendConstants(const Color& /*constants*/) {}

void KSMTLCommandBuffer::setDepthBound(float /*minBounds*/, float /*maxBounds*/) {}

void KSMTLCommandBuffer::setStencilWriteMask(StencilFace /*face*/, uint32_t /*mask*/) {}

void KSMTLCommandBuffer::setStencilCompareMask(StencilFace /*face*/, uint32_t /*reference*/,
                                               uint32_t /*mask*/) {}

void KSMTLCommandBuffer::nextSubpass() {}

void KSMTLCommandBuffer::draw(const DrawInfo& /*info*/) {}

void KSMTLCommandBuffer::updateBuffer(Buffer* /*buff*/, const void* /*data*/, uint32_t /*size*/) {}

void KSMTLCommandBuffer::copyBuffersToTexture(const uint8_t* const* /*buffers*/,
                                              Texture* /*texture*/,
                                              const BufferTextureCopy* /*regions*/,
                                              uint32_t /*count*/) {}

void KSMTLCommandBuffer::blitTexture(Texture* /*srcTexture*/, Texture* /*dstTexture*/,
                                     const TextureBlit* /*regions*/, uint32_t /*count*/,
                                     Filter /*filter*/) {}

void KSMTLCommandBuffer::copyTexture(Texture* /*srcTexture*/, Texture* /*dstTexture*/,
                                     const TextureCopy* /*regions*/, uint32_t /*count*/) {}

void KSMTLCommandBuffer::copyTextureToBuffers(Texture* /*src*/, uint8_t* const* /*buffers*/,
                                              const BufferTextureCopy* /*regions*/,
                                              uint32_t /*count*/) {}

// Adds the counts of the given buffers to this one's, skipping null entries; none of their
// commands are encoded here.
void KSMTLCommandBuffer::execute(CommandBuffer* const* cmdBuffs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (cmdBuffs[i] == nullptr) continue;
        _numDrawCalls += cmdBuffs[i]->getNumDrawCalls();
        _numInstances += cmdBuffs[i]->getNumInstances();
        _numTris += cmdBuffs[i]->getNumTris();
    }
}

void KSMTLCommandBuffer::dispatch(const DispatchInfo& /*info*/) {}

void KSMTLCommandBuffer::beginQuery(QueryPool* /*queryPool*/, uint32_t /*id*/) {}

void KSMTLCommandBuffer::endQuery(QueryPool* /*queryPool*/, uint32_t /*id*/) {}

void KSMTLCommandBuffer::resetQueryPool(QueryPool* queryPool) {
    if (auto* pool = static_cast<KSMTLQueryPool*>(queryPool)) pool->queryIds().clear();
}

void KSMTLCommandBuffer::completeQueryPool(QueryPool* queryPool) {
    auto* pool = static_cast<KSMTLQueryPool*>(queryPool);
    if (pool == nullptr || pool->gpuQueryPool() == nullptr) return;
    // This may fetch a new native buffer. Metal takes completion handlers only before commit, so
    // the query pool has to be completed before the buffer is committed.
    const std::shared_ptr<mtl::CommandBuffer>& commandBuffer = getMTLCommandBuffer();
    if (!commandBuffer) return;
    KSMTLGPUQueryPool* gpuPool = pool->gpuQueryPool();
    // Counted before the handler is added, so no signal can come ahead of its count. The handler
    // captures a plain pointer, so the pool object has to outlive the buffer's completion.
    ++gpuPool->pendingCompletions;
    commandBuffer->addCompletedHandler([gpuPool](mtl::CommandBuffer* /*buffer*/) {
        if (gpuPool->semaphore != nullptr) gpuPool->semaphore->signal();
    });
}

} // namespace ks::gfx
