/*
 * Checks how a LOD group turns object size and camera distance into a level, and how the scene's
 * state cache turns that level into culling per camera. The fixture builds its camera first,
 * because the size given to a group is worked out from that camera's projection. Scene tests
 * register cameras and groups, run frame(), and then ask isCulledByLod, so a move shows up after
 * the next frame. A test that moves the camera node also calls camera->update(true) before that
 * frame.
 */
#include "kestrel/scene/LODGroup.h"

#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/LodStateCache.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using ks::IntrusivePtr;
using ks::scene::Camera;
using ks::scene::LODData;
using ks::scene::LODGroup;
using ks::scene::Model;
using kstest::makeNode;
using kstest::NodePtr;

namespace {

// Counts the level decisions the cache asks for.
class CountingLODGroup final : public LODGroup {
public:
    // Counts and then forwards, so the level picked is the real one; the method is const, which is
    // why the counter has to be mutable.
    int8_t getVisibleLODLevel(const Camera* camera) const override {
        ++decisions;
        return LODGroup::getVisibleLODLevel(camera);
    }
    mutable int decisions{0};
};

// A render root with a scene, a perspective camera at the origin, and groups whose object size is
// chosen so that the ratio is 0.9 / (distance truncated): 0.3 at distance 3, 0.1 at 9.
class LODGroupTest : public ::testing::Test {
protected:
    // Order matters: the root takes the device's address, and makeCamera needs the root's main
    // window. The last check guards objectSizeFor, which divides by this projection entry; zero
    // would give groups an infinite size.
    void SetUp() override {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        ASSERT_TRUE(device.initialize(ks::gfx::DeviceInfo()));
        root = std::make_unique<ks::Root>(&device);
        kstest::mainSystemWindow();
        root->_initialize();
        ASSERT_TRUE(root->setRenderPipeline(new kstest::TestPipeline()));
        scene = root->createScene({"main"});
        cameraNode = makeNode("eye");
        camera = makeCamera(cameraNode.get(), Camera::PROJECTION_PERSPECTIVE);
        ASSERT_NE(camera->getMatProj().m[5], 0.0F);
    }
    // Releases in reverse of SetUp: the camera was built on the device and the root points to it,
    // so the device goes last.
    void TearDown() override {
        camera = nullptr;
        root.reset();
        device.destroy();
    }

    IntrusivePtr<Camera> makeCamera(ks::Node* node, uint32_t projection) {
        IntrusivePtr<Camera> made(new Camera(&device));
        ks::scene::ICameraInfo info;
        info.name = "camera";
        info.node = node;
        info.projection = projection;
        info.window = root->getMainWindow();
        made->initialize(info);
        made->update(true);
        return made;
    }

    // Solves ratio = size * |m[5]| / 2 / distance for the size. With numerator 0.9 and |m[5]| = 2
    // the size is 0.9, and distance 3 gives 0.9 * 2 / 2 / 3 = 0.3. The absolute value keeps the
    // size positive if the projection flips y.
    float objectSizeFor(float numerator) const {
        return 2.0F * numerator / std::fabs(camera->getMatProj().m[5]);
    }

    IntrusivePtr<Model> model(const std::string& name) {
        IntrusivePtr<Model> made(new Model());
        NodePtr node = makeNode(name);
        made->setNode(node.get());
        return made;
    }

    // Levels {0.5, 0.2}, one model each, the group's node at distance `distance` along z.
    template <typename Group = LODGroup>
    IntrusivePtr<Group> group(float distance, std::vector<IntrusivePtr<Model>>& levelModels) {
        IntrusivePtr<Group> made(new Group());
        NodePtr node = makeNode("group");
        node->setPosition(0, 0, -distance);
        made->setNode(node.get());
        made->setObjectSize(objectSizeFor(0.9F));
        for (const float ratio : {0.5F, 0.2F}) {
            IntrusivePtr<LODData> lod(new LODData());
            lod->setScreenUsagePercentage(ratio);
            levelModels.push_back(model("level"));
            lod->addModel(levelModels.back().get());
            // The current count as index appends, which keeps the levels in falling order 0.5,
            // 0.2; the first level reached wins, so that order decides the result.
            made->insertLOD(static_cast<uint8_t>(made->getLodCount()), lod.get());
        }
        return made;
    }

    // The flags are cleared after the update so that it still sees this frame's moves; left
    // raised, they would make a still node look moved in the next frame.
    void frame() {
        scene->update(1);
        ks::Node::resetChangedFlags();
    }

