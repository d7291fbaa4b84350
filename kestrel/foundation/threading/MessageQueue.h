#pragma once

#include "kestrel/foundation/threading/StreamingStore.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace ks {

class MessageQueue;
class Semaphore;

// A command recorded into a MessageQueue. It lives inside a queue chunk: the consumer runs
// execute() and then the destructor in place, and never frees its memory. Messages follow one
// another in their chunk, so a message carries no link: the reader steps over its queued size.
// Every message type declares that size with KS_MESSAGE_EXECUTE_AND_DESTROY (or, to keep
// execute and the destructor as separate calls, KS_MESSAGE_QUEUED_SIZE).
class Message {
public:
    Message() = default;
    virtual ~Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    virtual void execute() = 0;
    virtual const char* getName() const noexcept = 0;
    // The distance from this message to the one written after it.
    virtual size_t queuedSize() const noexcept = 0;
    // What the consumer calls: execute, then destroy in place; returns queuedSize(). A message
    // type overrides it to do all in one virtual call (KS_MESSAGE_EXECUTE_AND_DESTROY); when
    // execute throws, the consumer runs the destructor itself.
    virtual size_t executeAndDestroy() {
        const size_t size = queuedSize();
        execute();
        this->~Message();
        return size;
    }

    // What the batch loop calls: takes this message from the `published` count, runs it and
    // destroys it, and returns the distance to the next message. A type declared with
    // KS_MESSAGE_RUN also runs the published messages of its own type right behind it, in one
    // call; `running` names the message being run, for the loop to step over if it throws.
    virtual size_t executeRunAndDestroy(int32_t& published, Message*& /*running*/) {
        --published;
        return executeAndDestroy();
    }

    // A message type whose bytes may be copied to another place and run there sets this (its
    // members are trivially copyable); the queue then streams it into the chunk.
    static constexpr bool BITWISE_MOVABLE = false;
    // A bitwise-movable type whose members are all whole 8-byte words may set this too: up to
    // DIRECT_STREAM_BYTES it is then built in registers and streamed at once. Narrower members
    // are stored one by one and read back as words, and a streaming store fed from a read that
    // waits on such stores waits with it (many times the cost of the staging slot).
    static constexpr bool BUILT_FROM_WORDS = false;

    // The dynamic type of the message at `place`, as its vtable pointer (read as bytes: the
    // message may already be destroyed, or not yet looked at as an object).
    static const void* typeOf(const void* place) noexcept {
        const void* type;
        std::memcpy(&type, place, sizeof(type));
        return type;
    }

    // The room a message of `size` bytes takes in a chunk.
    static constexpr size_t paddedSize(size_t size) noexcept { return (size + 15) & ~size_t(15); }
};

// Inside a message class: its queued size, for a type that keeps execute and the destructor as
// two calls.
#define KS_MESSAGE_QUEUED_SIZE(Type)                 \
    using QueuedMessageType [[maybe_unused]] = Type; \
    size_t queuedSize() const noexcept final { return ::ks::Message::paddedSize(sizeof(Type)); }

// What the two forms below share: the queued size and the run of one message.
#define KS_MESSAGE_EXECUTE_AND_DESTROY_ONE(Type)        \
    KS_MESSAGE_QUEUED_SIZE(Type)                        \
    size_t executeAndDestroy() final {                  \
        Type::execute();                                \
        this->Type::~Type();                            \
        return ::ks::Message::paddedSize(sizeof(Type)); \
    }

// Inside a message class: one virtual call runs the message and its destructor and gives the
// reader the way to the next message.
#define KS_MESSAGE_EXECUTE_AND_DESTROY(Type)                                             \
    KS_MESSAGE_EXECUTE_AND_DESTROY_ONE(Type)                                             \
    size_t executeRunAndDestroy(int32_t& published, ::ks::Message*& /*running*/) final { \
        --published;                                                                     \
        return Type::executeAndDestroy();                                                \
    }

