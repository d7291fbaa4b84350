/*
 * Works on a ResourceGraph directly and checks when materialize makes, keeps or replaces the
 * device objects behind its vertices, and when releaseIdle lets them go. The path runs from a
 * ResourceDesc through its flags and sizes to the buffer or texture that bufferOf and textureOf
 * return, while the recording device counts what was created. Fence values tie the steps together:
 * materialize stamps a record with nextFenceValue, and a later release compares that stamp with
 * the frame's. Render passes are cached by texture, so releases and swapchain changes have to
 * clear them too. Further tests cover the recycling of finished fences and the name lookups of the
 * rendering module.
 */
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace render_resources_test {
namespace {

using gfx::Format;
using gfx::ObjectType;

ksstd::pmr::string str(const char* s) { return ksstd::pmr::string(s); }

// Describes a 2D texture with one layer, one mip and one sample. Dimension and view type belong
// together, 2 and 1 here, so a test that changes the shape has to set both, as the volume below
// does with 3 and 2.
ResourceDesc texture(uint32_t width, uint32_t height, Format format, uint32_t flags) {
    ResourceDesc desc;
    desc.dimension = 2;
    desc.width = width;
    desc.height = height;
    desc.depthOrArraySize = 1;
    desc.mipLevels = 1;
    desc.format = format;
    desc.sampleCount = 1;
    desc.flags = flags;
    desc.viewType = 1;
    return desc;
}

// A buffer's size in bytes goes into the width; the other fields keep the defaults of
// ResourceDesc.
ResourceDesc buffer(uint32_t size, uint32_t flags) {
    ResourceDesc desc;
    desc.width = size;
    desc.flags = flags;
    return desc;
}

class RenderResourcesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device.initialize(gfx::DeviceInfo())); }
    void TearDown() override {
        // The graph holds objects made by the device, so it has to go first. This is why it is
        // held by pointer and not as a plain member.
        graph.reset();
        device.destroy();
    }

    // Tests read this before and after a step and compare, since objects from the preparation are
    // counted as well.
    uint32_t created(ObjectType type) const { return device.createdCount(type); }

    // A cached pass whose framebuffer draws into the texture.
    void cachePassOver(gfx::Texture* tex, uint64_t key) {
        // Different keys give separate entries even over the same texture, which the swapchain
        // test uses to plant two passes.
        RasterPass pass;
        pass.width = static_cast<uint32_t>(key); // the size is part of the cache key
        gfx::FramebufferInfo info;
        info.colorTextures.push_back(tex);
        RenderPassCacheEntry entry;
        entry.framebuffer = device.createFramebuffer(info);
        graph->renderPasses.emplace(std::move(pass), std::move(entry));
    }

    // One executed frame's part of the resource lifetime: the counter advances, the frame
    // uses its resources, the idle ones go at its end.
    void frame(const std::vector<uint32_t>& used) {
        // The stamp is the value before the increment, while materialize below sees the one after
        // it. With a counter of 5, the stamp is 5 and the used records get 6. Releasing up to 5
        // then takes the records last used in an earlier frame and spares those of this one.
        const auto stamp = graph->nextFenceValue++;
        for (const auto v : used) graph->materialize(&device, v);
        graph->releaseIdle(stamp);
    }

    gfx::test::RecordingDevice device;
    std::unique_ptr<ResourceGraph> graph = std::make_unique<ResourceGraph>();
};

