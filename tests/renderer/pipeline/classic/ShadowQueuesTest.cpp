/*
 * Checks which sub-models, passes and shaders the planar-shadow and shadow-caster queues pick, and
 * the commands they record for them. Both queues work in two steps: a gather call filters the
 * models for a camera or a light, then recordCommandBuffer emits one draw for each sub-model kept.
 * The shared Shadows object decides which queue is active: type 0 feeds the planar queue and type
 * 1 the caster queue. The caster queue also depends on scene culling having run first.
 */
#include "kestrel/renderer/pipeline/classic/PlanarShadowQueue.h"
#include "kestrel/renderer/pipeline/classic/ShadowCasterQueue.h"

#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/SceneCulling.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/renderer/pipeline/classic/PhaseQueueFixture.h"
#include "tests/support/render/PlanarShadowEffect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::Vec3;
using SubModels = std::vector<ks::scene::SubModel*>;
using Passes = std::vector<ks::scene::Pass*>;
using Shaders = std::vector<ks::gfx::Shader*>;

// The order matters, as the lists are compared whole: state and both sets are bound before the
// input assembler and the draw.
const std::vector<std::string> ONE_DRAW{"bindPipelineState", "bindDescriptorSet set=1",
                                        "bindDescriptorSet set=2", "bindInputAssembler",
                                        "draw vertices=0 firstVertex=0 indices=0 firstIndex=0 "
                                        "vertexOffset=0 instances=0 firstInstance=0"};

// draws(2) is the five commands twice, ten strings in all; draws(0) is empty and stands for
// nothing recorded.
std::vector<std::string> draws(size_t count) {
    std::vector<std::string> all;
    for (size_t i = 0; i < count; ++i) all.insert(all.end(), ONE_DRAW.begin(), ONE_DRAW.end());
    return all;
}

// A scene with a main light, the pipeline's shadows switched on and the planar-shadow effect.
class ShadowQueuesTest : public kstest::PhaseQueueTest {
protected:
    void SetUp() override {
        PhaseQueueTest::SetUp();
        if (HasFatalFailure()) return;
        planarEffect = kstest::registerPlanarShadowEffect(*programLib);
        sun = new ks::scene::DirectionalLight();
        sun->setNode(new ks::Node("sun"));
        scene->setMainLight(sun);
        shadows = pipeline()->getPipelineSceneData()->getShadows();
        capture([&] {
            shadows->setEnabled(true);
            shadows->setType(0);
        });
        shadows->setNormal(Vec3(0.0F, 1.0F, 0.0F));
    }
    // The effect sits in a registry that outlives the fixture, so it is removed here to keep it
    // out of later tests.
    void TearDown() override {
        if (scene) scene->unsetMainLight(sun);
        sun = nullptr;
        if (planarEffect) ks::EffectAsset::remove(planarEffect.get());
        planarEffect = nullptr;
        PhaseQueueTest::TearDown();
    }

    IntrusivePtr<ks::EffectAsset> planarEffect;
    IntrusivePtr<ks::scene::DirectionalLight> sun;
    ks::scene::Shadows* shadows{nullptr};
};

// Covers the two sources of a planar pass. A material with its own planar-shadow pass uses that
// one, and one without it borrows the pass of the shadows' material.
TEST_F(ShadowQueuesTest, PlanarShadowsDrawTheirOwnPassOrTheShadowsMaterial) {
    ks::scene::Model* own = model({material({{"default"}, {"planar-shadow"}})});
    own->setCastShadow(true);
    ks::scene::Model* borrowed = model({material({{"default"}})});
    borrowed->setCastShadow(true);
    model({material({{"planar-shadow"}})}); // casts no shadow
    // Moved 50 units sideways, this model casts a shadow but lies outside the camera's view.
    ks::scene::Model* outOfView = model({material({{"planar-shadow"}})}, Vec3(50.0F, 0, -10));
    outOfView->setCastShadow(true);

    ks::pipeline::PlanarShadowQueue queue(pipeline());
    capture([&] { queue.gatherShadowPasses(camera, commandBuffer); });
    // The cast list is filled before the view test, so the far model is in it while its sub-model
    // is missing from the gathered ones.
    EXPECT_EQ(queue.getCastModels(), (std::vector<ks::scene::Model*>{own, borrowed, outOfView}));
    ks::scene::SubModel* ownSub = own->getSubModels()[0];
    ks::scene::SubModel* borrowedSub = borrowed->getSubModels()[0];
    EXPECT_EQ(queue.getSubModels(), (SubModels{ownSub, borrowedSub}));
    ASSERT_NE(shadows->getMaterial(), nullptr);
    // Index 1 is the planar-shadow pass in the first material. The borrowed pass comes with a
    // shader chosen by the sub-model's own patches, so that it fits that geometry.
    EXPECT_EQ(queue.getPasses(),
              (Passes{ownSub->getPass(1), shadows->getMaterial()->getPasses()->at(0).get()}));
    EXPECT_EQ(queue.getShaders(),
              (Shaders{ownSub->getShader(1), shadows->getPlanarShader(borrowedSub->getPatches())}));

    capture([&] { queue.recordCommandBuffer(device, renderPass, commandBuffer); });
    EXPECT_EQ(commandBuffer->commands, draws(2));
}

