#include "tests/renderer/render-graph/executor/queues/QueueFixture.h"

#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/SphereLight.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kstest {
namespace {

using ks::IntrusivePtr;
using ks::render::DrawEntry;
using Passes = std::vector<IntrusivePtr<ks::scene::Pass>>;

class FrameCullingTest : public QueueTest {};

// Which scene vertices share a culled list, a light-culled list and a render queue.
TEST_F(FrameCullingTest, ScenesShareListsAndQueuesByTheirKeys) {
    place({{phasedPass(defaultPhase)}}, -10.0F, 3);
    IntrusivePtr<ks::scene::Light> sphere = new ks::scene::SphereLight();
    IntrusivePtr<ks::scene::Light> sun = new ks::scene::DirectionalLight();
    auto* otherEye = makeCamera();

    const auto q = addQueue(defaultPhase);
    const auto qOther = addQueue(otherPhase);
    const auto opaque = addScene(q, 0x1, camera, renderScene);
    const auto blended = addScene(q, 0x4 | 0x10, camera, renderScene);       // same queue
    const auto shadow = addScene(q, 0x1 | 0x8 | 0x10, camera, renderScene);  // own list
    const auto otherPhaseScene = addScene(qOther, 0x1, camera, renderScene); // same list
    const auto otherCamera = addScene(q, 0x1, otherEye, renderScene);
    const auto noCamera = addScene(q, 0x1, nullptr, renderScene);
    const auto noScene = addScene(q, 0x1, camera, nullptr);
    const auto lit = addScene(q, 0x1, camera, renderScene, 0x4, sphere);
    const auto litAgain = addScene(q, 0x4, camera, renderScene, 0x4, sphere);
    const auto sunLit = addScene(q, 0x1, camera, renderScene, 0x4, sun);
    const auto unasked = addScene(q, 0x1, camera, renderScene, 0x0, sphere);
    build();

    const auto& queries = culling().sceneQueries;
    EXPECT_EQ(queries.count(noCamera), 0U);
    EXPECT_EQ(queries.count(noScene), 0U);
    const auto& a = queries.at(opaque);
    EXPECT_EQ(queries.at(blended).culledIndex, a.culledIndex);
    EXPECT_EQ(queries.at(blended).drawQueueIndex, a.drawQueueIndex);
    EXPECT_NE(queries.at(shadow).culledIndex, a.culledIndex);
    EXPECT_EQ(queries.at(otherPhaseScene).culledIndex, a.culledIndex);
    EXPECT_NE(queries.at(otherPhaseScene).drawQueueIndex, a.drawQueueIndex);
    EXPECT_NE(queries.at(otherCamera).culledIndex, a.culledIndex);

    // A shared queue takes only the draw bits of its later scenes; a new one keeps 0x200f.
    EXPECT_EQ(queueOf(opaque).cullingFlags, 0x5U);
    EXPECT_EQ(queueOf(shadow).cullingFlags, 0x9U);

    // Light culling: asked for, with a non-directional light; the same light shares the list.
    EXPECT_EQ(a.lightCulledIndex, 0xFFFFFFFFU);
    EXPECT_NE(queries.at(lit).lightCulledIndex, 0xFFFFFFFFU);
    EXPECT_EQ(queries.at(litAgain).lightCulledIndex, queries.at(lit).lightCulledIndex);
    EXPECT_EQ(queries.at(litAgain).drawQueueIndex, queries.at(lit).drawQueueIndex);
    EXPECT_NE(queries.at(lit).drawQueueIndex, a.drawQueueIndex);
    EXPECT_EQ(queries.at(sunLit).lightCulledIndex, 0xFFFFFFFFU);
    EXPECT_EQ(queries.at(unasked).lightCulledIndex, 0xFFFFFFFFU);

    // Light culling switched off on the pipeline gives no light-culled list.
    culling().lightCullingEnabled = false;
    build();
    EXPECT_EQ(culling().sceneQueries.at(lit).lightCulledIndex, 0xFFFFFFFFU);
}

// Opaque draws come front to back, blended ones back to front; the scene's flags choose the
// lists, opaque first. Each draw binds its state, material set 1, local set 2, its geometry.
TEST_F(FrameCullingTest, RecordsOpaqueFrontToBackThenBlendedBackToFront) {
    for (const auto& [z, tag] :
         std::vector<std::pair<float, uint32_t>>{{-30.0F, 30}, {-10.0F, 10}, {-20.0F, 20}}) {
        place({{phasedPass(defaultPhase), phasedPass(defaultPhase, true)}}, z, tag);
    }
    const auto q = addQueue(defaultPhase);
    const auto s = addScene(q, 0x5, camera, renderScene);
    build();

    struct Case {
        uint32_t flags;
        std::vector<uint32_t> tags;
    };
    const std::vector<Case> cases{{0x1, {10, 20, 30}},
                                  {0x2, {10, 20, 30}},
                                  {0x4, {30, 20, 10}},
                                  {0x5, {10, 20, 30, 30, 20, 10}}};
    for (const auto& c : cases) {
        recorded().clear();
        queueOf(s).record(commandBuffer, renderPass, 0, c.flags);
        EXPECT_EQ(drawnTags(), c.tags) << "flags " << c.flags;
    }
    recorded().clear();
    queueOf(s).record(commandBuffer, renderPass, 0, 0x1);
    ASSERT_EQ(recorded().size(), 15U);
    EXPECT_EQ(recorded()[0], "bindPipelineState");
    EXPECT_EQ(recorded()[1], "bindDescriptorSet set=1");
    EXPECT_EQ(recorded()[2], "bindDescriptorSet set=2");
    EXPECT_EQ(recorded()[3], "bindInputAssembler");
    EXPECT_EQ(recorded()[4].rfind("draw ", 0), 0U);
}

// A queue of blended scenes never holds opaque passes and the other way round; a pass without
// blend targets counts as opaque; passes of other phases stay out.
TEST_F(FrameCullingTest, QueuesHoldOnlyThePassesTheirFlagsAndPhaseAsk) {
    auto noTargets = phasedPass(defaultPhase);
    static_cast<PhasedPass&>(*noTargets).dropBlendTargets();
    place({{noTargets}}, -10.0F, 10);
    place({{phasedPass(defaultPhase, true)}}, -20.0F, 20);
    place({{phasedPass(otherPhase)}}, -30.0F, 30);
    const auto q = addQueue(defaultPhase);
    const auto opaque = addScene(q, 0x1, camera, renderScene);
    const auto blended = addScene(q, 0x4, makeCamera(), renderScene);
    build();
    ASSERT_NE(culling().sceneQueries.count(blended), 0U);
    ASSERT_NE(culling().sceneQueries.at(opaque).drawQueueIndex,
              culling().sceneQueries.at(blended).drawQueueIndex);
    EXPECT_EQ(queueOf(opaque).opaqueDraws.size(), 1U);
    EXPECT_TRUE(queueOf(opaque).blendDraws.empty());
    EXPECT_TRUE(queueOf(blended).opaqueDraws.empty());
    EXPECT_EQ(queueOf(blended).blendDraws.size(), 1U);
}

TEST_F(FrameCullingTest, ClearEmptiesTheFrameButKeepsStorage) {
    place({{phasedPass(defaultPhase)}}, -10.0F, 10);
    addScene(addQueue(defaultPhase), 0x1, camera, renderScene);
    build();
    ASSERT_EQ(culling().numDrawQueues, 1U);
    culling().clear();
    EXPECT_EQ(culling().numDrawQueues, 0U);
    EXPECT_EQ(culling().numCullingQueries, 0U);
    EXPECT_TRUE(culling().sceneQueries.empty());
    ASSERT_EQ(culling().drawQueues.size(), 1U);
    EXPECT_TRUE(culling().drawQueues[0].opaqueDraws.empty());
    EXPECT_EQ(culling().drawQueues[0].lightIndex, 0xFFFFFFFFU);
    EXPECT_EQ(culling().culledLists.size(), 1U);
    EXPECT_TRUE(culling().culledLists[0].empty());
}

// Entries are told apart by their pass index here.
std::vector<uint32_t> order(const ksstd::pmr::vector<DrawEntry>& draws) {
    std::vector<uint32_t> ids;
    for (const auto& d : draws) ids.push_back(d.passIndex);
    return ids;
}

TEST(DrawOrder, OpaqueAndBlendedSortKeys) {
    // modelPriority, sortKey, depth, shaderId, id
    struct Row {
        uint32_t modelPriority;
        uint32_t sortKey;
        float depth;
        uint32_t shaderId;
    };
    const std::vector<Row> rows{{2, 0x10000, 5.0F, 1},
                                {0, 0x10000, 1.0F, 2},
                                {1, 0x00100, 9.0F, 1},
                                {0, 0x10000, 1.0F, 1},
                                {1, 0x10000, -3.0F, 9}};
    ksstd::pmr::vector<DrawEntry> draws;
    for (uint32_t i = 0; i != rows.size(); ++i) {
        DrawEntry e;
        e.modelPriority = rows[i].modelPriority;
        e.sortKey = rows[i].sortKey;
        e.depth = rows[i].depth;
        e.shaderId = rows[i].shaderId;
        e.passIndex = i;
        draws.push_back(e);
    }
    auto opaque = draws;
    ks::render::sortOpaqueDraws(opaque);
    // sortKey, then depth ascending, then shader; model priority ignored.
    EXPECT_EQ(order(opaque), (std::vector<uint32_t>{2, 4, 3, 1, 0}));
    auto blended = draws;
    ks::render::sortBlendDraws(blended);
    // model priority, sortKey, depth descending, shader.
    EXPECT_EQ(order(blended), (std::vector<uint32_t>{3, 1, 2, 4, 0}));
}

TEST_F(FrameCullingTest, SortKeyPacksPassPrioritySubModelPriorityAndPassIndex) {
    auto* model =
        place({{phasedPass(defaultPhase), phasedPass(defaultPhase, false, 7)}}, -10.0F, 10);
    model->getSubModels()[0]->setPriority(3);
    ksstd::pmr::vector<DrawEntry> list;
    ks::render::appendDrawEntry(list, *model, 0, 1, 4.5F);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].sortKey, (7U << 16) | (3U << 8) | 1U);
    EXPECT_EQ(list[0].depth, 4.5F);
    EXPECT_EQ(list[0].subModel, model->getSubModels()[0].get());
}

