#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/device-manager/GFXDeviceManager.h"
#include "kestrel/gfx/metal/MTLCommandBuffer.h"
#include "kestrel/gfx/metal/MTLGPUObjects.h"
#include "kestrel/gfx/metal/MTLQueryPool.h"
#include "kestrel/gfx/metal/MTLQueue.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "platform-shims/metal/MTLResource.h"

#include "MetalTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace ks::gfx::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Command buffers committed since the call log was last taken.
int commits() {
    // Taking the log empties it, so a second call counts only newer commits, and entries for other
    // calls are dropped along with the counted ones.
    const std::vector<std::string> calls = mtl::shim::CallLog::take();
    return static_cast<int>(std::count(calls.begin(), calls.end(), "commandBuffer.commit"));
}

TEST_F(MetalDeviceTest, DescribesTheGPU) {
    EXPECT_EQ(device->getDeviceName(), "Metal");
    EXPECT_EQ(device->getRenderer(), "Kestrel Software GPU");
    EXPECT_EQ(device->getVendor(), "Kestrel");
    EXPECT_EQ(device->getGfxAPI(), API::METAL);
    EXPECT_EQ(device->getMTLFeatureSet(), 15U);
    const DeviceCaps& caps = device->getCapabilities();
    EXPECT_EQ(caps.clipSpaceMinZ, 0.0F);
    EXPECT_EQ(caps.screenSpaceSignY, -1.0F);
    EXPECT_EQ(caps.uboOffsetAlignment, 256U);
    EXPECT_TRUE(caps.supportQuery);
    // Index 7 is the one feature this GPU is expected to lack; the index is streamed so that a
    // failure names the feature.
    for (uint32_t f = 0; f < FEATURE_COUNT; ++f) {
        EXPECT_EQ(device->hasFeature(Feature(f)), f != 7) << f;
    }
    EXPECT_TRUE(device->isIndirectDrawSupported());
    EXPECT_TRUE(device->isSamplerCompareSupported());
}

TEST_F(MetalDeviceTest, FormatFeaturesFollowTheTable) {
    const auto bits = [this](Format format) { return toNumber(device->getFormatFeatures(format)); };
    // The vertex-attribute bit, 16, is written apart from the rest: 15U | 16U is 31, while BGRA8
    // has the same lower four bits without it.
    EXPECT_EQ(bits(Format::RGBA8), 15U | 16U);
    EXPECT_EQ(bits(Format::BGRA8), 15U);
    EXPECT_EQ(bits(Format::R32UI), 11U | 16U);
    EXPECT_EQ(bits(Format::RGBA32F), 11U | 16U);
    EXPECT_EQ(bits(Format::RGB10A2UI), 3U); // family 3
    EXPECT_EQ(bits(Format::DEPTH_STENCIL), 7U);
    EXPECT_EQ(bits(Format::ETC2_RGB8), 6U);
    EXPECT_EQ(bits(Format::ASTC_SRGBA_12X12), 6U);
    EXPECT_EQ(bits(Format::RGB32F), 16U);
    EXPECT_EQ(bits(Format::RGB10A2), 16U);
    for (Format none : {Format::A8, Format::SRGB8, Format::BC1, Format::ETC_RGB8, Format::EAC_R11,
                        Format::PVRTC2_2BPP, Format::R5G6B5}) {
        EXPECT_EQ(bits(none), 0U) << toNumber(none);
    }
    // The vertex-attribute bit sits on exactly the 41 listed formats.
    uint32_t vertexFormats = 0;
    // The comparison yields a bool that adds 0 or 1, so the sum counts formats and not bit values.
    for (uint32_t f = 0; f < FORMAT_COUNT; ++f) vertexFormats += (bits(Format(f)) & 16U) != 0;
    EXPECT_EQ(vertexFormats, 41U);
}

// A GPU whose highest listed feature set is 11. It also lists family 2002, on which the
// depth-stencil resolve check below depends.
class FamilyFourDevice : public MetalDeviceTest {
protected:
    void configureGPU(mtl::Device& gpu) override {
        gpu.setName("Apple A11 GPU");
        gpu.setSupportedFeatureSets({0, 1, 2, 3, 4, 11});
        gpu.setSupportedFamilies({1001, 2002});
        gpu.setSupportedSampleCounts({1, 2, 4});
    }
};

