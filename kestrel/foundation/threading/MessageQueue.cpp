#include "kestrel/foundation/threading/MessageQueue.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/Semaphore.h"
#include "kestrel/foundation/threading/SpinWait.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include <concurrentqueue.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace ks {

// A message is its vtable pointer and its arguments: no link, no other header.
static_assert(sizeof(Message) == 8);
static_assert(sizeof(DummyMessage) == 8);
static_assert(sizeof(MemoryChunkSwitchMessage) == 32);
static_assert(sizeof(FinishWritingMessage) == 16);
static_assert(sizeof(WaitUntilFinishMessage) == 16);
static_assert(sizeof(FreeChunksInFreeQueueMessage) == 16);
static_assert(sizeof(TerminateConsumerThreadMessage) == 24);
static_assert(Message::paddedSize(1) == MessageQueue::MESSAGE_ALIGNMENT);
// The chunk's first message (the dummy) takes one alignment step.
static_assert(Message::paddedSize(sizeof(DummyMessage)) == 16);
// The last fitting message ends before the limit (or SWITCH_ROOM before the lowest block), so
// a switch message always fits behind it.
static_assert(sizeof(MemoryChunkSwitchMessage) <= MessageQueue::SWITCH_ROOM);
// The largest request fits behind a new chunk's dummy, as a message or as a block.
static_assert(Message::paddedSize(sizeof(DummyMessage)) + MessageQueue::MAX_ALLOCATION <
              MessageQueue::MEMORY_CHUNK_LIMIT);
static_assert(Message::paddedSize(sizeof(DummyMessage)) + MessageQueue::MAX_ALLOCATION +
                  MessageQueue::MESSAGE_ALIGNMENT >=
              MessageQueue::MEMORY_CHUNK_LIMIT);
static_assert(Message::paddedSize(sizeof(DummyMessage)) + MessageQueue::MAX_ALLOCATION +
                  MessageQueue::SWITCH_ROOM <=
              MessageQueue::MEMORY_CHUNK_SIZE);

namespace {

constexpr size_t INITIAL_POOL_CAPACITY = 192;

uint32_t padToMessageAlignment(uint32_t size) {
    return (size + MessageQueue::MESSAGE_ALIGNMENT - 1) & ~(MessageQueue::MESSAGE_ALIGNMENT - 1);
}

// The consumer drains one of these around every batch; Linux has no autorelease pool.
void* openAutoreleasePool() { return nullptr; }
void drainAutoreleasePool(void* /*pool*/) {}

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while `word` holds `value`; may also return early. A bare futex: the standard wait
// spins and yields before it sleeps, which is the very burn the caller has decided against.
void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
#else
    word.wait(value);
#endif
}

void wakeSleeper(std::atomic<uint32_t>& word) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
#else
    word.notify_one();
#endif
}

} // namespace

// ---- messages -------------------------------------------------------------------------------

MemoryChunkSwitchMessage::~MemoryChunkSwitchMessage() {
    if (_oldChunk != nullptr && _queue != nullptr) {
        MessageQueue::MemoryAllocator::getInstance().free(_oldChunk, _queue->_freeChunksByConsumer);
    }
}

void MemoryChunkSwitchMessage::execute() {
    _queue->_reader.currentChunk = _newChunk;
    _queue->pullMessages();
}

void WaitUntilFinishMessage::execute() { _semaphore->signal(1); }

void FreeChunksInFreeQueueMessage::execute() {
    MessageQueue::MemoryAllocator::getInstance().moveToPool(
        static_cast<MessageQueue::MemoryAllocator::ChunkQueue*>(_consumerFreedQueue));
}

void TerminateConsumerThreadMessage::execute() {
    _readerState->terminateConsumerThread = true;
    _readerState->flushingFinished = true;
    _semaphore->signal(1);
}

// ---- chunk allocator ------------------------------------------------------------------------

struct MessageQueue::MemoryAllocator::ChunkQueue {
    explicit ChunkQueue(size_t capacity) : queue(capacity) {}
    moodycamel::ConcurrentQueue<uint8_t*> queue;
};

MessageQueue::MemoryAllocator& MessageQueue::MemoryAllocator::getInstance() {
    // Never destroyed: queues owned by other process-wide objects may outlive static teardown.
    static MemoryAllocator* instance = new MemoryAllocator();
    return *instance;
}

MessageQueue::MemoryAllocator::MemoryAllocator()
    : _chunks(std::make_unique<ChunkQueue>(INITIAL_POOL_CAPACITY)),
      _consumerFreedChunks(std::make_unique<ChunkQueue>(INITIAL_POOL_CAPACITY)) {}

