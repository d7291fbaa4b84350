#include "kestrel/renderer/gfx-proxy/BufferAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/StreamingStore.h"
#include "kestrel/renderer/gfx-proxy/AgentMessage.h"
#include "kestrel/renderer/gfx-proxy/AgentTap.h"

#include <cstring>
#include <new>

namespace ks::gfx {

using agent::record;

BufferAgent::BufferAgent(Buffer* actor) : _actor(actor) {
    if (actor != nullptr) _typedID = actor->getTypedID();
}

BufferAgent::~BufferAgent() {
    MessageQueue* queue = agent::mainQueue();
    if (agent::isImmediate(queue) || _actor == nullptr) {
        delete _actor;
        _actor = nullptr;
        return; // the staging area goes with the member
    }
    // Pending updates may still read the staging area: it goes with the actor, in order.
    Buffer* actor = _actor;
    _actor = nullptr;
    record(queue, "BufferDestruct", [actor, staging = std::move(_stagingBuffer)]() mutable {
        delete actor;
        actor = nullptr;
    });
}

namespace {
constexpr size_t STAGING_ALIGNMENT = 64;
} // namespace

bool BufferAgent::needsStaging(uint32_t size) const {
    return hasFlag(_flags, BufferFlagBit::ENABLE_STAGING_WRITE) ||
           (size > STAGING_THRESHOLD && hasFlag(_memUsage, MemoryUsageBit::HOST));
}

void BufferAgent::createStagingBuffer(uint32_t size) {
    // Two halves, zero-filled; 64-bit so a size near 2^32 cannot wrap. On a cache line, so an
    // update of whole lines writes no line more than it must.
    const size_t bytes = (size_t{size} * 2 + STAGING_ALIGNMENT - 1) & ~(STAGING_ALIGNMENT - 1);
    _stagingBuffer.reset(static_cast<uint8_t*>(std::aligned_alloc(STAGING_ALIGNMENT, bytes)));
    if (_stagingBuffer) std::memset(_stagingBuffer.get(), 0, bytes);
    if (size > 0 && !_stagingBuffer) {
        KS_LOG_ERROR_POS("BufferAgent %u: no memory for a staging area of 2 x %u bytes", _objectID,
                         size);
    }
}

uint8_t* BufferAgent::getStagingAddress() const {
    if (!_stagingBuffer) return nullptr;
    return _stagingBuffer.get() + size_t{agent::currentIndex()} * _size;
}

void BufferAgent::update(const void* buffer, uint32_t size) {
    KS_FAIL_IF(size > _size, , "BufferAgent %u: update of %u bytes refused, the buffer holds %u",
               _objectID, size, _size);
    KS_FAIL_IF(size > 0 && buffer == nullptr, , "BufferAgent %u: update refused, no data",
               _objectID);
    MessageQueue* queue = agent::mainQueue();

    uint8_t* destination = nullptr;
    std::unique_ptr<uint8_t[]> heapCopy;
    if (_stagingBuffer) {
        // This frame's half, as getStagingAddress gives it, without the call.
        destination = _stagingBuffer.get() + size_t{agent::currentIndex()} * _size;
    } else if (size <= agent::MAX_QUEUE_UPDATE_BYTES && queue != nullptr) {
        destination = agent::allocateArray<uint8_t>(queue, size, "BufferAgent::update");
    } else {
        heapCopy.reset(new (std::nothrow) uint8_t[size]);
        KS_FAIL_IF(size > 0 && heapCopy == nullptr, ,
                   "BufferAgent %u: update refused, no memory for %u bytes", _objectID, size);
        destination = heapCopy.get();
    }
    if (size > 0) {
        if (destination == buffer) {
            // Written in place in this frame's staging half: nothing to copy.
        } else if (destination == heapCopy.get() || _stagingBuffer) {
            // memmove: the data may lie in this frame's staging half itself.
            std::memmove(destination, buffer, size);
        } else {
            // A queue block's lines come back from the render thread's core: streamed, they are
            // written without being fetched first.
            streamCopy(destination, buffer, size);
        }
    }
    Buffer* actor = _actor;
    if (AgentTap* tap = agent::tap()) [[unlikely]] {
        record(queue, "BufferUpdate",
               [tap, actor, destination, size, heapCopy = std::move(heapCopy)]() mutable {
                   tap->updateBuffer(actor, destination, size);
                   heapCopy.reset();
               });
        return;
    }
    if (heapCopy == nullptr) {
        // Nothing to own: a capture of plain values, which the queue streams (StreamingStore.h);
        // without a name pointer the message takes 32 bytes, two to a line.
        agent::recordNamed<"BufferUpdate">(
            queue, [actor, destination, size] { actor->update(destination, size); });
        return;
    }
    record(queue, "BufferUpdate",
           [actor, destination, size, heapCopy = std::move(heapCopy)]() mutable {
               actor->update(destination, size);
               heapCopy.reset();
           });
}

void BufferAgent::flush(const uint8_t* buffer) {
    const uint8_t* staging = _stagingBuffer.get();
    const size_t stagingBytes = size_t{_size} * 2;
    const bool inStaging =
        staging != nullptr && buffer >= staging && buffer + _size <= staging + stagingBytes;
    // Any other pointer may be gone before the render thread reads it: take a copy.
    if (!inStaging) {
        update(buffer, _size);
        return;
    }
    Buffer* actor = _actor;
    const uint32_t size = _size;
    if (AgentTap* tap = agent::tap()) [[unlikely]] {
        record(agent::mainQueue(), "BufferUpdate",
               [tap, actor, buffer, size] { tap->updateBuffer(actor, buffer, size); });
        return;
    }
    agent::recordNamed<"BufferUpdate">(agent::mainQueue(),
                                       [actor, buffer, size] { actor->update(buffer, size); });
}

void BufferAgent::doInit(const BufferInfo& info) {
    if (needsStaging(_size)) createStagingBuffer(_size);
    Buffer* actor = _actor;
    record(agent::mainQueue(), "BufferInit", [actor, info] { actor->initialize(info); });
}

void BufferAgent::doInit(const BufferViewInfo& info) {
    Buffer* actor = _actor;
    BufferViewInfo actorInfo = info;
    actorInfo.buffer = agent::actorOf<BufferAgent>(info.buffer);
    record(agent::mainQueue(), "BufferViewInit",
           [actor, actorInfo] { actor->initialize(actorInfo); });
}

void BufferAgent::doResize(uint32_t size, uint32_t /*count*/) {
    MessageQueue* queue = agent::mainQueue();
    if (_stagingBuffer) {
        if (agent::isImmediate(queue)) {
            _stagingBuffer.reset();
        } else {
            // Freed by the message's destructor, after every update recorded before it.
            record(queue, "BufferFreeStagingBuffer", [staging = std::move(_stagingBuffer)] {});
        }
    }
    if (needsStaging(size)) createStagingBuffer(size);
    Buffer* actor = _actor;
    record(queue, "BufferResize", [actor, size] { actor->resize(size); });
}

void BufferAgent::doDestroy() {
    Buffer* actor = _actor;
    record(agent::mainQueue(), "BufferDestroy",
           [actor, staging = std::move(_stagingBuffer)] { actor->destroy(); });
}

} // namespace ks::gfx
