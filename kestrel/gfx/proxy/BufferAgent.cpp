#include "kestrel/gfx/proxy/BufferAgent.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/StreamingStore.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/AgentTap.h"

#include <cstring>
#include <new>

namespace ks::gfx {

using agent::record;

BufferAgent::BufferAgent(Buffer* actor) : _actor(actor) {
    agent::adopt(actor);
    if (actor != nullptr) _typedID = actor->getTypedID();
}

BufferAgent::~BufferAgent() {
    MessageQueue* queue = agent::mainQueue();
    if (agent::isImmediate(queue) || _actor == nullptr) {
        if (_actor != nullptr) agent::letGo(_actor);
        _actor = nullptr;
        return; // the staging area goes with the member
    }
    // Pending updates may still read the staging area: it goes with the agent's count, in order.
    Buffer* actor = _actor;
    _actor = nullptr;
    record(queue, "BufferDestruct", [actor, staging = std::move(_stagingBuffer)]() mutable {
        agent::letGo(actor);
        actor = nullptr;
    });
}

namespace {
constexpr size_t STAGING_ALIGNMENT = 64;

// The per-frame update of bytes that stay put until it runs (the staging half or a queue
// block): the backend call and three whole words, which the queue streams straight from
// registers. A 32-bit size beside the pointers would be stored narrow and read back wide, and
// the streaming store would wait on that store.
class BufferUpdateMessage final : public Message {
public:
    static constexpr bool BITWISE_MOVABLE = true;
    static constexpr bool BUILT_FROM_WORDS = true;

    BufferUpdateMessage(Buffer* actor, const uint8_t* data, uint32_t size)
        : _actor(actor), _data(data), _size(size) {}
    void execute() override {
        agent::notifyObserver("BufferUpdate");
        _actor->update(_data, static_cast<uint32_t>(_size));
    }
    const char* getName() const noexcept override { return "BufferUpdate"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(BufferUpdateMessage)

private:
    Buffer* _actor;
    const uint8_t* _data;
    uint64_t _size;
};
static_assert(Message::paddedSize(sizeof(BufferUpdateMessage)) <=
              MessageQueue::DIRECT_STREAM_BYTES);

[[gnu::noinline]] void runUpdateNow(Buffer* actor, const uint8_t* data, uint32_t size) {
    BufferUpdateMessage message(actor, data, size);
    agent::runNow(message);
}

// Records the update of `size` bytes at `data`, or runs it at once in immediate mode.
inline void recordUpdate(MessageQueue* queue, Buffer* actor, const uint8_t* data, uint32_t size) {
    if (agent::isImmediate(queue)) [[unlikely]] {
        runUpdateNow(actor, data, size);
        return;
    }
    queue->enqueue<BufferUpdateMessage>(actor, data, size);
}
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
    // The usual per-frame updates, into this frame's staging half or a queue block with no tap
    // watching, kept small so the call saves few registers; the rest (refusals, heap copies,
    // taps, queue blocks in immediate mode) takes the full path below.
    uint8_t* const staging = _stagingBuffer.get();
    if (size <= _size && buffer != nullptr && agent::tap() == nullptr) [[likely]] {
        MessageQueue* const queue = agent::mainQueue();
        if (staging != nullptr) {
            uint8_t* const destination = staging + size_t{agent::currentIndex()} * _size;
            // memmove: the data may lie in this frame's staging half itself (or be it: no copy).
            if (destination != buffer) std::memmove(destination, buffer, size);
            recordUpdate(queue, _actor, destination, size);
            return;
        }
        if (size - 1 < agent::MAX_QUEUE_UPDATE_BYTES && !agent::isImmediate(queue)) {
            uint8_t* const destination = queue->allocateBlock(size);
            // A queue block's lines come back from the render thread's core: streamed, they are
            // written without being fetched first.
            streamCopy(destination, buffer, size);
            queue->enqueue<BufferUpdateMessage>(_actor, destination, size);
            return;
        }
    }
    updateSlow(buffer, size);
}

void BufferAgent::updateSlow(const void* buffer, uint32_t size) {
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
        // Nothing to own: 32 bytes of plain words, two messages to a line.
        recordUpdate(queue, actor, destination, size);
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
    recordUpdate(agent::mainQueue(), actor, buffer, size);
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
