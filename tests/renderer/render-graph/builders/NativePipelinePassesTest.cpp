/*
 * Checks what the pipeline's top-level pass calls write into the render graph: the kind of vertex,
 * its names, parent and layout, and its place in sortedVertices. The tests add passes through
 * pipe, then read the result back through graph() and the fixture's helpers, counting on vertex
 * numbers that start at 0 in a new setup. Returned builders are owned by the test and are cast to
 * their native types to see the ids they hold. The later tests cross setup boundaries: upload
 * bytes must be freed there, and builders kept in the script pool must be aimed again through
 * reuse before they can write.
 */
#include "kestrel/renderer/render-graph/NativePipeline.h"

#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/renderer/render-graph/builders/BuilderTestPipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ks::render {
namespace {

using PipelinePasses = test::BuilderTestPipeline;
using Order = ksstd::pmr::vector<uint32_t>;

TEST_F(PipelinePasses, RenderPassRecordsItsSizeAndTakesItsStageByName) {
    struct Case {
        const char* passName;
        uint32_t width;
        uint32_t height;
        bool known; // a top-level stage of that name
    };
    // An unknown stage name is not an error: the pass named default still gets a builder and a
    // vertex, but its layoutID is kNullVertex. The post case shows that a size of 0 by 0 is
    // recorded as given.
    const Case cases[] = {
        {"default", 1920, 1080, false},
        {"forward", 640, 480, true},
        {"post", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passName);
        // Each case needs its own setup, since the checks below expect the new pass to be vertex 0
        // and the only one in the graph.
        pipe->beginSetup();
        std::unique_ptr<RenderPassBuilder> builder(
            pipe->addRenderPass(c.width, c.height, c.passName));
        ASSERT_NE(builder, nullptr);
        auto* native = dynamic_cast<NativeRenderPassBuilder*>(builder.get());
        ASSERT_NE(native, nullptr);
        EXPECT_EQ(native->nodeID, 0U);
        // The name default also falls through to post here, but known is false for it, so the
        // value is not used.
        const uint32_t stage = std::string(c.passName) == "forward" ? forward : post;
        EXPECT_EQ(native->layoutID, c.known ? stage : kNullVertex);
        EXPECT_EQ(native->layoutGraph, &library.layoutGraph);
        EXPECT_EQ(native->renderGraph, &graph());

        ASSERT_EQ(graph().numVertices(), 1U);
        ASSERT_TRUE(isKind<RasterPass>(0));
        EXPECT_EQ(nameOf(0), c.passName);
        EXPECT_EQ(layoutNameOf(0), c.passName);
        EXPECT_EQ(parentOf(0), kNullVertex);
        const auto& pass = graph().get<RasterPass>(0);
        EXPECT_EQ(pass.width, c.width);
        EXPECT_EQ(pass.height, c.height);
        EXPECT_EQ(pass.count, 1U);
        EXPECT_EQ(pass.quality, 0U);
        // The viewport is derived from the pass size and covers all of it: 640 by 480 gives the
        // rectangle 0, 0, 640, 480 with depth from 0 to 1.
        EXPECT_EQ(pass.viewport.left, 0);
        EXPECT_EQ(pass.viewport.top, 0);
        EXPECT_EQ(pass.viewport.width, c.width);
        EXPECT_EQ(pass.viewport.height, c.height);
        EXPECT_EQ(pass.viewport.minDepth, 0.0F);
        EXPECT_EQ(pass.viewport.maxDepth, 1.0F);
        EXPECT_EQ(graph().sortedVertices, Order{0});
    }
}

TEST_F(PipelinePasses, MultisamplePassHangsItsOneSubpassUnderItOutsideThePassList) {
    // One call makes two vertices, the pass at 0 and its subpass at 1, and the builder it returns
    // carries both ids.
    std::unique_ptr<MultisampleRenderPassBuilder> builder(
        pipe->addMultisampleRenderPass(800, 600, 4, 0, "forward"));
    auto* native = dynamic_cast<NativeMultisampleRenderPassBuilder*>(builder.get());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->nodeID, 0U);
    EXPECT_EQ(native->subpassNodeID, 1U);
    EXPECT_EQ(native->layoutID, forward);
    // The subpass has no stage of its own to look up, so it shares the layout of the pass.
    EXPECT_EQ(native->subpassLayoutID, native->layoutID);

