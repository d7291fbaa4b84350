/*
 * Checks the Metal, QuartzCore and dispatch shims by running small pieces of GPU work and
 * comparing the resulting bytes, the logged calls, the validation error count and the number of
 * heap allocations. A typical test records into a command buffer, ends each encoder, commits,
 * waits, and only then looks at memory. Handlers run on a separate completion thread, so tests
 * that share data with them also wait for that thread. The device, call log, error count and
 * allocation count are global, so the fixture resets the first two around each of its tests, and
 * the counts are compared as differences.
 */
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/metal/MTLPool.h"
#include "platform-shims/metal/MTLResource.h"
#include "platform-shims/quartzcore/Layer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// Every operator new of the program, on any thread: a warm frame loop of the layer makes none.
// Sanitizers keep their own (they would see malloc'd memory given to operator delete).
namespace {
// Atomic because the completion thread allocates too. The value covers the whole program, so a
// test reads it before and after the stretch it measures.
std::atomic<uint64_t> gHeapAllocations{0};
} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(size_t size) {
    ++gHeapAllocations;
    // malloc(0) may return null, which here would look like exhausted memory, while operator new
    // must return a usable pointer for size zero. Asking for one byte keeps the two cases apart.
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted exactly once.
void* operator new[](size_t size) { return operator new(size); }
#endif

namespace {

// Gives each test a freshly reset system device, a queue on it and an empty call log that is
// recording.
class MetalLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the device is fetched, so that limits and feature answers set by
        // an earlier test do not carry over.
        mtl::shim::resetSystemDevice();
        gpu = mtl::CreateSystemDefaultDevice();
        queue = gpu->newCommandQueue();
        mtl::shim::CallLog::setEnabled(true);
        mtl::shim::CallLog::clear();
    }
    // A texture whose every byte is 0xAB, so that a clear to zero bytes shows.
    std::shared_ptr<mtl::Texture> prefilled(mtl::PixelFormat format, uint32_t width,
                                            uint32_t height, size_t pixelBytes) {
        auto texture = gpu->newTextureWithDescriptor(
            mtl::TextureDescriptor::texture2DDescriptor(format, width, height, false));
        if (!texture) return nullptr;
        // Widening width first makes the whole product size_t; with uint32_t operands width *
        // height would wrap at 32 bits.
        const std::vector<uint8_t> bytes(size_t{width} * height * pixelBytes, 0xAB);
        texture->replaceRegion(mtl::RegionMake2D(0, 0, width, height), 0, bytes.data(),
                               width * pixelBytes);
        return texture;
    }
    // A pass that only loads and stores, run to completion.
    void runEmptyPass(const mtl::RenderPassDescriptor& pass) {
        // Beginning and ending the encoder is enough to apply the load and store actions. The wait
        // lets callers read the attachments as soon as this returns.
        auto commandBuffer = queue->commandBuffer();
        commandBuffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
    }
    void TearDown() override {
        // Comes first so that handlers still running finish before the log and the device are
        // reset under them.
        mtl::shim::waitForCompletionThread();
        mtl::shim::CallLog::setEnabled(false);
        mtl::shim::CallLog::clear();
        mtl::shim::resetSystemDevice();
    }
    std::shared_ptr<mtl::Device> gpu;
    std::shared_ptr<mtl::CommandQueue> queue;
};

TEST_F(MetalLayer, DeviceAnswersAreSettableAndTheDeviceCanBeAbsent) {
    gpu->setSupportedFeatureSets({3});
    gpu->setSupportedFamilies({1005});
    gpu->setSupportedSampleCounts({1, 4});
    EXPECT_TRUE(gpu->supportsFeatureSet(3));
    EXPECT_FALSE(gpu->supportsFeatureSet(4));
    EXPECT_TRUE(gpu->supportsFamily(1005));
    EXPECT_FALSE(gpu->supportsTextureSampleCount(2));
    // Absence is a separate switch: the device object survives it, and the reset below hands out
    // the same pointer again.
    mtl::shim::setSystemDeviceAvailable(false);
    EXPECT_EQ(mtl::CreateSystemDefaultDevice(), nullptr);
    mtl::shim::resetSystemDevice();
    EXPECT_EQ(mtl::CreateSystemDefaultDevice(), gpu);
    // Only set 3 was allowed above, so a yes for 15 shows that the reset also restored the default
    // answers.
    EXPECT_TRUE(gpu->supportsFeatureSet(15));

    gpu->setMaxTextureDimension(1024);
    // The width of 2048 exceeds the limit of 1024 just set; creation answers with null instead of
    // clamping the size.
    EXPECT_EQ(gpu->newTextureWithDescriptor(mtl::TextureDescriptor::texture2DDescriptor(
                  mtl::PixelFormat::RGBA8Unorm, 2048, 4, false)),
              nullptr);
    EXPECT_EQ(gpu->newBufferWithLength(0, 0), nullptr);
}

