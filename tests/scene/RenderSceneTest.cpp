/*
 * Exercises a render scene inside a working root: what a frame update does and in which order,
 * what changes made during that update lead to, how models enter and leave the octree, and how
 * lights, cameras and counts are kept. The fixture builds device, root, pipeline and scene before
 * each of its tests and drops the root before the device. Recording models write their steps to
 * one shared log, and several tests compare that log line by line, so call order is part of what
 * they check. The probe manager test and the closing link test stand outside the fixture and need
 * neither root nor pipeline.
 */
#include "kestrel/scene/RenderScene.h"

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/LODGroup.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/ReflectionProbeManager.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/SceneGlobals.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "kestrel/scene/light-probes/LightProbes.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using ks::IntrusivePtr;
using ks::Vec3;
using ks::scene::DirectionalLight;
using ks::scene::Model;
using ks::scene::RenderScene;
using kstest::makeNode;
using kstest::NodePtr;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Logs its per-frame steps and what the lights looked like when the first step ran.
class RecordingModel final : public Model {
public:
    // Keeps a reference to the log, not a copy, so the vector must outlive the model. The
    // fixture's log does: TearDown drops the root, and the scene's models with it, before the
    // members are destroyed.
    RecordingModel(std::string name, std::vector<std::string>& log)
        : _name(std::move(name)), _log(log) {}
    // Runs the hook first and writes the line after it, so whatever the hook causes is logged
    // ahead of this model's own transform line. The base version is not called, which leaves the
    // transform step with no effect beyond the hook and the log.
    void updateTransform(uint32_t stamp) override {
        if (onTransform) onTransform();
        _log.push_back(_name + " transform " + std::to_string(stamp));
    }
    // Unlike the transform step, this one forwards to the base, so the model's ordinary buffer
    // work still takes place after the line is logged.
    void updateUBOs(uint32_t stamp) override {
        _log.push_back(_name + " ubos " + std::to_string(stamp));
        Model::updateUBOs(stamp);
    }
    // Only logs; the base cleanup is not run. A "destroy" line therefore tells that the scene or
    // the root called destroy, while the object itself lives until its last reference goes.
    void destroy() override { _log.push_back(_name + " destroy"); }
    std::function<void()> onTransform;

private:
    std::string _name;
    std::vector<std::string>& _log;
};

// A render root with a classic pipeline, whose scene data holds the octree.
class RenderSceneTest : public ::testing::Test {
protected:
    // The order matters: the root is given the initialized device, the main window exists before
    // the root initializes, and the pipeline is in place before the scene is made and activated,
    // because the tests expect the scene to use the octree held in that pipeline's scene data.
    void SetUp() override {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        ASSERT_TRUE(device.initialize(ks::gfx::DeviceInfo()));
        root = std::make_unique<ks::Root>(&device);
        kstest::mainSystemWindow();
        root->_initialize();
        ASSERT_TRUE(root->setRenderPipeline(new kstest::TestPipeline()));
        scene = root->createScene({"main"});
        scene->activate();
    }
    void TearDown() override {
        // The root holds a pointer to the device, so it has to go while the device is still
        // initialized.
        root.reset();
        device.destroy();
    }

    // Looked up afresh on every call, because switching the pipeline brings new scene data and a
    // new tree; a pointer kept across the switch would name the old one.
    ks::scene::Octree* octree() { return root->getPipeline()->getPipelineSceneData()->getOctree(); }

    // Makes a model that has world bounds, so it counts as bounded and an enabled octree can index
    // it. The returned pointer is its only reference until a scene takes one.
    IntrusivePtr<RecordingModel> model(const std::string& name, bool enabled = true) {
        IntrusivePtr<RecordingModel> made(new RecordingModel(name, log));
        made->setEnabled(enabled);
        made->setWorldBounds(new ks::geometry::AABB(1, 1, 1, 0.5F, 0.5F, 0.5F));
        return made;
    }

    // Builds a light of type L on a node of its own. Only the node is given the position; the
    // light's own position is expected to follow once a scene update has run. The local node
    // pointer ends here, so later getNode() calls rely on the light keeping the node.
    template <typename L>
    IntrusivePtr<L> light(const Vec3& position) {
        IntrusivePtr<L> made(new L());
        NodePtr node = makeNode("light");
        node->setPosition(position.x, position.y, position.z);
        made->setNode(node);
        return made;
    }

    ks::gfx::test::RecordingDevice device;
    std::unique_ptr<ks::Root> root;
    // Created by the root and not owned here, so it must not be used once TearDown has reset the
    // root.
    RenderScene* scene{nullptr};
    std::vector<std::string> log;
};

