/*
 * Checks that commands recorded on a command buffer agent reach its backend command buffer intact,
 * in order and not before they are flushed. Recording fills the buffer's own queue on the test
 * thread; flushCommands() hands the recorded commands to the render thread, and sync() waits until
 * they have run, after which the call log, the message names and the actor's command list can be
 * read. With setMultithreaded(false) the calls run at once, without a flush, and some tests repeat
 * their checks that way. Further tests cover refused input, and how long the queue and the objects
 * named in it must live.
 */
#include "kestrel/gfx/proxy/CommandBufferAgent.h"

#include "AgentTestSupport.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/proxy/BufferAgent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace ks::gfx::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class CommandBufferAgentTest : public AgentTest {
protected:
    // Ends with a sync() and a cleared log, so Cmd.init of this buffer is in no test's expected
    // calls. Buffers a test makes itself do log theirs.
    void SetUp() override {
        AgentTest::SetUp();
        CommandBufferInfo info;
        info.queue = device->getQueue();
        cmdBuff = device->createCommandBuffer(info);
        cmdBuff->addRef();
        sync();
        CallLog::clear();
    }
    // A test that releases cmdBuff itself must set it to null, or it would be released twice. The
    // release comes before the base TearDown so that it happens while the fixture is still set up.
    void TearDown() override {
        if (cmdBuff != nullptr) cmdBuff->release();
        AgentTest::TearDown();
    }
    void flush() {
        device->flushCommands(&cmdBuff, 1);
        sync();
    }
    // The actor is written by the render thread, so read it after flush(), or in immediate mode
    // right after the call. The casts are unchecked and rely on the fixture's recording backend.
    RecordingCommandBuffer* actor() {
        return static_cast<RecordingCommandBuffer*>(
            static_cast<CommandBufferAgent*>(cmdBuff)->getActor());
    }

    CommandBuffer* cmdBuff{nullptr};
};

TEST_F(CommandBufferAgentTest, CommandsWaitForFlushAndRunInOrderOnTheRenderThread) {
    cmdBuff->begin(nullptr, 0, nullptr);
    cmdBuff->draw(DrawInfo{1});
    cmdBuff->draw(DrawInfo{2});
    // Waiting alone must not bring the commands through; that takes a flush.
    sync();
    EXPECT_TRUE(CallLog::names().empty()); // not flushed: nothing reached the backend
    flush();
    cmdBuff->end(); // after the flush: waits for the next one
    sync();
    const std::vector<Call> calls = CallLog::snapshot();
    // Three and not four: Cmd.end was recorded after the flush and is still waiting.
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].what, "Cmd.begin");
    EXPECT_EQ(calls[1].what, "Cmd.draw 1");
    EXPECT_EQ(calls[2].what, "Cmd.draw 2");
    for (const Call& call : calls) EXPECT_NE(call.thread, std::this_thread::get_id());
    flush();
    EXPECT_EQ(CallLog::names().back(), "Cmd.end");
}

TEST_F(CommandBufferAgentTest, SeveralBuffersFlushInTheGivenOrder) {
    CommandBufferInfo info;
    info.queue = device->getQueue();
    CommandBuffer* second = device->createCommandBuffer(info);
    second->addRef();
    second->draw(DrawInfo{2});
    cmdBuff->draw(DrawInfo{1});
    CommandBuffer* both[] = {second, cmdBuff};
    device->flushCommands(both, 2);
    device->getQueue()->submit(both, 2);
    sync();
    const std::vector<std::string> names = CallLog::names();
    // second comes first as the array says, though cmdBuff was created earlier. Cmd.init belongs
    // to second, created after SetUp cleared the log.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Cmd.init", "Cmd.draw 2", "Cmd.draw 1", "Queue.submit 2"}));
    second->release();
}

