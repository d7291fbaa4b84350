/*
 * Drives a recording backend, directly and behind the agent that passes work to a render thread,
 * and checks what arrives there. Tests create textures, buffers or command buffers, issue calls,
 * then read the results from stored bytes, recorded command strings, creation counts or the call
 * log. The log is shared by all devices, so tests that count calls clear it before each case.
 * Behind the agent, work must be waited for before its effects are read. Resources are let go
 * before the device is destroyed, and the device is destroyed before it is deleted.
 */
#include "tests/support/gfx/RecordingDevice.h"

#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/proxy/CommandBufferAgent.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace ks::gfx::test {
namespace {

// Each test gets a fresh device, since googletest builds a new fixture object per test. If
// initialize fails, the fatal assertion in SetUp skips the test body.
class RecordingDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device.initialize(DeviceInfo())); }
    void TearDown() override { device.destroy(); }

    // Returns a texture holding one reference for the caller, who must release it before the test
    // ends, as TearDown destroys the device. At four bytes per RGBA8 texel, a 4x4 level takes 64
    // bytes per layer.
    Texture* makeTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t layers) {
        TextureInfo info;
        info.format = Format::RGBA8;
        info.width = width;
        info.height = height;
        info.levelCount = levels;
        info.layerCount = layers;
        Texture* texture = device.createTexture(info);
        texture->addRef();
        return texture;
    }

    RecordingDevice device;
};

// Every device serves the checked copy (sources with sizes), not only the agent: a read past a
// source refuses the whole copy before the backend sees it.
TEST_F(RecordingDeviceTest, CheckedCopyRefusesReadsPastASourceOnAnyDevice) {
    Texture* texture = makeTexture(4, 4, 1, 2);
    // Exactly one 4x4 layer, so an offset of 4 or a size lowered by one is already too much.
    const std::vector<uint8_t> source(64, 7);
    const uint8_t* buffers[] = {source.data(), source.data()};
    const uint8_t* missing[] = {source.data(), nullptr};
    struct Case {
        uint32_t offset;
        uint32_t layers;
        uint32_t sizes[2];
        // Says how many entries of sources and sizes count. Both arrays always have two, so a case
        // with 1 here must be judged as if the second were not there.
        uint32_t bufferCount;
        const uint8_t* const* sources;
        bool accepted;
    };
    const Case cases[] = {
        {0, 1, {64, 64}, 1, buffers, true},  {0, 2, {64, 64}, 2, buffers, true},
        {4, 1, {64, 64}, 1, buffers, false}, // 68 bytes read from 64
        {0, 2, {64, 63}, 2, buffers, false}, // the second layer's source is one byte short
        {0, 2, {64, 64}, 1, buffers, false}, // two layers, one source
        {0, 2, {64, 64}, 2, missing, false}, // a null source
        {0, 1, {64, 64}, 0, buffers, false}, // no sizes at all
    };
    BufferTextureCopy region;
    region.texExtent = {4, 4, 1};
    Device& any = device; // through the interface, as the render core sees it
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "offset " << c.offset << ", layers " << c.layers << ", sizes " << c.sizes[0]
                     << "/" << c.sizes[1] << ", buffers " << c.bufferCount);
        region.buffOffset = c.offset;
        region.texSubres.layerCount = c.layers;
        // Calls logged by the previous case would otherwise be counted in this one.
        CallLog::clear();
        EXPECT_EQ(any.copyBuffersToTexture(c.sources, c.sizes, c.bufferCount, texture, &region, 1),
                  c.accepted);
        const std::vector<std::string> calls = CallLog::names();
        // The return value alone does not show that a refused copy stopped early; the log shows
        // whether the backend was reached, once or not at all.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Device.copyBuffersToTexture"),
                  c.accepted ? 1 : 0);
    }
    texture->release();
}

