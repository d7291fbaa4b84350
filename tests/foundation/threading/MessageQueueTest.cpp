#include "kestrel/foundation/threading/MessageQueue.h"

#include "kestrel/foundation/threading/Semaphore.h"
#include "kestrel/foundation/threading/SpinWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ks {

struct MessageQueueTestAccess {
    using Allocator = MessageQueue::MemoryAllocator;

    static uint8_t* writerChunk(const MessageQueue& queue) { return queue._writer.currentChunk; }
    static uint32_t writerOffset(const MessageQueue& queue) { return queue._writer.offset; }
    static int32_t publishedCount(const MessageQueue& queue) {
        return queue._writer.writtenMessageCount.load();
    }
    static int32_t pendingCount(const MessageQueue& queue) {
        return queue._writer.pendingMessageCount;
    }
    static uint8_t* readerChunk(const MessageQueue& queue) { return queue._reader.currentChunk; }
    static Message* readerNextMessage(const MessageQueue& queue) {
        return queue._reader.nextMessage;
    }
    static bool hasConsumerThread(const MessageQueue& queue) {
        return queue._consumerThread != nullptr || queue._workerAttached.load();
    }
    static void setPublishedCount(MessageQueue& queue, int32_t count) {
        queue._writer.writtenMessageCount.store(count);
        queue._reader.writtenMessageCountSnapshot = count;
    }
    static void publishAndWake(MessageQueue& queue) {
        queue.publish();
        queue.wake();
    }
    // Raised while the consumer is about to sleep or asleep.
    static bool consumerSleeping(const MessageQueue& queue) {
        return queue._writer.consumerSleeping.load() != 0;
    }
    // Read only once the consumer has stopped.
    static int32_t failedSpins(const MessageQueue& queue) { return queue._reader.failedSpins; }
    static int32_t pooledChunkCount() { return Allocator::getInstance()._freeChunkCount.load(); }
    // Leaves the process-wide allocator with nothing pooled and nothing waiting, so a test can
    // tell which chunk comes back. Only while no queue of the test is alive.
    static void emptyAllocator() {
        Allocator& allocator = Allocator::getInstance();
        allocator.moveToPool(allocator._consumerFreedChunks.get());
        while (allocator._freeChunkCount.load() > 0) std::free(allocator.request());
    }
};

} // namespace ks

// Its own names: the test programs compile several files as one unit.
namespace message_queue_test {
namespace {

using ks::Message;
using ks::MessageQueue;
using Access = ks::MessageQueueTestAccess;

class CountMessage final : public Message {
public:
    explicit CountMessage(int* counter) : _counter(counter) {}
    void execute() override { ++*_counter; }
    const char* getName() const noexcept override { return "Count"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(CountMessage)

private:
    int* _counter;
};

class ThrowingMessage final : public Message {
public:
    void execute() override { throw std::runtime_error("boom"); }
    const char* getName() const noexcept override { return "Throwing"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(ThrowingMessage)
};

// Carries a sequence number and a block of bytes derived from it; the consumer checks both.
struct StressState {
    uint32_t expected{0};
    uint32_t errors{0};
};

uint8_t patternByte(uint32_t sequence, uint32_t i) {
    return static_cast<uint8_t>(sequence * 31u + i * 7u + 1u);
}

// Movable messages are staged and streamed into the chunk, the others built in place: the
// stress mixes both, so staged bytes must land between in-place messages, across chunk switches.
template <bool MOVABLE>
class StressMessage final : public Message {
public:
    static constexpr bool BITWISE_MOVABLE = MOVABLE;

