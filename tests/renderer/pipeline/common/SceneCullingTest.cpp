#include "kestrel/renderer/pipeline/common/SceneCulling.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/renderer/pipeline/classic/MaskedCompare.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/renderer/render-graph/executor/FrameCulling.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/LODGroup.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::Vec3;
using ks::pipeline::RenderObject;

constexpr uint32_t LAYER_DEFAULT = 1U << 30;
constexpr uint32_t LAYER_OUTSIDE_CAMERA = 1U << 25; // not in the camera's default visibility

// A camera at the origin looking down -z through a 20 x 20 x 100 box, and models placed by
// name so that the lists read as names.
class SceneCullingTest : public kstest::PipelineRootTest {
protected:
    void SetUp() override {
        PipelineRootTest::SetUp();
        if (HasFatalFailure()) return;
        scene = new ks::scene::RenderScene();
        scene->activate(); // takes the scene data's octree
        cameraNode = new ks::Node("eye");
        camera = new ks::scene::Camera(&device);
        ks::scene::ICameraInfo info;
        info.name = "eye";
        info.node = cameraNode;
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE; // the frustum is set by hand
        camera->initialize(info);
        camera->attachToScene(scene);
        camera->setFrustum(box(0.0F, 100.0F));
        camera->setPosition(Vec3(0.0F, 0.0F, 0.0F));
        camera->setForward(Vec3(0.0F, 0.0F, -1.0F));
        camera->setClearFlag(7);
    }
    void TearDown() override {
        if (scene) scene->unsetMainLight(sun.get());
        if (camera) camera->destroy();
        camera = nullptr;
        models.clear();
        scene = nullptr;
        PipelineRootTest::TearDown();
    }

    // The 20 x 20 box between the distances near and far along -z.
    static ks::geometry::Frustum box(float near, float far) {
        ks::geometry::Frustum frustum;
        ks::geometry::Frustum::createOrthographic(&frustum, 20.0F, 20.0F, near, far, ks::Mat4());
        return frustum;
    }

    struct ModelSetup {
        Vec3 at;
        float half{1.0F}; // 0: no world bounds
        bool hasNode{true};
        bool castShadow{false};
        bool enabled{true};
        uint32_t layer{LAYER_DEFAULT};
        uint32_t visFlags{0};
    };
    ks::scene::Model* add(const std::string& name, const ModelSetup& setup) {
        IntrusivePtr<ks::scene::Model> model = new ks::scene::Model();
        if (setup.hasNode) {
            IntrusivePtr<ks::Node> node = new ks::Node(name);
            node->setPosition(setup.at.x, setup.at.y, setup.at.z);
            node->setLayer(setup.layer);
            model->setNode(node);
            model->setTransform(node);
        }
        if (setup.half > 0.0F) {
            model->createBoundingShape(Vec3(-setup.half, -setup.half, -setup.half),
                                       Vec3(setup.half, setup.half, setup.half));
            model->updateWorldBound();
        }
        model->setCastShadow(setup.castShadow);
        model->setEnabled(setup.enabled);
        model->setVisFlags(setup.visFlags);
        scene->addModel(model);
        names[model.get()] = name;
        models.push_back(model);
        return model.get();
    }

    // Name and depth of each entry, sorted by name (the octree walk has its own order).
    std::vector<std::pair<std::string, float>> named(std::span<const RenderObject> list) {
        std::vector<std::pair<std::string, float>> out;
        for (const RenderObject& object : list) out.emplace_back(names[object.model], object.depth);
        std::sort(out.begin(), out.end());
        return out;
    }

    void cull() { ks::pipeline::sceneCulling(classic->getPipelineSceneData(), camera.get()); }
    // A group at (0, 0, -20) with one level per model, in order, and the node it sits on.
    struct LodSetup {
        IntrusivePtr<ks::scene::LODGroup> group;
        IntrusivePtr<ks::Node> node;
    };
    static LodSetup lodGroup(std::initializer_list<ks::scene::Model*> levels) {
        LodSetup setup{new ks::scene::LODGroup(), new ks::Node("group")};
        setup.node->setPosition(0.0F, 0.0F, -20.0F);
        setup.group->setNode(setup.node.get());
        for (ks::scene::Model* level : levels) {
            IntrusivePtr<ks::scene::LODData> lod = new ks::scene::LODData();
            lod->setScreenUsagePercentage(0.1F);
            lod->addModel(level);
            setup.group->insertLOD(static_cast<uint8_t>(setup.group->getLodCount()), lod.get());
        }
        return setup;
    }

    IntrusivePtr<ks::scene::RenderScene> scene;
    IntrusivePtr<ks::Node> cameraNode;
    IntrusivePtr<ks::scene::Camera> camera;
    IntrusivePtr<ks::scene::DirectionalLight> sun;
    std::vector<IntrusivePtr<ks::scene::Model>> models;
    std::map<const ks::scene::Model*, std::string> names;
};

using Named = std::vector<std::pair<std::string, float>>;

