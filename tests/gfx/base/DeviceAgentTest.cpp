#include "kestrel/gfx/proxy/DeviceAgent.h"

#include "AgentTestSupport.h"
#include "kestrel/gfx/proxy/BufferAgent.h"
#include "kestrel/gfx/proxy/CommandBufferAgent.h"
#include "kestrel/gfx/proxy/QueryPoolAgent.h"
#include "kestrel/gfx/proxy/SwapchainAgent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace ks::gfx::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(DeviceAgent, StartsAndJoinsTheRenderThreadWithLogLines) {
    CaptureStdout();
    auto* device = new DeviceAgent(new RecordingDevice());
    ASSERT_TRUE(device->initialize(DeviceInfo()));
    EXPECT_EQ(Device::getInstance(), device);
    EXPECT_EQ(DeviceAgent::getInstance(), device);
    EXPECT_TRUE(device->isMultithreaded());
    device->setMultithreaded(false);
    EXPECT_FALSE(device->isMultithreaded());
    EXPECT_TRUE(device->getMessageQueue()->isImmediateMode());
    device->destroy();
    delete device;
    const std::string output = GetCapturedStdout();
    EXPECT_TRUE(hasAgentLogLine(output, "INFO", "Device thread detached.")) << output;
    EXPECT_TRUE(hasAgentLogLine(output, "INFO", "Device thread joined.")) << output;
    EXPECT_EQ(DeviceAgent::getInstance(), nullptr);
    CallLog::clear();
}

TEST(DeviceAgent, FailingBackendInitStartsNothing) {
    auto* backend = new RecordingDevice();
    backend->failInit = true;
    auto* device = new DeviceAgent(backend);
    EXPECT_FALSE(device->initialize(DeviceInfo()));
    EXPECT_EQ(device->getMessageQueue(), nullptr);
    EXPECT_FALSE(device->isMultithreaded());
    EXPECT_EQ(device->getCommandBuffer(), nullptr);
    delete device; // deletes the backend too
    CallLog::clear();
}

// The agents read the device agent's queue and frame parity from a copy it keeps: a copy left
// behind by a destroyed or deleted device would send calls to a queue that is gone, and a parity
// left behind would pick the staging half the render thread reads.
TEST(DeviceAgent, AgentsSeeTheQueueAndFrameParityOfTheLiveDeviceOnly) {
    CaptureStdout();
    auto* device = new DeviceAgent(new RecordingDevice());
    EXPECT_EQ(agent::mainQueue(), nullptr); // no queue before initialize
    ASSERT_TRUE(device->initialize(DeviceInfo()));
    ASSERT_NE(device->getMessageQueue(), nullptr);
    EXPECT_EQ(agent::mainQueue(), device->getMessageQueue());
    for (uint32_t expected : {1U, 0U, 1U}) {
        device->present();
        EXPECT_EQ(agent::currentIndex(), expected);
        EXPECT_EQ(agent::currentIndex(), device->getCurrentIndex());
    }
    device->destroy();
    EXPECT_EQ(agent::mainQueue(), nullptr);
    delete device;
    EXPECT_EQ(agent::mainQueue(), nullptr);
    EXPECT_EQ(agent::currentIndex(), 0U);

    // A second device agent made while one lives takes over; the older one's end leaves it be.
    auto* first = new DeviceAgent(new RecordingDevice());
    ASSERT_TRUE(first->initialize(DeviceInfo()));
    first->present();
    auto* second = new DeviceAgent(new RecordingDevice());
    ASSERT_TRUE(second->initialize(DeviceInfo()));
    EXPECT_EQ(agent::mainQueue(), second->getMessageQueue());
    EXPECT_EQ(agent::currentIndex(), 0U);
    first->destroy();
    delete first;
    EXPECT_EQ(agent::mainQueue(), second->getMessageQueue());
    second->destroy();
    delete second;
    EXPECT_EQ(agent::mainQueue(), nullptr);
    GetCapturedStdout();
    CallLog::clear();
}

TEST_F(AgentTest, CopiesTheBackendDescription) {
    EXPECT_EQ(device->getFormatFeatures(Format::RGBA8), backend->getFormatFeatures(Format::RGBA8));
    EXPECT_EQ(device->getFormatFeatures(Format::UNKNOWN), FormatFeatureBit::NONE);
    EXPECT_NE(dynamic_cast<CommandBufferAgent*>(device->getCommandBuffer()), nullptr);
    EXPECT_NE(dynamic_cast<QueryPoolAgent*>(device->getQueryPool()), nullptr);
    EXPECT_EQ(device->getCommandBuffer()->getQueue(), device->getQueue());
}