TEST_F(MetalLayer, BuffersHoldBytesAndPrivateOnesHideThem) {
    auto shared = gpu->newBufferWithLength(64, mtl::ResourceStorageModeShared);
    auto priv = gpu->newBufferWithLength(64, mtl::ResourceStorageModePrivate);
    ASSERT_NE(shared->contents(), nullptr);
    std::memset(shared->contents(), 9, 64);
    EXPECT_EQ(priv->contents(), nullptr);
    EXPECT_EQ(priv->storageMode(), mtl::StorageMode::Private);

    auto commandBuffer = queue->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    // Copies source bytes 8 to 39 onto target bytes 16 to 47, so 47 is the last byte changed and
    // 48 must stay zero.
    blit->copyFromBuffer(shared, 8, priv, 16, 32);
    blit->copyFromBuffer(shared, 60, priv, 0, 8); // reads past the source: dropped
    blit->endEncoding();
    EXPECT_EQ(priv->bytes()[16], 0); // nothing happens before the GPU runs it
    // Read after encoding and before the commit: the rise by one below therefore comes from
    // running the copy, not from recording it.
    const uint64_t errors = mtl::shim::validationErrors();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    EXPECT_EQ(priv->bytes()[16], 9);
    EXPECT_EQ(priv->bytes()[47], 9);
    EXPECT_EQ(priv->bytes()[48], 0);
    // The dropped copy had four valid source bytes, 60 to 63, and was aimed at byte 0. A zero here
    // shows that it was refused whole and not shortened.
    EXPECT_EQ(priv->bytes()[0], 0);
    EXPECT_EQ(mtl::shim::validationErrors(), errors + 1);
}

TEST_F(MetalLayer, CommandBuffersCompleteInCommitOrderOnAnotherThread) {
    // Guards both vectors, since the handlers write them from the completion thread.
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    const auto note = [&](std::string what) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(std::move(what));
        threads.push_back(std::this_thread::get_id());
    };
    auto first = queue->commandBuffer();
    auto second = queue->commandBuffer();
    // The buffers are enqueued first, second but committed the other way round. The expected order
    // below follows the commits, so enqueueing reserves no place in this shim.
    first->enqueue();
    second->enqueue();
    // The handlers reach the locals of this test by reference, so they must all have run before it
    // returns.
    first->addScheduledHandler([&](mtl::CommandBuffer*) { note("first scheduled"); });
    first->addCompletedHandler([&](mtl::CommandBuffer*) { note("first completed"); });
    second->addCompletedHandler([&](mtl::CommandBuffer*) { note("second completed"); });
    second->commit();
    first->commit();
    first->commit(); // ignored
    first->waitUntilCompleted();
    second->waitUntilCompleted();
    // After this no handler is left to run, so the vectors can be read below without the mutex.
    mtl::shim::waitForCompletionThread();
    EXPECT_EQ(order,
              (std::vector<std::string>{"second completed", "first scheduled", "first completed"}));
    for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(first->status(), mtl::CommandBufferStatus::Completed);
}

// ASan sees a use after free only in memory it hands out: the layer does not pool there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool POOLED = false;
#else
// When false, the tests about block reuse skip themselves, while the frame loop test still runs
// but leaves its allocation count unchecked.
constexpr bool POOLED = true;
#endif

TEST(MetalPool, PooledFunctionsCallMoveAndReleaseTheirCaptures) {
    auto held = std::make_shared<int>(7);
    mtl::shim::PooledFunction<int(int)> add = [held](int value) { return *held + value; };
    // One owner is the local, the other the copy captured in the function. The counts below follow
    // that copy through move, assignment and reset.
    EXPECT_EQ(held.use_count(), 2);
    EXPECT_EQ(add(3), 10);

    mtl::shim::PooledFunction<int(int)> moved = std::move(add);
    EXPECT_FALSE(add); // NOLINT(bugprone-use-after-move): a moved-from function is empty
    EXPECT_EQ(moved(1), 8);
    // Still 2: the move carried the capture over without leaving a copy in the old function.
    EXPECT_EQ(held.use_count(), 2);
    moved = [](int value) { return -value; }; // the old target and its capture go
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(moved(4), -4);
    moved.reset();
    // Calling an empty function throws, as std::function does.
    EXPECT_THROW(moved(1), std::bad_function_call);

    // Captures past the largest size class come from the heap and work the same.
    std::array<uint8_t, 40000> big{};
    // The mark sits in the last byte, so a capture stored or copied short would lose it.
    big[39999] = 5;
    mtl::shim::PooledFunction<int()> large = [big] { return int(big[39999]); };
    EXPECT_EQ(large(), 5);
}

