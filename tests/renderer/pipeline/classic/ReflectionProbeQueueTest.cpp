/*
 * Gathers the sub-models that bake into a reflection probe and checks which are taken, with which
 * pass and shader, and what is recorded for them. The queue works in two steps:
 * gatherRenderObjects fills parallel lists of sub-models, passes and shaders and puts an RGBE
 * patch on those drawn with their default pass. recordCommandBuffer then draws the lists and gives
 * the sub-models their earlier patches back. The fixture supplies the probe and its camera, and
 * the tests vary materials, placement and flags.
 */
#include "kestrel/renderer/pipeline/classic/ReflectionProbeQueue.h"

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "tests/renderer/pipeline/classic/PhaseQueueFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::Vec3;
using ks::scene::IMacroPatch;
using Patches = std::vector<IMacroPatch>;
using Commands = std::vector<std::string>;

const IMacroPatch RGBE{"KS_USE_RGBE_OUTPUT", true};

// A cube probe whose box is centred at (0, 0, -10) with half size 3, baking from a camera that
// sees the same 20 x 20 x 100 box as the scene camera.
class ReflectionProbeQueueTest : public kstest::PhaseQueueTest {
protected:
    void SetUp() override {
        PhaseQueueTest::SetUp();
        if (HasFatalFailure()) return;
        probe = std::make_unique<ks::scene::ReflectionProbe>(4);
        probe->setBoundingBox(new ks::geometry::AABB(0.0F, 0.0F, -10.0F, 3.0F, 3.0F, 3.0F));
        probeCamera = new ks::scene::Camera(device);
        ks::scene::ICameraInfo info;
        info.name = "probe";
        info.node = new ks::Node("probe");
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        probeCamera->initialize(info);
        // Sharing the scene camera's frustum makes the planar case depend on known bounds instead
        // of on the projection.
        probeCamera->setFrustum(*camera->getFrustum());
        probeCamera->setClearFlag(7);
        probe->setCamera(probeCamera);
        probe->setVisibility(ks::scene::Camera::DEFAULT_VISIBILITY);
    }
    void TearDown() override {
        // The probe goes first because it was given the camera that is destroyed next.
        probe.reset();
        if (probeCamera) probeCamera->destroy();
        probeCamera = nullptr;
        PhaseQueueTest::TearDown();
    }

    ks::scene::Model* baked(const std::vector<ks::Material*>& subMaterials,
                            const Vec3& at = Vec3(0.0F, 0.0F, -10.0F)) {
        ks::scene::Model* result = model(subMaterials, at);
        result->setBakeToReflectionProbe(true);
        return result;
    }

    // Lists the five commands of one sub-model, repeated count times. Tests compare the complete
    // list, so an extra, missing or reordered bind fails too. The draw has only zeros.
    static std::vector<std::string> drawsOf(size_t count) {
        std::vector<std::string> commands;
        for (size_t i = 0; i < count; ++i) {
            commands.insert(commands.end(), {"bindPipelineState", "bindDescriptorSet set=1",
                                             "bindDescriptorSet set=2", "bindInputAssembler",
                                             "draw vertices=0 firstVertex=0 indices=0 firstIndex=0 "
                                             "vertexOffset=0 instances=0 firstInstance=0"});
        }
        return commands;
    }

    std::unique_ptr<ks::scene::ReflectionProbe> probe;
    IntrusivePtr<ks::scene::Camera> probeCamera;
};

TEST_F(ReflectionProbeQueueTest, DefaultPassesBakeInRGBEAndGetTheirOwnPatchesBack) {
    // Each sub-model's patches before the bake, including ones that already ask for RGBE.
    const std::vector<Patches> before{{},
                                      {{"KS_USE_LIGHTMAP", true}},
                                      {RGBE},
                                      {{"KS_USE_RGBE_OUTPUT", false}, {"A", int32_t{2}}}};
    ks::Material* plain = material({{"default"}});
    // All four sub-models share one material, so they differ only in the patches they start with.
    std::vector<ks::Material*> subMaterials(before.size(), plain);
    ks::scene::Model* m = baked(subMaterials);
    const auto& subModels = m->getSubModels();
    for (size_t i = 0; i < before.size(); ++i) {
        capture([&] { subModels[i]->onMacroPatchesStateChanged(before[i]); });
    }
    // The expected patches are read back from the sub-models and not taken from the table, so the
    // final comparison does not depend on how a sub-model orders them.
    std::vector<Patches> sorted;
    for (const auto& subModel : subModels) sorted.push_back(subModel->getPatches());

    ks::pipeline::ReflectionProbeQueue queue(pipeline());
    capture([&] { queue.gatherRenderObjects(camera, commandBuffer, probe.get()); });
    ASSERT_EQ(queue.getSubModels().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        ks::scene::SubModel* subModel = subModels[i];
        EXPECT_EQ(queue.getSubModels()[i], subModel);
        EXPECT_EQ(queue.getPasses()[i], subModel->getPass(0));
        // Drawn with the shader the RGBE patch made.
        const Patches& during = subModel->getPatches();
        // The search compares the name and the value. The last row starts with the same macro set
        // to false, so it passes only if gathering turns it to true.
        EXPECT_NE(std::find(during.begin(), during.end(), RGBE), during.end());
        EXPECT_EQ(queue.getShaders()[i], subModel->getShader(0));
    }

    // Patches are still changed at this point. Recording is what restores them, so a gather that
    // patched something needs a record after it.
    capture([&] { queue.recordCommandBuffer(device, renderPass, commandBuffer); });
    EXPECT_EQ(commandBuffer->commands, drawsOf(before.size()));
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(subModels[i]->getPatches(), sorted[i]);
    }
}

