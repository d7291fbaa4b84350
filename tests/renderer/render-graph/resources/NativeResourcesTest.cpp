/*
 * Checks how named resources are declared, updated and looked up through a NativePipeline, by
 * calling its add and update methods and then reading the records of its resource graph. A test
 * usually declares a resource, keeps the vertex id it gets back, and reads descs, traits,
 * samplerInfo and vertices under that id. The device, pipeline, windows and swapchains are shared
 * through the fixture, whose teardown has to run from the pipeline down to the device. Cached
 * render passes serve as a probe: a test plants one over a texture and then looks whether an
 * update dropped it or left it.
 */
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"
#include "kestrel/renderer/render-graph/resources/CustomResourceContext.h"
#include "kestrel/scene/Model.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/scene/RenderWindow.h"

#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/support/CountingMemoryResource.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ks::render {
namespace {

using gfx::Format;
using gfx::TextureType;

// Expected values of a vertex's tag, which tells what kind of record stands behind it. They are
// compared as plain numbers, so renumbering the kinds makes these tests fail until the constants
// follow.
constexpr uint32_t kOwnedBuffer = 2;
constexpr uint32_t kOwnedTexture = 3;
constexpr uint32_t kSuppliedBuffer = 4;
constexpr uint32_t kSuppliedTexture = 5;
constexpr uint32_t kWindowTarget = 7;
constexpr uint32_t kPlaneView = 9;

// A swapchain that makes new textures whenever it is resized, as real backends do.
class ReplacingSwapchain final : public gfx::Swapchain {
protected:
    // Both textures are made during initialize, so makeSwapchain returns a swapchain whose
    // textures can be read at once.
    void doInit(const gfx::SwapchainInfo& info) override { makeTextures(info.width, info.height); }
    // TearDown reaches this through destroy, at a time when the windows are gone and the device
    // still exists.
    void doDestroy() override {
        _colorTexture = nullptr;
        _depthStencilTexture = nullptr;
    }
    void doResize(uint32_t width, uint32_t height, gfx::SurfaceTransform /*t*/) override {
        // The generation has to change together with the textures: it is the number by which
        // checkSwapchains notices that the pointers it recorded are out of date.
        ++_generation;
        makeTextures(width, height);
    }
    void doDestroySurface() override {}
    void doCreateSurface(void* /*handle*/) override {}

private:
    // Replaces both members with new objects, so a pointer taken before a resize no longer names a
    // texture of this swapchain. That lets a test tell a record that followed the swapchain from
    // one that kept its old pointer.
    void makeTextures(uint32_t width, uint32_t height) {
        _colorTexture = new gfx::test::RecordingTexture();
        _depthStencilTexture = new gfx::test::RecordingTexture();
        gfx::SwapchainTextureInfo info{this, Format::BGRA8, width, height};
        _colorTexture->initialize(info);
        // The same info serves for both textures; size and swapchain stay and the format alone is
        // switched before the second initialize.
        info.format = Format::DEPTH_STENCIL;
        _depthStencilTexture->initialize(info);
    }
};

// Makes custom resources on a plain device and notes the type string of each request. The length
// of types is thus the number of objects asked for, and its order is the order of the calls, which
// is how a test sees that a repeated declaration made nothing new.
class CountingContext final : public CustomBehavior, public CustomResourceContext {
public:
    explicit CountingContext(gfx::Device* d) : device(d) {}
    gfx::Buffer* createCustomBuffer(const std::string& type, const gfx::BufferInfo& info) override {
        types.push_back(type);
        return device->createBuffer(info);
    }
    gfx::Texture* createCustomTexture(const std::string& type,
                                      const gfx::TextureInfo& info) override {
        types.push_back(type);
        return device->createTexture(info);
    }
    // Not owned: the device must outlive the calls to the two create methods.
    gfx::Device* device;
    std::vector<std::string> types;
};

// Holds what a pipeline needs to run without a real graphics backend. Windows and swapchains made
// by the helpers are owned by the fixture, so tests work with borrowed raw pointers and leave the
// clean-up to TearDown.
class NativeResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failure here returns from SetUp with pipe still null. The test body is then skipped,
        // but TearDown runs all the same, and resetting a null pipe does nothing.
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        pipe = std::make_unique<NativePipeline>(&resource);
        pipe->useProgramLibrary(&library);
    }
    void TearDown() override {
        // The order matters. The pipeline goes first because its graph has records that point to
        // window and swapchain textures, then the windows that refer to swapchains, then the
        // swapchains. The device comes last because buffers, textures and framebuffers were made
        // from it.
        pipe.reset();
        windows.clear();
        for (auto& swapchain : swapchains) swapchain->destroy();
        swapchains.clear();
        device.destroy();
    }

    // Builds a window with no swapchain, whose framebuffer has one colour texture of the given
    // format and a depth-stencil. With withColor false no colour attachment is listed, which
    // produces the window that addRenderWindow refuses. The result is borrowed; the windows list
    // keeps the reference.
    scene::RenderWindow* offscreenWindow(uint32_t width, uint32_t height, Format color,
                                         bool withColor = true) {
        scene::IRenderWindowInfo info;
        info.width = width;
        info.height = height;
        if (withColor) {
            gfx::ColorAttachment attachment;
            attachment.format = color;
            info.renderPassInfo.colorAttachments.push_back(attachment);
        }
        info.renderPassInfo.depthStencilAttachment.format = Format::DEPTH_STENCIL;
        windows.emplace_back(new scene::RenderWindow());
        windows.back()->initialize(&device, info);
        return windows.back().get();
    }
    // Takes the window's size from the swapchain, which must therefore be initialized already. The
    // two attachment formats match those that ReplacingSwapchain gives its textures, BGRA8 and
    // DEPTH_STENCIL.
    scene::RenderWindow* swapchainWindow(gfx::Swapchain* swapchain) {
        scene::IRenderWindowInfo info;
        info.width = swapchain->getWidth();
        info.height = swapchain->getHeight();
        info.swapchain = swapchain;
        gfx::ColorAttachment attachment;
        attachment.format = Format::BGRA8;
        info.renderPassInfo.colorAttachments.push_back(attachment);
        info.renderPassInfo.depthStencilAttachment.format = Format::DEPTH_STENCIL;
        windows.emplace_back(new scene::RenderWindow());
        windows.back()->initialize(&device, info);
        return windows.back().get();
    }
    ReplacingSwapchain* makeSwapchain(uint32_t width, uint32_t height) {
        // Held by unique_ptr, so the pointer returned below stays valid when a later call makes
        // the vector grow.
        swapchains.push_back(std::make_unique<ReplacingSwapchain>());
        gfx::SwapchainInfo info;
        info.width = width;
        info.height = height;
        swapchains.back()->initialize(info);
        return swapchains.back().get();
    }
    // Caches a render pass whose framebuffer draws into the texture; returns its key's hash.
    void cachePassOver(gfx::Texture* texture, uint64_t key) {
        // The entry is planted by hand, without drawing. The key is narrowed to 32 bits and
        // becomes the width, so passes that should exist side by side need different keys: 1, 2
        // and 3 give three entries of width 1, 2 and 3.
        RasterPass pass;
        pass.width = static_cast<uint32_t>(key); // the size is part of the cache key
        gfx::FramebufferInfo info;
        info.colorTextures.push_back(texture);
        RenderPassCacheEntry entry;
        entry.framebuffer = device.createFramebuffer(info);
        pipe->resourceGraph().renderPasses.emplace(std::move(pass), std::move(entry));
    }

    ResourceGraph& graph() { return pipe->resourceGraph(); }

    gfx::test::RecordingDevice device;
    NativeProgramLibrary library;
    kstest::CountingMemoryResource resource;
    // Declared after the device, the library and the memory resource it points to. Members are
    // destroyed in reverse order, so it would go before them even without the reset in TearDown.
    std::unique_ptr<NativePipeline> pipe;
    std::vector<std::unique_ptr<ReplacingSwapchain>> swapchains;
    std::vector<IntrusivePtr<scene::RenderWindow>> windows;
};