    StressMessage(StressState* state, uint32_t sequence, const uint8_t* block, uint32_t size)
        : _state(state), _sequence(sequence), _block(block), _size(size) {}
    void execute() override {
        if (_sequence != _state->expected) ++_state->errors;
        for (uint32_t i = 0; i < _size; ++i) {
            if (_block[i] != patternByte(_sequence, i)) {
                ++_state->errors;
                break;
            }
        }
        _state->expected = _sequence + 1;
    }
    const char* getName() const noexcept override { return "Stress"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(StressMessage)

private:
    StressState* _state;
    uint32_t _sequence;
    const uint8_t* _block;
    uint32_t _size;
};

void writeStressMessage(MessageQueue& queue, StressState* state, uint32_t sequence, uint32_t size) {
    uint8_t* block = queue.allocateBlock(size);
    for (uint32_t i = 0; i < size; ++i) block[i] = patternByte(sequence, i);
    if (sequence % 3 == 2) {
        queue.enqueue<StressMessage<false>>(state, sequence, block, size);
    } else {
        queue.enqueue<StressMessage<true>>(state, sequence, block, size);
    }
}

// Fills the writer's chunk until it moves on; returns the new chunk, with room left in it.
uint8_t* moveToNextChunk(MessageQueue& queue) {
    uint8_t* chunk = Access::writerChunk(queue);
    while (Access::writerChunk(queue) == chunk) queue.allocateBlock(4096);
    return Access::writerChunk(queue);
}

std::string errorLine(const std::string& text) { return "[ERROR]: " + text + "\n"; }

// Runs the published messages and gives what they logged.
std::string flushCapturingOutput(MessageQueue& queue) {
    testing::internal::CaptureStdout();
    queue.flushMessages();
    return testing::internal::GetCapturedStdout();
}

// A queue with a running consumer thread, as the device proxy runs it.
struct ThreadedQueue {
    ThreadedQueue() {
        queue.setImmediateMode(false);
        queue.runConsumerThread();
    }
    ~ThreadedQueue() { queue.terminateConsumerThread(); }
    MessageQueue queue;
};

TEST(MessageQueue, MessageKindsKeepTheirSizesAndNames) {
    ks::DummyMessage dummy;
    ks::MemoryChunkSwitchMessage chunkSwitch(nullptr, nullptr, nullptr);
    ks::FinishWritingMessage finish(nullptr);
    ks::WaitUntilFinishMessage wait(nullptr);
    ks::FreeChunksInFreeQueueMessage freeChunks(nullptr);
    ks::TerminateConsumerThreadMessage terminate(nullptr, nullptr);
    struct Case {
        const Message* message;
        size_t size;
        const char* name;
    };
    const Case cases[] = {
        {&dummy, sizeof(ks::DummyMessage), "Dummy"},
        {&chunkSwitch, sizeof(ks::MemoryChunkSwitchMessage), "MemoryChunkSwitch"},
        {&finish, sizeof(ks::FinishWritingMessage), "finishWriting"},
        {&wait, sizeof(ks::WaitUntilFinishMessage), "WaitUntilFinish"},
        {&freeChunks, sizeof(ks::FreeChunksInFreeQueueMessage), "FreeChunksInFreeQueue"},
        {&terminate, sizeof(ks::TerminateConsumerThreadMessage), "TerminateConsumerThread"},
    };
    // A vtable pointer and the arguments: messages carry no link.
    const size_t expectedSizes[] = {8, 32, 16, 16, 16, 24};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].size, expectedSizes[i]);
        EXPECT_STREQ(cases[i].message->getName(), cases[i].name);
    }
    EXPECT_EQ(MessageQueue::MEMORY_CHUNK_SIZE, 65536u);
}

TEST(MessageQueue, MessagesFitWhileTheyEndBeforeTheChunkLimit) {
    struct Case {
        std::vector<uint32_t> sizes; // allocated in order after the chunk's 16-byte dummy
        bool lastSwitches;
        uint32_t offsetAfter;
    };
    const Case cases[] = {
        {{65472}, false, 16 + 65472},
        {{65457}, false, 16 + 65472}, // padded to 65,472
        {{65456, 16}, false, 16 + 65472},
        {{65456, 17}, true, 16 + 32}, // 16 + 65,456 + 32 reaches the limit
        {{65472, 1}, true, 16 + 16},
        {{1, 1}, false, 16 + 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sizes));
        MessageQueue queue;
        uint8_t* firstChunk = Access::writerChunk(queue);
        uint8_t* memory = nullptr;
        for (uint32_t size : c.sizes) memory = queue.allocate(size);
        uint8_t* chunk = Access::writerChunk(queue);
        EXPECT_EQ(chunk != firstChunk, c.lastSwitches);
        EXPECT_EQ(Access::writerOffset(queue), c.offsetAfter);
        if (c.lastSwitches) {
            EXPECT_EQ(memory, chunk + 16); // right behind the new dummy
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 16, 0u);
    }
}

// Blocks are taken from the chunk's end, so messages never have to step over them; messages
// stop short of the lowest block by the room of a switch message.
TEST(MessageQueue, BlocksFillTheChunkFromItsEndAndMessagesStopShortOfThem) {
    struct Case {
        uint32_t block;
        std::vector<uint32_t> messages; // allocated in order after the block
        bool lastSwitches;
    };
    const Case cases[] = {
        // 16 + 32,704 + 40 reaches the block exactly; 32,705 pads to 32,720.
        {32768, {32704}, false},
        {32768, {32705}, true},
        {32768, {32704, 1}, true},
        // The largest block fits behind the dummy, and leaves no room for a message.
        {65472, {}, false},
        {65472, {1}, true},
        // A block of 100 bytes takes 112: messages end 40 bytes before 65,424.
        {100, {65360}, false},
        {100, {65361}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.block << " " << testing::PrintToString(c.messages));
        MessageQueue queue;
        uint8_t* chunk = Access::writerChunk(queue);
        const uint32_t padded = (c.block + 15) & ~15u;
        EXPECT_EQ(queue.allocateBlock(c.block), chunk + MessageQueue::MEMORY_CHUNK_SIZE - padded);
        uint8_t* memory = nullptr;
        for (uint32_t size : c.messages) memory = queue.allocate(size);
        EXPECT_EQ(Access::writerChunk(queue) != chunk, c.lastSwitches);
        if (!c.lastSwitches && memory != nullptr) {
            EXPECT_LE(Access::writerOffset(queue) + 40, MessageQueue::MEMORY_CHUNK_SIZE - padded);
        }
    }
    // A block that no longer fits moves to a new chunk, at that chunk's end.
    MessageQueue queue;
    uint8_t* first = Access::writerChunk(queue);
    queue.allocate(60000);
    uint8_t* block = queue.allocateBlock(8000);
    ASSERT_NE(Access::writerChunk(queue), first);
    EXPECT_EQ(block, Access::writerChunk(queue) + MessageQueue::MEMORY_CHUNK_SIZE - 8000);
}

TEST(MessageQueue, RefusesARequestNoChunkCanHold) {
    MessageQueue queue;
    const uint32_t offset = Access::writerOffset(queue);
    uint8_t* chunk = Access::writerChunk(queue);
    testing::internal::CaptureStdout();
    EXPECT_EQ(queue.allocate(65473), nullptr);
    EXPECT_EQ(queue.allocateBlock(1u << 20), nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_THAT(output, testing::HasSubstr(errorLine(
                            "MessageQueue: 65473 bytes do not fit in a chunk (at most 65472)")));
    EXPECT_THAT(output, testing::HasSubstr(errorLine(
                            "MessageQueue: 1048576 bytes do not fit in a chunk (at most 65472)")));
    EXPECT_THAT(output, testing::HasSubstr("[ERROR]: [ERROR] file "));
    EXPECT_EQ(Access::writerOffset(queue), offset);
    EXPECT_EQ(Access::writerChunk(queue), chunk);
}

TEST(MessageQueue, ImmediateModeWritesNothingAndNeverWaits) {
    MessageQueue queue;
    ASSERT_TRUE(queue.isImmediateMode());
    const uint32_t offset = Access::writerOffset(queue);
    const int32_t published = Access::publishedCount(queue);

    queue.finishWriting();
    queue.kickAndWait(); // no consumer exists: returns only because it signals itself
    queue.runConsumerThread();
    EXPECT_FALSE(Access::hasConsumerThread(queue));
    queue.terminateConsumerThread();

    EXPECT_EQ(Access::writerOffset(queue), offset);
    EXPECT_EQ(Access::publishedCount(queue), published);
    EXPECT_EQ(Access::pendingCount(queue), 0);
}

TEST(MessageQueue, ImmediateChunkSwitchRunsOnlyTheSwitchOnTheCallersThread) {
    Access::emptyAllocator();
    {
        MessageQueue queue;
        uint8_t* oldChunk = Access::writerChunk(queue);
        int counter = 0;
        queue.enqueue<CountMessage>(&counter); // recorded by mistake in immediate mode
        queue.allocateBlock(MessageQueue::MAX_ALLOCATION);

        uint8_t* newChunk = Access::writerChunk(queue);
        ASSERT_NE(newChunk, oldChunk);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(Access::readerChunk(queue), newChunk);
        // The reader stands right behind the new chunk's dummy.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(Access::readerNextMessage(queue)), newChunk + 16);
        // The old chunk waits for the free step, which immediate mode runs at once.
        EXPECT_EQ(Access::pooledChunkCount(), 0);
        queue.freeChunksInFreeQueue();
        EXPECT_EQ(Access::pooledChunkCount(), 1);
        EXPECT_EQ(Access::writerChunk(queue), newChunk);
        EXPECT_EQ(MessageQueue::MemoryAllocator::getInstance().request(), oldChunk);
        std::free(oldChunk);
    }
    Access::emptyAllocator();
}

TEST(MessageQueue, KickAndWaitAndTerminateReturnAfterEveryEarlierMessage) {
    for (const bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "terminateConsumerThread" : "kickAndWait");
        ThreadedQueue threaded;
        MessageQueue& queue = threaded.queue;
        int counter = 0; // plain int: the wait alone must order the consumer's writes
        std::vector<uint32_t> order;
        StressState state;
        for (uint32_t i = 0; i < 5000; ++i) {
            queue.enqueue<CountMessage>(&counter);
            writeStressMessage(queue, &state, i, i % 97); // crosses several chunks
        }
        if (terminate) {
            queue.terminateConsumerThread();
            EXPECT_FALSE(Access::hasConsumerThread(queue));
        } else {
            queue.kickAndWait();
        }
        EXPECT_EQ(counter, 5000);
        EXPECT_EQ(state.expected, 5000u);
        EXPECT_EQ(state.errors, 0u);
    }
}

TEST(MessageQueue, ABatchEndsAtFinishWritingAndLaterMessagesWait) {
    MessageQueue queue;
    queue.setImmediateMode(false); // the test thread is the consumer
    int counter = 0;
    queue.enqueue<CountMessage>(&counter);
    queue.enqueue<CountMessage>(&counter);
    queue.finishWriting();
    queue.enqueue<CountMessage>(&counter); // not published
    queue.flushMessages();
    EXPECT_EQ(counter, 2);
    queue.finishWriting();
    queue.flushMessages();
    EXPECT_EQ(counter, 3);
}

TEST(MessageQueue, UnpublishedMessagesNeverRun) {
    ThreadedQueue threaded;
    MessageQueue& queue = threaded.queue;
    std::atomic<int> seen{0};
    struct SeenMessage final : Message {
        explicit SeenMessage(std::atomic<int>* seen) : seen(seen) {}
        void execute() override { seen->fetch_add(1); }
        const char* getName() const noexcept override { return "Seen"; }
        KS_MESSAGE_EXECUTE_AND_DESTROY(SeenMessage)
        std::atomic<int>* seen;
    };
    queue.kickAndWait(); // the consumer is idle now
    for (int i = 0; i < 3; ++i) queue.enqueue<SeenMessage>(&seen);
    queue.allocateBlock(MessageQueue::MAX_ALLOCATION); // a chunk switch publishes nothing either
    // Give a consumer that ignored the published count the chance to run them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.load(), 0);
    queue.kickAndWait();
    EXPECT_EQ(seen.load(), 3);
}

TEST(MessageQueue, ChunkIsReusedOnlyAfterItsFreeMessageRan) {
    Access::emptyAllocator();
    {
        ThreadedQueue threaded;
        MessageQueue& queue = threaded.queue;
        uint8_t* first = Access::writerChunk(queue);
        uint8_t* second = moveToNextChunk(queue);
        queue.kickAndWait(); // the consumer has left the first chunk
        EXPECT_EQ(Access::pooledChunkCount(), 0);

        uint8_t* third = moveToNextChunk(queue);
        EXPECT_NE(third, first); // left, but its free message has not run
        queue.kickAndWait();
        EXPECT_EQ(Access::pooledChunkCount(), 0);

        queue.freeChunksInFreeQueue();
        queue.kickAndWait();
        EXPECT_EQ(Access::pooledChunkCount(), 2);
        uint8_t* fourth = moveToNextChunk(queue);
        EXPECT_TRUE(fourth == first || fourth == second);
        EXPECT_EQ(Access::pooledChunkCount(), 1);
    }
    Access::emptyAllocator();
}

// The form a frame's hand-over uses: the free step rides in the batch that finishWriting
// publishes, and does nothing before it; with no consumer it runs at once.
TEST(MessageQueue, RecordedFreeStepRunsWithTheNextPublishedBatch) {
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "consumer thread" : "immediate");
        Access::emptyAllocator();
        {
            MessageQueue queue;
            if (threaded) {
                queue.setImmediateMode(false);
                queue.runConsumerThread();
            }
            uint8_t* first = Access::writerChunk(queue);
            moveToNextChunk(queue);
            queue.kickAndWait(); // the consumer has left the first chunk
            const int32_t published = Access::publishedCount(queue);
            const int32_t pending = Access::pendingCount(queue);
            queue.recordFreeChunks();
            EXPECT_EQ(Access::publishedCount(queue), published); // nothing handed over yet
            if (threaded) {
                EXPECT_EQ(Access::pendingCount(queue), pending + 1);
                EXPECT_EQ(Access::pooledChunkCount(), 0);
                queue.finishWriting();
                queue.kickAndWait();
            } else {
                EXPECT_EQ(Access::pendingCount(queue), pending);
            }
            EXPECT_EQ(Access::pooledChunkCount(), 1);
            EXPECT_EQ(moveToNextChunk(queue), first);
            queue.terminateConsumerThread();
        }
        Access::emptyAllocator();
    }
}

