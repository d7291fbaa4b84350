/*
 * Builds a frame's draw queues from scene vertices and checks the commands they record when a
 * light culls the models or the passes are instanced. Each test places models, adds scenes and
 * calls build(), which fills the culling data that the later steps read. Light offsets or instance
 * data are then prepared on that data before a queue records, and a queue's lightIndex becomes the
 * offset on local set 2. Logs are cleared just before the step under test, so that setup calls
 * don't enter the counts.
 */
#include "tests/renderer/render-graph/executor/queues/QueueFixture.h"

#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/scene/SphereLight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kstest {
namespace {

using ks::IntrusivePtr;
using ks::gfx::test::CallLog;
using Commands = std::vector<std::string>;

class LitQueuesTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        // The forward-light block at binding 0 of the local set.
        const uint32_t id = 3;
        // The same id links the block's name, its layout and its binding. All three entries are in
        // place before init() gets the library.
        library.layoutGraph.descriptorIds.emplace(ksstd::pmr::string("KSForwardLight"), id);
        ks::gfx::UniformBlock ubo;
        ubo.members = {{"ks_lightPos", ks::gfx::Type::FLOAT4, 5}};
        ubo.count = 1;
        library.builtinLocalLayoutData.uniformBlockMap.emplace(id, ubo);
        library.builtinLocalLayoutData.bindingIndex.emplace(id, 0);
        lights().init(&library, device, 16);
    }

    ks::render::ForwardLightData& lights() { return pipe->context().forwardLights; }

    // A sphere light of the given range at (0, 0, z).
    ks::scene::Light* sphereAt(float z, float range) {
        IntrusivePtr<ks::scene::SphereLight> light = new ks::scene::SphereLight();
        IntrusivePtr<ks::Node> node = new ks::Node("light");
        node->setPosition(0.0F, 0.0F, z);
        light->setNode(node);
        light->setRange(range);
        // Runs after the node, position and range are set, so the light is updated with its final
        // values.
        light->update();
        nodes.push_back(node);
        // The caller gets a raw pointer, so this reference keeps the light alive after the local
        // one goes.
        held.push_back(light);
        return light.get();
    }

    // Counts whole-string matches: "bindDescriptorSet set=2" does not count a bind that carries an
    // offset, such as "bindDescriptorSet set=2 256".
    static size_t countOf(const std::vector<std::string>& calls, const std::string& what) {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), what));
    }

    ks::render::NativeProgramLibrary library;
    std::vector<IntrusivePtr<ks::scene::Light>> held;
};

// Two scenes lit by two sphere lights: each queue draws only the models inside its light's
// bounds and binds the local set with its light's element offset.
TEST_F(LitQueuesTest, LightCulledQueuesDrawInsideTheLightWithItsOffset) {
    place({{phasedPass(defaultPhase)}}, -10.0F, 10);
    place({{phasedPass(defaultPhase)}}, -40.0F, 40);
    // With range 3 this light spans z -13 to -7 and the far one -43 to -37, so each reaches just
    // one of the models at -10 and -40.
    auto* nearLight = sphereAt(-10.0F, 3.0F);
    auto* farLight = sphereAt(-40.0F, 3.0F);
    const auto q = addQueue(defaultPhase);
    const auto nearScene = addScene(q, 0x1, camera, renderScene, 0x4, nearLight);
    const auto farScene = addScene(q, 0x1, camera, renderScene, 0x4, farLight);
    const auto unlit = addScene(q, 0x1, camera, renderScene);
    build();
    lights().reset();
    lights().collectLights(culling(), false, nullptr);

    struct Case {
        uint32_t scene;
        std::vector<uint32_t> tags;
        std::string localSet;
    };
    const uint32_t nearOffset = queueOf(nearScene).lightIndex;
    const uint32_t farOffset = queueOf(farScene).lightIndex;
    // A cleared queue holds 0xFFFFFFFF, so the offsets are checked before they go into the
    // expected strings.
    ASSERT_NE(nearOffset, 0xFFFFFFFFU);
    ASSERT_NE(farOffset, 0xFFFFFFFFU);
    EXPECT_NE(nearOffset, farOffset);
    const std::vector<Case> cases{
        {nearScene, {10}, "bindDescriptorSet set=2 " + std::to_string(nearOffset)},
        {farScene, {40}, "bindDescriptorSet set=2 " + std::to_string(farOffset)},
        {unlit, {10, 40}, "bindDescriptorSet set=2"}};
    for (const auto& c : cases) {
        // Drops the previous case's commands, which drawnTags() would otherwise report again.
        recorded().clear();
        queueOf(c.scene).record(commandBuffer, renderPass, 0, 0x1);
        EXPECT_EQ(drawnTags(), c.tags) << c.scene;
        EXPECT_NE(std::find(recorded().begin(), recorded().end(), c.localSet), recorded().end())
            << c.scene;
    }
}