TEST_F(CommandBufferAgentTest, CommandMessagesCarryTheirNames) {
    MessageNames names;
    struct Case {
        std::function<void()> call;
        const char* expected;
        const char* backendCall;
    };
    const TextureCopy copy;
    // A message name does not identify its command: copyTexture and resolveTexture share one, as
    // do customCommand and completeQueryPool. The third column tells them apart by the call that
    // reached the backend. Names are compared as exact text.
    const Case cases[] = {
        {[&] { cmdBuff->copyTexture(nullptr, nullptr, &copy, 1); }, "CommandBufferBlitTexture",
         "Cmd.copyTexture"},
        {[&] { cmdBuff->resolveTexture(nullptr, nullptr, &copy, 1); }, "CommandBufferBlitTexture",
         "Cmd.resolveTexture"},
        {[&] { cmdBuff->customCommand([](void*) {}); }, "CommandBufferCompleteQueryPool",
         "Cmd.customCommand"},
        {[&] { cmdBuff->completeQueryPool(device->getQueryPool()); },
         "CommandBufferCompleteQueryPool", "Cmd.completeQueryPool"},
        {[&] { cmdBuff->setViewport(Viewport()); }, "CommandBufferSetViewport", "Cmd.setViewport"},
        {[&] {
             cmdBuff->insertMarker(MarkerInfo{"mark", Color()});
         },
         "CommandBufferInsertMarker", "Cmd.insertMarker mark"},
        {[&] { cmdBuff->setStencilCompareMask(StencilFace::FRONT, 1, 2); },
         "CommandBufferSetStencilCompareMask", "Cmd.setStencilCompareMask"},
        {[&] { cmdBuff->dispatch(DispatchInfo()); }, "CommandBufferDispatch", "Cmd.dispatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CallLog::clear();
        c.call();
        flush();
        // take() also empties the list, so the next case starts with none.
        std::vector<std::string> got = names.take();
        // The flush is a message of its own and comes before the command it runs.
        ASSERT_EQ(got.size(), 2U);
        EXPECT_EQ(got[0], "DeviceFlushCommands");
        EXPECT_EQ(got[1], c.expected);
        EXPECT_EQ(CallLog::names(), std::vector<std::string>{c.backendCall});
    }
}

// Each buffer's commands run on its own backend buffer, batch after batch, whatever order the
// buffers are flushed in.
TEST_F(CommandBufferAgentTest, EachBufferRunsOnItsOwnBackendInEveryBatch) {
    CommandBufferInfo info;
    info.queue = device->getQueue();
    CommandBuffer* second = device->createCommandBuffer(info);
    second->addRef();
    auto* secondActor =
        static_cast<RecordingCommandBuffer*>(static_cast<CommandBufferAgent*>(second)->getActor());
    cmdBuff->draw(DrawInfo{1});
    second->draw(DrawInfo{2});
    CommandBuffer* firstThenSecond[] = {cmdBuff, second};
    device->flushCommands(firstThenSecond, 2);
    second->draw(DrawInfo{3});
    cmdBuff->draw(DrawInfo{4});
    // The second batch turns the order round and the third flushes second alone, so a buffer
    // matched by position instead of identity would get another's draws.
    CommandBuffer* secondThenFirst[] = {second, cmdBuff};
    device->flushCommands(secondThenFirst, 2);
    second->draw(DrawInfo{5});
    device->flushCommands(&second, 1);
    // Waits once, after three flushes, so the batches can be pending together.
    sync();
    const auto vertexCounts = [](const RecordingCommandBuffer* buffer) {
        std::vector<std::string> counts;
        for (const std::string& command : buffer->commands) {
            // Cuts "draw vertices=1 firstVertex=0 ..." down to "draw vertices=1".
            counts.push_back(command.substr(0, command.find(" firstVertex")));
        }
        return counts;
    };
    EXPECT_EQ(vertexCounts(actor()),
              (std::vector<std::string>{"draw vertices=1", "draw vertices=4"}));
    EXPECT_EQ(vertexCounts(secondActor),
              (std::vector<std::string>{"draw vertices=2", "draw vertices=3", "draw vertices=5"}));
    second->release();
}

// Must produce the text the recording backend writes for a draw, character for character; a change
// to one needs the other.
std::string describeDraw(const DrawInfo& info) {
    return "draw vertices=" + std::to_string(info.vertexCount) +
           " firstVertex=" + std::to_string(info.firstVertex) +
           " indices=" + std::to_string(info.indexCount) +
           " firstIndex=" + std::to_string(info.firstIndex) +
           " vertexOffset=" + std::to_string(info.vertexOffset) +
           " instances=" + std::to_string(info.instanceCount) +
           " firstInstance=" + std::to_string(info.firstInstance);
}

// Draws are recorded in smaller forms when their values allow: every value must reach the
// backend as given, on both sides of each form's limits, queued and run at once.
TEST_F(CommandBufferAgentTest, DrawsReachTheBackendWithEveryValueAsGiven) {
    const auto draw = [](uint32_t vertices, uint32_t firstVertex, uint32_t indices,
                         uint32_t firstIndex, int32_t vertexOffset, uint32_t instances,
                         uint32_t firstInstance) {
        return DrawInfo{vertices,     firstVertex, indices,      firstIndex,
                        vertexOffset, instances,   firstInstance};
    };
    // 65535 is the largest value 16 bits hold, and 65536 the next. After the rows that stay within
    // that, nine rows start from draw(4, 0, 6, 0, 0, 1, 0) and change one field each, so a limit
    // missed for one field is not hidden by another. The last two fill the fields with distinct
    // extremes, so a cut or swapped value shows.
    const DrawInfo cases[] = {
        draw(3, 0, 0, 0, 0, 1, 0),
        draw(0, 0, 0, 0, 0, 0, 0),
        draw(65535, 0, 65535, 65535, 0, 65535, 0),
        // Each count distinct, so no two trade places in the small form unseen.
        draw(5, 0, 6, 7, 0, 8, 0),
        draw(65535, 0, 1, 65534, 0, 2, 0),
        draw(4, 65536, 6, 0, 0, 1, 0),
        draw(65536, 0, 6, 0, 0, 1, 0),
        draw(4, 0, 65536, 0, 0, 1, 0),
        draw(4, 0, 6, 65536, 0, 1, 0),
        draw(4, 0, 6, 0, 0, 65536, 0),
        draw(4, 1, 6, 0, 0, 1, 0),
        draw(4, 0, 6, 0, -1, 1, 0),
        draw(4, 0, 6, 0, 7, 1, 0),
        draw(4, 0, 6, 0, 0, 1, 1),
        draw(0xFFFFFFFFU, 0xFFFFFFFEU, 0xFFFFFFFDU, 0xFFFFFFFCU, INT32_MIN, 0xFFFFFFFBU, 0),
        draw(0xFFFFFFFFU, 0xFFFFFFFEU, 0xFFFFFFFDU, 0xFFFFFFFCU, INT32_MAX, 0xFFFFFFFBU,
             0xFFFFFFFAU),
    };
    MessageNames names;
    std::vector<std::string> expected;
    for (const DrawInfo& info : cases) {
        cmdBuff->draw(info);
        expected.push_back(describeDraw(info));
    }
    flush();
    EXPECT_EQ(actor()->commands, expected);
    std::vector<std::string> expectedNames{"DeviceFlushCommands"};
    // One message per draw under the same name, whichever form it was recorded in.
    expectedNames.insert(expectedNames.end(), std::size(cases), "CommandBufferDraw");
    EXPECT_EQ(names.take(), expectedNames);

    device->setMultithreaded(false);
    // Empties the list of the queued run so the second run is compared on its own.
    actor()->commands.clear();
    for (const DrawInfo& info : cases) {
        SCOPED_TRACE(describeDraw(info));
        cmdBuff->draw(info);
        // back() on an empty list is undefined, and the list is empty if the first draw did not
        // run at once.
        ASSERT_FALSE(actor()->commands.empty());
        EXPECT_EQ(actor()->commands.back(), describeDraw(info));
    }
    EXPECT_EQ(actor()->commands, expected);
}

// A few dynamic offsets travel inside the bind's message, more in a block of their own: each
// count reaches the backend with the offsets as they were when the bind was recorded.
TEST_F(CommandBufferAgentTest, DynamicOffsetsReachTheBackendForEveryCount) {
    DescriptorSetLayout* layout = device->createDescriptorSetLayout(DescriptorSetLayoutInfo());
    layout->addRef();
    DescriptorSet* set = device->createDescriptorSet(DescriptorSetInfo{layout});
    set->addRef();
    sync(); // the set's own initialisation runs first
    // Queued first: the switch to immediate mode is not undone, so the order of the two rounds
    // matters.
    for (const bool immediate : {false, true}) {
        SCOPED_TRACE(immediate ? "run at once" : "queued");
        if (immediate) device->setMultithreaded(false);
        for (const uint32_t count : {0U, 1U, 2U, 3U, 17U}) {
            SCOPED_TRACE(count);
            std::vector<uint32_t> offsets(count);
            // Values depend on the count, for example 200 and 201 for two offsets, so offsets left
            // over from an earlier bind would be seen.
            std::iota(offsets.begin(), offsets.end(), 100U * count);
            std::string expected = "Cmd.bindDescriptorSet";
            for (uint32_t offset : offsets) expected += " " + std::to_string(offset);
            CallLog::clear();
            // The set index is the count as well, which ties the backend's record to this bind. A
            // count of 0 goes with a null pointer.
            cmdBuff->bindDescriptorSet(count, set, count, count > 0 ? offsets.data() : nullptr);
            std::fill(offsets.begin(), offsets.end(), 0U); // the recorded copy keeps its own
            if (!immediate) flush();
            EXPECT_EQ(CallLog::names(), std::vector<std::string>{expected});
            ASSERT_FALSE(actor()->commands.empty());
            // 21 is the length of "Cmd.bindDescriptorSet", so just the offsets are appended:
            // "bindDescriptorSet set=2 200 201".
            EXPECT_EQ(actor()->commands.back(),
                      "bindDescriptorSet set=" + std::to_string(count) + expected.substr(21));
        }
    }
    set->release();
    layout->release();
}

TEST_F(CommandBufferAgentTest, ExecuteWithNoBuffersRecordsNothing) {
    MessageNames names;
    cmdBuff->execute(nullptr, 0);
    flush();
    // The flush's own message remains; an empty execute adds none behind it.
    EXPECT_EQ(names.take(), std::vector<std::string>{"DeviceFlushCommands"});
    device->setMultithreaded(false);
    CallLog::clear();
    cmdBuff->execute(nullptr, 0);
    EXPECT_TRUE(CallLog::names().empty());
}

TEST_F(CommandBufferAgentTest, RenderPassWithoutColourAttachmentsPassesNoColours) {
    // No colour attachments, yet the call below passes clear colours as well. What the backend
    // gets is decided by the render pass, since no count is given beside the array.
    RenderPass* empty = device->createRenderPass(RenderPassInfo());
    empty->addRef();
    RenderPassInfo oneColor;
    oneColor.colorAttachments.resize(1);
    RenderPass* withColor = device->createRenderPass(oneColor);
    withColor->addRef();
    FramebufferInfo fbInfo;
    fbInfo.renderPass = empty;
    Framebuffer* framebuffer = device->createFramebuffer(fbInfo);
    framebuffer->addRef();
    const Color clear[1] = {};
    cmdBuff->beginRenderPass(empty, framebuffer, Rect(), clear, 1.0F, 0, nullptr, 0);
    cmdBuff->beginRenderPass(withColor, framebuffer, Rect(), clear, 1.0F, 0, nullptr, 0);
    flush();
    const std::vector<std::string> names = CallLog::names();
    EXPECT_EQ(names, (std::vector<std::string>{"Cmd.beginRenderPass nocolors",
                                               "Cmd.beginRenderPass colors"}));
    framebuffer->release();
    withColor->release();
    empty->release();
}

TEST_F(CommandBufferAgentTest, DynamicOffsetsAreCopiedAtRecording) {
    DescriptorSetLayoutInfo layoutInfo;
    DescriptorSetLayout* layout = device->createDescriptorSetLayout(layoutInfo);
    layout->addRef();
    DescriptorSet* set = device->createDescriptorSet(DescriptorSetInfo{layout});
    set->addRef();
    uint32_t offsets[2] = {16, 32};
    cmdBuff->bindDescriptorSet(0, set, 2, offsets);
    offsets[0] = 99; // the recorded copy keeps what was given
    flush();
    // Looks for one entry, not the whole log, because the layout and set were created after SetUp
    // cleared it.
    EXPECT_TRUE(contains("Cmd.bindDescriptorSet 16 32"));
    set->release();
    layout->release();
}

// Sizes around the queue limit, and a staging buffer: each path delivers the caller's bytes.
TEST_F(CommandBufferAgentTest, UpdateBufferDeliversTheBytesOnEveryPath) {
    struct Case {
        uint32_t bufferSize;
        uint32_t updateSize;
        BufferFlagBit flags;
    };
    // Largest queue block, first heap copy, staging half. The second buffer holds more than is
    // sent, so a partial update is covered too.
    const Case cases[] = {{32768, 32768, BufferFlagBit::NONE},
                          {40000, 32769, BufferFlagBit::NONE},
                          {64, 64, BufferFlagBit::ENABLE_STAGING_WRITE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.updateSize);
        Buffer* buffer = makeBuffer(c.bufferSize, MemoryUsageBit::DEVICE, c.flags);
        std::vector<uint8_t> data(c.updateSize);
        std::iota(data.begin(), data.end(), uint8_t{7});
        cmdBuff->updateBuffer(buffer, data.data(), c.updateSize);
        std::fill(data.begin(), data.end(), 0); // the caller may reuse its memory at once
        flush();
        // Built anew, since data has been zeroed by now.
        std::vector<uint8_t> expected(c.updateSize);
        std::iota(expected.begin(), expected.end(), uint8_t{7});
        // The update is recorded by the command buffer's actor; the buffer's own actor is not
        // consulted.
        EXPECT_EQ(actor()->lastUpdate, expected);
        buffer->release();
    }
}

TEST_F(CommandBufferAgentTest, UpdateBufferLargerThanTheBufferIsRefused) {
    Buffer* buffer = makeBuffer(64);
    std::vector<uint8_t> data(65);
    sync();
    MessageNames names;
    CaptureStdout();
    cmdBuff->updateBuffer(buffer, data.data(), 65);
    const std::string output = GetCapturedStdout();
    // Flushed so that a command recorded in spite of the refusal would show up among the names.
    flush();
    const std::string line = "CommandBufferAgent::updateBuffer refused: 65 bytes exceed buffer " +
                             std::to_string(buffer->getObjectID()) + " of 64 bytes";
    EXPECT_TRUE(hasAgentLogLine(output, "ERROR", line)) << output;
    EXPECT_EQ(names.take(), std::vector<std::string>{"DeviceFlushCommands"});
    buffer->release();
}

// Arrays that scripts size must fit in one queue block; larger ones are refused whole.
TEST_F(CommandBufferAgentTest, OversizedArraysAreRefused) {
    // Whole entries per block, rounded down by the division; one more entry than this no longer
    // fits.
    const uint32_t maxOffsets = MessageQueue::MAX_ALLOCATION / sizeof(uint32_t);
    const uint32_t maxPointers = MessageQueue::MAX_ALLOCATION / sizeof(void*);
    const uint32_t maxCopies = MessageQueue::MAX_ALLOCATION / sizeof(TextureCopy);
    DescriptorSetLayout* layout = device->createDescriptorSetLayout(DescriptorSetLayoutInfo());
    layout->addRef();
    DescriptorSet* set = device->createDescriptorSet(DescriptorSetInfo{layout});
    set->addRef();
    std::vector<uint32_t> offsets(maxOffsets + 1);
    // Real command buffers, because the first maxPointers of them are executed at the end. The
    // barriers and textures stay null: their one call must be refused before they are used.
    std::vector<CommandBuffer*> buffers(maxPointers + 1, cmdBuff);
    std::vector<const TextureBarrier*> barriers(maxPointers + 1);
    std::vector<const Texture*> textures(maxPointers + 1);
    std::vector<TextureCopy> copies(maxCopies + 1);
    struct Case {
        std::function<void()> call;
        std::string line;
    };
    const auto refusal = [](const char* what, uint32_t count, uint32_t max) {
        return std::string(what) + " refused: " + std::to_string(count) +
               " entries exceed one queue block (at most " + std::to_string(max) + ")";
    };
    const Case cases[] = {
        {[&] { cmdBuff->bindDescriptorSet(0, set, maxOffsets + 1, offsets.data()); },
         refusal("CommandBufferAgent::bindDescriptorSet", maxOffsets + 1, maxOffsets)},
        {[&] { cmdBuff->execute(buffers.data(), maxPointers + 1); },
         refusal("CommandBufferAgent::execute", maxPointers + 1, maxPointers)},
        {[&] {
             // No buffer barriers, so the count of texture barriers alone causes the refusal.
             cmdBuff->pipelineBarrier(nullptr, nullptr, nullptr, 0, barriers.data(),
                                      textures.data(), maxPointers + 1);
         },
         refusal("CommandBufferAgent::pipelineBarrier", maxPointers + 1, maxPointers)},
        {[&] { cmdBuff->copyTexture(nullptr, nullptr, copies.data(), maxCopies + 1); },
         refusal("CommandBufferAgent::copyTexture", maxCopies + 1, maxCopies)},
        {[&] { device->getQueue()->submit(buffers.data(), maxPointers + 1); },
         refusal("QueueAgent::submit", maxPointers + 1, maxPointers)},
    };
    sync();
    MessageNames names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CaptureStdout();
        c.call();
        const std::string output = GetCapturedStdout();
        EXPECT_TRUE(hasAgentLogLine(output, "ERROR", c.line)) << output;
    }
    flush();
    // Refused whole means that not even a shortened command was queued.
    EXPECT_EQ(names.take(), std::vector<std::string>{"DeviceFlushCommands"});
    // The largest arrays that fit still go through.
    cmdBuff->bindDescriptorSet(0, set, maxOffsets, offsets.data());
    cmdBuff->execute(buffers.data(), maxPointers);
    flush();
    // execute was recorded last, and the full count shows the array was not cut.
    EXPECT_EQ(CallLog::names().back(), "Cmd.execute " + std::to_string(maxPointers));
    set->release();
    layout->release();
}

