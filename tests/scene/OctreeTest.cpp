#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/CameraBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ks::Vec3;
using ks::geometry::AABB;
using ks::geometry::Frustum;
using ks::scene::BBox;
using ks::scene::Camera;
using ks::scene::Model;
using ks::scene::Octree;
using ks::scene::OctreeInfo;
using ks::scene::OctreeNode;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using ModelPtr = ks::IntrusivePtr<Model>;

const char* const OUTSIDE_TEXT =
    "Octree insert: model is outside of the scene bounding box, please modify "
    "DEFAULT_WORLD_MIN_POS and DEFAULT_WORLD_MAX_POS.";

// An enabled model visible to every camera, with the box [lo, hi].
ModelPtr makeModel(const Vec3& lo, const Vec3& hi) {
    ModelPtr model = new Model();
    model->setEnabled(true);
    model->setVisFlags(~0U);
    model->setWorldBounds(new AABB((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2,
                                   (hi.x - lo.x) / 2, (hi.y - lo.y) / 2, (hi.z - lo.z) / 2));
    return model;
}

void moveTo(Model& model, const Vec3& lo, const Vec3& hi) {
    model.getWorldBounds()->set(Vec3((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2),
                                Vec3((hi.x - lo.x) / 2, (hi.y - lo.y) / 2, (hi.z - lo.z) / 2));
}

// Min -6 widens to -16, so the root box is [-16, 16] with its centre at the origin.
void setup(Octree& tree, uint32_t depth, bool enabled = true) {
    ks::IntrusivePtr<OctreeInfo> info = new OctreeInfo();
    info->setMinPos(Vec3(-6, -6, -6));
    info->setMaxPos(Vec3(16, 16, 16));
    info->setDepth(depth);
    info->setEnabled(enabled);
    info->activate(&tree);
}

// An orthographic view down -z covering x, y in [cx - w/2, cx + w/2] and z in [-far, far].
Frustum box(float cx, float cy, float w, float far) {
    Frustum frustum;
    ks::Mat4 transform;
    transform.m[12] = cx;
    transform.m[13] = cy;
    transform.m[14] = far;
    frustum.createOrthographic(w, w, 0.0F, 2 * far, transform);
    return frustum;
}

void expectBox(const BBox& actual, const Vec3& lo, const Vec3& hi) {
    EXPECT_EQ(actual.min, lo);
    EXPECT_EQ(actual.max, hi);
}

TEST(Octree, InitializeSetsRootBoxDepthAndKeepsPlacedModels) {
    Octree tree;
    EXPECT_EQ(tree.getMaxDepth(), 8U);
    EXPECT_FALSE(tree.isEnabled());
    expectBox(tree.getRoot()->getBox(), Vec3(), Vec3());

    struct Case {
        uint32_t depth;
        uint32_t expected;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{8, 8}}) {
        setup(tree, c.depth);
        EXPECT_EQ(tree.getMaxDepth(), c.expected) << c.depth;
    }
    EXPECT_TRUE(tree.isEnabled());
    EXPECT_EQ(tree.getMinPos(), Vec3(-6, -6, -6));
    // Only the minimum corner is widened.
    expectBox(tree.getRoot()->getBox(), Vec3(-16, -16, -16), Vec3(16, 16, 16));

    ModelPtr model = makeModel(Vec3(1, 1, 1), Vec3(2, 2, 2));
    tree.insert(model.get());
    OctreeNode* placed = model->getOctreeNode();
    ASSERT_NE(placed, nullptr);
    EXPECT_GT(placed->getDepth(), 0U);

    ks::IntrusivePtr<OctreeInfo> info = new OctreeInfo();
    info->setMinPos(Vec3(-100, -100, -100));
    info->setMaxPos(Vec3(100, 100, 100));
    info->activate(&tree);
    EXPECT_EQ(info->getResource(), &tree);
    expectBox(tree.getRoot()->getBox(), Vec3(-110, -110, -110), Vec3(100, 100, 100));
    EXPECT_EQ(model->getOctreeNode(), placed);
    EXPECT_EQ(tree.getTotalCount(), 1U);
}

TEST(Octree, ChildBoxesSplitAtTheCentre) {
    Octree tree;
    setup(tree, 8);
    const OctreeNode& root = *tree.getRoot();
    expectBox(root.getChildBox(0), Vec3(-16, -16, -16), Vec3(0, 0, 0));
    expectBox(root.getChildBox(1), Vec3(0, -16, -16), Vec3(16, 0, 0));
    expectBox(root.getChildBox(2), Vec3(-16, 0, -16), Vec3(0, 16, 0));
    expectBox(root.getChildBox(4), Vec3(-16, -16, 0), Vec3(0, 0, 16));
    expectBox(root.getChildBox(7), Vec3(0, 0, 0), Vec3(16, 16, 16));
}

TEST(Octree, PlacesModelsInTheOctantThatHoldsBothCorners) {
    struct Case {
        const char* name;
        Vec3 lo;
        Vec3 hi;
        int octant; // -1: stays at the root
    };
    const Case cases[] = {
        {"inside upper octant", Vec3(1, 1, 1), Vec3(2, 2, 2), 7},
        {"inside lower octant", Vec3(-5, -5, -5), Vec3(-3, -3, -3), 0},
        {"x upper only", Vec3(1, -2, -2), Vec3(2, -1, -1), 1},
        {"y and z upper", Vec3(-2, 1, 1), Vec3(-1, 2, 2), 6},
        {"exactly the octant box", Vec3(0, 0, 0), Vec3(16, 16, 16), 7},
        {"point on the centre", Vec3(0, 0, 0), Vec3(0, 0, 0), 7},
        {"tiny box straddling the centre", Vec3(-0.1F, 1, 1), Vec3(0.2F, 2, 2), -1},
        {"larger than an octant", Vec3(-8, -8, -8), Vec3(8, 8, 8), -1},
    };
    for (const Case& c : cases) {
        Octree tree;
        setup(tree, 2);
        ModelPtr model = makeModel(c.lo, c.hi);
        tree.insert(model.get());
        OctreeNode* node = model->getOctreeNode();
        ASSERT_NE(node, nullptr) << c.name;
        if (c.octant < 0) {
            EXPECT_EQ(node, tree.getRoot()) << c.name;
        } else {
            EXPECT_EQ(node->getParent(), tree.getRoot()) << c.name;
            EXPECT_EQ(node->getIndex(), uint32_t(c.octant)) << c.name;
            EXPECT_EQ(tree.getRoot()->getChild(c.octant), node) << c.name;
        }
        EXPECT_THAT(node->getModels(), ElementsAre(model.get())) << c.name;
        EXPECT_EQ(tree.getTotalCount(), 1U) << c.name;
    }
}

TEST(Octree, DepthLimitsDescentAndZeroActsAsOne) {
    Octree tree;
    setup(tree, 1);
    ModelPtr small = makeModel(Vec3(1, 1, 1), Vec3(1.5F, 1.5F, 1.5F));
    tree.insert(small.get());
    EXPECT_EQ(small->getOctreeNode(), tree.getRoot());

    // Stored as given, but must not descend without end.
    tree.setMaxDepth(0);
    EXPECT_EQ(tree.getMaxDepth(), 0U);
    ModelPtr other = makeModel(Vec3(2, 2, 2), Vec3(3, 3, 3));
    tree.insert(other.get());
    EXPECT_EQ(other->getOctreeNode(), tree.getRoot());

    Octree deep;
    setup(deep, 4);
    ModelPtr tiny = makeModel(Vec3(1, 1, 1), Vec3(1.1F, 1.1F, 1.1F));
    deep.insert(tiny.get());
    EXPECT_EQ(tiny->getOctreeNode()->getDepth(), 3U); // maxDepth - 1
}

TEST(Octree, MovingAndRemovingPrunesEmptiedBranches) {
    Octree tree;
    setup(tree, 4);
    ModelPtr a = makeModel(Vec3(1, 1, 1), Vec3(1.5F, 1.5F, 1.5F));
    ModelPtr b = makeModel(Vec3(-12, -12, -12), Vec3(-11, -11, -11));
    tree.insert(a.get());
    tree.insert(b.get());
    OctreeNode* aNode = a->getOctreeNode();
    ASSERT_NE(tree.getRoot()->getChild(7), nullptr);

    // Within the same cell: nothing changes.
    moveTo(*a, Vec3(1.1F, 1.1F, 1.1F), Vec3(1.6F, 1.6F, 1.6F));
    tree.update(a.get());
    EXPECT_EQ(a->getOctreeNode(), aNode);
    EXPECT_THAT(aNode->getModels(), ElementsAre(a.get()));
    EXPECT_EQ(tree.getTotalCount(), 2U);

    // To another octant: the old branch is deleted up to the root.
    moveTo(*a, Vec3(-3, 1, 1), Vec3(-2, 2, 2));
    tree.update(a.get());
    EXPECT_EQ(tree.getRoot()->getChild(7), nullptr);
    ASSERT_NE(tree.getRoot()->getChild(6), nullptr);
    EXPECT_EQ(tree.getTotalCount(), 2U);

    // A model that is not in the tree changes nothing.
    ModelPtr stranger = makeModel(Vec3(1, 1, 1), Vec3(2, 2, 2));
    tree.remove(stranger.get());
    EXPECT_EQ(tree.getTotalCount(), 2U);

    tree.remove(a.get());
    EXPECT_EQ(a->getOctreeNode(), nullptr);
    EXPECT_EQ(tree.getRoot()->getChild(6), nullptr);
    tree.remove(b.get());
    EXPECT_EQ(tree.getTotalCount(), 0U);
    for (uint32_t i = 0; i < OctreeNode::CHILD_COUNT; ++i) {
        EXPECT_EQ(tree.getRoot()->getChild(i), nullptr) << i;
    }
}

TEST(Octree, ModelsOutsideOrWithoutBoundsAreNotIndexed) {
    Octree tree;
    setup(tree, 3);
    ModelPtr model = makeModel(Vec3(1, 1, 1), Vec3(2, 2, 2));
    tree.insert(model.get());
    OctreeNode* node = model->getOctreeNode();

    moveTo(*model, Vec3(20, 20, 20), Vec3(21, 21, 21));
    const auto lines = kstest::captureLogLines([&] { tree.update(model.get()); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr(OUTSIDE_TEXT));
    // It keeps its old cell and count.
    EXPECT_EQ(model->getOctreeNode(), node);
    EXPECT_EQ(tree.getTotalCount(), 1U);

    // Touching the root box counts as inside.
    ModelPtr touching = makeModel(Vec3(16, 0, 0), Vec3(17, 1, 1));
    tree.insert(touching.get());
    EXPECT_NE(touching->getOctreeNode(), nullptr);

    ModelPtr unbounded = new Model();
    tree.insert(unbounded.get());
    EXPECT_EQ(unbounded->getOctreeNode(), nullptr);
    EXPECT_EQ(tree.getTotalCount(), 2U);
}

TEST(Octree, ResizeRebuildsOnlyWhenBoundsOrDepthChange) {
    Octree tree;
    setup(tree, 3);
    ModelPtr near = makeModel(Vec3(1, 1, 1), Vec3(2, 2, 2));
    ModelPtr far = makeModel(Vec3(12, 12, 12), Vec3(13, 13, 13));
    tree.insert(near.get());
    tree.insert(far.get());
    OctreeNode* root = tree.getRoot();
    OctreeNode* nearNode = near->getOctreeNode();

    tree.resize(Vec3(-6, -6, -6), Vec3(16, 16, 16), 3);
    EXPECT_EQ(tree.getRoot(), root);
    EXPECT_EQ(near->getOctreeNode(), nearNode);

    std::vector<std::string> lines =
        kstest::captureLogLines([&] { tree.resize(Vec3(-5, -5, -5), Vec3(5, 5, 5), 0); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr(OUTSIDE_TEXT));
    expectBox(tree.getRoot()->getBox(), Vec3(-15, -15, -15), Vec3(5, 5, 5));
    EXPECT_EQ(tree.getMaxDepth(), 1U);
    EXPECT_EQ(tree.getTotalCount(), 1U);
    EXPECT_EQ(near->getOctreeNode(), tree.getRoot());
    EXPECT_EQ(far->getOctreeNode(), nullptr);
    // The recorded bounds are not resize's business.
    EXPECT_EQ(tree.getMinPos(), Vec3(-6, -6, -6));
}

TEST(Octree, QueryFiltersModelsAndAppends) {
    kstest::SceneDevice scene;
    ks::IntrusivePtr<Camera> camera = new Camera(scene.device.get());
    camera->setVisibility(0b0110);
    Octree tree;
    setup(tree, 4);

    auto node = kstest::makeNode("n");
    node->setLayer(0b0010);
    ModelPtr byLayer = makeModel(Vec3(1, 1, 1), Vec3(2, 2, 2));
    byLayer->setVisFlags(0);
    byLayer->setNode(node.get());
    ModelPtr byFlags = makeModel(Vec3(-3, -3, -3), Vec3(-2, -2, -2));
    byFlags->setVisFlags(0b0100);
    ModelPtr hiddenLayer = makeModel(Vec3(1, 1, 1), Vec3(2, 2, 2));
    auto otherNode = kstest::makeNode("o");
    otherNode->setLayer(0b0011); // one bit outside the mask
    hiddenLayer->setVisFlags(0);
    hiddenLayer->setNode(otherNode.get());
    ModelPtr disabled = makeModel(Vec3(1, 1, 1), Vec3(2, 2, 2));
    disabled->setEnabled(false);
    ModelPtr caster = makeModel(Vec3(3, 3, 3), Vec3(4, 4, 4));
    caster->setCastShadow(true);
    ModelPtr outOfView = makeModel(Vec3(10, 10, 10), Vec3(11, 11, 11));
    for (const ModelPtr& m : {byLayer, byFlags, hiddenLayer, disabled, caster, outOfView}) {
        tree.insert(m.get());
    }

    const Frustum view = box(0, 0, 12, 100); // x, y in [-6, 6]
    Model sentinel;
    std::vector<Model*> result{&sentinel};
    tree.queryVisibility(*camera, view, false, result);
    EXPECT_THAT(result, testing::UnorderedElementsAre(&sentinel, byLayer.get(), byFlags.get(),
                                                      caster.get()));
    EXPECT_EQ(result.front(), &sentinel);

    std::vector<Model*> shadow;
    tree.queryVisibility(*camera, view, true, shadow);
    EXPECT_THAT(shadow, ElementsAre(caster.get()));

    std::vector<Model*> none;
    tree.queryVisibility(*camera, box(1000, 1000, 10, 10), false, none);
    EXPECT_TRUE(none.empty());
}

// Models spread over every octant and several depths, plus some at the root.
std::vector<ModelPtr> fill(Octree& tree, uint32_t count) {
    std::vector<ModelPtr> models;
    for (uint32_t i = 0; i < count; ++i) {
        const float x = float(int(i * 7 % 29) - 14);
        const float y = float(int(i * 11 % 29) - 14);
        const float z = float(int(i * 13 % 29) - 14);
        const float s = (i % 10 == 0) ? 3.0F : 0.4F;
        models.push_back(makeModel(Vec3(x, y, z), Vec3(x + s, y + s, z + s)));
        tree.insert(models.back().get());
    }
    return models;
}

TEST(Octree, LargeTreesQueryInParallelWithTheSequentialOrder) {
    kstest::SceneDevice scene;
    ks::IntrusivePtr<Camera> camera = new Camera(scene.device.get());
    const Frustum view = box(2, 1, 20, 100);

    for (const uint32_t count : {1024U, 1025U}) {
        Octree tree;
        setup(tree, 5);
        const std::vector<ModelPtr> models = fill(tree, count);
        ASSERT_EQ(tree.getTotalCount(), count);

        std::vector<Model*> sequential;
        tree.getRoot()->queryVisibilitySequentially(*camera, view, false, sequential);
        ASSERT_FALSE(sequential.empty());
        ASSERT_LT(sequential.size(), models.size());

        const uint64_t tasksBefore = OctreeNode::getParallelTaskCount();
        std::vector<Model*> result;
        tree.queryVisibility(*camera, view, false, result);
        const uint64_t tasks = OctreeNode::getParallelTaskCount() - tasksBefore;
        EXPECT_EQ(result, sequential) << count;
        if (count <= Octree::USE_MULTI_THRESHOLD) {
            EXPECT_EQ(tasks, 0U);
        } else {
            EXPECT_EQ(tasks, 8U); // one per child of the root
        }
    }
}

TEST(OctreeInfo, SettersForwardToTheActivatedTree) {
    ks::IntrusivePtr<OctreeInfo> info = new OctreeInfo();
    EXPECT_FALSE(info->isEnabled());
    EXPECT_EQ(info->getMinPos(), ks::scene::DEFAULT_WORLD_MIN_POS);
    EXPECT_EQ(info->getMaxPos(), ks::scene::DEFAULT_WORLD_MAX_POS);
    EXPECT_EQ(info->getDepth(), 8U);
    info->setDepth(3); // nothing attached yet
    EXPECT_EQ(info->getDepth(), 3U);

    Octree tree;
    info->activate(&tree);
    EXPECT_EQ(tree.getMaxDepth(), 3U);
    expectBox(tree.getRoot()->getBox(), Vec3(-1034, -1034, -1034), Vec3(1024, 1024, 1024));

    info->setEnabled(true);
    EXPECT_TRUE(tree.isEnabled());
    tree.setEnabled(false);
    info->setEnabled(true); // unchanged: not forwarded
    EXPECT_FALSE(tree.isEnabled());

    info->setMinPos(Vec3(-1, -2, -3));
    info->setMaxPos(Vec3(4, 5, 6));
    info->setDepth(0);
    EXPECT_EQ(tree.getMinPos(), Vec3(-1, -2, -3));
    EXPECT_EQ(tree.getMaxPos(), Vec3(4, 5, 6));
    EXPECT_EQ(tree.getMaxDepth(), 0U);
    // Field changes do not rebuild the tree.
    expectBox(tree.getRoot()->getBox(), Vec3(-1034, -1034, -1034), Vec3(1024, 1024, 1024));
}

} // namespace