TEST(MessageQueue, PoolNeverHoldsMoreThan64Chunks) {
    Access::emptyAllocator();
    {
        ThreadedQueue threaded;
        MessageQueue& queue = threaded.queue;
        // Frames of very different sizes: some leave far more than 64 chunks at once.
        const uint32_t chunksPerFrame[] = {1, 3, 100, 2, 70, 0, 5, 130, 1};
        for (int round = 0; round < 20; ++round) {
            for (uint32_t chunks : chunksPerFrame) {
                for (uint32_t i = 0; i < chunks; ++i) {
                    queue.allocateBlock(MessageQueue::MAX_ALLOCATION);
                }
                queue.freeChunksInFreeQueue();
                queue.finishWriting();
                ASSERT_LE(Access::pooledChunkCount(), MessageQueue::MAX_POOLED_CHUNKS);
            }
            queue.kickAndWait(); // keeps the producer within one round of the consumer
        }
        queue.kickAndWait();
        EXPECT_EQ(Access::pooledChunkCount(), MessageQueue::MAX_POOLED_CHUNKS);
    }
    // Every chunk counted is really in the pool.
    int32_t taken = 0;
    auto& allocator = MessageQueue::MemoryAllocator::getInstance();
    std::vector<uint8_t*> chunks;
    while (Access::pooledChunkCount() > 0) {
        chunks.push_back(allocator.request());
        ++taken;
    }
    EXPECT_LE(taken, MessageQueue::MAX_POOLED_CHUNKS + 1); // + the queue's own last chunk
    for (uint8_t* chunk : chunks) std::free(chunk);
}