TEST_F(RenderSceneTest, UpdateRunsLightsThenEnabledModelsThenLod) {
    IntrusivePtr<DirectionalLight> main = light<DirectionalLight>(Vec3());
    // The quaternion (0, sin 45°, 0, cos 45°) is a quarter turn about Y. Both directional lights
    // get the same turn, so a difference between them after the update can only come from one
    // being the main light.
    main->getNode()->setRotation(0.0F, 0.70710677F, 0.0F, 0.70710677F);
    IntrusivePtr<DirectionalLight> other = light<DirectionalLight>(Vec3());
    other->getNode()->setRotation(0.0F, 0.70710677F, 0.0F, 0.70710677F);
    scene->addDirectionalLight(main);
    scene->addDirectionalLight(other);
    scene->setMainLight(main);
    auto sphere = light<ks::scene::SphereLight>(Vec3(1, 0, 0));
    auto spot = light<ks::scene::SpotLight>(Vec3(2, 0, 0));
    auto point = light<ks::scene::PointLight>(Vec3(3, 0, 0));
    auto ranged = light<ks::scene::RangedDirectionalLight>(Vec3(4, 0, 0));
    scene->addSphereLight(sphere);
    scene->addSpotLight(spot);
    scene->addPointLight(point);
    scene->addRangedDirLight(ranged);

    IntrusivePtr<RecordingModel> first = model("a");
    IntrusivePtr<RecordingModel> off = model("off", false);
    IntrusivePtr<RecordingModel> second = model("b");
    std::vector<Vec3> seen;
    // The hook runs inside the first model step of the update, so it captures the lights as they
    // stand after the light step and before the models have done their work. Were the lights
    // updated later, seen would hold their values from before the update.
    first->onTransform = [&] {
        seen = {main->getDirection(), other->getDirection(), sphere->getPosition(),
                spot->getPosition(),  point->getPosition(),  ranged->getPosition()};
    };
    for (Model* m : {static_cast<Model*>(first.get()), static_cast<Model*>(off.get()),
                     static_cast<Model*>(second.get())}) {
        scene->addModel(m);
    }

    // Read before the update, while neither directional light has followed its node yet. It serves
    // as the starting direction for both lights in the checks below.
    const Vec3 untouched = other->getDirection();
    scene->update(7);
    // The disabled model sits between a and b in the list, so this also shows that it is skipped
    // without ending the walk. Each model finishes both of its steps before the next one starts.
    EXPECT_THAT(log, ElementsAre("a transform 7", "a ubos 7", "b transform 7", "b ubos 7"));
    ASSERT_EQ(seen.size(), 6U);
    EXPECT_NE(seen[0], untouched); // the main light turned with its node
    EXPECT_EQ(seen[1], untouched); // another directional light is not updated
    EXPECT_EQ(seen[2], Vec3(1, 0, 0));
    EXPECT_EQ(seen[3], Vec3(2, 0, 0));
    EXPECT_EQ(seen[4], Vec3(3, 0, 0));
    EXPECT_EQ(seen[5], Vec3(4, 0, 0));
    EXPECT_EQ(first->getUpdateStamp(), 7U);
    // A model that was passed over keeps its initial stamp and does not take the frame's number.
    EXPECT_EQ(off->getUpdateStamp(), 0U);
}

// A model's own update adds and removes models, itself included: the update covers the models
// it began with and skips the removed ones; the added ones wait for the next update. Each model
// is held by the scene alone, so a removed one that were freed at once would be read after its
// release.
TEST_F(RenderSceneTest, ModelsChangedDuringTheUpdateTakeEffectAfterIt) {
    struct Case {
        const char* what;
        // Applied once, from within a's transform step in the first update, while the scene is in
        // the middle of walking its models.
        std::function<void(RenderScene&, Model& a, Model& b)> change;
        // Log of the first update. A model that removes itself still gets its transform line, as
        // the hook runs within that step, but no ubos line: removal takes effect between a model's
        // two steps as well. When every model is removed, the three destroy lines come before "a
        // transform 1", because the hook runs ahead of that line.
        std::vector<std::string> first;
        // Log of the second update, made with no further change, so it shows the list as the first
        // update left it.
        std::vector<std::string> second;
    };
    const std::vector<std::string> abc2 = {"a transform 2", "a ubos 2",      "b transform 2",
                                           "b ubos 2",      "c transform 2", "c ubos 2"};
    // The log expected once sixteen models were added: the 6 lines of a, b and c, then 16 times 2
    // lines for the new ones, 38 in all, in the order of addition.
    std::vector<std::string> grown = abc2;
    for (int i = 0; i < 16; ++i) grown.insert(grown.end(), {"new transform 2", "new ubos 2"});
    const std::vector<Case> cases = {
        {"removes the next model",
         [](RenderScene& s, Model&, Model& b) { s.removeModel(&b); },
         {"a transform 1", "a ubos 1", "c transform 1", "c ubos 1"},
         {"a transform 2", "a ubos 2", "c transform 2", "c ubos 2"}},
        {"removes itself",
         [](RenderScene& s, Model& a, Model&) { s.removeModel(&a); },
         {"a transform 1", "b transform 1", "b ubos 1", "c transform 1", "c ubos 1"},
         {"b transform 2", "b ubos 2", "c transform 2", "c ubos 2"}},
        {"adds models past the list's room",
         [this](RenderScene& s, Model&, Model&) {
             // Nineteen models instead of three are meant to make the list's storage grow while
             // the update walks it; a walk relying on the old storage would then read freed
             // memory.
             for (int i = 0; i < 16; ++i) s.addModel(model("new"));
         },
         {"a transform 1", "a ubos 1", "b transform 1", "b ubos 1", "c transform 1", "c ubos 1"},
         grown},
        {"removes the next model and adds it again",
         [](RenderScene& s, Model&, Model& b) {
             // The scene holds the only other reference to b, so without this one the removal
             // could release the model before it is added again. Having been removed, b is skipped
             // for the rest of this update, and the next one reaches it last, as the list is now
             // a, c, b.
             const IntrusivePtr<Model> keep(&b);
             s.removeModel(&b);
             s.addModel(&b);
         },
         {"a transform 1", "a ubos 1", "c transform 1", "c ubos 1"},
         {"a transform 2", "a ubos 2", "c transform 2", "c ubos 2", "b transform 2", "b ubos 2"}},
        {"removes every model",
         [](RenderScene& s, Model&, Model&) { s.removeModels(); },
         {"a destroy", "b destroy", "c destroy", "a transform 1"},
         {}},
    };
    for (const Case& c : cases) {
        // Empties what the case before left in the scene. This logs destroy lines, so the log is
        // cleared only afterwards.
        scene->removeModels();
        log.clear();
        IntrusivePtr<RecordingModel> a = model("a");
        IntrusivePtr<RecordingModel> b = model("b");
        // Lets the change happen once. Without it the second update would apply the change again,
        // for instance adding sixteen more models.
        bool changed = false;
        Model* bNative = b.get();
        // The hook captures plain pointers on purpose. A counted pointer to a, stored inside a,
        // would form a cycle that keeps the model alive, and capturing the local variables by
        // reference would find them null by the time the hook runs.
        a->onTransform = [&, a = a.get(), bNative] {
            if (changed) return;
            changed = true;
            c.change(*scene, *a, *bNative);
        };
        scene->addModel(a);
        scene->addModel(b);
        scene->addModel(model("c"));
        // From here the scene alone holds the models, which is what makes an early release during
        // the update show up.
        a = nullptr;
        b = nullptr;
        scene->update(1);
        EXPECT_EQ(log, c.first) << c.what;
        log.clear();
        scene->update(2);
        EXPECT_EQ(log, c.second) << c.what;
    }
    log.clear();
    scene->removeModels();
}

