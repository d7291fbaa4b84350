/*
 * Runs small render graphs against a recording device and compares the command strings, copy
 * regions, barriers and set bindings it kept with literal expectations. Some tests go through a
 * whole frame of the pipeline; others fill a recording context by hand and call a single step, so
 * that nothing but that step's commands shows up. The cache-key and render-area tests need no
 * device at all. Resources are addressed by name or vertex while a graph is built, and their
 * device objects are looked up in the resource graph afterwards. Expected command lists are exact,
 * so an added, dropped or reordered command fails a test.
 */
#include "kestrel/renderer/render-graph/executor/PassRecording.h"

#include "tests/renderer/render-graph/executor/PassRecordingFixture.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"

#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/support/CountingMemoryResource.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ks::render {
namespace {

using namespace recording; // NOLINT(google-build-using-namespace)
using gfx::test::CallLog;
using gfx::test::RecordingCommandBuffer;

// ---- the render-pass cache key -------------------------------------------------------------

TEST(RenderPassCacheKeyTest, OnlyTheKeyFieldsSeparateEntries) {
    // The base pass holds one entry of each kind the cases below reach through begin() or index 0:
    // an attachment, a resource view, a 32-bit value and a subpass with a resolve pair. Removing
    // one of them would make those cases dereference an empty container.
    RasterPass base;
    base.width = 64;
    base.height = 32;
    base.attachmentViews.emplace(str("rt"), colorView());
    ComputeView sampled;
    sampled.name = "tex";
    sampled.accessType = 0;
    base.computeViews[str("shadow")].push_back(sampled);
    base.values32.emplace(str("albedo"), 0x10U);
    addSubpassTableEntry("first", base.subpassGraph);
    base.subpassGraph.subpasses.back().resolvePairs.push_back({str("ms"), str("rt"), 0, 1, 0});

    // A case is a single change to a copy of the base pass, with whether the copy must still find
    // the base's cache entry. The change is a plain function pointer, so the lambdas in the table
    // cannot capture anything.
    struct Case {
        const char* what;
        void (*change)(RasterPass&);
        bool sameKey;
    };
    // The first six cases must share the base's entry; the rest must get their own. Both kinds
    // matter: a field wrongly in the key makes needless render passes, while a field wrongly left
    // out hands a pass an entry built for different settings.
    const Case cases[] = {
        {"viewport", [](RasterPass& p) { p.viewport = {1, 2, 3, 4, 0.0F, 1.0F}; }, true},
        {"version", [](RasterPass& p) { p.version = 7, p.versionName = "v7"; }, true},
        {"statistics", [](RasterPass& p) { p.showStatistics = true; }, true},
        {"slot id", [](RasterPass& p) { p.attachmentViews.begin()->second.slotID = 5; }, true},
        {"other values", [](RasterPass& p) { p.values64.emplace(str("x"), 1U); }, true},
        {"resource clear value",
         [](RasterPass& p) { p.computeViews.begin()->second[0].clearValue.x = 9.0F; }, true},
        {"load op", [](RasterPass& p) { p.attachmentViews.begin()->second.loadOp = 0; }, false},
        {"clear colour",
         [](RasterPass& p) { p.attachmentViews.begin()->second.clearColor.x = 1.0F; }, false},
        {"attachment name",
         [](RasterPass& p) {
             // The name is the map's key and cannot be edited in place, so the view is put back
             // under a new name. It is copied out first because clear() destroys the original.
             auto view = p.attachmentViews.begin()->second;
             p.attachmentViews.clear();
             p.attachmentViews.emplace(str("other"), view);
         },
         false},
        {"resource access", [](RasterPass& p) { p.computeViews.begin()->second[0].accessType = 1; },
         false},
        {"material texture", [](RasterPass& p) { p.values32.begin()->second = 0x20U; }, false},
        {"subpass resolve",
         [](RasterPass& p) { p.subpassGraph.subpasses[0].resolvePairs[0].mode = 2; }, false},
        {"subpass name", [](RasterPass& p) { p.subpassGraph.names[0] = "renamed"; }, false},
        {"width", [](RasterPass& p) { p.width = 65; }, false},
        {"samples", [](RasterPass& p) { p.count = 4; }, false},
        {"quality", [](RasterPass& p) { p.quality = 1; }, false},
    };
    RasterPassCacheHash hash;
    RasterPassCacheEqual equal;
    // Equality is checked in both directions, since a comparison that walks only one side's
    // entries could miss extras on the other. Hashes are compared only for equal keys: unequal
    // keys may collide, and the map still keeps them apart through the equality.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so changes never add up from one case to the next.
        RasterPass changed(base);
        c.change(changed);
        EXPECT_EQ(equal(base, changed), c.sameKey);
        EXPECT_EQ(equal(changed, base), c.sameKey);
        if (c.sameKey) {
            EXPECT_EQ(hash(base), hash(changed));
        }
    }
    // Clear values: -0.0 and 0.0 are one key; a NaN finds itself.
    RasterPass zero(base);
    RasterPass negativeZero(base);
    // The two zeros compare equal as floats but differ in their sign bit. A hash over the raw
    // bytes would give one key two hashes, and an unordered lookup would then miss the entry.
    zero.attachmentViews.begin()->second.clearColor.x = 0.0F;
    negativeZero.attachmentViews.begin()->second.clearColor.x = -0.0F;
    EXPECT_TRUE(equal(zero, negativeZero));
    EXPECT_EQ(hash(zero), hash(negativeZero));
    RasterPass nan(base);
    nan.attachmentViews.begin()->second.clearColor.y = std::numeric_limits<float>::quiet_NaN();
    // A NaN is unequal to itself under the float ==, so a key compared that way would miss its own
    // entry on every lookup and a new one would be added each time.
    EXPECT_TRUE(equal(nan, RasterPass(nan)));
}

