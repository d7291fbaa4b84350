/*
 * Checks a scene and its settings records, with and without a render root. A new SceneGlobals
 * holds a record of each kind with default values, and activate links these records to the active
 * pipeline's scene data and pushes their values there. A scene made while a root exists also gets
 * a render scene, which destroy hands back to the root. Tests that need a pipeline use the
 * fixture, whose teardown empties the deferred list; the others make a bare root or none. When the
 * pipeline is replaced, the globals activated last are linked again as long as they are alive.
 */
#include "kestrel/scene/Scene.h"

#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/PostSettings.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SceneGlobals.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skin.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/light-probes/LightProbes.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/NodeBuilders.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using ks::IntrusivePtr;
using ks::Scene;
using ks::SceneGlobals;
using ks::Vec3;
using ks::Vec4;
using kstest::NodePtr;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Compares addresses and never reads through scene, so it can be asked about a render scene that
// the root has already given up.
bool holds(const ks::Root& root, const ks::scene::RenderScene* scene) {
    const auto& scenes = root.getScenes();
    return std::any_of(scenes.begin(), scenes.end(),
                       [scene](const auto& held) { return held.get() == scene; });
}

class SceneTest : public kstest::PipelineRootTest {
protected:
    // The list is emptied before the base class takes its own things down, so scenes destroyed by
    // a test are let go while the fixture is still whole.
    void TearDown() override {
        // Destroyed scenes wait in the deferred list with a reference of their own.
        ks::KSObject::deferredDestroy();
        kstest::PipelineRootTest::TearDown();
    }
};

} // namespace

// Runs without a root or pipeline: the records and their defaults need neither. The null resource
// of the ambient record shows that the link to render data is made later, by activate.
TEST(SceneGlobals, MakesEveryRecordWithTheSceneDefaults) {
    IntrusivePtr<SceneGlobals> globals(new SceneGlobals());
    EXPECT_FALSE(globals->getBakedWithStationaryMainLight());
    EXPECT_FALSE(globals->getBakedWithHighpLightmap());

    const ks::scene::AmbientInfo* ambient = globals->getAmbientInfo();
    ASSERT_NE(ambient, nullptr);
    EXPECT_EQ(ambient->getSkyColorHDR(), Vec4(0.2F, 0.5F, 0.8F, 1.0F));
    EXPECT_EQ(ambient->getSkyIllumHDR(), 20000.0F);
    EXPECT_EQ(ambient->getGroundAlbedoHDR(), Vec4(0.2F, 0.2F, 0.2F, 1.0F));
    EXPECT_EQ(ambient->getSkyColorLDR(), Vec4(0.2F, 0.5F, 0.8F, 1.0F));
    EXPECT_EQ(ambient->getSkyIllumLDR(), 20000.0F);
    EXPECT_EQ(ambient->getGroundAlbedoLDR(), Vec4(0.2F, 0.2F, 0.2F, 1.0F));
    EXPECT_EQ(ambient->getResource(), nullptr);

    const ks::scene::ShadowsInfo* shadows = globals->getShadowsInfo();
    ASSERT_NE(shadows, nullptr);
    EXPECT_FALSE(shadows->isEnabled());
    EXPECT_EQ(shadows->getType(), 0U);
    EXPECT_EQ(shadows->getMaxReceived(), 4U);
    EXPECT_EQ(shadows->getPlaneHeight(), 0.0F);
    EXPECT_EQ(shadows->getPlaneBias(), 1.0F);
    EXPECT_EQ(shadows->getSize(), ks::Vec2(1024.0F, 1024.0F));
    EXPECT_EQ(shadows->getPlaneDirection(), Vec3(0.0F, 1.0F, 0.0F));
    EXPECT_EQ(shadows->getShadowColor(), ks::Color(0, 0, 0, 76));

    const ks::scene::FogInfo* fog = globals->getFogInfo();
    ASSERT_NE(fog, nullptr);
    EXPECT_EQ(fog->getType(), 0U);
    EXPECT_EQ(fog->getFogColor(), ks::Color(200, 200, 200, 255));
    EXPECT_FALSE(fog->isEnabled());
    EXPECT_EQ(fog->getFogDensity(), 0.3F);
    EXPECT_EQ(fog->getFogStart(), 0.5F);
    EXPECT_EQ(fog->getFogEnd(), 300.0F);
    EXPECT_EQ(fog->getFogAtten(), 5.0F);
    EXPECT_EQ(fog->getFogTop(), 1.5F);
    EXPECT_EQ(fog->getFogRange(), 1.2F);
    EXPECT_FALSE(fog->isAccurate());

    const ks::scene::OctreeInfo* octree = globals->getOctreeInfo();
    ASSERT_NE(octree, nullptr);
    EXPECT_FALSE(octree->isEnabled());
    EXPECT_EQ(octree->getMinPos(), Vec3(-1024.0F, -1024.0F, -1024.0F));
    EXPECT_EQ(octree->getMaxPos(), Vec3(1024.0F, 1024.0F, 1024.0F));
    EXPECT_EQ(octree->getDepth(), 8U);

    const ks::gi::LightProbeInfo* probes = globals->getLightProbeInfo();
    ASSERT_NE(probes, nullptr);
    EXPECT_EQ(probes->getGIScale(), 1.0F);
    EXPECT_EQ(probes->getLightProbeSphereVolume(), 1.0F);
    EXPECT_EQ(probes->getGISamples(), 1024U);
    EXPECT_EQ(probes->getBounces(), 2U);
    EXPECT_EQ(probes->getReduceRinging(), 0.0F);
    EXPECT_TRUE(probes->isShowProbe());
    EXPECT_TRUE(probes->isShowWireframe());
    EXPECT_FALSE(probes->isShowConvex());
    EXPECT_EQ(probes->getData(), nullptr);
    EXPECT_TRUE(probes->getNodes().empty());

    const ks::scene::SkinInfo* skin = globals->getSkinInfo();
    ASSERT_NE(skin, nullptr);
    EXPECT_TRUE(skin->isEnabled());
    EXPECT_EQ(skin->getBlurRadius(), 0.01F);
    EXPECT_EQ(skin->getSSSIntensity(), 3.0F);

    ASSERT_NE(globals->getSkyboxInfo(), nullptr);
    ASSERT_NE(globals->getPostSettingsInfo(), nullptr);
    EXPECT_EQ(globals->getPostSettingsInfo()->getToneMappingType(), 0U);
}