TEST_F(RenderResourcesTest, BufferUsageFromResourceFlags) {
    struct Case {
        uint32_t flags, usage;
    };
    // The usage 0x3 is present in each row, and the flags 0x1, 0x4 and 0x2 add 0x10, 0x20 and
    // 0x40. So 0x7 gives 0x3 + 0x70 = 0x73, 0x8 adds nothing, and 0x304 counts for its 0x4 alone
    // and gives 0x23.
    const std::vector<Case> cases{{0x0, 0x3},  {0x1, 0x13}, {0x4, 0x23},  {0x2, 0x43},
                                  {0x7, 0x73}, {0x8, 0x3},  {0x304, 0x23}};
    for (const auto& c : cases) {
        // The flags are part of the name, which gives each row a vertex of its own in the shared
        // graph.
        const auto v =
            graph->addVertex("b" + std::to_string(c.flags), buffer(40, c.flags), 0, OwnedBuffer{});
        graph->materialize(&device, v);
        auto* b = graph->bufferOf(v);
        ASSERT_NE(b, nullptr) << c.flags;
        EXPECT_EQ(static_cast<uint32_t>(b->getUsage()), c.usage) << std::hex << c.flags;
        EXPECT_EQ(b->getMemUsage(), gfx::MemoryUsageBit::DEVICE);
        EXPECT_EQ(b->getSize(), 40U);
        EXPECT_EQ(b->getStride(), 1U);
        EXPECT_FALSE(graph->isTextureResource(v));
        EXPECT_EQ(graph->textureOf(v), nullptr);
    }
}

TEST_F(RenderResourcesTest, TextureUsageAndShapeFromTheDescription) {
    struct Case {
        uint32_t flags, usage;
    };
    // The first four rows map single bits, 0x100 to 0x1, 0x200 to 0x2, 0x8 to 0x4 and 0x4 to 0x8,
    // and the bits in 0xF0 pass unchanged. The last two combine them: 0x358 becomes 0x1 + 0x2 +
    // 0x4 + 0x50 = 0x57, and 0x38C becomes 0x1 + 0x2 + 0x4 + 0x8 + 0x80 = 0x8F.
    const std::vector<Case> cases{{0x100, 0x1}, {0x200, 0x2}, {0x8, 0x4},    {0x4, 0x8},
                                  {0xF0, 0xF0}, {0x3, 0x0},   {0x358, 0x57}, {0x38C, 0x8F}};
    for (const auto& c : cases) {
        const auto v = graph->addVertex("t" + std::to_string(c.flags),
                                        texture(8, 4, Format::RGBA8, c.flags), 0, OwnedTexture{});
        graph->materialize(&device, v);
        auto* t = graph->textureOf(v);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(t->getInfo().usage), c.usage) << std::hex << c.flags;
    }
    auto desc = texture(4, 4, Format::R8, 0x8);
    desc.dimension = 3;
    desc.viewType = 2;
    desc.depthOrArraySize = 5;
    desc.mipLevels = 3;
    desc.textureFlags = 0x10;
    const auto volume = graph->addVertex("volume", desc, 0, OwnedTexture{});
    // Dimension and view type are all that changes between the two vertices. The same
    // depthOrArraySize of 5 must therefore come out as depth 5 with one layer for the volume, and
    // as five layers of depth 1 for the array.
    desc.dimension = 2;
    desc.viewType = 5;
    const auto layers = graph->addVertex("layers", desc, 0, OwnedTexture{});
    graph->materialize(&device, volume);
    graph->materialize(&device, layers);
    const auto& vi = graph->textureOf(volume)->getInfo();
    EXPECT_EQ(vi.type, gfx::TextureType::TEX3D);
    EXPECT_EQ(vi.layerCount, 1U);
    EXPECT_EQ(vi.depth, 5U);
    EXPECT_EQ(vi.levelCount, 3U);
    EXPECT_EQ(vi.flags, gfx::TextureFlagBit::LAZILY_ALLOCATED);
    const auto& li = graph->textureOf(layers)->getInfo();
    EXPECT_EQ(li.type, gfx::TextureType::TEX2D_ARRAY);
    EXPECT_EQ(li.layerCount, 5U);
    EXPECT_EQ(li.depth, 1U);
}