TEST(ResourceConversions, TextureTypeAndDimension) {
    // Pairs of a texture type's number and the expected dimension. Several types share a
    // dimension: 1, 3, 5 and 9 all give 2, so the mapping cannot be turned round without more
    // information.
    const std::vector<std::pair<uint32_t, uint32_t>> typeToDimension{{0, 1}, {1, 2}, {2, 3}, {3, 2},
                                                                     {4, 1}, {5, 2}, {9, 2}};
    for (const auto& [type, dimension] : typeToDimension) {
        EXPECT_EQ(dimensionOfTextureType(static_cast<TextureType>(type)), dimension) << type;
    }
    struct Case {
        uint32_t dimension, arraySize, type;
    };
    // The way back also needs the array size: dimension 2 gives type 1 with one layer and type 5
    // with six. Dimension 3 gives type 2 for either size, and the dimensions 0 and 7 end at type
    // 1, for 0 even with an array size of 4.
    const std::vector<Case> dimensionToType{{3, 1, 2}, {3, 6, 2}, {2, 1, 1}, {2, 6, 5},
                                            {1, 1, 0}, {1, 2, 4}, {0, 4, 1}, {7, 1, 1}};
    for (const auto& c : dimensionToType) {
        EXPECT_EQ(static_cast<uint32_t>(textureTypeOfDimension(c.dimension, c.arraySize)), c.type)
            << c.dimension << "/" << c.arraySize;
    }
}