TEST_F(RecordingDeviceTest, TexturesKeepTheBytesOfEachLevelAndLayer) {
    Texture* texture = makeTexture(4, 4, 2, 2);
    std::vector<uint8_t> block(2 * 2 * 4);
    // Numbers the 16 bytes from 1 to 16, so that each value tells which byte of the block landed
    // where.
    std::iota(block.begin(), block.end(), 1);
    BufferTextureCopy region;
    // The 2x2 block covers columns 2 and 3 of rows 1 and 2, off the origin in both directions, so
    // swapped axes or a wrong row stride would show.
    region.texOffset = {2, 1, 0};
    region.texExtent = {2, 2, 1};
    region.texSubres = {0, 1, 1}; // level 0, layer 1
    const uint8_t* sources[] = {block.data()};
    device.copyBuffersToTexture(sources, texture, &region, 1);

    auto* recording = static_cast<RecordingTexture*>(texture);
    // A layer without any upload has no stored bytes at all, so callers of levelBytes must expect
    // null.
    EXPECT_EQ(recording->levelBytes(0, 0), nullptr);
    ASSERT_NE(recording->levelBytes(0, 1), nullptr);
    const std::vector<uint8_t>& level = *recording->levelBytes(0, 1);
    EXPECT_EQ(level.size(), 64U);
    // The index is (row * width + column) * 4: here (1 * 4 + 2) * 4 = 24, and on the next line (2
    // * 4 + 3) * 4 + 3 = 47.
    EXPECT_EQ(level[(1 * 4 + 2) * 4], 1);      // row 1, column 2: the block's first texel
    EXPECT_EQ(level[(2 * 4 + 3) * 4 + 3], 16); // row 2, column 3: its last byte
    EXPECT_EQ(level[0], RecordingTexture::UNWRITTEN);

    // Read-back answers from the stored bytes; unwritten texels show the marker.
    std::vector<uint8_t> out(2 * 2 * 4, 0);
    uint8_t* targets[] = {out.data()};
    device.copyTextureToBuffers(texture, targets, &region, 1);
    EXPECT_EQ(out, block);
    // Turns the same region to the layer that was never written. The target still holds the block
    // from the read before, so a call that wrote nothing would fail the comparison too.
    region.texSubres.baseArrayLayer = 0;
    device.copyTextureToBuffers(texture, targets, &region, 1);
    EXPECT_EQ(out, std::vector<uint8_t>(16, RecordingTexture::UNWRITTEN));
    texture->release();
}

TEST_F(RecordingDeviceTest, CommandBuffersKeepEveryCallWithItsArguments) {
    CommandBuffer* cmd = device.getCommandBuffer();
    auto* recording = static_cast<RecordingCommandBuffer*>(cmd);
    // Drops what was recorded earlier: ElementsAre matches the whole list in order, so one
    // leftover entry would fail the test.
    recording->commands.clear();
    cmd->begin(nullptr, 0, nullptr);
    cmd->setViewport({0, 0, 320, 240, 0.0F, 1.0F});
    DrawInfo draw;
    draw.vertexCount = 3;
    draw.instanceCount = 2;
    cmd->draw(draw);
    const uint32_t offsets[] = {256, 512};
    // The set itself may be null here; the record keeps the set index and the two dynamic offsets.
    cmd->bindDescriptorSet(1, nullptr, 2, offsets);
    cmd->end();
    // Fields the test leaves unset are recorded with their defaults, so the strings also pin
    // those, such as firstVertex=0 and vertexOffset=0.
    EXPECT_THAT(recording->commands,
                testing::ElementsAre("begin subpass=0", "setViewport 0,0,320x240",
                                     "draw vertices=3 firstVertex=0 indices=0 firstIndex=0 "
                                     "vertexOffset=0 instances=2 firstInstance=0",
                                     "bindDescriptorSet set=1 256 512", "end"));
}