TEST_F(SceneCullingTest, LinearWalkAndOctreeFindTheSameModels) {
    for (const bool octree : {false, true}) {
        SCOPED_TRACE(octree ? "octree" : "linear walk");
        if (octree) {
            ks::scene::Octree* tree = sceneData().getOctree();
            tree->setEnabled(true);
            tree->resize(Vec3(-1000.0F, -1000.0F, -1000.0F), Vec3(1000.0F, 1000.0F, 1000.0F), 6);
            for (const auto& model : models) scene->removeModel(model);
            for (const auto& model : models) scene->addModel(model);
        } else {
            add("inside", {Vec3(2.0F, 0.0F, -10.0F)});
            add("behind caster", {Vec3(0.0F, 0.0F, 50.0F), 1.0F, true, true});
            add("inside caster", {Vec3(0.0F, 3.0F, -20.0F), 1.0F, true, true});
            add("disabled caster", {Vec3(0.0F, 0.0F, -10.0F), 1.0F, true, true, false});
            add("far unbounded", {Vec3(500.0F, 0.0F, -30.0F), 0.0F});
            add("no node", {Vec3(), 0.0F, false, false, true, LAYER_DEFAULT, LAYER_DEFAULT});
            add("foreign layer by flags", {Vec3(0.0F, 0.0F, -40.0F), 1.0F, true, false, true,
                                           LAYER_OUTSIDE_CAMERA, LAYER_DEFAULT});
            add("foreign layer",
                {Vec3(0.0F, 0.0F, -40.0F), 1.0F, true, false, true, LAYER_OUTSIDE_CAMERA});
            add("outside", {Vec3(30.0F, 0.0F, -10.0F)});
        }
        cull();
        EXPECT_EQ(named(sceneData().getRenderObjects()), (Named{{"far unbounded", 30.0F},
                                                                {"foreign layer by flags", 40.0F},
                                                                {"inside", 10.0F},
                                                                {"inside caster", 20.0F},
                                                                {"no node", 0.0F}}));
        // Casters are taken without a frustum test, both lists alike.
        const Named casters{{"behind caster", -50.0F}, {"inside caster", 20.0F}};
        ks::pipeline::CSMLayers* layers = sceneData().getCSMLayers();
        EXPECT_EQ(named(layers->getCastShadowObjects()), casters);
        EXPECT_EQ(named(layers->getLayerObjects()), casters);
    }
}

// Both pipelines cull a camera's view with the one walk: the render graph's list is the classic
// render objects less the models without a node, in the same order, and a shadow query keeps
// the casters among them. Seeded scenes of models with and without nodes and bounds, on layers
// in and out of view, with flags, disabled or casting, against the plain test of each model.
TEST_F(SceneCullingTest, BothPipelinesCullTheSameModels) {
    // Planar shadows test the boxes moved by the light's matrix (here 25 along x); culling
    // needs no planar material, which this fixture has none of.
    ks::scene::Shadows planar;
    ks::Mat4 moved;
    moved.translate(25.0F, 0.0F, 0.0F);
    const auto noMaterial = kstest::captureLogLines([&] {
        planar.setEnabled(true);
        planar.setType(ks::scene::Shadows::TYPE_PLANAR);
    });
    ASSERT_FALSE(noMaterial.empty());
    EXPECT_NE(noMaterial.front().find("planar shadows are not drawn"), std::string::npos);
    planar.setMatLight(moved);

    std::mt19937 random(128);
    const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int round = 0; round != 12; ++round) {
        SCOPED_TRACE(round);
        for (const auto& model : models) scene->removeModel(model);
        models.clear();
        const uint32_t count = 1 + pick(60); // long enough for the walk's look-ahead stretch
        for (uint32_t i = 0; i != count; ++i) {
            ModelSetup setup;
            setup.at = Vec3(static_cast<float>(pick(61)) - 30.0F, 0.0F,
                            static_cast<float>(pick(161)) - 130.0F);
            setup.half = pick(4) == 0 ? 0.0F : 1.0F + static_cast<float>(pick(3));
            setup.hasNode = pick(6) != 0;
            setup.castShadow = pick(3) == 0;
            setup.enabled = pick(8) != 0;
            setup.layer = pick(4) == 0 ? LAYER_OUTSIDE_CAMERA : LAYER_DEFAULT;
            setup.visFlags = pick(3) == 0 ? LAYER_DEFAULT : 0U;
            add("m" + std::to_string(i), setup);
        }
        // Every layer seen (the walk that asks nothing per model) and the default view.
        for (const uint32_t visibility : {~0U, camera->getVisibility()}) {
            camera->setVisibility(visibility);
            cull();
            std::vector<const void*> classicSeen;
            for (const RenderObject& object : sceneData().getRenderObjects()) {
                if (object.model->getNode()) classicSeen.push_back(object.model);
            }
            // A camera query, a shadow query, and one of planar shadows.
            for (const int query : {0, 1, 2}) {
                SCOPED_TRACE(query);
                const bool shadow = query != 0;
                std::vector<const void*> expected;
                for (const auto& model : models) {
                    const ks::geometry::AABB* bounds = model->getWorldBounds();
                    const ks::Node* node = model->getNode();
                    const bool visible = node && ((node->getLayer() & ~visibility) == 0 ||
                                                  (model->getVisFlags() & visibility) != 0);
                    if (!model->isEnabled() || !node || (shadow && !model->isCastShadow()) ||
                        !visible) {
                        continue;
                    }
                    ks::geometry::AABB box;
                    if (bounds) box = *bounds;
                    if (bounds && query == 2) bounds->transform(moved, &box);
                    if (!bounds ||
                        ks::geometry::intersectsAabbFrustum(box, *camera->getFrustum())) {
                        expected.push_back(model.get());
                    }
                }
                ksstd::pmr::vector<const void*> graph;
                ks::render::cullSceneModels(query == 2 ? &planar : nullptr, nullptr, *scene,
                                            *camera, *camera->getFrustum(), shadow, false, nullptr,
                                            graph);
                EXPECT_EQ(std::vector<const void*>(graph.begin(), graph.end()), expected);
                if (!shadow) {
                    EXPECT_EQ(classicSeen, expected);
                }
            }
        }
    }
}

