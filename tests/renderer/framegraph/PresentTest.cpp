/*
 * Checks how a finished colour reaches a present target, either through a blit pass or by
 * rendering straight into the target. Most tests write a colour with a post pass, hand the
 * returned handle to `present`, run the graph, and look at the blits, the created objects and the
 * texture each handle resolved to. A target enters the graph as an imported resource, published on
 * the blackboard and valid until the graph is reset. Further tests cover rejected handles, object
 * reuse across frames, and graphs whose device is not the process-wide one or does not number its
 * textures.
 */
#include "tests/renderer/framegraph/FrameGraphTestSupport.h"

#include "kestrel/foundation/StringHelper.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "tests/support/framegraph/DeferredFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks::framegraph::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using Commands = std::vector<std::string>;

// Adds two present targets to the base fixture. Their sizes, 1024x768 and 640x480, differ from the
// 800x600 of the post pass, so the recorded render area tells which texture was really drawn into.
class PresentTest : public FrameGraphTest {
protected:
    void SetUp() override {
        FrameGraphTest::SetUp();
        target = device.createTexture(colorInfo(1024, 768));
        // The test holds its own reference, so using the target in a graph cannot end its life
        // before `TearDown`.
        target->addRef();
        other = device.createTexture(colorInfo(640, 480));
        other->addRef();
    }
    void TearDown() override {
        // Both textures belong to the device, so they are released before the base class destroys
        // it.
        target->release();
        other->release();
        FrameGraphTest::TearDown();
    }

    // A post-process pass at 400 writing an 800x600 colour; returns the written version.
    Handle addPost() {
        // Setup runs inside `addPass`, so `out` is already filled when it is returned.
        Handle out;
        addPass(400, "post", [&](GraphPassBuilder& builder, TestData&) {
            out = builder.write(builder.create<TextureResource>(name("post color"), colorInfo()),
                                color());
        });
        return out;
    }

    // Rebuilds the blackboard name from the typed id, so it tells targets apart only on a device
    // that numbers its textures. The handle is invalid if the target was not imported in the
    // current build.
    Handle targetHandle(const gfx::Texture* texture) const {
        return graph.getBlackboard(FrameGraph::internName(
            StringHelper::format("Present Target %d", texture->getTypedID()).c_str()));
    }

    gfx::Texture* target{nullptr};
    gfx::Texture* other{nullptr};
};

TEST_F(PresentTest, CopyBlitsTheWholeFirstLevelAtTheWritersInsertPoint) {
    // Added before the post pass but at a later insert point, 500 against 400. This shows that the
    // blit is placed by its writer's insert point and not by the order of the calls.
    addPass(500, "ui", [&](GraphPassBuilder& builder, TestData&) { builder.sideEffect(); });
    const Handle out = addPost();
    // With false as the last argument the colour is copied by a pass of its own; with true the
    // target takes the place of the colour's texture.
    graph.present(TypedHandle<TextureResource>(out), target, false);
    run();

    EXPECT_EQ(pass("Present")->insertPoint, 400U);
    EXPECT_EQ(commands(), (Commands{
                              "beginRenderPass area=0,0,800x600 depth=1.000000 stencil=0 "
                              "secondaries=0",
                              "setViewport 0,0,800x600",
                              "setScissor 0,0,800x600",
                              "insertMarker post",
                              "endRenderPass",
                              "blitTexture 1 filter=1",
                              "insertMarker ui",
                          }));
    ASSERT_EQ(cmdBuff().blits.size(), 1U);
    const auto& blit = cmdBuff().blits[0];
    // The source must be the very texture that the post pass wrote, as resolved by that pass's own
    // table.
    EXPECT_EQ(blit.src, seen[0].table.getWrite(TypedHandle<TextureResource>(out)));
    EXPECT_EQ(blit.dst, target);
    EXPECT_EQ(blit.filter, gfx::Filter::POINT);
    ASSERT_EQ(blit.regions.size(), 1U);
    const gfx::TextureBlit& region = blit.regions[0];
    for (const gfx::TextureSubresLayers* subres : {&region.srcSubres, &region.dstSubres}) {
        EXPECT_EQ(subres->mipLevel, 0U);
        EXPECT_EQ(subres->baseArrayLayer, 0U);
        EXPECT_EQ(subres->layerCount, 1U);
    }
    EXPECT_EQ(region.srcOffset.x, 0);
    EXPECT_EQ(region.dstOffset.y, 0);
    // Source and destination extents differ, each covering its own texture in full, so this blit
    // scales 800x600 up to 1024x768.
    EXPECT_EQ(region.srcExtent.width, 800U);
    EXPECT_EQ(region.srcExtent.height, 600U);
    EXPECT_EQ(region.srcExtent.depth, 1U);
    EXPECT_EQ(region.dstExtent.width, 1024U);
    EXPECT_EQ(region.dstExtent.height, 768U);
    EXPECT_EQ(region.dstExtent.depth, 1U);
}