TEST_F(RecordingDeviceTest, FactsAreSettableAndObjectsCounted) {
    // Needs its own device because SetUp has already initialised the fixture's one, and the
    // callback must be in place before initialize.
    RecordingDevice configured;
    configured.configure = [](RecordingDevice& d) {
        d.capabilities().uboOffsetAlignment = 256;
        d.capabilities().maxVertexUniformVectors = 128;
        d.capabilities().clipSpaceMinZ = 0.0F;
        d.setGfxAPI(API::METAL);
        d.setFeature(Feature::ELEMENT_INDEX_UINT, false);
        d.setFormatFeatures(Format::RGBA8, FormatFeatureBit::SAMPLED_TEXTURE);
    };
    ASSERT_TRUE(configured.initialize(DeviceInfo()));
    EXPECT_EQ(configured.getCapabilities().uboOffsetAlignment, 256U);
    EXPECT_EQ(configured.getCapabilities().maxVertexUniformVectors, 128U);
    EXPECT_EQ(configured.getCapabilities().clipSpaceMinZ, 0.0F);
    EXPECT_EQ(configured.getGfxAPI(), API::METAL);
    EXPECT_FALSE(configured.hasFeature(Feature::ELEMENT_INDEX_UINT));
    EXPECT_EQ(configured.getFormatFeatures(Format::RGBA8), FormatFeatureBit::SAMPLED_TEXTURE);

    // Counts are compared with a baseline taken first, so objects the device made while
    // initialising do not matter.
    const uint32_t samplers = configured.createdCount(ObjectType::SAMPLER);
    SamplerInfo info;
    info.minFilter = Filter::POINT;
    Sampler* first = configured.getSampler(info);
    // Two requests with the same info give one object, so the count rises by one and not by two.
    EXPECT_EQ(configured.getSampler(info), first); // cached by info
    EXPECT_EQ(configured.createdCount(ObjectType::SAMPLER), samplers + 1);
    const uint32_t buffers = configured.createdCount(ObjectType::BUFFER);
    BufferInfo bufferInfo;
    bufferInfo.size = 16;
    bufferInfo.usage = BufferUsageBit::UNIFORM;
    Buffer* buffer = configured.createBuffer(bufferInfo);
    buffer->addRef();
    EXPECT_EQ(configured.createdCount(ObjectType::BUFFER), buffers + 1);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    buffer->update(bytes, 4);
    // The buffer has 16 bytes and the update writes 4; only those first four are compared.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<RecordingBuffer*>(buffer)->contents.begin(),
                                   static_cast<RecordingBuffer*>(buffer)->contents.begin() + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    buffer->release();
    // TearDown covers only the fixture's device, so this one is destroyed by hand, after the
    // buffer's reference is gone.
    configured.destroy();
}

// Set indices come from scripts: one past any layout is refused whole (it once sized the bound
// list from set + 1, which wraps at the largest index and then wrote far outside it).
TEST_F(RecordingDeviceTest, SetIndicesNoLayoutHasAreRefused) {
    struct Case {
        uint32_t set;
        const char* recorded;
        // How many entries the tested bind adds to setBinds: one when accepted, none when refused.
        size_t kept;
    };
    // 63 is the last index taken and 64 the first refused. The two large values have the top bit
    // set, where signed arithmetic would turn them negative. A refusal is still recorded, with the
    // index printed as unsigned.
    const Case cases[] = {
        {63, "bindDescriptorSet set=63 256", 1},
        {64, "bindDescriptorSet refused set=64", 0},
        {0x80000000U, "bindDescriptorSet refused set=2147483648", 0},
        {0xFFFFFFFFU, "bindDescriptorSet refused set=4294967295", 0},
    };
    CommandBuffer* cmd = device.getCommandBuffer();
    auto* recording = static_cast<RecordingCommandBuffer*>(cmd);
    const uint32_t offsets[] = {256};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        // One command buffer serves every case, so both lists start empty each time.
        recording->commands.clear();
        recording->setBinds.clear();
        cmd->begin(nullptr, 0, nullptr);
        cmd->bindDescriptorSet(c.set, nullptr, 1, offsets);
        // A good bind after the tested one shows that a refusal leaves the command buffer usable.
        // It adds one entry to setBinds, hence kept + 1 below.
        cmd->bindDescriptorSet(0, nullptr, 0, nullptr);
        cmd->end();
        EXPECT_THAT(recording->commands, testing::ElementsAre("begin subpass=0", c.recorded,
                                                              "bindDescriptorSet set=0", "end"));
        EXPECT_EQ(recording->setBinds.size(), c.kept + 1);
    }
}