TEST(MessageQueue, PublishedCountMayWrapAround) {
    MessageQueue queue;
    queue.setImmediateMode(false);
    Access::setPublishedCount(queue, INT32_MAX - 1);
    int counter = 0;
    for (int i = 0; i < 3; ++i) queue.enqueue<CountMessage>(&counter);
    queue.finishWriting();
    queue.flushMessages();
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(Access::publishedCount(queue), INT32_MIN + 2);
}

TEST(MessageQueue, AFailingMessageIsLoggedAndTheBatchGoesOn) {
    MessageQueue queue;
    queue.setImmediateMode(false);
    int counter = 0;
    queue.enqueue<ThrowingMessage>();
    queue.enqueue<CountMessage>(&counter);
    queue.finishWriting();
    const std::string output = flushCapturingOutput(queue);
    EXPECT_THAT(output,
                testing::HasSubstr(errorLine("MessageQueue: message Throwing failed: boom")));
    EXPECT_EQ(counter, 1);
}

// Records its execution and its destruction; throws instead of running when asked to.
struct Trace {
    std::vector<int> executed;
    std::vector<int> destroyed;
};

class TracedMessage : public Message {
public:
    TracedMessage(Trace* trace, int id, bool throws) : _trace(trace), _id(id), _throws(throws) {}
    ~TracedMessage() override { _trace->destroyed.push_back(_id); }
    void execute() override {
        if (_throws) throw std::runtime_error("traced " + std::to_string(_id));
        _trace->executed.push_back(_id);
    }
    const char* getName() const noexcept override { return "Traced"; }

private:
    Trace* _trace;
    int _id;
    bool _throws;
};