TEST_F(ReflectionProbeQueueTest, ReflectMapPassesDrawUnpatchedAndBlendingSubModelsNever) {
    // The first material has both passes and must be drawn with the second, reflect-map. The next
    // one has that pass as well but blends in its default pass, which rules it out. The third has
    // neither pass.
    ks::Material* reflect = material({{"default"}, {"reflect-map"}});
    ks::Material* transparent = material({{"default", true}, {"reflect-map"}});
    ks::Material* other = material({{"forward-add"}});
    ks::scene::Model* m = baked({reflect, transparent, other});
    const Patches patches{{"KS_USE_LIGHTMAP", true}};
    for (const auto& subModel : m->getSubModels()) {
        capture([&] { subModel->onMacroPatchesStateChanged(patches); });
    }

    ks::pipeline::ReflectionProbeQueue queue(pipeline());
    capture([&] { queue.gatherRenderObjects(camera, commandBuffer, probe.get()); });
    ks::scene::SubModel* first = m->getSubModels()[0];
    EXPECT_EQ(queue.getSubModels(), (std::vector<ks::scene::SubModel*>{first}));
    EXPECT_EQ(queue.getPasses(), (std::vector<ks::scene::Pass*>{first->getPass(1)}));
    EXPECT_EQ(queue.getShaders(), (std::vector<ks::gfx::Shader*>{first->getShader(1)}));
    // Patches are compared before anything is recorded, which shows that they were never touched,
    // not merely restored.
    for (const auto& subModel : m->getSubModels()) EXPECT_EQ(subModel->getPatches(), patches);

    capture([&] { queue.recordCommandBuffer(device, renderPass, commandBuffer); });
    EXPECT_EQ(commandBuffer->commands, drawsOf(1));
}

TEST_F(ReflectionProbeQueueTest, ModelsTakePartOnlyInsideTheProbesReach) {
    ks::Material* plain = material({{"reflect-map"}});
    ks::scene::Model* inBox = baked({plain});
    // In front of the probe camera, but outside the cube probe's box.
    ks::scene::Model* outsideBox = baked({plain}, Vec3(0.0F, 0.0F, -40.0F));
    ks::scene::Model* notBaked = model({plain});
    notBaked->setBakeToReflectionProbe(false);
    ks::scene::Model* disabled = baked({plain});
    disabled->setEnabled(false);
    ks::scene::Model* foreignLayer = baked({plain});
    foreignLayer->getNode()->setLayer(1U << 25); // not in the probe's visibility
    ks::scene::Model* foreignByFlags = baked({plain});
    foreignByFlags->getNode()->setLayer(1U << 25);
    // The node's layer is as foreign as the previous model's. The flags alone let this one in, so
    // either of the two is enough.
    foreignByFlags->setVisFlags(1U << 30);

    // Uses a new queue for each call and never records. That leaves nothing to restore, because
    // these models have a reflect-map pass and are gathered unpatched.
    auto gathered = [&](const ks::scene::ReflectionProbe* p) {
        ks::pipeline::ReflectionProbeQueue queue(pipeline());
        capture([&] { queue.gatherRenderObjects(camera, commandBuffer, p); });
        std::vector<ks::scene::Model*> owners;
        for (ks::scene::SubModel* subModel : queue.getSubModels()) {
            owners.push_back(subModel->getOwner());
        }
        return owners;
    };
    // Owners come in the order in which the models were made. The unbaked, the disabled and the
    // foreign layer model stay out here and in the planar case.
    EXPECT_EQ(gathered(probe.get()), (std::vector<ks::scene::Model*>{inBox, foreignByFlags}));
    // A planar probe takes what its camera sees instead.
    probe->setProbeType(ks::scene::ReflectionProbe::PROBE_TYPE_PLANAR);
    EXPECT_EQ(gathered(probe.get()),
              (std::vector<ks::scene::Model*>{inBox, outsideBox, foreignByFlags}));
}

TEST_F(ReflectionProbeQueueTest, ANullProbeLeavesTheGatheredListsAsTheyWere) {
    ks::scene::Model* m = baked({material({{"reflect-map"}})});
    ks::pipeline::ReflectionProbeQueue queue(pipeline());
    capture([&] { queue.gatherRenderObjects(camera, commandBuffer, probe.get()); });
    ASSERT_EQ(queue.getSubModels().size(), 1U);
    // The same queue is used again. A null probe returns before the lists are emptied, so the one
    // entry of the first gather is still there.
    capture([&] { queue.gatherRenderObjects(camera, commandBuffer, nullptr); });
    EXPECT_EQ(queue.getSubModels(), (std::vector<ks::scene::SubModel*>{m->getSubModels()[0]}));
    EXPECT_EQ(queue.getPasses().size(), 1U);
}

} // namespace