TEST(RecordingDeviceAgent, RunsBehindTheAgent) {
    // The pointer is kept to ask the backend for its count later. Teardown goes through the agent
    // only; the test must not delete the backend as well.
    auto* backend = new RecordingDevice();
    auto* agent = new DeviceAgent(backend);
    ASSERT_TRUE(agent->initialize(DeviceInfo()));
    TextureInfo info;
    info.format = Format::RGBA8;
    info.width = 2;
    info.height = 2;
    Texture* texture = agent->createTexture(info);
    texture->addRef();
    const std::vector<uint8_t> pixels(16, 0x42);
    const uint8_t* sources[] = {pixels.data()};
    BufferTextureCopy region;
    region.texExtent = {2, 2, 1};
    // The source must stay alive until the copy has been taken; pixels outlives the read-back
    // below, which waits.
    agent->copyBuffersToTexture(sources, texture, &region, 1);
    std::vector<uint8_t> out(16, 0);
    uint8_t* targets[] = {out.data()};
    agent->copyTextureToBuffers(texture, targets, &region, 1); // waits for the render thread
    EXPECT_EQ(out, pixels);
    // Read after the wait, when the creation has run on the render thread. One texture made
    // through the agent must cost the backend exactly one.
    EXPECT_EQ(backend->createdCount(ObjectType::TEXTURE), 1U);
    texture->release();
    agent->destroy();
    delete agent;
}

// A read-back fills region i into buffer i: each write is bounded by that buffer's size,
// directly and behind the agent, before the backend is asked.
TEST(RecordingDeviceChecked, ReadBackRefusesWritesPastABuffer) {
    struct Case {
        const char* name;
        uint32_t width;
        uint32_t offset;
        uint32_t sizes[2];
        uint32_t bufferCount;
        uint32_t regionCount;
        bool nullSecond;
        bool accepted;
    };
    // In the last case a row is 0x40000001 * 4 = 4294967300 bytes, which wraps to 4 in 32 bits;
    // four rows would then seem to need 16 bytes and fit in 64. The true need is 17179869200, so
    // the sizes have to be computed wider. In "offset runs past" the second buffer is large enough
    // at 68, and the first alone must refuse the whole call.
    const Case cases[] = {
        {"fits", 4, 0, {64, 64}, 2, 2, false, true},
        {"one region", 4, 0, {64, 64}, 1, 1, false, true},
        {"offset runs past", 4, 4, {64, 68}, 2, 2, false, false},
        {"offset within", 4, 4, {68, 68}, 2, 2, false, true},
        {"one byte short", 4, 0, {64, 63}, 2, 2, false, false},
        {"more regions than buffers", 4, 0, {64, 64}, 1, 2, false, false},
        {"null buffer", 4, 0, {64, 64}, 2, 2, true, false},
        {"no sizes", 4, 0, {64, 64}, 0, 1, false, false},
        {"wide region wraps 32 bits", 0x40000001, 0, {64, 64}, 1, 1, false, false},
    };
    for (const bool behindAgent : {false, true}) {
        auto* backend = new RecordingDevice();
        // The cast gives both arms of the conditional a common type; without it the two unrelated
        // pointer types do not compile.
        Device* device = behindAgent ? static_cast<Device*>(new DeviceAgent(backend)) : backend;
        ASSERT_TRUE(device->initialize(DeviceInfo()));
        TextureInfo info;
        info.format = Format::RGBA8;
        info.width = 4;
        info.height = 4;
        // Two layers, so that region r can read layer r into buffer r.
        info.layerCount = 2;
        IntrusivePtr<Texture> texture = device->createTexture(info);
        // 68 bytes is the largest accepted need, offset 4 plus 64. The sizes passed in may claim
        // less than the real storage but in no accepted case more, so accepted copies stay inside
        // the vectors.
        std::vector<uint8_t> first(68, 0);
        std::vector<uint8_t> second(68, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (behindAgent ? ", agent" : ", direct"));
            BufferTextureCopy regions[2];
            for (uint32_t r = 0; r < 2; ++r) {
                regions[r].texExtent = {c.width, 4, 1};
                regions[r].texSubres.baseArrayLayer = r;
                regions[r].buffOffset = c.offset;
            }
            uint8_t* targets[] = {first.data(), c.nullSecond ? nullptr : second.data()};
            CallLog::clear();
            EXPECT_EQ(device->copyTextureToBuffers(texture.get(), targets, c.sizes, c.bufferCount,
                                                   regions, c.regionCount),
                      c.accepted);
            const std::vector<std::string> calls = CallLog::names();
            // No extra wait is needed behind the agent, because an accepted read-back already
            // waits for the render thread.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "Device.copyTextureToBuffers"),
                      c.accepted ? 1 : 0);
        }
        // Drops the reference while the device still exists. Left to the end of the scope, the
        // pointer would release its texture after the device was deleted.
        texture = nullptr;
        device->destroy();
        delete device;
    }
}

