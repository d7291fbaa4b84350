/*
 * Checks how passes are gathered into device render passes: which ones share a group, what area
 * and viewport the group gets, how attachments receive slots, and which load and store operations
 * result. Each test builds a small graph, runs it, then compares the recorded commands and, in
 * several cases, the `PassGroup` left in the graph. Handles flow from one setup callback to the
 * next through captured locals, so the order in which passes are added matters. Groups are
 * inspected before the graph is reset.
 */
#include "tests/renderer/framegraph/FrameGraphTestSupport.h"

#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ks::framegraph::test {
namespace {

using Commands = std::vector<std::string>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The area spans from the smallest left and top to the largest right and bottom. Here the second
// viewport ends at 50 + 100 = 150 on both axes, so the union is 0,0,150x150, although the
// attachment itself is 800x600.
TEST_F(FrameGraphTest, RenderAreaIsTheUnionOfCustomViewports) {
    Handle out;
    addPass(100, "left", [&](GraphPassBuilder& builder, TestData&) {
        out = builder.write(builder.create<TextureResource>(name("c"), colorInfo()), color());
        builder.setViewport({0, 0, 100, 100, 0.0F, 1.0F}, {0, 0, 100, 100});
    });
    addPass(100, "right", [&](GraphPassBuilder& builder, TestData&) {
        // Writing returns a new handle, and the next pass must continue from that one. Loading the
        // same target at the same insert point lets both passes share one render pass.
        out = builder.write(out, color(gfx::LoadOp::LOAD));
        builder.setViewport({50, 50, 100, 100, 0.0F, 1.0F}, {50, 50, 100, 100});
        // Nothing reads the final colour, so this marks the pass as needed. "left" has no such
        // mark and stays because "right" builds on its output.
        builder.sideEffect();
    });
    run();
    // The group's own viewport and scissor come first, covering the union; each pass then narrows
    // them to its own rectangle before its marker.
    EXPECT_EQ(commands(), (Commands{
                              "beginRenderPass area=0,0,150x150 depth=1.000000 stencil=0 "
                              "secondaries=0",
                              "setViewport 0,0,150x150",
                              "setScissor 0,0,150x150",
                              "setViewport 0,0,100x100",
                              "setScissor 0,0,100x100",
                              "insertMarker left",
                              "setViewport 50,50,100x100",
                              "setScissor 50,50,100x100",
                              "insertMarker right",
                              "endRenderPass",
                          }));
}

TEST_F(FrameGraphTest, WithoutCustomViewportsTheSmallestAttachmentSetsTheArea) {
    addPass(100, "opaque", [&](GraphPassBuilder& builder, TestData&) {
        // The two targets differ in size on purpose: 1024x768 and 800x600 can only be rendered
        // together within 800x600, so that is the area expected below.
        builder.write(builder.create<TextureResource>(name("big"), colorInfo(1024, 768)), color());
        builder.write(builder.create<TextureResource>(name("small"), colorInfo(800, 600)), color());
        builder.sideEffect();
    });
    run();
    // The viewport is fitted too: a zero-sized one would draw nothing.
    EXPECT_EQ(commands(), (Commands{
                              "beginRenderPass area=0,0,800x600 depth=1.000000 stencil=0 "
                              "secondaries=0",
                              "setViewport 0,0,800x600",
                              "setScissor 0,0,800x600",
                              "insertMarker opaque",
                              "endRenderPass",
                          }));
    // The fitted viewport is also written back to the group, with a depth range reaching 1, and
    // not just sent to the command buffer.
    const PassGroup& group = *graph.getPassGroups()[0];
    EXPECT_EQ(group.viewport.width, 800U);
    EXPECT_EQ(group.viewport.height, 600U);
    EXPECT_FLOAT_EQ(group.viewport.maxDepth, 1.0F);
}

TEST_F(FrameGraphTest, ViewportAndScissorAreSetOnlyWhenTheyChange) {
    const gfx::Viewport whole{0, 0, 100, 100, 0.0F, 1.0F};
    const gfx::Viewport corner{0, 0, 50, 50, 0.0F, 1.0F};
    Handle out;
    // Adds one pass on a shared target. Only the first call creates and clears the texture; later
    // calls load the version the previous one left in `out`, which keeps all three in one render
    // pass.
    const auto pass = [&](const char* passName, gfx::Viewport viewport, bool first) {
        addPass(100, passName, [&, viewport, first](GraphPassBuilder& builder, TestData&) {
            out = first ? builder.write(builder.create<TextureResource>(name("c"), colorInfo()),
                                        color())
                        : builder.write(out, color(gfx::LoadOp::LOAD));
            builder.setViewport(viewport,
                                {viewport.left, viewport.top, viewport.width, viewport.height});
            builder.sideEffect();
        });
    };
    pass("one", whole, true);
    pass("two", whole, false);
    pass("three", corner, false);
    run();
    // The union of the three viewports is 100x100, so the setting made at the start already suits
    // "one" and "two", and neither repeats it. Only "three", at 50x50, causes a second viewport
    // and scissor pair.
    EXPECT_EQ(commands(), (Commands{
                              "beginRenderPass area=0,0,100x100 depth=1.000000 stencil=0 "
                              "secondaries=0",
                              "setViewport 0,0,100x100",
                              "setScissor 0,0,100x100",
                              "insertMarker one",
                              "insertMarker two",
                              "setViewport 0,0,50x50",
                              "setScissor 0,0,50x50",
                              "insertMarker three",
                              "endRenderPass",
                          }));
}

TEST_F(FrameGraphTest, SubpassesGetDeviceSlotsAndRemappedInputs) {
    // The G-buffer writes three colours and depth-stencil; lighting reads them all as inputs,
    // writes a new colour and the depth-stencil target again.
    Handle gbuffer[3];
    Handle depthIn;
    Handle lit;
    addPass(100, "gbuffer", [&](GraphPassBuilder& builder, TestData&) {
        // All three textures are created under the same name, yet each create call yields a
        // separate resource, as the distinct slots 0, 1 and 2 checked below show.
        for (Handle& h : gbuffer) {
            h = builder.write(builder.create<TextureResource>(name("g"), colorInfo()), color());
        }
        TargetAttachment::Descriptor ds = depthStencil();
        ds.clearDepth = 0.5F;
        ds.clearStencil = 0x1FF; // only the low byte reaches the device
        depthIn = builder.write(builder.create<TextureResource>(name("ds"), depthInfo()), ds);
        builder.subpass(false, true);
    });
    addPass(200, "lighting", [&](GraphPassBuilder& builder, TestData&) {
        lit = builder.write(builder.create<TextureResource>(name("lit"), colorInfo()), color());
        builder.write(depthIn, depthStencil(gfx::LoadOp::LOAD));
        // The read order decides the order of the input list: three colours first, then depth.
        for (const Handle& h : gbuffer) builder.read(h);
        builder.read(depthIn);
        builder.subpass(true, true);
    });
    addPass(300, "post", [&](GraphPassBuilder& builder, TestData&) {
        builder.read(lit);
        builder.sideEffect();
    });
    // Drops what was logged so far, so the auto barrier call looked for at the end must come from
    // `run()`.
    CallLog::clear();
    run();

    // Three passes give two groups. "gbuffer" and "lighting" sit at different insert points, 100
    // and 200, but become two subpasses of one device pass; "post" stands alone.
    ASSERT_EQ(graph.getPassGroups().size(), 2U);
    const PassGroup& group = *graph.getPassGroups()[0];
    ASSERT_EQ(group.attachments.size(), 5U);
    // Colours take the lowest free slots in the order they are written: 0 to 2 for the G-buffer, 3
    // for the lit colour. Depth-stencil sits in slot 15, apart from them, and sorts last.
    const uint8_t slots[] = {0, 1, 2, 3, 15};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(group.attachments[i].attachment.desc.slot, slots[i]) << i;
        EXPECT_NE(group.attachments[i].texture, nullptr);
    }
    ASSERT_EQ(group.subpasses.size(), 2U);
    const gfx::SubpassInfo& first = group.subpasses[0].desc;
    const gfx::SubpassInfo& second = group.subpasses[1].desc;
    EXPECT_EQ(first.colors, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(first.inputs.empty());
    EXPECT_EQ(first.depthStencil, 15U);
    // As an input, depth is numbered 4 and not 15: that is its index in the attachment list, right
    // after colours 0 to 3. The `depthStencil` field keeps 15 in both subpasses.
    EXPECT_EQ(second.inputs, (std::vector<uint32_t>{0, 1, 2, 4}));
    EXPECT_EQ(second.colors, (std::vector<uint32_t>{3}));
    EXPECT_EQ(second.depthStencil, 15U);

    // The device render pass: four colours and the depth-stencil, both subpasses.
    const gfx::RenderPassInfo& info = group.renderPassInfo;
    ASSERT_EQ(info.colorAttachments.size(), 4U);
    EXPECT_EQ(info.colorAttachments[0].format, gfx::Format::RGBA8);
    EXPECT_EQ(info.colorAttachments[3].storeOp, gfx::StoreOp::STORE); // "post" reads it
    // The G-buffer colours are read only by "lighting", inside the same device pass, so their
    // contents need not survive its end.
    EXPECT_EQ(info.colorAttachments[0].storeOp, gfx::StoreOp::DISCARD);
    EXPECT_NE(info.colorAttachments[0].barrier, nullptr);
    EXPECT_EQ(info.depthStencilAttachment.format, gfx::Format::DEPTH_STENCIL);
    EXPECT_EQ(info.subpasses.size(), 2U);
    EXPECT_TRUE(info.dependencies.empty());

    // The clear values come from the first writer of depth, even though "lighting" loads it later.
    // The stencil value 0x1FF is 511, and its low byte 0xFF gives the 255 in the log. "lighting"
    // sets no viewport again because nothing changed between the subpasses.
    EXPECT_EQ(commands(), (Commands{
                              "beginRenderPass area=0,0,800x600 depth=0.500000 stencil=255 "
                              "secondaries=0",
                              "setViewport 0,0,800x600",
                              "setScissor 0,0,800x600",
                              "insertMarker gbuffer",
                              "nextSubpass",
                              "insertMarker lighting",
                              "endRenderPass",
                              "insertMarker post",
                          }));
    // Entries follow execution order: 0 is "gbuffer", 1 is "lighting" and 2 is "post".
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].subpassIndex, 0U);
    EXPECT_EQ(seen[1].subpassIndex, 1U);
    EXPECT_TRUE(seen[0].inRenderPass);
    EXPECT_FALSE(seen[2].inRenderPass); // "post" has no attachments
    // Every pass of one device pass sees one table: the G-buffer's targets under lighting.
    EXPECT_NE(seen[1].table.getRead(TypedHandle<TextureResource>(gbuffer[0])), nullptr);

    const std::vector<std::string> calls = CallLog::names();
    // The call may stand anywhere among the run's device calls, so the test searches for it and
    // does not fix its position.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Device.enableAutoBarrier 1"), calls.end());
}