    ks::gfx::test::RecordingDevice device;
    std::unique_ptr<ks::Root> root;
    ks::scene::RenderScene* scene{nullptr};
    NodePtr cameraNode;
    IntrusivePtr<Camera> camera;
};

TEST_F(LODGroupTest, RatioUsesTheTruncatedDistanceAndPicksTheFirstLevelReached) {
    struct Case {
        float distance;
        float ratio;
        int8_t level;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.0F, inf, 0},  {0.9F, inf, 0},    {1.5F, 0.9F, 0},  {3.0F, 0.3F, 1},
        {3.7F, 0.3F, 1}, {5.7F, 0.18F, -1}, {9.0F, 0.1F, -1},
    };
    for (const Case& c : cases) {
        std::vector<IntrusivePtr<Model>> models;
        IntrusivePtr<LODGroup> g = group(c.distance, models);
        if (std::isinf(c.ratio)) {
            EXPECT_TRUE(std::isinf(g->getScreenUsagePercentage(camera.get()))) << c.distance;
        } else {
            EXPECT_NEAR(g->getScreenUsagePercentage(camera.get()), c.ratio, 1e-5) << c.distance;
        }
        EXPECT_EQ(g->getVisibleLODLevel(camera.get()), c.level) << c.distance;
    }

    // Only the local scale counts; an orthographic camera halves the size; no node gives 0.
    std::vector<IntrusivePtr<Model>> models;
    IntrusivePtr<LODGroup> g = group(3.0F, models);
    // The sign of the scale is dropped: the factor is 2, not -2, and 0.3 * 2 = 0.6.
    g->getNode()->setScale(-2, 1, 1);
    EXPECT_NEAR(g->getScreenUsagePercentage(camera.get()), 0.6F, 1e-5);
    IntrusivePtr<Camera> ortho = makeCamera(makeNode("ortho").get(), 0);
    EXPECT_NEAR(g->getScreenUsagePercentage(ortho.get()),
                g->getObjectSize() * 2.0F * std::fabs(ortho->getMatProj().m[5]) * 0.5F, 1e-5);
    g->setNode(nullptr);
    EXPECT_EQ(g->getScreenUsagePercentage(camera.get()), 0.0F);
}

TEST_F(LODGroupTest, LevelEditsAndLocks) {
    IntrusivePtr<LODGroup> g(new LODGroup());
    IntrusivePtr<LODData> a(new LODData());
    IntrusivePtr<LODData> b(new LODData());
    IntrusivePtr<LODData> c(new LODData());
    g->insertLOD(0, a.get());
    g->insertLOD(9, b.get()); // past the end: appended
    g->insertLOD(1, c.get());
    EXPECT_THAT(g->getLodDataArray(), testing::ElementsAre(a, c, b));

    const auto lines = kstest::captureLogLines([&] {
        g->updateLOD(3, a.get());
        g->eraseLOD(3);
    });
    EXPECT_THAT(lines,
                testing::ElementsAre(
                    testing::HasSubstr("[WARN]: LODGroup updateLOD error, index out of range."),
                    testing::HasSubstr("[WARN]: LODGroup eraseLOD error, index out of range.")));
    EXPECT_EQ(g->getLodCount(), 3U);
    // Gives [a, c, a]: one LOD may sit at two indices, and erasing index 0 leaves the other entry.
    g->updateLOD(2, a.get());
    g->eraseLOD(0);
    EXPECT_THAT(g->getLodDataArray(), testing::ElementsAre(c, a));

    g->lockLODLevels({1, 0});
    EXPECT_TRUE(g->isLockLevelChanged());
    g->resetLockChangeFlag();
    // The same list again raises no flag; the shorter {1} does, so it is the contents that are
    // compared.
    g->lockLODLevels({1, 0});
    EXPECT_FALSE(g->isLockLevelChanged());
    g->lockLODLevels({1});
    EXPECT_TRUE(g->isLockLevelChanged());
    EXPECT_THAT(g->getLockedLODLevels(), testing::ElementsAre(1));

    IntrusivePtr<Model> m(new Model());
    IntrusivePtr<Model> n(new Model());
    a->addModel(m.get());
    a->addModel(n.get());
    // The models are now m, n, m; erasing m takes out the first match and leaves n, m, and a null
    // erase changes nothing.
    a->addModel(m.get());
    a->eraseModel(m.get());
    a->eraseModel(nullptr);
    EXPECT_THAT(a->getModels(), testing::ElementsAre(n, m));
}