// A region with any side 0 copies nothing: the checks let it through without sizing its
// buffer, so a device that copied it anyway would write past that buffer.
TEST(RecordingDeviceChecked, EmptyRegionsCopyNothing) {
    // One side is zero in each, depth, width and height in turn, so a check that looks at two of
    // them only would miss a case.
    const Extent extents[] = {{4, 4, 0}, {0, 4, 1}, {4, 0, 1}};
    for (const bool behindAgent : {false, true}) {
        auto* backend = new RecordingDevice();
        Device* device = behindAgent ? static_cast<Device*>(new DeviceAgent(backend)) : backend;
        ASSERT_TRUE(device->initialize(DeviceInfo()));
        TextureInfo info;
        info.format = Format::RGBA8;
        info.width = 4;
        info.height = 4;
        IntrusivePtr<Texture> texture = device->createTexture(info);
        BufferTextureCopy whole;
        whole.texExtent = {4, 4, 1};
        const std::vector<uint8_t> source(64, 5);
        const uint8_t* sources[] = {source.data()};
        const uint32_t wholeSize = 64;
        // Fills the texture with 5 first, so that a later write from the zero-filled source would
        // be visible.
        ASSERT_TRUE(device->copyBuffersToTexture(sources, &wholeSize, 1, texture.get(), &whole, 1));
        for (const Extent& extent : extents) {
            SCOPED_TRACE(testing::Message() << extent.width << "x" << extent.height << "x"
                                            << extent.depth << (behindAgent ? ", agent" : ""));
            BufferTextureCopy region;
            region.texExtent = extent;
            // Holds 64 bytes although the call is told 1. A device that copied a whole 4x4 area
            // would change the zeros and fail the comparison instead of writing outside the
            // vector.
            std::vector<uint8_t> target(64, 0);
            uint8_t* targets[] = {target.data()};
            const uint32_t oneByte = 1;
            // An empty region is a success, not a refusal, even though the stated size is a single
            // byte.
            EXPECT_TRUE(
                device->copyTextureToBuffers(texture.get(), targets, &oneByte, 1, &region, 1));
            const std::vector<uint8_t> zero(1, 0);
            const uint8_t* zeros[] = {zero.data()};
            EXPECT_TRUE(
                device->copyBuffersToTexture(zeros, &oneByte, 1, texture.get(), &region, 1));
            // Finishes the queued work before the comparison, so that a late write into the target
            // would be seen. The cast is valid only in the agent's round.
            if (behindAgent) static_cast<DeviceAgent*>(device)->getMessageQueue()->kickAndWait();
            EXPECT_EQ(target, std::vector<uint8_t>(64, 0));
            uint32_t readSize = 64;
            uint8_t* readTargets[] = {target.data()};
            // Reading the whole texture back shows that the empty upload left its 5s alone.
            ASSERT_TRUE(
                device->copyTextureToBuffers(texture.get(), readTargets, &readSize, 1, &whole, 1));
            EXPECT_EQ(target, source);
        }
        texture = nullptr;
        device->destroy();
        delete device;
    }
}