// Runs and is destroyed through two calls.
class PlainTraced final : public TracedMessage {
public:
    using TracedMessage::TracedMessage;
    KS_MESSAGE_QUEUED_SIZE(PlainTraced)
};

// Runs and destroys itself in one call, the way the render-thread messages do.
class FusedTraced final : public TracedMessage {
public:
    using TracedMessage::TracedMessage;
    KS_MESSAGE_EXECUTE_AND_DESTROY(FusedTraced)
};

// One guard per batch: after a failure the batch goes on with the next message, and every
// message, failed or not, fused or not, is destroyed exactly once and in order.
TEST(MessageQueue, FailuresInsideABatchDestroyEachMessageOnce) {
    struct Case {
        bool fused;
        bool throws;
    };
    const std::vector<Case> cases = {{false, false}, {true, true},  {true, false},
                                     {false, true},  {true, false}, {true, true}};
    MessageQueue queue;
    queue.setImmediateMode(false);
    Trace trace;
    std::vector<int> expectedRuns;
    std::vector<int> all;
    for (int id = 0; id < int(cases.size()); ++id) {
        if (cases[id].fused) {
            queue.enqueue<FusedTraced>(&trace, id, cases[id].throws);
        } else {
            queue.enqueue<PlainTraced>(&trace, id, cases[id].throws);
        }
        if (!cases[id].throws) expectedRuns.push_back(id);
        all.push_back(id);
    }
    queue.finishWriting();
    const std::string output = flushCapturingOutput(queue);
    EXPECT_EQ(trace.executed, expectedRuns);
    EXPECT_EQ(trace.destroyed, all);
    for (int id : {1, 3, 5}) {
        EXPECT_THAT(output,
                    testing::HasSubstr(errorLine("MessageQueue: message Traced failed: traced " +
                                                 std::to_string(id))));
    }
}

