#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/CameraBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

TEST(Octree, EveryQueryFormGivesTheSequentialOrder) {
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

        std::vector<Model*> result;
        tree.queryVisibility(*camera, view, false, result);
        EXPECT_EQ(result, sequential) << count;
        std::vector<Model*> parallel;
        tree.getRoot()->queryVisibilityParallelly(*camera, view, false, parallel);
        EXPECT_EQ(parallel, sequential) << count;
    }
}

// What testing every model on its own finds: the flags, then the bounds against the frustum.
bool seenByLinearWalk(const Model& model, const Camera& camera, const Frustum& frustum,
                      bool isShadow) {
    if (!model.isEnabled() || !model.getWorldBounds()) return false;
    const uint32_t visibility = camera.getVisibility();
    const ks::Node* node = model.getNode();
    const bool layer = node && (node->getLayer() & visibility) == node->getLayer();
    if (!layer && (visibility & model.getVisFlags()) == 0) return false;
    if (isShadow && !model.isCastShadow()) return false;
    return ks::geometry::intersectsAabbFrustum(*model.getWorldBounds(), frustum) != 0;
}

TEST(Octree, QueriesFindWhatTheLinearWalkFindsInTreeOrder) {
    struct Case {
        const char* name;
        uint32_t seed;
        uint32_t count;
        uint32_t depth;
        float spread;  // centres within +-spread
        float minHalf; // half extents from this
        float maxHalf; // to this
        uint32_t removed;
        uint32_t moved;
        bool rebox; // the root is re-boxed after filling, children kept
    };
    // The root box is [-100, 100]: boxes centred up to 110 out still reach it with 10 or more.
    const Case cases[] = {
        {"everything at the root", 1, 60, 1, 90, 0, 4, 10, 10, false},
        {"shallow", 2, 400, 3, 95, 0, 3, 50, 50, false},
        {"default depth", 3, 3000, 8, 95, 0, 1, 700, 300, false},
        {"big boxes reaching past the root", 4, 800, 6, 110, 10, 40, 100, 100, false},
        {"points at the deepest level", 5, 1500, 24, 99, 0, 0, 200, 200, false},
        {"many removals leave holes", 6, 2000, 2, 95, 0, 2, 1700, 100, false},
        {"re-boxed root", 7, 1000, 6, 95, 0, 2, 100, 100, true},
    };
    kstest::SceneDevice device;
    auto layered = kstest::makeNode("layered");
    layered->setLayer(0b0100);
    for (const Case& c : cases) {
        std::mt19937 random(c.seed);
        std::uniform_real_distribution<float> unit(0.0F, 1.0F);
        auto within = [&](float lo, float hi) { return lo + (hi - lo) * unit(random); };
        auto randomBounds = [&](Model& model) {
            const Vec3 centre(within(-c.spread, c.spread), within(-c.spread, c.spread),
                              within(-c.spread, c.spread));
            const Vec3 half(within(c.minHalf, c.maxHalf), within(c.minHalf, c.maxHalf),
                            within(c.minHalf, c.maxHalf));
            model.getWorldBounds()->set(centre, half);
        };

        Octree tree;
        ks::IntrusivePtr<OctreeInfo> info = new OctreeInfo();
        info->setMinPos(Vec3(-90, -90, -90));
        info->setMaxPos(Vec3(100, 100, 100));
        info->setDepth(c.depth);
        info->setEnabled(true);
        info->activate(&tree);

        std::vector<ModelPtr> models;
        for (uint32_t i = 0; i < c.count; ++i) {
            ModelPtr model = makeModel(Vec3(), Vec3());
            randomBounds(*model);
            model->setEnabled(unit(random) < 0.9F);
            model->setCastShadow(unit(random) < 0.3F);
            model->setVisFlags(unit(random) < 0.2F ? 0U : 1U << uint32_t(within(0, 3.99F)));
            if (unit(random) < 0.1F) model->setNode(layered.get());
            tree.insert(model.get());
            models.push_back(model);
        }
        std::shuffle(models.begin(), models.end(), random);
        for (uint32_t i = 0; i < c.removed; ++i) tree.remove(models[i].get());
        models.erase(models.begin(), models.begin() + c.removed);
        for (uint32_t i = 0; i < c.moved && i < models.size(); ++i) {
            randomBounds(*models[i]);
            tree.update(models[i].get());
        }
        if (c.rebox) {
            info->setMinPos(Vec3(-30, -30, -30));
            info->setMaxPos(Vec3(40, 40, 40));
            info->activate(&tree);
        }
        ASSERT_EQ(tree.getTotalCount(), models.size()) << c.name;

        std::vector<Model*> treeOrder;
        tree.getRoot()->gatherModels(treeOrder);
        ASSERT_EQ(treeOrder.size(), models.size()) << c.name;

        for (int view = 0; view < 12; ++view) {
            Frustum frustum;
            if (view % 2 == 0) {
                frustum = box(within(-120, 120), within(-120, 120), within(1, 150), within(1, 150));
            } else {
                ks::Quaternion rotation;
                ks::Quaternion::fromEuler(within(-180, 180), within(-180, 180), within(-180, 180),
                                          rotation);
                ks::Mat4 transform;
                ks::Mat4::fromRotationTranslation(
                    rotation, Vec3(within(-150, 150), within(-150, 150), within(-150, 150)),
                    transform);
                Frustum::createPerspective(&frustum, within(0.3F, 1.5F), within(0.5F, 2.0F),
                                           within(0.1F, 5.0F), within(20, 300), transform);
            }
            ks::IntrusivePtr<Camera> camera = new Camera(device.device.get());
            camera->setVisibility(view % 3 == 0 ? ~0U : uint32_t(within(0, 15.99F)));
            for (const bool isShadow : {false, true}) {
                std::vector<Model*> expected;
                for (Model* model : treeOrder) {
                    if (seenByLinearWalk(*model, *camera, frustum, isShadow)) {
                        expected.push_back(model);
                    }
                }
                std::vector<Model*> result;
                tree.queryVisibility(*camera, frustum, isShadow, result);
                EXPECT_EQ(result, expected)
                    << c.name << ", view " << view << ", shadow " << isShadow;
            }
        }
    }
}

