/*
 * Drives the compute builders on a test pipeline and checks the records they leave in the render
 * graph. A pass builder makes subpasses and queues, a queue makes dispatches, and a builder writes
 * to the vertex whose id it holds. Ids follow the order of adding, which is why the tests can name
 * vertices by number. A subpass call may have to reach several copies of the same view, so these
 * are compared side by side. Builders belong to one setup: after beginSetup the graph starts anew
 * and the older ones must change nothing.
 */
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/assets/Material.h"

#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/renderer/render-graph/builders/BuilderTestPipeline.h"

#include <boost/variant2/variant.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ks::render {
namespace {

// Fixture whose helpers read the three copies of a subpass attachment view. Their fixed vertex
// numbers hold only when makeSubpass is the first thing a test adds, and a missing view makes at
// throw instead of returning an empty one.
class ComputeBuilders : public test::BuilderTestPipeline {
protected:
    // A render pass "forward" with one compute subpass (vertex 1).
    void makeSubpass() {
        passBuilder.reset(pipe->addRenderPass(64, 32, "forward"));
        subpass.reset(passBuilder->addComputeSubpass(""));
        ASSERT_NE(subpass, nullptr);
    }
    // The copy inside the render pass's subpass graph. It is indexed by the subpass's position in
    // the pass, so the subpass at vertex 1 is entry 0 here.
    const AttachmentView& entryView(const char* name) {
        return graph().get<RasterPass>(0).subpassGraph.subpasses.at(0).attachmentViews.at(
            str(name));
    }
    // The copy in the subpass's own vertex record.
    const AttachmentView& ownView(const char* name) {
        return graph().get<ComputeSubpass>(1).attachmentViews.at(str(name));
    }
    // The copy among the views of the render pass itself, which later changes to the subpass do
    // not reach.
    const AttachmentView& passView(const char* name) {
        return graph().get<RasterPass>(0).attachmentViews.at(str(name));
    }