// What each add writes into a new vertex.
// The profiler model is drawn every frame: the pipeline holds it while it is set.
TEST_F(NativeResourcesTest, ThePipelineHoldsItsProfilerModel) {
    // The local pointer is one reference and the pipeline adds the second, so the count goes 1, 2
    // and back to 1. If setProfiler kept its reference when given null, the model would outlive
    // its last user.
    ks::IntrusivePtr<ks::scene::Model> model = new ks::scene::Model();
    pipe->setProfiler(model);
    EXPECT_EQ(pipe->getProfiler(), model.get());
    EXPECT_EQ(model->getRefCount(), 2);
    pipe->setProfiler(nullptr);
    EXPECT_EQ(model->getRefCount(), 1);
}

// Runs one row per way of adding a resource and compares the stored record field by field. The
// rows share one pipeline, so their names must differ: a name already present would lead back to
// its existing vertex.
TEST_F(NativeResourcesTest, NewVertexTable) {
    struct Case {
        const char* name;
        std::function<uint32_t(NativePipeline&)> add;
        // Rows list their values in the order of these fields. For rt that reads as dimension 2,
        // size 64 by 32, one layer, one mip, then the format, one sample, no texture flags, flags
        // 0x358, view type 1, traits 2. The traits repeat the last argument of the add call, in
        // this row 2.
        uint32_t dimension, width, height, depthOrArray, mips;
        Format format;
        uint32_t samples, textureFlags, flags, viewType, traits;
        gfx::Filter filter;
        uint32_t tag;
    };
    // The depth-stencil, storage texture and shading rate rows expect point filtering; the
    // remaining rows, buffers included, expect linear.
    const auto P = gfx::Filter::POINT;
    const auto L = gfx::Filter::LINEAR;
    const std::vector<Case> cases{
        {"rt", [](NativePipeline& p) { return p.addRenderTarget("rt", Format::RGBA8, 64, 32, 2); },
         2, 64, 32, 1, 1, Format::RGBA8, 1, 0, 0x358, 1, 2, L, kOwnedTexture},
        {"rt0",
         [](NativePipeline& p) { return p.addRenderTarget("rt0", Format::UNKNOWN, 4, 4, 0); }, 2, 4,
         4, 1, 1, Format::UNKNOWN, 1, 0, 0x358, 1, 0, L, kOwnedTexture},
        {"ds", [](NativePipeline& p) { return p.addDepthStencil("ds", Format::DEPTH, 16, 8, 0); },
         2, 16, 8, 1, 1, Format::DEPTH, 1, 0x40, 0x368, 1, 0, P, kOwnedTexture},
        {"buf", [](NativePipeline& p) { return p.addBuffer("buf", 256, 0x5, 1); }, 0, 256, 0, 0, 0,
         Format::UNKNOWN, 1, 0, 0x5, 1, 1, L, kOwnedBuffer},
        {"vol",
         [](NativePipeline& p) {
             // Depth is 8 and the array size 1. For a 3D texture the depth is what goes into
             // depthOrArraySize.
             return p.addTexture("vol", TextureType::TEX3D, Format::R32F, 8, 8, 8, 1, 3,
                                 gfx::SampleCount::X1, 0x8, 0);
         },
         3, 8, 8, 8, 3, Format::R32F, 1, 0, 0x8, 2, 0, L, kOwnedTexture},
        {"arr",
         [](NativePipeline& p) {
             // Depth is 4 and the array size 6 here. Since the type is an array, 6 is stored in
             // depthOrArraySize and the depth is dropped, the reverse of the 3D row above.
             return p.addTexture("arr", TextureType::TEX2D_ARRAY, Format::RGBA8, 8, 8, 4, 6, 1,
                                 gfx::SampleCount::X4, 0x10, 1);
         },
         2, 8, 8, 6, 1, Format::RGBA8, 4, 0x10, 0x10, 5, 1, L, kOwnedTexture},
        {"res0",
         [](NativePipeline& p) {
             // Dimension 0 makes a buffer, and of the shape values just the width of 128 is kept.
             // The nines, the format and the four samples are passed to show that they are
             // replaced by zeros, UNKNOWN and one sample. The storage buffer row differs: it keeps
             // its format and has ones in those places.
             return p.addResource("res0", 0, Format::RGBA8, 128, 9, 9, 9, 9, gfx::SampleCount::X4,
                                  0x1, 0);
         },
         0, 128, 0, 0, 0, Format::UNKNOWN, 1, 0, 0x1, 1, 0, L, kOwnedBuffer},
        {"res1",
         [](NativePipeline& p) {
             // Dimension 1 with an array size of 4 gives view type 4, in line with what
             // textureTypeOfDimension returns for dimension 1 and two layers.
             return p.addResource("res1", 1, Format::R8, 32, 1, 1, 4, 1, gfx::SampleCount::X1, 0x8,
                                  5);
         },
         1, 32, 1, 4, 1, Format::R8, 1, 0, 0x8, 4, 5, L, kOwnedTexture},
        {"sb", [](NativePipeline& p) { return p.addStorageBuffer("sb", Format::R32F, 64, 0); }, 0,
         64, 1, 1, 1, Format::R32F, 1, 0, 0x304, 1, 0, L, kOwnedBuffer},
        {"st",
         [](NativePipeline& p) { return p.addStorageTexture("st", Format::RGBA16F, 8, 4, 0); }, 2,
         8, 4, 1, 1, Format::RGBA16F, 1, 0, 0x30C, 1, 0, P, kOwnedTexture},
        {"sr", [](NativePipeline& p) { return p.addShadingRateTexture("sr", 8, 4, 0); }, 2, 8, 4, 1,
         1, Format::R8UI, 1, 0, 0x38C, 1, 0, P, kOwnedTexture},
    };
    for (const auto& c : cases) {
        const auto v = c.add(*pipe);
        // Stops the test on a refused add, because the at lookups below would throw for the null
        // id and hide which row failed.
        ASSERT_NE(v, kNullVertex) << c.name;
        const auto& d = graph().descs.at(v);
        EXPECT_EQ(graph().names.at(v), c.name);
        EXPECT_EQ(d.dimension, c.dimension) << c.name;
        EXPECT_EQ(d.alignment, 0U) << c.name;
        EXPECT_EQ(d.width, c.width) << c.name;
        EXPECT_EQ(d.height, c.height) << c.name;
        EXPECT_EQ(d.depthOrArraySize, c.depthOrArray) << c.name;
        EXPECT_EQ(d.mipLevels, c.mips) << c.name;
        EXPECT_EQ(d.format, c.format) << c.name;
        EXPECT_EQ(d.sampleCount, c.samples) << c.name;
        EXPECT_EQ(d.textureFlags, c.textureFlags) << c.name;
        EXPECT_EQ(d.flags, c.flags) << c.name;
        EXPECT_EQ(d.viewType, c.viewType) << c.name;
        EXPECT_EQ(graph().traits.at(v), c.traits) << c.name;
        const auto& s = graph().samplerInfo.at(v);
        EXPECT_EQ(s.minFilter, c.filter) << c.name;
        EXPECT_EQ(s.magFilter, c.filter) << c.name;
        EXPECT_EQ(s.mipFilter, gfx::Filter::NONE) << c.name;
        EXPECT_EQ(s.cmpFunc, gfx::ComparisonFunc::ALWAYS) << c.name;
        EXPECT_EQ(graph().vertices.at(v).tag, c.tag) << c.name;
        // The second member lists the parent vertices. A resource that stands by itself has none,
        // unlike the plane views checked after the loop.
        EXPECT_TRUE(graph().vertices.at(v).second.empty()) << c.name;
    }
    // The depth-stencil's plane views follow it, under it, with its description.
    const auto ds = graph().findVertex("ds");
    for (const auto* plane : {"ds/depth", "ds/stencil"}) {
        const auto v = graph().findVertex(plane);
        ASSERT_NE(v, kNullVertex) << plane;
        EXPECT_EQ(graph().vertices.at(v).tag, kPlaneView);
        const auto& parents = graph().vertices.at(v).second;
        ASSERT_EQ(parents.size(), 1U);
        EXPECT_EQ(parents.front(), ds);
        EXPECT_EQ(graph().descs.at(v).flags, 0x368U);
        EXPECT_EQ(graph().samplerInfo.at(v).minFilter, gfx::Filter::POINT);
    }
    EXPECT_TRUE(pipe->containsResource("ds/depth"));
    // Names are compared with their case: ds exists, DS does not.
    EXPECT_FALSE(pipe->containsResource("DS"));
}

