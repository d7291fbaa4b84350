/*
 * Checks what can be asked of the render graph dispatcher after a run: the barriers and accesses
 * of a pass, the resources bound to its descriptor slots, and the info needed to begin a render
 * pass. Tests build a graph with RenderGraphBuilder and call makeDispatcher and run before any
 * such query, because the answers come from what run leaves behind; the last test covers name
 * helpers that need no run. Bindings pair a slot number with a resource vertex, and the planes of
 * a depth stencil are the vertices right after it, depth at + 1 and stencil at + 2.
 */
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"

#include "kestrel/gfx/base/GFXTexture.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/RenderGraphBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace lookups_test {
namespace {

using test::RenderGraphBuilder;
using test::str;

constexpr uint32_t READ = 0;
constexpr uint32_t WRITE = 2;
constexpr uint32_t SAMPLED = 0x8;

// Copies the bindings in iteration order into a type gtest can compare and print, so the expected
// lists pin that order too.
std::vector<std::pair<uint32_t, uint32_t>> entries(const DescriptorBindings& b) {
    return {b.begin(), b.end()};
}

// Returns the message of a std::out_of_range, or a fixed text when f returns normally. Any other
// exception escapes and fails the test.
template <class F>
std::string failure(F&& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no failure";
}

TEST(Lookups, PassLookupsGoThroughThePassIndex) {
    RenderGraphBuilder b;
    b.addTexture("X", gfx::Format::RGBA8, 4, 4, SAMPLED);
    const auto c = b.addComputePass("c");
    b.computeView(c, "X", READ, "", 0, 0x10);
    auto d = b.makeDispatcher();
    d->run();
    // Comparing addresses shows that the lookup returns a reference into the graph, not a copy.
    // The pass id c is translated to index 1 on the way.
    EXPECT_EQ(&d->getBarriers(c), &d->resourceAccessGraph.barrier[1]);
    EXPECT_EQ(d->getAccessMap(c).at(str("X")).access, 0x80U);
    // No pass has the id 99, so the index lookup itself throws, and the exact message is pinned.
    EXPECT_EQ(failure([&] { d->getBarriers(99); }), "unordered_map::at: key not found");
    EXPECT_EQ(failure([&] { d->getAccessMap(99); }), "unordered_map::at: key not found");
}

TEST(Lookups, ComputeBindingsMapDescriptorsToPlanesAndMovedParts) {
    RenderGraphBuilder b;
    const auto x = b.addTexture("X", gfx::Format::RGBA8, 4, 4, SAMPLED);
    const auto y = b.addTexture("Y", gfx::Format::RGBA8, 4, 4, SAMPLED);
    const auto ds = b.addDepthStencil("D", gfx::Format::DEPTH_STENCIL, 4, 4);
    auto& lg = b.layoutGraph;
    for (const auto* name : {"tex", "depthTex", "stencilTex", "unused"}) {
        // size() is evaluated before the insertion, so the ids run from 0: tex 0, depthTex 1,
        // stencilTex 2, unused 3. No view names the last one, so it is absent from the bindings.
        lg.descriptorIds.emplace(str(name), static_cast<uint32_t>(lg.descriptorIds.size()));
    }
    const auto c = b.addComputePass("c");
    b.computeView(c, "X", READ, "tex", 0, 0x10);
    b.computeView(c, "Y", READ, "tex", 0, 0x10); // same descriptor: X, first by name, stays
    // The same resource is viewed twice; the plane argument, 0 or 1, decides whether the slot gets
    // the depth vertex or the stencil vertex.
    b.computeView(c, "D", READ, "depthTex", 0, 0x10);
    b.computeView(c, "D", READ, "stencilTex", 1, 0x10);
    auto d = b.makeDispatcher();
    d->run();
    const auto& views = b.renderGraph.get<ComputePass>(c).computeViews;
    const auto bindings = buildComputeViewBindings(*d, views, ksstd::pmr::get_default_resource());
    EXPECT_EQ(entries(bindings),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, x}, {1, ds + 1}, {2, ds + 2}}));
    (void)y;

    // A slot name naming no descriptor (script input) binds nothing, with one line per
    // resource and name; the other views still bind; "" and "_" name no slot and say nothing.
    ComputeViewMap unknown;
    ComputeView view;
    for (const char* name : {"missing", "tex", "missing", "", "_"}) {
        view.name = str(name);
        unknown[str("X")].push_back(view);
    }
    // Declared outside the lambda so that the result is still there once the log lines have been
    // captured.
    DescriptorBindings bound;
    const auto lines = kstest::captureLogLines(
        [&] { bound = buildComputeViewBindings(*d, unknown, ksstd::pmr::get_default_resource()); });
    EXPECT_EQ(entries(bound), (std::vector<std::pair<uint32_t, uint32_t>>{{0, x}}));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("\"missing\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"X\""), std::string::npos) << lines[0];
}