TEST_F(AgentTest, CallsRunOnTheRenderThreadInRecordOrder) {
    Buffer* buffer = makeBuffer(16);
    const uint8_t bytes[16] = {1, 2, 3};
    device->frameSync();
    buffer->update(bytes, sizeof bytes);
    device->enableAutoBarrier(false);
    device->present();
    sync();

    const std::vector<Call> calls = CallLog::snapshot();
    std::vector<std::string> names;
    for (const Call& call : calls) {
        names.push_back(call.what);
        EXPECT_NE(call.thread, std::this_thread::get_id()) << call.what;
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Buffer.init", "Device.frameSync", "Buffer.update 16",
                                        "Device.enableAutoBarrier 0", "Device.present"}));
    buffer->release();
}

// A game that never presents: each tick publishes what the ticks before it left, so the queue
// stays flat however many ticks run; a presenting game still publishes at its present.
TEST_F(AgentTest, TicksThatPresentNothingLeaveNothingUnpublished) {
    MessageQueue* queue = device->getMessageQueue();
    Buffer* buffer = makeBuffer(16);
    const uint8_t bytes[16] = {};
    constexpr int TICKS = 3000; // about 200 KB of messages: several chunks if they piled up
    int32_t mostUnpublished = 0;
    for (int i = 0; i < TICKS; ++i) {
        device->frameSync();
        mostUnpublished = std::max(mostUnpublished, queue->unpublishedCount());
        buffer->update(bytes, sizeof bytes);
    }
    EXPECT_EQ(mostUnpublished, 0);
    sync();
    const std::vector<std::string> names = CallLog::names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Device.frameSync"), TICKS);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Buffer.update 16"), TICKS);

    device->present();
    device->frameSync();
    EXPECT_GT(queue->unpublishedCount(), 0); // waits for the frame's present, as before
    buffer->update(bytes, sizeof bytes);
    device->present();
    sync();
    buffer->release();
}

// A game that only ticks (nothing presented, nothing recorded): waking the render thread is most
// of what such a frame costs, so its frame syncs go over together, a batch every
// IDLE_FRAMES_PER_HAND_OFF ticks; the queue never holds more, and a tick that records anything
// else hands it over at once.
TEST_F(AgentTest, IdleTicksHandTheirFrameSyncsOverTogether) {
    MessageQueue* queue = device->getMessageQueue();
    constexpr int32_t BATCH = DeviceAgent::IDLE_FRAMES_PER_HAND_OFF;
    for (int i = 0; i < BATCH; ++i) device->frameSync(); // settles the count the set-up left
    sync();
    CallLog::clear();
    std::vector<int32_t> held;
    for (int i = 0; i < 3 * BATCH; ++i) {
        device->frameSync();
        held.push_back(queue->unpublishedCount());
    }
    EXPECT_EQ(*std::max_element(held.begin(), held.end()), BATCH - 1);
    EXPECT_EQ(std::count(held.begin(), held.end(), 0), 3);

    Buffer* buffer = makeBuffer(16);
    const uint8_t bytes[16] = {};
    device->frameSync();
    buffer->update(bytes, sizeof bytes);
    device->frameSync();
    EXPECT_EQ(queue->unpublishedCount(), 0);
    sync();
    const std::vector<std::string> names = CallLog::names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Device.frameSync"), 3 * BATCH + 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Buffer.update 16"), 1);
    buffer->release();
}

// A frame that presented nothing hands its batch over at its frame sync. The next frame must not
// write the staging half that batch still has to upload: the render thread is held at an earlier
// present while two such frames each update a staging buffer, and each upload must carry its own
// frame's bytes.
TEST_F(AgentTest, AFrameHandedOverWithoutAPresentKeepsItsStagingBytes) {
    Buffer* buffer = makeBuffer(64, MemoryUsageBit::DEVICE, BufferFlagBit::ENABLE_STAGING_WRITE);
    sync(); // the recorder thread opens the next batch
    Semaphore gate(0);
    backend->presentGate = &gate;
    std::atomic<int> framesRecorded{0};
    std::thread recorder([&] {
        device->present(); // the first passes; the render thread stops at it
        device->frameSync();
        for (uint8_t frame = 1; frame <= 3; ++frame) {
            const std::vector<uint8_t> bytes(64, frame);
            buffer->update(bytes.data(), 64);
            device->frameSync(); // hands over: something was recorded, nothing presented
            ++framesRecorded;
        }
    });
    // Frame 1's hand-over waits until the held present's batch has run.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(framesRecorded.load(), 0);
    gate.signal(1);
    recorder.join();
    sync();
    backend->presentGate = nullptr;
    auto* actor = dynamic_cast<RecordingBuffer*>(static_cast<BufferAgent*>(buffer)->getActor());
    ASSERT_NE(actor, nullptr);
    ASSERT_EQ(actor->updates.size(), 3U);
    for (uint8_t frame = 1; frame <= 3; ++frame) {
        EXPECT_EQ(actor->updates[frame - 1], std::vector<uint8_t>(64, frame)) << int{frame};
    }
    buffer->release();
}