TEST(SceneGlobals, SettersKeepTheNewRecordAndLetTheOldOneGo) {
    IntrusivePtr<SceneGlobals> globals(new SceneGlobals());
    IntrusivePtr<ks::scene::FogInfo> old(globals->getFogInfo());
    // One reference is the globals' and one is old's. After the setter old is down to 1 and fresh
    // is up to 2, so the globals take a reference of their own and release the one they held.
    EXPECT_EQ(old->getRefCount(), 2);
    IntrusivePtr<ks::scene::FogInfo> fresh(new ks::scene::FogInfo());
    globals->setFogInfo(fresh.get());
    EXPECT_EQ(globals->getFogInfo(), fresh.get());
    EXPECT_EQ(old->getRefCount(), 1);
    EXPECT_EQ(fresh->getRefCount(), 2);

    // The held record set again: the reference is taken before the old one goes.
    ks::scene::SkinInfo* skin = globals->getSkinInfo();
    // skin is a raw pointer, so the globals hold the only reference. Releasing first would take
    // the count from 1 to 0 and destroy the very record being set. A count of 1 afterwards also
    // shows that no reference is leaked.
    globals->setSkinInfo(skin);
    EXPECT_EQ(globals->getSkinInfo(), skin);
    EXPECT_EQ(skin->getRefCount(), 1);

    globals->setOctreeInfo(nullptr);
    EXPECT_EQ(globals->getOctreeInfo(), nullptr);
}

TEST(Scene, HasARenderSceneOnlyWhenMadeUnderARoot) {
    // Made before the root, and so left without a render scene; its globals exist all the same.
    IntrusivePtr<Scene> before(new Scene("before"));
    EXPECT_EQ(before->getRenderScene(), nullptr);
    EXPECT_NE(before->getSceneGlobals(), nullptr);
    EXPECT_TRUE(before->isScene());

    ks::Root root(nullptr);
    // Constructing the root was enough for this scene to find it. Being declared after root, this
    // pointer is also released before the root goes out of scope.
    IntrusivePtr<Scene> under(new Scene("under"));
    ASSERT_NE(under->getRenderScene(), nullptr);
    EXPECT_TRUE(holds(root, under->getRenderScene()));
    EXPECT_EQ(under->getRenderScene()->getName(), "");
    EXPECT_NE(under->getSceneGlobals(), before->getSceneGlobals());
}