    ASSERT_EQ(graph().numVertices(), 2U);
    const auto& pass = graph().get<RasterPass>(0);
    EXPECT_EQ(pass.count, 4U);
    EXPECT_EQ(pass.width, 800U);
    // The pass also lists its subpass in its own subpassGraph. The entry has an empty name there,
    // the same as the subpass vertex has in the main graph.
    ASSERT_EQ(pass.subpassGraph.names.size(), 1U);
    EXPECT_TRUE(pass.subpassGraph.names[0].empty());

    ASSERT_TRUE(isKind<RasterSubpass>(1));
    EXPECT_EQ(parentOf(1), 0U);
    EXPECT_EQ(nameOf(1), "");
    EXPECT_EQ(layoutNameOf(1), "");
    const auto& subpass = graph().get<RasterSubpass>(1);
    EXPECT_EQ(subpass.subpassID, 0U);
    EXPECT_EQ(subpass.count, 4U);
    EXPECT_EQ(subpass.quality, 0U);
    EXPECT_EQ(subpass.viewport.width, 800U);
    EXPECT_EQ(subpass.viewport.height, 600U);
    EXPECT_EQ(subpass.viewport.maxDepth, 1.0F);
    // Only the pass is listed. The subpass is reached through its parent, so vertex 1 must not
    // show up here.
    EXPECT_EQ(graph().sortedVertices, Order{0});
}

TEST_F(PipelinePasses, ComputePassIsAnEmptyRecordUnderItsName) {
    std::unique_ptr<ComputePassBuilder> builder(pipe->addComputePass("post"));
    auto* native = dynamic_cast<NativeComputePassBuilder*>(builder.get());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->layoutID, post);
    ASSERT_TRUE(isKind<ComputePass>(0));
    EXPECT_EQ(nameOf(0), "post");
    EXPECT_EQ(layoutNameOf(0), "post");
    EXPECT_TRUE(graph().get<ComputePass>(0).computeViews.empty());
    EXPECT_EQ(graph().sortedVertices, Order{0});
}