// As KS_MESSAGE_EXECUTE_AND_DESTROY, for a type recorded many times in a row (a frame's draws):
// the batch loop's one virtual call runs the whole run of it, each message by a direct call.
#define KS_MESSAGE_RUN(Type)                                                               \
    KS_MESSAGE_EXECUTE_AND_DESTROY_ONE(Type)                                               \
    size_t executeRunAndDestroy(int32_t& published, ::ks::Message*& running) final {       \
        constexpr size_t SIZE = ::ks::Message::paddedSize(sizeof(Type));                   \
        /* The vtable pointer tells the type: read it before the first message is gone. */ \
        const void* const type = ::ks::Message::typeOf(this);                              \
        auto* const first = reinterpret_cast<uint8_t*>(this);                              \
        Type* message = this;                                                              \
        for (;;) {                                                                         \
            --published;                                                                   \
            message->Type::execute();                                                      \
            message->Type::~Type();                                                        \
            auto* const next = reinterpret_cast<uint8_t*>(message) + SIZE;                 \
            if (published == 0 || ::ks::Message::typeOf(next) != type) {                   \
                return static_cast<size_t>(next - first);                                  \
            }                                                                              \
            message = reinterpret_cast<Type*>(next);                                       \
            running = message;                                                             \
        }                                                                                  \
    }

// Written at the start of every chunk, so the reader always has a message to stand on.
class DummyMessage final : public Message {
public:
    void execute() override {}
    const char* getName() const noexcept override { return "Dummy"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(DummyMessage)
};

// The last message of a chunk: the reader goes on at the start of the next chunk.
class MemoryChunkSwitchMessage final : public Message {
public:
    MemoryChunkSwitchMessage(MessageQueue* queue, uint8_t* newChunk, uint8_t* oldChunk)
        : _queue(queue), _newChunk(newChunk), _oldChunk(oldChunk) {}
    ~MemoryChunkSwitchMessage() override;
    void execute() override;
    const char* getName() const noexcept override { return "MemoryChunkSwitch"; }
    size_t queuedSize() const noexcept override {
        // Modulo 2^64: the new chunk may lie below this one.
        return reinterpret_cast<uintptr_t>(_newChunk) - reinterpret_cast<uintptr_t>(this);
    }
    size_t executeAndDestroy() override {
        const size_t size = queuedSize();
        execute();
        this->~MemoryChunkSwitchMessage();
        return size;
    }

private:
    MessageQueue* _queue{nullptr};
    uint8_t* _newChunk{nullptr};
    uint8_t* _oldChunk{nullptr};
};

// Ends a batch: the consumer leaves its batch loop after running it.
class FinishWritingMessage final : public Message {
public:
    explicit FinishWritingMessage(bool* flushingFinished) : _flushingFinished(flushingFinished) {}
    void execute() override { *_flushingFinished = true; }
    const char* getName() const noexcept override { return "finishWriting"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(FinishWritingMessage)

private:
    bool* _flushingFinished{nullptr};
};

class WaitUntilFinishMessage final : public Message {
public:
    explicit WaitUntilFinishMessage(Semaphore* semaphore) : _semaphore(semaphore) {}
    void execute() override;
    const char* getName() const noexcept override { return "WaitUntilFinish"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(WaitUntilFinishMessage)

private:
    Semaphore* _semaphore{nullptr};
};

// Moves the chunks that consumers have left into the allocator's pool.
class FreeChunksInFreeQueueMessage final : public Message {
public:
    explicit FreeChunksInFreeQueueMessage(void* consumerFreedQueue)
        : _consumerFreedQueue(consumerFreedQueue) {}
    void execute() override;
    const char* getName() const noexcept override { return "FreeChunksInFreeQueue"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(FreeChunksInFreeQueueMessage)

private:
    void* _consumerFreedQueue{nullptr}; // the allocator's queue type stays out of this header
};

class TerminateConsumerThreadMessage;

// One producer thread records messages; one consumer thread (or the owner, through
// flushMessages) executes them in order. Recording is a bump in a 64 KiB chunk; the producer
// publishes whole batches with one atomic add and wakes the consumer. Messages fill a chunk
// from its start and plain data blocks from its end, so the reader never meets a block.
class alignas(64) MessageQueue final {
public:
    static constexpr uint32_t MEMORY_CHUNK_SIZE = 65536;
    // A message fits while offset + padded size stays below this (less the blocks taken from
    // the chunk's end); the rest of the chunk is kept for the chunk-switch message.
    static constexpr uint32_t MEMORY_CHUNK_LIMIT = 65497;
    static constexpr uint32_t SWITCH_ROOM = MEMORY_CHUNK_SIZE + 1 - MEMORY_CHUNK_LIMIT;
    static constexpr uint32_t MESSAGE_ALIGNMENT = 16;
    // The largest request that fits after a new chunk's dummy message.
    static constexpr uint32_t MAX_ALLOCATION = 65472;
    static constexpr int32_t MAX_POOLED_CHUNKS = 64;
    // Bitwise-movable messages up to this size are staged and streamed into their chunk.
    static constexpr uint32_t STAGING_SLOTS = 4;
    static constexpr uint32_t STAGING_SLOT_BYTES = 128;
    // Bitwise-movable messages built from words up to this size (the usual draw and bind) are
    // streamed straight from registers; the others pass through a staging slot.
    static constexpr uint32_t DIRECT_STREAM_BYTES = 32;