MessageQueue::MemoryAllocator::~MemoryAllocator() = default;

uint8_t* MessageQueue::MemoryAllocator::request() {
    uint8_t* chunk = nullptr;
    if (_chunks->queue.try_dequeue(chunk)) {
        _freeChunkCount.fetch_sub(1);
        return chunk;
    }
    return static_cast<uint8_t*>(std::malloc(MEMORY_CHUNK_SIZE));
}

bool MessageQueue::MemoryAllocator::tryPutInPool(uint8_t* chunk) {
    // The count is reserved before the chunk goes in, so two threads freeing at once cannot
    // both squeeze in at 63 and leave 65 chunks pooled.
    int32_t count = _freeChunkCount.load();
    do {
        if (count >= MAX_POOLED_CHUNKS) return false;
    } while (!_freeChunkCount.compare_exchange_weak(count, count + 1));
    _chunks->queue.enqueue(chunk);
    return true;
}

void MessageQueue::MemoryAllocator::free(uint8_t* chunk, bool byConsumer) {
    if (chunk == nullptr) return;
    if (byConsumer) {
        _consumerFreedChunks->queue.enqueue(chunk);
    } else if (!tryPutInPool(chunk)) {
        std::free(chunk);
    }
}

void MessageQueue::MemoryAllocator::moveToPool(ChunkQueue* consumerFreed) {
    uint8_t* chunk = nullptr;
    while (consumerFreed->queue.try_dequeue(chunk)) {
        if (!tryPutInPool(chunk)) std::free(chunk);
    }
}

void MessageQueue::MemoryAllocator::recordFreeByUser(MessageQueue* queue) {
    if (queue->_immediateMode) {
        moveToPool(_consumerFreedChunks.get());
    } else {
        queue->enqueue<FreeChunksInFreeQueueMessage>(_consumerFreedChunks.get());
    }
}

void MessageQueue::MemoryAllocator::freeByUser(MessageQueue* queue) {
    recordFreeByUser(queue);
    queue->publish();
    queue->wake();
}

// ---- producer side --------------------------------------------------------------------------

MessageQueue::MessageQueue() {
    uint8_t* chunk = MemoryAllocator::getInstance().request();
    _writer.currentChunk = chunk;
    _reader.currentChunk = chunk;
    Message* dummy = enqueue<DummyMessage>();
    publish();
    // The reader starts behind the dummy, which never runs.
    _reader.nextMessage = reinterpret_cast<Message*>(chunk + dummy->queuedSize());
    _reader.writtenMessageCountSnapshot = _writer.writtenMessageCount.load();
    _reader.newMessageCount = 0;
}

MessageQueue::~MessageQueue() {
    // A running consumer would read freed memory: stop it even if the owner forgot to.
    if (_consumerThread) {
        const bool immediateMode = _immediateMode;
        _immediateMode = false;
        terminateConsumerThread();
        _immediateMode = immediateMode;
    }
    // Nobody reads this queue any more, so the chunk may go straight back to the pool.
    MemoryAllocator::getInstance().free(_writer.currentChunk, false);
}

void MessageQueue::checkProducer() {
#ifndef NDEBUG
    // One producer at a time: another thread may take over once the open batch is published
    // (a frame's present), never in the middle of it.
    // Immediate mode has no reader to race with: whoever records runs the messages.
    if (_immediateMode) return;
    const std::thread::id caller = std::this_thread::get_id();
    if (_writer.pendingMessageCount == 0) {
        if (_batchThread.load(std::memory_order_relaxed) != caller) {
            _batchThread.store(caller, std::memory_order_relaxed);
            _batchThreadName = currentThreadName();
        }
        return;
    }
    if (_batchThread.load(std::memory_order_relaxed) != caller) {
        failThreadCheck("MessageQueue recording",
                        "the producer thread (" + _batchThreadName + "), whose batch is open");
    }
#endif
}

uint8_t* MessageQueue::allocateSlow(uint32_t size) {
    if (size > MAX_ALLOCATION) {
        KS_LOG_ERROR_POS("MessageQueue: %u bytes do not fit in a chunk (at most %u)", size,
                         MAX_ALLOCATION);
        return nullptr;
    }
    const uint32_t padded = padToMessageAlignment(size);
    while (_writer.offset + padded >= _writer.limit) {
        switchChunk();
    }
    uint8_t* memory = _writer.currentChunk + _writer.offset;
    _writer.offset += padded;
    return memory;
}

