/*
 * Builds small frame graphs and checks what compiling makes of them: pass order, culling, grouping
 * into device passes, load and store operations, and which device textures are made or reused. A
 * pass's setup lambda declares its creates, reads and writes on the builder, and handles pass from
 * one setup to the next through captured locals, so a writer has to be set up before its reader.
 * Tests that look only at compiled state call compile; the others call run and then read what the
 * passes saw while executing. Loops over cases reset the graph first, since passes would otherwise
 * pile up from one case to the next.
 */
#include "tests/renderer/framegraph/FrameGraphTestSupport.h"
#include "tests/support/WrongThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks::framegraph::test {
namespace {

using Names = std::vector<std::string>;

TEST_F(FrameGraphTest, PassesRunByInsertPointThenOrderOfAddition) {
    // These passes write nothing, so the side effect is what keeps culling from removing them
    // before their order can be checked.
    const auto sideEffect = [](GraphPassBuilder& builder, TestData&) { builder.sideEffect(); };
    addPass(200, "lighting", sideEffect);
    addPass(100, "gbuffer", sideEffect);
    addPass(100, "decals", sideEffect);
    addPass(80, "cluster", sideEffect);
    run();
    // "cluster" is added last but has the lowest insert point. "gbuffer" and "decals" share 100
    // and keep the order in which they were added.
    EXPECT_EQ(executedNames(), (Names{"cluster", "gbuffer", "decals", "lighting"}));
}

TEST_F(FrameGraphTest, CullingCascadesToTheWritersOfWhatCulledPassesRead) {
    // producer -> consumer -> nobody: both go; "keeper" has a side effect and stays.
    for (const bool alsoReadByKeeper : {false, true}) {
        SCOPED_TRACE(alsoReadByKeeper);
        graph.reset();
        seen.clear();
        Handle produced;
        addPass(100, "producer", [&](GraphPassBuilder& builder, TestData&) {
            // Readers are given the handle that write returns, not the one from create; that read
            // is the link from the reader back to this pass.
            produced =
                builder.write(builder.create<TextureResource>(name("a"), colorInfo()), color());
        });
        addPass(200, "consumer", [&](GraphPassBuilder& builder, TestData&) {
            builder.read(produced);
            builder.write(builder.create<TextureResource>(name("b"), colorInfo()), color());
        });
        addPass(300, "keeper", [&](GraphPassBuilder& builder, TestData&) {
            if (alsoReadByKeeper) builder.read(produced);
            builder.write(builder.create<BufferResource>(name("c"), gfx::BufferInfo()));
            // Nobody reads buffer "c", so without the side effect "keeper" would be culled as
            // well.
            builder.sideEffect();
        });
        run();
        // Nobody reads "b", so the consumer's count falls to zero and its read of "a" is given
        // back. That leaves "a" without readers, and the producer goes too, unless the keeper
        // reads it.
        EXPECT_EQ(pass("consumer")->refCount, 0U);
        EXPECT_EQ(pass("producer")->refCount != 0, alsoReadByKeeper);
        EXPECT_EQ(executedNames(),
                  alsoReadByKeeper ? (Names{"producer", "keeper"}) : (Names{"keeper"}));
        // Two passes declared a read of "a" in the second round, yet the count is 1: the read of
        // the culled consumer has been taken off again.
        EXPECT_EQ(graph.getResourceNode(produced)->resource->refCount, alsoReadByKeeper ? 1U : 0U);
    }
}

TEST_F(FrameGraphTest, UnreadRenderTargetsAreRealisedButUnreadBuffersAreNot) {
    Handle colorOut;
    Handle depthOut;
    Handle bufferOut;
    addPass(100, "opaque", [&](GraphPassBuilder& builder, TestData&) {
        colorOut = builder.write(builder.create<TextureResource>(name("c"), colorInfo()), color());
        depthOut =
            builder.write(builder.create<TextureResource>(name("d"), depthInfo()), depthStencil());
        bufferOut = builder.write(builder.create<BufferResource>(name("b"), gfx::BufferInfo()));
    });
    addPass(200, "post", [&](GraphPassBuilder& builder, TestData&) {
        builder.read(colorOut);
        builder.sideEffect();
    });
    run();

    ASSERT_EQ(seen.size(), 2U);
    const PassResources& table = seen[0].table;
    EXPECT_NE(table.getWrite(TypedHandle<TextureResource>(colorOut)), nullptr);
    EXPECT_NE(table.getWrite(TypedHandle<TextureResource>(depthOut)), nullptr);
    // The pass renders into the depth target, so it must exist even though nobody reads it. A
    // buffer without readers is simply not made, and the table answers null; execute code has to
    // allow for that.
    EXPECT_EQ(table.getWrite(TypedHandle<BufferResource>(bufferOut)), nullptr);
    EXPECT_EQ(created(gfx::ObjectType::BUFFER), 0U);
    EXPECT_EQ(created(gfx::ObjectType::TEXTURE), 2U);
    // The colour is read later and stored; the depth buffer lives within its pass.
    const PassGroup& group = *graph.getPassGroups()[0];
    ASSERT_EQ(group.attachments.size(), 2U);
    EXPECT_EQ(group.attachments[0].attachment.storeOp, gfx::StoreOp::STORE);
    EXPECT_EQ(group.attachments[1].attachment.storeOp, gfx::StoreOp::DISCARD);
    // Writer and reader must resolve the same handle to the same device texture, although each has
    // its own table.
    EXPECT_EQ(seen[1].table.getRead(TypedHandle<TextureResource>(colorOut)),
              table.getWrite(TypedHandle<TextureResource>(colorOut)));
}

TEST_F(FrameGraphTest, ConsecutivePassesOnTheSameTargetsMergeUnlessTheSecondClears) {
    // Two passes merge only when the second loads both targets and they are the ones the first
    // wrote. A clear of either target, or a different colour target, needs a device pass of its
    // own.
    struct Case {
        const char* what;
        gfx::LoadOp secondColor;
        gfx::LoadOp secondDepth;
        bool sameColorTarget;
        bool merged;
    };
    const Case cases[] = {
        {"both load", gfx::LoadOp::LOAD, gfx::LoadOp::LOAD, true, true},
        {"second clears colour", gfx::LoadOp::CLEAR, gfx::LoadOp::LOAD, true, false},
        {"second clears depth", gfx::LoadOp::LOAD, gfx::LoadOp::CLEAR, true, false},
        {"another colour target", gfx::LoadOp::LOAD, gfx::LoadOp::LOAD, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        graph.reset();
        seen.clear();
        commands().clear();
        Handle colorOut;
        Handle depthOut;
        addPass(100, "opaque", [&](GraphPassBuilder& builder, TestData&) {
            colorOut =
                builder.write(builder.create<TextureResource>(name("c"), colorInfo()), color());
            depthOut = builder.write(builder.create<TextureResource>(name("d"), depthInfo()),
                                     depthStencil());
        });
        addPass(100, "transparent", [&](GraphPassBuilder& builder, TestData&) {
            const Handle target = c.sameColorTarget
                                      ? colorOut
                                      : builder.create<TextureResource>(name("other"), colorInfo());
            // The handles are replaced here, so "post" reads what "transparent" wrote. With
            // another colour target nobody reads the colour of "opaque" any more, and the depth
            // buffer carried on into this pass is what keeps "opaque" alive.
            colorOut = builder.write(target, color(c.secondColor));
            depthOut = builder.write(depthOut, depthStencil(c.secondDepth));
        });
        addPass(200, "post", [&](GraphPassBuilder& builder, TestData&) {
            builder.read(colorOut);
            builder.read(depthOut);
            builder.sideEffect();
        });
        run();

        EXPECT_EQ(executedNames(), (Names{"opaque", "transparent", "post"}));
        const PassRecord* head = pass("opaque");
        // A merged pass hangs on the head's next pointer and has a count of zero. Zero therefore
        // does not always mean culled: the pass still executes, as the names above show, but
        // through its head.
        EXPECT_EQ(head->next == pass("transparent"), c.merged);
        EXPECT_EQ(pass("transparent")->refCount == 0, c.merged);
        // Merged, the groups are opaque with transparent, then post; otherwise each of the three
        // passes has its own.
        EXPECT_EQ(graph.getPassGroups().size(), c.merged ? 2U : 3U);
        if (c.merged) {
            // One device pass: the merged pass's stores, read by "post", reach the head.
            const PassGroup& group = *graph.getPassGroups()[0];
            ASSERT_EQ(group.subpasses.size(), 1U);
            // Merging puts both passes into one subpass as two logic passes, unlike a subpass
            // chain, where passes share a group without sharing targets.
            EXPECT_EQ(group.subpasses[0].logicPasses.size(), 2U);
            ASSERT_EQ(group.attachments.size(), 2U);
            for (const PassGroup::Attachment& attachment : group.attachments) {
                EXPECT_EQ(attachment.attachment.storeOp, gfx::StoreOp::STORE);
            }
            // The table of "opaque" finds the handle returned by the later write in "transparent",
            // so both passes work with the group's one colour texture.
            EXPECT_EQ(seen[0].table.getWrite(TypedHandle<TextureResource>(colorOut)),
                      group.attachments[0].texture);
        }
    }
}

TEST_F(FrameGraphTest, SubpassChainsShareADevicePass) {
    // The flags end and clearSkippable go to builder.subpass and matter only when subpass is true.
    struct Step {
        const char* name;
        bool subpass;
        bool end;
        bool clearSkippable;
        gfx::LoadOp loadOp;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Expected passGroupId of each step, counted from 1. The ids rise without gaps, so the
        // last one is also the number of groups.
        std::vector<uint16_t> ids;
    };
    // The first two rows turn on clearSkippable: with it "lighting" joins group 1 despite its
    // clear, without it the same clear starts group 2. In the third row "more" also asks for a
    // subpass, but "lighting" has ended the chain, so it starts group 2.
    const Case cases[] = {
        {"gbuffer then lighting then post",
         {{"gbuffer", true, false, true, gfx::LoadOp::CLEAR},
          {"lighting", true, true, true, gfx::LoadOp::CLEAR},
          {"post", false, false, false, gfx::LoadOp::CLEAR}},
         {1, 1, 2}},
        {"a continuing clear that may not be skipped opens a new pass",
         {{"gbuffer", true, false, false, gfx::LoadOp::CLEAR},
          {"lighting", true, true, false, gfx::LoadOp::CLEAR}},
         {1, 2}},
        {"a chain end closes the chain",
         {{"gbuffer", true, false, true, gfx::LoadOp::CLEAR},
          {"lighting", true, true, true, gfx::LoadOp::CLEAR},
          {"more", true, true, true, gfx::LoadOp::CLEAR}},
         {1, 1, 2}},
        {"passes outside a chain each get their own",
         {{"a", false, false, false, gfx::LoadOp::CLEAR},
          {"b", true, true, true, gfx::LoadOp::CLEAR}},
         {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        graph.reset();
        uint16_t insertPoint = 100;
        for (const Step& step : c.steps) {
            // The rising insert point makes the passes run in the order of the steps. Each writes
            // a target of its own, so a shared group can come only from the chain and not from
            // merging on equal targets.
            addPass(insertPoint++, step.name, [&](GraphPassBuilder& builder, TestData&) {
                builder.write(builder.create<TextureResource>(name(step.name), colorInfo()),
                              color(step.loadOp));
                if (step.subpass) builder.subpass(step.end, step.clearSkippable);
                builder.sideEffect();
            });
        }
        graph.compile();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(pass(c.steps[i].name)->passGroupId, c.ids[i]) << c.steps[i].name;
        }
        EXPECT_EQ(graph.getPassGroups().size(), c.ids.back());
    }
}

TEST_F(FrameGraphTest, StoreOperationsFollowWhoNeedsTheTargetLater) {
    struct Case {
        const char* what;
        bool readLater;
        // A mask of zero means the pass changes nothing in the target, so there is nothing to
        // store even when a later pass reads it.
        uint8_t writeMask;
        gfx::StoreOp expected;
    };
    const Case cases[] = {
        {"read later", true, 0xFF, gfx::StoreOp::STORE},
        {"nobody reads it", false, 0xFF, gfx::StoreOp::DISCARD},
        {"read later but never written through the mask", true, 0, gfx::StoreOp::DISCARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        graph.reset();
        Handle out;
        addPass(100, "writer", [&](GraphPassBuilder& builder, TestData&) {
            TargetAttachment::Descriptor desc = color();
            desc.writeMask = c.writeMask;
            out = builder.write(builder.create<TextureResource>(name("c"), colorInfo()), desc);
            // Keeps the writer alive in the row where nobody reads its target; a culled pass would
            // have no store operation worth checking.
            builder.sideEffect();
        });
        addPass(200, "reader", [&](GraphPassBuilder& builder, TestData&) {
            if (c.readLater) builder.read(out);
            builder.sideEffect();
        });
        graph.compile();
        // The store operation is worked out by compile and kept on the attachment, whereas the
        // load operation is declared in its descriptor.
        EXPECT_EQ(pass("writer")->attachments[0].storeOp, c.expected);
    }
}

TEST_F(FrameGraphTest, ASubpassLoadOfContentsStillInTheRenderPassIsDiscarded) {
    // gbuffer (subpass) writes depth; lighting loads it. In one chain the earlier store and the
    // later load both go; outside a chain both stay.
    for (const bool chained : {true, false}) {
        SCOPED_TRACE(chained);
        graph.reset();
        Handle depthIn;
        // depthIn and depthOut are successive versions of one depth texture: "lighting" loads the
        // first and "after" reads the second.
        Handle depthOut;
        addPass(100, "gbuffer", [&](GraphPassBuilder& builder, TestData&) {
            depthIn = builder.write(builder.create<TextureResource>(name("d"), depthInfo()),
                                    depthStencil());
            builder.write(builder.create<TextureResource>(name("albedo"), colorInfo()), color());
            builder.subpass(false, true);
        });
        addPass(200, "lighting", [&](GraphPassBuilder& builder, TestData&) {
            depthOut = builder.write(depthIn, depthStencil(gfx::LoadOp::LOAD));
            builder.write(builder.create<TextureResource>(name("lit"), colorInfo()), color());
            builder.subpass(true, true);
            if (!chained) builder.sideEffect();
        });
        addPass(300, "after", [&](GraphPassBuilder& builder, TestData&) {
            builder.read(depthOut);
            builder.sideEffect();
        });
        if (!chained) {
            // Break the chain: a pass of its own between them.
            addPass(150, "between", [&](GraphPassBuilder& builder, TestData&) {
                builder.write(builder.create<TextureResource>(name("x"), colorInfo()), color());
                builder.sideEffect();
            });
        }
        graph.compile();

        const TargetAttachment* gbufferDepth = nullptr;
        for (const TargetAttachment& a : pass("gbuffer")->attachments) {
            // Looks the depth attachment up by its usage, because the colour target is in the same
            // list and the test does not rely on their order.
            if (a.desc.usage != Usage::COLOR) gbufferDepth = &a;
        }
        const TargetAttachment* lightingDepth = nullptr;
        for (const TargetAttachment& a : pass("lighting")->attachments) {
            if (a.desc.usage != Usage::COLOR) lightingDepth = &a;
        }
        ASSERT_NE(gbufferDepth, nullptr);
        ASSERT_NE(lightingDepth, nullptr);
        EXPECT_EQ(pass("gbuffer")->passGroupId == pass("lighting")->passGroupId, chained);
        // Compile rewrites the declared LOAD. Within one render pass the depth is still in place,
        // so "lighting" need not load it and "gbuffer" need not store it; with a pass in between,
        // the contents have to go out to the texture and back.
        EXPECT_EQ(lightingDepth->desc.loadOp, chained ? gfx::LoadOp::DISCARD : gfx::LoadOp::LOAD);
        EXPECT_EQ(gbufferDepth->storeOp, chained ? gfx::StoreOp::DISCARD : gfx::StoreOp::STORE);
        EXPECT_EQ(lightingDepth->storeOp, gfx::StoreOp::STORE); // "after" reads it elsewhere
    }
}

TEST_F(FrameGraphTest, WhenEveryPassIsCulledOneEmptyDevicePassRemains) {
    addPass(100, "unused", [&](GraphPassBuilder& builder, TestData&) {
        builder.write(builder.create<TextureResource>(name("c"), colorInfo()), color());
    });
    run();
    // Code that walks the groups must cope with one that has no subpasses: executing it records no
    // command and makes no texture. A graph without any passes has no group at all.
    ASSERT_EQ(graph.getPassGroups().size(), 1U);
    EXPECT_TRUE(graph.getPassGroups()[0]->subpasses.empty());
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(created(gfx::ObjectType::TEXTURE), 0U);

    graph.reset();
    graph.compile(); // an empty graph compiles to nothing
    EXPECT_TRUE(graph.getPassGroups().empty());
}

TEST_F(FrameGraphTest, ATextureHandedBackIsReusedLaterInTheSameCompile) {
    Handle first;
    Handle second;
    Handle third;
    addPass(100, "first", [&](GraphPassBuilder& builder, TestData&) {
        first = builder.write(builder.create<TextureResource>(name("t1"), colorInfo()), color());
    });
    addPass(200, "second", [&](GraphPassBuilder& builder, TestData&) {
        builder.read(first);
        second = builder.write(builder.create<TextureResource>(name("t2"), colorInfo()), color());
    });
    addPass(300, "third", [&](GraphPassBuilder& builder, TestData&) {
        builder.read(second);
        third = builder.write(builder.create<TextureResource>(name("t3"), colorInfo()), color());
        // Only the last pass has a side effect; the other two stay because their textures are read
        // further on.
        builder.sideEffect();
    });
    run();
    // t1 is handed back after "second" and serves t3.
    EXPECT_EQ(created(gfx::ObjectType::TEXTURE), 2U);
    ASSERT_EQ(seen.size(), 3U);
    // Both textures have the same description, and the last user of t1 is "second", so t1 is idle
    // again when "third" needs a target.
    EXPECT_EQ(seen[2].table.getWrite(TypedHandle<TextureResource>(third)),
              seen[0].table.getWrite(TypedHandle<TextureResource>(first)));
    // "second" reads t1 while it writes t2, so the two lifetimes overlap and cannot share a
    // texture.
    EXPECT_NE(seen[1].table.getWrite(TypedHandle<TextureResource>(second)),
              seen[0].table.getWrite(TypedHandle<TextureResource>(first)));
}

#ifndef NDEBUG
TEST(FrameGraphDeathTest, CompilingOrExecutingOnAWorkerFails) {
    // The threadsafe style runs the test binary anew for the child process instead of only
    // forking, which matters here because the checked statement involves another thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FrameGraph graph;
    EXPECT_DEATH(kstest::callOnWorker([&graph] { graph.compile(); }),
                 kstest::onWorkerFailure("FrameGraph::compile"));
    EXPECT_DEATH(kstest::callOnWorker([&graph] { graph.execute(); }),
                 kstest::onWorkerFailure("FrameGraph::execute"));
}
#endif

} // namespace
} // namespace ks::framegraph::test