// With the octree on, the walk over every model runs only while the scene has models without
// bounds or casters: one that loses its bounds or starts casting after a culling is still seen.
TEST_F(SceneCullingTest, OctreeCullingSeesModelsThatLoseBoundsOrStartCasting) {
    ks::scene::Octree* tree = sceneData().getOctree();
    tree->setEnabled(true);
    tree->resize(Vec3(-1000.0F, -1000.0F, -1000.0F), Vec3(1000.0F, 1000.0F, 1000.0F), 6);
    add("inside", {Vec3(2.0F, 0.0F, -10.0F)});
    ks::scene::Model* behind = add("behind", {Vec3(0.0F, 0.0F, 50.0F)});
    ks::scene::Model* outside = add("outside", {Vec3(30.0F, 0.0F, -10.0F)});
    ks::pipeline::CSMLayers* layers = sceneData().getCSMLayers();
    cull();
    EXPECT_EQ(named(sceneData().getRenderObjects()), (Named{{"inside", 10.0F}}));
    EXPECT_TRUE(layers->getCastShadowObjects().empty());

    behind->setCastShadow(true);
    cull();
    EXPECT_EQ(named(layers->getCastShadowObjects()), (Named{{"behind", -50.0F}}));

    behind->setCastShadow(false);
    outside->setWorldBounds(nullptr);
    scene->updateOctree(outside);
    cull();
    EXPECT_EQ(named(sceneData().getRenderObjects()),
              (Named{{"inside", 10.0F}, {"outside", 10.0F}}));
    EXPECT_TRUE(layers->getCastShadowObjects().empty());
}