TEST(MetalPool, AFreedBlockIsHandedOutAgainWithinItsSizeClass) {
    if (!POOLED) GTEST_SKIP() << "not pooled under AddressSanitizer";
    // (size freed, size asked next): the second lies in the first's power-of-two class.
    const std::pair<size_t, size_t> cases[] = {
        {1, 16}, {17, 32}, {100, 65}, {1500, 2048}, {16384, 9000},
    };
    // For example, 17 and 32 both lie in the class that ends at 32, and 16384 and 9000 both lie
    // between 8193 and 16384. Each pair is tried in both directions across the table: growing as
    // in 1500 then 2048, shrinking as in 100 then 65.
    for (const auto& [freed, asked] : cases) {
        void* block = mtl::shim::poolAllocate(freed);
        std::memset(block, 0xCD, freed); // the whole size is usable
        mtl::shim::poolFree(block, freed);
        // The block freed last must be the one handed out next, with no other pool call in
        // between.
        void* again = mtl::shim::poolAllocate(asked);
        EXPECT_EQ(again, block) << freed << " then " << asked;
        // Freed under the size asked for, not the first one. The pool is told the size on every
        // free, and any size of the same class will do.
        mtl::shim::poolFree(again, asked);
    }
}

TEST(MetalPool, MoreBlocksInUseThanEverBeforeReachTheHeapInAFewSlabs) {
    if (!POOLED) GTEST_SKIP() << "not pooled under AddressSanitizer";
    // As when the completion thread falls behind and more frames are in flight than while warming
    // up: a thousand blocks more than the class ever held.
    std::vector<void*> held(1000);
    for (int round = 0; round < 2; ++round) {
        // The vector of pointers already has its memory, so the difference counts only what the
        // pool takes from the heap.
        const uint64_t before = gHeapAllocations.load();
        for (void*& block : held) {
            block = mtl::shim::poolAllocate(3000);
            std::memset(block, round, 3000);
        }
        const uint64_t made = gHeapAllocations.load() - before;
        // Twelve allocations for a thousand blocks means more than eighty blocks from each on
        // average. The second round finds the same thousand on the free list and must not reach
        // the heap at all.
        if (round == 0) {
            EXPECT_LE(made, 12U) << "heap allocations for a thousand blocks";
        } else {
            EXPECT_EQ(made, 0U) << "the same thousand again";
        }
        // Once sorted by address, a block handed out twice has its twin next to it, and checking
        // neighbours is enough to find an overlap.
        std::sort(held.begin(), held.end());
        EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end()) << "a block twice";
        for (size_t i = 1; i < held.size(); ++i) {
            EXPECT_GE(static_cast<uint8_t*>(held[i]) - static_cast<uint8_t*>(held[i - 1]), 3000)
                << "blocks overlap";
        }
        // Blocks go back only after the whole round, which is what keeps a thousand in use at
        // once.
        for (void* block : held) mtl::shim::poolFree(block, 3000);
    }
}

TEST_F(MetalLayer, AFrameLoopAllocatesNothingOnceWarmOnANamedThread) {
    mtl::shim::CallLog::setEnabled(false); // the log's strings are heap memory
    mtl::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = prefilled(mtl::PixelFormat::RGBA8Unorm, 2, 2, 4);
    pass.colorAttachments[0].loadAction = mtl::LoadAction::Clear;
    pass.colorAttachments[0].storeAction = mtl::StoreAction::Store;
    // The pass, its texture and this buffer are made once outside the frame, so their own
    // allocations stay out of the measured loop.
    const auto buffer = gpu->newBufferWithLength(16, mtl::ResourceStorageModeShared);
    std::string completionThread;
    const auto frame = [&] {
        auto commandBuffer = queue->commandBuffer();
        commandBuffer->enqueue();
        commandBuffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
        auto blit = commandBuffer->blitCommandEncoder();
        blit->fillBuffer(buffer, {0, 16}, 1);
        // The fill sets all 16 bytes to 1 and the copy then moves the first half onto the second,
        // two ranges of one buffer that touch but do not overlap.
        blit->copyFromBuffer(buffer, 0, buffer, 8, 8);
        blit->endEncoding();
        commandBuffer->addScheduledHandler([](mtl::CommandBuffer*) {});
        commandBuffer->addCompletedHandler([&completionThread](mtl::CommandBuffer*) {
            // Room for 15 characters and the terminator; the expected name has 14.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            completionThread = name; // short: kept in the string itself
        });
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        // Drops the last reference held here before the thread is waited for, so that the frame's
        // memory can return to the pool before the next frame asks for it.
        commandBuffer.reset();
        mtl::shim::waitForCompletionThread();
    };
    // The first frames may still fill the pools and grow containers; the count is taken only after
    // them.
    for (int i = 0; i < 3; ++i) frame();
    const uint64_t before = gHeapAllocations.load();
    for (int i = 0; i < 10; ++i) frame();
    const uint64_t made = gHeapAllocations.load() - before;
    EXPECT_EQ(completionThread, "mtl completion");
    if (POOLED) {
        EXPECT_EQ(made, 0U) << "heap allocations in 10 warm frames";
    }
    // Byte 15 is written by both the fill and the copy, so a loop that saved allocations by doing
    // nothing would fail.
    EXPECT_EQ(buffer->bytes()[15], 1); // the work still ran
}