TEST_F(LODGroupTest, TheCacheShowsTheVisibleLevelToEachCoveringCamera) {
    std::vector<IntrusivePtr<Model>> levels;
    IntrusivePtr<LODGroup> g = group(3.0F, levels);
    IntrusivePtr<Model> free = model("free");
    scene->addCamera(camera.get());
    scene->addLODGroup(g.get());
    // A camera that sees none of the group's layer has no entry: LOD models are culled for it.
    IntrusivePtr<Camera> blind = makeCamera(makeNode("blind").get(), 1);
    blind->setVisibility(0);
    scene->addCamera(blind.get());
    EXPECT_FALSE(scene->getLodStateCache()->hasCameraEntry(blind.get()));

    frame();
    EXPECT_TRUE(scene->isCulledByLod(camera.get(), levels[0].get()));
    EXPECT_FALSE(scene->isCulledByLod(camera.get(), levels[1].get()));
    EXPECT_TRUE(scene->isCulledByLod(blind.get(), levels[1].get()));
    // This model belongs to no group, so LOD leaves it visible even to the camera without an
    // entry.
    EXPECT_FALSE(scene->isCulledByLod(camera.get(), free.get()));
    EXPECT_FALSE(scene->isCulledByLod(blind.get(), free.get()));

    // Far away: no level, everything culled. Close: level 0 again.
    g->getNode()->setPosition(0, 0, -9);
    frame();
    EXPECT_TRUE(scene->isCulledByLod(camera.get(), levels[0].get()));
    EXPECT_TRUE(scene->isCulledByLod(camera.get(), levels[1].get()));
    // The group stays and the eye moves: distance 1.5 counts as 1, ratio 0.9, level 0. A camera
    // move alone must trigger a new decision.
    cameraNode->setPosition(0, 0, -7.5F);
    camera->update(true);
    frame();
    EXPECT_FALSE(scene->isCulledByLod(camera.get(), levels[0].get()));
    EXPECT_TRUE(scene->isCulledByLod(camera.get(), levels[1].get()));

    // An inactive model of the visible level stays culled.
    levels[1]->getNode()->setActive(false);
    // Distance 3 again selects level 1, and level 0 does not step in for its inactive model.
    cameraNode->setPosition(0, 0, -6);
    camera->update(true);
    frame();
    EXPECT_TRUE(scene->isCulledByLod(camera.get(), levels[1].get()));
    EXPECT_TRUE(scene->isCulledByLod(camera.get(), levels[0].get()));
}

TEST_F(LODGroupTest, LockedLevelsShowToEveryCameraWithAnEntry) {
    std::vector<IntrusivePtr<Model>> levels;
    IntrusivePtr<LODGroup> g = group(9.0F, levels); // too far for any level
    IntrusivePtr<Camera> second = makeCamera(makeNode("second").get(), 1);
    scene->addCamera(camera.get());
    scene->addCamera(second.get());
    scene->addLODGroup(g.get());
    g->lockLODLevels({0});
    frame();
    for (Camera* c : {camera.get(), second.get()}) {
        EXPECT_FALSE(scene->isCulledByLod(c, levels[0].get()));
        EXPECT_TRUE(scene->isCulledByLod(c, levels[1].get()));
    }
    EXPECT_FALSE(g->isLockLevelChanged());
    // Unlocked again: the distance decides once more.
    g->lockLODLevels({});
    // Nothing moved since the last frame, so the lock change itself has to make the cache decide
    // again; 0.9 / 9 = 0.1 reaches no level.
    frame();
    EXPECT_TRUE(scene->isCulledByLod(camera.get(), levels[0].get()));
}

TEST_F(LODGroupTest, UnchangedCamerasAndNodesAskForNoLevel) {
    std::vector<IntrusivePtr<Model>> levels;
    IntrusivePtr<CountingLODGroup> g = group<CountingLODGroup>(3.0F, levels);
    scene->addCamera(camera.get());
    scene->addLODGroup(g.get());
    frame();
    EXPECT_EQ(g->decisions, 1);
    frame();
    frame();
    EXPECT_EQ(g->decisions, 1);
    // Distance 4 gives 0.225, still level 1: the move costs a decision even though the result
    // stays the same.
    g->getNode()->setPosition(0, 0, -4);
    frame();
    EXPECT_EQ(g->decisions, 2);
    EXPECT_FALSE(scene->isCulledByLod(camera.get(), levels[1].get()));
}

TEST_F(LODGroupTest, GroupsWithoutANodeOrRemovedBeforeTheirFirstFrameAreLeftOut) {
    std::vector<IntrusivePtr<Model>> levels;
    IntrusivePtr<LODGroup> pending = group(3.0F, levels);
    IntrusivePtr<LODGroup> bare = group(3.0F, levels);
    bare->setNode(nullptr);
    scene->addCamera(camera.get());
    scene->addLODGroup(pending.get());
    scene->addLODGroup(bare.get());
    scene->removeLODGroup(pending.get());
    frame();
    for (const auto& m : levels) {
        SCOPED_TRACE(&m - levels.data());
        // Entries 0 and 1 came from the removed group, 2 and 3 from the bare one; the offset from
        // data() recovers the index.
        const bool underBareGroup = &m - levels.data() >= 2;
        // The removed group's models are under no control; the bare group's are recorded but
        // never shown, since no camera covers it.
        EXPECT_EQ(scene->isCulledByLod(camera.get(), m.get()), underBareGroup);
    }
}

} // namespace