TEST_F(PresentTest, MoveRendersStraightIntoTheTarget) {
    const Handle out = addPost();
    graph.present(TypedHandle<TextureResource>(out), target, true);
    const Handle imported = targetHandle(target);
    ASSERT_TRUE(imported.isValid());
    EXPECT_TRUE(graph.getResourceNode(imported)->resource->imported);
    // Moving joins the two handles: the post pass's version and the target now refer to one
    // imported resource. That is why the pass's existing write resolves to the target at
    // execution.
    EXPECT_EQ(graph.getResourceNode(out)->resource, graph.getResourceNode(imported)->resource);
    run();

    EXPECT_EQ(created(gfx::ObjectType::TEXTURE), 2U); // the test's two; nothing transient
    EXPECT_EQ(pools.textures.size(), 0U);
    EXPECT_TRUE(cmdBuff().blits.empty());
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].table.getWrite(TypedHandle<TextureResource>(out)), target);
    // The post pass stores into the target (it is imported) and the area is the target's.
    const PassGroup& group = *graph.getPassGroups()[0];
    ASSERT_EQ(group.attachments.size(), 1U);
    EXPECT_EQ(group.attachments[0].texture, target);
    EXPECT_EQ(group.attachments[0].attachment.storeOp, gfx::StoreOp::STORE);
    // The colour was declared as 800x600, but the area follows the texture actually bound, which
    // is 1024x768.
    EXPECT_EQ(commands().front(),
              "beginRenderPass area=0,0,1024x768 depth=1.000000 stencil=0 secondaries=0");
}

TEST_F(PresentTest, OneImportedResourcePerTargetAndBuild) {
    const Handle out = addPost();
    graph.present(TypedHandle<TextureResource>(out), target, true);
    const size_t resources = graph.getVirtualResources().size();
    // Presenting the same handle to the same target again finds the existing import, so the
    // resource count must not grow.
    graph.present(TypedHandle<TextureResource>(out), target, true);
    EXPECT_EQ(graph.getVirtualResources().size(), resources);
    EXPECT_EQ(pass("Present")->name.str, std::string("Present"));

    // Another camera output to another target: its own name and imported resource.
    Handle secondOut;
    addPass(400, "second post", [&](GraphPassBuilder& builder, TestData&) {
        secondOut =
            builder.write(builder.create<TextureResource>(name("c2"), colorInfo()), color());
    });
    graph.present(TypedHandle<TextureResource>(secondOut), other, true);
    // Two more resources: the colour "c2" and the import of `other`.
    EXPECT_EQ(graph.getVirtualResources().size(), resources + 2);
    const Handle first = targetHandle(target);
    const Handle second = targetHandle(other);
    ASSERT_TRUE(second.isValid());
    EXPECT_NE(graph.getResourceNode(first)->resource, graph.getResourceNode(second)->resource);
    EXPECT_EQ(graph.getResourceNode(second)->resource->name.str,
              "Present Target " + std::to_string(other->getTypedID()));

    // The next build imports again under the cached name.
    graph.reset();
    // Imports last for one build. After a reset the blackboard no longer knows the target, and
    // presenting has to import it afresh.
    EXPECT_FALSE(targetHandle(target).isValid());
    graph.present(TypedHandle<TextureResource>(addPost()), target, true);
    EXPECT_TRUE(targetHandle(target).isValid());
}