TEST_F(NativeResourcesTest, RenderWindowWithoutSwapchainDeclaresItsDepthStencilFirst) {
    auto* window = offscreenWindow(20, 10, Format::RGBA16F);
    const auto w = pipe->addRenderWindow("W", Format::RGBA8, 20, 10, window, "D");
    // D and its two plane views are added ahead of the window and take the ids 0 to 2, so the
    // window gets 3.
    EXPECT_EQ(w, 3U);
    EXPECT_EQ(graph().findVertex("D"), 0U);
    EXPECT_EQ(graph().findVertex("D/depth"), 1U);
    EXPECT_EQ(graph().findVertex("D/stencil"), 2U);
    const auto& d = graph().descs.at(w);
    EXPECT_EQ(d.format, Format::RGBA16F); // the framebuffer's, not the argument
    EXPECT_EQ(d.flags, 0x358U);
    // An offscreen window gets traits 3, while a window over a swapchain gets 4 in the next test.
    // D is an ordinary owned texture in this case and has the traits 0.
    EXPECT_EQ(graph().traits.at(w), 3U);
    EXPECT_EQ(graph().vertices.at(w).tag, kWindowTarget);
    EXPECT_EQ(graph().textureOf(w), window->getFramebuffer()->getColorTextures().front());
    EXPECT_EQ(graph().descs.at(0).format, Format::DEPTH_STENCIL);
    EXPECT_EQ(graph().traits.at(0), 0U);
    EXPECT_EQ(graph().vertices.at(0).tag, kOwnedTexture);
    // Declared again: the same id, nothing added.
    EXPECT_EQ(pipe->addRenderWindow("W", Format::RGBA8, 20, 10, window, "D"), w);
    EXPECT_EQ(graph().numVertices(), 4U);
}