TEST_F(MetalLayer, TexturesKeepBytesPerLevelAndSlice) {
    mtl::TextureDescriptor desc =
        mtl::TextureDescriptor::texture2DDescriptor(mtl::PixelFormat::RGBA8Unorm, 4, 4, true);
    desc.textureType = mtl::TextureType::Type2DArray;
    desc.arrayLength = 2;
    auto texture = gpu->newTextureWithDescriptor(desc);
    ASSERT_NE(texture, nullptr);
    // A 4x4 image halves to 2x2 and 1x1, which makes three levels.
    EXPECT_EQ(texture->mipmapLevelCount(), 3U);
    std::vector<uint8_t> pixels(2 * 2 * 4);
    // The values run from 1 to 16, all different and none zero, so a swapped row or an unwritten
    // byte shows.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i + 1);
    // Level 1 of slice 1, with a row of two 4-byte pixels giving the stride of 8.
    texture->replaceRegion(mtl::RegionMake2D(0, 0, 2, 2), 1, 1, pixels.data(), 8, 0);
    std::vector<uint8_t> back(pixels.size());
    texture->getBytes(back.data(), 8, 0, mtl::RegionMake2D(0, 0, 2, 2), 1, 1);
    EXPECT_EQ(back, pixels);
    EXPECT_EQ(texture->imageBytes(1, 0), std::vector<uint8_t>(2 * 2 * 4, 0)); // other slice
    // Level 1 is 2x2: a region at (1, 1) of size 2 is outside and refused.
    const uint64_t errors = mtl::shim::validationErrors();
    texture->replaceRegion(mtl::RegionMake2D(1, 1, 2, 2), 1, 1, back.data(), 8, 0);
    EXPECT_EQ(mtl::shim::validationErrors(), errors + 1);
    // The refused upload must not have written the part that was inside, so the first byte keeps
    // its earlier value.
    EXPECT_EQ(texture->imageBytes(1, 1)[0], 1);

    // The ranges are start and length: level 1 alone and slice 1 alone. The view's level 0 is then
    // the parent's level 1, hence its width of 2.
    auto view = texture->newTextureViewWithPixelFormat(mtl::PixelFormat::RGBA8Unorm,
                                                       mtl::TextureType::Type2D, {1, 1}, {1, 1});
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->width(), 2U);
    EXPECT_EQ(view->parentTexture(), texture);
    // The levels are 0 to 2, so a range that starts at 3 yields no view.
    EXPECT_EQ(texture->newTextureViewWithPixelFormat(mtl::PixelFormat::RGBA8Unorm,
                                                     mtl::TextureType::Type2D, {3, 1}, {0, 1}),
              nullptr);
}

// Regions at the top of their types: an origin past the edge, or a size whose sum with its
// origin wraps around, is refused on every axis by uploads, read-backs and blits alike.
TEST_F(MetalLayer, RegionsAreBoundedOnEveryAxisWithoutWrapping) {
    mtl::TextureDescriptor desc;
    desc.textureType = mtl::TextureType::Type3D;
    desc.width = desc.height = desc.depth = 4;
    auto texture = gpu->newTextureWithDescriptor(desc);
    auto other = gpu->newTextureWithDescriptor(desc);
    ASSERT_NE(texture, nullptr);
    // The largest uint64_t. An origin of TOP plus a size of 2 wraps to 1, which a plain test of
    // origin + size against 4 would accept.
    constexpr uint64_t TOP = ~uint64_t(0);
    struct Case {
        mtl::Region region;
        bool inside;
    };
    // The first three cases touch the far edge exactly, such as 1+3, 2+2 and 3+1, and must pass.
    // The case with origin 5 and width 0 must fail although it covers no pixels.
    const Case cases[] = {
        {{{0, 0, 0}, {4, 4, 4}}, true},
        {{{3, 3, 3}, {1, 1, 1}}, true},
        {{{1, 2, 3}, {3, 2, 1}}, true},
        {{{5, 0, 0}, {0, 1, 1}}, false},
        {{{0, 0, 4}, {1, 1, 1}}, false},
        {{{TOP, 0, 0}, {2, 1, 1}}, false},
        {{{0, TOP, 0}, {1, 2, 1}}, false},
        {{{0, 0, TOP}, {1, 1, 2}}, false}, // wrapped to 1: passed before
        {{{0, 0, TOP - 1}, {1, 1, 3}}, false},
        {{{1, 0, 0}, {TOP, 1, 1}}, false},
        {{{0, 1, 0}, {1, TOP, 1}}, false},
        {{{0, 0, 1}, {1, 1, TOP}}, false},
    };
    std::vector<uint8_t> bytes(4 * 4 * 4 * 4, 0xAB);
    for (const Case& c : cases) {
        const mtl::Region& r = c.region;
        // Names the region in any failure message, as the loop runs the same checks for each case.
        SCOPED_TRACE(std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + "," +
                     std::to_string(r.origin.z) + " + " + std::to_string(r.size.width) + "," +
                     std::to_string(r.size.height) + "," + std::to_string(r.size.depth));
        EXPECT_EQ(texture->inside(r, 0, 0), c.inside);
        const uint64_t errors = mtl::shim::validationErrors();
        const std::vector<uint8_t> before = texture->imageBytes(0, 0);
        // The strides fit the whole 4x4x4 image: 16 bytes a row and 64 a slice.
        texture->replaceRegion(r, 0, 0, bytes.data(), 16, 64);
        std::vector<uint8_t> back(bytes.size());
        texture->getBytes(back.data(), 16, 64, r, 0, 0);
        auto commandBuffer = queue->commandBuffer();
        auto blit = commandBuffer->blitCommandEncoder();
        // The source region is the one under test, while the target origin is always zero.
        blit->copyFromTexture(texture, 0, 0, r.origin, r.size, other, 0, 0, mtl::Origin{});
        blit->endEncoding();
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        // The upload, the read-back and the blit each report one error for a refused region,
        // making three. The blit is checked when it runs, so the count is compared after the wait.
        EXPECT_EQ(mtl::shim::validationErrors(), errors + (c.inside ? 0 : 3));
        if (!c.inside) {
            EXPECT_EQ(texture->imageBytes(0, 0), before);
        }
    }
}