TEST_F(AgentTest, FirstPresentPassesAndTheNextWaitsForTheRenderThread) {
    Semaphore gate(0);
    backend->presentGate = &gate;
    device->present(); // frame 1: the semaphore starts at 1
    std::atomic<bool> secondReturned{false};
    std::thread recorder([&] {
        device->present(); // frame 2: needs the render thread to have presented frame 1
        secondReturned = true;
    });
    // The render thread is held at frame 1's present: the second cannot have returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(secondReturned.load());
    gate.signal(2);
    recorder.join();
    EXPECT_TRUE(secondReturned.load());
    sync();
    backend->presentGate = nullptr;
}

TEST_F(AgentTest, ImmediateModeRunsAtOnceAndNeverBlocks) {
    device->setMultithreaded(false);
    CallLog::clear();
    CommandBuffer* cmdBuff = device->getCommandBuffer();
    cmdBuff->draw(DrawInfo{3});
    for (int i = 0; i < 3; ++i) device->present();
    device->flushCommands(&cmdBuff, 1);
    const std::vector<Call> calls = CallLog::snapshot();
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[0].what, "Cmd.draw 3");
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(device->getCurrentIndex(), 1U);
}

TEST_F(AgentTest, FlushWithNoCommandBuffersStillRecords) {
    MessageNames names;
    device->flushCommands(nullptr, 0);
    sync();
    EXPECT_EQ(names.take(), std::vector<std::string>{"DeviceFlushCommands"});
}

// Message names scripts and tools rely on, including the ones that break the naming rule.
TEST_F(AgentTest, DeviceMessagesCarryTheirNames) {
    SwapchainInfo swapchainInfo;
    swapchainInfo.width = 4;
    swapchainInfo.height = 4;
    Swapchain* swapchain = device->createSwapchain(swapchainInfo);
    TextureInfo textureInfo;
    textureInfo.format = Format::RGBA8;
    textureInfo.width = 2;
    textureInfo.height = 2;
    Texture* texture = device->createTexture(textureInfo);
    texture->addRef();
    sync();

    MessageNames names;
    uint8_t pixels[16] = {};
    uint8_t* out[] = {pixels};
    const uint8_t* in[] = {pixels};
    BufferTextureCopy region;
    region.texExtent = {2, 2, 1};
    struct Case {
        std::function<void()> call;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {[&] { device->frameSync(); }, {"FrameSync"}},
        {[&] { device->acquire(&swapchain, 1); }, {"DevicePresent"}},
        {[&] { device->acquire(nullptr, 0); }, {"DevicePresent"}},
        {[&] { device->present(); }, {"DevicePresent"}},
        {[&] { device->enableAutoBarrier(true); }, {"enableAutoBarrier"}},
        {[&] { device->copyBuffersToTexture(in, texture, &region, 1); },
         {"DeviceCopyBuffersToTexture"}},
        {[&] { device->copyTextureToBuffers(texture, out, &region, 1); },
         {"DeviceCopyTextureToBuffers"}},
        {[&] { device->getQueryPoolResults(device->getQueryPool()); },
         {"DeviceGetQueryPoolResults"}},
        {[&] { device->setMultithreaded(false); }, {"DeviceMakeCurrentFalse"}},
        {[&] { device->setMultithreaded(true); }, {"DeviceMakeCurrentTrue"}},
    };
    for (const Case& c : cases) {
        c.call();
        sync();
        EXPECT_EQ(names.take(), c.expected);
    }
    texture->release();
    delete swapchain;
}

TEST_F(AgentTest, CopyTextureToBuffersReturnsWithTheDataInPlace) {
    TextureInfo info;
    info.format = Format::RGBA8;
    info.width = 4;
    info.height = 4;
    Texture* texture = device->createTexture(info);
    texture->addRef();
    std::vector<uint8_t> pixels(64, 0);
    uint8_t* buffers[] = {pixels.data()};
    BufferTextureCopy region;
    region.texExtent = {4, 4, 1};
    device->copyTextureToBuffers(texture, buffers, &region, 1);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0xAB; }));
    texture->release();
}