TEST_F(RenderResourcesTest, TextureRecreatedOnlyOnSizeOrFormatWithItsPlaneViews) {
    const auto ds =
        graph->addVertex("ds", texture(8, 8, Format::DEPTH_STENCIL, 0x368), 0, OwnedTexture{});
    const auto depth = addDepthStencilPlaneViews(ds, *graph);
    // The helper returns the id of the depth view, and the stencil view is added right after it.
    const auto stencil = depth + 1;
    // Set by hand so the stamp can be recognized: it is expected in the root's fenceValue as 5
    // here and as 6 after the second call.
    graph->nextFenceValue = 5;
    graph->materialize(&device, depth); // the view materializes its root first
    auto* first = graph->textureOf(ds);
    ASSERT_NE(first, nullptr);
    auto* depthView = graph->textureOf(depth);
    ASSERT_NE(depthView, nullptr);
    EXPECT_EQ(depthView->getViewInfo().texture, first);
    EXPECT_EQ(depthView->getViewInfo().basePlane, 0U);
    EXPECT_EQ(graph->get<OwnedTexture>(ds).fenceValue, 5U);
    cachePassOver(first, 1);

    // Mips and samples are not compared; every call stamps.
    graph->descs[ds].mipLevels = 4;
    graph->descs[ds].sampleCount = 4;
    graph->nextFenceValue = 6;
    const auto textures = created(ObjectType::TEXTURE);
    graph->materialize(&device, ds);
    EXPECT_EQ(graph->textureOf(ds), first);
    EXPECT_EQ(created(ObjectType::TEXTURE), textures);
    EXPECT_EQ(graph->get<OwnedTexture>(ds).fenceValue, 6U);

    struct Change {
        const char* what;
        uint32_t width, height;
        Format format;
    };
    // Each row changes one property against the state before it: 8 by 8 becomes 16 by 8, then 16
    // by 4, then the format changes. A property that materialize failed to compare would show up
    // in its own row.
    for (const auto& c : std::vector<Change>{{"width", 16, 8, Format::DEPTH_STENCIL},
                                             {"height", 16, 4, Format::DEPTH_STENCIL},
                                             {"format", 16, 4, Format::DEPTH}}) {
        auto* before = graph->textureOf(ds);
        graph->descs[ds].width = c.width;
        graph->descs[ds].height = c.height;
        graph->descs[ds].format = c.format;
        // The root alone is materialized, yet both views must follow. If re-creating the texture
        // did not renew them, they would still refer to the one it replaced.
        graph->materialize(&device, ds);
        auto* after = graph->textureOf(ds);
        EXPECT_NE(after, before) << c.what;
        EXPECT_EQ(after->getWidth(), c.width) << c.what;
        EXPECT_EQ(after->getFormat(), c.format) << c.what;
        // Both plane views now stand on the new texture.
        EXPECT_EQ(graph->textureOf(depth)->getViewInfo().texture, after) << c.what;
        EXPECT_EQ(graph->textureOf(stencil)->getViewInfo().texture, after) << c.what;
        EXPECT_EQ(graph->textureOf(stencil)->getViewInfo().basePlane, 1U) << c.what;
    }
    // Re-creating does not touch the cache.
    EXPECT_EQ(graph->renderPasses.size(), 1U);
}

// Uploads are sized by the description: a buffer that kept its first size would be overrun.
TEST_F(RenderResourcesTest, GrownBufferIsRecreated) {
    const auto v = graph->addVertex("b", buffer(64, 0x1), 0, OwnedBuffer{});
    graph->materialize(&device, v);
    auto* first = graph->bufferOf(v);
    // With the width unchanged the buffer must be kept, or each use would create another.
    graph->materialize(&device, v);
    EXPECT_EQ(graph->bufferOf(v), first);
    graph->descs[v].width = 256;
    graph->materialize(&device, v);
    ASSERT_NE(graph->bufferOf(v), nullptr);
    // The size is the reliable sign of a new buffer, since it may be placed at the address of the
    // one just freed.
    EXPECT_EQ(graph->bufferOf(v)->getSize(), 256U);
}

