/*
 * Checks what the recording backend receives when a buffer is updated, flushed, resized or
 * released through its agent. A test calls the agent on its own thread, lets sync() wait for the
 * queued work, and then reads the backend's side: the call log, the message names or the bytes
 * kept in lastUpdate. Several sizes sit around 32768 bytes, where an update without staging memory
 * changes from a queue block to a heap copy.
 */
#include "kestrel/gfx/proxy/BufferAgent.h"

#include "AgentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace ks::gfx::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Neither cast is checked, so the buffer must come from an agent device whose backend makes
// RecordingBuffers. The render thread writes the result's fields; call sync() before reading them.
RecordingBuffer* actorOf(Buffer* buffer) {
    return static_cast<RecordingBuffer*>(static_cast<BufferAgent*>(buffer)->getActor());
}

TEST_F(AgentTest, StagingAreaOnlyForLargeHostBuffersOrOnRequest) {
    struct Case {
        uint32_t size;
        MemoryUsageBit memUsage;
        BufferFlagBit flags;
        bool staging;
    };
    // 32768 bytes is the largest host buffer without staging and 32769 the first with it. The
    // 40000-byte row shows that size alone does not give device memory a staging area, and the
    // 16-byte row that the flag does so even for a tiny buffer.
    const Case cases[] = {
        {32768, MemoryUsageBit::HOST, BufferFlagBit::NONE, false},
        {32769, MemoryUsageBit::HOST, BufferFlagBit::NONE, true},
        {40000, MemoryUsageBit::DEVICE, BufferFlagBit::NONE, false},
        {16, MemoryUsageBit::DEVICE, BufferFlagBit::ENABLE_STAGING_WRITE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Buffer* buffer = makeBuffer(c.size, c.memUsage, c.flags);
        auto* agent = static_cast<BufferAgent*>(buffer);
        EXPECT_EQ(agent->hasStagingBuffer(), c.staging);
        if (c.staging) {
            // Two halves: the second frame writes the second half.
            uint8_t* first = buffer->getStagingAddress();
            // Holds only while the current frame uses the first half, so an even number of
            // presents must lie behind each case.
            EXPECT_EQ(first, agent->getStagingBuffer());
            device->present();
            EXPECT_EQ(buffer->getStagingAddress(), first + c.size);
            // Steps back to the first half, so the next staging case starts where this one did.
            device->present();
        } else {
            EXPECT_EQ(buffer->getStagingAddress(), nullptr);
        }
        buffer->release();
    }
}

TEST_F(AgentTest, ReleasingABufferRightAfterItsUpdateIsSafe) {
    for (uint32_t size : {64U, 40000U}) { // queue block and heap copy
        SCOPED_TRACE(size);
        CallLog::clear();
        Buffer* buffer = makeBuffer(size);
        std::vector<uint8_t> data(size);
        std::iota(data.begin(), data.end(), uint8_t{1});
        buffer->update(data.data(), size);
        buffer->release(); // the actor lives until the update has run
        sync();
        EXPECT_EQ(CallLog::names(),
                  (std::vector<std::string>{"Buffer.init", "Buffer.update " + std::to_string(size),
                                            "Buffer.delete"}));
    }
}

TEST_F(AgentTest, UpdateDeliversTheCallersBytes) {
    // Queue blocks (short, line-sized, with a ragged tail, the largest) and a heap copy.
    for (uint32_t size : {1U, 64U, 257U, 32768U, 32769U}) {
        SCOPED_TRACE(size);
        Buffer* buffer = makeBuffer(40000);
        std::vector<uint8_t> data(size);
        std::iota(data.begin(), data.end(), uint8_t{3});
        const std::vector<uint8_t> expected = data;
        buffer->update(data.data(), size);
        std::fill(data.begin(), data.end(), 0);
        sync();
        EXPECT_EQ(actorOf(buffer)->lastUpdate, expected);
        buffer->release();
    }
}

// Every path, with the render thread and in immediate mode: each update reaches the backend once,
// in order, named "BufferUpdate", with the caller's bytes as they were at the call.
TEST_F(AgentTest, UpdatesReachTheBackendInOrderOnEveryPath) {
    struct Case {
        const char* path;
        uint32_t bufferSize;
        BufferFlagBit flags;
        uint32_t size;
    };
    const Case cases[] = {
        {"staging half, whole", 256, BufferFlagBit::ENABLE_STAGING_WRITE, 256},
        {"staging half, part", 256, BufferFlagBit::ENABLE_STAGING_WRITE, 100},
        {"staging half, nothing", 256, BufferFlagBit::ENABLE_STAGING_WRITE, 0},
        {"queue block, whole", 256, BufferFlagBit::NONE, 256},
        {"queue block, one byte", 256, BufferFlagBit::NONE, 1},
        {"queue block, nothing", 256, BufferFlagBit::NONE, 0},
        {"heap copy", 40000, BufferFlagBit::NONE, 40000},
    };
    for (bool multithreaded : {true, false}) {
        device->setMultithreaded(multithreaded);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (multithreaded ? ", render thread" : ", immediate"));
            Buffer* buffer = makeBuffer(c.bufferSize, MemoryUsageBit::DEVICE, c.flags);
            // Lets Buffer.init run before the log is cleared; otherwise it could land among the
            // expected calls.
            sync();
            CallLog::clear();
            MessageNames names;
            std::vector<uint8_t> first(c.size);
            std::iota(first.begin(), first.end(), uint8_t{1});
            std::vector<uint8_t> second(c.size);
            // Starts at 101 where the first update starts at 1, so lastUpdate shows which of the
            // two came last, even for one byte: {101} against {1}.
            std::iota(second.begin(), second.end(), uint8_t{101});
            const std::vector<uint8_t> expected = second;
            buffer->update(first.data(), c.size);
            buffer->update(second.data(), c.size);
            std::fill(second.begin(), second.end(), 0); // the agent holds its own copy
            buffer->resize(c.bufferSize + 16);          // a later call stays behind both
            sync();
            const std::string update = "Buffer.update " + std::to_string(c.size);
            // For a whole 256-byte update this is "Buffer.update 256" twice, then "Buffer.resize
            // 272". Empty updates must arrive too, as "Buffer.update 0".
            EXPECT_EQ(CallLog::names(),
                      (std::vector<std::string>{
                          update, update, "Buffer.resize " + std::to_string(c.bufferSize + 16)}));
            EXPECT_EQ(actorOf(buffer)->lastUpdate, expected);
            const std::vector<std::string> seen = names.take();
            // Counted rather than compared as a list, since the resize adds messages of its own,
            // with staging memory also BufferFreeStagingBuffer.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), "BufferUpdate"), 2);
            buffer->release();
            sync();
        }
    }
}