TEST_F(PipelinePasses, ListPassesCopyTheirPairsOntoTheGraphUnderFixedNames) {
    ksstd::pmr::vector<ResolvePair> resolves;
    resolves.push_back({str("msaa"), str("color"), 1, 2, 0});
    // The trailing numbers 6, 1, 1 differ from those of the first pair, and are read back below as
    // resolveFlags 6 and mode1 1.
    resolves.push_back({str("msaaDS"), str("ds"), 6, 1, 1});
    ksstd::pmr::vector<CopyPair> copies;
    CopyPair copy;
    copy.source = str("a");
    copy.target = str("b");
    copy.targetFirstSlice = 3;
    copies.push_back(copy);
    ksstd::pmr::vector<MovePair> moves;
    MovePair move;
    move.source = str("c");
    move.target = str("d");
    move.targetMostDetailedMip = 2;
    moves.push_back(move);

    pipe->addResolvePass(resolves);
    pipe->addCopyPass(copies);
    pipe->addMovePass(moves);
    pipe->addResolvePass({}); // an empty list still adds its pass
    pipe->addCopyPass({});
    pipe->addMovePass({});

    ASSERT_EQ(graph().numVertices(), 6U);
    // The three filled lists become vertices 0 to 2 and the three empty ones 3 to 5, which is why
    // the names below repeat after the third.
    EXPECT_EQ(graph().sortedVertices, (Order{0, 1, 2, 3, 4, 5}));
    const char* names[] = {"Resolve", "Copy", "Move", "Resolve", "Copy", "Move"};
    for (uint32_t v = 0; v != 6; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(nameOf(v), names[v]);
        EXPECT_EQ(layoutNameOf(v), "");
        EXPECT_EQ(parentOf(v), kNullVertex);
    }
    // The graph's records live in its frame arena, which takes its blocks from the pipeline's
    // resource.
    auto* graphResource = pipe->graphAllocator().resource();
    const auto& resolved = graph().get<ResolvePass>(0).resolvePairs;
    ASSERT_EQ(resolved.size(), 2U);
    EXPECT_EQ(resolved[0].source, "msaa");
    EXPECT_EQ(resolved[1].target, "ds");
    EXPECT_EQ(resolved[1].resolveFlags, 6U);
    EXPECT_EQ(resolved[1].mode1, 1U);
    // The strings inside a pair carry their own allocator, so they are checked apart from the
    // list: a string left on another resource would not share the lifetime of the graph's memory.
    EXPECT_EQ(resolved[1].source.get_allocator().resource(), graphResource);
    const auto& copied = graph().get<CopyPass>(1);
    ASSERT_EQ(copied.copyPairs.size(), 1U);
    // Copies and uploads share the CopyPass record. A copy fills copyPairs and leaves uploadPairs
    // empty, and the upload test below expects the reverse.
    EXPECT_TRUE(copied.uploadPairs.empty());
    EXPECT_EQ(copied.copyPairs[0].target, "b");
    EXPECT_EQ(copied.copyPairs[0].targetFirstSlice, 3U);
    EXPECT_EQ(copied.copyPairs[0].target.get_allocator().resource(), graphResource);
    const auto& moved = graph().get<MovePass>(2).movePairs;
    ASSERT_EQ(moved.size(), 1U);
    EXPECT_EQ(moved[0].source, "c");
    EXPECT_EQ(moved[0].targetMostDetailedMip, 2U);
    EXPECT_EQ(moved[0].source.get_allocator().resource(), graphResource);
    EXPECT_EQ(copies.size(), 1U); // the caller's lists stay
    EXPECT_TRUE(graph().get<ResolvePass>(3).resolvePairs.empty());
}

TEST_F(PipelinePasses, UploadPassTakesTheBytesAndEmptiesTheCallersList) {
    ksstd::pmr::vector<UploadPair> uploads(2);
    uploads[0].source.assign({1, 2, 3, 4});
    uploads[0].target = str("lut");
    uploads[0].targetPlaneSlice = 1;
    uploads[1].source.assign(64, 9);
    uploads[1].target = str("noise");
    // The buffer addresses are noted before the call, so that finding the same ones in the graph
    // proves the bytes were moved and not copied.
    const uint8_t* first = uploads[0].source.data();
    const uint8_t* second = uploads[1].source.data();

    pipe->addUploadPass(uploads);

    EXPECT_TRUE(uploads.empty());
    ASSERT_TRUE(isKind<CopyPass>(0));
    EXPECT_EQ(nameOf(0), "Upload");
    const auto& pass = graph().get<CopyPass>(0);
    EXPECT_TRUE(pass.copyPairs.empty());
    ASSERT_EQ(pass.uploadPairs.size(), 2U);
    EXPECT_EQ(pass.uploadPairs[0].source.data(), first);
    EXPECT_EQ(pass.uploadPairs[1].source.data(), second);
    EXPECT_EQ(pass.uploadPairs[0].target, "lut");
    EXPECT_EQ(pass.uploadPairs[0].targetPlaneSlice, 1U);
    // The two halves of a pair are treated differently: the bytes keep the buffer they came in,
    // while the target name ends up on the graph's resource.
    EXPECT_EQ(pass.uploadPairs[0].target.get_allocator().resource(),
              pipe->graphAllocator().resource());
    EXPECT_EQ(pass.uploadPairs[1].source.size(), 64U);
    EXPECT_EQ(graph().sortedVertices, Order{0});
}