TEST(Scene, LoadAnnouncesItselfAndGivesEveryNodeTheSceneEachTime) {
    IntrusivePtr<Scene> scene(new Scene("scene"));
    NodePtr a = kstest::makeNode("a");
    NodePtr b = kstest::makeNode("b", a.get());
    a->setParent(scene.get());
    kstest::NodeEventLog log;
    // Watching starts once the tree is built, so the log holds nothing from setting parents.
    // take() also empties the log, which is why the second load below shows two events and not
    // four.
    log.watch(a.get());
    log.watch(b.get());

    std::vector<bool> initedAtLoad;
    // Records the scene's state at each announcement: false during the first load and true during
    // the second, because loading again does not reset the mark.
    ks::events::SceneLoad::Listener listener([&] { initedAtLoad.push_back(scene->isInited()); });

    scene->load();
    EXPECT_TRUE(scene->isInited());
    EXPECT_EQ(scene->getScene(), scene.get());
    EXPECT_EQ(a->getScene(), scene.get());
    EXPECT_EQ(b->getScene(), scene.get());
    // Parents first; the scene itself raises nothing.
    EXPECT_THAT(log.take(), ElementsAre("a:SceneUpdated", "b:SceneUpdated"));

    scene->load();
    EXPECT_TRUE(scene->isInited());
    EXPECT_THAT(log.take(), ElementsAre("a:SceneUpdated", "b:SceneUpdated"));
    // Announced before the scene counts as loaded, once per call.
    EXPECT_THAT(initedAtLoad, ElementsAre(false, true));
}

// The records are changed before activate, while they have no resource to forward to, so the
// values found in the pipeline's data must have been pushed by activate. Octree depth 5 and blur
// radius 0.25 stand apart from the record defaults 8 and 0.01, so a default cannot pass for a
// pushed value.
TEST_F(SceneTest, ActivateLinksEverySettingToThePipelineAndReportsOneChange) {
    IntrusivePtr<Scene> scene(new Scene("scene"));
    SceneGlobals* globals = scene->getSceneGlobals();
    // Values the render side can only have from the scene's records.
    globals->getSkyboxInfo()->setUseHDR(false);
    globals->getSkyboxInfo()->setRotationAngle(30.0F);
    globals->getSkinInfo()->setBlurRadius(0.25F);
    globals->getOctreeInfo()->setDepth(5);
    globals->getPostSettingsInfo()->setToneMappingType(1);

    scene->activate();

    ks::pipeline::PipelineSceneData& data = sceneData();
    EXPECT_EQ(globals->getAmbientInfo()->getResource(), data.getAmbient());
    EXPECT_FALSE(data.isHDR());
    EXPECT_EQ(data.getSkybox()->getRotationAngle(), 30.0F);
    EXPECT_EQ(globals->getShadowsInfo()->getResource(), data.getShadows());
    EXPECT_EQ(globals->getFogInfo()->getResource(), data.getFog());
    EXPECT_EQ(globals->getOctreeInfo()->getResource(), data.getOctree());
    EXPECT_EQ(data.getOctree()->getMaxDepth(), 5U);
    EXPECT_EQ(globals->getLightProbeInfo()->getResource(), data.getLightProbes());
    EXPECT_EQ(globals->getLightProbeInfo()->getScene(), scene.get());
    EXPECT_EQ(data.getSkin()->getBlurRadius(), 0.25F);
    EXPECT_EQ(globals->getPostSettingsInfo()->getResource(), data.getPostSettings());
    EXPECT_EQ(data.getPostSettings()->getToneMappingType(), 1U);
    // The render scene indexes its models in the pipeline's octree.
    EXPECT_EQ(scene->getRenderScene()->getOctree(), data.getOctree());
    // The post settings report their own first push; the globals add one change at the end.
    EXPECT_EQ(stateChanges(), 2);
}