TEST_F(MetalLayer, EncodersLogEveryCallWithItsArguments) {
    auto commandBuffer = queue->commandBuffer();
    auto target = gpu->newTextureWithDescriptor(
        mtl::TextureDescriptor::texture2DDescriptor(mtl::PixelFormat::BGRA8Unorm, 2, 2, false));
    mtl::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = mtl::LoadAction::Clear;
    pass.colorAttachments[0].storeAction = mtl::StoreAction::Store;
    // In BGRA bytes this is 0, 128, 255, 255, with 0.5 rounded up from 127.5.
    pass.colorAttachments[0].clearColor = {1.0, 0.5, 0.0, 1.0};
    auto render = commandBuffer->renderCommandEncoderWithDescriptor(pass);
    render->setViewport({0, 0, 2, 2, 0, 1});
    // Both values have exact binary forms, so the log prints them without rounding noise.
    const float quad[2] = {-0.5F, 0.25F};
    render->setVertexBytes(quad, sizeof quad, 30);
    render->drawPrimitives(mtl::PrimitiveType::Triangle, 0, 6);
    render->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    const auto calls = mtl::shim::CallLog::take();
    // The name is asked for at run time because it depends on the texture and cannot be written
    // into the expected text.
    const std::string textureName = mtl::shim::describe(target.get());
    // The list is compared whole, so an extra, missing or reordered entry fails. Enumerators
    // appear as numbers: load 2 is the Clear and store 1 the Store set above, and draw type 3 is
    // Triangle.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "render.begin color0=" + textureName + " load 2 store 1 clear (1 0.5 0 1)",
                         "render.setViewport 0 0 2 2 0 1",
                         "render.setVertexBytes 8 30 [-0.5 0.25]",
                         "render.drawPrimitives 3 0 6",
                         "render.endEncoding",
                         "commandBuffer.commit",
                     }));
    // BGRA bytes of the clear colour.
    EXPECT_EQ(target->imageBytes(0, 0), (std::vector<uint8_t>{0, 128, 255, 255, 0, 128, 255, 255, 0,
                                                              128, 255, 255, 0, 128, 255, 255}));
}