TEST_F(NativeResourcesTest, RenderWindowOverASwapchain) {
    auto swapchain = makeSwapchain(16, 16);
    auto* window = swapchainWindow(swapchain);
    // With this switched on, D stands for the swapchain's own depth-stencil texture. Its record is
    // then a window target with traits 4, where the offscreen case has an owned texture.
    pipe->setSwapchainDepthStencil(true);
    const auto w = pipe->addRenderWindow("W", Format::RGBA8, 16, 16, window, "D");
    const auto ds = graph().findVertex("D");
    EXPECT_EQ(graph().traits.at(w), 4U);
    EXPECT_EQ(graph().descs.at(w).sampleCount, 1U);
    EXPECT_EQ(graph().textureOf(w), swapchain->getColorTexture());
    EXPECT_EQ(graph().vertices.at(ds).tag, kWindowTarget);
    EXPECT_EQ(graph().traits.at(ds), 4U);
    EXPECT_EQ(graph().textureOf(ds), swapchain->getDepthStencilTexture());
    EXPECT_EQ(graph().samplerInfo.at(ds).minFilter, gfx::Filter::POINT);
}

TEST_F(NativeResourcesTest, WindowWithoutColourTextureIsRefused) {
    auto* window = offscreenWindow(8, 8, Format::RGBA8, false);
    // Starts at 0, which is a valid vertex id, so the check for kNullVertex can pass just when the
    // call really returned it.
    uint32_t v = 0;
    const auto lines = kstest::captureMarkedLines(
        [&] { v = pipe->addRenderWindow("W", Format::RGBA8, 8, 8, window, "D"); });
    EXPECT_EQ(v, kNullVertex);
    // A refusal must leave the graph as it was. D is normally added before its window, so it would
    // be left behind alone if the colour texture were checked too late.
    EXPECT_EQ(graph().numVertices(), 0U);
    // The two entries are indexed next, so a shorter list has to end the test here.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], kstest::kPositionLine);
    EXPECT_NE(lines[1].find("no colour texture"), std::string::npos) << lines[1];
}

// The window record must follow its window: a stale pointer would reach freed textures.
TEST_F(NativeResourcesTest, WindowTexturePointerFollowsTheWindowAndTheSwapchain) {
    auto* first = offscreenWindow(8, 8, Format::RGBA8);
    auto* second = offscreenWindow(12, 6, Format::RGBA8);
    const auto w = pipe->addRenderWindow("W", Format::RGBA8, 8, 8, first, "");
    // This pass draws into the first window's texture and must vanish once the record moves on to
    // the second window.
    cachePassOver(graph().textureOf(w), 1);
    pipe->updateRenderWindow("W", second, "");
    EXPECT_EQ(graph().textureOf(w), second->getFramebuffer()->getColorTextures().front());
    EXPECT_EQ(graph().descs.at(w).width, 12U);
    EXPECT_EQ(graph().descs.at(w).height, 6U);
    EXPECT_TRUE(graph().renderPasses.empty()); // the old texture's pass went

    auto swapchain = makeSwapchain(16, 16);
    auto* onSwapchain = swapchainWindow(swapchain);
    pipe->setSwapchainDepthStencil(true);
    // D was not declared before this call. The checks below expect it to exist afterwards and to
    // lead to the swapchain's depth-stencil texture.
    pipe->updateRenderWindow("W", onSwapchain, "D");
    EXPECT_EQ(graph().textureOf(w), swapchain->getColorTexture());
    const auto ds = graph().findVertex("D");
    EXPECT_EQ(graph().textureOf(ds), swapchain->getDepthStencilTexture());

    // The swapchain re-creates its textures; the records follow on the next check.
    swapchain->resize(24, 24, gfx::SurfaceTransform::IDENTITY);
    // Planted over the new colour texture and still expected to go: a changed generation empties
    // the cache, whichever textures the passes draw into.
    cachePassOver(swapchain->getColorTexture(), 2);
    graph().checkSwapchains();
    EXPECT_EQ(graph().textureOf(w), swapchain->getColorTexture());
    EXPECT_EQ(graph().textureOf(ds), swapchain->getDepthStencilTexture());
    EXPECT_TRUE(graph().renderPasses.empty());

    // The depth-stencil update over the swapchain follows it as well.
    swapchain->resize(32, 32, gfx::SurfaceTransform::IDENTITY);
    // No checkSwapchains comes before this call, so the update has to pick up the new textures and
    // the new width of 32 without its help.
    pipe->updateRenderWindow("W", onSwapchain, "D");
    EXPECT_EQ(graph().textureOf(ds), swapchain->getDepthStencilTexture());
    EXPECT_EQ(graph().descs.at(w).width, 32U);
}