TEST_F(FamilyFourDevice, FeatureSetElevenIsFamilyFour) {
    CaptureStdout();
    // The fixture's device has already logged its feature set by now, so a second one is built
    // while stdout is captured. Reassigning the fixture's pointer makes the checks below read the
    // new device.
    device->destroy();
    delete device;
    device = new KSMTLDevice();
    ASSERT_TRUE(device->initialize(DeviceInfo()));
    EXPECT_TRUE(hasLogLine(GetCapturedStdout(), "INFO",
                           "Metal Feature Set: MTLFeatureSet_iOS_GPUFamily4_v1"));
    const DeviceCaps& caps = device->getCapabilities();
    EXPECT_EQ(device->getVendor(), "Apple");
    EXPECT_EQ(caps.maxTextureUnits, 96U);
    EXPECT_EQ(caps.maxVertexTextureUnits, 96U);
    EXPECT_EQ(caps.maxTextureSize, 16384U);
    EXPECT_EQ(caps.maxColorRenderTargets, 8U);
    EXPECT_EQ(caps.maxComputeWorkGroupInvocations, 1024U);
    EXPECT_TRUE(device->hasFeature(Feature::MULTI_SAMPLE_RESOLVE_DEPTH_STENCIL)); // Mac2
    // The highest supported sample count wins: the GPU lists 1, 2 and 4, so the answer is X4.
    EXPECT_EQ(device->getMaxSampleCount(Format::RGBA8, TextureUsageBit::COLOR_ATTACHMENT,
                                        TextureFlagBit::NONE),
              SampleCount::X4);
}

// The smallest GPU of these tests: feature set 0 alone and no families, so nothing can be granted
// through a family.
class FamilyOneDevice : public MetalDeviceTest {
protected:
    void configureGPU(mtl::Device& gpu) override {
        gpu.setSupportedFeatureSets({0});
        gpu.setSupportedFamilies({});
    }
};

TEST_F(FamilyOneDevice, SmallGPUGetsSmallLimitsAndNoASTC) {
    EXPECT_EQ(device->getMTLFeatureSet(), 0U);
    EXPECT_EQ(device->getCapabilities().maxColorRenderTargets, 4U);
    EXPECT_EQ(device->getCapabilities().maxTextureSize, 8192U);
    EXPECT_FALSE(device->isIndirectDrawSupported());
    EXPECT_FALSE(device->hasFeature(Feature::MULTI_SAMPLE_RESOLVE_DEPTH_STENCIL));
    EXPECT_EQ(toNumber(device->getFormatFeatures(Format::ASTC_RGBA_4X4)), 0U);
    // The lower family gets more here, not less: 11 is 8 + 2 + 1, while the default GPU reports 3
    // for this format, without the 8.
    EXPECT_EQ(toNumber(device->getFormatFeatures(Format::RGB10A2UI)), 11U);
}

TEST_F(MetalDeviceTest, FrameIndexAdvancesOnePerPresent) {
    EXPECT_EQ(device->currentFrameIndex(), 0U);
    frame();
    EXPECT_EQ(device->currentFrameIndex(), 1U);
    frame();
    frame();
    // The index runs 0, 1, 2 and wraps, so the third present brings it back to 0.
    EXPECT_EQ(device->currentFrameIndex(), 0U);
    // Ten more frames: the in-flight slots keep coming back.
    for (int i = 0; i < 10; ++i) frame();
    // Thirteen frames in total, and 13 % 3 is 1.
    EXPECT_EQ(device->currentFrameIndex(), 1U);
}

TEST_F(MetalDeviceTest, ReleasesRunWhenTheirFrameCompletes) {
    auto* pool = KSMTLGPUGarbageCollectionPool::getInstance();
    frame();
    frame(); // recording frame index 2 now
    ASSERT_EQ(device->currentFrameIndex(), 2U);
    // Atomic because the release runs on the completion thread while the test thread reads the
    // count.
    std::atomic<int> released{0};
    // The release is filed under the frame being recorded, index 2, and stays pending until that
    // frame's completion.
    pool->collect([&released] { ++released; });
    EXPECT_EQ(pool->pendingCount(2), 1U);
    // Without this wait the zero below would prove little, as a release run too early might just
    // not have happened yet.
    mtl::shim::waitForCompletionThread();
    EXPECT_EQ(released.load(), 0); // the frames that completed were 0 and 1
    frame();                       // presents index 2
    mtl::shim::waitForCompletionThread();
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(pool->pendingCount(2), 0U);
}