// A new pipeline takes the settings of the globals activated last, scene included; globals the
// game let go of link nothing, and the pipeline keeps its own defaults.
TEST_F(SceneTest, ANewPipelineTakesTheSettingsOfTheGlobalsActivatedLast) {
    IntrusivePtr<Scene> first(new Scene("first"));
    IntrusivePtr<Scene> second(new Scene("second"));
    for (Scene* scene : {first.get(), second.get()}) {
        // Type 1 marks the second scene's shadows and type 0 the first's, so the type found in a
        // new pipeline tells whose globals it took.
        ks::scene::ShadowsInfo* shadows = scene->getSceneGlobals()->getShadowsInfo();
        kstest::captureLogLines([&] {
            shadows->setEnabled(true);
            shadows->setType(scene == first.get() ? 0U : 1U);
        });
    }
    kstest::captureLogLines([&] {
        first->activate();
        second->activate();
    });
    // Gives the root a new pipeline and points the fixture's classic at it before sceneData() is
    // asked for the new data. The ASSERT sits in an inner lambda because it needs a function
    // returning void; on failure it leaves just that lambda, and the outer one still returns its
    // pointer.
    const auto switchPipeline = [&] {
        auto* next = new kstest::StateCountingPipeline();
        kstest::captureLogLines([&] { ASSERT_TRUE(root->setRenderPipeline(next)); });
        classic = next;
        return &sceneData();
    };
    ks::pipeline::PipelineSceneData* data = switchPipeline();
    SceneGlobals* globals = second->getSceneGlobals();
    EXPECT_EQ(globals->getShadowsInfo()->getResource(), data->getShadows());
    EXPECT_TRUE(data->getShadows()->isEnabled());
    EXPECT_EQ(data->getShadows()->getType(), 1U);
    // The macro is not the type itself: it is 0 with shadows disabled, 1 for type 0 and 2 for type
    // 1.
    EXPECT_EQ(macro("KS_SHADOW_TYPE"), std::optional<ks::MacroValue>(2));
    EXPECT_EQ(globals->getLightProbeInfo()->getResource(), data->getLightProbes());
    EXPECT_EQ(globals->getLightProbeInfo()->getScene(), second.get());
    // The first scene was activated too, but only the last activation is carried over to a new
    // pipeline.
    EXPECT_NE(first->getSceneGlobals()->getShadowsInfo()->getResource(), data->getShadows());

    // The globals go with their scene (nothing else keeps them): the next pipeline keeps its
    // own shadows.
    kstest::captureLogLines([&] { second->destroy(); });
    // The scene's references go in turn: destroy leaves the scene in the deferred list, this line
    // drops the test's reference and the next one the list's. If either were left out, the globals
    // would stay alive and the next pipeline would take their settings.
    second = nullptr;
    ks::KSObject::deferredDestroy();
    data = switchPipeline();
    EXPECT_FALSE(data->getShadows()->isEnabled());
    // Absent, not 0: no shadow settings were pushed to this pipeline at all, whereas pushing
    // disabled shadows writes 0.
    EXPECT_EQ(macro("KS_SHADOW_TYPE"), std::nullopt);
}

TEST(Scene, ActivateWithoutARootOrAPipelineLogsAndLinksNothing) {
    for (const bool withRoot : {false, true}) {
        SCOPED_TRACE(withRoot ? "a root without a pipeline" : "no root");
        std::unique_ptr<ks::Root> root;
        if (withRoot) root = std::make_unique<ks::Root>(nullptr);
        IntrusivePtr<Scene> scene(new Scene("scene"));
        const std::vector<std::string> lines = kstest::captureLogLines([&] { scene->activate(); });
        EXPECT_THAT(lines, ElementsAre(HasSubstr("[ERROR] file "),
                                       HasSubstr("no render root or active pipeline")));
        SceneGlobals* globals = scene->getSceneGlobals();
        EXPECT_EQ(globals->getAmbientInfo()->getResource(), nullptr);
        EXPECT_EQ(globals->getShadowsInfo()->getResource(), nullptr);
        EXPECT_EQ(globals->getFogInfo()->getResource(), nullptr);
        EXPECT_EQ(globals->getLightProbeInfo()->getScene(), nullptr);
        // With a root the scene has a render scene even though there is no pipeline, and its
        // octree stays unset. Without a root there is none to ask.
        if (scene->getRenderScene()) {
            EXPECT_EQ(scene->getRenderScene()->getOctree(), nullptr);
        }
        // The globals alone refuse the same way.
        kstest::captureLogLines([&] { EXPECT_FALSE(globals->activate(scene.get())); });
    }
}