// Four clusters, two of them close together, so that single-child chains form, gain a model or
// a second child midway, and are pruned again as models come and go.
const Vec3 CLUSTERS[] = {Vec3(3, 3, 3), Vec3(3.2F, 3.1F, 2.9F), Vec3(-5, 2, -1), Vec3(7, -7, 0.5F)};

// Puts the model at a random spot of a random cluster: mostly points and small boxes that sink
// deep, now and then one that stops midway.
void moveToRandomCluster(Model& model, std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    const Vec3& c = CLUSTERS[random() % 4];
    const float half = unit(random) < 0.2F ? unit(random) * 2.0F : unit(random) * 0.01F;
    const Vec3 centre(c.x + unit(random) * 0.1F, c.y + unit(random) * 0.1F,
                      c.z + unit(random) * 0.1F);
    moveTo(model, Vec3(centre.x - half, centre.y - half, centre.z - half),
           Vec3(centre.x + half, centre.y + half, centre.z + half));
}

// Each view's query holds what the linear walk finds, in tree order.
template <size_t N>
testing::AssertionResult queriesMatchTheLinearWalk(Octree& tree, const Camera& camera,
                                                   const Frustum (&views)[N]) {
    std::vector<Model*> treeOrder;
    tree.getRoot()->gatherModels(treeOrder);
    for (const Frustum& view : views) {
        std::vector<Model*> expected;
        for (Model* model : treeOrder) {
            if (seenByLinearWalk(*model, camera, view, false)) expected.push_back(model);
        }
        std::vector<Model*> result;
        tree.queryVisibility(camera, view, false, result);
        if (result != expected) {
            return testing::AssertionFailure()
                   << "view " << (&view - views) << ": " << result.size() << " found, "
                   << expected.size() << " expected";
        }
    }
    return testing::AssertionSuccess();
}