// Runs a whole run of its own type in one call from the batch loop.
class RunTraced final : public TracedMessage {
public:
    using TracedMessage::TracedMessage;
    KS_MESSAGE_RUN(RunTraced)
};

// A run stops at any other type and goes on past a message of its own that throws: every message
// runs or fails once, in order, and is destroyed once.
TEST(MessageQueue, RunsKeepOrderAndGoOnPastAFailure) {
    enum Kind { PLAIN, FUSED, RUN };
    struct Case {
        Kind kind;
        bool throws;
    };
    const std::vector<Case> cases = {{RUN, false},   {RUN, false}, {RUN, true}, {RUN, false},
                                     {FUSED, false}, {RUN, true},  {RUN, true}, {PLAIN, false},
                                     {RUN, false},   {RUN, false}, {RUN, true}};
    MessageQueue queue;
    queue.setImmediateMode(false);
    Trace trace;
    std::vector<int> expectedRuns;
    std::vector<int> all;
    for (int id = 0; id < int(cases.size()); ++id) {
        const bool throws = cases[id].throws;
        if (cases[id].kind == RUN) queue.enqueue<RunTraced>(&trace, id, throws);
        if (cases[id].kind == FUSED) queue.enqueue<FusedTraced>(&trace, id, throws);
        if (cases[id].kind == PLAIN) queue.enqueue<PlainTraced>(&trace, id, throws);
        if (!throws) expectedRuns.push_back(id);
        all.push_back(id);
    }
    int counter = 0;
    queue.enqueue<CountMessage>(&counter); // the batch goes on after a run that ends in a failure
    queue.finishWriting();
    const std::string output = flushCapturingOutput(queue);
    EXPECT_EQ(trace.executed, expectedRuns);
    EXPECT_EQ(trace.destroyed, all);
    EXPECT_EQ(counter, 1);
    for (int id : {2, 5, 6, 10}) {
        EXPECT_THAT(output,
                    testing::HasSubstr(errorLine("MessageQueue: message Traced failed: traced " +
                                                 std::to_string(id))));
    }
}

// Counts its runs; movable, as the recorded draws are.
class RunCountMessage final : public Message {
public:
    static constexpr bool BITWISE_MOVABLE = true;
    explicit RunCountMessage(std::atomic<uint32_t>* seen) : _seen(seen) {}
    void execute() override { _seen->fetch_add(1); }
    const char* getName() const noexcept override { return "RunCount"; }
    KS_MESSAGE_RUN(RunCountMessage)

private:
    std::atomic<uint32_t>* _seen;
};

// A run never reads past what is published, even when the messages behind the published ones
// are of its own type and already written, and it follows the writer into the next chunk.
TEST(MessageQueue, ARunEndsWhereThePublishedMessagesEnd) {
    ThreadedQueue threaded;
    MessageQueue& queue = threaded.queue;
    std::atomic<uint32_t> seen{0};
    queue.kickAndWait(); // the consumer is idle now
    // More than a chunk holds: the run meets the chunk switch and goes on after it.
    constexpr uint32_t PUBLISHED = 5000;
    for (uint32_t i = 0; i < PUBLISHED; ++i) queue.enqueue<RunCountMessage>(&seen);
    Access::publishAndWake(queue); // a publication with no message of another type behind it
    for (int i = 0; i < 10; ++i) queue.enqueue<RunCountMessage>(&seen);
    for (int wait = 0; wait < 2000 && seen.load() < PUBLISHED; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Give a run that ignored the published count the chance to go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.load(), PUBLISHED);
    queue.kickAndWait();
    EXPECT_EQ(seen.load(), PUBLISHED + 10);
}

