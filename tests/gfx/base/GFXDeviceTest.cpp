/*
 * Runs the empty backend's device through start-up, object creation and destruction, and checks
 * what the generic device layer does on top of it. ProbeDevice stands in for EmptyDevice where a
 * test must count sampler creations, see texture uploads or set the device limits. Each device is
 * initialized before use, and destroyed and then deleted at the end. Standard output is captured
 * around start-up, because the device logs a line there. The later tests cover the swapchain, the
 * shader and the pacing of present() on the device that EmptyDeviceTest supplies.
 */
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXHash.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/null/EmptyDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "GfxTestSupport.h"

namespace ks::gfx {
namespace {

using test::EmptyDeviceTest;
using test::hasLogLine;

// Makes the device by hand instead of through a fixture, so the static instance can be checked
// both while the device lives and after it is deleted.
TEST(EmptyDevice, InitializesItsDefaults) {
    testing::internal::CaptureStdout();
    auto* device = new EmptyDevice();
    EXPECT_TRUE(device->initialize(DeviceInfo()));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(hasLogLine(output, "INFO", "Empty device initialized.")) << output;

    EXPECT_EQ(Device::getInstance(), device);
    EXPECT_EQ(EmptyDevice::getInstance(), device);
    EXPECT_EQ(device->getGfxAPI(), API::UNKNOWN);
    // ASSERT, not EXPECT, since the next lines go through the pointer: a null queue must end the
    // test here instead of crashing it.
    ASSERT_NE(device->getQueue(), nullptr);
    EXPECT_EQ(device->getQueue()->getType(), QueueType::GRAPHICS);
    ASSERT_NE(device->getCommandBuffer(), nullptr);
    EXPECT_EQ(device->getCommandBuffer()->getQueue(), device->getQueue());
    EXPECT_EQ(device->getCommandBuffer()->getType(), CommandBufferType::PRIMARY);
    // The count stays 1 although the command buffer hands out the same queue, so the command
    // buffer adds no counted reference of its own.
    EXPECT_EQ(device->getQueue()->getRefCount(), 1); // the device's reference
    ASSERT_NE(device->getQueryPool(), nullptr);

    // The empty backend claims every feature bit for a real format, hence the full 32-bit mask.
    // UNKNOWN and the cast number 117 must give NONE instead.
    EXPECT_EQ(toNumber(device->getFormatFeatures(Format::RGBA8)), 0xFFFFFFFFU);
    EXPECT_EQ(toNumber(device->getFormatFeatures(Format::ASTC_SRGBA_12X12)), 0xFFFFFFFFU);
    EXPECT_EQ(device->getFormatFeatures(Format::UNKNOWN), FormatFeatureBit::NONE);
    EXPECT_EQ(device->getFormatFeatures(Format(117)), FormatFeatureBit::NONE);
    EXPECT_FALSE(device->hasFeature(Feature::ELEMENT_INDEX_UINT));
    EXPECT_FALSE(device->hasFeature(Feature(10)));
    EXPECT_EQ(device->getMaxSampleCount(Format::RGBA8, TextureUsageBit::COLOR_ATTACHMENT,
                                        TextureFlagBit::NONE),
              SampleCount::X1);

    device->destroy();
    // These getters run between destroy() and delete: destroy() has to null the members but leave
    // the object itself usable.
    EXPECT_EQ(device->getQueue(), nullptr);
    EXPECT_EQ(device->getCommandBuffer(), nullptr);
    EXPECT_EQ(device->getQueryPool(), nullptr);
    delete device;
    // From here only the static accessors are used, because the device pointer is dangling. The
    // instance pointer must have been reset by the time delete returns.
    EXPECT_EQ(Device::getInstance(), nullptr);
    EXPECT_EQ(EmptyDevice::getInstance(), nullptr);
}

// Counts sampler creations and reports chosen limits, so caches and placeholders can be seen.
class ProbeDevice : public EmptyDevice {
public:
    // The limits are only stored here. They reach the device in doInit(), so they have no effect
    // until initialize() has run.
    explicit ProbeDevice(const DeviceCaps& caps) : _probeCaps(caps) {}