// ---- render area --------------------------------------------------------------------------

TEST(RenderAreaTest, ViewportClippedToThePassWithoutWrapping) {
    struct Case {
        gfx::Viewport viewport;
        gfx::Rect area;
    };
    // Areas are for a pass of 100x50. A negative left or top becomes 0 while the size is kept up
    // to the pass size, so -10 with width 100 gives 0 with width 100. Otherwise the size is cut to
    // what remains right of and below the origin: left 90 with width 30 leaves 100 - 90 = 10. A
    // left of 130 keeps its x, and its width must stop at 0 instead of wrapping in the unsigned
    // subtraction.
    const Case cases[] = {
        {{0, 0, 100, 50, 0, 1}, {0, 0, 100, 50}},
        {{-10, -5, 100, 50, 0, 1}, {0, 0, 100, 50}},
        {{10, 5, 30, 20, 0, 1}, {10, 5, 30, 20}},
        {{90, 40, 30, 20, 0, 1}, {90, 40, 10, 10}},
        {{100, 0, 30, 20, 0, 1}, {100, 0, 0, 20}},
        // A left past the pass width: an empty area, not a 4-billion-wide one.
        {{130, 60, 30, 20, 0, 1}, {130, 60, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto area = renderAreaOf(c.viewport, 100, 50);
        SCOPED_TRACE(std::to_string(c.viewport.left) + "," + std::to_string(c.viewport.top));
        EXPECT_EQ(area.x, c.area.x);
        EXPECT_EQ(area.y, c.area.y);
        EXPECT_EQ(area.width, c.area.width);
        EXPECT_EQ(area.height, c.area.height);
    }
}

// ---- render passes through a frame -----------------------------------------------------------

TEST_F(PassRecordingTest, PassBeginsWithItsAreaClearsAndViewportAndEnds) {
    // The first pass leaves its viewport at the default and is expected to cover the full 64x32,
    // both as render area and as viewport.
    pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
    addPass(64, 32);
    // With a left of -8 the render area starts at 0, but the recorded viewport keeps the -8: only
    // the area is clipped, so the image does not shift.
    addPass(64, 32, {-8, 4, 40, 20, 0.0F, 1.0F});
    EXPECT_EQ(frame(), (Commands{
                           "beginRenderPass area=0,0,64x32 depth=0.000000 stencil=0 secondaries=0",
                           "setViewport 0,0,64x32",
                           "endRenderPass",
                           "beginRenderPass area=0,4,40x20 depth=0.000000 stencil=0 secondaries=0",
                           "setViewport -8,4,40x20",
                           "endRenderPass",
                       }));
    // The two passes differ only in their viewport: one cache entry with the clear colour.
    ASSERT_EQ(resources().renderPasses.size(), 1U);
    // The entry's clear colours come from the attachment view; 0.5 is the second component of the
    // colour that colorView() sets.
    const auto& entry = resources().renderPasses.begin()->second;
    ASSERT_EQ(entry.clearColors.size(), 1U);
    EXPECT_EQ(entry.clearColors[0].y, 0.5F);
    EXPECT_NE(entry.renderPass, nullptr);
    EXPECT_NE(entry.framebuffer, nullptr);

    // A second identical frame makes nothing.
    const auto created = createdTotal();
    // The graph is unchanged, so the same passes are recorded again. The count taken before covers
    // every object kind, so a render pass, framebuffer or any other object made again would show.
    frame();
    EXPECT_EQ(createdTotal(), created);
    EXPECT_EQ(resources().renderPasses.size(), 1U);
}

// Entering subpass 0 records nothing, because beginning the render pass already starts it;
// entering 1 and 2 records one advance each. Three subpasses therefore give two "nextSubpass"
// commands, and an advance on leaving as well would give more.
TEST_F(PassRecordingTest, SubpassesAfterTheFirstAdvanceOnce) {
    pipe->addRenderTarget("rt", gfx::Format::RGBA8, 16, 16, 2);
    const auto pass = addPass(16, 16);
    auto& record = graph().get<RasterPass>(pass);
    std::vector<uint32_t> subpasses;
    for (uint32_t i = 0; i != 3; ++i) {
        // The table entry and the subpass vertex go together by index: entry i describes the
        // vertex whose subpassID is i.
        addSubpassTableEntry("sub" + std::to_string(i), record.subpassGraph);
        RasterSubpass subpass;
        subpass.subpassID = i;
        subpasses.push_back(addPassVertex("sub", "forward", std::move(subpass), pass, graph()));
    }
    GraphRecordingContext ctx{PmrAllocator()};
    ctx.renderGraph = &graph();
    ctx.commandBuffer = &commandBuffer();
    std::vector<uint32_t> seen;
    // The current subpass is sampled between begin and end, where it must equal the subpass's own
    // index. After the end it is back at 0, so that the next pass does not start from a stale
    // index.
    for (const auto s : subpasses) {
        beginRasterSubpass(ctx, s);
        seen.push_back(ctx.currentSubpass);
        endRasterSubpass(ctx, s);
        EXPECT_EQ(ctx.currentSubpass, 0U);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(commandBuffer().commands, (Commands{"nextSubpass", "nextSubpass"}));
}

// A queue's own viewport is set for its children; leaving it sets the nearest present entry
// again; an absent entry restores nothing.
TEST_F(PassRecordingTest, ViewportStackRestoresTheNearestPresentEntry) {
    GraphRecordingContext ctx{PmrAllocator()};
    ctx.commandBuffer = &commandBuffer();
    // The bottom entry stands for the enclosing pass. It is placed directly on the stack, so it
    // records no command, and it is what the outermost queue falls back to.
    ctx.viewportStack.emplace_back(gfx::Viewport{0, 0, 64, 64, 0.0F, 1.0F}); // the pass's
    // An absent viewport records nothing but still takes a stack entry, which keeps each pop
    // matched to its own push. A viewport counts as absent as soon as either side is 0.
    pushQueueViewport(ctx, {1, 1, 8, 8, 0.0F, 1.0F});
    pushQueueViewport(ctx, {0, 0, 0, 0, 0.0F, 1.0F}); // absent
    pushQueueViewport(ctx, {2, 2, 4, 0, 0.0F, 1.0F}); // one side 0: absent too
    // The first two pops remove the absent entries and record nothing, since the 8x8 viewport is
    // still in force. The third removes that one and sets the pass's 64x64 again.
    popQueueViewport(ctx);
    popQueueViewport(ctx);
    popQueueViewport(ctx);
    // With two present entries nested, leaving the inner one brings back 5x5, the nearest below
    // it, and not the pass's viewport. Leaving the outer one then brings back 64x64.
    pushQueueViewport(ctx, {3, 3, 5, 5, 0.0F, 1.0F});
    pushQueueViewport(ctx, {4, 4, 6, 6, 0.0F, 1.0F});
    popQueueViewport(ctx);
    popQueueViewport(ctx);
    EXPECT_EQ(commandBuffer().commands,
              (Commands{"setViewport 1,1,8x8", "setViewport 0,0,64x64", "setViewport 3,3,5x5",
                        "setViewport 4,4,6x6", "setViewport 3,3,5x5", "setViewport 0,0,64x64"}));
    // Five pushes and five pops leave just the pass's entry; an absent viewport that skipped its
    // push would have cost the pass its own entry.
    ASSERT_EQ(ctx.viewportStack.size(), 1U);
}

// ---- barriers ----------------------------------------------------------------------------

TEST_F(PassRecordingTest, BarriersOfOneSideGoInOneCallSplitByResourceKind) {
    auto& rg = resources();
    const auto tex = addTexture("tex", 8, 1);
    const auto buf = pipe->addBuffer("buf", 64, 0x4, 2);
    const auto tex2 = addTexture("tex2", 8, 1);
    // No frame runs here, so the resources are given their device objects by hand; the barrier
    // call below is checked against those objects.
    for (const auto v : {tex, buf, tex2}) rg.materialize(&device, v);
    gfx::TextureBarrierInfo tInfo;
    tInfo.nextAccesses = gfx::AccessFlagBit::TRANSFER_READ;
    auto* textureBarrier = device.getTextureBarrier(tInfo);
    gfx::BufferBarrierInfo bInfo;
    bInfo.nextAccesses = gfx::AccessFlagBit::TRANSFER_WRITE;
    auto* bufferBarrier = device.getBufferBarrier(bInfo);

    GraphRecordingContext ctx{PmrAllocator()};
    ctx.resourceGraph = &rg;
    ctx.commandBuffer = &commandBuffer();
    ctx.scratch = ksstd::pmr::get_default_resource();
    // The buffer sits between the two textures on purpose. The list has to be split by kind, with
    // the order kept within a kind and each resource still paired with its own barrier.
    BarrierList list(3);
    list[0].resourceID = tex;
    list[0].barrier = textureBarrier;
    list[1].resourceID = buf;
    list[1].barrier = bufferBarrier;
    list[2].resourceID = tex2;
    list[2].barrier = textureBarrier;
    recordBarriers(ctx, list);
    // An empty list must record no command at all; a pipelineBarrier with zero counts would appear
    // as a second entry in the comparison below.
    recordBarriers(ctx, {});
    EXPECT_EQ(commandBuffer().commands,
              (Commands{"pipelineBarrier general=0 buffers=1 textures=2"}));
    ASSERT_EQ(commandBuffer().barriers.size(), 1U);
    const auto& call = commandBuffer().barriers[0];
    ASSERT_EQ(call.buffers.size(), 1U);
    EXPECT_EQ(call.buffers[0].first, rg.bufferOf(buf));
    EXPECT_EQ(call.buffers[0].second, bufferBarrier);
    ASSERT_EQ(call.textures.size(), 2U);
    EXPECT_EQ(call.textures[0].first, rg.textureOf(tex));
    EXPECT_EQ(call.textures[1].first, rg.textureOf(tex2));
    EXPECT_EQ(call.textures[1].second, textureBarrier);
}

// ---- copies and uploads ------------------------------------------------------------------

// Each region covers its own level, bounded by the target's level: never the level-0 size.
TEST_F(PassRecordingTest, CopyRegionsCountUpFromEachFirstMipWithTheirLevelsSize) {
    // Level sizes for the cases below: src has 32, 16, 8, 4 and dst has 16, 8, 4, 2.
    addTexture("src", 32, 4);
    addTexture("dst", 16, 4);
    pipe->addBuffer("buf", 64, 0x4, 2);
    CopyPass copy;
    // Starts at source level 1 and target level 0, so the sizes match at 16, 8 and 4.
    CopyPair down{str("src"), str("dst"), 3, 1, 1, 0, 0, 0, 0, 0};
    // Both sides start at level 0, where the source is 32 wide and the target 16. The region must
    // be 16, as a 32-wide copy would run past the target.
    CopyPair same{str("src"), str("dst"), 3, 1, 0, 0, 0, 0, 0, 0};
    CopyPair fromBuffer{str("buf"), str("dst"), 1, 1, 0, 0, 0, 0, 0, 0};
    // Here the source is the smaller side: its level 2 is 8 wide against the target's 16, so the
    // region is 8. Of the source's four levels two are left from level 2 on, which gives two
    // regions; the unlimited slice count likewise ends at the single layer.
    CopyPair all{str("src"), str("dst"), 0xFFFFFFFFU, 0xFFFFFFFFU, 2, 0, 0, 0, 0, 0};
    for (const auto& pair : {down, same, fromBuffer, all}) copy.copyPairs.push_back(pair);
    addPassVertexInOrder("copy", "", std::move(copy), kNullVertex, graph());

    frame();
    const auto& copies = commandBuffer().copies;
    ASSERT_EQ(copies.size(), 3U); // the pair from a buffer records nothing
    struct Region {
        uint32_t src, dst, size;
    };
    // One inner list for each recorded copy, in pair order. The skipped buffer pair leaves no
    // empty call behind, so the third list belongs to the "all levels" pair.
    const std::vector<std::vector<Region>> expected{
        {{1, 0, 16}, {2, 1, 8}, {3, 2, 4}},
        {{0, 0, 16}, {1, 1, 8}, {2, 2, 4}},
        // "All levels" stops at the source's last one.
        {{2, 0, 8}, {3, 1, 4}},
    };
    for (size_t c = 0; c != copies.size(); ++c) {
        SCOPED_TRACE("copy " + std::to_string(c));
        EXPECT_EQ(copies[c].src, resources().textureOf(resources().findVertex("src")));
        EXPECT_EQ(copies[c].dst, resources().textureOf(resources().findVertex("dst")));
        ASSERT_EQ(copies[c].regions.size(), expected[c].size());
        for (size_t r = 0; r != expected[c].size(); ++r) {
            const auto& region = copies[c].regions[r];
            EXPECT_EQ(region.srcSubres.mipLevel, expected[c][r].src);
            EXPECT_EQ(region.dstSubres.mipLevel, expected[c][r].dst);
            EXPECT_EQ(region.srcSubres.layerCount, 1U);
            EXPECT_EQ(region.extent.width, expected[c][r].size);
            EXPECT_EQ(region.extent.height, expected[c][r].size);
            EXPECT_EQ(region.extent.depth, 1U);
        }
    }
}

TEST_F(PassRecordingTest, UploadsOnlyIntoOwnedBuffersThatHoldThem) {
    pipe->addBuffer("buf", 64, 0x4, 2);
    addTexture("tex", 8, 1);
    CopyPass copy;
    // Builds an upload of the given number of bytes. The size of the source is the size of the
    // upload, which is what gets compared with the buffer's.
    const auto upload = [](const char* target, size_t size) {
        UploadPair pair;
        pair.source.assign(size, 7);
        pair.target = target;
        return pair;
    };
    // The buffer holds 64 bytes, so 16 and 64 fit and 65 is one too many: the limit is inclusive.
    // The texture is not a buffer and its upload is dropped, though it still counts in the front
    // barrier. A refused upload does not stop the ones after it.
    copy.uploadPairs.push_back(upload("buf", 16));
    copy.uploadPairs.push_back(upload("tex", 16));
    copy.uploadPairs.push_back(upload("buf", 65));
    copy.uploadPairs.push_back(upload("buf", 64));
    addPassVertexInOrder("upload", "", std::move(copy), kNullVertex, graph());

    std::vector<std::string> lines;
    Commands commands;
    // The frame is recorded inside the capture so that its messages land in the lines, while the
    // commands leave through the outer variable.
    lines = kstest::captureMarkedLines([&] { commands = frame(); });
    // The front barriers come first, then only the uploads that fit an owned buffer.
    EXPECT_EQ(commands, (Commands{"pipelineBarrier general=0 buffers=1 textures=1",
                                  "updateBuffer 16", "updateBuffer 64"}));
    // The two lines are one message: its position, then its text with the size and the target's
    // name. Only the oversized upload reports; the one aimed at the texture is dropped without a
    // captured line.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], kstest::kPositionLine);
    EXPECT_NE(lines[1].find("65 bytes"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"buf\""), std::string::npos) << lines[1];
}

// ---- attachment ----------------------------------------------------------------------------

// A pass's resources get their objects on entry; a name the dispatcher did not meet this frame
// is never created; a plane view's parent texture comes with it.
TEST_F(PassRecordingTest, AttachingCreatesOnlyWhatTheDispatcherMet) {
    const auto met = addTexture("met", 8, 1);
    // This texture is registered like the others, but no pass names it. Registration alone must
    // not create a device object.
    const auto unmet = addTexture("unmet", 8, 1);
    CopyPass copy;
    copy.copyPairs.push_back({str("met"), str("met2"), 1, 1, 0, 0, 0, 0, 0, 0});
    // The pair above holds only a name, so the texture may be registered after it, as long as it
    // exists before the frame runs.
    const auto met2 = addTexture("met2", 8, 1);
    addPassVertexInOrder("copy", "", std::move(copy), kNullVertex, graph());
    frame();
    EXPECT_NE(resources().textureOf(met), nullptr);
    EXPECT_NE(resources().textureOf(met2), nullptr);
    EXPECT_EQ(resources().textureOf(unmet), nullptr);
    EXPECT_EQ(commandBuffer().copies.size(), 1U);
}

// ---- descriptor sets ---------------------------------------------------------------------

// The "forward" stage with a per-pass set: a uniform block (binding 0), sampled textures 2-D
// (1), cube x2 (2-3) and 2-D (4), a sampler (5), a storage buffer (6).
class PassSetsTest : public ::testing::Test {
protected:
    // These are descriptor ids, not binding numbers. The vertex's data is keyed by id, while the
    // finished set is read by binding, and the order of the ranges connects the two: kOwn is 22
    // but sits at binding 4.
    static constexpr uint32_t kBlock = 10, kDeclared = 20, kCube = 21, kOwn = 22, kSampler = 30,
                              kStorage = 40;
    // The layout graph is filled completely before the pipeline is given the library and
    // activated.
    void SetUp() override {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        auto& lg = library.layoutGraph;
        DescriptorSetTable sets;
        auto& entry = sets.try_emplace(UpdateRate::PER_PASS).first->second;
        // Both references point into the local table, so they may be used only until the table is
        // moved into the stage below. The device layout is therefore stored in the entry before
        // that move.
        auto& layout = entry.layout;
        const auto range = [&](DescriptorTypeOrder order, uint32_t first,
                               const std::vector<DescriptorEntry>& list) {
            addDescriptorRange(layout, order, first, list);
        };
        range(DescriptorTypeOrder::UNIFORM_BUFFER, 0, {{kBlock, 0, 1}});
        // Each range starts where the one before it ends. The three texture entries take 1 + 2 + 1
        // = 4 bindings from 1 on, which puts the sampler at 5 and the storage buffer at 6. A
        // changed count means moving every later first binding.
        range(DescriptorTypeOrder::SAMPLER_TEXTURE, 1,
              {{kDeclared, 28, 1}, {kCube, 31, 2}, {kOwn, 28, 1}});
        range(DescriptorTypeOrder::SAMPLER, 5, {{kSampler, 0, 1}});
        range(DescriptorTypeOrder::STORAGE_BUFFER, 6, {{kStorage, 0, 1}});
        gfx::UniformBlock block;
        block.count = 1;
        // Packed in this order the block takes 16 + 64 + 4 = 84 bytes, with ks_mat at byte 16 and
        // ks_scale at byte 80. The "updateBuffer 84" lines and the byte checks in the tests depend
        // on it.
        block.members = {{"ks_tint", gfx::Type::FLOAT4, 1},
                         {"ks_mat", gfx::Type::MAT4, 1},
                         {"ks_scale", gfx::Type::FLOAT, 1}};
        layout.uniformBlockMap.emplace(kBlock, block);
        gfx::DescriptorSetLayoutInfo info;
        fillDescriptorSetLayoutBindings(layout, info);
        entry.setLayout = device.createDescriptorSetLayout(info);
        const auto stage =
            lg.addStage(str("forward"), 0, std::move(sets), LayoutStage{}, kNullVertex);
        lg.addPhase(str("default"), 0, {}, LayoutPhase{}, stage);
        // Names lead to ids here: a resource view called "mainTex" reaches kDeclared, and the
        // block's members find their constants in the vertex's data under 100 to 102.
        lg.descriptorIds.emplace(str("mainTex"), kDeclared);
        lg.valueIndex.emplace(str("ks_tint"), 100U);
        lg.valueIndex.emplace(str("ks_mat"), 101U);
        lg.valueIndex.emplace(str("ks_scale"), 102U);
        pipe = std::make_unique<NativePipeline>(&resource);
        pipe->useProgramLibrary(&library);
        ASSERT_TRUE(pipe->activate(nullptr));
    }
    // The pipeline holds objects made by the device, so it is released before the device is
    // destroyed.
    void TearDown() override {
        pipe.reset();
        device.destroy();
    }
    RecordingCommandBuffer& commandBuffer() {
        return *static_cast<RecordingCommandBuffer*>(device.getCommandBuffer());
    }
    // Returns a plain pointer; the fixture's list holds the reference that keeps the texture alive
    // for the test.
    gfx::Texture* makeTexture() {
        gfx::TextureInfo info;
        info.width = 4;
        info.height = 4;
        info.format = gfx::Format::RGBA8;
        textures.emplace_back(device.createTexture(info));
        return textures.back().get();
    }

    gfx::test::RecordingDevice device;
    NativeProgramLibrary library;
    kstest::CountingMemoryResource resource;
    std::unique_ptr<NativePipeline> pipe;
    std::vector<IntrusivePtr<gfx::Texture>> textures;
};

// Declared resources beat the vertex's data, the data beats the defaults; storage buffers
// ignore the data; the uniform block is packed, cut and defaulted, and written once.
TEST_F(PassSetsTest, PassSetTakesDeclaredThenDataThenDefaults) {
    const auto declared = pipe->addRenderTarget("declared", gfx::Format::RGBA8, 8, 8, 2);
    pipe->addRenderTarget("rt", gfx::Format::RGBA8, 8, 8, 2);
    RasterPass pass;
    pass.width = 8;
    pass.height = 8;
    pass.attachmentViews.emplace(str("rt"), colorView());
    ComputeView read;
    // The pass reads the target "declared" under the name "mainTex", which gives kDeclared a
    // declared resource to set against the texture in the vertex's data.
    read.name = "mainTex";
    read.accessType = 0;
    pass.computeViews[str("declared")].push_back(read);
    auto& g = pipe->renderGraph();
    const auto v = addPassVertexInOrder("main", "forward", std::move(pass), kNullVertex, g);
    auto& data = g.data[v];
    gfx::Texture* ignored = makeTexture();
    gfx::Texture* own = makeTexture();
    data.textures.emplace(kDeclared, ignored);
    data.textures.emplace(kOwn, own);
    gfx::SamplerInfo pointInfo;
    pointInfo.minFilter = gfx::Filter::POINT;
    gfx::Sampler* point = device.getSampler(pointInfo);
    // The sampler is stored under the texture's id and so ends up beside that texture at binding
    // 4. The separate sampler at binding 5 has no data and gets the default one.
    data.samplers.emplace(kOwn, point);
    gfx::BufferInfo bufferInfo;
    bufferInfo.size = 16;
    IntrusivePtr<gfx::Buffer> ignoredBuffer(device.createBuffer(bufferInfo));
    data.buffers.emplace(kStorage, ignoredBuffer);
    // 32 bytes are offered to a 16-byte member. Only 1 to 4 may be written; the rest would spill
    // into the matrix that follows.
    const float tint[8] = {1, 2, 3, 4, 5, 6, 7, 8}; // longer than the member
    data.constants.assign(100, tint, sizeof(tint));
    const char shortBytes[2] = {0x7F, 0x7F};
    // Two of the member's four bytes are given, and the remainder must be zero. Value 101 gets no
    // constant at all, so the matrix takes its default, the identity.
    data.constants.assign(102, shortBytes, sizeof(shortBytes)); // shorter than the member

    commandBuffer().commands.clear();
    // The frame is rendered directly here, not through recordFrame, so the lists are cleared by
    // hand and "begin" and "end" stay in the expected commands.
    commandBuffer().setBinds.clear();
    pipe->render({});
    // Sets first, then the front barrier of the sampled texture, then the pass.
    EXPECT_EQ(commandBuffer().commands,
              (Commands{"begin subpass=0", "updateBuffer 84",
                        "pipelineBarrier general=0 buffers=0 textures=1",
                        "beginRenderPass area=0,0,8x8 depth=0.000000 stencil=0 secondaries=0",
                        "setViewport 0,0,8x8", "bindDescriptorSet set=0", "endRenderPass", "end"}));
    ASSERT_EQ(commandBuffer().setBinds.size(), 1U);
    const auto* set = commandBuffer().setBinds[0].set;
    auto& rg = pipe->resourceGraph();
    const auto* defaults = pipe->context().defaultResources.get();
    EXPECT_EQ(set->getTexture(1), rg.textureOf(declared));
    EXPECT_EQ(set->getTexture(2), defaults->getTexture(gfx::TextureType::CUBE));
    EXPECT_EQ(set->getTexture(4), own);
    EXPECT_EQ(set->getSampler(4), point);
    EXPECT_EQ(set->getSampler(5), device.getSampler(gfx::SamplerInfo{}));
    EXPECT_EQ(set->getBuffer(6), defaults->getBuffer());
    EXPECT_NE(set->getBuffer(0), nullptr);

    std::vector<float> expected(21, 0.0F);
    expected[0] = 1, expected[1] = 2, expected[2] = 3, expected[3] = 4;
    // The matrix fills floats 4 to 19, and its diagonal lies five apart: 4, 9, 14 and 19.
    for (int i = 0; i != 4; ++i) expected[4 + i * 5] = 1.0F; // the identity
    std::vector<float> written(21);
    const auto& bytes = commandBuffer().lastUpdate;
    ASSERT_EQ(bytes.size(), 84U);
    // Only the first 80 bytes are compared as floats. The last member is half data and half
    // padding, so it is checked byte by byte below.
    std::memcpy(written.data(), bytes.data(), 80);
    EXPECT_EQ(std::vector<float>(written.begin(), written.begin() + 20),
              std::vector<float>(expected.begin(), expected.begin() + 20));
    EXPECT_EQ(bytes[80], 0x7F);
    EXPECT_EQ(bytes[81], 0x7F);
    EXPECT_EQ(bytes[82], 0);
}

// A compute pass binds its set at index 0; every frame takes fresh sets from the pools, and a
// repeated frame makes no new ones.
TEST_F(PassSetsTest, ComputePassBindsItsSetAtZeroFreshEachFrame) {
    // The pass has no data and declares no resources, yet its set is still built: the whole
    // 84-byte block is written from defaults.
    addPassVertexInOrder("cs", "forward", ComputePass{}, kNullVertex, pipe->renderGraph());
    std::vector<const gfx::DescriptorSet*> bound;
    uint32_t createdSets = 0;
    for (int frame = 0; frame != 2; ++frame) {
        commandBuffer().commands.clear();
        commandBuffer().setBinds.clear();
        pipe->render({});
        EXPECT_EQ(commandBuffer().commands, (Commands{"begin subpass=0", "updateBuffer 84",
                                                      "bindDescriptorSet set=0", "end"}));
        ASSERT_EQ(commandBuffer().setBinds.size(), 1U);
        bound.push_back(commandBuffer().setBinds[0].set);
        // Counted after the first frame, when the pools have made what this pass needs. An equal
        // count after the second frame shows that its set came from the pools and was not newly
        // created.
        if (frame == 0) createdSets = device.createdCount(gfx::ObjectType::DESCRIPTOR_SET);
    }
    EXPECT_EQ(device.createdCount(gfx::ObjectType::DESCRIPTOR_SET), createdSets);
}

} // namespace
} // namespace ks::render