// Scripts declare the window every frame: unchanged, on a swapchain or not, it keeps the passes
// cached over it (they would otherwise be made again every frame).
TEST_F(NativeResourcesTest, AWindowDeclaredAgainUnchangedKeepsItsCachedPasses) {
    auto* offscreen = offscreenWindow(8, 8, Format::RGBA8);
    auto swapchain = makeSwapchain(16, 16);
    auto* onSwapchain = swapchainWindow(swapchain);
    for (auto* window : {offscreen, onSwapchain}) {
        SCOPED_TRACE(window == offscreen ? "offscreen" : "swapchain");
        // Starts the round with an empty cache, so the count of 1 at its end speaks of this
        // round's pass alone. W itself stays from round to round and is moved to the second window
        // by the declaration below.
        graph().renderPasses.clear();
        const auto w = pipe->addRenderWindow("W", Format::RGBA8, 8, 8, window, "");
        graph().checkSwapchains(); // the first frame takes the swapchain's generation
        // Planted after the check, since a change of generation noticed there would empty the
        // cache and hide what the second declaration does.
        cachePassOver(graph().textureOf(w), 1);
        EXPECT_EQ(pipe->addRenderWindow("W", Format::RGBA8, 8, 8, window, ""), w);
        EXPECT_EQ(graph().renderPasses.size(), 1U);
    }
    // Changed back to the offscreen window: the swapchain's pass goes.
    pipe->updateRenderWindow("W", offscreen, "");
    EXPECT_TRUE(graph().renderPasses.empty());
}

TEST_F(NativeResourcesTest, UpdatesRewriteDescriptionsAndDropCachedPasses) {
    const auto rt = pipe->addRenderTarget("rt", Format::RGBA8, 8, 8, 0);
    const auto ds = pipe->addDepthStencil("ds", Format::DEPTH_STENCIL, 8, 8, 0);
    const auto st = pipe->addStorageTexture("st", Format::RGBA8, 8, 8, 0);
    // Gives the three records real textures, which the framebuffers of the cached passes need to
    // point to.
    for (const auto v : {rt, ds, st}) pipe->resourceGraph().materialize(&device, v);
    cachePassOver(graph().textureOf(rt), 1);
    cachePassOver(graph().textureOf(ds), 2);
    cachePassOver(graph().textureOf(st), 3);

    // Same values (a format of 0 keeps the stored one): nothing happens.
    EXPECT_EQ(pipe->addRenderTarget("rt", Format::UNKNOWN, 8, 8, 0), rt);
    pipe->updateDepthStencil("ds", 8, 8, Format::UNKNOWN);
    EXPECT_EQ(graph().renderPasses.size(), 3U);

    // A storage texture's description is rewritten without touching the cache, while a new size
    // for a render target or depth-stencil drops the passes over it. The number of passes
    // therefore runs 3 here, then 2 after rt and 1 after ds.
    pipe->updateStorageTexture("st", 16, 4, Format::UNKNOWN);
    EXPECT_EQ(graph().descs.at(st).width, 16U);
    EXPECT_EQ(graph().descs.at(st).format, Format::RGBA8);
    EXPECT_EQ(graph().renderPasses.size(), 3U);

    EXPECT_EQ(pipe->addRenderTarget("rt", Format::UNKNOWN, 10, 8, 0), rt);
    EXPECT_EQ(graph().descs.at(rt).width, 10U);
    EXPECT_EQ(graph().descs.at(rt).format, Format::RGBA8);
    EXPECT_EQ(graph().renderPasses.size(), 2U);

    EXPECT_EQ(pipe->addDepthStencil("ds", Format::UNKNOWN, 4, 2, 0), ds);
    // The plane views have descriptions of their own, so the new size of 4 by 2 must be written to
    // three records. Passing UNKNOWN leaves the format of each at DEPTH_STENCIL.
    for (const auto* name : {"ds", "ds/depth", "ds/stencil"}) {
        const auto& d = graph().descs.at(graph().findVertex(name));
        EXPECT_EQ(d.width, 4U) << name;
        EXPECT_EQ(d.height, 2U) << name;
        EXPECT_EQ(d.format, Format::DEPTH_STENCIL) << name;
    }
    EXPECT_EQ(graph().renderPasses.size(), 1U);
    // rt, ds with its two plane views, and st make five; the repeated declarations added none.
    EXPECT_EQ(graph().numVertices(), 5U);
}