    // Process-wide pool of chunks shared by every queue. The queues' consumers run on one
    // thread (the render thread, or the producer itself in immediate mode), so a free message
    // never pools a chunk that another consumer has just left but still reads.
    class MemoryAllocator final {
    public:
        static MemoryAllocator& getInstance();

        uint8_t* request();
        // A chunk a consumer has left waits in the consumer-freed queue until the producer's
        // next FreeChunksInFreeQueue message runs; until then the consumer may still read it.
        void free(uint8_t* chunk, bool byConsumer);
        void freeByUser(MessageQueue* queue);
        void recordFreeByUser(MessageQueue* queue);

    private:
        friend class FreeChunksInFreeQueueMessage;
        friend struct MessageQueueTestAccess;
        struct ChunkQueue;

        MemoryAllocator();
        ~MemoryAllocator();
        bool tryPutInPool(uint8_t* chunk);
        void moveToPool(ChunkQueue* consumerFreed);

        std::atomic<int32_t> _freeChunkCount{0};
        std::unique_ptr<ChunkQueue> _chunks;
        std::unique_ptr<ChunkQueue> _consumerFreedChunks;
    };

    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Producer side.

    // Memory for the next message, 16-byte aligned; null (and a log line) for a request that no
    // chunk can hold.
    uint8_t* allocate(uint32_t size) {
#ifndef NDEBUG
        checkProducer();
#endif
        const uint32_t padded = (size + MESSAGE_ALIGNMENT - 1) & ~(MESSAGE_ALIGNMENT - 1);
        // The size test also keeps the padding from wrapping.
        if (size <= MAX_ALLOCATION && _writer.offset + padded < _writer.limit) [[likely]] {
            uint8_t* memory = _writer.currentChunk + _writer.offset;
            _writer.offset += padded;
            return memory;
        }
        return allocateSlow(size);
    }
    // Plain data, 16-byte aligned, taken from the end of the current chunk where the reader
    // never looks; it stays valid until the reader has left its chunk and the chunk has been
    // recycled.
    uint8_t* allocateBlock(uint32_t size);
    // Constructs a message of type T in the queue; null when the queue cannot hold it. A
    // bitwise-movable message is built in a staging slot and its bytes reach the returned place
    // by the next publication at the latest.
    template <typename T, typename... Args>
    T* enqueue(Args&&... args);
    // enqueue's short path alone: true when the message fit the current chunk, false (nothing
    // recorded) when it did not. For a recording call that keeps enqueue on a path of its own,
    // so the usual call makes no call and saves no register.
    template <typename T, typename... Args>
    bool tryEnqueue(Args&&... args);

    // Messages recorded since the last publication (producer side).
    int32_t unpublishedCount() const noexcept { return _writer.pendingMessageCount; }

    bool isImmediateMode() const noexcept { return _immediateMode; }
    void setImmediateMode(bool immediateMode) noexcept { _immediateMode = immediateMode; }

    void finishWriting();
    void kickAndWait();
    void freeChunksInFreeQueue();
    // The same without publishing or waking the consumer, for a caller that publishes right
    // after (finishWriting): one hand-over instead of two.
    void recordFreeChunks();
    void runConsumerThread();
    void terminateConsumerThread();

    // Consumer side: runs published messages until a finishWriting message has run.
    void flushMessages();

private:
    friend class MemoryChunkSwitchMessage;
    friend class TerminateConsumerThreadMessage;
    friend class MemoryAllocator;
    friend struct MessageQueueTestAccess;