TEST_F(CommandBufferAgentTest, RecordingWithoutAQueueIsRefused) {
    // Gives up the queue but not the object: getObjectID() still works below, and TearDown
    // releases it.
    cmdBuff->destroy();
    CaptureStdout();
    cmdBuff->draw(DrawInfo{1});
    const std::string output = GetCapturedStdout();
    EXPECT_TRUE(hasAgentLogLine(output, "ERROR",
                                "CommandBufferAgent " + std::to_string(cmdBuff->getObjectID()) +
                                    ": draw refused, the command buffer is not initialized"))
        << output;
}

TEST_F(CommandBufferAgentTest, ReleasingRightAfterFlushWaitsForTheBatch) {
    cmdBuff->draw(DrawInfo{5});
    // No sync() here, so the batch can still be under way when the buffer is released.
    device->flushCommands(&cmdBuff, 1);
    cmdBuff->release(); // waits for the render thread before deleting the queue
    cmdBuff = nullptr;
    // Read without a sync(): the draw is in the log because release() waited. The actor's deletion
    // may come later, so that needs the sync() below.
    const std::vector<std::string> names = CallLog::names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "Cmd.draw 5");
    sync();
    EXPECT_EQ(CallLog::names().back(), "Cmd.delete");
}

// A recorded command may name an object whose agent goes before the flush (a script let go of
// it): the command buffer holds it until the flush is recorded, so its backend object is let go
// of only after the batch that reads it. What no command names goes at once.
TEST_F(CommandBufferAgentTest, AnObjectLetGoOfBeforeTheFlushOutlivesItsCommands) {
    Buffer* named = makeBuffer(16);
    Buffer* unnamed = makeBuffer(16);
    // Both Buffer.init calls run before the log is cleared, so the next check can demand an empty
    // log.
    sync();
    CallLog::clear();
    const uint8_t bytes[16] = {7};
    cmdBuff->updateBuffer(named, bytes, 16);
    named->release();
    sync();
    // Neither the update nor the delete: the recorded command still holds the buffer.
    EXPECT_TRUE(CallLog::names().empty());
    flush();
    // The delete must stand behind the update that names the buffer.
    EXPECT_EQ(CallLog::names(), (std::vector<std::string>{"Cmd.updateBuffer 16", "Buffer.delete"}));
    CallLog::clear();
    unnamed->release();
    sync();
    EXPECT_EQ(CallLog::names(), std::vector<std::string>{"Buffer.delete"});

    // A buffer dropped before its flush lets go of what its commands named, which never run.
    Buffer* dropped = makeBuffer(16);
    cmdBuff->updateBuffer(dropped, bytes, 16);
    dropped->release();
    sync();
    // Drops Buffer.init; the release above has logged no delete yet, as the unflushed update holds
    // the buffer.
    CallLog::clear();
    cmdBuff->release();
    cmdBuff = nullptr;
    sync();
    const std::vector<std::string> names = CallLog::names();
    // Searched rather than compared, since the command buffer's own deletion is logged too.
    EXPECT_NE(std::find(names.begin(), names.end(), "Buffer.delete"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Cmd.updateBuffer 16"), names.end());
}

} // namespace
} // namespace ks::gfx::test