TEST_F(RenderResourcesTest, IdleResourcesReleasedAfterTheFirstFrameWithoutThem) {
    struct Case {
        uint32_t traits, stateAfter;
    };
    // stateAfter is what the state, set to 7 beforehand, reads at the end. A released texture with
    // traits 1 keeps its 7, and with 2, 3 or 4 it goes back to 0. The texture of the first row is
    // used in both frames, so it is not released at all.
    const std::vector<Case> cases{{0, 7}, {1, 7}, {2, 0}, {3, 0}, {4, 0}};
    std::vector<uint32_t> textures;
    for (const auto& c : cases) {
        textures.push_back(graph->addVertex("t" + std::to_string(c.traits),
                                            texture(4, 4, Format::RGBA8, 0x10), c.traits,
                                            OwnedTexture{}));
    }
    // The traits of 2 would reset the state of a released texture, so the 7 expected for this
    // vertex at the end is down to its being a buffer.
    const auto b = graph->addVertex("b", buffer(16, 0), 2, OwnedBuffer{});
    const auto ds =
        graph->addVertex("ds", texture(4, 4, Format::DEPTH_STENCIL, 0x368), 0, OwnedTexture{});
    const auto depth = addDepthStencilPlaneViews(ds, *graph);
    for (auto& state : graph->states) state = 7;

    std::vector<uint32_t> all = textures;
    all.push_back(b);
    // Using the depth view materializes ds as well, so ds needs no entry of its own in the list.
    all.push_back(depth);
    frame(all); // frame N uses everything
    for (const auto v : all) {
        EXPECT_TRUE(graph->textureOf(v) != nullptr || graph->bufferOf(v) != nullptr) << v;
    }
    // One pass draws into a texture that stays in use and the other into one about to fall idle,
    // so a single pass should be left after the next frame.
    cachePassOver(graph->textureOf(textures[0]), 1);
    cachePassOver(graph->textureOf(ds), 2);
    auto* view = graph->textureOf(depth);

    frame({textures[0]}); // frame N+1 uses one texture only
    EXPECT_NE(graph->textureOf(textures[0]), nullptr);
    EXPECT_EQ(graph->states[textures[0]], 7U);
    for (size_t i = 1; i != cases.size(); ++i) {
        EXPECT_EQ(graph->textureOf(textures[i]), nullptr) << cases[i].traits;
        EXPECT_EQ(graph->states[textures[i]], cases[i].stateAfter) << cases[i].traits;
    }
    EXPECT_EQ(graph->bufferOf(b), nullptr);
    EXPECT_EQ(graph->states[b], 7U); // a buffer's state is left alone
    EXPECT_EQ(graph->textureOf(ds), nullptr);
    EXPECT_EQ(graph->textureOf(depth), view);  // plane views are not released
    EXPECT_EQ(graph->renderPasses.size(), 1U); // the released depth-stencil's pass went

    // The next use makes it again, at its current size.
    graph->descs[b].width = 32;
    frame({b});
    EXPECT_EQ(graph->bufferOf(b)->getSize(), 32U);
}