TEST(Lookups, RasterBindingsNumberInputAttachmentsBySlotName) {
    RenderGraphBuilder b;
    const auto c = b.addRenderTarget("C", gfx::Format::RGBA8, 4, 4);
    const auto ds = b.addDepthStencil("D", gfx::Format::DEPTH_STENCIL, 4, 4);
    b.addRenderTarget("W", gfx::Format::RGBA8, 4, 4);
    b.addRenderTarget("U", gfx::Format::RGBA8, 4, 4);
    const auto p = b.addRenderPass("p");
    b.attach(p, "C", READ, 0, 0, "inC");
    // A depth stencil attachment can fill two slots, here "d" for its depth plane and "s" for its
    // stencil plane.
    b.attach(p, "D", READ, 1, 1, "d", "s");
    b.attach(p, "W", WRITE, 0, 2, "w"); // written only: no slot
    b.attach(p, "U", READ, 0, 3, "_");  // no shader slot
    auto d = b.makeDispatcher();
    d->run();
    const auto& pass = b.renderGraph.get<RasterPass>(p);
    const auto bindings = buildRasterViewBindings(*d, pass.computeViews, pass.attachmentViews,
                                                  ksstd::pmr::get_default_resource());
    // Numbers start at 128 and follow the sorted slot names, not the order of the attach calls:
    // "d" gets 128, "inC" 129 and "s" 130, although "inC" was attached first.
    EXPECT_EQ(entries(bindings),
              (std::vector<std::pair<uint32_t, uint32_t>>{{128, ds + 1}, {129, c}, {130, ds + 2}}));
}