    // Runs on a cache miss only. A second getSampler() with an equal record does not get here, so
    // the counter tells a hit from a miss.
    Sampler* createSampler(const SamplerInfo& info) override {
        ++samplersCreated;
        return EmptyDevice::createSampler(info);
    }
    // Keeps one entry per region, pairing region i with buffer i. The region and the first byte
    // are stored by value, so the log stays readable after the caller's buffers have gone. Each
    // buffer must hold at least one byte, as its first byte is read without a check.
    void copyBuffersToTexture(const uint8_t* const* buffers, Texture* dst,
                              const BufferTextureCopy* regions, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            uploads.push_back({dst->getInfo().type, regions[i], buffers[i][0]});
        }
    }
    // Makes the protected option readable, so a test can see what enableAutoBarrier() stored.
    bool barrierDeduce() const { return _options.enableBarrierDeduce; }

    struct Upload {
        TextureType type;
        BufferTextureCopy region;
        uint8_t firstByte;
    };
    int samplersCreated{0};
    std::vector<Upload> uploads;

protected:
    // The base class runs first and the chosen limits are written last. In the other order, any
    // limits the base sets would replace them.
    bool doInit(const DeviceInfo& info) override {
        const bool result = EmptyDevice::doInit(info);
        _caps = _probeCaps;
        return result;
    }

private:
    DeviceCaps _probeCaps;
};

// Each test gets a new ProbeDevice with default limits, so the creation counter starts at zero and
// no cached object is left over from another test.
class DeviceCaches : public ::testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout(); // the device's start-up line
        device = new ProbeDevice(DeviceCaps());
        device->initialize(DeviceInfo());
        // Ends the capture and drops the text. Google Test allows one stdout capture at a time, so
        // one left open would break the next test that starts its own.
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        // A test may already have called destroy() itself, as the sampler test does, so this can
        // be the second call on the same device.
        device->destroy();
        delete device;
    }
    ProbeDevice* device{nullptr};
};

TEST_F(DeviceCaches, EqualSamplerRecordsShareOneObject) {
    SamplerInfo info;
    info.maxAnisotropy = 4;
    Sampler* first = device->getSampler(info);
    Sampler* again = device->getSampler(info);
    EXPECT_EQ(first, again);
    EXPECT_EQ(device->samplersCreated, 1);
    EXPECT_EQ(first->getHash(), Sampler::computeHash(info));

    // One changed field makes a different record, so this is a second miss: the counter goes from
    // 1 to 2.
    info.maxAnisotropy = 8;
    EXPECT_NE(device->getSampler(info), first);
    EXPECT_EQ(device->samplersCreated, 2);

    device->destroy(); // deletes the cached samplers
    // The record is the first one again, but its sampler has been deleted, so `first` must not be
    // used any more. The new address could equal the old one by chance, which is why the counter
    // (2 before, 3 after) proves the new creation.
    info.maxAnisotropy = 4;
    ASSERT_NE(device->getSampler(info), nullptr);
    EXPECT_EQ(device->samplersCreated, 3);
}

// The same pattern for the three barrier kinds: an equal record returns the same pointer, and a
// record that differs in one field returns another.
TEST_F(DeviceCaches, EqualBarrierRecordsShareOneObject) {
    GeneralBarrierInfo general;
    general.prevAccesses = AccessFlagBit::COLOR_ATTACHMENT_WRITE;
    GeneralBarrier* generalBarrier = device->getGeneralBarrier(general);
    EXPECT_EQ(device->getGeneralBarrier(general), generalBarrier);
    EXPECT_EQ(generalBarrier->getInfo().prevAccesses, AccessFlagBit::COLOR_ATTACHMENT_WRITE);
    general.nextAccesses = AccessFlagBit::TRANSFER_READ;
    EXPECT_NE(device->getGeneralBarrier(general), generalBarrier);

    TextureBarrierInfo texture;
    texture.range.levelCount = 1;
    TextureBarrier* textureBarrier = device->getTextureBarrier(texture);
    EXPECT_EQ(device->getTextureBarrier(texture), textureBarrier);
    // The stored hash has to match the static function, so a caller can compute it from the record
    // alone.
    EXPECT_EQ(textureBarrier->getHash(), TextureBarrier::computeHash(texture));
    texture.discardContents = 1;
    EXPECT_NE(device->getTextureBarrier(texture), textureBarrier);

    BufferBarrierInfo buffer;
    buffer.size = 256;
    BufferBarrier* bufferBarrier = device->getBufferBarrier(buffer);
    EXPECT_EQ(device->getBufferBarrier(buffer), bufferBarrier);
    EXPECT_EQ(bufferBarrier->getObjectType(), ObjectType::BUFFER_BARRIER);
}