TEST_F(RenderSceneTest, ModelsJoinTheOctreeAndTheBoundsFlagIsConsumed) {
    ASSERT_EQ(scene->getOctree(), octree());
    // disabled octree: the flag is still consumed, the model is not indexed
    IntrusivePtr<RecordingModel> m = model("m");
    // The model is added while the tree is off. The flag set by the addition must still be cleared
    // by the next update, although no tree takes the model in.
    scene->addModel(m);
    EXPECT_EQ(m->getScene(), scene);
    EXPECT_TRUE(m->isLocalDataUpdated());
    EXPECT_TRUE(m->isWorldBoundsChanged());
    scene->update(1);
    EXPECT_FALSE(m->isWorldBoundsChanged());
    EXPECT_EQ(m->getOctreeNode(), nullptr);

    // enabled: a flagged model is moved once per update; additions are indexed at once
    ks::scene::OctreeInfo info;
    info.setEnabled(true);
    octree()->initialize(info);
    // The previous update consumed the flag, so it is raised again to have this update place m in
    // the tree.
    m->setWorldBoundsChanged(true);
    scene->update(2);
    EXPECT_FALSE(m->isWorldBoundsChanged());
    EXPECT_NE(m->getOctreeNode(), nullptr);
    IntrusivePtr<RecordingModel> n = model("n");
    scene->addModel(n);
    EXPECT_NE(n->getOctreeNode(), nullptr);
    // The two are m, placed by the update, and n, placed by addModel itself without an update in
    // between.
    EXPECT_EQ(octree()->getTotalCount(), 2U);

    scene->removeModel(m);
    EXPECT_EQ(m->getOctreeNode(), nullptr);
    EXPECT_EQ(m->getScene(), nullptr);
    // The scene has given up its reference, leaving only the test's. Removing a single model does
    // not destroy it, in contrast to removeModels below.
    EXPECT_EQ(m->getRefCount(), 1);
    // A second removal finds no such model: it warns and changes nothing further.
    EXPECT_THAT(kstest::captureLogLines([&] { scene->removeModel(m); }),
                ElementsAre("[WARN]: Try to remove invalid model."));

    scene->removeModels();
    EXPECT_THAT(scene->getModels(), IsEmpty());
    EXPECT_EQ(n->getScene(), nullptr);
    EXPECT_EQ(octree()->getTotalCount(), 0U);
    // removeModels calls destroy on what it drops. m had left the scene earlier, so the last line
    // belongs to n.
    EXPECT_EQ(log.back(), "n destroy");
}

TEST_F(RenderSceneTest, ARemovedModelLeavesTheOctreeWhileItIsOff) {
    ks::scene::OctreeInfo info;
    info.setEnabled(true);
    octree()->initialize(info);
    IntrusivePtr<RecordingModel> m = model("m");
    IntrusivePtr<RecordingModel> n = model("n");
    scene->addModel(m);
    scene->addModel(n);
    ASSERT_EQ(octree()->getTotalCount(), 2U);

    // Switching the tree off keeps its contents, so removal has to take the model out of its node
    // even now; skipping that because the tree is disabled would leave the entry behind.
    octree()->setEnabled(false);
    scene->removeModel(m);
    EXPECT_EQ(m->getOctreeNode(), nullptr);
    // This drops the last reference. An entry left in the tree would from here on point to a freed
    // model, and the gathering below would return it.
    m = nullptr; // the tree must not hand it out once it is gone
    octree()->setEnabled(true);
    std::vector<Model*> held;
    // Walks the nodes themselves, so the check covers what the tree really holds and not just its
    // running total.
    octree()->getRoot()->gatherModels(held);
    EXPECT_THAT(held, ElementsAre(n.get()));
    EXPECT_EQ(octree()->getTotalCount(), 1U);

    octree()->setEnabled(false);
    // The same rule for removal in bulk: with the tree off, both the nodes and the total must
    // still end up empty.
    scene->removeModels();
    held.clear();
    octree()->getRoot()->gatherModels(held);
    EXPECT_THAT(held, IsEmpty());
    EXPECT_EQ(octree()->getTotalCount(), 0U);
}