// The local sets get the first-element view once; a later frame with nothing changed binds
// nothing, and nothing is bound before any scene asked for light culling.
TEST_F(LitQueuesTest, LocalSetsTakeTheLightViewOnceAndOnlyAfterLightCulling) {
    place({{phasedPass(defaultPhase)}}, -10.0F, 10);
    place({{phasedPass(defaultPhase)}}, -20.0F, 20);
    const auto q = addQueue(defaultPhase);
    addScene(q, 0x1, camera, renderScene);
    build();
    CallLog::clear();
    lights().bindToLocalSets(culling());
    EXPECT_EQ(countOf(CallLog::names(), "DescriptorSet.bindBuffer"), 0U);
    // The flag stays set while no scene asks for light culling, so the binding is still due when
    // one does.
    EXPECT_TRUE(lights().rebindNeeded);

    addScene(q, 0x1, camera, renderScene, 0x4, sphereAt(-10.0F, 3.0F));
    build();
    CallLog::clear();
    lights().bindToLocalSets(culling());
    // One bind and one update for each of the two models' local sets.
    EXPECT_EQ(countOf(CallLog::names(), "DescriptorSet.bindBuffer"), 2U);
    EXPECT_EQ(countOf(CallLog::names(), "DescriptorSet.update"), 2U);
    EXPECT_FALSE(lights().rebindNeeded);
    for (const auto& m : models) {
        EXPECT_EQ(m->getSubModels()[0]->getDescriptorSet()->getBuffer(0, 0),
                  lights().firstElementView.get());
    }

    build();
    CallLog::clear();
    lights().bindToLocalSets(culling());
    EXPECT_EQ(countOf(CallLog::names(), "DescriptorSet.bindBuffer"), 0U);
}

// Instanced passes go to the instancing queue: its buffer binds the material set once, the
// pipeline state only when it changes, then per item the local set, geometry and draw.
TEST_F(LitQueuesTest, InstancedPassesBindMaterialSetOnceAndStateOnChange) {
    auto pass = phasedPass(defaultPhase);
    // Both models share this pass, and their two sub-models end up as two instances in one buffer.
    static_cast<PhasedPass&>(*pass).setScheme(1);
    auto* a = place({{pass}}, -10.0F, 10);
    auto* b = place({{pass}}, -20.0F, 20);
    giveInstanceData(a->getSubModels()[0].get(), 1.0F);
    giveInstanceData(b->getSubModels()[0].get(), 2.0F);
    const auto s = addScene(addQueue(defaultPhase), 0x1, camera, renderScene);
    build();
    const auto& queue = queueOf(s);
    EXPECT_TRUE(queue.opaqueDraws.empty());
    ASSERT_EQ(queue.opaqueInstancing.instancedBuffers.size(), 1U);
    const auto* buffer = queue.opaqueInstancing.instancedBuffers[0];
    ASSERT_EQ(buffer->getInstances().size(), 2U);

    auto& culled = culling();
    // Uploading comes before the log is cleared, so only the commands of record() are counted. The
    // queue reference above is const, hence the access through culling().
    culled.drawQueues.at(culled.sceneQueries.at(s).drawQueueIndex)
        .opaqueInstancing.upload(commandBuffer);
    recorded().clear();
    // Set by hand, as no lights are collected here; both items must carry this offset.
    culled.drawQueues.at(culled.sceneQueries.at(s).drawQueueIndex).lightIndex = 256;
    queue.record(commandBuffer, renderPass, 0, 0x1);
    const auto& r = recorded();
    EXPECT_EQ(countOf(r, "bindDescriptorSet set=1"), 1U);
    EXPECT_EQ(countOf(r, "bindPipelineState"), 1U);
    EXPECT_EQ(countOf(r, "bindDescriptorSet set=2 256"), 2U);
    EXPECT_EQ(countOf(r, "bindInputAssembler"), 2U);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front(), "bindDescriptorSet set=1");

    // The next frame reuses the owned buffer.
    const auto* owned = queue.opaqueInstancing.ownedBuffers[0].get();
    // The buffer's address was taken before this rebuild; the same address and a count of one
    // afterwards show reuse.
    build();
    EXPECT_EQ(queueOf(s).opaqueInstancing.ownedBuffers.size(), 1U);
    EXPECT_EQ(queueOf(s).opaqueInstancing.ownedBuffers[0].get(), owned);
}

} // namespace
} // namespace kstest