// When two passes write one target in the same group, the device sees a single attachment. Its
// start must come from the first pass, or the clear would be lost to the second pass's load.
TEST_F(FrameGraphTest, MergedPassesKeepTheFirstLoadAndClearColour) {
    Handle out;
    addPass(100, "first", [&](GraphPassBuilder& builder, TestData&) {
        TargetAttachment::Descriptor desc = color();
        desc.clearColor = {1.0F, 0.0F, 0.0F, 1.0F};
        desc.beginAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
        out = builder.write(builder.create<TextureResource>(name("c"), colorInfo()), desc);
    });
    addPass(100, "second", [&](GraphPassBuilder& builder, TestData&) {
        TargetAttachment::Descriptor desc = color(gfx::LoadOp::LOAD);
        // Green is set only to be ignored. Since the first pass clears to red, x = 1 and y = 0 in
        // the merged attachment prove which colour was kept.
        desc.clearColor = {0.0F, 1.0F, 0.0F, 1.0F};
        desc.endAccesses = gfx::AccessFlagBit::COLOR_ATTACHMENT_WRITE;
        out = builder.write(out, desc);
    });
    addPass(200, "reader", [&](GraphPassBuilder& builder, TestData&) {
        builder.read(out);
        builder.sideEffect();
    });
    run();
    const PassGroup& group = *graph.getPassGroups()[0];
    ASSERT_EQ(group.attachments.size(), 1U);
    const TargetAttachment& merged = group.attachments[0].attachment;
    EXPECT_EQ(merged.desc.loadOp, gfx::LoadOp::CLEAR);
    EXPECT_FLOAT_EQ(merged.desc.clearColor.x, 1.0F);
    EXPECT_FLOAT_EQ(merged.desc.clearColor.y, 0.0F);
    EXPECT_EQ(merged.desc.beginAccesses, gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE);
    EXPECT_EQ(group.renderPassInfo.colorAttachments.size(), 1U);
    EXPECT_EQ(group.renderPassInfo.colorAttachments[0].loadOp, gfx::LoadOp::CLEAR);
    // "reader" uses the colour in a later group, so the merged attachment has to be stored.
    EXPECT_EQ(group.renderPassInfo.colorAttachments[0].storeOp, gfx::StoreOp::STORE);
}