// A clear writes its pixel over the whole image, whatever the pixel's size and however the image
// falls on the clear's internal chunks (one pixel, ragged tails, exact multiples).
TEST_F(MetalLayer, ClearsCoverEveryPixelOfEveryFormatAndSize) {
    struct Case {
        mtl::PixelFormat format;
        uint32_t width, height;
        size_t pixelBytes;
    };
    const Case cases[] = {
        {mtl::PixelFormat::BGRA8Unorm, 1, 1, 4},
        {mtl::PixelFormat::BGRA8Unorm, 64, 16, 4},
        {mtl::PixelFormat::BGRA8Unorm, 257, 3, 4},
        {mtl::PixelFormat::RGBA16Float, 33, 31, 8},
        {mtl::PixelFormat::RGBA32Float, 100, 7, 16},
        {mtl::PixelFormat::RGBA32Float, 1, 1, 16},
        {mtl::PixelFormat(55), 67, 9, 4},  // R32Float
        {mtl::PixelFormat(105), 13, 3, 8}, // RG32Float
        {mtl::PixelFormat(25), 35, 3, 2},  // R16Float
        {mtl::PixelFormat(65), 9, 9, 4},   // RG16Float
        {mtl::PixelFormat::Depth32Float, 511, 2, 4},
        {mtl::PixelFormat::Depth32Float_Stencil8, 97, 5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.format) << " " << c.width << "x" << c.height);
        auto target = prefilled(c.format, c.width, c.height, c.pixelBytes);
        ASSERT_NE(target, nullptr);
        const bool depth = c.format == mtl::PixelFormat::Depth32Float ||
                           c.format == mtl::PixelFormat::Depth32Float_Stencil8;
        mtl::RenderPassDescriptor pass;
        // The bytes expected in each pixel, starting at zero so that only the parts a format uses
        // need filling in.
        std::vector<uint8_t> pixel(c.pixelBytes, 0);
        if (depth) {
            pass.depthAttachment.texture = target;
            pass.depthAttachment.loadAction = mtl::LoadAction::Clear;
            pass.depthAttachment.storeAction = mtl::StoreAction::Store;
            pass.depthAttachment.clearDepth = 0.25;
            const float value = 0.25F;
            std::memcpy(pixel.data(), &value, 4);
            // Only the combined format has 8-byte pixels among the depth cases. The float takes
            // bytes 0 to 3, the stencil byte 4, and bytes 5 to 7 are expected to be zero.
            if (c.pixelBytes == 8) {
                pass.stencilAttachment.texture = target;
                pass.stencilAttachment.loadAction = mtl::LoadAction::Clear;
                pass.stencilAttachment.clearStencil = 7;
                pixel[4] = 7;
            }
        } else {
            pass.colorAttachments[0].texture = target;
            pass.colorAttachments[0].loadAction = mtl::LoadAction::Clear;
            pass.colorAttachments[0].storeAction = mtl::StoreAction::Store;
            pass.colorAttachments[0].clearColor = {0.0, 0.5, 1.0, 1.0};
            // The channels a format keeps, in order: 0, 0.5, 1, 1.
            const uint16_t halves[4] = {0x0000, 0x3800, 0x3C00, 0x3C00};
            const float values[4] = {0.0F, 0.5F, 1.0F, 1.0F};
            const auto format = static_cast<uint32_t>(c.format);
            // Formats are told apart by number because several cases have no enumerator and are
            // written as casts.
            if (format == 80) {
                pixel = {255, 128, 0, 255}; // BGRA
            } else if (format == 25 || format == 65 || format == 115) {
                // The pixel size decides how many channels are compared: 2 bytes keep only the 0,
                // 4 keep 0 and 0.5, and 8 keep all four. The 32-bit floats below work the same
                // way, with 4, 8 and 16 bytes.
                std::memcpy(pixel.data(), halves, c.pixelBytes);
            } else {
                std::memcpy(pixel.data(), values, c.pixelBytes);
            }
        }
        runEmptyPass(pass);
        const std::vector<uint8_t> bytes = target->imageBytes(0, 0);
        // Stops the test here on a size mismatch, since the loop below steps in whole pixels and
        // would otherwise compare past the end.
        ASSERT_EQ(bytes.size(), size_t{c.width} * c.height * c.pixelBytes);
        // Mismatches are counted so that a bad clear gives one failure and not one for each pixel.
        size_t wrong = 0;
        for (size_t at = 0; at < bytes.size(); at += c.pixelBytes) {
            if (std::memcmp(bytes.data() + at, pixel.data(), c.pixelBytes) != 0) ++wrong;
        }
        EXPECT_EQ(wrong, 0U);
    }
}

// A clear is written when its image is next used: every later read and write, through the
// texture or a view of it, sees it in order, and a second clear before any use wins.
TEST_F(MetalLayer, AClearIsSeenByEveryLaterUseInOrder) {
    // Raw bytes in BGRA order: red has its 255 in the third byte and blue in the first. The fills
    // take these bytes as they are.
    const uint8_t red[4] = {0, 0, 255, 255}, blue[4] = {255, 0, 0, 255}, dot[4] = {1, 2, 3, 4};
    auto texture = prefilled(mtl::PixelFormat::BGRA8Unorm, 4, 2, 4);
    ASSERT_NE(texture, nullptr);
    const auto pixels = [](const uint8_t* pixel, size_t count) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), pixel, pixel + 4);
        return bytes;
    };

    texture->fill(0, 0, red, 4);
    texture->fill(0, 0, blue, 4);
    // Writes the second pixel only, so the upload must land on top of the pending blue clear and
    // leave the other seven pixels blue.
    texture->replaceRegion(mtl::RegionMake2D(1, 0, 1, 1), 0, dot, 4);
    std::vector<uint8_t> expected = pixels(blue, 8);
    // Pixel (1, 0) begins at byte 4 of the packed image.
    std::copy(dot, dot + 4, expected.begin() + 4);
    EXPECT_EQ(texture->imageBytes(0, 0), expected);

    // Through a view, both ways.
    auto view = texture->newTextureViewWithPixelFormat(mtl::PixelFormat::RGBA8Unorm,
                                                       mtl::TextureType::Type2D, {0, 1}, {0, 1});
    ASSERT_NE(view, nullptr);
    // The view is RGBA8 over a BGRA8 parent, yet a fill copies bytes without converting them, so
    // the parent reads back the same four.
    view->fill(0, 0, red, 4);
    std::vector<uint8_t> row(16);
    texture->getBytes(row.data(), 16, mtl::RegionMake2D(0, 1, 4, 1), 0);
    EXPECT_EQ(row, pixels(red, 4));
    // Now the clear is made on the parent and read through the view, the opposite direction.
    texture->fill(0, 0, blue, 4);
    EXPECT_EQ(view->imageBytes(0, 0), pixels(blue, 8));
}