// A backend that keeps three-component formats as RGBA (Metal) reads them back as RGBA, so the
// check bounds such a read-back by the four-component size; a view is bounded by its own format.
TEST(RecordingDeviceChecked, ReadBackOfThreeComponentFormatsIsBoundedAsRGBA) {
    struct Case {
        Format format;
        bool view; // a view of that format over an RGBA8 texture
        uint32_t size;
        bool accepted;
    };
    // A 4x4 RGB8 image is 48 bytes packed but is bounded as RGBA at 64; RGB32F likewise is 192
    // against 256. The RGB8 view follows the same rule. The R8 view needs just 16, although the
    // RGBA8 texture under it would need 64.
    const Case cases[] = {
        {Format::RGB8, false, 48, false},    {Format::RGB8, false, 64, true},
        {Format::RGB32F, false, 192, false}, {Format::RGB32F, false, 256, true},
        {Format::RGBA8, false, 64, true},    {Format::RGB8, true, 48, false},
        {Format::R8, true, 16, true},        {Format::R8, true, 15, false},
    };
    auto* device = new RecordingDevice();
    ASSERT_TRUE(device->initialize(DeviceInfo()));
    // Large enough for the biggest accepted case, RGB32F at 256 bytes.
    std::vector<uint8_t> target(256, 0);
    uint8_t* targets[] = {target.data()};
    BufferTextureCopy region;
    region.texExtent = {4, 4, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<uint32_t>(c.format) << " view " << c.view
                                        << " size " << c.size);
        TextureInfo info;
        // For a view the tested format goes on the view, and the texture under it stays RGBA8.
        info.format = c.view ? Format::RGBA8 : c.format;
        info.width = 4;
        info.height = 4;
        IntrusivePtr<Texture> texture = device->createTexture(info);
        // Declared after the texture, so it is released first at the end of each round, and both
        // are gone before the device is destroyed.
        IntrusivePtr<Texture> view;
        if (c.view) {
            TextureViewInfo viewInfo;
            viewInfo.texture = texture.get();
            viewInfo.format = c.format;
            view = device->createTexture(viewInfo);
        }
        CallLog::clear();
        const uint32_t sizes[] = {c.size};
        EXPECT_EQ(device->copyTextureToBuffers(c.view ? view.get() : texture.get(), targets, sizes,
                                               1, &region, 1),
                  c.accepted);
        const std::vector<std::string> calls = CallLog::names();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Device.copyTextureToBuffers"),
                  c.accepted ? 1 : 0);
    }
    device->destroy();
    delete device;
}

