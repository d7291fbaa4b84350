#include "kestrel/renderer/render-graph/executor/detail/QueueRecording.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/executor/NativeExecutor.h"
#include "tests/renderer/render-graph/executor/queues/QueueFixture.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kstest {
namespace {

using ks::IntrusivePtr;
using Commands = std::vector<std::string>;

// The walk's context, as the executor sets it up inside a render pass.
class QueueRecordingTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        if (HasFatalFailure()) return;
        ctx =
            std::make_unique<ks::render::GraphRecordingContext>(ks::render::PmrAllocator(&memory));
        ctx->pipelineContext = &pipe->context();
        ctx->layoutGraph = &layoutGraph;
        ctx->renderGraph = &graph;
        ctx->commandBuffer = commandBuffer;
        ctx->currentRenderPass = renderPass;
        ctx->programLibrary = &library;
        setA = phasedPass(defaultPhase);
        setB = phasedPass(defaultPhase);
    }
    void TearDown() override {
        ctx.reset();
        // The passes read their program's description as they go: before the base frees it.
        setA = nullptr;
        setB = nullptr;
        QueueTest::TearDown();
    }

    void setsOf(uint32_t v, ks::gfx::DescriptorSet* passSet, ks::gfx::DescriptorSet* phaseSet) {
        auto& sets = ctx->vertexSets[v];
        sets.first = passSet;
        sets.second = phaseSet;
    }

    // Two distinct sets to tell binds apart.
    ks::gfx::DescriptorSet* first() { return setA->getDescriptorSet(); }
    ks::gfx::DescriptorSet* second() { return setB->getDescriptorSet(); }

    std::unique_ptr<ks::render::GraphRecordingContext> ctx;
    ks::render::NativeProgramLibrary library;
    IntrusivePtr<ks::scene::Pass> setA;
    IntrusivePtr<ks::scene::Pass> setB;
};

// A queue with its own viewport sets it for its children and the pass's viewport comes back when
// it is left; a queue without one changes nothing. Pass set at 0 before phase set at 3.
TEST_F(QueueRecordingTest, QueuesSetViewportsAndBindPassThenPhaseSets) {
    ks::gfx::Viewport passViewport;
    passViewport.width = 64;
    passViewport.height = 32;
    ctx->viewportStack.emplace_back(passViewport);
    const auto outer = addQueue(defaultPhase);
    graph.get<ks::render::RenderQueue>(outer).viewport.width = 8;
    graph.get<ks::render::RenderQueue>(outer).viewport.height = 4;
    const auto inner = addQueue(defaultPhase);
    graph.get<ks::render::RenderQueue>(inner).viewport.width = 8; // zero height: none
    setsOf(outer, first(), second());
    setsOf(inner, nullptr, second());

    ks::render::beginQueue(*ctx, outer);
    ks::render::beginQueue(*ctx, inner);
    ks::render::endQueue(*ctx, inner);
    ks::render::endQueue(*ctx, outer);
    EXPECT_EQ(recorded(),
              (Commands{"setViewport 0,0,8x4", "bindDescriptorSet set=0", "bindDescriptorSet set=3",
                        "bindDescriptorSet set=3", "setViewport 0,0,64x32"}));
    EXPECT_EQ(ctx->viewportStack.size(), 1U);
}

// A scene binds its pass set, then records its culled queue: opaque before blended with 0x5,
// and takes the probe patch off after recording with 0x2000.
TEST_F(QueueRecordingTest, ScenesRecordTheirCulledQueue) {
    place({{phasedPass(defaultPhase), phasedPass(defaultPhase, true)}}, -10.0F, 10);
    place({{phasedPass(defaultPhase), phasedPass(defaultPhase, true)}}, -20.0F, 20);
    const auto q = addQueue(defaultPhase);
    const auto s = addScene(q, 0x5, camera, renderScene);
    setsOf(s, first(), nullptr);
    build();
    ks::render::recordScene(*ctx, s);
    ASSERT_FALSE(recorded().empty());
    EXPECT_EQ(recorded().front(), "bindDescriptorSet set=0");
    EXPECT_EQ(drawnTags(), (std::vector<uint32_t>{10, 20, 20, 10}));
}

TEST_F(QueueRecordingTest, ProbeScenesTakeThePatchOffAfterRecording) {
    auto* model = place({{phasedPass(defaultPhase)}}, -10.0F, 10);
    const auto s = addScene(addQueue(otherPhase), 0x2001, camera, renderScene);
    build();
    const auto& subModel = *model->getSubModels()[0];
    auto patched = [&] {
        for (const auto& p : subModel.getPatches()) {
            if (p.name == "KS_USE_RGBE_OUTPUT") return true;
        }
        return false;
    };
    ASSERT_TRUE(patched());
    ks::render::recordScene(*ctx, s);
    EXPECT_EQ(drawnTags(), (std::vector<uint32_t>{10}));
    EXPECT_FALSE(patched());
}