// An entry whose pipeline state cannot be made (here: no such pass) is skipped, not bound with
// the previous draw's state; the light offset rides on set 2.
TEST_F(FrameCullingTest, DrawListSkipsEntriesWithoutPipelineStateAndCarriesTheLightOffset) {
    auto* model = place({{phasedPass(defaultPhase)}}, -10.0F, 10);
    ksstd::pmr::vector<DrawEntry> list;
    ks::render::appendDrawEntry(list, *model, 0, 0, 1.0F);
    DrawEntry broken = list[0];
    broken.passIndex = 5;
    list.insert(list.begin(), broken);
    capture([&] { ks::render::recordDrawList(list, commandBuffer, renderPass, 0, 512); });
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"bindPipelineState", "bindDescriptorSet set=1",
                                        "bindDescriptorSet set=2 512", "bindInputAssembler",
                                        "draw vertices=0 firstVertex=0 indices=10 firstIndex=0 "
                                        "vertexOffset=0 instances=0 firstInstance=0"}));
}

bool hasRgbePatch(const ks::scene::SubModel& subModel, size_t count = 1) {
    size_t found = 0;
    for (const auto& p : subModel.getPatches()) found += p.name == "KS_USE_RGBE_OUTPUT" ? 1 : 0;
    return found == count;
}