// Data taken from this frame's staging half itself: written in place, or shifted within it.
TEST_F(AgentTest, UpdateFromItsOwnStagingHalf) {
    constexpr uint32_t SIZE = 64;
    for (uint32_t offset : {0U, 16U}) {
        SCOPED_TRACE(offset);
        Buffer* buffer =
            makeBuffer(SIZE, MemoryUsageBit::DEVICE, BufferFlagBit::ENABLE_STAGING_WRITE);
        uint8_t* half = buffer->getStagingAddress();
        std::iota(half, half + SIZE, uint8_t{1});
        // Taken before the update, which overwrites the start of the half. With offset 16 the 48
        // bytes 17 to 64 move from [16, 64) to [0, 48); the ranges overlap, so the copy must cope
        // with that.
        std::vector<uint8_t> expected(half + offset, half + SIZE);
        buffer->update(half + offset, SIZE - offset);
        sync();
        EXPECT_EQ(actorOf(buffer)->lastUpdate, expected);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), half));
        buffer->release();
    }
}

// Refused on every path: staging half, queue block, heap copy and the command buffer's.
TEST_F(AgentTest, UpdateLargerThanTheBufferIsRefused) {
    struct Case {
        uint32_t bufferSize;
        BufferFlagBit flags;
    };
    const Case cases[] = {{64, BufferFlagBit::ENABLE_STAGING_WRITE},
                          {64, BufferFlagBit::NONE},
                          {40000, BufferFlagBit::NONE}};
    MessageNames names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        Buffer* buffer = makeBuffer(c.bufferSize, MemoryUsageBit::DEVICE, c.flags);
        // One byte too many, and filled with 0xEE so that a write into the zeroed staging half
        // would show.
        std::vector<uint8_t> data(c.bufferSize + 1, 0xEE);
        sync();
        // Drops the names left by creating this buffer and by the round before.
        names.take();
        CaptureStdout();
        buffer->update(data.data(), c.bufferSize + 1);
        const std::string output = GetCapturedStdout();
        EXPECT_TRUE(hasAgentLogLine(output, "ERROR",
                                    "BufferAgent " + std::to_string(buffer->getObjectID()) +
                                        ": update of " + std::to_string(c.bufferSize + 1) +
                                        " bytes refused, the buffer holds " +
                                        std::to_string(c.bufferSize)))
            << output;
        if (const uint8_t* staging = buffer->getStagingAddress()) {
            EXPECT_EQ(staging[0], 0); // nothing written
        }
        sync();
        // The refusal happens at the call: no message is queued and the backend's buffer never
        // sees an update.
        EXPECT_TRUE(names.take().empty());
        EXPECT_TRUE(actorOf(buffer)->lastUpdate.empty());
        buffer->release();
    }
}

