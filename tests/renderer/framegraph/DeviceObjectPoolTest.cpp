/*
 * Checks how device objects are handed out, taken back, collected and cleared, first in a single
 * pool, then across all pools of a device, and last when the device fails to make a texture. A
 * pool marks an object that is out with -1 and a returned one with the current frameCounter, and
 * gc measures idle time from that mark. The tests set frameCounter by hand, so no real frames are
 * needed. Creations are counted per object type and deletions are read from the call log.
 */
#include "tests/renderer/framegraph/FrameGraphTestSupport.h"

#include "kestrel/renderer/framegraph/DeviceObjectPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>

namespace ks::framegraph::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Counts the entries of the call log that equal kind. The count is a running total, so after a
// second deletion a test expects 2, not 1.
size_t deletions(const char* kind) {
    const std::vector<std::string> names = CallLog::names();
    return static_cast<size_t>(std::count(names.begin(), names.end(), std::string(kind)));
}

TEST_F(FrameGraphTest, PoolHandsOutTheFirstIdleCandidateInCreationOrder) {
    TexturePool pool(&device);
    gfx::Texture* first = pool.allocate(colorInfo());
    gfx::Texture* second = pool.allocate(colorInfo()); // the first is still out
    // A different size makes this another description, so this texture does not serve the plain
    // colorInfo() requests below.
    gfx::Texture* other = pool.allocate(colorInfo(64, 64));
    EXPECT_NE(first, second);
    EXPECT_EQ(created(gfx::ObjectType::TEXTURE), 3U);
    EXPECT_EQ(pool.marks.at(first), -1);

    pool.frameCounter = 3;
    // Returned in reverse on purpose: a pool going by order of return would hand out second first,
    // while creation order gives first.
    pool.free(second);
    pool.free(first);
    EXPECT_EQ(pool.marks.at(first), 3);
    EXPECT_EQ(pool.allocate(colorInfo()), first);
    EXPECT_EQ(pool.allocate(colorInfo()), second);
    EXPECT_EQ(created(gfx::ObjectType::TEXTURE), 3U);
    // Handing an object out adds no reference, so callers give it back with free and do not
    // release it themselves.
    EXPECT_EQ(first->getRefCount(), 1); // the pool's own reference

    pool.free(nullptr); // objects the pool never made are ignored
    pool.free(other);
}

TEST_F(FrameGraphTest, PoolCollectsObjectsIdleForTheFrameCount) {
    TexturePool pool(&device);
    gfx::Texture* idle = pool.allocate(colorInfo());
    gfx::Texture* out = pool.allocate(colorInfo());
    pool.frameCounter = 5;
    pool.free(idle);

    // The texture has been idle since frame 5: 1804 - 5 = 1799 is one frame short of 1800, and at
    // 1805 the limit is reached and it is deleted. The pointer idle must not be used after that.
    pool.frameCounter = 1804;
    pool.gc(1800);
    EXPECT_EQ(pool.size(), 2U);
    EXPECT_EQ(deletions("Texture.delete"), 0U);

    pool.frameCounter = 1805;
    pool.gc(1800);
    EXPECT_EQ(pool.size(), 1U);
    EXPECT_EQ(deletions("Texture.delete"), 1U);
    EXPECT_EQ(pool.marks.count(out), 1U);

    pool.gc(0); // a handed-out object survives any collection
    EXPECT_EQ(pool.size(), 1U);
    pool.free(out);
    // The texture was returned in this same frame, and an idle time of zero already satisfies a
    // limit of zero.
    pool.gc(0);
    EXPECT_EQ(pool.size(), 0U);
    EXPECT_EQ(deletions("Texture.delete"), 2U);
}

TEST_F(FrameGraphTest, GraphCollectionEmptiesEveryPoolOfIdleObjects) {
    gfx::BufferInfo bufferInfo;
    bufferInfo.size = 64;
    gfx::Buffer* idleBuffer = pools.buffers.allocate(bufferInfo);
    gfx::Texture* heldTexture = pools.textures.allocate(colorInfo());
    pools.buffers.free(idleBuffer);

    // One call reaches all pools, but the texture is still out and stays until it has been freed.
    pools.gc(0);
    EXPECT_EQ(pools.buffers.size(), 0U);
    EXPECT_EQ(pools.textures.size(), 1U);
    pools.textures.free(heldTexture);
    pools.gc(0);
    EXPECT_EQ(pools.textures.size(), 0U);
    EXPECT_EQ(deletions("Buffer.delete"), 1U);
    EXPECT_EQ(deletions("Texture.delete"), 1U);
}

// The render core empties its device's pools before the device goes: objects handed out and
// idle alike, so that none is released after the device.
TEST_F(FrameGraphTest, ReleasingDeviceObjectsEmptiesEveryPool) {
    gfx::BufferInfo bufferInfo;
    bufferInfo.size = 64;
    pools.buffers.allocate(bufferInfo); // handed out
    gfx::Texture* idle = pools.textures.allocate(colorInfo());
    pools.textures.free(idle);
    gfx::RenderPassInfo passInfo;
    passInfo.colorAttachments.resize(1);
    passInfo.colorAttachments[0].format = gfx::Format::RGBA8;
    gfx::RenderPass* pass = pools.renderPasses.allocate(passInfo);
    ASSERT_NE(pass, nullptr);
    gfx::FramebufferInfo framebufferInfo;
    framebufferInfo.renderPass = pass;
    // The framebuffer refers to a render pass and a texture from the same set of pools, so clear
    // also has to empty pools whose objects point at one another.
    framebufferInfo.colorTextures = {idle};
    pools.framebuffers.allocate(framebufferInfo);

    pools.clear();
    EXPECT_EQ(pools.buffers.size(), 0U);
    EXPECT_EQ(pools.textures.size(), 0U);
    EXPECT_EQ(pools.renderPasses.size(), 0U);
    EXPECT_EQ(pools.framebuffers.size(), 0U);
    EXPECT_EQ(deletions("Buffer.delete"), 1U);
    EXPECT_EQ(deletions("Texture.delete"), 1U);
}