TEST(Octree, QueriesFollowEveryInsertMoveAndRemoval) {
    // A deep tree over a few clusters, so single-child chains form, gain a model or a second
    // child midway, and are pruned again: after every change the walk, which skips such
    // chains, still finds what the linear walk finds, in tree order.
    kstest::SceneDevice device;
    ks::IntrusivePtr<Camera> camera = new Camera(device.device.get());
    const Frustum views[] = {box(0, 0, 40, 100), box(3, 3, 4, 100), box(-4, 2, 3, 5),
                             box(6, -6, 9, 2)};
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);

    Octree tree;
    setup(tree, 12);
    std::vector<ModelPtr> placed;
    for (int step = 0; step < 600; ++step) {
        const float roll = unit(random);
        std::string op;
        if (placed.empty() || (roll < 0.4F && placed.size() < 24)) {
            ModelPtr model = makeModel(Vec3(), Vec3());
            moveToRandomCluster(*model, random);
            tree.insert(model.get());
            placed.push_back(model);
            op = "insert";
        } else if (roll < 0.7F) {
            const size_t i = random() % placed.size();
            moveToRandomCluster(*placed[i], random);
            tree.update(placed[i].get());
            op = "move";
        } else {
            const size_t i = random() % placed.size();
            tree.remove(placed[i].get());
            placed.erase(placed.begin() + std::ptrdiff_t(i));
            op = "remove";
        }
        ASSERT_EQ(tree.getTotalCount(), placed.size()) << step;
        ASSERT_TRUE(queriesMatchTheLinearWalk(tree, *camera, views))
            << "step " << step << " after " << op;
    }
}

TEST(Octree, AModelMovedWithinItsCellIsSeenWhereItNowIs) {
    // A cell that holds one model is decided from its parent without reading the cell: the
    // box the parent keeps must follow moves that stay in the cell, and a second model.
    kstest::SceneDevice device;
    ks::IntrusivePtr<Camera> camera = new Camera(device.device.get());
    const Frustum view = box(6, 6, 8, 100); // x and y in [2, 10]
    Octree tree;
    setup(tree, 4);
    ModelPtr a = makeModel(Vec3(1, 3, 1), Vec3(1.2F, 3.2F, 1.2F));
    tree.insert(a.get());
    OctreeNode* cell = a->getOctreeNode();
    ASSERT_EQ(cell->getDepth(), 3U);
    auto query = [&] {
        std::vector<Model*> result;
        tree.queryVisibility(*camera, view, false, result);
        return result;
    };
    EXPECT_TRUE(query().empty());

    moveTo(*a, Vec3(2.5F, 3, 1), Vec3(2.7F, 3.2F, 1.2F));
    tree.update(a.get());
    ASSERT_EQ(a->getOctreeNode(), cell);
    EXPECT_THAT(query(), ElementsAre(a.get()));

    moveTo(*a, Vec3(1, 3, 1), Vec3(1.2F, 3.2F, 1.2F));
    tree.update(a.get());
    ASSERT_EQ(a->getOctreeNode(), cell);
    EXPECT_TRUE(query().empty());

    ModelPtr b = makeModel(Vec3(3, 3, 3), Vec3(3.5F, 3.5F, 3.5F));
    tree.insert(b.get());
    ASSERT_EQ(b->getOctreeNode(), cell);
    EXPECT_THAT(query(), ElementsAre(b.get()));
    moveTo(*a, Vec3(2.5F, 3, 1), Vec3(2.7F, 3.2F, 1.2F));
    tree.update(a.get());
    EXPECT_THAT(query(), ElementsAre(a.get(), b.get()));
    tree.remove(a.get());
    EXPECT_THAT(query(), ElementsAre(b.get()));
    moveTo(*b, Vec3(1, 1, 1), Vec3(1.5F, 1.5F, 1.5F));
    tree.update(b.get());
    ASSERT_EQ(b->getOctreeNode(), cell);
    EXPECT_TRUE(query().empty());
}