TEST_F(RenderResourcesTest, SwapchainGenerationChangeEmptiesTheCacheOnlyThen) {
    gfx::Swapchain* swapchain =
        device.createSwapchain(gfx::SwapchainInfo{0, nullptr, gfx::VsyncMode::ON, 8, 8});
    // The fixture does not own this swapchain, so the test does. It is destroyed by hand at the
    // end, while the device still exists, and deleted when this pointer goes out of scope.
    std::unique_ptr<gfx::Swapchain> owner(swapchain);
    WindowTarget target;
    target.swapchain = swapchain;
    // The record starts level with the swapchain, so the first check finds no change and leaves
    // both passes in the cache.
    target.generation = static_cast<int32_t>(swapchain->getGeneration());
    target.texture = swapchain->getColorTexture();
    graph->addVertex("window", texture(8, 8, Format::BGRA8, 0x358), 4, std::move(target));
    // A window target with no swapchain set, as an offscreen window has; the check has to pass
    // over it.
    graph->addVertex("other", texture(8, 8, Format::BGRA8, 0x358), 3, WindowTarget{});
    cachePassOver(swapchain->getColorTexture(), 1);
    cachePassOver(swapchain->getColorTexture(), 2);

    graph->checkSwapchains();
    EXPECT_EQ(graph->renderPasses.size(), 2U);

    swapchain->resize(16, 16, gfx::SurfaceTransform::IDENTITY);
    graph->checkSwapchains();
    EXPECT_TRUE(graph->renderPasses.empty());
    // The check must also store the new generation. Otherwise the next one would see the same
    // difference again and empty the cache a second time, taking the pass planted below with it.
    EXPECT_EQ(graph->get<WindowTarget>(0).generation,
              static_cast<int32_t>(swapchain->getGeneration()));

    cachePassOver(swapchain->getColorTexture(), 3);
    graph->checkSwapchains();
    EXPECT_EQ(graph->renderPasses.size(), 1U);
    owner->destroy();
}

TEST_F(RenderResourcesTest, DropRenderPassesUsingMatchesColourAndDepthStencil) {
    gfx::TextureInfo info;
    info.width = 4;
    info.height = 4;
    IntrusivePtr<gfx::Texture> a(device.createTexture(info));
    IntrusivePtr<gfx::Texture> b(device.createTexture(info));
    IntrusivePtr<gfx::Texture> c(device.createTexture(info));
    cachePassOver(a.get(), 1);
    RasterPass pass;
    pass.width = 2;
    gfx::FramebufferInfo fb;
    fb.colorTextures = {c.get()};
    // b is attached as depth-stencil and c as colour, so the later drop by b succeeds only if
    // depth-stencil attachments are searched too.
    fb.depthStencilTexture = b.get();
    RenderPassCacheEntry entry;
    entry.framebuffer = device.createFramebuffer(fb);
    graph->renderPasses.emplace(std::move(pass), std::move(entry));

    // Null has to match nothing. The first pass has no depth-stencil texture, so comparing its
    // attachments with null directly would drop it.
    graph->dropRenderPassesUsing(nullptr);
    EXPECT_EQ(graph->renderPasses.size(), 2U);
    graph->dropRenderPassesUsing(b.get());
    EXPECT_EQ(graph->renderPasses.size(), 1U);
    graph->dropRenderPassesUsing(a.get());
    EXPECT_TRUE(graph->renderPasses.empty());
}

TEST_F(RenderResourcesTest, WhatStandsBehindEachKind) {
    gfx::TextureInfo info;
    info.width = 2;
    info.height = 2;
    IntrusivePtr<gfx::Texture> supplied(device.createTexture(info));
    gfx::BufferInfo bufferInfo;
    bufferInfo.size = 4;
    IntrusivePtr<gfx::Buffer> suppliedBuffer(device.createBuffer(bufferInfo));
    gfx::FramebufferInfo fbInfo;
    fbInfo.colorTextures = {supplied.get()};
    IntrusivePtr<gfx::Framebuffer> framebuffer(device.createFramebuffer(fbInfo));

    const auto managed =
        graph->addVertex("managed", texture(2, 2, Format::RGBA8, 0), 0, ManagedResource{});
    const auto sb = graph->addVertex("sb", buffer(4, 0), 3, SuppliedBuffer{suppliedBuffer, 0});
    const auto st =
        graph->addVertex("st", texture(2, 2, Format::RGBA8, 0), 3, SuppliedTexture{supplied, 0});
    const auto fb =
        graph->addVertex("fb", texture(2, 2, Format::RGBA8, 0), 3, FramebufferTarget{framebuffer});
    const auto fv = graph->addVertex("fv", texture(2, 2, Format::RGBA8, 0), 3, FormatView{}, st);
    // The executor reads the supplied texture itself: textureOf gives the same one.
    EXPECT_EQ(graph->textureOf(st), supplied.get());
    // bufferOf does not look into a SuppliedBuffer and gives null although one is set; its buffer
    // has to be read from the record itself.
    EXPECT_EQ(graph->bufferOf(sb), nullptr);
    EXPECT_EQ(graph->textureOf(sb), nullptr);
    // A framebuffer target answers with the colour texture of its framebuffer.
    EXPECT_EQ(graph->textureOf(fb), supplied.get());
    EXPECT_EQ(graph->textureOf(managed), nullptr);
    EXPECT_EQ(graph->textureOf(fv), nullptr);
    // A true answer does not promise a texture: managed, sb and fv all count as texture resources
    // while textureOf returns null for them. Code that uses the pointer still has to test it.
    for (const auto v : {managed, sb, st, fb, fv}) EXPECT_TRUE(graph->isTextureResource(v)) << v;
    EXPECT_TRUE(isResourceViewVertex(*graph, fv));
    EXPECT_FALSE(isResourceViewVertex(*graph, st));
    // Nothing is made for the supplied kinds.
    const auto before = created(ObjectType::TEXTURE) + created(ObjectType::BUFFER);
    for (const auto v : {managed, sb, st, fb, fv}) graph->materialize(&device, v);
    EXPECT_EQ(created(ObjectType::TEXTURE) + created(ObjectType::BUFFER), before);
}

