/*
 * Checks that an installed tap can redirect what agents record and see the bytes of buffer
 * updates. The tap is consulted on the main thread while a call is recorded, and the target it
 * returns stays with that command, so removing the tap before the render thread runs the batch
 * changes nothing. Buffer updates instead reach the tap on the render thread. The tests install
 * and remove the tap around a few calls, sync, and then compare what the backend object and the
 * target each received.
 */
#include "kestrel/gfx/proxy/AgentTap.h"

#include "AgentTestSupport.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/proxy/BufferAgent.h"
#include "kestrel/gfx/proxy/CommandBufferAgent.h"
#include "kestrel/gfx/proxy/DescriptorSetAgent.h"
#include "kestrel/gfx/proxy/DescriptorSetLayoutAgent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace ks::gfx::test {
namespace {

// Sends the tapped commands to a second backend buffer and notes every buffer update it runs.
class RedirectingTap final : public AgentTap {
public:
    // Handed out for every tapped command; the fixture sets it before a test installs the tap.
    CommandBuffer* target{nullptr};
    DescriptorSet* setTarget{nullptr};
    std::vector<CommandBuffer*> askedFor;     // main thread
    std::vector<DescriptorSet*> setsAskedFor; // main thread
    // Holds a copy of the bytes, so the test can compare them without relying on the data pointer
    // after the call.
    struct Update {
        Buffer* actor;
        std::vector<uint8_t> bytes;
    };
    std::vector<Update> updates; // render thread, read after a sync

    // Receives the backend buffer, not the agent, and returns the buffer on which the command is
    // to run.
    CommandBuffer* commandTarget(CommandBuffer* actor) override {
        askedFor.push_back(actor);
        return target;
    }
    DescriptorSet* descriptorSetTarget(DescriptorSet* actor) override {
        setsAskedFor.push_back(actor);
        return setTarget;
    }
    // Takes the place of the backend update, so it has to forward the data itself after noting it.
    void updateBuffer(Buffer* actor, const void* data, uint32_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        updates.push_back({actor, std::vector<uint8_t>(bytes, bytes + size)});
        actor->update(data, size);
    }
};

class AgentTapTest : public AgentTest {
protected:
    // The base set-up comes first because it creates the device and backend used here. The agent's
    // command buffer comes from the device, while the target is made directly on the backend and
    // belongs to the fixture.
    void SetUp() override {
        AgentTest::SetUp();
        CommandBufferInfo info;
        info.queue = device->getQueue();
        cmdBuff = device->createCommandBuffer(info);
        cmdBuff->addRef();
        target = static_cast<RecordingCommandBuffer*>(
            backend->createCommandBuffer(CommandBufferInfo(), false));
        tap.target = target;
        sync();
        CallLog::clear();
    }
    // The order matters. The tap is removed first because it is set globally and would otherwise
    // outlive this fixture. The sync then runs whatever is still queued, which may name the
    // target, before the target is deleted, and the base destroys the device last.
    void TearDown() override {
        setAgentTap(nullptr);
        if (cmdBuff != nullptr) cmdBuff->release();
        sync();
        delete target;
        AgentTest::TearDown();
    }
    // The backend buffer behind cmdBuff, which receives the commands recorded without the tap.
    RecordingCommandBuffer* actor() {
        return static_cast<RecordingCommandBuffer*>(
            static_cast<CommandBufferAgent*>(cmdBuff)->getActor());
    }