TEST(Octree, AMoveLandsWhereTheDescentFromTheRootLands) {
    // A move that stays in its node's box starts its descent there: it must land on the node
    // the descent from the root would reach. The root is [-16, 16]; at depth 3 the cells are 8
    // wide, so [0, 8] is a cell whose upper faces are splits of its parents.
    struct Case {
        const char* name;
        uint32_t depth;
        Vec3 fromLo, fromHi; // where the model and an anchor that keeps its node start
        Vec3 toLo, toHi;
        uint32_t lowerDepthTo; // 0: depth kept; else set after placing
        bool rebox;            // the root re-boxed after placing, nodes kept
    };
    const Case cases[] = {
        {"within its cell", 3, Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(3, 3, 3), Vec3(4, 4, 4), 0,
         false},
        {"deeper into its node", 4, Vec3(3, 1, 1), Vec3(5, 2, 2), Vec3(5, 1, 1), Vec3(6, 2, 2), 0,
         false},
        {"onto its cell's upper face, flat", 3, Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(8, 1, 1),
         Vec3(8, 2, 2), 0, false},
        {"onto its cell's lower face, flat", 3, Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(0, 1, 1),
         Vec3(0, 2, 2), 0, false},
        {"a point on its cell's corner", 3, Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(8, 8, 8),
         Vec3(8, 8, 8), 0, false},
        {"out to a neighbour", 3, Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(9, 1, 1), Vec3(10, 2, 2), 0,
         false},
        {"across the root's centre", 3, Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(-1, 1, 1), Vec3(1, 2, 2),
         0, false},
        {"past the root's box", 3, Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(14, 1, 1), Vec3(18, 2, 2), 0,
         false},
        {"depth lowered under its cell", 4, Vec3(1, 1, 1), Vec3(1.5F, 1.5F, 1.5F),
         Vec3(1.1F, 1.1F, 1.1F), Vec3(1.6F, 1.6F, 1.6F), 2, false},
        {"root re-boxed under its cell", 3, Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(3, 3, 3),
         Vec3(4, 4, 4), 0, true},
    };
    for (const Case& c : cases) {
        Octree tree;
        setup(tree, c.depth);
        ModelPtr anchor = makeModel(c.fromLo, c.fromHi);
        ModelPtr model = makeModel(c.fromLo, c.fromHi);
        tree.insert(anchor.get());
        tree.insert(model.get());
        if (c.lowerDepthTo != 0) tree.setMaxDepth(c.lowerDepthTo);
        if (c.rebox) {
            ks::IntrusivePtr<OctreeInfo> info = new OctreeInfo();
            info->setMinPos(Vec3(-3, -3, -3));
            info->setMaxPos(Vec3(20, 20, 20));
            info->setDepth(c.depth);
            info->setEnabled(true);
            info->activate(&tree);
        }
        moveTo(*model, c.toLo, c.toHi);
        tree.update(model.get());
        const OctreeNode* moved = model->getOctreeNode();
        ASSERT_NE(moved, nullptr) << c.name;
        const BBox movedBox = moved->getBox();
        const uint32_t movedDepth = moved->getDepth();

        // The anchor keeps the starting node, so the descent from the root meets the same
        // nodes.
        tree.remove(model.get());
        tree.insert(model.get());
        ASSERT_NE(model->getOctreeNode(), nullptr) << c.name;
        EXPECT_EQ(model->getOctreeNode()->getBox(), movedBox) << c.name;
        EXPECT_EQ(model->getOctreeNode()->getDepth(), movedDepth) << c.name;
        EXPECT_EQ(tree.getTotalCount(), 2U) << c.name;
    }
}

TEST(Octree, QueriesAfterBatchesOfChangesSeeEveryChange) {
    // Changes between queries only mark their paths; the query brings the fits and links up
    // to date. Batches mix inserts, small moves that stay in their cells, jumps that empty a
    // branch and make another, and removals (a branch can go and come back in one batch).
    kstest::SceneDevice device;
    ks::IntrusivePtr<Camera> camera = new Camera(device.device.get());
    const Frustum views[] = {box(0, 0, 40, 100),
                             box(3, 3, 4, 100),
                             box(-4, 2, 3, 5),
                             box(6, -6, 9, 2),
                             box(3.05F, 3.05F, 0.02F, 100),
                             box(3.12F, 3.02F, 0.05F, 100),
                             box(-4.95F, 2.05F, 0.03F, 100)};
    std::mt19937 random(23);
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    auto nudge = [&](Model& model) {
        const AABB& b = *model.getWorldBounds();
        const float d = (unit(random) - 0.5F) * 0.02F;
        model.getWorldBounds()->set(Vec3(b.center.x + d, b.center.y - d, b.center.z + d),
                                    b.halfExtents);
    };

    Octree tree;
    setup(tree, 12);
    std::vector<ModelPtr> placed;
    for (int batch = 0; batch < 150; ++batch) {
        const int changes = 1 + int(random() % 16);
        for (int change = 0; change < changes; ++change) {
            const float roll = unit(random);
            if (placed.empty() || (roll < 0.3F && placed.size() < 32)) {
                ModelPtr model = makeModel(Vec3(), Vec3());
                moveToRandomCluster(*model, random);
                tree.insert(model.get());
                placed.push_back(model);
            } else if (roll < 0.55F) {
                Model& model = *placed[random() % placed.size()];
                nudge(model);
                tree.update(&model);
            } else if (roll < 0.8F) {
                Model& model = *placed[random() % placed.size()];
                moveToRandomCluster(model, random);
                tree.update(&model);
            } else {
                const size_t i = random() % placed.size();
                tree.remove(placed[i].get());
                placed.erase(placed.begin() + std::ptrdiff_t(i));
            }
        }
        ASSERT_EQ(tree.getTotalCount(), placed.size()) << batch;

        std::vector<Model*> treeOrder;
        tree.getRoot()->gatherModels(treeOrder);
        ASSERT_EQ(treeOrder.size(), placed.size()) << batch;
        ASSERT_TRUE(queriesMatchTheLinearWalk(tree, *camera, views)) << "batch " << batch;
    }
}