TEST(MessageQueue, DestructionStopsAConsumerLeftRunning) {
    int counter = 0;
    {
        MessageQueue queue;
        queue.setImmediateMode(false);
        queue.runConsumerThread();
        queue.enqueue<CountMessage>(&counter);
    }
    EXPECT_EQ(counter, 1);
}

void waitUntilSleeping(const MessageQueue& queue) {
    while (!Access::consumerSleeping(queue)) std::this_thread::yield();
}

// Sees the count reached within a few steps of the consumer (yields after a while, for a
// machine with one core).
void waitUntilRan(const std::atomic<uint32_t>& ran, uint32_t count) {
    for (uint32_t step = 0; ran.load() != count; ++step) {
        if (step < 4096) {
            ks::cpuRelax();
        } else {
            std::this_thread::yield();
        }
    }
}

// Each round publishes one batch and waits for it to run, the publication landing at another
// point of the consumer's wait: some steps after the last batch ran (across its last looks and
// around the end of a spin), or some steps after it raised its flag to sleep. A lost wake-up
// hangs.
TEST(MessageQueue, ABatchPublishedAsTheConsumerFallsAsleepIsNeverLost) {
    constexpr uint32_t ROUNDS = 20000;
    ThreadedQueue threaded;
    MessageQueue& queue = threaded.queue;
    std::atomic<uint32_t> ran{0};
    for (uint32_t round = 1; round <= ROUNDS; ++round) {
        queue.enqueue<RunCountMessage>(&ran);
        uint32_t steps = (round * 7) % 61;
        if (round % 4 == 3) steps += uint32_t(ks::SPIN_CHECKS) - 100 + round % 200;
        if (round % 2 == 0) waitUntilSleeping(queue);
        for (uint32_t step = 0; step < steps; ++step) ks::cpuRelax();
        if (round % 5 == 0) queue.freeChunksInFreeQueue(); // a second publication and wake
        queue.finishWriting();
        waitUntilRan(ran, round);
    }
    EXPECT_EQ(ran.load(), ROUNDS);
}

// The render thread asleep between frames must not cost a spin per frame.
TEST(MessageQueue, LongGapsBetweenBatchesAreSleptThroughWithoutSpinning) {
    MessageQueue queue;
    queue.setImmediateMode(false);
    queue.runConsumerThread();
    std::atomic<uint32_t> ran{0};
    for (uint32_t round = 1; round <= 20; ++round) {
        queue.enqueue<RunCountMessage>(&ran);
        waitUntilSleeping(queue);
        // Several spins' length, as short as the wait between two frames gets.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        queue.finishWriting();
        waitUntilRan(ran, round);
    }
    queue.terminateConsumerThread();
    EXPECT_EQ(ran.load(), 20u);
    EXPECT_EQ(Access::failedSpins(queue), 0);
}

// Stopping a consumer that sleeps on an empty queue, by either way a queue is stopped.
TEST(MessageQueue, StoppingWakesASleepingConsumer) {
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "destructor" : "terminateConsumerThread");
        std::atomic<uint32_t> ran{0};
        {
            MessageQueue queue;
            queue.setImmediateMode(false);
            queue.runConsumerThread();
            queue.enqueue<RunCountMessage>(&ran);
            queue.kickAndWait();
            waitUntilSleeping(queue);
            queue.enqueue<RunCountMessage>(&ran); // recorded, published by the stop
            if (!byDestructor) {
                queue.terminateConsumerThread();
                EXPECT_FALSE(Access::hasConsumerThread(queue));
                EXPECT_FALSE(Access::consumerSleeping(queue));
            }
        }
        EXPECT_EQ(ran.load(), 2u);
    }
}