TEST_F(MetalDeviceTest, TeardownRunsEveryPendingRelease) {
    std::atomic<int> released{0};
    KSMTLGPUGarbageCollectionPool::getInstance()->collect([&released] { ++released; });
    // No frame was presented, so only destroy() can have run the release.
    device->destroy();
    EXPECT_EQ(released.load(), 1);
    delete device;
    device = nullptr;
}

// With no device there is no frame to wait for, so collect() runs the release before it returns
// and a plain int is enough for the count.
TEST(KSMTLGPUGarbageCollectionPool, WithoutADeviceReleasesAtOnce) {
    ASSERT_EQ(KSMTLDevice::getInstance(), nullptr);
    int released = 0;
    KSMTLGPUGarbageCollectionPool::getInstance()->collect([&released] { ++released; });
    EXPECT_EQ(released, 1);
}

TEST_F(MetalDeviceTest, PresentWithoutSwapchainStillCommitsAndReturnsASlot) {
    device->present(); // no submit: the frame takes its slot here and its completion returns it
    mtl::shim::waitForCompletionThread();
    // Taking the log here also clears it, which keeps this first commit out of the count of 3 at
    // the end.
    const auto calls = mtl::shim::CallLog::take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "commandBuffer.commit"), calls.end());
    CommandBuffer* cmdBuff = device->getCommandBuffer();
    // Three submits fall into one frame and must use one slot between them; the presents that
    // follow then still find slots.
    for (int i = 0; i < 3; ++i) device->getQueue()->submit(&cmdBuff, 1);
    device->present();
    device->present();
    device->present();
    mtl::shim::waitForCompletionThread();
    EXPECT_EQ(commits(), 3); // each present committed its frame, none was held back
}

TEST_F(MetalDeviceTest, TeardownWaitsForFramesPresentedWithoutSubmits) {
    // More presents than submits: the in-flight slots are back before the completions are done,
    // so teardown has to wait for the completions themselves.
    for (int i = 0; i < 6; ++i) device->present();
    device->destroy();
    delete device;
    device = nullptr;
    // There is no wait for the completion thread before this check, so the count relies on
    // destroy() having finished the frames.
    EXPECT_EQ(commits(), 6); // every present committed before teardown returned
}

TEST_F(MetalDeviceTest, AFrameHoldsOneInFlightSlotHoweverOftenItSubmits) {
    // A script can submit several times a frame, or submit and never present. A slot per submit
    // would never come back: the render thread would wait on it for good.
    CommandBuffer* cmdBuff = device->getCommandBuffer();
    for (int i = 0; i < 10; ++i) {
        device->frameSync();
        for (int j = 0; j < 4; ++j) device->getQueue()->submit(&cmdBuff, 1);
        device->present();
    }
    // These four submits open an eleventh frame that holds a slot but adds no commit, which is why
    // ten are expected below.
    for (int j = 0; j < 4; ++j) device->getQueue()->submit(&cmdBuff, 1); // never presented
    device->frameSync();
    mtl::shim::waitForCompletionThread();
    EXPECT_EQ(commits(), 10);
    // Only presents move the index: 10 % 3 is 1, whatever the number of submits.
    EXPECT_EQ(device->currentFrameIndex(), 1U);
    device->destroy(); // gives back the slot of the frame that was never presented
    delete device;
    device = nullptr;
}

TEST_F(MetalDeviceTest, APresentWithoutSubmitStillCountsAsAFrameInFlight) {
    // Stall Metal's completions: three presented frames then fill every slot, and a fourth
    // present must wait for one of them, or its frame would reuse a row still in flight.
    auto* queue = static_cast<KSMTLQueue*>(device->getQueue());
    std::shared_ptr<mtl::CommandBuffer> stall =
        queue->gpuQueueObject()->mtlCommandQueue->commandBuffer();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler captures its own copy of the shared future and blocks until the promise is set,
    // which holds back the completions queued behind it.
    stall->addCompletedHandler([released](mtl::CommandBuffer*) { released.wait(); });
    stall->commit();

    std::atomic<int> presented{0};
    // The fourth present blocks, so the presents need a thread of their own; on the test thread,
    // set_value() would never be reached.
    std::thread renderThread([&] {
        for (int i = 0; i < 4; ++i) {
            device->present();
            ++presented;
        }
    });
    while (presented.load() < 3) std::this_thread::yield();
    // Gives a fourth present time to slip through. Checked at once, the count could read 3 even if
    // nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Must stay an EXPECT: a failing ASSERT would return with the thread still joinable, and its
    // destructor would end the process.
    EXPECT_EQ(presented.load(), 3);
    // Has to come before join(), since the render thread is waiting for the completion that this
    // lets go.
    release.set_value();
    renderThread.join();
    EXPECT_EQ(presented.load(), 4);
}