// True when every node of the subtree holds a model or has a child: no emptied branch is left.
bool holdsNoEmptyBranch(const OctreeNode& node) {
    bool hasChild = false;
    for (uint32_t i = 0; i < OctreeNode::CHILD_COUNT; ++i) {
        const OctreeNode* child = node.getChild(i);
        if (!child) continue;
        hasChild = true;
        if (!holdsNoEmptyBranch(*child)) return false;
    }
    return hasChild || node.getModelCount() != 0 || node.getParent() == nullptr;
}

TEST(Octree, ABranchEmptiedAndRefilledBeforeTheNextQueryIsSeenAsItNowIs) {
    // A removal that empties a branch leaves its nodes to the next query: an insert that
    // follows at once may land in them, below them or beside them, and the query must find
    // exactly what is there, with the leftover nodes gone. The root is [-16, 16] at depth 4:
    // cells at depth 3 are 4 wide, [0, 8] at depth 2 holds boxes that cross 4.
    struct Case {
        const char* name;
        Vec3 goneLo, goneHi; // the model removed, the only one in its branch
        Vec3 newLo, newHi;   // inserted right after
        uint32_t newDepth;
        Vec3 newCellLo, newCellHi;
    };
    const Case cases[] = {
        {"into the emptied cell", Vec3(1, 1, 1), Vec3(1.5F, 1.5F, 1.5F), Vec3(1.1F, 1.1F, 1.1F),
         Vec3(1.6F, 1.6F, 1.6F), 3, Vec3(0, 0, 0), Vec3(4, 4, 4)},
        {"below the emptied node", Vec3(1, 1, 1), Vec3(5, 5, 5), Vec3(1, 1, 1),
         Vec3(1.5F, 1.5F, 1.5F), 3, Vec3(0, 0, 0), Vec3(4, 4, 4)},
        {"above the emptied node", Vec3(1, 1, 1), Vec3(1.5F, 1.5F, 1.5F), Vec3(1, 1, 1),
         Vec3(5, 5, 5), 2, Vec3(0, 0, 0), Vec3(8, 8, 8)},
        {"beside the emptied cell", Vec3(1, 1, 1), Vec3(1.5F, 1.5F, 1.5F), Vec3(5, 1, 1),
         Vec3(5.5F, 1.5F, 1.5F), 3, Vec3(4, 0, 0), Vec3(8, 4, 4)},
        {"in another octant", Vec3(1, 1, 1), Vec3(1.5F, 1.5F, 1.5F), Vec3(-3, 1, 1),
         Vec3(-2.5F, 1.5F, 1.5F), 3, Vec3(-4, 0, 0), Vec3(0, 4, 4)},
    };
    kstest::SceneDevice device;
    ks::IntrusivePtr<Camera> camera = new Camera(device.device.get());
    const Frustum views[] = {box(0, 0, 40, 100), box(1.3F, 1.3F, 0.2F, 100),
                             box(5.2F, 1.2F, 0.2F, 100), box(-12, -12, 2, 100)};
    for (const Case& c : cases) {
        Octree tree;
        setup(tree, 4);
        ModelPtr anchor = makeModel(Vec3(-12, -12, -12), Vec3(-11, -11, -11));
        ModelPtr gone = makeModel(c.goneLo, c.goneHi);
        tree.insert(anchor.get());
        tree.insert(gone.get());
        // A query settles the tree, so the removal starts from an up-to-date one.
        ASSERT_TRUE(queriesMatchTheLinearWalk(tree, *camera, views)) << c.name;
        tree.remove(gone.get());
        ModelPtr added = makeModel(c.newLo, c.newHi);
        tree.insert(added.get());

        const OctreeNode* cell = added->getOctreeNode();
        ASSERT_NE(cell, nullptr) << c.name;
        EXPECT_EQ(cell->getDepth(), c.newDepth) << c.name;
        expectBox(cell->getBox(), c.newCellLo, c.newCellHi);
        EXPECT_EQ(tree.getTotalCount(), 2U) << c.name;
        EXPECT_TRUE(queriesMatchTheLinearWalk(tree, *camera, views)) << c.name;
        EXPECT_TRUE(holdsNoEmptyBranch(*tree.getRoot())) << c.name;
        std::vector<Model*> all;
        tree.queryVisibility(*camera, views[0], false, all);
        EXPECT_THAT(all, ElementsAre(anchor.get(), added.get())) << c.name;
    }
}