TEST_F(PresentTest, WritingAnImportedTargetKeepsThePassAndNeverPoolsTheTarget) {
    const Handle out = addPost();
    graph.present(TypedHandle<TextureResource>(out), target, true);
    Handle drawn;
    addPass(500, "overlay", [&](GraphPassBuilder& builder, TestData&) {
        // The import was the last resource added, so `back()` gives its name without spelling it
        // out. Loading keeps what the post pass drew beneath the overlay.
        drawn = builder.write(builder.lookupBlackboard(graph.getVirtualResources().back()->name),
                              color(gfx::LoadOp::LOAD));
    });
    // The setup never asked for this. Writing an imported resource sets the flag by itself, since
    // the result is visible outside the graph.
    EXPECT_TRUE(pass("overlay")->sideEffect);
    // Presenting what already is the target copies nothing.
    graph.present(TypedHandle<TextureResource>(drawn), target, false);
    run();
    EXPECT_EQ(executedNames(), (std::vector<std::string>{"post", "overlay"}));
    EXPECT_TRUE(cmdBuff().blits.empty());
    EXPECT_EQ(pools.textures.size(), 0U);
    EXPECT_EQ(created(gfx::ObjectType::TEXTURE), 2U);
}

TEST_F(PresentTest, PresentingWhatNoPassWroteIsSkipped) {
    // Created directly on the graph, so the resource has a node but no pass that writes it.
    const Handle unwritten = graph.create<TextureResource>(name("unwritten"), colorInfo());
    struct Case {
        const char* what;
        Handle handle;
        const char* line;
    };
    // A default handle holds 65535, the largest 16-bit value. The graph has a single node,
    // numbered 0, so 9 lies past the end and must be rejected before it is used as an index.
    const Case cases[] = {
        {"no handle", Handle(), "frame graph: present of handle 65535 skipped: no pass wrote it"},
        {"never written", unwritten, "frame graph: present of handle 0 skipped: no pass wrote it"},
        {"past the nodes", Handle(9), "frame graph: present of handle 9 skipped: no pass wrote it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureStdout();
        graph.present(TypedHandle<TextureResource>(c.handle), target, true);
        const std::string output = GetCapturedStdout();
        EXPECT_NE(output.find(c.line), std::string::npos) << output;
    }
    CaptureStdout();
    // Lookup by name fails earlier than the cases above, before there is any handle, so its
    // message quotes the name.
    graph.presentByName(name("not in the blackboard"), target, false);
    const std::string output = GetCapturedStdout();
    EXPECT_NE(output.find("frame graph: present of \"not in the blackboard\" skipped: not in the "
                          "blackboard"),
              std::string::npos)
        << output;
    EXPECT_FALSE(graph.hasPass(name("Present")));
    // Only "unwritten" remains: a skipped present must not leave an import or a pass behind.
    EXPECT_EQ(graph.getVirtualResources().size(), 1U);
    run();
    EXPECT_TRUE(commands().empty());
}

TEST_F(PresentTest, ASteadyFrameCreatesNoDeviceObjects) {
    const DeferredFrameNames names;
    std::vector<Commands> frames;
    // Creation counts after the first frame, which fills the pools. Frames two and three must be
    // served from them alone.
    uint32_t warm[4] = {};
    const gfx::ObjectType kinds[4] = {gfx::ObjectType::TEXTURE, gfx::ObjectType::BUFFER,
                                      gfx::ObjectType::RENDER_PASS, gfx::ObjectType::FRAMEBUFFER};
    for (int frame = 0; frame < 3; ++frame) {
        commands().clear();
        buildDeferredFrame(graph, names, target, 1024, 768);
        graph.compile();
        graph.execute();
        graph.reset();
        // The log belongs to the command buffer, so it can still be copied after the graph has
        // been reset.
        frames.push_back(commands());
        if (frame == 0) {
            for (int k = 0; k < 4; ++k) warm[k] = created(kinds[k]);
        }
    }
    for (int k = 0; k < 4; ++k) {
        // Without this check the comparison below would also pass for a frame that created nothing
        // at all.
        EXPECT_GT(warm[k], 0U) << k;
        EXPECT_EQ(created(kinds[k]), warm[k]) << k;
    }
    EXPECT_EQ(frames[1], frames[0]);
    EXPECT_EQ(frames[2], frames[0]);
    // The G-buffer and lighting share one render pass; the final colour is the target itself.
    const auto count = [&](const std::string& what) {
        return std::count(frames[0].begin(), frames[0].end(), what);
    };
    // Exactly one subpass change in the whole frame means that just two subpasses were recorded
    // back to back.
    EXPECT_EQ(count("nextSubpass"), 1);
    EXPECT_TRUE(cmdBuff().blits.empty());
    EXPECT_EQ(frames[0].front(),
              "beginRenderPass area=0,0,1024x768 depth=1.000000 stencil=0 secondaries=0");

    // Idle objects go once the pipeline collects with 0.
    pools.gc(0);
    EXPECT_EQ(pools.textures.size() + pools.buffers.size() + pools.renderPasses.size() +
                  pools.framebuffers.size(),
              0U);
}

TEST_F(PresentTest, TheGraphRecordsOnThePoolsDeviceNotTheNewestOne) {
    // A device made later is the process-wide one; the graph's pools name the first.
    RecordingDevice elsewhere;
    ASSERT_TRUE(elsewhere.initialize(gfx::DeviceInfo()));
    // If the first device were still the process-wide one, the rest of the test could not tell
    // which of the two the graph had picked.
    ASSERT_EQ(gfx::Device::getInstance(), &elsewhere);
    const Handle out = addPost();
    graph.present(TypedHandle<TextureResource>(out), target, false);
    run();
    EXPECT_EQ(commands(), (Commands{
                              "beginRenderPass area=0,0,800x600 depth=1.000000 stencil=0 "
                              "secondaries=0",
                              "setViewport 0,0,800x600",
                              "setScissor 0,0,800x600",
                              "insertMarker post",
                              "endRenderPass",
                              "blitTexture 1 filter=1",
                          }));
    // The complete log above sits on the fixture's device, and the newer device must have recorded
    // nothing.
    EXPECT_TRUE(
        static_cast<RecordingCommandBuffer*>(elsewhere.getCommandBuffer())->commands.empty());
    graph.reset();
    // The fixture destroys only its own device, so this one has to be closed here.
    elsewhere.destroy();
}

} // namespace
} // namespace ks::framegraph::test