TEST_F(MetalDeviceTest, SubmitOfNothingDoesNotWait) {
    // Ten is more than the three slots, so if an empty submit took one, this loop would hang.
    for (int i = 0; i < 10; ++i) device->getQueue()->submit(nullptr, 0);
    EXPECT_EQ(commits(), 0); // nothing to submit commits nothing
    frame();
    mtl::shim::waitForCompletionThread();
    EXPECT_EQ(commits(), 1); // the frame's own commit, not held up by the empty submits
}

TEST_F(MetalDeviceTest, StagingTakesTheFirstFitInMebibyteSteps) {
    KSMTLGPUStagingBufferPool* pool = device->gpuStagingBufferPool(0);
    ASSERT_NE(pool, nullptr);
    KSMTLStagingAllocation a, b, c, d;
    ASSERT_TRUE(pool->alloc(600 * 1024, 1, a));
    // The first 1 MiB buffer has 424 KiB left after 600 KiB, too little for this request, so a
    // second buffer is made.
    ASSERT_TRUE(pool->alloc(600 * 1024, 1, b));
    EXPECT_EQ(pool->getBufferCount(), 2U);
    EXPECT_NE(a.mtlBuffer, b.mtlBuffer);
    EXPECT_EQ(a.mtlBuffer->length(), 1U << 20);
    ASSERT_TRUE(pool->alloc(100, 16, c)); // fits behind the first upload, aligned
    EXPECT_EQ(c.mtlBuffer, a.mtlBuffer);
    // 614400 is already a multiple of 16, so the alignment adds no padding.
    EXPECT_EQ(c.offset, 600U * 1024);
    // One byte over 3 MiB rounds up to a buffer of 4 MiB.
    ASSERT_TRUE(pool->alloc(3 * 1024 * 1024 + 1, 1, d));
    EXPECT_EQ(d.mtlBuffer->length(), 4U << 20);
    std::memset(d.mappedData, 7, 16); // real memory
    // Rewinds the buffers without freeing them, so the next request lands at offset 0 of the first
    // one.
    pool->reset();
    KSMTLStagingAllocation e;
    ASSERT_TRUE(pool->alloc(16, 1, e));
    EXPECT_EQ(e.mtlBuffer, a.mtlBuffer);
    EXPECT_EQ(e.offset, 0U);
    EXPECT_EQ(pool->getBufferCount(), 3U); // pools only grow

    CaptureStdout();
    KSMTLStagingAllocation f;
    // The next whole mebibyte above this size is 4096 MiB, which is 2^32 and one more than a
    // uint32_t holds.
    EXPECT_FALSE(pool->alloc(0xFFFFFFF0U, 1, f)); // rounding up would pass 32 bits
    EXPECT_NE(GetCapturedStdout().find("refused a staging allocation"), std::string::npos);
    EXPECT_EQ(pool->getBufferCount(), 3U);
}

TEST_F(MetalDeviceTest, QueryResultsSumRepeatedIdsAndNeverWaitWithoutACompletion) {
    auto* pool = static_cast<KSMTLQueryPool*>(device->getQueryPool());
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(pool->gpuQueryPool()->visibilityResultBuffer->length(), 32767U * 8);
    // Position in this list is the slot in the result buffer: id 5 owns slots 0 and 2, so it reads
    // 10 + 7 = 17, and id 9 owns slot 1.
    pool->queryIds() = {5, 9, 5};
    auto* results =
        static_cast<uint64_t*>(pool->gpuQueryPool()->visibilityResultBuffer->contents());
    results[0] = 10;
    results[1] = 3;
    results[2] = 7;
    device->getQueryPoolResults(pool); // no completeQueryPool: must not hang
    EXPECT_EQ(pool->getResult(5), 17U);
    EXPECT_EQ(pool->getResult(9), 3U);

    // Once completion is requested, the frame is submitted and presented before the results are
    // read, so a read that waits has a completion coming.
    device->getCommandBuffer()->completeQueryPool(pool);
    CommandBuffer* cmdBuff = device->getCommandBuffer();
    device->getQueue()->submit(&cmdBuff, 1);
    device->present();
    device->getQueryPoolResults(pool);
    // Still 17 and not 34: a second read replaces the earlier sum and does not add to it.
    EXPECT_EQ(pool->getResult(5), 17U);
}