    CommandBuffer* cmdBuff{nullptr};
    RecordingCommandBuffer* target{nullptr};
    RedirectingTap tap;
};

TEST_F(AgentTapTest, CommandsRecordedWhileTappedRunOnTheTargetAndSubmitsKeepTheBackendBuffer) {
    cmdBuff->draw(DrawInfo{1}); // before the tap
    setAgentTap(&tap);
    cmdBuff->begin(nullptr, 0, nullptr);
    cmdBuff->draw(DrawInfo{2});
    cmdBuff->end();
    setAgentTap(nullptr);
    cmdBuff->draw(DrawInfo{3}); // after it, in the same batch
    // The tap is already gone, yet this one batch holds commands for two buffers: draws 1 and 3
    // for the backend buffer, and begin, draw 2 and end for the target.
    device->flushCommands(&cmdBuff, 1);
    device->getQueue()->submit(&cmdBuff, 1);
    sync();

    ASSERT_EQ(target->commands.size(), 3U);
    EXPECT_EQ(target->commands[0], "begin subpass=0");
    // rfind(text, 0) == 0 is a prefix test. The space after the number keeps "vertices=2" from
    // also matching 20.
    EXPECT_EQ(target->commands[1].rfind("draw vertices=2 ", 0), 0U) << target->commands[1];
    EXPECT_EQ(target->commands[2], "end");
    ASSERT_EQ(actor()->commands.size(), 2U);
    EXPECT_EQ(actor()->commands[0].rfind("draw vertices=1 ", 0), 0U);
    EXPECT_EQ(actor()->commands[1].rfind("draw vertices=3 ", 0), 0U);
    // The tap is asked with the backend buffer, once per tapped command; the agent still
    // answers with its backend buffer, which is what the submit hands the queue.
    EXPECT_EQ(tap.askedFor, (std::vector<CommandBuffer*>(3, actor())));
    EXPECT_EQ(static_cast<CommandBufferAgent*>(cmdBuff)->getActor(), actor());
    EXPECT_EQ(CallLog::names().back(), "Queue.submit 1");
}

// Consecutive draws run as one run on the render thread: a tap installed or removed between two
// of them still sends each to the buffer it was recorded for, every draw is reported by name, and
// a run goes on across queue chunks.
TEST_F(AgentTapTest, ARunOfDrawsFollowsEachChangeOfTargetAndNamesEveryDraw) {
    MessageNames names;
    constexpr uint32_t LONG_RUN = 9000; // more draws than one queue chunk holds
    std::vector<uint32_t> expectActor;
    std::vector<uint32_t> expectTarget;
    uint32_t vertices = 1;
    // The vertex count keeps rising across calls, so every draw is unique and a lost, repeated or
    // misplaced one shows. The runs are 1 to 3 for the actor, 4 and 5 for the target, 6 to 9005
    // for the actor and 9006 for the target.
    const auto draws = [&](uint32_t count, std::vector<uint32_t>& expected) {
        for (uint32_t i = 0; i < count; ++i, ++vertices) {
            cmdBuff->draw(DrawInfo{vertices});
            expected.push_back(vertices);
        }
    };
    draws(3, expectActor);
    setAgentTap(&tap);
    draws(2, expectTarget);
    setAgentTap(nullptr);
    draws(LONG_RUN, expectActor);
    setAgentTap(&tap);
    draws(1, expectTarget);
    setAgentTap(nullptr);
    device->flushCommands(&cmdBuff, 1);
    sync();

    const auto vertexCounts = [](const RecordingCommandBuffer* buffer) {
        std::vector<uint32_t> counts;
        for (const std::string& command : buffer->commands) {
            // Reads the number after the first '=': "draw vertices=4 ..." is cut to "4 ..." and
            // stoul stops at the space, giving 4.
            counts.push_back(
                static_cast<uint32_t>(std::stoul(command.substr(command.find('=') + 1))));
        }
        return counts;
    };
    EXPECT_EQ(vertexCounts(actor()), expectActor);
    EXPECT_EQ(vertexCounts(target), expectTarget);
    const std::vector<std::string> got = names.take();
    const size_t drawCount = expectActor.size() + expectTarget.size();
    // 9003 draws for the actor and 3 for the target make 9006 names, plus one for the flush, which
    // is reported ahead of the draws it runs.
    ASSERT_EQ(got.size(), drawCount + 1);
    EXPECT_EQ(got[0], "DeviceFlushCommands");
    EXPECT_EQ(std::count(got.begin(), got.end(), std::string("CommandBufferDraw")),
              static_cast<std::ptrdiff_t>(drawCount));
}

TEST_F(AgentTapTest, BufferUpdatesRunThroughTheTapWithTheirBytesOnEveryPath) {
    struct Case {
        const char* what;
        uint32_t size;
        MemoryUsageBit memUsage;
        BufferFlagBit flags;
        bool flushWhole; // Buffer::flush of the staging area instead of an update
    };
    // One case for each way the bytes can travel. The second is sized just above
    // MAX_QUEUE_UPDATE_BYTES so that it takes the heap path.
    const Case cases[] = {
        {"small update, copied into the queue", 64, MemoryUsageBit::DEVICE, BufferFlagBit::NONE,
         false},
        {"large update, copied to the heap", agent::MAX_QUEUE_UPDATE_BYTES + 4,
         MemoryUsageBit::DEVICE, BufferFlagBit::NONE, false},
        {"update into the staging area", 256, MemoryUsageBit::HOST,
         BufferFlagBit::ENABLE_STAGING_WRITE, false},
        {"flush of the staging area", 256, MemoryUsageBit::HOST,
         BufferFlagBit::ENABLE_STAGING_WRITE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer* buffer = makeBuffer(c.size, c.memUsage, c.flags);
        auto* backendBuffer =
            static_cast<RecordingBuffer*>(static_cast<BufferAgent*>(buffer)->getActor());
        std::vector<uint8_t> bytes(c.size);
        // Starts at the size cut to a byte and wraps at 256: 64 bytes run from 64 to 127, 256
        // bytes from 0 to 255.
        std::iota(bytes.begin(), bytes.end(), uint8_t(c.size));
        sync();
        // Cleared after the sync, when the render thread has nothing left that could append to the
        // vector, so each case counts from zero.
        tap.updates.clear();

        setAgentTap(&tap);
        if (c.flushWhole) {
            buffer->write(bytes.data(), 0, c.size);
            buffer->flush();
        } else {
            buffer->update(bytes.data(), c.size);
        }
        setAgentTap(nullptr);
        // Repeats the first half of the same bytes, so it changes lastUpdate but not the contents.
        // For 64 bytes, lastUpdate must end up with 32 while the contents keep all 64.
        buffer->update(bytes.data(), c.size / 2); // untapped again
        sync();

        // Two updates ran, but the one recorded after the tap was removed must not appear here.
        ASSERT_EQ(tap.updates.size(), 1U);
        EXPECT_EQ(tap.updates[0].actor, backendBuffer);
        EXPECT_EQ(tap.updates[0].bytes, bytes);
        // The backend ran both updates: the tapped one passed on, then the untapped half.
        EXPECT_EQ(backendBuffer->lastUpdate,
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.size / 2));
        // The second half of these bytes can come from the tapped update alone, so this fails if
        // the tap did not pass it on.
        EXPECT_EQ(backendBuffer->contents, bytes);
        buffer->release();
    }
}

TEST_F(AgentTapTest, DescriptorSetWritesRecordedWhileTappedRunOnTheTarget) {
    DescriptorSetLayout* layout = makeUniformLayout();
    DescriptorSet* set = device->createDescriptorSet(DescriptorSetInfo{layout});
    set->addRef();
    Buffer* first = makeBuffer(16);
    Buffer* second = makeBuffer(16);
    sync();
    auto* backendSet = static_cast<DescriptorSetAgent*>(set)->getActor();
    // Created straight on the backend, so it needs the layout's actor rather than the agent
    // layout.
    DescriptorSet* setTarget = backend->createDescriptorSet(
        DescriptorSetInfo{static_cast<DescriptorSetLayoutAgent*>(layout)->getActor()});
    setTarget->addRef();
    tap.setTarget = setTarget;
    CallLog::clear();

    setAgentTap(&tap);
    set->bindBuffer(0, first, 0);
    set->update();
    setAgentTap(nullptr);
    // A different buffer in the same slot, so that a write sent to the wrong set would show in the
    // getBuffer() checks.
    set->bindBuffer(0, second, 0);
    set->forceUpdate();
    sync();

    // The writes made while tapped reached the target, with the backend buffer; the later ones
    // the backend set.
    EXPECT_EQ(tap.setsAskedFor, (std::vector<DescriptorSet*>(2, backendSet)));
    EXPECT_EQ(setTarget->getBuffer(0), static_cast<BufferAgent*>(first)->getActor());
    EXPECT_EQ(backendSet->getBuffer(0), static_cast<BufferAgent*>(second)->getActor());
    // The log names calls without saying which set ran them; it proves the order and that no write
    // ran twice, while the checks above tell the two sets apart.
    EXPECT_EQ(CallLog::names(),
              (std::vector<std::string>{"DescriptorSet.bindBuffer", "DescriptorSet.update",
                                        "DescriptorSet.bindBuffer", "DescriptorSet.forceUpdate"}));
    // Released directly, after the sync has run the queued writes that name it and before TearDown
    // destroys the device.
    setTarget->release();
    first->release();
    second->release();
    set->release();
    layout->release();
}

} // namespace
} // namespace ks::gfx::test