// An attachment that the pass does not store holds nothing defined afterwards: its clear is
// skipped, a depth's only while the stencil half is not kept either. A drawable's image is
// cleared whatever its action (the drawable test below reads one back with the default).
TEST_F(MetalLayer, ClearsAreSkippedWhenNothingIsStored) {
    struct Case {
        bool colour; // else a depth-stencil
        // The second action matters only to depth-stencil cases; colour cases leave it
        // value-initialised and use it just in the trace message.
        mtl::StoreAction store, stencil;
        bool cleared;
    };
    // In the third case depth is not stored but stencil is. Both live in one image, so the clear
    // must still happen. The last case shows that storing together with a resolve counts as
    // storing.
    const Case cases[] = {
        {false, mtl::StoreAction::DontCare, mtl::StoreAction::DontCare, false},
        {false, mtl::StoreAction::Store, mtl::StoreAction::DontCare, true},
        {false, mtl::StoreAction::DontCare, mtl::StoreAction::Store, true},
        {true, mtl::StoreAction::DontCare, {}, false},
        {true, mtl::StoreAction::Store, {}, true},
        {true, mtl::StoreAction::StoreAndMultisampleResolve, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.colour << " " << int(c.store) << " " << int(c.stencil));
        mtl::RenderPassDescriptor pass;
        std::shared_ptr<mtl::Texture> target;
        if (c.colour) {
            target = prefilled(mtl::PixelFormat::RGBA16Float, 3, 2, 8);
            pass.colorAttachments[0].texture = target;
            pass.colorAttachments[0].loadAction = mtl::LoadAction::Clear;
            pass.colorAttachments[0].storeAction = c.store;
            // Gives bytes that differ from the 0xAB filling, so a clear that ran cannot be
            // mistaken for a skipped one.
            pass.colorAttachments[0].clearColor = {0.0, 0.0, 0.0, 1.0};
        } else {
            target = prefilled(mtl::PixelFormat::Depth32Float_Stencil8, 3, 3, 8);
            pass.depthAttachment.texture = target;
            pass.depthAttachment.loadAction = mtl::LoadAction::Clear;
            pass.depthAttachment.storeAction = c.store;
            pass.depthAttachment.clearDepth = 1.0;
            pass.stencilAttachment.texture = target;
            pass.stencilAttachment.loadAction = mtl::LoadAction::Clear;
            pass.stencilAttachment.storeAction = c.stencil;
        }
        ASSERT_NE(target, nullptr);
        // Reads the filling back as the reference; any difference after the pass means that the
        // clear was written.
        const std::vector<uint8_t> before = target->imageBytes(0, 0);
        runEmptyPass(pass);
        EXPECT_EQ(target->imageBytes(0, 0) != before, c.cleared);
    }
}