TEST_F(ShadowQueuesTest, PlanarShadowsNeedPlanarShadowsAMainLightAndVisibilityBit30) {
    model({material({{"planar-shadow"}})})->setCastShadow(true);
    struct Case {
        const char* what;
        bool enabled;
        uint32_t type;
        Vec3 normal;
        uint32_t visibility;
        bool mainLight;
        size_t drawn;
    };
    const uint32_t all = ks::scene::Camera::DEFAULT_VISIBILITY;
    // Each row after the first two breaks one condition. The two short normals bracket the length
    // limit: 0.0000015 still draws and 0.0000005 counts as no normal.
    const Case cases[] = {
        {"on", true, 0, Vec3(0, 1, 0), all, true, 1},
        {"short normal", true, 0, Vec3(0, 0.0000015F, 0), all, true, 1},
        {"zero normal", true, 0, Vec3(0, 0, 0), all, true, 0},
        {"too short normal", true, 0, Vec3(0, 0.0000005F, 0), all, true, 0},
        {"shadow maps", true, 1, Vec3(0, 1, 0), all, true, 0},
        {"disabled", false, 0, Vec3(0, 1, 0), all, true, 0},
        {"no bit 30", true, 0, Vec3(0, 1, 0), all & ~(1U << 30), true, 0},
        {"no main light", true, 0, Vec3(0, 1, 0), all, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture([&] {
            shadows->setEnabled(c.enabled);
            shadows->setType(c.type);
        });
        shadows->setNormal(c.normal);
        camera->setVisibility(c.visibility);
        // The scene is shared by all cases, so the light is set or unset every time and not left
        // as the previous row had it.
        if (c.mainLight) {
            scene->setMainLight(sun);
        } else {
            scene->unsetMainLight(sun);
        }
        commandBuffer->commands.clear();
        ks::pipeline::PlanarShadowQueue queue(pipeline());
        capture([&] {
            queue.gatherShadowPasses(camera, commandBuffer);
            queue.recordCommandBuffer(device, renderPass, commandBuffer);
        });
        EXPECT_EQ(queue.getSubModels().size(), c.drawn);
        EXPECT_EQ(commandBuffer->commands, draws(c.drawn));
    }
}

TEST_F(ShadowQueuesTest, CastersDrawTheirFirstShadowCasterPassPerLightKind) {
    capture([&] { shadows->setType(1); });
    // Passes 1 and 2 are both shadow casters, but only the first match, pass 1, may be drawn.
    ks::scene::Model* caster =
        model({material({{"default"}, {"shadow-caster"}, {"shadow-caster"}})});
    caster->setCastShadow(true);
    ks::scene::Model* hidden = model({material({{"shadow-caster"}})});
    hidden->setCastShadow(true);
    // This caster differs from the first by its layer, which keeps it out of the result for every
    // light.
    hidden->getNode()->setLayer(1U << 25);
    model({material({{"shadow-caster"}})}); // casts no shadow
    // Runs after the models and layers are set up, because the caster queue takes its candidates
    // from what culling leaves in the scene data.
    capture([&] { ks::pipeline::sceneCulling(pipeline()->getPipelineSceneData(), camera); });
    ks::scene::SubModel* casterSub = caster->getSubModels()[0];

    // A spot light at the origin looking down -z reaches the casters in front of it.
    IntrusivePtr<ks::scene::SpotLight> spot = new ks::scene::SpotLight();
    spot->setNode(new ks::Node("spot"));
    spot->setRange(50.0F);
    spot->setShadowEnabled(true);
    spot->setVisibility(ks::scene::Camera::DEFAULT_VISIBILITY);
    spot->update();
    IntrusivePtr<ks::scene::PointLight> point = new ks::scene::PointLight();
    point->setRange(50.0F);

    // The directional light draws what layer 0 keeps of the casters.
    sun->setShadowEnabled(true);
    ks::geometry::Frustum layerBox;
    // A box 20 wide, 20 high and 100 deep, placed with the identity matrix. It stands in for the
    // frustum that cascade layer 0 would otherwise get from the shadow flow.
    ks::geometry::Frustum::createOrthographic(&layerBox, 20.0F, 20.0F, 0.0F, 100.0F, ks::Mat4());
    pipeline()->getPipelineSceneData()->getCSMLayers()->getLayer(0)->copyToValidFrustum(layerBox);
    camera->setCullingEnable(true);

    struct Case {
        const char* what;
        const ks::scene::Light* light;
        size_t drawn;
    };
    // Spot and directional lights find the one visible caster. A point light and a null light must
    // gather nothing, without failing on the null.
    const Case cases[] = {{"spot", spot.get(), 1},
                          {"directional", sun.get(), 1},
                          {"point", point.get(), 0},
                          {"none", nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        commandBuffer->commands.clear();
        ks::pipeline::ShadowCasterQueue queue(pipeline());
        capture([&] {
            queue.gatherLightPasses(camera, c.light, commandBuffer, 0);
            queue.recordCommandBuffer(device, renderPass, commandBuffer);
        });
        if (c.drawn > 0) {
            EXPECT_EQ(queue.getSubModels(), (SubModels{casterSub}));
            EXPECT_EQ(queue.getPasses(), (Passes{casterSub->getPass(1)}));
            EXPECT_EQ(queue.getShaders(), (Shaders{casterSub->getShader(1)}));
        } else {
            EXPECT_TRUE(queue.getSubModels().empty());
        }
        EXPECT_EQ(commandBuffer->commands, draws(c.drawn));
    }

    // Planar shadows cast no shadow maps.
    capture([&] { shadows->setType(0); });
    // The same spot light drew one caster above, so the shadow type is the only reason for the
    // empty result.
    ks::pipeline::ShadowCasterQueue queue(pipeline());
    capture([&] { queue.gatherLightPasses(camera, spot, commandBuffer, 0); });
    EXPECT_TRUE(queue.getSubModels().empty());
}

} // namespace