// A million messages with payload blocks through a consumer thread, frame by frame, while
// chunks cycle through the pool; any early reuse of a chunk shows up as a corrupted block.
// A value a movable message carries, appended when it runs.
class AppendMessage final : public Message {
public:
    static constexpr bool BITWISE_MOVABLE = true;
    AppendMessage(std::vector<uint32_t>* out, uint32_t value) : _out(out), _value(value) {}
    void execute() override { _out->push_back(_value); }
    const char* getName() const noexcept override { return "Append"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(AppendMessage)

private:
    std::vector<uint32_t>* _out;
    uint32_t _value;
};

TEST(MessageQueue, StagedMessagesArriveWhateverTheBatchLength) {
    // Fewer, as many and more messages than staging slots: publication streams what is staged.
    for (const uint32_t count :
         {1u, MessageQueue::STAGING_SLOTS - 1, MessageQueue::STAGING_SLOTS,
          MessageQueue::STAGING_SLOTS + 1, 3 * MessageQueue::STAGING_SLOTS}) {
        ThreadedQueue threaded;
        std::vector<uint32_t> seen;
        std::vector<uint32_t> expected;
        for (uint32_t batch = 0; batch < 3; ++batch) {
            for (uint32_t i = 0; i < count; ++i) {
                threaded.queue.enqueue<AppendMessage>(&seen, batch * 100 + i);
                expected.push_back(batch * 100 + i);
            }
            threaded.queue.finishWriting();
        }
        threaded.queue.kickAndWait();
        EXPECT_EQ(seen, expected) << count << " messages a batch";
    }
}

// Where the sized messages below report: the consumer appends, the producer reads after a
// kickAndWait.
std::vector<uint32_t>* sizedSeen = nullptr;

// A movable message of `BYTES` queued bytes whose every word is derived from its value: streamed
// straight from registers up to 32 bytes, through a staging slot above.
template <uint32_t BYTES>
class SizedMessage final : public Message {
public:
    static constexpr bool BITWISE_MOVABLE = true;
    static constexpr bool BUILT_FROM_WORDS = true;
    static constexpr uint32_t WORDS = (BYTES - 8) / 8;
    explicit SizedMessage(uint32_t value) {
        for (uint32_t i = 0; i < WORDS; ++i) _words[i] = value * 1000003ULL + i;
    }
    void execute() override {
        const auto value = static_cast<uint32_t>(_words[0] / 1000003ULL);
        bool intact = true;
        for (uint32_t i = 0; i < WORDS; ++i) intact = intact && _words[i] == value * 1000003ULL + i;
        sizedSeen->push_back(intact ? value : ~0u);
    }
    const char* getName() const noexcept override { return "Sized"; }
    KS_MESSAGE_EXECUTE_AND_DESTROY(SizedMessage)

private:
    uint64_t _words[WORDS];
};
static_assert(sizeof(SizedMessage<16>) == 16 && sizeof(SizedMessage<32>) == 32 &&
              sizeof(SizedMessage<48>) == 48 && sizeof(SizedMessage<128>) == 128);

// Messages streamed at once and messages staged (the movable one of narrower members too),
// interleaved: all arrive intact and in order, whatever the batch length.
TEST(MessageQueue, StreamedAndStagedMessagesArriveIntactInOrder) {
    for (const uint32_t count : {1u, 2u, 5u, 7u, 64u, 3000u}) {
        ThreadedQueue threaded;
        std::vector<uint32_t> seen;
        sizedSeen = &seen;
        std::vector<uint32_t> expected;
        for (uint32_t batch = 0; batch < 3; ++batch) {
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t value = 1 + batch * 10000 + i;
                if (i % 5 == 4) {
                    threaded.queue.enqueue<AppendMessage>(&seen, value);
                    expected.push_back(value);
                    continue;
                }
                switch ((i * 7 + batch) % 4) {
                case 0: threaded.queue.enqueue<SizedMessage<16>>(value); break;
                case 1: threaded.queue.enqueue<SizedMessage<32>>(value); break;
                case 2: threaded.queue.enqueue<SizedMessage<48>>(value); break;
                default: threaded.queue.enqueue<SizedMessage<128>>(value); break;
                }
                expected.push_back(value);
            }
            threaded.queue.finishWriting();
        }
        threaded.queue.kickAndWait();
        EXPECT_EQ(seen, expected) << count << " messages a batch";
    }
}

TEST(MessageQueue, StressAMillionMessagesArriveInOrderAndIntact) {
    constexpr uint32_t MESSAGES = 1000000;
    constexpr uint32_t PER_FRAME = 997; // batches end at every staging slot
    ThreadedQueue threaded;
    MessageQueue& queue = threaded.queue;
    StressState state;
    for (uint32_t i = 0; i < MESSAGES; ++i) {
        writeStressMessage(queue, &state, i, (i * 13) % 49);
        if ((i + 1) % PER_FRAME == 0) {
            queue.freeChunksInFreeQueue();
            queue.finishWriting();
            if ((i + 1) % (PER_FRAME * 50) == 0) queue.kickAndWait(); // bounds memory
        }
    }
    queue.terminateConsumerThread();
    EXPECT_EQ(state.expected, MESSAGES);
    EXPECT_EQ(state.errors, 0u);
    EXPECT_LE(Access::pooledChunkCount(), MessageQueue::MAX_POOLED_CHUNKS);
}

} // namespace

} // namespace message_queue_test