TEST_F(RenderResourcesTest, PlaneViewRangeAccumulatesUpToTheRoot) {
    const auto root =
        graph->addVertex("root", texture(8, 8, Format::DEPTH_STENCIL, 0), 0, OwnedTexture{});
    PlaneView outer;
    outer.format = static_cast<uint32_t>(Format::DEPTH_STENCIL);
    outer.firstMip = 1;
    outer.mipCount = 3;
    outer.firstSlice = 2;
    outer.sliceCount = 4;
    outer.firstPlane = 1;
    outer.planeCount = 1;
    const auto mid = graph->addVertex("mid", graph->descs[root], 0, outer, root);
    // Starts as a copy, so the first mip of 1 and the first slice of 2 are carried over; the
    // fields set below are the ones that differ.
    PlaneView inner = outer;
    inner.format = static_cast<uint32_t>(Format::DEPTH);
    inner.mipCount = 1;
    inner.sliceCount = 2;
    inner.firstPlane = 0;
    const auto leaf = graph->addVertex("leaf", graph->descs[root], 0, inner, mid);
    // Offsets add up from the leaf to the root: first mip 1 + 1 = 2, first slice 2 + 2 = 4, first
    // plane 0 + 1 = 1. Counts and format are the leaf's own, so one mip, two slices and DEPTH,
    // whatever the view between them says.
    const auto range = planeViewRange(*graph, leaf);
    EXPECT_EQ(range.root, root);
    EXPECT_EQ(range.firstMip, 2U);
    EXPECT_EQ(range.firstSlice, 4U);
    EXPECT_EQ(range.firstPlane, 1U);
    EXPECT_EQ(range.mipCount, 1U);
    EXPECT_EQ(range.sliceCount, 2U);
    EXPECT_EQ(range.format, static_cast<uint32_t>(Format::DEPTH));

    const auto fmt = graph->addVertex("fmt", graph->descs[root], 0, FormatView{}, root);
    const auto onFormat = graph->addVertex("onFormat", graph->descs[root], 0, inner, fmt);
    // The chain of plane views is broken by a format view here, and the range is refused with an
    // exception instead of being worked out past it.
    EXPECT_ANY_THROW(planeViewRange(*graph, onFormat));

    // A view with no resource under it is left without a texture.
    const auto orphan = graph->addVertex("orphan", graph->descs[root], 0, inner);
    graph->materialize(&device, orphan);
    EXPECT_EQ(graph->textureOf(orphan), nullptr);
}