uint8_t* MessageQueue::allocateBlock(uint32_t size) {
#ifndef NDEBUG
    checkProducer();
#endif
    if (size > MAX_ALLOCATION) {
        KS_LOG_ERROR_POS("MessageQueue: %u bytes do not fit in a chunk (at most %u)", size,
                         MAX_ALLOCATION);
        return nullptr;
    }
    const uint32_t padded = padToMessageAlignment(size);
    // Between the last message and the lowest block stays room for the switch message.
    while (_writer.blockStart - _writer.offset < padded + SWITCH_ROOM) {
        switchChunk();
    }
    _writer.blockStart -= padded;
    _writer.limit = _writer.blockStart + 1 - SWITCH_ROOM;
    return _writer.currentChunk + _writer.blockStart;
}

void MessageQueue::switchChunk() {
    uint8_t* newChunk = MemoryAllocator::getInstance().request();
    uint8_t* oldChunk = _writer.currentChunk;
    // Written at the current offset without allocate(): the limit leaves room for it.
    auto* switchMessage =
        new (oldChunk + _writer.offset) MemoryChunkSwitchMessage(this, newChunk, oldChunk);
    ++_writer.pendingMessageCount;

    _writer.currentChunk = newChunk;
    _writer.offset = 0;
    _writer.limit = MEMORY_CHUNK_LIMIT;
    _writer.blockStart = MEMORY_CHUNK_SIZE;
    Message* dummy = enqueue<DummyMessage>();

    if (_immediateMode) {
        // No consumer: this thread follows the writer into the new chunk by running the
        // switch and the dummy itself, and nothing else.
        publish();
        _reader.writtenMessageCountSnapshot = _writer.writtenMessageCount.load();
        _reader.newMessageCount = 0;
        consumeMessage(switchMessage);
        consumeMessage(dummy);
    }
}

void MessageQueue::streamStaged() noexcept {
    for (uint32_t slot = 0; slot < STAGING_SLOTS; ++slot) {
        if (_writer.stagedPlace[slot] == nullptr) continue;
        streamStore16(_writer.stagedPlace[slot], _writer.staging[slot], _writer.stagedBytes[slot]);
        _writer.stagedPlace[slot] = nullptr;
    }
    // Always: a flag raised by every streamed message cost more than a few fences a frame.
    streamFence();
}

void MessageQueue::publish() {
    streamStaged();
    _writer.writtenMessageCount.fetch_add(_writer.pendingMessageCount);
    _writer.pendingMessageCount = 0;
}

void MessageQueue::wake() {
    // The publish's atomic add comes before this load and a consumer raises the flag before its
    // last look at the count, so one of the two sees the other. A consumer that is awake costs
    // this load and nothing more; a sleeping one a system call.
    std::atomic<uint32_t>& sleeping = _writer.consumerSleeping;
    if (sleeping.load() == 0) return;
    _writer.wokenAtNs.store(steadyNowNs(), std::memory_order_relaxed);
    // Cleared here, so the publications until the consumer is up make no more calls.
    if (sleeping.exchange(0) != 0) wakeSleeper(sleeping);
}

void MessageQueue::finishWriting() {
    if (_immediateMode) return;
    enqueue<FinishWritingMessage>(&_reader.flushingFinished);
    publish();
    wake();
}

void MessageQueue::kickAndWait() {
    Semaphore semaphore(0);
    if (_immediateMode) {
        semaphore.signal(1);
    } else {
        enqueue<WaitUntilFinishMessage>(&semaphore);
    }
    publish();
    wake();
    semaphore.wait();
}

void MessageQueue::freeChunksInFreeQueue() { MemoryAllocator::getInstance().freeByUser(this); }

void MessageQueue::recordFreeChunks() { MemoryAllocator::getInstance().recordFreeByUser(this); }

void MessageQueue::runConsumerThread() {
    if (_immediateMode || _workerAttached.load()) return;
    _reader.terminateConsumerThread = false;
    _reader.flushingFinished = false;
    _workerAttached.store(true);
    _consumerThread = std::make_unique<std::thread>([this] { consumerThreadLoop(); });
}

void MessageQueue::terminateConsumerThread() {
    if (_immediateMode || !_workerAttached.load() || !_consumerThread) return;
    Semaphore semaphore(0);
    enqueue<TerminateConsumerThreadMessage>(&semaphore, this);
    publish();
    wake();
    semaphore.wait();
    if (_consumerThread->joinable()) _consumerThread->join();
    _consumerThread.reset();
}

// ---- consumer side --------------------------------------------------------------------------