TEST_F(MetalLayer, LayerDrawablesShowWhatWasDrawnAndComeBackToThePool) {
    ca::MetalLayer layer;
    layer.setDevice(gpu);
    layer.setDrawableSize(CGSizeMake(4, 2));
    std::vector<std::shared_ptr<ca::MetalDrawable>> held;
    // Takes as many drawables as the layer allows at once, so the request at the end can succeed
    // only if some came back.
    for (size_t i = 0; i < ca::MetalLayer::MAX_DRAWABLES; ++i) {
        held.push_back(layer.nextDrawable());
        ASSERT_NE(held.back(), nullptr);
    }
    EXPECT_NE(held[0]->texture(), held[1]->texture());

    auto commandBuffer = queue->commandBuffer();
    mtl::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = held[0]->texture();
    pass.colorAttachments[0].loadAction = mtl::LoadAction::Clear;
    pass.colorAttachments[0].clearColor = {0.0, 0.0, 1.0, 1.0};
    commandBuffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
    commandBuffer->presentDrawable(held[0]);
    // Keeps the image itself, so that it can be compared and read after the drawable is gone.
    const auto texture = held[0]->texture();
    // Gives up the references held here before the commit. The one to be presented must then be
    // kept alive by the command buffer, and the others return to the pool.
    held.clear();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    // Makes sure that the completion thread has finished with the buffer before the layer's count
    // and last image are read.
    mtl::shim::waitForCompletionThread();
    EXPECT_EQ(layer.presentedCount(), 1U);
    ASSERT_EQ(layer.lastPresentedTexture(), texture);
    std::vector<uint8_t> pixel(4);
    // Pixel (3, 1) is the far corner of the 4x2 image, so the clear must have covered all of it.
    // Only one pixel of one row is copied, which is why four bytes are enough despite the stride
    // of 16.
    texture->getBytes(pixel.data(), 16, mtl::RegionMake2D(3, 1, 1, 1), 0);
    EXPECT_EQ(pixel, (std::vector<uint8_t>{255, 0, 0, 255})); // blue in BGRA
    auto again = layer.nextDrawable();                        // the pool gives its images back
    ASSERT_NE(again, nullptr);
}

TEST_F(MetalLayer, APresentInFlightOutlivesItsLayer) {
    auto layer = std::make_unique<ca::MetalLayer>();
    layer->setDevice(gpu);
    auto commandBuffer = queue->commandBuffer();
    std::mutex gate;
    gate.lock(); // holds the completion thread inside the scheduled handler
    commandBuffer->addScheduledHandler(
        [&gate](mtl::CommandBuffer*) { std::lock_guard<std::mutex> wait(gate); });
    auto drawable = layer->nextDrawable();
    ASSERT_NE(drawable, nullptr);
    commandBuffer->presentDrawable(drawable);
    commandBuffer->commit();
    // The buffer is committed but held at the gate, so the layer is destroyed before the present
    // can run, while the drawable is still referenced here.
    layer.reset();
    // Unlocked by the thread that locked it, as std::mutex requires; the handler can then go on.
    gate.unlock();
    commandBuffer->waitUntilCompleted(); // the present found no layer and did nothing
    EXPECT_EQ(commandBuffer->status(), mtl::CommandBufferStatus::Completed);
}

TEST_F(MetalLayer, LibrariesKeepTheirSourceAndFunctionNames) {
    const std::string source =
        "#include <metal_stdlib>\n"
        "vertex main0_out main0(main0_in in [[stage_in]]) {}\n"
        "fragment float4 shade(float4 p [[position]]) {}\n"
        "kernel void reduce(uint id [[thread_position_in_grid]]) {}\n";
    mtl::Error error;
    auto library = gpu->newLibraryWithSource(source, nullptr, &error);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->source(), source);
    // Names are listed in source order, one for each vertex, fragment and kernel function. The
    // return type main0_out is not taken for a function.
    EXPECT_EQ(library->functionNames(), (std::vector<std::string>{"main0", "shade", "reduce"}));
    EXPECT_EQ(library->newFunctionWithName("shade")->functionType(), mtl::FunctionType::Fragment);
    // An unknown name gives null, so callers have to check before using the result.
    EXPECT_EQ(library->newFunctionWithName("missing"), nullptr);
    EXPECT_EQ(gpu->newLibraryWithSource("", nullptr, &error), nullptr);
    EXPECT_FALSE(error.localizedDescription.empty());

    mtl::RenderPipelineDescriptor desc;
    // A descriptor with no vertex function is refused. Adding one is enough for a pipeline, even
    // with the fragment function still unset.
    EXPECT_EQ(gpu->newRenderPipelineStateWithDescriptor(desc, &error), nullptr);
    desc.vertexFunction = library->newFunctionWithName("main0");
    EXPECT_NE(gpu->newRenderPipelineStateWithDescriptor(desc, &error), nullptr);
    EXPECT_EQ(gpu->newComputePipelineStateWithFunction(nullptr, &error), nullptr);
    EXPECT_NE(
        gpu->newComputePipelineStateWithFunction(library->newFunctionWithName("reduce"), &error),
        nullptr);
}

TEST(DispatchSemaphore, CountsAcrossThreads) {
    dispatch_semaphore_t semaphore = dispatch_semaphore_create(1);
    // The starting count of 1 lets the first wait through at once and leaves the count at 0.
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER), 0);
    // Nothing has signalled yet, so this wait gives up after 1,000,000 nanoseconds, one
    // millisecond, and returns non-zero.
    EXPECT_NE(dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, 1000000)), 0);
    std::thread signaller([semaphore] { dispatch_semaphore_signal(semaphore); });
    // The timed-out wait must not have used up a count, or this one would block for ever on the
    // single signal.
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER), 0);
    // Joined before the release, because the thread still uses the semaphore inside its signal
    // call.
    signaller.join();
    dispatch_release(semaphore);
    EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
}

} // namespace