TEST_F(DeviceCaches, AutoBarrierFlagIsStored) {
    EXPECT_TRUE(device->barrierDeduce());
    device->enableAutoBarrier(false);
    EXPECT_FALSE(device->barrierDeduce());
}

// Creates the placeholders under hand-picked limits: a 3D limit of 1 leaves the volume out, while
// the 2D, cube and array textures are made.
TEST(DefaultResource, MakesWhatTheLimitsAllow) {
    DeviceCaps caps;
    caps.maxTextureSize = 4096;
    caps.max3DTextureSize = 1;
    caps.maxArrayTextureLayers = 256;
    testing::internal::CaptureStdout();
    auto* device = new ProbeDevice(caps);
    device->initialize(DeviceInfo());
    testing::internal::GetCapturedStdout();
    {
        DefaultResource resource(device);
        Texture* texture2D = resource.getTexture(TextureType::TEX2D);
        ASSERT_NE(texture2D, nullptr);
        EXPECT_EQ(texture2D->getFormat(), Format::RGBA8);
        // Compares the raw mask: 0xE is bits 1, 2 and 3. A change in the numeric value of a usage
        // flag would show up here.
        EXPECT_EQ(toNumber(texture2D->getInfo().usage), 0xEU);
        EXPECT_EQ(texture2D->getWidth(), 2U);
        ASSERT_NE(resource.getTexture(TextureType::CUBE), nullptr);
        EXPECT_EQ(resource.getTexture(TextureType::CUBE)->getInfo().layerCount, 6U);
        EXPECT_EQ(resource.getTexture(TextureType::TEX3D), nullptr);
        ASSERT_NE(resource.getTexture(TextureType::TEX2D_ARRAY), nullptr);
        EXPECT_EQ(resource.getTexture(TextureType::TEX1D), nullptr);

        Buffer* buffer = resource.getBuffer();
        ASSERT_NE(buffer, nullptr);
        // 0x6B is bits 0, 1, 3, 5 and 6, and the 3 on the next line is bits 0 and 1.
        EXPECT_EQ(toNumber(buffer->getUsage()), 0x6BU);
        EXPECT_EQ(toNumber(buffer->getMemUsage()), 3U);
        EXPECT_EQ(buffer->getSize(), 20U);
        EXPECT_EQ(buffer->getCount(), 1U);

        // 2D once, cube six times, array twice; white bytes, one layer each.
        ASSERT_EQ(device->uploads.size(), 9U);
        for (size_t i = 0; i < device->uploads.size(); ++i) {
            const ProbeDevice::Upload& upload = device->uploads[i];
            // Upload 0 is the 2D texture, 1 to 6 are the cube's layers 0 to 5, and 7 and 8 are the
            // array's layers 0 and 1. For example, upload 6 expects layer 5 and upload 7 starts
            // again at layer 0. The check therefore depends on the order in which the resource
            // makes its textures.
            const uint32_t expectedLayer = i == 0 ? 0 : i < 7 ? uint32_t(i - 1) : uint32_t(i - 7);
            EXPECT_EQ(upload.firstByte, 0xFF);
            EXPECT_EQ(upload.region.texSubres.baseArrayLayer, expectedLayer) << i;
            EXPECT_EQ(upload.region.texSubres.layerCount, 1U);
            EXPECT_EQ(upload.region.texExtent.width, 2U);
            EXPECT_EQ(upload.region.texExtent.depth, 1U);
        }
        EXPECT_EQ(texture2D->getRefCount(), 1); // held by the resource alone
    }
    device->destroy();
    delete device;
}

// The same resource on a device whose limits nobody raised: no 2D or 3D placeholder is made, and
// getTexture() answers null, so a caller has to be ready for that.
TEST(DefaultResource, OnAnEmptyDeviceHasOnlyTheBuffer) {
    testing::internal::CaptureStdout();
    auto* device = new EmptyDevice();
    device->initialize(DeviceInfo());
    testing::internal::GetCapturedStdout();
    {
        DefaultResource resource(device);
        EXPECT_EQ(resource.getTexture(TextureType::TEX2D), nullptr);
        EXPECT_EQ(resource.getTexture(TextureType::TEX3D), nullptr);
        EXPECT_NE(resource.getBuffer(), nullptr);
    }
    device->destroy();
    delete device;
}

using EmptyObjects = EmptyDeviceTest;