TEST_F(RenderSceneTest, AnOctreeSwitchedOnFollowsWhatChangedWhileItWasOff) {
    // The scene's settings switch the tree on with no new activation. Culling then finds bounded
    // models only through the tree, so it must hold the models added and moved while it was off.
    struct Case {
        const char* what;
        // True: the tree is off when the model is added, so it has never held it. False: the tree
        // is on at first and indexes the model at its old place, which is out of date after the
        // move.
        bool addedWhileOff;
    };
    const Case cases[] = {{"added while off", true}, {"moved while off", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntrusivePtr<ks::scene::OctreeInfo> info = new ks::scene::OctreeInfo();
        info->setEnabled(!c.addedWhileOff);
        // Activation ties the settings to the tree, so the later setEnabled calls on info switch
        // the tree itself.
        info->activate(octree());
        IntrusivePtr<RecordingModel> m = model("m");
        scene->addModel(m);
        scene->update(1); // consumes the bounds flag of the addition
        info->setEnabled(false);
        // Moves the bounds from around (1, 1, 1) to around (500, 500, 500), so a node picked for
        // the old place can be told from one that fits the new place.
        m->getWorldBounds()->set(Vec3(500, 500, 500), Vec3(0.5F, 0.5F, 0.5F));
        m->setWorldBoundsChanged(true);
        scene->update(2); // the tree is off: the move passes it by

        // The model's bounds flag was used up by the update made while the tree was off, so the
        // flag alone cannot bring the model in now; switching on has to make the scene catch up
        // with its models.
        info->setEnabled(true);
        scene->update(3);
        std::vector<Model*> held;
        octree()->getRoot()->gatherModels(held);
        EXPECT_THAT(held, ElementsAre(m.get()));
        EXPECT_EQ(octree()->getTotalCount(), 1U);
        ASSERT_NE(m->getOctreeNode(), nullptr);
        const auto& box = m->getOctreeNode()->getBox();
        // The node that holds the model must enclose the centre of the new bounds. Being somewhere
        // in the tree is not enough, since culling reaches a model by way of its node's box.
        EXPECT_TRUE(box.min.x <= 500 && box.min.y <= 500 && box.min.z <= 500 && box.max.x >= 500 &&
                    box.max.y >= 500 && box.max.z >= 500);
        // Leaves scene and tree empty for the next case.
        scene->removeModel(m);
    }
}

TEST_F(RenderSceneTest, APipelineSwitchTakesTheModelsOutOfTheOldOctree) {
    // Models removed before the switch, and after it: neither order may reach the old tree.
    for (const bool removeFirst : {true, false}) {
        SCOPED_TRACE(removeFirst ? "removed before the switch" : "removed after the switch");
        // New settings for each round, activated on the tree of the pipeline that is current at
        // that point; the round before has replaced that pipeline.
        ks::IntrusivePtr<ks::scene::OctreeInfo> info = new ks::scene::OctreeInfo();
        info->setEnabled(true);
        info->activate(octree());
        IntrusivePtr<RecordingModel> gone = model("gone");
        IntrusivePtr<RecordingModel> stays = model("stays");
        scene->addModel(gone);
        scene->addModel(stays);
        // Both models must sit in the old tree first, otherwise the null checks after the switch
        // would prove nothing.
        ASSERT_NE(gone->getOctreeNode(), nullptr);
        ASSERT_NE(stays->getOctreeNode(), nullptr);

        if (removeFirst) scene->removeModel(gone);
        ASSERT_TRUE(root->setRenderPipeline(new kstest::TestPipeline()));
        // The old tree went with its pipeline; nothing points into it.
        EXPECT_EQ(gone->getOctreeNode(), nullptr);
        EXPECT_EQ(stays->getOctreeNode(), nullptr);
        // The settings let go of the old tree as well, so writing to them before the next
        // activation cannot reach it.
        EXPECT_EQ(info->getResource(), nullptr);
        EXPECT_EQ(scene->getOctree(), octree());
        // Here the model leaves the scene after its tree has gone, so the removal must not go
        // through a node of that tree. Dropping the last reference next shows that nothing still
        // needs the model.
        if (!removeFirst) scene->removeModel(gone);
        gone = nullptr;

        // The new tree is off until the scene's settings reach it; then the models join.
        EXPECT_EQ(octree()->getTotalCount(), 0U);
        // Settings first, then the scene: the first call enables the new tree, and the second puts
        // the scene's present models into it. The removed model must not come back that way.
        info->activate(octree());
        scene->activate();
        std::vector<Model*> held;
        octree()->getRoot()->gatherModels(held);
        EXPECT_THAT(held, ElementsAre(stays.get()));

        scene->removeModel(stays);
        EXPECT_EQ(octree()->getTotalCount(), 0U);
    }
}

// A script may destroy the pipeline the root still draws with: its scene data, and the octree
// in it, go at once, and the scene must not keep the tree nor its models the tree's nodes.
TEST_F(RenderSceneTest, ADestroyedPipelineTakesTheModelsOutOfItsOctree) {
    ks::IntrusivePtr<ks::scene::OctreeInfo> info = new ks::scene::OctreeInfo();
    info->setEnabled(true);
    info->activate(octree());
    IntrusivePtr<RecordingModel> one = model("one");
    scene->addModel(one);
    ASSERT_NE(one->getOctreeNode(), nullptr);
    ASSERT_NE(scene->getOctree(), nullptr);

    // A scene the root does not list follows the tree just the same.
    IntrusivePtr<RenderScene> loose = new RenderScene();
    loose->initialize({"loose"});
    IntrusivePtr<RecordingModel> two = model("two");
    loose->addModel(two);
    // The model was added before the activation, and by the time this returns it has its place in
    // the tree.
    loose->activate();
    ASSERT_EQ(loose->getOctree(), scene->getOctree());
    ASSERT_NE(two->getOctreeNode(), nullptr);
    // One that let go of the tree, or went first, is not told.
    IntrusivePtr<RenderScene> gone = new RenderScene();
    gone->initialize({"gone"});
    gone->activate();
    // Frees a scene that was using the tree. Had the tree's side kept a pointer to it, the
    // destruction below would follow that pointer into freed memory.
    gone = nullptr;

    root->getClassicPipeline()->destroy();
    for (RenderScene* each : {scene, loose.get()}) {
        EXPECT_EQ(each->getOctree(), nullptr) << each->getName();
        // With no tree left, the update still has to run through the models.
        each->update(1);
    }
    EXPECT_EQ(one->getOctreeNode(), nullptr);
    EXPECT_EQ(two->getOctreeNode(), nullptr);
    EXPECT_EQ(info->getResource(), nullptr);
    // Removal must likewise cope with a model whose tree and node are gone.
    scene->removeModel(one);
    loose->removeModel(two);
}

// A scene's settings write through to its pipeline's scene data once activated, and a script may
// destroy that pipeline while they do: afterwards no setting names what went with it, and writing
// each setting only stores it.
TEST_F(RenderSceneTest, ADestroyedPipelineLeavesNoSettingNamingItsSceneData) {
    IntrusivePtr<ks::Scene> world = new ks::Scene("world");
    ks::SceneGlobals* globals = world->getSceneGlobals();
    ASSERT_NE(globals, nullptr);
    // Activation connects each setting to its part of the pipeline's scene data; from then on
    // writes pass through to it.
    ASSERT_TRUE(globals->activate(world));
    struct Setting {
        const char* name;
        // Returns the address as an untyped pointer, because each setting has a resource type of
        // its own. It is asked for anew at each call, so the same entry serves before and after
        // the destruction.
        std::function<const void*()> resource;
        std::function<void()> write;
    };
    const std::vector<Setting> settings = {
        {"ambient", [&] { return globals->getAmbientInfo()->getResource(); },
         [&] { globals->getAmbientInfo()->setSkyIllum(3.0F); }},
        {"light probes", [&] { return globals->getLightProbeInfo()->getResource(); },
         [&] {
             globals->getLightProbeInfo()->setGIScale(2.0F);
             globals->getLightProbeInfo()->setData(new ks::gi::LightProbesData());
             globals->getLightProbeInfo()->update();
         }},
        {"shadows", [&] { return globals->getShadowsInfo()->getResource(); },
         [&] { globals->getShadowsInfo()->setEnabled(true); }},
        {"skybox", [&] { return globals->getSkyboxInfo()->getResource(); },
         [&] { globals->getSkyboxInfo()->setEnabled(true); }},
        {"fog", [&] { return globals->getFogInfo()->getResource(); },
         [&] { globals->getFogInfo()->setEnabled(true); }},
        {"octree", [&] { return globals->getOctreeInfo()->getResource(); },
         [&] { globals->getOctreeInfo()->setEnabled(true); }},
    };
    for (const Setting& setting : settings) {
        // Each setting must name something at first, or finding null later would say nothing about
        // the destruction.
        EXPECT_NE(setting.resource(), nullptr) << setting.name;
    }

    root->getClassicPipeline()->destroy();
    for (const Setting& setting : settings) {
        EXPECT_EQ(setting.resource(), nullptr) << setting.name;
        // Each write now runs without a resource. A setter that still reached for the old scene
        // data would touch freed memory here.
        setting.write();
    }
}

// Culling skips its walk over every model when the scene has no unbounded model and no caster:
// the counts must follow every way a model gains or loses its bounds or its shadow casting, and
// the list itself, in this scene and not in another.
TEST_F(RenderSceneTest, ModelKindCountsFollowBoundsCastingAndTheList) {
    IntrusivePtr<RecordingModel> bounded = model("bounded");
    IntrusivePtr<RecordingModel> plain = model("plain");
    // Made without bounds and placed in another scene, so its changes must leave this scene's
    // counts alone until it joins.
    IntrusivePtr<Model> outsider(new Model());
    IntrusivePtr<RenderScene> other = root->createScene({"other"});
    other->addModel(outsider);
    // The steps build on one another, and the two numbers are the totals after the step, not the
    // change it makes.
    struct Step {
        const char* what;
        std::function<void()> act;
        uint32_t unbounded;
        uint32_t casters;
    };
    // For example, when the outsider joins, unbounded goes from 0 to 1 and casters from 1 to 2,
    // since it lost its bounds and began casting in the step before. Destroying it in place then
    // takes its bounds but neither its casting nor its place in the list: unbounded goes from 0 to
    // 1 and casters stay at 1.
    const std::vector<Step> steps = {
        {"two bounded models added", [&] { scene->addModel(bounded), scene->addModel(plain); }, 0,
         0},
        {"one loses its bounds", [&] { plain->setWorldBounds(nullptr); }, 1, 0},
        {"it gets a bounding shape again",
         [&] { plain->createBoundingShape(Vec3(-1, -1, -1), Vec3(1, 1, 1)); }, 0, 0},
        {"the other casts shadows", [&] { bounded->setCastShadow(true); }, 0, 1},
        {"set to cast again", [&] { bounded->setCastShadow(true); }, 0, 1},
        {"a model of another scene changes",
         [&] { outsider->setCastShadow(true), outsider->setBounds(nullptr); }, 0, 1},
        {"an unbounded model joins", [&] { scene->addModel(outsider); }, 1, 2},
        {"bounds given back by setBounds",
         [&] { outsider->setBounds(new ks::geometry::AABB(0, 0, 0, 1, 1, 1)); }, 0, 2},
        {"the caster leaves", [&] { scene->removeModel(bounded); }, 0, 1},
        {"a model destroyed in the scene", [&] { outsider->Model::destroy(); }, 1, 1},
        {"every model removed", [&] { scene->removeModels(); }, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Reading both counts after every step also fills whatever is kept between calls, so the
        // next step must make those values out of date for its own result to show.
        EXPECT_EQ(scene->getUnboundedModelCount(), step.unbounded);
        EXPECT_EQ(scene->getShadowCasterCount(), step.casters);
    }
}

// A writer that forgets to move the epoch on leaves the kept counts stale; with frame caches off
// the counts are made again, and the kept ones are neither read nor written meanwhile.
TEST_F(RenderSceneTest, FrameCachesOffCountTheModelsAgainAndLeaveTheKeptCounts) {
    // Writes the inherited field directly, past setCastShadow, and so stands in for the writer
    // that forgets to announce its change.
    struct Unannounced final : Model {
        void castWithoutTelling() { _castShadow = true; }
    };
    IntrusivePtr<Unannounced> caster(new Unannounced());
    scene->addModel(caster);
    // This first read is needed: it stores a count of 0, which the unannounced change then leaves
    // out of date.
    ASSERT_EQ(scene->getShadowCasterCount(), 0U);
    caster->castWithoutTelling();
    EXPECT_EQ(scene->getShadowCasterCount(), 0U) << "kept while the epoch stays";
    ks::scene::Pass::setFrameCachesEnabled(false);
    EXPECT_EQ(scene->getShadowCasterCount(), 1U);
    // The model was never given bounds, so the fresh count finds it here too.
    EXPECT_EQ(scene->getUnboundedModelCount(), 1U);
    // The switch is a static one and would carry over into other tests. The checks in between use
    // EXPECT, which does not leave the test on failure, so this line is still reached.
    ks::scene::Pass::setFrameCachesEnabled(true);
    // Back to 0 although 1 was counted a moment ago, which shows that the fresh count was not
    // written over the kept one.
    EXPECT_EQ(scene->getShadowCasterCount(), 0U);
    scene->removeModel(caster);
}

TEST_F(RenderSceneTest, RemovingWhatIsNotThereWarnsOrIsSilent) {
    struct Case {
        const char* what;
        std::function<void()> remove;
        // An empty list means that the removal must be silent, as it is for directional lights and
        // cameras.
        std::vector<std::string> lines;
    };
    IntrusivePtr<ks::scene::SphereLight> sphere(new ks::scene::SphereLight());
    IntrusivePtr<ks::scene::SpotLight> spot(new ks::scene::SpotLight());
    IntrusivePtr<ks::scene::PointLight> point(new ks::scene::PointLight());
    IntrusivePtr<ks::scene::RangedDirectionalLight> ranged(new ks::scene::RangedDirectionalLight());
    IntrusivePtr<DirectionalLight> directional(new DirectionalLight());
    IntrusivePtr<ks::scene::LODGroup> group(new ks::scene::LODGroup());
    IntrusivePtr<ks::scene::Camera> camera(new ks::scene::Camera(&device));
    const std::vector<Case> cases = {
        {"sphere",
         [&] { scene->removeSphereLight(sphere); },
         {"[WARN]: Try to remove invalid sphere light."}},
        {"spot",
         [&] { scene->removeSpotLight(spot); },
         {"[WARN]: Try to remove invalid spot light."}},
        {"point",
         [&] { scene->removePointLight(point); },
         {"[WARN]: Try to remove invalid point light."}},
        {"ranged",
         [&] { scene->removeRangedDirLight(ranged); },
         {"[WARN]: Try to remove invalid ranged directional light."}},
        {"lod", [&] { scene->removeLODGroup(group); }, {"[WARN]: Try to remove invalid LODGroup."}},
        {"directional", [&] { scene->removeDirectionalLight(directional); }, {}},
        {"camera", [&] { scene->removeCamera(camera); }, {}},
    };
    // Puts one sphere light in the list, so that removing the other one has to compare entries. A
    // removal that simply dropped an entry would show in the size check at the end.
    IntrusivePtr<ks::scene::SphereLight> registered(new ks::scene::SphereLight());
    scene->addSphereLight(registered);
    for (const Case& c : cases) {
        EXPECT_EQ(kstest::captureLogLines(c.remove), c.lines) << c.what;
    }
    EXPECT_EQ(scene->getSphereLights().size(), 1U);
}

TEST_F(RenderSceneTest, LightScenesAreSetForSomeKindsOnly) {
    IntrusivePtr<DirectionalLight> directional(new DirectionalLight());
    IntrusivePtr<ks::scene::SphereLight> sphere(new ks::scene::SphereLight());
    IntrusivePtr<ks::scene::SpotLight> spot(new ks::scene::SpotLight());
    IntrusivePtr<ks::scene::PointLight> point(new ks::scene::PointLight());
    IntrusivePtr<ks::scene::RangedDirectionalLight> ranged(new ks::scene::RangedDirectionalLight());
    scene->addDirectionalLight(directional);
    scene->addSphereLight(sphere);
    scene->addSpotLight(spot);
    scene->addPointLight(point);
    scene->addRangedDirLight(ranged);
    EXPECT_EQ(directional->getScene(), scene);
    EXPECT_EQ(sphere->getScene(), scene);
    EXPECT_EQ(spot->getScene(), scene);
    // Point and ranged lights are listed by the scene but not told about it, so their getScene()
    // cannot be used to learn whether they were added.
    EXPECT_EQ(point->getScene(), nullptr);
    EXPECT_EQ(ranged->getScene(), nullptr);

    // removal of a point light leaves a scene set by someone else alone
    point->attachToScene(scene);
    scene->removePointLight(point);
    EXPECT_EQ(point->getScene(), scene);
    scene->removeSphereLight(sphere);
    // Sphere lights are attached when added, and removal undoes it, unlike the point light above.
    EXPECT_EQ(sphere->getScene(), nullptr);
    EXPECT_THAT(scene->getPointLights(), IsEmpty());
}

TEST_F(RenderSceneTest, UnsetMainLightPromotesTheLastDirectionalLight) {
    IntrusivePtr<DirectionalLight> main = light<DirectionalLight>(Vec3());
    IntrusivePtr<DirectionalLight> next = light<DirectionalLight>(Vec3());
    scene->addDirectionalLight(main);
    scene->addDirectionalLight(next);
    scene->setMainLight(main);

    scene->unsetMainLight(next); // not the main light: nothing
    EXPECT_EQ(scene->getMainLight(), main.get());

    // The two resets, with the flags zeroed in between, wipe what attaching and adding the light
    // had marked, so the rotation flag read below can only come from the promotion.
    ks::Node::resetChangedFlags(); // a new frame: the node's flags are stale
    next->getNode()->setChangedFlags(0);
    ks::Node::resetChangedFlags();
    scene->unsetMainLight(main);
    // The old main light is still in the list at this point, so the one promoted is the last
    // entry, not the first.
    EXPECT_EQ(scene->getMainLight(), next.get());
    // A directional light that is not the main one is not updated with its node, so its direction
    // may be out of date when it takes over; marking the node as rotated is what announces the
    // needed update.
    EXPECT_EQ(next->getNode()->getChangedFlags(), uint32_t(ks::TransformBit::ROTATION));

    // With both lights off the list, unsetting the main light finds nothing to promote and leaves
    // null.
    scene->removeDirectionalLight(main);
    scene->removeDirectionalLight(next);
    scene->unsetMainLight(next);
    EXPECT_EQ(scene->getMainLight(), nullptr);
}

TEST_F(RenderSceneTest, DestroyKeepsDirectionalAndRangedLights) {
    IntrusivePtr<DirectionalLight> directional(new DirectionalLight());
    IntrusivePtr<ks::scene::RangedDirectionalLight> ranged(new ks::scene::RangedDirectionalLight());
    IntrusivePtr<ks::scene::SphereLight> sphere(new ks::scene::SphereLight());
    IntrusivePtr<ks::scene::SpotLight> spot(new ks::scene::SpotLight());
    IntrusivePtr<ks::scene::PointLight> point(new ks::scene::PointLight());
    IntrusivePtr<ks::scene::LODGroup> group(new ks::scene::LODGroup());
    IntrusivePtr<ks::scene::Camera> camera(new ks::scene::Camera(&device));
    IntrusivePtr<RecordingModel> m = model("m");
    scene->addDirectionalLight(directional);
    scene->setMainLight(directional);
    scene->addRangedDirLight(ranged);
    scene->addSphereLight(sphere);
    scene->addSpotLight(spot);
    scene->addPointLight(point);
    scene->addLODGroup(group);
    scene->addCamera(camera);
    scene->addModel(m);
    EXPECT_EQ(camera->getScene(), scene);
    EXPECT_TRUE(camera->isEnabled());
    EXPECT_EQ(group->getScene(), scene);

    // Empties the scene without freeing it: the root still owns the object, so it can be queried
    // below.
    scene->destroy();
    EXPECT_THAT(scene->getCameras(), IsEmpty());
    EXPECT_FALSE(camera->isEnabled());
    EXPECT_EQ(camera->getScene(), nullptr);
    EXPECT_THAT(scene->getSphereLights(), IsEmpty());
    EXPECT_THAT(scene->getSpotLights(), IsEmpty());
    EXPECT_THAT(scene->getPointLights(), IsEmpty());
    EXPECT_EQ(sphere->getScene(), nullptr);
    EXPECT_THAT(scene->getLODGroups(), IsEmpty());
    EXPECT_EQ(group->getScene(), nullptr);
    EXPECT_THAT(scene->getModels(), IsEmpty());
    // Destroying the scene calls destroy on its models, and exactly once here.
    EXPECT_THAT(log, ElementsAre("m destroy"));
    // Directional and ranged lights stay listed, and the main light stays set and attached. Code
    // that uses a scene again after destroy() must expect to find them.
    EXPECT_EQ(scene->getDirectionalLights().size(), 1U);
    EXPECT_EQ(scene->getRangedDirLights().size(), 1U);
    EXPECT_EQ(scene->getMainLight(), directional.get());
    EXPECT_EQ(directional->getScene(), scene);
}

TEST_F(RenderSceneTest, IdsBatchesAndTheRootsScenes) {
    EXPECT_EQ(scene->generateModelId(), 0U);
    EXPECT_EQ(scene->generateModelId(), 1U);
    EXPECT_EQ(scene->generateModelId(), 2U);

    // No object lives at this address. The scene may store, count and drop the pointer but must
    // not look through it.
    ks::scene::DrawBatch2D* batch = reinterpret_cast<ks::scene::DrawBatch2D*>(0x10);
    scene->appendBatch2D(batch);
    // The same batch twice gives two entries: the list does not filter duplicates.
    scene->appendBatch2D(batch);
    EXPECT_EQ(scene->getBatches().size(), 2U);
    root->frameMove(0.016F, 1); // every frame starts with empty batch lists
    EXPECT_THAT(scene->getBatches(), IsEmpty());

    // the root removes a model from its scene before destroying it
    IntrusivePtr<RecordingModel> m = model("m");
    scene->addModel(m);
    root->destroyModel(m);
    EXPECT_THAT(scene->getModels(), IsEmpty());
    EXPECT_THAT(log, ElementsAre("m destroy"));
    root->destroyModel(nullptr);
}

TEST_F(RenderSceneTest, RootDestroysLightsByType) {
    IntrusivePtr<DirectionalLight> directional = light<DirectionalLight>(Vec3());
    IntrusivePtr<ks::scene::SphereLight> sphere = light<ks::scene::SphereLight>(Vec3());
    IntrusivePtr<ks::scene::SpotLight> spot = light<ks::scene::SpotLight>(Vec3());
    IntrusivePtr<ks::scene::PointLight> point = light<ks::scene::PointLight>(Vec3());
    IntrusivePtr<ks::scene::RangedDirectionalLight> ranged =
        light<ks::scene::RangedDirectionalLight>(Vec3());
    scene->addDirectionalLight(directional);
    scene->addSphereLight(sphere);
    scene->addSpotLight(spot);
    scene->addPointLight(point);
    scene->addRangedDirLight(ranged);
    point->attachToScene(scene); // point and ranged lights are not attached by the scene
    ranged->attachToScene(scene);
    // Each light is passed as a plain Light, so the scene list it has to leave is chosen at run
    // time. The pointers above keep the objects alive, which allows the node to be checked after
    // the light was destroyed.
    for (ks::scene::Light* l :
         std::vector<ks::scene::Light*>{directional, sphere, spot, point, ranged}) {
        root->destroyLight(l);
        EXPECT_EQ(l->getNode(), nullptr);
    }
    EXPECT_THAT(scene->getDirectionalLights(), IsEmpty());
    EXPECT_THAT(scene->getSphereLights(), IsEmpty());
    EXPECT_THAT(scene->getSpotLights(), IsEmpty());
    EXPECT_THAT(scene->getPointLights(), IsEmpty());
    EXPECT_THAT(scene->getRangedDirLights(), IsEmpty());
    root->destroyLight(nullptr);
}

TEST(ReflectionProbeManager, LooksUpSortsAndForgetsDeletedProbes) {
    ks::scene::ReflectionProbeManager* manager = ks::scene::ReflectionProbeManager::getInstance();
    // With no probe registered the largest id is -1. This relies on an empty shared manager, and
    // the test empties it again at its end.
    EXPECT_EQ(manager->getMaxProbeId(), -1);
    auto three = std::make_unique<ks::scene::ReflectionProbe>(3);
    auto one = std::make_unique<ks::scene::ReflectionProbe>(1);
    auto seven = std::make_unique<ks::scene::ReflectionProbe>(7);
    manager->registerProbe(three.get());
    manager->registerProbe(seven.get());
    manager->registerProbe(one.get());
    manager->registerProbe(one.get()); // accepted twice
    // Lookup goes by id, not by position: the probes were registered as 3, 7, 1, 1. An id nobody
    // has, negative ones included, gives null.
    EXPECT_EQ(manager->getReflectionProbeById(7), seven.get());
    EXPECT_EQ(manager->getReflectionProbeById(2), nullptr);
    EXPECT_EQ(manager->getReflectionProbeById(-1), nullptr);

    EXPECT_EQ(manager->getMaxProbeId(), 7);
    // Registered as 3, 7, 1, 1 and read back ordered by id, with the duplicate kept.
    EXPECT_THAT(manager->getAllProbes(),
                ElementsAre(one.get(), one.get(), three.get(), seven.get()));

    manager->unRegisterProbe(one.get()); // the first entry only
    EXPECT_THAT(manager->getAllProbes(), ElementsAre(one.get(), three.get(), seven.get()));
    seven.reset(); // a deleted probe leaves the list
    EXPECT_EQ(manager->getMaxProbeId(), 3);
    // Of the two entries for this probe one was unregistered above, so deleting it has a single
    // entry left to clear.
    one.reset();
    three.reset();
    EXPECT_THAT(manager->getAllProbes(), IsEmpty());
}

} // namespace

// Whatever named a render scene as its own (added, or attached directly) reads none once the
// scene goes; what goes first leaves nothing behind in the scene. Null adds attach nothing.
TEST(RenderSceneLinkTest, AGoneSceneIsForgottenByEverythingAttachedToIt) {
    IntrusivePtr<Model> added(new Model());
    IntrusivePtr<Model> direct(new Model());
    IntrusivePtr<ks::scene::Camera> camera(new ks::scene::Camera(nullptr));
    IntrusivePtr<ks::scene::LODGroup> group(new ks::scene::LODGroup());
    IntrusivePtr<DirectionalLight> sun(new DirectionalLight());
    IntrusivePtr<ks::scene::SpotLight> spot(new ks::scene::SpotLight());
    IntrusivePtr<RenderScene> scene(new RenderScene());
    scene->addModel(added.get());
    scene->addCamera(camera.get());
    scene->addLODGroup(group.get());
    scene->addDirectionalLight(sun.get());
    scene->setMainLight(sun.get());
    // Attached without being added: the scene is linked to it but does not list it, so destroy()
    // will not detach it.
    direct->attachToScene(scene.get());
    spot->attachToScene(scene.get());
    {
        // Attached, then freed while the scene lives: its link leaves with it.
        IntrusivePtr<Model> brief(new Model());
        brief->attachToScene(scene.get());
    }
    scene->addModel(nullptr);
    scene->addCamera(nullptr);
    scene->addLODGroup(nullptr);
    scene->addDirectionalLight(nullptr);
    scene->addSphereLight(nullptr);
    scene->addSpotLight(nullptr);
    scene->addPointLight(nullptr);
    scene->addRangedDirLight(nullptr);
    scene->updateOctree(nullptr);
    // With no camera there is no level of detail to judge by, so the model is not reported as
    // culled.
    EXPECT_FALSE(scene->isCulledByLod(nullptr, added.get()));
    EXPECT_EQ(scene->getModels().size(), 1U);
    EXPECT_EQ(scene->getCameras().size(), 1U);
    // The six are the added model, the camera, the group, the directional light, and the model and
    // spot light attached directly. Being the main light as well adds no second link, the
    // short-lived model took its link along, and the null calls made none.
    EXPECT_EQ(scene->getLinkCount(), 6U);

    scene->destroy(); // keeps the directional light attached
    EXPECT_EQ(sun->getScene(), scene.get());
    EXPECT_EQ(direct->getScene(), scene.get());
    // Drops the last reference, so the scene itself goes. Those that destroy() left attached, the
    // directional light and the two attached directly, must now read null instead of a dangling
    // pointer.
    scene = nullptr;
    EXPECT_EQ(added->getScene(), nullptr);
    EXPECT_EQ(direct->getScene(), nullptr);
    EXPECT_EQ(camera->getScene(), nullptr);
    EXPECT_EQ(group->getScene(), nullptr);
    EXPECT_EQ(sun->getScene(), nullptr);
    EXPECT_EQ(spot->getScene(), nullptr);
}