    struct alignas(64) WriterState {
        uint8_t* currentChunk{nullptr};
        uint32_t offset{0};
        // Messages fit below limit; blocks start at blockStart (the chunk's end when none).
        uint32_t limit{MEMORY_CHUNK_LIMIT};
        uint32_t blockStart{MEMORY_CHUNK_SIZE};
        int32_t pendingMessageCount{0};
        // Staged messages and their places in the chunk. A message leaves its slot when the slot
        // comes round again, a few messages later: streaming it out right after it was built
        // would wait on the very stores that built it.
        uint32_t nextSlot{0};
        uint8_t* stagedPlace[STAGING_SLOTS]{};
        uint32_t stagedBytes[STAGING_SLOTS]{};
        alignas(64) uint8_t staging[STAGING_SLOTS][STAGING_SLOT_BYTES];
        // The one field the reader polls, on a line of its own: sharing a line with the fields
        // above would hand that line to the spinning reader between any two recorded messages.
        alignas(64) std::atomic<int32_t> writtenMessageCount{0};
        // Raised by a consumer about to sleep, cleared by the producer that wakes it (the word
        // the consumer sleeps on). On the count's line: the producer reads it right after its
        // add, and a spinning consumer reads that line anyway.
        std::atomic<uint32_t> consumerSleeping{0};
        // When that producer published (steady clock, ns): how long the consumer's wait was.
        std::atomic<int64_t> wokenAtNs{0};
    };

    struct alignas(64) ReaderState {
        uint8_t* currentChunk{nullptr};
        Message* nextMessage{nullptr}; // where the next published message starts
        int32_t writtenMessageCountSnapshot{0};
        int32_t newMessageCount{0};
        bool terminateConsumerThread{false};
        bool flushingFinished{false};
        // Checks the next wait spins before it sleeps: the full spin while batches have been
        // following closely, none once a spin has run out or a sleep was long (SpinWait.h).
        int32_t spinChecks{0};
        // Spins in a row that ran out, and the close batches still to see before the next spin:
        // where the producer cannot run while the consumer spins (one core), spins grow rare.
        int32_t failedSpins{0};
        int32_t closeWaitsBeforeSpin{0};
    };

    uint8_t* allocateSlow(uint32_t size);
    // Builds a message of type T at `memory`, taken for it from the current chunk.
    template <typename T, typename... Args>
    T* construct(uint8_t* memory, Args&&... args);
    // The next staging slot, for a message bound for `place`; streams out what the slot held.
    uint8_t* stagingSlot(uint8_t* place, uint32_t bytes) noexcept {
        const uint32_t slot = _writer.nextSlot;
        _writer.nextSlot = (slot + 1) % STAGING_SLOTS;
        uint8_t* staging = _writer.staging[slot];
        if (_writer.stagedPlace[slot] != nullptr) {
            streamStore16(_writer.stagedPlace[slot], staging, _writer.stagedBytes[slot]);
        }
        _writer.stagedPlace[slot] = place;
        _writer.stagedBytes[slot] = bytes;
        return staging;
    }
    // Streams `UNITS` 16-byte units built at `bytes` to `place`; every publication fences them.
    template <uint32_t UNITS>
    void streamUnits(uint8_t* place, const uint8_t* bytes) noexcept {
#if KS_STREAMING_STORES
        uint64_t words[UNITS * 2];
        std::memcpy(words, bytes, sizeof(words));
        for (uint32_t i = 0; i < UNITS; ++i) {
            auto low = static_cast<long long>(words[2 * i]);
            auto high = static_cast<long long>(words[2 * i + 1]);
            // Kept in general registers: a unit read back from the bytes just stored would wait
            // for those stores to land, and the streaming store behind it with them.
            asm("" : "+r"(low), "+r"(high));
            _mm_stream_si128(reinterpret_cast<__m128i*>(place) + i,
                             _mm_unpacklo_epi64(_mm_cvtsi64_si128(low), _mm_cvtsi64_si128(high)));
        }
#else
        std::memcpy(place, bytes, UNITS * MESSAGE_ALIGNMENT);
#endif
    }
    // Streams every staged message to its place and orders those stores before what follows.
    void streamStaged() noexcept;
    void advanceReader(Message* message, size_t queuedSize) noexcept {
        _reader.nextMessage =
            reinterpret_cast<Message*>(reinterpret_cast<uintptr_t>(message) + queuedSize);
    }
    // Logs a message that failed, steps over it and destroys it; the batch goes on.
    void messageFailed(Message* message, const char* what) noexcept;
    // Debug builds: a thread other than the one whose batch is open must not record.
    void checkProducer();
    void switchChunk();
    void publish();
    void wake();
    void pullMessages();
    // The batch loop's read: inline, with the wait for the next batch kept out of line.
    Message* readMessage();
    [[gnu::noinline]] void waitForMessages();
    void consumeMessage(Message* message);
    void consumerThreadLoop();