TEST(Octree, ChildrenLeftAloneKeepTheirPlaceWhenSiblingsComeAndGo) {
    // A query re-reads only the children that changed; the others keep what the last query
    // made of them, in child order, while siblings are added before and after them (past the
    // room kept inline for two) and dropped again.
    kstest::SceneDevice device;
    ks::IntrusivePtr<Camera> camera = new Camera(device.device.get());
    const Frustum views[] = {box(0, 0, 40, 100), box(-12, -12, 2, 100), box(12, 12, 2, 100),
                             box(-12, 12, 2, 100), box(12, -12, 2, 100)};
    const Frustum& all = views[0];
    Octree tree;
    setup(tree, 4);
    ModelPtr low = makeModel(Vec3(-12, -12, -12), Vec3(-11, -11, -11));  // octant 0
    ModelPtr high = makeModel(Vec3(11, 11, 11), Vec3(12, 12, 12));       // octant 7
    ModelPtr middle = makeModel(Vec3(-12, 11, -12), Vec3(-11, 12, -11)); // octant 2
    ModelPtr late = makeModel(Vec3(11, -12, 11), Vec3(12, -11, 12));     // octant 5
    auto query = [&] {
        std::vector<Model*> result;
        tree.queryVisibility(*camera, all, false, result);
        return result;
    };
    tree.insert(low.get());
    tree.insert(high.get());
    EXPECT_THAT(query(), ElementsAre(low.get(), high.get()));
    tree.insert(middle.get());
    EXPECT_THAT(query(), ElementsAre(low.get(), middle.get(), high.get()));
    EXPECT_TRUE(queriesMatchTheLinearWalk(tree, *camera, views));
    tree.insert(late.get());
    tree.remove(low.get());
    EXPECT_THAT(query(), ElementsAre(middle.get(), late.get(), high.get()));
    EXPECT_TRUE(queriesMatchTheLinearWalk(tree, *camera, views));
    tree.remove(middle.get());
    tree.insert(low.get());
    EXPECT_THAT(query(), ElementsAre(low.get(), late.get(), high.get()));
    EXPECT_TRUE(queriesMatchTheLinearWalk(tree, *camera, views));
}