TEST(MetalDeviceManager, FallsBackToTheEmptyDeviceWithoutAGPU) {
    ASSERT_EQ(Device::getInstance(), nullptr);
    mtl::shim::setSystemDeviceAvailable(false);
    DeviceManager::setDetachDeviceThread(true);
    CaptureStdout();
    Device* device = DeviceManager::create(DeviceInfo());
    // Capture ends before the first ASSERT, so a fatal failure cannot leave stdout redirected for
    // later tests.
    const std::string out = GetCapturedStdout();
    ASSERT_NE(device, nullptr);
    // The empty device is returned itself, with no agent in front, and the detach flag set above
    // is expected to have been cleared.
    EXPECT_EQ(device, EmptyDevice::getInstance());
    EXPECT_EQ(KSMTLDevice::getInstance(), nullptr);
    EXPECT_FALSE(DeviceManager::isDetachDeviceThread());
    EXPECT_TRUE(hasLogLine(out, "ERROR", "KSMTLDevice: no Metal device")) << out;
    device->destroy();
    delete device;
    mtl::shim::resetSystemDevice();
    // The flag is static and outlives the device, so it is set again for whichever test runs next.
    DeviceManager::setDetachDeviceThread(true);
}

TEST(MetalDeviceManager, MakesTheMetalDeviceBehindTheAgent) {
    ASSERT_EQ(Device::getInstance(), nullptr);
    mtl::shim::resetSystemDevice();
    DeviceManager::setDetachDeviceThread(true);
    Device* device = DeviceManager::create(DeviceInfo());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device, DeviceAgent::getInstance());
    ASSERT_NE(KSMTLDevice::getInstance(), nullptr);
    EXPECT_EQ(device->getGfxAPI(), API::METAL);
    // Five frames exceed the three slots, so the later ones depend on slots coming back through
    // the agent's thread.
    for (int i = 0; i < 5; ++i) {
        device->frameSync();
        device->acquire(nullptr, 0);
        CommandBuffer* cmdBuff = device->getCommandBuffer();
        cmdBuff->begin(nullptr, 0, nullptr);
        cmdBuff->end();
        device->flushCommands(&cmdBuff, 1);
        device->getQueue()->submit(&cmdBuff, 1);
        device->present();
    }
    device->destroy();
    delete device;
    // Destroying and deleting the agent must also take down the Metal device behind it.
    EXPECT_EQ(KSMTLDevice::getInstance(), nullptr);
}

// Without an argument the device takes the process-wide description, which the engine fills
// with the pipeline's set mapping before it makes the device; a manager is a plain object.
TEST(MetalDeviceManager, CreateWithoutInfoTakesTheProcessDescription) {
    ASSERT_EQ(Device::getInstance(), nullptr);
    [[maybe_unused]] const DeviceManager manager;
    // With no GPU, create() falls back to the empty device, which is enough to see whether the
    // mapping arrives.
    mtl::shim::setSystemDeviceAvailable(false);
    // A copy, not a reference: the description is shared by the process and is restored from this
    // at the end.
    const BindingMappingInfo saved = DeviceManager::getDeviceInfo().bindingMappingInfo;
    DeviceManager::getDeviceInfo().bindingMappingInfo.setIndices = {0, 1, 2};
    DeviceManager::getDeviceInfo().bindingMappingInfo.maxBlockCounts = {7, 8};
    CaptureStdout();
    Device* device = DeviceManager::create();
    GetCapturedStdout();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->bindingMappingInfo().setIndices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(device->bindingMappingInfo().maxBlockCounts, (std::vector<uint32_t>{7, 8}));
    // A later description changes nothing: the device exists.
    DeviceManager::getDeviceInfo().bindingMappingInfo.setIndices = {5};
    // A second create() hands back the existing device, which keeps the {0, 1, 2} it was made with
    // although the description now says {5}.
    EXPECT_EQ(DeviceManager::create(), device);
    EXPECT_EQ(device->bindingMappingInfo().setIndices, (std::vector<uint32_t>{0, 1, 2}));
    device->destroy();
    delete device;
    DeviceManager::getDeviceInfo().bindingMappingInfo = saved;
    mtl::shim::resetSystemDevice();
    DeviceManager::setDetachDeviceThread(true);
}

} // namespace
} // namespace ks::gfx::test