TEST_F(SceneTest, DestroyDeactivatesAndHandsTheRenderSceneBackEvenWhenAlreadyDestroyed) {
    IntrusivePtr<Scene> scene(new Scene("scene"));
    NodePtr child = kstest::makeNode("child", scene.get());
    NodePtr grandchild = kstest::makeNode("grandchild", child.get());
    ks::scene::RenderScene* renderScene = scene->getRenderScene();
    // Set by hand, as nothing has activated this scene. Otherwise the check for 0 after destroy
    // could pass even if destroy never touched the field.
    scene->getSharedBlock().activeInHierarchy = 1;

    EXPECT_TRUE(scene->destroy());
    EXPECT_FALSE(holds(*root, renderScene));
    EXPECT_EQ(scene->getRenderScene(), renderScene); // kept until the scene goes
    EXPECT_FALSE(child->isActive());
    EXPECT_TRUE(grandchild->isActive()); // direct children only
    EXPECT_EQ(scene->getSharedBlock().active, 0);
    EXPECT_EQ(scene->getSharedBlock().activeInHierarchy, 0);

    // Destroyed by another path while its render scene is still with the root.
    IntrusivePtr<Scene> other(new Scene("other"));
    ks::scene::RenderScene* otherRenderScene = other->getRenderScene();
    // Leaves the scene destroyed while the root still has its render scene, as the ASSERT below
    // makes sure. The later destroy then returns false, but must still hand the render scene back
    // and clear both active fields.
    other->destroyImmediate();
    other->getSharedBlock().activeInHierarchy = 1;
    ASSERT_TRUE(holds(*root, otherRenderScene));
    // Starts as true so that the false checked below can only come from destroy.
    bool result = true;
    kstest::captureLogLines([&] { result = other->destroy(); });
    EXPECT_FALSE(result);
    EXPECT_FALSE(holds(*root, otherRenderScene));
    EXPECT_EQ(other->getSharedBlock().active, 0);
    EXPECT_EQ(other->getSharedBlock().activeInHierarchy, 0);
}

TEST(Scene, BatchCreatedNumbersTheChildrenBeforeEachOnesOwnHook) {
    NodePtr parent = kstest::makeNode("parent");
    NodePtr first = kstest::makeNode("first", parent.get());
    IntrusivePtr<Scene> scene(new Scene("scene"));
    // The scene becomes the second child, after first, so its right index is 1. The 7 written next
    // is wrong on purpose: onBatchCreated has to replace it.
    scene->setParent(parent.get());
    scene->getSharedBlock().siblingIndex = 7; // written by a script
    std::vector<NodePtr> children;
    std::vector<std::string> seen;
    for (const char* name : {"c0", "c1", "c2"}) {
        NodePtr child = kstest::makeNode(name, scene.get());
        // Each listener records the index its node has at that moment. Seeing c1 with 1 and c2
        // with 2 inside their own hooks shows that the number is written before the hook runs. The
        // template keyword is needed because the type of e is deduced.
        child->addEventListener<ks::Node::BatchCreated>([&seen](ks::Node* node, auto& e) {
            seen.push_back(node->getName() + ":" + std::to_string(node->getSiblingIndex()) +
                           (e.template get<0>() ? ":true" : ":false"));
        });
        children.push_back(child);
    }
    int sceneOwnEvents = 0;
    // The scene passes the call on to its children but raises no event for itself, so this counter
    // must stay 0.
    scene->addEventListener<ks::Node::BatchCreated>([&](ks::Node*, auto&) { ++sceneOwnEvents; });

    scene->onBatchCreated(true);
    EXPECT_EQ(scene->getSiblingIndex(), 1);
    EXPECT_THAT(seen, ElementsAre("c0:0:true", "c1:1:true", "c2:2:true"));
    EXPECT_EQ(sceneOwnEvents, 0);
}