TEST(Octree, BranchesEmptiedWithoutAQueryAreBoundedAndAnEmptiedTreeSplitsAfresh) {
    // Many more branches emptied than the tree keeps waiting: they are dropped along the way,
    // never read after, and the tree ends as empty as a new one.
    kstest::SceneDevice device;
    ks::IntrusivePtr<Camera> camera = new Camera(device.device.get());
    const Frustum views[] = {box(0, 0, 40, 100), box(3, 3, 4, 100)};
    Octree tree;
    setup(tree, 8);
    std::mt19937 random(31);
    std::uniform_real_distribution<float> spot(-15.0F, 15.0F);
    std::vector<ModelPtr> models;
    for (int i = 0; i < 600; ++i) {
        const Vec3 lo(spot(random), spot(random), spot(random));
        models.push_back(makeModel(lo, Vec3(lo.x + 0.01F, lo.y + 0.01F, lo.z + 0.01F)));
        tree.insert(models.back().get());
    }
    ASSERT_TRUE(queriesMatchTheLinearWalk(tree, *camera, views));
    // Half jump elsewhere and half go, with no query between.
    for (size_t i = 0; i < models.size(); ++i) {
        if (i % 2 == 0) {
            const Vec3 lo(spot(random), spot(random), spot(random));
            moveTo(*models[i], lo, Vec3(lo.x + 0.01F, lo.y + 0.01F, lo.z + 0.01F));
            tree.update(models[i].get());
        } else {
            tree.remove(models[i].get());
        }
    }
    EXPECT_EQ(tree.getTotalCount(), 300U);
    EXPECT_TRUE(queriesMatchTheLinearWalk(tree, *camera, views));
    EXPECT_TRUE(holdsNoEmptyBranch(*tree.getRoot()));
    for (size_t i = 0; i < models.size(); i += 2) tree.remove(models[i].get());
    EXPECT_EQ(tree.getTotalCount(), 0U);

    // Emptied, then re-boxed: a model lands where it lands in a new tree with that box.
    ks::IntrusivePtr<OctreeInfo> info = new OctreeInfo();
    info->setMinPos(Vec3(-3, -3, -3));
    info->setMaxPos(Vec3(20, 20, 20));
    info->setDepth(8);
    info->setEnabled(true);
    info->activate(&tree);
    Octree fresh;
    ks::IntrusivePtr<OctreeInfo> freshInfo = new OctreeInfo();
    freshInfo->setMinPos(Vec3(-3, -3, -3));
    freshInfo->setMaxPos(Vec3(20, 20, 20));
    freshInfo->setDepth(8);
    freshInfo->setEnabled(true);
    freshInfo->activate(&fresh);
    ModelPtr probe = makeModel(Vec3(1, 1, 1), Vec3(1.01F, 1.01F, 1.01F));
    ModelPtr twin = makeModel(Vec3(1, 1, 1), Vec3(1.01F, 1.01F, 1.01F));
    tree.insert(probe.get());
    fresh.insert(twin.get());
    EXPECT_EQ(probe->getOctreeNode()->getBox(), twin->getOctreeNode()->getBox());
    EXPECT_EQ(probe->getOctreeNode()->getDepth(), twin->getOctreeNode()->getDepth());
}

TEST(Octree, RemovalKeepsTheOrderOfTheRestAndCountsFollowModelsAcrossTrees) {
    // Everything shares the root: removals out of the middle must keep the others in order
    // and their recorded slots true, through the batched closing of holes.
    Octree tree;
    setup(tree, 1);
    std::vector<ModelPtr> models;
    for (int i = 0; i < 40; ++i) {
        models.push_back(makeModel(Vec3(float(i % 5), 1, 1), Vec3(float(i % 5) + 1, 2, 2)));
        tree.insert(models.back().get());
    }
    std::vector<Model*> expected;
    for (size_t i = 0; i < models.size(); ++i) {
        if (i % 3 == 0) {
            tree.remove(models[i].get());
        } else {
            expected.push_back(models[i].get());
        }
    }
    EXPECT_EQ(tree.getRoot()->getModels(), expected);
    EXPECT_EQ(tree.getTotalCount(), expected.size());
    // Every remaining record points at its own slot: removing them in reverse order empties
    // the node without a stray entry.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
        tree.remove(*it);
        EXPECT_EQ((*it)->getOctreeNode(), nullptr);
    }
    EXPECT_TRUE(tree.getRoot()->getModels().empty());
    EXPECT_EQ(tree.getTotalCount(), 0U);

    // A model inserted into a second tree leaves the first; each count stays exact, and
    // removing it through either tree takes it out of the one that holds it.
    Octree a;
    Octree b;
    setup(a, 4);
    setup(b, 4);
    ModelPtr model = makeModel(Vec3(1, 1, 1), Vec3(2, 2, 2));
    a.insert(model.get());
    b.insert(model.get());
    EXPECT_EQ(a.getTotalCount(), 0U);
    EXPECT_EQ(b.getTotalCount(), 1U);
    EXPECT_EQ(model->getOctreeNode()->getOwner(), &b);
    for (uint32_t i = 0; i < OctreeNode::CHILD_COUNT; ++i) {
        EXPECT_EQ(a.getRoot()->getChild(i), nullptr) << i; // its branch was pruned
    }
    a.remove(model.get());
    EXPECT_EQ(a.getTotalCount(), 0U);
    EXPECT_EQ(b.getTotalCount(), 0U);
    EXPECT_EQ(model->getOctreeNode(), nullptr);
}