// A probe scene draws the sub-models without a probe-phase pass through the default phase with
// the RGBE patch; the switch holds for the model's later sub-models but not for the next model.
// Recording takes the patch off again.
TEST_F(FrameCullingTest, ProbeScenesPatchAndSwitchToTheDefaultPhase) {
    auto* first = place({{phasedPass(defaultPhase)},
                         {phasedPass(otherPhase), phasedPass(defaultPhase)},
                         {phasedPass(defaultPhase, true)}},
                        -10.0F, 10);
    auto* second = place({{phasedPass(otherPhase), phasedPass(defaultPhase)}}, -20.0F, 20);
    const auto q = addQueue(otherPhase);
    const auto s = addScene(q, 0x2000 | 0x1, camera, renderScene);
    build();

    const auto& queue = queueOf(s);
    ASSERT_EQ(queue.probeModels.size(), 1U);
    EXPECT_EQ(queue.probeModels[0], first->getSubModels()[0].get());
    EXPECT_TRUE(hasRgbePatch(*first->getSubModels()[0]));
    EXPECT_TRUE(hasRgbePatch(*first->getSubModels()[1], 0));
    // first: sub-model 0 and 1 through the default phase (1 by the switch), 2 is blended;
    // second: its probe-phase pass.
    ASSERT_EQ(queue.opaqueDraws.size(), 3U);
    std::vector<std::pair<const ks::scene::SubModel*, uint32_t>> drawn;
    for (const auto& d : queue.opaqueDraws) drawn.emplace_back(d.subModel, d.passIndex);
    EXPECT_NE(std::find(drawn.begin(), drawn.end(),
                        std::make_pair<const ks::scene::SubModel*, uint32_t>(
                            first->getSubModels()[1].get(), 1U)),
              drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(),
                        std::make_pair<const ks::scene::SubModel*, uint32_t>(
                            second->getSubModels()[0].get(), 0U)),
              drawn.end());

    ks::render::removeRgbeOutputPatch(queue.probeModels);
    EXPECT_TRUE(hasRgbePatch(*first->getSubModels()[0], 0));
}