    // The pipeline and the pass builder return plain pointers that the caller owns. Members are
    // destroyed in reverse order, so the subpass builder goes before the pass builder that made
    // it.
    std::unique_ptr<RenderPassBuilder> passBuilder;
    std::unique_ptr<ComputeSubpassBuilder> subpass;
};

TEST_F(ComputeBuilders, SubpassTargetIsAPlainReadViewAndARepeatOnlyRenamesItsSlot) {
    makeSubpass();
    subpass->addRenderTarget("A", "");
    subpass->addRenderTarget("B", "normals");
    for (const AttachmentView* view : {&entryView("A"), &ownView("A"), &passView("A")}) {
        EXPECT_EQ(view->accessType, 0U);
        EXPECT_EQ(view->attachmentType, 0U);
        EXPECT_EQ(view->loadOp, 0U);
        EXPECT_EQ(view->storeOp, 0U);
        EXPECT_EQ(view->clearFlags, 0U);
        EXPECT_EQ(view->slotID, 0U);
        EXPECT_EQ(view->slotName, "");
    }
    // Slot ids count the targets in the order they are added: A has 0, so B gets 1.
    EXPECT_EQ(ownView("B").slotID, 1U);

    struct Repeat {
        const char* slotName;
        const char* expected;
    };
    // The rows run in order on one view and build on each other. Neither an empty name nor \"_\"
    // replaces the stored one: it stays empty after the first row, becomes albedo in the second
    // and survives the last two.
    const Repeat repeats[] = {{"_", ""}, {"albedo", "albedo"}, {"", "albedo"}, {"_", "albedo"}};
    for (const Repeat& r : repeats) {
        SCOPED_TRACE(r.slotName);
        subpass->addRenderTarget("A", r.slotName);
        EXPECT_EQ(entryView("A").slotName, r.expected);
        EXPECT_EQ(ownView("A").slotName, r.expected);
        EXPECT_EQ(ownView("A").slotID, 0U);
        EXPECT_EQ(passView("A").slotName, ""); // the pass keeps the first copy
    }
    // Four repeats of A have added no view; only A and B exist.
    EXPECT_EQ(graph().get<ComputeSubpass>(1).attachmentViews.size(), 2U);
}

TEST_F(ComputeBuilders, SubpassViewsStayInTheSubpassAndTheirStagesReachBothCopies) {
    makeSubpass();
    subpass->addRenderTarget("A", "");
    // The same resource is now a render target and two textures of one subpass. The target has one
    // view, while each texture call adds a compute view under the name A.
    subpass->addTexture("A", "mainTexture", nullptr, 1);
    subpass->addTexture("A", "other", nullptr, 0);
    subpass->addStorageBuffer("buf", 1, "data");
    subpass->addStorageImage("img", 2, "image");
    // One call by resource name sets the stages on everything the subpass holds for A: both
    // compute views and the attachment view, in both copies.
    subpass->setCustomShaderStages("A", gfx::ShaderStageFlagBit::COMPUTE);

    const auto& entry = graph().get<RasterPass>(0).subpassGraph.subpasses.at(0);
    const auto& own = graph().get<ComputeSubpass>(1);
    for (const ComputeViewMap* views : {&entry.computeViews, &own.computeViews}) {
        const auto& a = views->at(str("A"));
        ASSERT_EQ(a.size(), 2U); // appended, never merged
        EXPECT_EQ(a[0].name, "mainTexture");
        EXPECT_EQ(a[0].accessType, 0U);
        EXPECT_EQ(a[0].plane, 1U);
        EXPECT_EQ(a[1].name, "other");
        EXPECT_EQ(a[0].shaderStageFlags, 0x20U);
        EXPECT_EQ(a[1].shaderStageFlags, 0x20U);
        // The access type given to addStorageBuffer and addStorageImage is stored as it is, 1 and
        // 2 here, while a texture is recorded with 0.
        EXPECT_EQ(views->at(str("buf"))[0].accessType, 1U);
        EXPECT_EQ(views->at(str("img"))[0].accessType, 2U);
        EXPECT_EQ(views->at(str("img"))[0].plane, 0U);
    }
    EXPECT_EQ(entryView("A").shaderStageFlags, 0x20U);
    EXPECT_EQ(ownView("A").shaderStageFlags, 0x20U);
    // The pass's copy of the attachment keeps its stages at 0, and the pass gets no compute view
    // of its own.
    EXPECT_EQ(passView("A").shaderStageFlags, 0U);
    EXPECT_TRUE(graph().get<RasterPass>(0).computeViews.empty());
}

TEST_F(ComputeBuilders, ComputePassKeepsTheFirstMaterialFlagsAndSamplersOfKnownSlots) {
    std::unique_ptr<ComputePassBuilder> pass(pipe->addComputePass("post"));
    pass->addMaterialTexture("lut", gfx::ShaderStageFlagBit::COMPUTE);
    // The second call for the same name is ignored: the record still holds 0x20, the compute flag,
    // and not the fragment flag.
    pass->addMaterialTexture("lut", gfx::ShaderStageFlagBit::FRAGMENT);
    // The sampler addresses are invented and serve only to be compared; nothing may dereference
    // them.
    pass->addTexture("src", "mainTexture", reinterpret_cast<gfx::Sampler*>(0x10), 0);
    pass->addTexture("src", "unknownSlot", reinterpret_cast<gfx::Sampler*>(0x20), 0);
    pass->addStorageBuffer("src", 2, "out");
    pass->setCustomShaderStages("src", gfx::ShaderStageFlagBit::COMPUTE);
    // A name without any views is accepted and raises no error.
    pass->setCustomShaderStages("absent", gfx::ShaderStageFlagBit::VERTEX);

    const auto& record = graph().get<ComputePass>(0);
    EXPECT_EQ(record.values.at(str("lut")), 0x20U);
    const auto& views = record.computeViews.at(str("src"));
    // Textures and the storage buffer under one name share a list, and the texture with the
    // unknown slot is in it too.
    ASSERT_EQ(views.size(), 3U);
    for (const auto& view : views) EXPECT_EQ(view.shaderStageFlags, 0x20U);
    EXPECT_EQ(views[2].accessType, 2U);
    const auto& samplers = graph().data.at(0).samplers;
    // Only a slot name known to the layout gets its sampler stored, here under id 7. The sampler
    // given for unknownSlot is dropped although its view was kept.
    ASSERT_EQ(samplers.size(), 1U);
    EXPECT_EQ(samplers.at(7), reinterpret_cast<gfx::Sampler*>(0x10));
}

TEST_F(ComputeBuilders, QueuesTakeTheirHintFromWhereTheyAreAndHangUnderTheirBuilder) {
    makeSubpass();
    std::unique_ptr<ComputePassBuilder> pass(pipe->addComputePass("post"));
    // The subpass already took vertices 0 and 1, so the pass's id is read from the builder.
    const uint32_t passVertex = dynamic_cast<NativeComputePassBuilder&>(*pass).nodeID;
    // One way of adding a queue with the record it must give. The hint depends on where the queue
    // is added, 1 in a subpass and 0 in a compute pass. Without a pass name the phase is found
    // through the pass's own layout and passLayout stays null; a named pass supplies both.
    struct Case {
        const char* what;
        std::function<ComputeQueueBuilder*()> add;
        uint32_t parent;
        uint32_t hint;
        const char* name;
        uint32_t phase;
        uint32_t passLayout;
    };
    const Case cases[] = {
        {"subpass, named pass", [&] { return subpass->addQueue("default", "forward"); }, 1, 1,
         "default", forwardDefault, forward},
        {"pass, defaults", [&] { return pass->addQueue("default", ""); }, passVertex, 0, "default",
         postDefault, kNullVertex},
        {"pass, named pass", [&] { return pass->addQueue("shadow", "forward"); }, passVertex, 0,
         "shadow", forwardShadow, forward},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This is a copy, not a reference, so the comparison after the call can show that adding a
        // queue leaves the sorted order alone.
        const auto order = graph().sortedVertices;
        std::unique_ptr<ComputeQueueBuilder> queue(c.add());
        auto* native = dynamic_cast<NativeComputeQueueBuilder*>(queue.get());
        ASSERT_NE(native, nullptr);
        const uint32_t v = native->nodeID;
        ASSERT_TRUE(isKind<RenderQueue>(v));
        EXPECT_EQ(nameOf(v), c.name);
        EXPECT_EQ(layoutNameOf(v), c.name);
        EXPECT_EQ(parentOf(v), c.parent);
        const auto& record = graph().get<RenderQueue>(v);
        EXPECT_EQ(record.hint, c.hint);
        EXPECT_EQ(record.phaseID, c.phase);
        EXPECT_EQ(record.passLayoutID, c.passLayout);
        // The viewport of a new queue is left without a size, but its maximum depth is 1.
        EXPECT_EQ(record.viewport.width, 0U);
        EXPECT_EQ(record.viewport.maxDepth, 1.0F);
        EXPECT_EQ(native->layoutID, c.phase);
        EXPECT_EQ(graph().sortedVertices, order);
    }
}

TEST_F(ComputeBuilders, DispatchesRecordTheirCountsAndHoldTheirMaterialUntilTheNextSetup) {
    std::unique_ptr<ComputePassBuilder> pass(pipe->addComputePass("post"));
    std::unique_ptr<ComputeQueueBuilder> queue(pass->addQueue("default", ""));
    const uint32_t queueVertex = dynamic_cast<NativeComputeQueueBuilder&>(*queue).nodeID;
    IntrusivePtr<Material> material(new Material());
    queue->addDispatch(8, 4, 1, nullptr, 0);
    queue->addDispatch(0, 0, 0, material, 3);
    // Two references: the test's own pointer and the one in the dispatch record.
    EXPECT_EQ(material->getRefCount(), 2);

    const auto& dispatches = graph().kinds.list<ComputeDispatch>();
    ASSERT_EQ(dispatches.size(), 2U);
    // Nothing but dispatches was added after the queue, so all later vertices must be dispatches
    // hanging under it.
    for (uint32_t v = queueVertex + 1; v != graph().numVertices(); ++v) {
        EXPECT_EQ(nameOf(v), "Dispatch");
        EXPECT_EQ(layoutNameOf(v), "");
        EXPECT_EQ(parentOf(v), queueVertex);
    }
    EXPECT_EQ(dispatches[0].material, nullptr); // kept as given; the executor skips it
    EXPECT_EQ(dispatches[0].passID, 0U);
    EXPECT_EQ(dispatches[0].threadGroupCountX, 8U);
    EXPECT_EQ(dispatches[0].threadGroupCountY, 4U);
    EXPECT_EQ(dispatches[0].threadGroupCountZ, 1U);
    EXPECT_EQ(dispatches[1].material.get(), material.get());
    EXPECT_EQ(dispatches[1].passID, 3U);
    // Only the pass is in the sorted order; its queue and the dispatches are not.
    EXPECT_EQ(graph().sortedVertices, ksstd::pmr::vector<uint32_t>{0});

    // Starting the next setup discards the old records and with them the material reference. The
    // dispatches list above belongs to that old graph and must not be read from here on.
    pipe->beginSetup();
    EXPECT_EQ(material->getRefCount(), 1);
}

TEST_F(ComputeBuilders, WrongKindThrowsBeforeAnyWrite) {
    std::unique_ptr<RenderPassBuilder> raster(pipe->addRenderPass(8, 8, "forward"));
    std::unique_ptr<ComputePassBuilder> compute(pipe->addComputePass("post"));
    // Builders made over the other kind's vertex.
    NativeComputePassBuilder onRaster(pipe.get(), &graph(), 0, &library.layoutGraph, forward);
    // Vertex 1 is the compute pass, so this subpass builder points at the wrong kind just as
    // onRaster does with the render pass at vertex 0.
    NativeComputeSubpassBuilder onCompute(pipe.get(), &graph(), 1, &library.layoutGraph, post);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"pass addTexture", [&] { onRaster.addTexture("a", "mainTexture", nullptr, 0); }},
        {"pass addStorageBuffer", [&] { onRaster.addStorageBuffer("a", 1, "s"); }},
        {"pass addMaterialTexture",
         [&] { onRaster.addMaterialTexture("a", gfx::ShaderStageFlagBit::COMPUTE); }},
        {"pass setCustomShaderStages",
         [&] { onRaster.setCustomShaderStages("a", gfx::ShaderStageFlagBit::COMPUTE); }},
        {"subpass addRenderTarget", [&] { onCompute.addRenderTarget("a", "s"); }},
        {"subpass addTexture", [&] { onCompute.addTexture("a", "s", nullptr, 0); }},
        {"subpass addStorageImage", [&] { onCompute.addStorageImage("a", 1, "s"); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        // Asking a vertex for a record of another kind throws, and the builder lets the exception
        // through to its caller.
        EXPECT_THROW(call(), boost::variant2::bad_variant_access);
    }
    // Empty maps on both vertices show that the kind is checked before the first write, so a
    // failed call leaves nothing half done.
    EXPECT_TRUE(graph().get<RasterPass>(0).attachmentViews.empty());
    EXPECT_TRUE(graph().get<RasterPass>(0).computeViews.empty());
    EXPECT_TRUE(graph().get<ComputePass>(1).computeViews.empty());
    EXPECT_TRUE(graph().get<ComputePass>(1).values.empty());

    // Queues do not look at the vertex's kind.
    std::unique_ptr<ComputeQueueBuilder> queue(onRaster.addQueue("default", ""));
    EXPECT_NE(queue, nullptr);
}

TEST_F(ComputeBuilders, BuildersOfAnEarlierSetupChangeNothing) {
    makeSubpass();
    std::unique_ptr<ComputePassBuilder> pass(pipe->addComputePass("post"));
    std::unique_ptr<ComputeQueueBuilder> queue(pass->addQueue("default", ""));
    pipe->beginSetup();
    // The new graph again has a render pass at 0 and a compute subpass at 1. A stale builder that
    // trusted its id would find a vertex of the right kind and quietly write into it, which the
    // empty maps at the end rule out.
    std::unique_ptr<RenderPassBuilder> fresh(pipe->addRenderPass(8, 8, "forward"));
    std::unique_ptr<ComputeSubpassBuilder> freshSubpass(fresh->addComputeSubpass(""));
    ASSERT_EQ(graph().numVertices(), 2U);

    ComputeQueueBuilder* staleQueue = nullptr;
    const auto lines = kstest::markPositions(logOf([&] {
        subpass->addRenderTarget("A", "");
        subpass->addTexture("A", "mainTexture", nullptr, 0);
        staleQueue = pass->addQueue("default", "");
        queue->addDispatch(1, 1, 1, nullptr, 0);
    }));
    // A stale builder returns null from addQueue instead of throwing, so its result has to be
    // checked.
    EXPECT_EQ(staleQueue, nullptr);
    // Four stale calls log two lines each, a position and a message, which the loop below reads in
    // pairs.
    ASSERT_EQ(lines.size(), 8U);
    for (size_t i = 0; i != lines.size(); i += 2) {
        EXPECT_EQ(lines[i], kstest::kPositionLine);
        EXPECT_NE(lines[i + 1].find("render graph builder kept past its setup"), std::string::npos)
            << lines[i + 1];
    }
    EXPECT_EQ(graph().numVertices(), 2U);
    EXPECT_TRUE(graph().get<ComputeSubpass>(1).attachmentViews.empty());
    EXPECT_TRUE(graph().get<RasterPass>(0).attachmentViews.empty());
}

} // namespace
} // namespace ks::render