TEST(Octree, DepthFromSceneDataStopsWhereAFloatBoxCanBeSplit) {
    const std::string deepText =
        "Octree: depth 60000 is deeper than a float box can be split; 24 is used.";
    Octree tree;
    ks::IntrusivePtr<OctreeInfo> info = new OctreeInfo();
    info->setEnabled(true);
    info->setDepth(60000);
    EXPECT_EQ(info->getDepth(), 60000U);
    EXPECT_THAT(kstest::captureLogLines([&] { info->activate(&tree); }),
                ElementsAre(HasSubstr(deepText)));
    EXPECT_EQ(tree.getMaxDepth(), Octree::MAX_OCTREE_DEPTH);

    // A point sinks to the deepest level the bound allows, not 60,000 levels down.
    ModelPtr point = makeModel(Vec3(1, 2, 3), Vec3(1, 2, 3));
    tree.insert(point.get());
    ASSERT_NE(point->getOctreeNode(), nullptr);
    EXPECT_EQ(point->getOctreeNode()->getDepth(), Octree::MAX_OCTREE_DEPTH - 1);

    // The setter stores what it is given; insertion still stops at the bound.
    std::vector<std::string> lines = kstest::captureLogLines([&] { tree.setMaxDepth(60000); });
    EXPECT_THAT(lines, ElementsAre(HasSubstr(deepText)));
    EXPECT_EQ(tree.getMaxDepth(), 60000U);
    ModelPtr other = makeModel(Vec3(-1, -2, -3), Vec3(-1, -2, -3));
    tree.insert(other.get());
    EXPECT_EQ(other->getOctreeNode()->getDepth(), Octree::MAX_OCTREE_DEPTH - 1);

    lines =
        kstest::captureLogLines([&] { tree.resize(Vec3(-50, -50, -50), Vec3(50, 50, 50), 60000); });
    EXPECT_THAT(lines, ElementsAre(HasSubstr(deepText)));
    EXPECT_EQ(tree.getMaxDepth(), Octree::MAX_OCTREE_DEPTH);
    EXPECT_EQ(point->getOctreeNode()->getDepth(), Octree::MAX_OCTREE_DEPTH - 1);
    EXPECT_EQ(tree.getTotalCount(), 2U);

    // Depths within the bound log nothing.
    EXPECT_TRUE(kstest::captureLogLines([&] {
                    tree.setMaxDepth(Octree::MAX_OCTREE_DEPTH);
                    tree.resize(Vec3(-60, -60, -60), Vec3(60, 60, 60), 0);
                }).empty());
}

TEST(Octree, NeitherTreeNorModelOutlivesTheOther) {
    kstest::SceneDevice device;
    ks::IntrusivePtr<Camera> camera = new Camera(device.device.get());
    const Frustum view = box(0, 0, 40, 100);

    // A model destroyed or released while placed leaves the tree.
    Octree tree;
    setup(tree, 4);
    ModelPtr kept = makeModel(Vec3(1, 1, 1), Vec3(2, 2, 2));
    ModelPtr destroyed = makeModel(Vec3(1, 1, 1), Vec3(2, 2, 2));
    ModelPtr released = makeModel(Vec3(-3, -3, -3), Vec3(-2, -2, -2));
    for (const ModelPtr& m : {kept, destroyed, released}) tree.insert(m.get());
    destroyed->destroy();
    EXPECT_EQ(destroyed->getOctreeNode(), nullptr);
    released = nullptr;
    EXPECT_EQ(tree.getTotalCount(), 1U);
    std::vector<Model*> result;
    tree.queryVisibility(*camera, view, false, result);
    EXPECT_THAT(result, ElementsAre(kept.get()));

    // A tree that goes first clears its models' records and the settings that point at it.
    ks::IntrusivePtr<OctreeInfo> info = new OctreeInfo();
    {
        Octree gone;
        info->activate(&gone);
        info->setEnabled(true);
        gone.insert(kept.get());
        EXPECT_EQ(kept->getOctreeNode()->getOwner(), &gone);
    }
    EXPECT_EQ(kept->getOctreeNode(), nullptr);
    EXPECT_EQ(info->getResource(), nullptr);
    info->setDepth(3); // nothing left to forward to
    EXPECT_EQ(tree.getTotalCount(), 0U);

    // Settings released before their tree are forgotten by it.
    {
        ks::IntrusivePtr<OctreeInfo> shortLived = new OctreeInfo();
        shortLived->activate(&tree);
    }
    tree.insert(kept.get());
    EXPECT_EQ(tree.getTotalCount(), 1U);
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