// A first pass without blend targets counts as not blended: the sub-model is patched, not read
// past its empty target list.
TEST_F(FrameCullingTest, PatchTreatsAFirstPassWithoutBlendTargetsAsOpaque) {
    auto bare = phasedPass(defaultPhase);
    static_cast<PhasedPass&>(*bare).dropBlendTargets();
    auto* model = place({{bare}}, -10.0F, 10);
    ksstd::pmr::vector<const ks::scene::SubModel*> list;
    capture([&] { ks::render::applyRgbeOutputPatch(list, layoutGraph, *model, otherPhase); });
    ASSERT_EQ(list.size(), 1U);
    EXPECT_TRUE(hasRgbePatch(*model->getSubModels()[0]));
}

TEST_F(FrameCullingTest, RemovingThePatchTakesOnlyTheFirst) {
    auto* model = place({{phasedPass(defaultPhase)}}, -10.0F, 10);
    auto* subModel = model->getSubModels()[0].get();
    capture([&] {
        subModel->onMacroPatchesStateChanged(
            {{"KS_USE_RGBE_OUTPUT", true}, {"USE_COLOR", true}, {"KS_USE_RGBE_OUTPUT", true}});
    });
    ksstd::pmr::vector<const ks::scene::SubModel*> list{subModel};
    capture([&] { ks::render::removeRgbeOutputPatch(list); });
    EXPECT_TRUE(hasRgbePatch(*subModel, 1));
    EXPECT_EQ(subModel->getPatches().size(), 2U);
}

TEST_F(FrameCullingTest, ShadowScenesCullOnlyCastersAndNeverTheSkybox) {
    auto* caster = place({{phasedPass(defaultPhase)}}, -10.0F, 10);
    caster->setCastShadow(true);
    place({{phasedPass(defaultPhase)}}, -20.0F, 20);
    auto* sky = place({{phasedPass(defaultPhase)}}, -30.0F, 30);
    camera->setClearFlag(0x8 | 0x7);
    ksstd::pmr::vector<const void*> lit;
    ksstd::pmr::vector<const void*> shadow;
    const auto& frustum = *camera->getFrustum();
    ks::render::cullSceneModels(nullptr, sky, *renderScene, *camera, frustum, false, false, nullptr,
                                lit);
    ks::render::cullSceneModels(nullptr, sky, *renderScene, *camera, frustum, true, false, nullptr,
                                shadow);
    ASSERT_EQ(lit.size(), 4U);
    EXPECT_EQ(lit.front(), sky); // the skybox comes first
    EXPECT_EQ(shadow, (ksstd::pmr::vector<const void*>{caster}));
}

} // namespace
} // namespace kstest