// Scenes the culling could not take (no render scene, no camera, not under a queue) record
// nothing and say so once;
// the next scene still records.
TEST_F(QueueRecordingTest, UnculledScenesRecordNothingAndLogOnce) {
    place({{phasedPass(defaultPhase)}}, -10.0F, 10);
    const auto q = addQueue(defaultPhase);
    const auto noScene = addScene(q, 0x1, camera, nullptr);
    const auto noCamera = addScene(q, 0x1, nullptr, renderScene);
    const auto fine = addScene(q, 0x1, camera, renderScene);
    const auto outsideQueue = addScene(passVertex, 0x1 | 0x10, camera, renderScene);
    setsOf(noCamera, first(), nullptr);
    EXPECT_TRUE(capture([&] { build(); }).empty());
    for (const auto v : {noScene, noCamera, outsideQueue}) {
        const auto lines = capture([&] { ks::render::recordScene(*ctx, v); });
        EXPECT_EQ(lines.size(), 1U) << v;
    }
    EXPECT_TRUE(recorded().empty());
    ks::render::recordScene(*ctx, fine);
    EXPECT_EQ(drawnTags(), (std::vector<uint32_t>{10}));
}

// A quad draws its material pass over the context's quad geometry; without a material nothing
// is recorded, a pass id past the material's passes logs once and records nothing.
TEST_F(QueueRecordingTest, QuadsDrawTheirMaterialPass) {
    auto* mesh = makeMesh(6);
    auto* geometry = makeSubModel({phasedPass(defaultPhase)}, mesh);
    pipe->context().quadInputAssembler = geometry->getInputAssembler();
    const auto q = addQueue(defaultPhase);
    auto addQuadVertex = [&](ks::Material* m, uint32_t passID) {
        ks::render::QuadDraw quad;
        quad.material = m;
        quad.passID = passID;
        return ks::render::addPassVertex("quad", "", quad, q, graph);
    };
    auto* mat = material(1);
    const auto good = addQuadVertex(mat, 0);
    const auto noMaterial = addQuadVertex(nullptr, 0);
    const auto pastPasses = addQuadVertex(mat, 3);
    setsOf(good, first(), nullptr);
    setsOf(pastPasses, first(), nullptr);

    EXPECT_TRUE(capture([&] { ks::render::recordQuad(*ctx, noMaterial); }).empty());
    const auto pastLines =
        kstest::markPositions(capture([&] { ks::render::recordQuad(*ctx, pastPasses); }));
    ASSERT_EQ(pastLines.size(), 2U);
    EXPECT_EQ(pastLines[0], kstest::kPositionLine);
    EXPECT_TRUE(recorded().empty());
    ctx->currentSubpass = 0;
    ks::render::recordQuad(*ctx, good);
    EXPECT_EQ(recorded(), (Commands{"bindDescriptorSet set=0", "bindPipelineState",
                                    "bindDescriptorSet set=1", "bindInputAssembler",
                                    "draw vertices=0 firstVertex=0 indices=6 firstIndex=0 "
                                    "vertexOffset=0 instances=0 firstInstance=0"}));

    // Without a render pass no state can be made: nothing is drawn.
    recorded().clear();
    ctx->currentRenderPass = nullptr;
    capture([&] { ks::render::recordQuad(*ctx, good); });
    EXPECT_EQ(recorded(), (Commands{"bindDescriptorSet set=0"}));
}

// Dispatches without a material, with a pass id past its passes, or without a compute state
// record nothing.
TEST_F(QueueRecordingTest, DispatchesWithoutMaterialPassOrStateRecordNothing) {
    auto* mat = material(1);
    const auto q = addQueue(defaultPhase);
    auto addDispatch = [&](ks::Material* m, uint32_t passID) {
        ks::render::ComputeDispatch dispatch;
        dispatch.material = m;
        dispatch.passID = passID;
        dispatch.threadGroupCountX = 4;
        return ks::render::addPassVertex("dispatch", "", dispatch, q, graph);
    };
    const auto noMaterial = addDispatch(nullptr, 0);
    const auto pastPasses = addDispatch(mat, 1);
    const auto noState = addDispatch(mat, 0); // the library has no compute program
    EXPECT_TRUE(capture([&] { ks::render::recordDispatch(*ctx, noMaterial); }).empty());
    const auto pastLines =
        kstest::markPositions(capture([&] { ks::render::recordDispatch(*ctx, pastPasses); }));
    ASSERT_EQ(pastLines.size(), 2U);
    EXPECT_EQ(pastLines[0], kstest::kPositionLine);
    capture([&] { ks::render::recordDispatch(*ctx, noState); });
    EXPECT_TRUE(recorded().empty());
}

} // namespace
} // namespace kstest