TEST_F(EmptyObjects, SwapchainTexturesFollowResize) {
    SwapchainInfo info;
    info.windowId = 1;
    info.width = 800;
    info.height = 600;
    Swapchain* swapchain = device->createSwapchain(info);
    ASSERT_NE(swapchain, nullptr);
    // Creation also enters the swapchain in the device's list.
    EXPECT_EQ(device->getSwapchains(), std::vector<Swapchain*>{swapchain});
    EXPECT_EQ(swapchain->getVSyncMode(), VsyncMode::ON);
    EXPECT_EQ(swapchain->getWidth(), 800U);

    Texture* color = swapchain->getColorTexture();
    Texture* depth = swapchain->getDepthStencilTexture();
    ASSERT_NE(color, nullptr);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(color->getFormat(), Format::RGBA8);
    EXPECT_EQ(color->getInfo().usage, TextureUsageBit::COLOR_ATTACHMENT | TextureUsageBit::SAMPLED);
    EXPECT_EQ(depth->getFormat(), Format::DEPTH_STENCIL);
    EXPECT_EQ(depth->getInfo().usage,
              TextureUsageBit::DEPTH_STENCIL_ATTACHMENT | TextureUsageBit::SAMPLED);
    // A depth-stencil texture is viewed as two planes, one for depth and one for stencil, and a
    // colour texture as one.
    EXPECT_EQ(depth->getViewInfo().planeCount, 2U);
    EXPECT_EQ(color->getViewInfo().planeCount, 1U);
    EXPECT_EQ(depth->getHeight(), 600U);
    EXPECT_EQ(color->getSize(), 800U * 600U * 4U);

    // Rebuilds the swapchain texture's hash by hand: the hash of the info, then the swapchain's
    // id, then its generation. hashCombine() updates its first argument in place, so the steps
    // must stay in this order.
    uint32_t expectedHash = Texture::computeHash(color->getInfo());
    hashCombine(expectedHash, swapchain->getObjectID());
    hashCombine(expectedHash, swapchain->getGeneration());
    EXPECT_EQ(color->getHash(), expectedHash);

    // The resize keeps the two Texture objects, so the pointers fetched earlier show the new
    // extent. ROTATE_90 does not swap width and height: 1024 by 768 is stored as given.
    swapchain->resize(1024, 768, SurfaceTransform::ROTATE_90);
    EXPECT_EQ(color->getWidth(), 1024U);
    EXPECT_EQ(color->getHeight(), 768U);
    EXPECT_EQ(depth->getWidth(), 1024U);
    // Five bytes per pixel for the depth-stencil format, against four for RGBA8: 1024 * 768 * 5 =
    // 3932160.
    EXPECT_EQ(depth->getSize(), 1024U * 768U * 5U);
    EXPECT_EQ(swapchain->getHeight(), 768U);

    // From here `color` and `depth` are no longer used; the swapchain is asked again and answers
    // null.
    swapchain->destroy();
    EXPECT_EQ(swapchain->getColorTexture(), nullptr);
    EXPECT_EQ(swapchain->getDepthStencilTexture(), nullptr);
    EXPECT_EQ(swapchain->getWindowId(), 0U);
    // createSwapchain() returned a plain pointer that no smart pointer holds here, so the test has
    // to delete it.
    delete swapchain;
}

TEST_F(EmptyObjects, ShaderReportsCompilation) {
    ShaderInfo info;
    info.name = "unlit";
    info.hash = 1234;
    info.stages.push_back({ShaderStageFlagBit::VERTEX, "void main() {}"});
    // The capture covers the creation alone, because the line is logged while the shader is being
    // made.
    testing::internal::CaptureStdout();
    IntrusivePtr<Shader> shader = device->createShader(info);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(hasLogLine(output, "INFO", "Shader 'unlit' compilation succeeded.")) << output;
    // The hash is taken from the info as given, not computed from the stages.
    EXPECT_EQ(shader->getHash(), 1234U);
    EXPECT_EQ(shader->getStages().size(), 1U);
    // destroy() drops the stages but keeps the name, so a destroyed shader can still be
    // identified.
    shader->destroy();
    EXPECT_TRUE(shader->getStages().empty());
    EXPECT_EQ(shader->getName(), "unlit");
}

TEST_F(EmptyObjects, PresentPacesTheFrameLoop) {
    // steady_clock never goes backwards, so a change of the system time cannot shorten the
    // measured span. Two calls must take 32 ms, which is 16 ms for each present().
    const auto start = std::chrono::steady_clock::now();
    device->present();
    device->present();
    // A lower bound only: the sleep guarantees at least its duration.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(32));
}

} // namespace
} // namespace ks::gfx