// The command buffer's checked upload refuses before anything is recorded, on the backend's
// own command buffer and on the agent's (whose check runs while it packs the sources).
TEST(RecordingDeviceChecked, CommandBufferUploadRefusesReadsPastASource) {
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t layers;
        uint32_t sizes[2];
        uint32_t bufferCount;
        bool accepted;
    };
    const Case cases[] = {
        {"fits", 0, 1, {64, 64}, 1, true},
        {"two layers", 0, 2, {64, 64}, 2, true},
        {"offset runs past", 4, 1, {64, 64}, 1, false},
        {"second source short", 0, 2, {64, 63}, 2, false},
        {"more layers than sources", 0, 2, {64, 64}, 1, false},
    };
    const std::vector<uint8_t> source(64, 9);
    const uint8_t* buffers[] = {source.data(), source.data()};
    for (const bool behindAgent : {false, true}) {
        auto* backend = new RecordingDevice();
        Device* device = behindAgent ? static_cast<Device*>(new DeviceAgent(backend)) : backend;
        ASSERT_TRUE(device->initialize(DeviceInfo()));
        TextureInfo info;
        info.format = Format::RGBA8;
        info.width = 4;
        info.height = 4;
        info.layerCount = 2;
        IntrusivePtr<Texture> texture = device->createTexture(info);
        // Taken once and used for all cases, each between its own begin and end, so a refused
        // upload must not spoil the cases after it.
        CommandBuffer* cmd = device->getCommandBuffer();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (behindAgent ? ", agent" : ", direct"));
            BufferTextureCopy region;
            region.texExtent = {4, 4, 1};
            region.buffOffset = c.offset;
            region.texSubres.layerCount = c.layers;
            CallLog::clear();
            cmd->begin(nullptr, 0, nullptr);
            // The verdict comes back while recording, before anything is flushed, so behind the
            // agent it cannot come from the render thread's copy.
            EXPECT_EQ(cmd->copyBuffersToTexture(buffers, c.sizes, c.bufferCount, texture.get(),
                                                &region, 1),
                      c.accepted);
            cmd->end();
            // Behind the agent the backend sees the recorded commands only after the flush and
            // once the render thread has run them; without the wait below, the log could be read
            // too early.
            device->flushCommands(&cmd, 1);
            if (behindAgent) static_cast<DeviceAgent*>(device)->getMessageQueue()->kickAndWait();
            const std::vector<std::string> calls = CallLog::names();
            // The command buffer's uploads are logged under "Cmd.", apart from the device's own
            // copies, which use "Device.".
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "Cmd.copyBuffersToTexture"),
                      c.accepted ? 1 : 0);
        }
        texture = nullptr;
        device->destroy();
        delete device;
    }
}

// Scripts reach textures through getRaw: behind the agent it is the agent's texture, never
// the render thread's.
TEST(RecordingDeviceAgent, RawTextureIsTheTextureItself) {
    auto* backend = new RecordingDevice();
    auto* agent = new DeviceAgent(backend);
    ASSERT_TRUE(agent->initialize(DeviceInfo()));
    TextureInfo info;
    info.width = 2;
    info.height = 2;
    IntrusivePtr<Texture> texture = agent->createTexture(info);
    // The agent handed out texture.get(), so an equal address means getRaw did not return the
    // backend's object.
    EXPECT_EQ(texture->getRaw(), static_cast<void*>(texture.get()));
    texture = nullptr;
    agent->destroy();
    delete agent;
}

// A swapchain its owner deletes leaves the device's list; one never listed changes nothing.
TEST_F(RecordingDeviceTest, ForgottenSwapchainsLeaveTheList) {
    SwapchainInfo info;
    info.width = 4;
    info.height = 4;
    Swapchain* first = device.createSwapchain(info);
    Swapchain* second = device.createSwapchain(info);
    // The list keeps the order of creation.
    ASSERT_EQ(device.getSwapchains(), (std::vector<Swapchain*>{first, second}));
    // Forgotten before it is deleted, so the list at no point holds a pointer to freed memory.
    // Swapchains have no reference count here; the test owns both and deletes them itself.
    device.forgetSwapchain(first);
    delete first;
    EXPECT_EQ(device.getSwapchains(), std::vector<Swapchain*>{second});
    // Null was never listed, and the second call for the same swapchain finds it already gone;
    // both must pass quietly. The object is still alive at that point, as its delete comes last.
    device.forgetSwapchain(nullptr);
    device.forgetSwapchain(second);
    device.forgetSwapchain(second);
    EXPECT_TRUE(device.getSwapchains().empty());
    delete second;
}

} // namespace
} // namespace ks::gfx::test