    WriterState _writer;
    ReaderState _reader;
    bool _immediateMode{true};
    std::atomic<bool> _workerAttached{false};
    bool _freeChunksByConsumer{true};
    std::unique_ptr<std::thread> _consumerThread;
    // The thread that opened the unpublished batch (producer side, for checkProducer).
    std::atomic<std::thread::id> _batchThread{};
    std::string _batchThreadName;
};

class TerminateConsumerThreadMessage final : public Message {
public:
    TerminateConsumerThreadMessage(Semaphore* semaphore, MessageQueue* queue)
        : _semaphore(semaphore), _readerState(queue ? &queue->_reader : nullptr) {}
    void execute() override;
    const char* getName() const noexcept override { return "TerminateConsumerThread"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(TerminateConsumerThreadMessage)

private:
    Semaphore* _semaphore{nullptr};
    MessageQueue::ReaderState* _readerState{nullptr};
};

template <typename T, typename... Args>
T* MessageQueue::enqueue(Args&&... args) {
    uint8_t* memory = allocate(static_cast<uint32_t>(sizeof(T)));
    if (memory == nullptr) return nullptr;
    return construct<T>(memory, std::forward<Args>(args)...);
}

template <typename T, typename... Args>
bool MessageQueue::tryEnqueue(Args&&... args) {
#ifndef NDEBUG
    checkProducer();
#endif
    constexpr uint32_t padded = static_cast<uint32_t>(Message::paddedSize(sizeof(T)));
    const uint32_t offset = _writer.offset;
    if (offset + padded >= _writer.limit) [[unlikely]]
        return false;
    _writer.offset = offset + padded;
    construct<T>(_writer.currentChunk + offset, std::forward<Args>(args)...);
    return true;
}

template <typename T, typename... Args>
T* MessageQueue::construct(uint8_t* memory, Args&&... args) {
    static_assert(std::is_base_of_v<Message, T>, "only messages go into a message queue");
    static_assert(alignof(T) <= MESSAGE_ALIGNMENT, "messages are 16-byte aligned");
    static_assert(sizeof(T) <= MAX_ALLOCATION, "a message must fit in one chunk");
    // The reader steps over a message by the size its type declares: a type that inherits
    // another's declaration would be read with the wrong size.
    static_assert(std::is_same_v<typename T::QueuedMessageType, T>,
                  "a message type declares its size (KS_MESSAGE_EXECUTE_AND_DESTROY)");
    constexpr uint32_t padded = static_cast<uint32_t>(Message::paddedSize(sizeof(T)));
    if constexpr (KS_STREAMING_STORES && T::BITWISE_MOVABLE && T::BUILT_FROM_WORDS &&
                  padded <= DIRECT_STREAM_BYTES) {
        // Built where the compiler keeps it in registers and streamed at once: no slot to pass
        // through, and no stores of its own for the streaming loads to wait on.
        alignas(MESSAGE_ALIGNMENT) uint8_t bytes[padded];
        std::memset(bytes + padded - MESSAGE_ALIGNMENT, 0, MESSAGE_ALIGNMENT);
        new (bytes) T(std::forward<Args>(args)...);
        // Counted first: the streaming stores then end the recording call, and the count's
        // update does not wait behind them.
        ++_writer.pendingMessageCount;
        streamUnits<padded / MESSAGE_ALIGNMENT>(memory, bytes);
        return reinterpret_cast<T*>(memory);
    } else if constexpr (KS_STREAMING_STORES && T::BITWISE_MOVABLE &&
                         padded <= STAGING_SLOT_BYTES) {
        uint8_t* staging = stagingSlot(memory, padded);
        // The padding is zeroed so no stale bytes travel.
        std::memset(staging + padded - MESSAGE_ALIGNMENT, 0, MESSAGE_ALIGNMENT);
        new (staging) T(std::forward<Args>(args)...);
        ++_writer.pendingMessageCount;
        return reinterpret_cast<T*>(memory);
    } else {
        T* message = new (memory) T(std::forward<Args>(args)...);
        ++_writer.pendingMessageCount;
        return message;
    }
}

} // namespace ks