TEST_F(RenderResourcesTest, RecycleFinishedErasesUpToTheFenceAndRecyclesEveryPool) {
    // A local, so the context and the buffers in its pools are gone before TearDown destroys the
    // device.
    PipelineContext context(nullptr, {});
    // The gaps between the keys leave room for limits below them, on one of them and above them
    // all.
    for (const uint64_t key : {3, 5, 9}) context.fenceGroups.try_emplace(key);
    auto& node = context.layoutResources.emplace_back();
    auto& block = node.findOrAddBlock(1);
    block.setup(&device, 16, false);
    gfx::Buffer* used = block.pool.acquire();

    context.recycleFinished(2); // below every key: nothing erased, pools still recycled
    EXPECT_EQ(context.fenceGroups.size(), 3U);
    const auto buffers = created(ObjectType::BUFFER);
    // The pool hands out the first buffer again, and the unchanged count confirms that none was
    // created for it.
    EXPECT_EQ(block.pool.acquire(), used);
    EXPECT_EQ(created(ObjectType::BUFFER), buffers);

    // The limit itself is included: 5 erases the keys 3 and 5 and leaves 9.
    context.recycleFinished(5);
    ASSERT_EQ(context.fenceGroups.size(), 1U);
    EXPECT_EQ(context.fenceGroups.begin()->first, 9U);
    context.recycleFinished(100);
    EXPECT_TRUE(context.fenceGroups.empty());
}

class RenderingModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = std::make_shared<NativeProgramLibrary>();
        auto& g = library->layoutGraph;
        // Builds two paths, forward/opaque and deferred/gbuffer/lit. The last argument is the
        // parent, and kNullVertex makes a stage a root. The second path has a stage inside a
        // stage, which the subpass lookup needs.
        forward = g.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
        opaque = g.addPhase(str("opaque"), 0, {}, LayoutPhase{}, forward);
        deferred = g.addStage(str("deferred"), 0, {}, LayoutStage{}, kNullVertex);
        gbuffer = g.addStage(str("gbuffer"), 0, {}, LayoutStage{}, deferred);
        lit = g.addPhase(str("lit"), 0, {}, LayoutPhase{}, gbuffer);
        module = std::make_unique<NativeRenderingModule>(library);
    }
    std::shared_ptr<NativeProgramLibrary> library;
    std::unique_ptr<NativeRenderingModule> module;
    uint32_t forward{}, opaque{}, deferred{}, gbuffer{}, lit{};
};

TEST_F(RenderingModuleTest, LookupsFollowTheLayoutPaths) {
    // Each lookup covers one step of a path and starts from the id found by the step before, so
    // lit is reached from deferred by way of gbuffer.
    EXPECT_EQ(module->getPassID("forward"), forward);
    EXPECT_EQ(module->getPassID("deferred"), deferred);
    EXPECT_EQ(module->getPhaseID(forward, "opaque"), opaque);
    EXPECT_EQ(module->getSubpassID(deferred, "gbuffer"), gbuffer);
    EXPECT_EQ(module->getPhaseID(gbuffer, "lit"), lit);

    struct Miss {
        const char* what;
        uint32_t id;
    };
    // opaque and gbuffer do exist, but under other parents, so these misses show that the place in
    // the tree counts and not the name alone. The id 999 lies beyond the five vertices and has to
    // be refused before it is used as an index.
    const std::vector<Miss> misses{
        {"absent pass", module->getPassID("shadow")},
        {"phase below the root", module->getPassID("opaque")},
        {"phase of another stage", module->getPhaseID(deferred, "opaque")},
        {"absent subpass", module->getSubpassID(forward, "gbuffer")},
        {"start id out of range", module->getPhaseID(999, "lit")},
        {"empty name", module->getPassID("")},
    };
    for (const auto& m : misses) EXPECT_EQ(m.id, 0xFFFFFFFFU) << m.what;
    // A failed lookup must not add what it was asked for: SetUp made five vertices and five
    // remain.
    EXPECT_EQ(library->layoutGraph.numVertices(), 5U);
}

} // namespace

} // namespace render_resources_test

} // namespace ks::render