// Buffer work needs no render pass. The log therefore holds nothing but the two markers: no begin,
// no end and no viewport, and the device creates no render pass object.
TEST_F(FrameGraphTest, PassesWithoutAttachmentsRunOutsideARenderPass) {
    Handle lights;
    addPass(80, "cluster build", [&](GraphPassBuilder& builder, TestData&) {
        gfx::BufferInfo info;
        info.size = 256;
        // "cluster build" declares no side effect; it is kept because "cluster cull" reads the
        // buffer it writes.
        lights = builder.write(builder.create<BufferResource>(name("lights"), info));
    });
    addPass(81, "cluster cull", [&](GraphPassBuilder& builder, TestData&) {
        builder.read(lights);
        builder.sideEffect();
    });
    run();
    EXPECT_EQ(commands(), (Commands{"insertMarker cluster build", "insertMarker cluster cull"}));
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_FALSE(seen[0].inRenderPass);
    EXPECT_NE(seen[1].table.getRead(TypedHandle<BufferResource>(lights)), nullptr);
    EXPECT_EQ(created(gfx::ObjectType::RENDER_PASS), 0U);
    // The write and the read resolve to the same buffer, so one device object serves both passes.
    EXPECT_EQ(created(gfx::ObjectType::BUFFER), 1U);
}