TEST(Lookups, BeginInfoTakesClearValuesAndTexturesPerAttachment) {
    gfx::test::RecordingDevice device;
    ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    gfx::TextureInfo info;
    info.width = 4;
    info.height = 4;
    IntrusivePtr<gfx::Texture> colorTexture(device.createTexture(info));
    IntrusivePtr<gfx::Texture> suppliedTexture(device.createTexture(info));
    IntrusivePtr<gfx::Texture> dsTexture(device.createTexture(info));
    {
        RenderGraphBuilder b;
        const auto c = b.addRenderTarget("C", gfx::Format::RGBA8, 4, 4);
        // C holds its texture as an owned resource while E below wraps one made elsewhere; the
        // framebuffer info has to pick up both kinds.
        b.resourceGraph.get<OwnedTexture>(c).texture = colorTexture;
        // A copy rather than a reference, since adding a vertex may grow descs and move its
        // elements.
        ResourceDesc desc = b.resourceGraph.descs[c];
        b.resourceGraph.addVertex("E", desc, 0, SuppliedTexture{suppliedTexture, 0});
        b.addBuffer("B", 64, 0);
        const auto ds = b.addDepthStencil("DS", gfx::Format::DEPTH_STENCIL, 4, 4);
        b.resourceGraph.get<OwnedTexture>(ds).texture = dsTexture;
        const auto p = b.addRenderPass("p");
        // attach returns the stored view by reference, so the clear colour can be set before the
        // dispatcher reads it.
        b.attach(p, "C", WRITE, 0, 0).clearColor = gfx::Color{0.1F, 0.2F, 0.3F, 0.4F};
        b.attach(p, "E", WRITE, 0, 1).clearColor = gfx::Color{1, 1, 1, 1};
        b.attach(p, "B", WRITE, 0, 2);
        // For a depth stencil view, x is the depth clear value and y the stencil one. The fraction
        // in 3.9 is there to show that the conversion truncates to 3 instead of rounding to 4.
        b.attach(p, "DS", WRITE, 1, 3).clearColor = gfx::Color{0.5F, 3.9F, 0, 0};
        auto d = b.makeDispatcher();
        d->run();
        const auto begin = getRenderPassBeginInfo(*d, p, b.resourceGraph);
        ASSERT_EQ(begin.clearColors.size(), 3U); // one per colour attachment
        EXPECT_EQ(begin.clearColors[0].y, 0.2F);
        EXPECT_EQ(begin.clearColors[1].w, 1.0F);
        EXPECT_EQ(begin.clearDepth, 0.5F);
        EXPECT_EQ(begin.clearStencil, 3U);
        // A buffer attachment adds no texture.
        EXPECT_EQ(begin.fbInfo.colorTextures,
                  (std::vector<gfx::Texture*>{colorTexture.get(), suppliedTexture.get()}));
        EXPECT_EQ(begin.fbInfo.depthStencilTexture, dsTexture.get());
        // The pass is described in rpInfo, while the framebuffer info comes back with no render
        // pass object set.
        EXPECT_EQ(begin.fbInfo.renderPass, nullptr);
        EXPECT_EQ(begin.rpInfo.colorAttachments.size(), 3U);
    }
    {
        RenderGraphBuilder b;
        b.addDepthStencil("DS", gfx::Format::DEPTH_STENCIL, 4, 4);
        const auto p = b.addRenderPass("p");
        b.attach(p, "DS", WRITE, 1, 0).clearColor = gfx::Color{1.0F, 255.0F, 0, 0};
        auto d = b.makeDispatcher();
        d->run();
        const auto begin = getRenderPassBeginInfo(*d, p, b.resourceGraph);
        // A pass with only a depth stencil has no colour entries, as that attachment goes into
        // clearDepth and clearStencil.
        EXPECT_TRUE(begin.clearColors.empty());
        EXPECT_TRUE(begin.fbInfo.colorTextures.empty());
        EXPECT_EQ(begin.clearDepth, 1.0F);
        EXPECT_EQ(begin.clearStencil, 255U);
    }
    {
        RenderGraphBuilder b;
        b.addRenderTarget("M", gfx::Format::RGBA8, 4, 4, 0, 4);
        const auto r = b.addRenderTarget("R", gfx::Format::RGBA8, 4, 4);
        b.resourceGraph.get<OwnedTexture>(r).texture = colorTexture;
        const auto p = b.addRenderPass("p", "", 4, 4, 4);
        const auto s = b.addRenderSubpass(p, "s");
        b.attach(s, "M", WRITE, 0, 0);
        // No attach call names R on either the pass or the subpass; it joins the attachments
        // through this resolve.
        b.resolve(s, "M", "R");
        b.attach(p, "M", WRITE, 0, 0).clearColor = gfx::Color{1, 1, 1, 1};
        auto d = b.makeDispatcher();
        d->run();
        const auto begin = getRenderPassBeginInfo(*d, p, b.resourceGraph);
        // M is entry 0 and the resolve target R entry 1. The clear colour of ones set on M must
        // not carry over to R.
        ASSERT_EQ(begin.clearColors.size(), 2U);
        EXPECT_EQ(begin.clearColors[1].x, 0.0F); // a resolve target clears to zeros
        EXPECT_EQ(begin.clearColors[1].w, 0.0F);
        // Only the last texture is checked, because M was given none in this block.
        EXPECT_EQ(begin.fbInfo.colorTextures.back(), colorTexture.get());
    }
    device.destroy();
}

TEST(Lookups, PathsAndSubresourcesByName) {
    EXPECT_STREQ(joinPath("a", "b", ksstd::pmr::get_default_resource()).c_str(), "a/b");
    RenderGraphBuilder b;
    const auto ds = b.addDepthStencil("DS", gfx::Format::DEPTH_STENCIL, 4, 4);
    EXPECT_EQ(findSubresource(ds, b.resourceGraph, "stencil"), ds + 2);
    // An unknown name gives kNullVertex instead of throwing, unlike the pass lookups above, so
    // callers have to test the result.
    EXPECT_EQ(findSubresource(ds, b.resourceGraph, "other"), kNullVertex);
}

} // namespace

} // namespace lookups_test

} // namespace ks::render