TEST_F(AgentTest, ForwardedCallsRefuseAMissingTextureBeforeRecording) {
    uint8_t pixel[4] = {};
    uint8_t* buffers[] = {pixel};
    BufferTextureCopy region;
    region.texExtent = {1, 1, 1};
    testing::internal::CaptureStdout();
    device->copyTextureToBuffers(nullptr, buffers, &region, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(
        hasAgentLogLine(out, "ERROR", "DeviceAgent::copyTextureToBuffers refused: no texture"))
        << out;
    sync();
    EXPECT_FALSE(contains("Device.copyTextureToBuffers"));
}

TEST_F(AgentTest, QueryResultsAreOneReadBehind) {
    QueryPool* pool = device->getQueryPool();
    device->getQueryPoolResults(pool); // recorded, not yet run
    EXPECT_FALSE(pool->hasResult(0));
    sync();
    device->getQueryPoolResults(pool); // shows the first read, records the second
    EXPECT_EQ(pool->getResult(0), 1U);
    sync();
    device->getQueryPoolResults(pool);
    EXPECT_EQ(pool->getResult(0), 2U);
    sync();
}

TEST_F(AgentTest, ShutdownRunsEverythingRecordedThenJoins) {
    Buffer* buffer = makeBuffer(8);
    const uint8_t bytes[8] = {};
    device->frameSync();
    buffer->update(bytes, sizeof bytes);
    buffer->release();
    device->destroy(); // nothing published yet: destroy still runs it all first
    EXPECT_EQ(device->getMessageQueue(), nullptr);
    EXPECT_FALSE(device->isMultithreaded());
    const std::vector<std::string> names = CallLog::names();
    const std::vector<std::string> expected = {"Buffer.init", "Device.frameSync", "Buffer.update 8",
                                               "Buffer.delete", "Device.destroy"};
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), expected);
    delete device;
    device = nullptr;
}

TEST_F(AgentTest, AFailingMessageIsLoggedAndTheFrameGoesOn) {
    CaptureStdout();
    backend->throwOnFrameSync = true;
    backend->throwOnPresent = true;
    device->frameSync();
    device->present();
    device->present(); // would hang if the failed present had not signalled the frame
    sync();
    backend->throwOnFrameSync = false;
    backend->throwOnPresent = false;
    const std::string output = GetCapturedStdout();
    EXPECT_TRUE(hasAgentLogLine(output, "ERROR",
                                "MessageQueue: message FrameSync failed: frame sync failed"))
        << output;
    EXPECT_TRUE(hasAgentLogLine(output, "ERROR",
                                "MessageQueue: message DevicePresent failed: present failed"))
        << output;
}

// Idle frame syncs that fail, the held ones and those that hand a batch over: each is logged, and
// each hand-over still releases the frame (the next one would wait for good otherwise).
TEST_F(AgentTest, FailingIdleFrameSyncsAreLoggedAndStillReleaseTheirFrames) {
    constexpr int32_t BATCH = DeviceAgent::IDLE_FRAMES_PER_HAND_OFF;
    for (int i = 0; i < BATCH; ++i) device->frameSync(); // settles the count the set-up left
    sync();
    CaptureStdout();
    backend->throwOnFrameSync = true;
    for (int i = 0; i < 3 * BATCH; ++i) device->frameSync();
    sync();
    backend->throwOnFrameSync = false;
    const std::string output = GetCapturedStdout();
    const std::string line = "MessageQueue: message FrameSync failed: frame sync failed";
    size_t failures = 0;
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
        ++failures;
    }
    EXPECT_EQ(failures, size_t(3 * BATCH)) << output;
}

TEST_F(AgentTest, ForwardedCountersReadTheBackend) {
    CommandBuffer* cmdBuff = device->getCommandBuffer();
    cmdBuff->draw(DrawInfo{3});
    cmdBuff->draw(DrawInfo{3});
    device->flushCommands(&cmdBuff, 1);
    sync();
    EXPECT_EQ(cmdBuff->getNumDrawCalls(), 2U);
    EXPECT_EQ(device->getNumDrawCalls(), 0U);
    EXPECT_EQ(device->getMemoryStatus().bufferSize, 0U);
}

} // namespace
} // namespace ks::gfx::test