// Counts what is still held: upload bytes come from the script's heap, not the frame arena.
class HeldBytes final : public ksstd::pmr::memory_resource {
public:
    // Bytes handed out and not yet returned. The count comes back to 0 only if each block is freed
    // through this same resource with the size it was allocated with.
    size_t held = 0;

private:
    void* do_allocate(size_t bytes, size_t alignment) override {
        held += bytes;
        return ksstd::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, size_t bytes, size_t alignment) override {
        held -= bytes;
        ksstd::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    // Equal to itself only, so pmr containers cannot hand a buffer over to a container on another
    // resource, where its release would escape the count.
    bool do_is_equal(const memory_resource& other) const noexcept override {
        return this == &other;
    }
};

TEST_F(PipelinePasses, UploadBytesGoWhenTheNextSetupStarts) {
    HeldBytes heap;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        pipe->beginSetup();
        EXPECT_EQ(heap.held, 0U); // the previous frame's uploads were freed
        ksstd::pmr::vector<UploadPair> uploads;
        // The byte vector allocates from heap, and the pair is moved into the list, so one
        // 4096-byte block exists at this point.
        uploads.push_back({ksstd::pmr::vector<uint8_t>(4096, uint8_t(frame), &heap), str("lut")});
        pipe->addUploadPass(uploads);
        // The caller's list is empty by now, so these bytes belong to the graph. A copy made from
        // the same heap and kept beside the original would show as 8192.
        EXPECT_EQ(heap.held, 4096U);
    }
    // Also needed for lifetime: heap is a local, so the last frame's buffer has to be returned
    // before the test ends and heap goes away.
    pipe->beginSetup();
    EXPECT_EQ(heap.held, 0U);
}

TEST_F(PipelinePasses, PassesFollowTheCallOrderAndEachSetupStartsAgainFromZero) {
    std::unique_ptr<RenderPassBuilder> a(pipe->addRenderPass(4, 4, "forward"));
    pipe->addCopyPass({});
    std::unique_ptr<ComputePassBuilder> b(pipe->addComputePass("post"));
    std::unique_ptr<MultisampleRenderPassBuilder> c(
        pipe->addMultisampleRenderPass(4, 4, 2, 0, "forward"));
    EXPECT_EQ(graph().sortedVertices, (Order{0, 1, 2, 3})); // the subpass (4) stays out

    pipe->beginSetup();
    std::unique_ptr<ComputePassBuilder> d(pipe->addComputePass("post"));
    // Numbering starts over, so the new compute pass is vertex 0, a number that belonged to the
    // render pass of the setup before.
    EXPECT_EQ(dynamic_cast<NativeComputePassBuilder*>(d.get())->nodeID, 0U);
    EXPECT_EQ(graph().sortedVertices, Order{0});
}