// Every description hashes alike here: only the equality keeps framebuffers apart.
struct CollidingHash {
    size_t operator()(const gfx::FramebufferInfo& /*info*/) const { return 42; }
};

TEST_F(FrameGraphTest, FramebuffersAreKeyedByTheWholeDescription) {
    // Ties the test to the real pool: the one below differs from FramebufferPool only in its hash,
    // so what it shows about equality holds there too.
    static_assert(std::is_same_v<FramebufferPool,
                                 DeviceObjectPool<gfx::Framebuffer, gfx::FramebufferInfo,
                                                  FramebufferInfoHasher, FramebufferInfoEqual>>);
    DeviceObjectPool<gfx::Framebuffer, gfx::FramebufferInfo, CollidingHash, FramebufferInfoEqual>
        pool(&device);
    gfx::Texture* a = pools.textures.allocate(colorInfo());
    gfx::Texture* b = pools.textures.allocate(colorInfo());
    gfx::FramebufferInfo first;
    first.colorTextures = {a};
    gfx::FramebufferInfo second;
    second.colorTextures = {b};

    gfx::Framebuffer* forFirst = pool.allocate(first);
    pool.free(forFirst);
    // forFirst is idle and has the same hash. A pool that went by the hash alone would hand it out
    // here, and the caller would render into a instead of b.
    gfx::Framebuffer* forSecond = pool.allocate(second);
    EXPECT_NE(forSecond, forFirst);
    EXPECT_EQ(forSecond->getColorTextures(), std::vector<gfx::Texture*>{b});
    EXPECT_EQ(pool.allocate(first), forFirst);

    EXPECT_TRUE(FramebufferInfoEqual()(first, first));
    EXPECT_FALSE(FramebufferInfoEqual()(first, second));
    // The same colour texture with a depth texture added is a different description.
    gfx::FramebufferInfo withDepth = first;
    withDepth.depthStencilTexture = b;
    EXPECT_FALSE(FramebufferInfoEqual()(first, withDepth));
    pools.textures.free(a);
    pools.textures.free(b);
}

TEST(FrameGraphFailures, ATargetTheDeviceCannotMakeIsNotPooledAndNothingIsRecorded) {
    TextureFailingDevice device;
    ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    DeviceObjectPools pools(&device);
    auto& commands = static_cast<RecordingCommandBuffer*>(device.getCommandBuffer())->commands;
    commands.clear();

    FrameGraph graph(&pools);
    std::vector<bool> sawTexture;
    CaptureStdout();
    graph.addPass<TestData>(
        100, name("opaque"),
        [&](GraphPassBuilder& builder, TestData& data) {
            // Written with a colour attachment, so "c" is a render target and its failure makes
            // the whole device pass drop out.
            data.a =
                builder.write(builder.create<TextureResource>(name("c"), colorInfo()), color());
            builder.sideEffect();
        },
        [&](const TestData& data, const PassResources& table) {
            sawTexture.push_back(table.getWrite(TypedHandle<TextureResource>(data.a)) != nullptr);
        });
    graph.compile();
    graph.execute();
    const std::string output = GetCapturedStdout();

    EXPECT_EQ(pools.textures.size(), 0U);
    // Empty means that the execute lambda never ran; had it run and found null, the vector would
    // hold one false.
    EXPECT_TRUE(sawTexture.empty());
    EXPECT_TRUE(commands.empty());
    EXPECT_NE(output.find("frame graph: the device made no pooled object"), std::string::npos);
    EXPECT_NE(output.find("frame graph: a render target was not realised; its device pass is "
                          "skipped"),
              std::string::npos);

    // A pass without render targets still runs and sees null for what was not made.
    graph.reset();
    graph.addPass<TestData>(
        100, name("compute"),
        [&](GraphPassBuilder& builder, TestData& data) {
            // Without an attachment descriptor the texture is an ordinary output, not a render
            // target, so the pass still executes and has to check for null itself.
            data.a = builder.write(builder.create<TextureResource>(name("c"), colorInfo()));
            builder.sideEffect();
        },
        [&](const TestData& data, const PassResources& table) {
            sawTexture.push_back(table.getWrite(TypedHandle<TextureResource>(data.a)) != nullptr);
        });
    CaptureStdout();
    graph.compile();
    graph.execute();
    // The text is thrown away; the call is needed to end the capture.
    GetCapturedStdout();
    EXPECT_EQ(sawTexture, std::vector<bool>{false});
    EXPECT_EQ(pools.textures.size(), 0U);

    // Graph and pools let go of their objects before the device is destroyed, since those objects
    // belong to it.
    graph.reset();
    pools.gc(0);
    device.destroy();
}

} // namespace
} // namespace ks::framegraph::test