// A camera that sees every layer takes every node's model without asking the node; a model
// without a node still needs a flag the camera sees.
TEST_F(SceneCullingTest, EveryLayerShowsEveryNodeAndFlagsStillDecideForModelsWithoutOne) {
    add("foreign layer", {Vec3(0.0F, 0.0F, -40.0F), 1.0F, true, false, true, LAYER_OUTSIDE_CAMERA});
    add("no node, no flags", {Vec3(), 0.0F, false});
    add("no node, flags", {Vec3(), 0.0F, false, false, true, LAYER_DEFAULT, LAYER_DEFAULT});
    const uint32_t cameraDefault = camera->getVisibility();
    ASSERT_NE(cameraDefault & LAYER_OUTSIDE_CAMERA, LAYER_OUTSIDE_CAMERA);
    struct Case {
        const char* what;
        uint32_t visibility;
        Named expected;
    };
    const Case cases[] = {
        {"the camera's default layers", cameraDefault, {{"no node, flags", 0.0F}}},
        {"every layer", ~0U, {{"foreign layer", 40.0F}, {"no node, flags", 0.0F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera->setVisibility(c.visibility);
        cull();
        EXPECT_EQ(named(sceneData().getRenderObjects()), c.expected);
    }
}

// The walk asks the level-of-detail cache once per walk whether it holds any model: with no
// group every model is in; once a group's locked level shows, the other level's model is out for
// this camera, from the casters too, and a model outside any group stays in.
TEST_F(SceneCullingTest, LevelOfDetailKeepsOnlyTheShownLevel) {
    scene->initialize({"levels"}); // makes the scene's level-of-detail cache
    add("free", {Vec3(0.0F, 0.0F, -20.0F)});
    ks::scene::Model* shown = add("shown", {Vec3(2.0F, 0.0F, -20.0F)});
    ks::scene::Model* hidden = add("hidden", {Vec3(-2.0F, 0.0F, -20.0F), 1.0F, true, true});
    cull();
    EXPECT_EQ(named(sceneData().getRenderObjects()),
              (Named{{"free", 20.0F}, {"hidden", 20.0F}, {"shown", 20.0F}}));
    EXPECT_EQ(named(sceneData().getCSMLayers()->getCastShadowObjects()),
              (Named{{"hidden", 20.0F}}));

    scene->addCamera(camera.get()); // a camera of the scene's own list has a level per group
    const auto [group, groupNode] = lodGroup({shown, hidden});
    scene->addLODGroup(group.get());
    group->lockLODLevels({0});
    scene->update(1);
    cull();
    EXPECT_EQ(named(sceneData().getRenderObjects()), (Named{{"free", 20.0F}, {"shown", 20.0F}}));
    EXPECT_TRUE(sceneData().getCSMLayers()->getCastShadowObjects().empty());
    scene->removeLODGroup(group.get());
}

// Cameras culled in one shared walk get exactly what each would get culled alone: the same
// entries in the same order with the same depths, the same casters in both lists, and the
// skybox first. The cameras differ in layers, frusta, eyes, skybox and level of detail (the
// first camera is in the scene's list, so it has the group's levels, the others are not); one is
// listed twice, one does not cull, one culls another scene, and there are more than the walk
// takes at once.
TEST_F(SceneCullingTest, CamerasCulledTogetherGetWhatEachGetsAlone) {
    scene->initialize({"levels"});
    add("inside", {Vec3(2.0F, 0.0F, -10.0F)});
    add("far", {Vec3(0.0F, 0.0F, -150.0F)});
    add("behind caster", {Vec3(0.0F, 0.0F, 50.0F), 1.0F, true, true});
    add("inside caster", {Vec3(0.0F, 3.0F, -20.0F), 1.0F, true, true});
    add("disabled", {Vec3(0.0F, 0.0F, -10.0F), 1.0F, true, true, false});
    add("far unbounded", {Vec3(500.0F, 0.0F, -30.0F), 0.0F});
    add("no node", {Vec3(), 0.0F, false, false, true, LAYER_DEFAULT, LAYER_DEFAULT});
    add("no node, no flags", {Vec3(), 0.0F, false});
    add("foreign layer by flags",
        {Vec3(0.0F, 0.0F, -40.0F), 1.0F, true, false, true, LAYER_OUTSIDE_CAMERA, LAYER_DEFAULT});
    add("foreign layer", {Vec3(0.0F, 0.0F, -40.0F), 1.0F, true, true, true, LAYER_OUTSIDE_CAMERA});
    add("right", {Vec3(30.0F, 0.0F, -10.0F)});
    ks::scene::Model* shown = add("shown", {Vec3(2.0F, 0.0F, -20.0F)});
    ks::scene::Model* hidden = add("hidden", {Vec3(-2.0F, 0.0F, -20.0F), 1.0F, true, true});
    for (int i = 0; i != 40; ++i) { // enough to pass the walk's stretch with hints
        add("row " + std::to_string(i), {Vec3(static_cast<float>(i - 20), 0.0F, -60.0F)});
    }
    scene->addCamera(camera.get());
    const auto [group, groupNode] = lodGroup({shown, hidden});
    ks::scene::Skybox* skybox = sceneData().getSkybox();
    skybox->setEnabled(true);
    ASSERT_NE(skybox->getModel(), nullptr);

    IntrusivePtr<ks::scene::RenderScene> otherScene = new ks::scene::RenderScene();
    struct Eye {
        const char* name;
        uint32_t visibility;
        float near, far;
        Vec3 at;
        Vec3 forward;
        uint32_t clearFlags;
        bool culls;
        bool otherScene;
    };
    const Eye eyes[] = {
        {"second", ~0U, 0.0F, 200.0F, Vec3(0.0F, 0.0F, 5.0F), Vec3(0.0F, 0.0F, -1.0F), 7, true,
         false},
        {"layers", LAYER_DEFAULT, 0.0F, 50.0F, Vec3(1.0F, 0.0F, 0.0F), Vec3(0.0F, 0.0F, -1.0F), 8,
         true, false},
        {"not culling", ~0U, 0.0F, 100.0F, Vec3(), Vec3(0.0F, 0.0F, -1.0F), 7, false, false},
        {"other scene", ~0U, 0.0F, 100.0F, Vec3(), Vec3(0.0F, 0.0F, -1.0F), 7, true, true},
        {"near", ~0U, 5.0F, 30.0F, Vec3(0.0F, 1.0F, -5.0F), Vec3(0.0F, 0.0F, -1.0F), 9, true,
         false},
        {"fifth", LAYER_OUTSIDE_CAMERA, 0.0F, 100.0F, Vec3(), Vec3(0.0F, 0.0F, -1.0F), 7, true,
         false},
    };
    std::vector<IntrusivePtr<ks::scene::Camera>> held;
    std::vector<IntrusivePtr<ks::Node>> eyeNodes;
    std::vector<ks::scene::Camera*> cameras{camera.get()};
    for (const Eye& eye : eyes) {
        eyeNodes.push_back(new ks::Node(eye.name));
        IntrusivePtr<ks::scene::Camera> other = new ks::scene::Camera(&device);
        ks::scene::ICameraInfo info;
        info.name = eye.name;
        info.node = eyeNodes.back();
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        other->initialize(info);
        other->attachToScene(eye.otherScene ? otherScene.get() : scene.get());
        other->setFrustum(box(eye.near, eye.far));
        other->setPosition(eye.at);
        other->setForward(eye.forward);
        other->setVisibility(eye.visibility);
        other->setClearFlag(eye.clearFlags);
        other->setCullingEnable(eye.culls);
        cameras.push_back(other.get());
        if (held.empty()) cameras.push_back(other.get()); // the second camera twice
        held.push_back(other);
    }

    // Entries as they stand, in order, with the depths' bits.
    using Entries = std::vector<std::pair<const ks::scene::Model*, uint32_t>>;
    const auto entries = [](std::span<const RenderObject> list) {
        Entries out;
        for (const RenderObject& object : list) {
            out.emplace_back(object.model, std::bit_cast<uint32_t>(object.depth));
        }
        return out;
    };
    struct Lists {
        Entries objects, casters, layerObjects;
        bool operator==(const Lists&) const = default;
    };
    ks::pipeline::CSMLayers* layers = sceneData().getCSMLayers();
    const auto cullInto = [&](ks::scene::Camera* eye) {
        ks::pipeline::sceneCulling(classic->getPipelineSceneData(), eye);
        return Lists{entries(sceneData().getRenderObjects()),
                     entries(layers->getCastShadowObjects()), entries(layers->getLayerObjects())};
    };

    for (const bool levels : {false, true}) {
        SCOPED_TRACE(levels ? "with a level-of-detail group" : "without level of detail");
        if (levels) {
            scene->addLODGroup(group.get());
            group->lockLODLevels({0});
            scene->update(1);
        }
        std::vector<Lists> alone;
        for (ks::scene::Camera* eye : cameras) alone.push_back(cullInto(eye));
        ks::pipeline::prepareSceneCulling(classic->getPipelineSceneData(), cameras);
        for (size_t i = 0; i != cameras.size(); ++i) {
            SCOPED_TRACE(cameras[i]->getName());
            const Lists together = cullInto(cameras[i]);
            EXPECT_EQ(together.objects, alone[i].objects);
            EXPECT_EQ(together.casters, alone[i].casters);
            EXPECT_EQ(together.layerObjects, alone[i].layerObjects);
        }
        // Not a vacuous comparison: the cameras see different things.
        EXPECT_NE(alone[0].objects, alone[1].objects);
        EXPECT_NE(alone[1].objects, alone[3].objects);
        EXPECT_NE(alone[0].objects, alone[6].objects);

        // Once forgotten, a camera's culling walks again and sees a change.
        ks::pipeline::forgetPreparedCulling(classic->getPipelineSceneData());
        models.front()->setEnabled(false);
        EXPECT_NE(cullInto(cameras[1]).objects, alone[1].objects);
        models.front()->setEnabled(true);
    }
    scene->removeLODGroup(group.get());
    for (auto& other : held) other->destroy();
}

// Boxes at the edges of the arithmetic, written straight into the models' bounds as scripts do:
// the walk's own plane test keeps exactly those the shared box test keeps, a box touching a
// plane, a point on it, boxes with infinite, huge, negative or not-a-number parts included.
TEST_F(SceneCullingTest, TheWalkAgreesWithTheBoxTestAtTheEdges) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        Vec3 center;
        Vec3 half;
    };
    const Row rows[] = {
        {"inside", Vec3(0.0F, 0.0F, -50.0F), Vec3(1.0F, 1.0F, 1.0F)},
        {"touching a side", Vec3(11.0F, 0.0F, -10.0F), Vec3(1.0F, 1.0F, 1.0F)},
        {"just past a side", Vec3(11.001F, 0.0F, -10.0F), Vec3(1.0F, 1.0F, 1.0F)},
        {"touching the far plane", Vec3(0.0F, 0.0F, -101.0F), Vec3(1.0F, 1.0F, 1.0F)},
        {"just behind the eye", Vec3(0.0F, 0.0F, 1.001F), Vec3(1.0F, 1.0F, 1.0F)},
        {"a point on a side", Vec3(0.0F, -10.0F, -10.0F), Vec3(0.0F, 0.0F, 0.0F)},
        {"a point past a corner", Vec3(10.5F, 10.5F, -10.0F), Vec3(0.0F, 0.0F, 0.0F)},
        {"huge around everything", Vec3(500.0F, 500.0F, 500.0F), Vec3(1e30F, 1e30F, 1e30F)},
        {"infinite extents", Vec3(0.0F, 0.0F, -10.0F), Vec3(inf, inf, inf)},
        {"infinite extents far off", Vec3(1e6F, 0.0F, 0.0F), Vec3(inf, 0.0F, 0.0F)},
        {"centre at minus infinity", Vec3(-inf, 0.0F, -10.0F), Vec3(1.0F, 1.0F, 1.0F)},
        {"negative extents inside", Vec3(0.0F, 0.0F, -10.0F), Vec3(-1.0F, -1.0F, -1.0F)},
        {"negative extents near a side", Vec3(9.5F, 0.0F, -10.0F), Vec3(-1.0F, -1.0F, -1.0F)},
        {"not-a-number centre", Vec3(nan, 0.0F, -10.0F), Vec3(1.0F, 1.0F, 1.0F)},
        {"not-a-number extent far off", Vec3(50.0F, 0.0F, -10.0F), Vec3(1.0F, nan, 1.0F)},
    };
    for (const Row& row : rows) {
        ks::geometry::AABB* bounds = add(row.name, {})->getWorldBounds();
        bounds->center = row.center;
        bounds->halfExtents = row.half;
    }
    cull();
    std::vector<std::string> kept;
    for (const RenderObject& object : sceneData().getRenderObjects()) {
        kept.push_back(names[object.model]);
    }
    std::vector<std::string> expected;
    for (const auto& model : models) {
        if (ks::geometry::intersectsAabbFrustum(*model->getWorldBounds(), *camera->getFrustum())) {
            expected.push_back(names[model.get()]);
        }
    }
    // The table straddles the answer both ways, and the walk keeps the models' order.
    ASSERT_GT(expected.size(), 3U);
    ASSERT_LT(expected.size(), models.size() - 3);
    EXPECT_EQ(kept, expected);

    // Culled together with cameras of other frusta (two cameras to a vector step where the
    // processor has the width, the third alone in its step): each keeps what the box test keeps.
    std::vector<IntrusivePtr<ks::scene::Camera>> others;
    std::vector<IntrusivePtr<ks::Node>> eyes;
    std::vector<ks::scene::Camera*> together{camera.get()};
    for (const auto& [near, far] : {std::pair{1.5F, 20.0F}, std::pair{0.0F, 10.0F}}) {
        eyes.push_back(new ks::Node("other"));
        IntrusivePtr<ks::scene::Camera> other = new ks::scene::Camera(&device);
        ks::scene::ICameraInfo info;
        info.name = "other";
        info.node = eyes.back();
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        other->initialize(info);
        other->attachToScene(scene);
        other->setFrustum(box(near, far));
        other->setForward(Vec3(0.0F, 0.0F, -1.0F));
        others.push_back(other);
        together.push_back(other.get());
    }
    for (const size_t cameras : {size_t{2}, size_t{3}}) {
        SCOPED_TRACE(std::to_string(cameras) + " cameras together");
        const std::vector<ks::scene::Camera*> batch(together.begin(),
                                                    together.begin() + static_cast<long>(cameras));
        ks::pipeline::prepareSceneCulling(classic->getPipelineSceneData(), batch);
        for (ks::scene::Camera* eye : batch) {
            ks::pipeline::sceneCulling(classic->getPipelineSceneData(), eye);
            std::vector<std::string> seen;
            for (const RenderObject& object : sceneData().getRenderObjects()) {
                seen.push_back(names[object.model]);
            }
            std::vector<std::string> boxed;
            for (const auto& model : models) {
                if (ks::geometry::intersectsAabbFrustum(*model->getWorldBounds(),
                                                        *eye->getFrustum())) {
                    boxed.push_back(names[model.get()]);
                }
            }
            EXPECT_EQ(seen, boxed);
        }
        ks::pipeline::forgetPreparedCulling(classic->getPipelineSceneData());
    }
    for (auto& other : others) other->destroy();
}

// The walk tests boxes against the frustum's planes in a form of its own: over seeded scenes
// and turned, moved perspective frusta it keeps exactly the models the shared box test keeps,
// each at the depth of its box centre along the camera's forward axis, bit for bit.
TEST_F(SceneCullingTest, TheWalkKeepsWhatTheBoxTestKeepsAtTheCentresDepth) {
    for (const uint32_t seed : {1U, 2U, 3U, 4U}) {
        SCOPED_TRACE(seed);
        for (const auto& model : models) scene->removeModel(model);
        models.clear();
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> across(-60.0F, 60.0F);
        std::uniform_real_distribution<float> size(0.01F, 8.0F);
        std::uniform_real_distribution<float> angle(-180.0F, 180.0F);
        for (int i = 0; i != 300; ++i) {
            add("m" + std::to_string(i),
                {Vec3(across(random), across(random), across(random)), size(random)});
        }
        ks::Quaternion turn;
        ks::Quaternion::fromEuler(angle(random), angle(random), angle(random), turn);
        ks::Mat4 transform;
        const Vec3 eye(across(random) / 4.0F, across(random) / 4.0F, across(random) / 4.0F);
        ks::Mat4::fromRotationTranslation(turn, eye, transform);
        ks::geometry::Frustum frustum;
        ks::geometry::Frustum::createPerspective(&frustum, 1.2F, 1.6F, 0.5F, 70.0F, transform);
        camera->setFrustum(frustum);
        camera->setPosition(eye);
        const Vec3 forward(angle(random), angle(random), angle(random));
        camera->setForward(forward);

        cull();
        Named expected;
        for (const auto& model : models) {
            const ks::geometry::AABB& bounds = *model->getWorldBounds();
            if (!ks::geometry::intersectsAabbFrustum(bounds, frustum)) continue;
            Vec3 offset;
            Vec3::subtract(bounds.center, eye, offset);
            expected.emplace_back(names[model.get()], Vec3::dot(offset, forward));
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_GT(expected.size(), 5U);
        ASSERT_LT(expected.size(), models.size());
        EXPECT_EQ(named(sceneData().getRenderObjects()), expected);
    }
}

TEST_F(SceneCullingTest, SkyboxIsDrawnOrWarnedAboutOnlyForItsClearFlag) {
    add("inside", {Vec3(0.0F, 0.0F, -10.0F)});
    ks::scene::Skybox* skybox = sceneData().getSkybox();
    struct Case {
        uint32_t clearFlags;
        bool skyboxEnabled;
        size_t warnings;
        bool drawsSkybox;
    };
    const Case cases[] = {{8, false, 1, false}, {9, false, 0, false}, {15, false, 0, false},
                          {7, true, 0, false},  {8, true, 0, true},   {9, true, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "clear flags " << c.clearFlags << " skybox " << c.skyboxEnabled);
        camera->setClearFlag(c.clearFlags);
        skybox->setEnabled(c.skyboxEnabled);
        if (c.skyboxEnabled) {
            ASSERT_NE(skybox->getModel(), nullptr);
            names[skybox->getModel()] = "skybox";
        }
        const std::vector<std::string> lines = kstest::captureLogLines([&] { cull(); });
        std::vector<std::string> warnings;
        for (const std::string& line : lines) {
            if (line.find("15100") != std::string::npos) warnings.push_back(line);
        }
        EXPECT_EQ(warnings.size(), c.warnings);
        for (const std::string& line : warnings) {
            EXPECT_NE(line.find("eye"), std::string::npos) << line;
        }
        Named expected{{"inside", 10.0F}};
        const auto& objects = sceneData().getRenderObjects();
        // The skybox comes first, with its depth by the usual rule.
        if (c.drawsSkybox) {
            ASSERT_FALSE(objects.empty());
            EXPECT_EQ(objects.front().model, skybox->getModel());
            expected.emplace_back("skybox", objects.front().depth);
        }
        EXPECT_EQ(named(objects), expected);
    }
}

TEST_F(SceneCullingTest, PunctualLightsComeSpotSpherePointRangedAndNeverBaked) {
    auto nodeAt = [](const Vec3& at) {
        IntrusivePtr<ks::Node> node = new ks::Node("light");
        node->setPosition(at.x, at.y, at.z);
        return node;
    };
    // Added in the reverse of the list order; one of each kind is out of reach or baked.
    IntrusivePtr<ks::scene::PointLight> point = new ks::scene::PointLight();
    point->setPosition(Vec3(0.0F, 0.0F, -5.0F));
    point->setRange(2.0F);
    IntrusivePtr<ks::scene::PointLight> bakedPoint = new ks::scene::PointLight();
    bakedPoint->setPosition(Vec3(0.0F, 0.0F, -5.0F));
    bakedPoint->setRange(2.0F);
    bakedPoint->setBaked(true);
    IntrusivePtr<ks::scene::SphereLight> sphere = new ks::scene::SphereLight();
    sphere->setPosition(Vec3(11.0F, 0.0F, -5.0F)); // outside, but its range reaches in
    sphere->setRange(2.0F);
    IntrusivePtr<ks::scene::SphereLight> farSphere = new ks::scene::SphereLight();
    farSphere->setPosition(Vec3(15.0F, 0.0F, -5.0F));
    farSphere->setRange(2.0F);
    IntrusivePtr<ks::scene::SpotLight> spot = new ks::scene::SpotLight();
    spot->setNode(nodeAt(Vec3(0.0F, 0.0F, -30.0F)));
    spot->setRange(3.0F);
    spot->update();
    IntrusivePtr<ks::scene::RangedDirectionalLight> ranged =
        new ks::scene::RangedDirectionalLight();
    ranged->setNode(nodeAt(Vec3(-10.3F, 0.0F, -5.0F))); // half a unit reaches x = -9.8
    IntrusivePtr<ks::scene::RangedDirectionalLight> farRanged =
        new ks::scene::RangedDirectionalLight();
    farRanged->setNode(nodeAt(Vec3(-11.0F, 0.0F, -5.0F)));
    scene->addRangedDirLight(farRanged);
    scene->addRangedDirLight(ranged);
    scene->addPointLight(bakedPoint);
    scene->addPointLight(point);
    scene->addSphereLight(farSphere);
    scene->addSphereLight(sphere);
    scene->addSpotLight(spot);

    sceneData().addValidPunctualLight(farSphere); // left over from an earlier camera
    ks::pipeline::validPunctualLightsCulling(classic->getPipelineSceneData(), camera.get());
    const std::vector<ks::scene::Light*> expected{spot.get(), sphere.get(), point.get(),
                                                  ranged.get()};
    EXPECT_EQ(sceneData().getValidPunctualLights(), expected);

    scene->removeRangedDirLights();
    scene->removePointLights();
    scene->removeSphereLights();
    scene->removeSpotLights();
}

TEST_F(SceneCullingTest, LayerCullingDropsDeadEntriesAndTheDuplicatesOfModeTwo) {
    sun = new ks::scene::DirectionalLight();
    sun->setNode(new ks::Node("sun"));
    sun->setCSMLevel(2);
    scene->setMainLight(sun);
    ks::scene::Model* whole =
        add("wholly in layer 0", {Vec3(0.0F, 0.0F, -10.0F), 1.0F, true, true});
    ks::scene::Model* crossing = add("crossing", {Vec3(0.0F, 0.0F, -30.0F), 1.0F, true, true});
    ks::scene::Model* further = add("beyond", {Vec3(0.0F, 0.0F, -60.0F), 1.0F, true, true});
    ks::scene::Model* dropped = add("stops casting", {Vec3(0.0F, 0.0F, -10.0F), 1.0F, true, true});
    add("hidden", {Vec3(0.0F, 0.0F, -10.0F), 1.0F, true, true, true, LAYER_OUTSIDE_CAMERA});
    add("unbounded", {Vec3(0.0F, 0.0F, -10.0F), 0.0F, true, true});

    ks::pipeline::CSMLayerInfo layer0(0);
    layer0.copyToValidFrustum(box(0.0F, 30.0F));
    ks::pipeline::CSMLayerInfo layer1(1);
    layer1.copyToValidFrustum(box(5.0F, 50.0F)); // overlaps layer 0

    struct Case {
        int32_t mode;
        Named layer0;
        Named layer1;
    };
    const Case cases[] = {
        {2, {{"crossing", 30.0F}, {"wholly in layer 0", 10.0F}}, {{"crossing", 30.0F}}},
        {1,
         {{"crossing", 30.0F}, {"wholly in layer 0", 10.0F}},
         {{"crossing", 30.0F}, {"wholly in layer 0", 10.0F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "optimisation mode " << c.mode);
        sun->setCSMOptimizationMode(c.mode);
        dropped->setCastShadow(true);
        cull();
        ASSERT_EQ(named(sceneData().getCSMLayers()->getLayerObjects()).size(), 6U);
        dropped->setCastShadow(false);
        // Layer 1 already had its objects; they go at the next pass.
        layer1.addShadowObject({1.0F, whole});
        ks::pipeline::shadowCulling(classic->getPipelineSceneData(), camera.get(), &layer0);
        ks::pipeline::shadowCulling(classic->getPipelineSceneData(), camera.get(), &layer1);
        EXPECT_EQ(named(layer0.getShadowObjects()), c.layer0);
        EXPECT_EQ(named(layer1.getShadowObjects()), c.layer1);
        // What can never cast leaves the list; what lies outside a layer stays for the next.
        std::vector<ks::scene::Model*> left;
        for (const RenderObject& o : sceneData().getCSMLayers()->getLayerObjects()) {
            left.push_back(o.model);
        }
        // In mode 2 a caster wholly inside a layer below the light's level is drawn there only.
        std::vector<ks::scene::Model*> expected{whole, crossing, further};
        if (c.mode == 2) expected = {further};
        EXPECT_EQ(left, expected);
    }
}

TEST_F(SceneCullingTest, WithoutSceneOrMainLightNothingIsCulledInAndALineSaysWhy) {
    add("caster", {Vec3(0.0F, 0.0F, -10.0F), 1.0F, true, true});
    cull();
    ASSERT_EQ(sceneData().getRenderObjects().size(), 1U);
    sceneData().addValidPunctualLight(nullptr);

    // No main light: the layer keeps nothing.
    ks::pipeline::CSMLayerInfo layer(0);
    layer.copyToValidFrustum(box(0.0F, 100.0F));
    layer.addShadowObject({1.0F, models.front()});
    std::vector<std::string> lines = kstest::captureLogLines([&] {
        ks::pipeline::shadowCulling(classic->getPipelineSceneData(), camera.get(), &layer);
    });
    EXPECT_TRUE(layer.getShadowObjects().empty());
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("main light"), std::string::npos) << lines[0];

    // A camera outside any scene: every list is emptied, none is filled.
    camera->detachFromScene();
    lines = kstest::captureLogLines([&] {
        cull();
        ks::pipeline::validPunctualLightsCulling(classic->getPipelineSceneData(), camera.get());
        ks::pipeline::shadowCulling(classic->getPipelineSceneData(), camera.get(), &layer);
    });
    EXPECT_TRUE(sceneData().getRenderObjects().empty());
    EXPECT_TRUE(sceneData().getCSMLayers()->getCastShadowObjects().empty());
    EXPECT_TRUE(sceneData().getValidPunctualLights().empty());
    EXPECT_EQ(lines.size(), 3U);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("no scene"), std::string::npos) << line;
    }
}

// The masked record compare's wide path (chosen on processors with AVX2) and its portable one
// (the devices' path) agree on every case: equal records, a difference in a kept bit or only in
// a masked one, at the first, a middle and the last record, for counts around the block of 8.
TEST(MaskedCompare, TheWideAndPortablePathsAgree) {
    const uint64_t mask[4] = {~0ULL, 0xFFFF0000FFFFFFFFULL, ~0ULL, 0x00000000FFFFFFFFULL};
    std::mt19937 random(7);
    for (const size_t count : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{17}}) {
        std::vector<unsigned char> x(count * 32);
        for (unsigned char& byte : x) byte = static_cast<unsigned char>(random());
        struct Case {
            size_t record;
            size_t byte;
            bool kept;
        };
        const Case cases[] = {{0, 0, true},
                              {count / 2, 12, false},
                              {count / 2, 9, true},
                              {count - 1, 31, false},
                              {count - 1, 24, true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << count << " records, record " << c.record << " byte " << c.byte);
            std::vector<unsigned char> y = x;
            const bool plainSame =
                ks::pipeline::detail::sameMaskedRecordsPlain(x.data(), y.data(), count, mask);
            EXPECT_TRUE(plainSame);
            y[c.record * 32 + c.byte] ^= 0x01;
            const bool plain =
                ks::pipeline::detail::sameMaskedRecordsPlain(x.data(), y.data(), count, mask);
            EXPECT_EQ(plain, !c.kept);
            EXPECT_EQ(ks::pipeline::detail::sameMaskedRecords(x.data(), y.data(), count, mask),
                      plain);
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX2__)
            if (__builtin_cpu_supports("avx2")) {
                EXPECT_EQ(
                    ks::pipeline::detail::sameMaskedRecordsWide(x.data(), y.data(), count, mask),
                    plain);
            }
#endif
        }
    }
}

} // namespace