TEST_F(NativeResourcesTest, ResourceUpdatesByKind) {
    const auto tex = pipe->addTexture("tex", TextureType::TEX3D, Format::R8, 4, 4, 4, 1, 1,
                                      gfx::SampleCount::X1, 0, 0);
    const auto buf = pipe->addBuffer("buf", 64, 0, 0);
    const auto sb = pipe->addStorageBuffer("sb", Format::R32F, 64, 0);
    const auto sr = pipe->addShadingRateTexture("sr", 8, 8, 0);
    // Makes the 64-byte buffer before the update to 128, so the checks can tell the stored
    // description from the object behind it.
    pipe->resourceGraph().materialize(&device, buf);
    auto* firstBuffer = graph().bufferOf(buf);

    // The 3D texture compares its depth, not the array size.
    pipe->updateTexture("tex", Format::UNKNOWN, 4, 4, 6, 1, 1, gfx::SampleCount::X1);
    EXPECT_EQ(graph().descs.at(tex).depthOrArraySize, 6U);
    EXPECT_EQ(graph().descs.at(tex).format, Format::R8);
    // Width, height and depth repeat the stored 4, 4 and 6, so the change has to be noticed
    // through the format, the mips or the samples.
    pipe->updateTexture("tex", Format::R32F, 4, 4, 6, 9, 2, gfx::SampleCount::X4);
    EXPECT_EQ(graph().descs.at(tex).mipLevels, 2U);
    EXPECT_EQ(graph().descs.at(tex).sampleCount, 4U);
    EXPECT_EQ(graph().descs.at(tex).format, Format::R32F);

    // A buffer's description changes; its graphics buffer is left to the next use.
    pipe->updateBuffer("buf", 128);
    EXPECT_EQ(graph().descs.at(buf).width, 128U);
    EXPECT_EQ(graph().bufferOf(buf), firstBuffer);
    EXPECT_EQ(firstBuffer->getSize(), 64U);

    EXPECT_EQ(pipe->addStorageBuffer("sb", Format::UNKNOWN, 96, 0), sb);
    EXPECT_EQ(graph().descs.at(sb).width, 96U);
    EXPECT_EQ(graph().descs.at(sb).format, Format::R32F);
    pipe->updateShadingRateTexture("sr", 2, 3);
    EXPECT_EQ(graph().descs.at(sr).width, 2U);
    EXPECT_EQ(graph().descs.at(sr).height, 3U);
    EXPECT_EQ(graph().descs.at(sr).format, Format::R8UI);

    // Absent names and other kinds are left alone.
    pipe->updateResource("nothing", Format::R8, 1, 1, 1, 1, 1, gfx::SampleCount::X1);
    // buf is a buffer, so a storage texture update under its name must not write the width of 1;
    // it stays at 128.
    pipe->updateStorageTexture("buf", 1, 1, Format::R8);
    EXPECT_EQ(graph().descs.at(buf).width, 128U);
    EXPECT_EQ(graph().numVertices(), 4U);
}

TEST_F(NativeResourcesTest, ExternalTextureTakesOneReferenceAndIsNeverReplaced) {
    gfx::TextureInfo info;
    info.type = TextureType::TEX2D_ARRAY;
    info.format = Format::RGBA8;
    info.width = 32;
    info.height = 16;
    info.layerCount = 3;
    info.levelCount = 2;
    info.flags = gfx::TextureFlagBit::GEN_MIPMAP;
    IntrusivePtr<gfx::Texture> base(device.createTexture(info));
    // The view's format differs from that of its base texture, so the check for SRGB8_A8 below
    // shows that the description takes the view's own format and not the RGBA8 of the base.
    gfx::TextureViewInfo viewInfo;
    viewInfo.texture = base.get();
    viewInfo.type = TextureType::TEX2D_ARRAY;
    viewInfo.format = Format::SRGB8_A8;
    IntrusivePtr<gfx::Texture> view(device.createTexture(viewInfo));
    IntrusivePtr<gfx::Texture> other(device.createTexture(info));

    // Counting from the present value keeps the test independent of how many references are
    // already held outside the pipeline.
    const auto before = view->getRefCount();
    const auto v = pipe->addExternalTexture("ext", view.get(), 0x8);
    EXPECT_EQ(view->getRefCount(), before + 1);
    const auto& d = graph().descs.at(v);
    EXPECT_EQ(d.format, Format::SRGB8_A8);
    EXPECT_EQ(d.dimension, 2U);
    EXPECT_EQ(d.depthOrArraySize, 3U);
    EXPECT_EQ(d.flags, 0x8U);
    EXPECT_EQ(graph().traits.at(v), 3U);
    EXPECT_EQ(graph().vertices.at(v).tag, kSuppliedTexture);

    // Neither a second add nor an update may swap the texture. The count of other staying at 1
    // shows that no reference to it was kept along the way.
    EXPECT_EQ(pipe->addExternalTexture("ext", other.get(), 0), v);
    pipe->updateExternalTexture("ext", other.get());
    EXPECT_EQ(graph().textureOf(v), view.get());
    EXPECT_EQ(other->getRefCount(), 1);
    // Ends the pipeline early to see its one reference come back. The reset in TearDown then finds
    // a null pointer and does nothing.
    pipe.reset();
    EXPECT_EQ(view->getRefCount(), before);
}