TEST_F(FrameGraphTest, RenderPassAndFramebufferGoBackToTheirPoolsAfterExecution) {
    addPass(100, "opaque", [&](GraphPassBuilder& builder, TestData&) {
        builder.write(builder.create<TextureResource>(name("c"), colorInfo()), color());
        builder.write(builder.create<TextureResource>(name("d"), depthInfo()), depthStencil());
        builder.sideEffect();
    });
    run();
    const PassGroup& group = *graph.getPassGroups()[0];
    // The group lets go of both objects when execution ends; from then on they can be reached only
    // through the pools.
    EXPECT_EQ(group.renderPass, nullptr);
    EXPECT_EQ(group.framebuffer, nullptr);
    // These size checks must stay fatal: the lines below dereference `marks.begin()`, which is
    // invalid for an empty pool. With exactly one entry, `begin()` is also sure to be the object
    // this run used.
    ASSERT_EQ(pools.renderPasses.size(), 1U);
    ASSERT_EQ(pools.framebuffers.size(), 1U);
    gfx::Framebuffer* framebuffer = pools.framebuffers.marks.begin()->first;
    // The mark stored beside each pooled object is zero or more while it is idle.
    EXPECT_GE(pools.framebuffers.marks.begin()->second, 0); // idle again
    EXPECT_EQ(framebuffer->getColorTextures().size(), 1U);
    EXPECT_NE(framebuffer->getDepthStencilTexture(), nullptr);
    EXPECT_EQ(framebuffer->getRenderPass(), pools.renderPasses.marks.begin()->first);
}

TEST_F(FrameGraphTest, ADevicePassRefusesColoursPastThirteenSlots) {
    addPass(100, "wide", [&](GraphPassBuilder& builder, TestData&) {
        // One colour more than fits: indices 0 to 12 fill the thirteen slots, and the fourteenth
        // write finds none free.
        for (int i = 0; i < 14; ++i) {
            builder.write(builder.create<TextureResource>(name("c"), colorInfo()), color());
        }
        builder.sideEffect();
    });
    // The message goes to standard output while the graph runs, so capturing has to begin before
    // `run()`.
    CaptureStdout();
    run();
    const std::string output = GetCapturedStdout();
    EXPECT_NE(output.find("frame graph: a render pass needs more than 13 colour attachments; the "
                          "attachment is left out"),
              std::string::npos)
        << output;
    const PassGroup& group = *graph.getPassGroups()[0];
    ASSERT_EQ(group.attachments.size(), 13U);
    for (uint8_t i = 0; i < 13; ++i) EXPECT_EQ(group.attachments[i].attachment.desc.slot, i);
    // One bit per used slot: bits 0 to 12 set give 2^13 - 1 = 8191, which is 0x1FFF.
    EXPECT_EQ(group.usedSlotMask, 0x1FFF);
    EXPECT_EQ(group.subpasses[0].desc.colors.size(), 13U);
    EXPECT_EQ(group.renderPassInfo.colorAttachments.size(), 13U);
    // Losing one attachment does not drop the pass; it still executes, with the thirteen that fit.
    EXPECT_EQ(seen.size(), 1U);
    EXPECT_EQ(commands().front(),
              "beginRenderPass area=0,0,800x600 depth=1.000000 stencil=0 secondaries=0");
}

} // namespace
} // namespace ks::framegraph::test