void MessageQueue::pullMessages() {
    const int32_t written = _writer.writtenMessageCount.load();
    // Modulo 2^32: the published total wraps after a few billion messages.
    _reader.newMessageCount +=
        static_cast<int32_t>(static_cast<uint32_t>(written) -
                             static_cast<uint32_t>(_reader.writtenMessageCountSnapshot));
    _reader.writtenMessageCountSnapshot = written;
}

void MessageQueue::waitForMessages() {
    // Within a busy frame the next batch often follows within microseconds, and waking a
    // sleeping thread costs more than that (SpinWait.h); between frames the wait is long and a
    // spin only burns the core. So the spin runs only while batches have been following within
    // its length.
    ReaderState& reader = _reader;
    // The count is only read here: a batch published while the last one ran is no wait.
    pullMessages();
    if (reader.newMessageCount != 0) return;
    const bool spun = reader.spinChecks > 0;
    if (spun) {
        for (int32_t spin = 0; spin < reader.spinChecks && reader.newMessageCount == 0; ++spin) {
            cpuRelax();
            pullMessages();
        }
        if (reader.newMessageCount != 0) {
            reader.failedSpins = 0;
            return;
        }
        // Ran out: the next waits sleep at once. Each failure in a row waits for twice as many
        // close batches before the next try.
        reader.spinChecks = 0;
        reader.failedSpins = std::min(reader.failedSpins + 1, MAX_FAILED_SPINS);
        reader.closeWaitsBeforeSpin = (1 << (reader.failedSpins - 1)) - 1;
    }

    std::atomic<uint32_t>& sleeping = _writer.consumerSleeping;
    const int64_t sleptAtNs = steadyNowNs();
    for (;;) {
        // Raised again after a return that found nothing: a wake meant for the last wait may
        // have cleared it, and a sleep on a cleared flag would return at once, again and again.
        sleeping.store(1);
        pullMessages();
        if (reader.newMessageCount != 0) break;
        sleepWhile(sleeping, 1);
        pullMessages();
        if (reader.newMessageCount != 0) break;
    }
    // Still raised: the batch came as this thread fell asleep, before any wake.
    const bool woken = sleeping.exchange(0) == 0;
    if (spun) return;
    const int64_t gapNs = woken ? _writer.wokenAtNs.load(std::memory_order_relaxed) - sleptAtNs : 0;
    if (gapNs >= SPIN_PAYS_WITHIN_NS) return;
    // A spin would have caught this batch.
    if (reader.closeWaitsBeforeSpin > 0) {
        --reader.closeWaitsBeforeSpin;
    } else {
        reader.spinChecks = SPIN_CHECKS;
    }
}

inline Message* MessageQueue::readMessage() {
    // The message takes itself (and any run behind it) from the count.
    if (_reader.newMessageCount == 0) [[unlikely]]
        waitForMessages();
    return _reader.nextMessage;
}

void MessageQueue::messageFailed(Message* message, const char* what) noexcept {
    if (message == nullptr) {
        KS_LOG_ERROR_POS("MessageQueue: reading the next message failed");
    } else if (what != nullptr) {
        KS_LOG_ERROR_POS("MessageQueue: message %s failed: %s", message->getName(), what);
    } else {
        KS_LOG_ERROR_POS("MessageQueue: message %s failed", message->getName());
    }
    if (message != nullptr) {
        advanceReader(message, message->queuedSize());
        message->~Message();
    }
}

void MessageQueue::consumeMessage(Message* message) {
    // A failing command must not take the render thread down with it.
    try {
        advanceReader(message, message->executeAndDestroy());
    } catch (const std::exception& e) {
        messageFailed(message, e.what());
    } catch (...) {
        messageFailed(message, nullptr);
    }
}

void MessageQueue::flushMessages() {
    // One guard around the batch, not one per message: a failing message is logged and
    // destroyed, and the loop picks up after it.
    Message* running = nullptr;
    while (!_reader.flushingFinished) {
        try {
            while (!_reader.flushingFinished) {
                Message* const first = readMessage();
                running = first;
                // A run of messages moves `running` along: the reader steps from the first.
                advanceReader(first, first->executeRunAndDestroy(_reader.newMessageCount, running));
                running = nullptr;
            }
        } catch (const std::exception& e) {
            messageFailed(running, e.what());
        } catch (...) {
            messageFailed(running, nullptr);
        }
        running = nullptr;
    }
    _reader.flushingFinished = false;
}

void MessageQueue::consumerThreadLoop() {
    setCurrentThreadName("render"); // the device agents' queues are read by the render thread
    while (!_reader.terminateConsumerThread) {
        void* pool = openAutoreleasePool();
        flushMessages();
        drainAutoreleasePool(pool);
    }
    _workerAttached.store(false);
}

} // namespace ks