namespace ks::framegraph::test {
namespace {

TEST(PresentWithoutTypedIds, EachTargetKeepsItsOwnImportedResource) {
    // A backend that numbers no textures: every typed id is 0.
    TextureFailingDevice device;
    // The device refuses textures by default, and both targets are created just below.
    device.failTextures = false;
    ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    DeviceObjectPools pools(&device);
    gfx::Texture* first = device.createTexture(colorInfo(320, 240));
    gfx::Texture* second = device.createTexture(colorInfo(640, 480));
    first->addRef();
    second->addRef();
    // This is the premise of the test: with equal ids, a name built from the id alone would be the
    // same for both targets, and the second camera could end up in the first one's texture.
    ASSERT_EQ(first->getTypedID(), second->getTypedID());

    FrameGraph graph(&pools);
    std::vector<gfx::Texture*> drawnInto;
    // Adds a post pass that notes which texture its write resolved to, and returns the written
    // handle from the pass data, which setup has already filled.
    const auto post = [&](const char* passName) {
        return graph
            .addPass<TestData>(
                400, name(passName),
                [&](GraphPassBuilder& builder, TestData& data) {
                    data.a = builder.write(
                        builder.create<TextureResource>(name(passName), colorInfo()), color());
                },
                [&](const TestData& data, const PassResources& table) {
                    drawnInto.push_back(table.getWrite(TypedHandle<TextureResource>(data.a)));
                })
            .a;
    };
    // The second round repeats the build after a reset, so any names kept from the first round
    // must still lead to the right target.
    for (int frame = 0; frame < 2; ++frame) {
        drawnInto.clear();
        graph.present(TypedHandle<TextureResource>(post("camera one")), first, true);
        graph.present(TypedHandle<TextureResource>(post("camera two")), second, true);
        graph.compile();
        graph.execute();
        graph.reset();
        // Both passes share insert point 400 and run in the order they were added, so the list
        // must read first, then second.
        EXPECT_EQ(drawnInto, (std::vector<gfx::Texture*>{first, second})) << frame;
    }

    first->release();
    second->release();
    // The pools' idle objects came from this device, so they are collected before it is destroyed.
    pools.gc(0);
    device.destroy();
}

} // namespace
} // namespace ks::framegraph::test