TEST_F(NativeResourcesTest, CustomResourcesNeedTheCustomContext) {
    gfx::BufferInfo bufferInfo;
    bufferInfo.size = 48;
    gfx::TextureInfo textureInfo;
    textureInfo.format = Format::RGBA8;
    textureInfo.width = 4;
    textureInfo.height = 2;
    textureInfo.layerCount = 1;
    textureInfo.levelCount = 1;
    // Until customContext is set there is nothing that could make the objects, so both adds return
    // the null id and leave the graph empty.
    EXPECT_EQ(pipe->addCustomBuffer("cb", bufferInfo, "kind"), kNullVertex);
    EXPECT_EQ(pipe->addCustomTexture("ct", textureInfo, "kind"), kNullVertex);
    EXPECT_EQ(graph().numVertices(), 0U);

    auto context = std::make_shared<CountingContext>(&device);
    // The test keeps its own shared pointer to the context, so it can go on reading types while
    // the pipeline uses the same object.
    pipe->customBehaviors().customContext = context;
    const auto cb = pipe->addCustomBuffer("cb", bufferInfo, "ring");
    const auto ct = pipe->addCustomTexture("ct", textureInfo, "atlas");
    EXPECT_EQ(context->types, (std::vector<std::string>{"ring", "atlas"}));
    EXPECT_EQ(graph().vertices.at(cb).tag, kSuppliedBuffer);
    EXPECT_EQ(graph().descs.at(cb).width, 48U);
    EXPECT_EQ(graph().descs.at(cb).flags, 0U);
    EXPECT_EQ(graph().traits.at(cb), 3U);
    // A count of 1 means that the record took over the reference the new object came with. One
    // more would keep the buffer alive after the pipeline is gone. An external texture is
    // different: its caller keeps a reference, and the pipeline adds its own.
    EXPECT_EQ(graph().get<SuppliedBuffer>(cb).buffer->getRefCount(), 1);
    EXPECT_EQ(graph().vertices.at(ct).tag, kSuppliedTexture);
    EXPECT_EQ(graph().descs.at(ct).format, Format::RGBA8);
    EXPECT_EQ(graph().descs.at(ct).flags, 0U);
    EXPECT_EQ(graph().textureOf(ct)->getRefCount(), 1);
    // Declared again: no new object.
    EXPECT_EQ(pipe->addCustomBuffer("cb", bufferInfo, "ring"), cb);
    EXPECT_EQ(context->types.size(), 2U);
}

TEST_F(NativeResourcesTest, DescriptorSetLayoutByNameAndFrequency) {
    auto& g = library.layoutGraph;
    DescriptorSetTable sets;
    auto& entry = sets.try_emplace(UpdateRate::PER_PASS).first->second;
    entry.setLayout = device.createDescriptorSetLayout(gfx::DescriptorSetLayoutInfo());
    const auto forward =
        g.addStage(ksstd::pmr::string("forward"), 0, std::move(sets), LayoutStage{}, kNullVertex);
    // One name continues another, and the lookup of "forwar" below is a shortened one. A search
    // that settled for a matching beginning would return a layout where null is expected.
    const auto longer =
        g.addStage(ksstd::pmr::string("forwardX"), 0, {}, LayoutStage{}, kNullVertex);
    // The name index comes with the layout archive; here it is written by hand.
    g.layoutIndex.emplace(ksstd::pmr::string("forwardX"), longer);
    g.layoutIndex.emplace(ksstd::pmr::string("forward"), forward);
    // The graph has two vertices, so 99 leads nowhere; the lookup must check the id it finds in
    // the index and return null.
    g.layoutIndex.emplace(ksstd::pmr::string("stale"), 99);
    // The constant-name index holds uniform ids, not vertices.
    g.valueIndex.emplace(ksstd::pmr::string("forwardX"), forward);
    const auto perPass = static_cast<uint32_t>(UpdateRate::PER_PASS);
    const auto perPhase = static_cast<uint32_t>(UpdateRate::PER_PHASE);
    EXPECT_EQ(pipe->getDescriptorSetLayout("forward", perPass), entry.setLayout.get());
    EXPECT_EQ(pipe->getDescriptorSetLayout("forward", perPhase), nullptr);
    // This stage has no descriptor sets, so null is the right answer. A lookup that went through
    // valueIndex would land on forward and return that stage's layout.
    EXPECT_EQ(pipe->getDescriptorSetLayout("forwardX", perPass), nullptr);
    EXPECT_EQ(pipe->getDescriptorSetLayout("forwar", perPass), nullptr);
    EXPECT_EQ(pipe->getDescriptorSetLayout("stale", perPass), nullptr);
    EXPECT_EQ(pipe->getDescriptorSetLayout("missing", perPass), nullptr);
}

} // namespace
} // namespace ks::render