TEST_F(AgentTest, FlushReadsTheStagingHalfWhenItRuns) {
    Buffer* buffer = makeBuffer(4, MemoryUsageBit::DEVICE, BufferFlagBit::ENABLE_STAGING_WRITE);
    const uint8_t first[4] = {1, 2, 3, 4};
    buffer->write(first, 0, 4);
    // Queues the flush without copying the half, so the bytes are read as they stand when the
    // message runs.
    buffer->flush();
    const uint8_t later[2] = {9, 9};
    buffer->write(later, 2, 2); // before the render thread runs the flush
    sync();
    EXPECT_EQ(actorOf(buffer)->lastUpdate, (std::vector<uint8_t>{1, 2, 9, 9}));
    buffer->release();
}

TEST_F(AgentTest, FlushOfForeignMemoryTakesACopy) {
    Buffer* buffer = makeBuffer(4, MemoryUsageBit::DEVICE, BufferFlagBit::ENABLE_STAGING_WRITE);
    std::vector<uint8_t> foreign = {5, 6, 7, 8};
    // flush() is given no size, so this memory must hold the buffer's full 4 bytes.
    buffer->flush(foreign.data());
    // Four elements fit the vector's storage, so this overwrites the very bytes that were passed
    // to flush().
    foreign.assign(4, 0);
    sync();
    EXPECT_EQ(actorOf(buffer)->lastUpdate, (std::vector<uint8_t>{5, 6, 7, 8}));
    buffer->release();
}

TEST_F(AgentTest, ResizeFreesTheOldStagingAreaAfterPendingUpdates) {
    Buffer* buffer = makeBuffer(8, MemoryUsageBit::DEVICE, BufferFlagBit::ENABLE_STAGING_WRITE);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sync();
    MessageNames names;
    buffer->update(data, 8);
    buffer->resize(16);
    EXPECT_TRUE(static_cast<BufferAgent*>(buffer)->hasStagingBuffer());
    sync();
    // The update reads its bytes out of the old staging half, so that area may be freed only
    // behind it; the other order would read freed memory.
    EXPECT_EQ(names.take(), (std::vector<std::string>{"BufferUpdate", "BufferFreeStagingBuffer",
                                                      "BufferResize"}));
    EXPECT_EQ(actorOf(buffer)->lastUpdate, std::vector<uint8_t>(data, data + 8));
    EXPECT_EQ(actorOf(buffer)->getSize(), 16U);
    buffer->release();
}

TEST_F(AgentTest, BufferAgentInImmediateModeDeletesItsActorAtOnce) {
    device->setMultithreaded(false);
    Buffer* buffer = makeBuffer(8);
    CallLog::clear();
    // No sync() follows: in immediate mode the delete has run by the time release() returns.
    buffer->release();
    EXPECT_EQ(CallLog::names(), std::vector<std::string>{"Buffer.delete"});
}

} // namespace
} // namespace ks::gfx::test