// What the script bindings keep from one setup to the next: a kept builder is handed out once a
// setup, aimed at its new vertex; one not handed out again stays refused; a deleted one leaves
// the pool; a pipeline that goes first leaves what it kept without a graph.
TEST_F(PipelinePasses, KeptScriptBuildersAreReaimedOnceASetup) {
    ScriptBuilderPool& pool = pipe->scriptBuilders();
    std::unique_ptr<RenderPassBuilder> a(pipe->addRenderPass(4, 4, "forward"));
    std::unique_ptr<RenderPassBuilder> b(pipe->addRenderPass(4, 4, "forward"));
    std::unique_ptr<MultisampleRenderPassBuilder> m(
        pipe->addMultisampleRenderPass(4, 4, 2, 0, "forward"));
    // Adopting does not take ownership. The unique_ptrs still delete the builders, and the pool
    // has to notice when one goes.
    pool.adopt(*a);
    pool.adopt(*b);
    pool.adopt(*m);
    pool.adopt(*m); // once only
    EXPECT_EQ(pool.size(), 3U);
    std::unique_ptr<RenderPassBuilder> sameSetup(pipe->addRenderPass(4, 4, "forward"));
    EXPECT_EQ(pool.reuse(*sameSetup), nullptr); // all three are in use in this setup

    pipe->beginSetup();
    // Added ahead of the plain pass, so that the reaimed builders get vertex numbers other than
    // the ones they had before.
    std::unique_ptr<MultisampleRenderPassBuilder> freshMs(
        pipe->addMultisampleRenderPass(8, 8, 4, 0, "post")); // vertices 0 and its subpass 1
    std::unique_ptr<RenderPassBuilder> fresh(pipe->addRenderPass(8, 8, "post")); // vertex 2
    // The pool matches by kind: a was adopted first, yet a multisample request gets m. The plain
    // request below then gets a, the earlier of the two plain builders.
    EXPECT_EQ(pool.reuse(*freshMs), m.get());
    const auto& ms = dynamic_cast<const NativeMultisampleRenderPassBuilder&>(*m);
    EXPECT_EQ(ms.nodeID, 0U);
    EXPECT_EQ(ms.subpassNodeID, 1U);
    EXPECT_EQ(ms.layoutID, post);
    EXPECT_EQ(pool.reuse(*fresh), a.get());
    const auto& pass = dynamic_cast<const NativeRenderPassBuilder&>(*a);
    EXPECT_EQ(pass.nodeID, 2U);
    EXPECT_EQ(pass.layoutID, post);
    EXPECT_EQ(pass.setupGeneration, pipe->setupGeneration());
    // a and m are this setup's again; b was not handed out: it stays stale.
    EXPECT_EQ(pool.reuse(*freshMs), nullptr);
    // Proves the reaimed builder really writes: its queue hangs under vertex 2, the new pass, and
    // not under vertex 0 where a first pointed.
    std::unique_ptr<RenderQueueBuilder> queue(a->addQueue(0, "default", ""));
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(parentOf(dynamic_cast<NativeRenderQueueBuilder&>(*queue).nodeID), 2U);
    const uint32_t vertices = graph().numVertices();
    RenderQueueBuilder* stale = nullptr;
    const auto lines = kstest::markPositions(logOf([&] { stale = b->addQueue(0, "default", ""); }));
    EXPECT_EQ(stale, nullptr);
    EXPECT_EQ(graph().numVertices(), vertices);
    // A refused call logs two lines, the position line and then the message.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], kstest::kPositionLine);
    EXPECT_NE(lines[1].find("kept past its setup: addQueue ignored"), std::string::npos)
        << lines[1];

    b.reset();
    EXPECT_EQ(pool.size(), 2U);
    pipe->beginSetup();
    std::unique_ptr<RenderPassBuilder> third(pipe->addRenderPass(8, 8, "forward"));
    EXPECT_EQ(pool.reuse(*third), a.get());
    // With b deleted, a is the only plain builder left and is already in use. The idle m is not
    // offered in its place.
    EXPECT_EQ(pool.reuse(*third), nullptr); // b went

    // The pipeline goes while the scripts still hold a and m.
    queue.reset();
    pipe.reset();
    RenderQueueBuilder* orphan = nullptr;
    const auto orphanLines =
        kstest::markPositions(logOf([&] { orphan = a->addQueue(0, "default", ""); }));
    // The builder outlives its pipeline and must refuse by itself, with a null result and a log
    // line, without touching the graph that went away.
    EXPECT_EQ(orphan, nullptr);
    ASSERT_EQ(orphanLines.size(), 2U);
    EXPECT_EQ(orphanLines[0], kstest::kPositionLine);
    EXPECT_NE(orphanLines[1].find("without a graph: addQueue ignored"), std::string::npos)
        << orphanLines[1];
    // Deleting an adopted builder takes it out of the pool, and this has to work after the
    // pipeline has gone too.
    m.reset();
    a.reset();
}

} // namespace
} // namespace ks::render
