/*
 * Checks the setters and conversions that work in world space, along with translate, rotate,
 * lookAt and setForward. A world setter turns its argument into a local value through the parent's
 * world transform, stores it and notifies as a local setter does. World values are cached, so the
 * order of calls matters: some tests read one first to bring the cache up to date, and one leaves
 * it stale on purpose. Degenerate input, such as a zero scale axis or an unknown NodeSpace, has
 * its own tests.
 */
#include "kestrel/scene-graph/Node.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using ks::Node;
using ks::NodeSpace;
using ks::Quaternion;
using ks::Vec3;
using kstest::makeNode;
using kstest::NodeEventLog;
using kstest::NodePtr;
using testing::ElementsAre;
using testing::HasSubstr;

// Its own names: the test programs compile several files as one unit.
namespace node_world_space_test {
namespace {

void expectNear(const Vec3& v, const Vec3& w, float eps = 1e-4F) {
    EXPECT_NEAR(v.x, w.x, eps);
    EXPECT_NEAR(v.y, w.y, eps);
    EXPECT_NEAR(v.z, w.z, eps);
}

// q and -q are the same rotation.
void expectSameRotation(const Quaternion& a, const Quaternion& b) {
    // For unit quaternions the dot product is the cosine of half the angle between the rotations,
    // and fabs makes q and -q agree. A 10 degree difference gives cos 5 = 0.9962, well outside the
    // tolerance.
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(dot), 1.0F, 1e-4F);
}

Quaternion euler(float x, float y, float z) {
    Quaternion q;
    Quaternion::fromEuler(x, y, z, q);
    return q;
}

// Takes the vector by value because transformQuat changes it in place.
Vec3 rotated(Vec3 v, const Quaternion& q) {
    v.transformQuat(q);
    return v;
}

// A parent turned, moved and uniformly scaled, with one child.
struct Rig {
    // The parent must stay declared first: members are initialized in declaration order, and the
    // child is made under it.
    NodePtr parent = makeNode("parent");
    NodePtr child = makeNode("child", parent);
    Rig() {
        const Quaternion r = euler(0, 90, 0);
        parent->setRTSInternal(&r, nullptr, nullptr, false);
        parent->setPosition(5, 0, 0);
        parent->setScale(2, 2, 2);
        // In world space this is (7, 2, -2): scaling gives (2, 2, 2), the turn about y maps (x, y,
        // z) to (z, y, -x), and the parent's position adds 5 to x.
        child->setPosition(1, 1, 1);
    }
};

} // namespace

TEST(NodeWorldSpace, WorldSettersRoundTripThroughTheParent) {
    Rig rig;
    // The local position becomes (-3.5, -2, -1): subtracting the parent's position gives (-2, -4,
    // 7), undoing the turn (-7, -4, -2), and halving undoes the scale.
    rig.child->setWorldPosition(3, -4, 7);
    expectNear(rig.child->getWorldPosition(), Vec3(3, -4, 7));

    const Quaternion q = euler(10, 20, 30);
    rig.child->setWorldRotation(q);
    expectSameRotation(rig.child->getWorldRotation(), q);

    rig.child->setWorldScale(4, 6, 8);
    expectNear(rig.child->getWorldScale(), Vec3(4, 6, 8));
    // Setting the rotation and the scale must not disturb the world position set earlier.
    expectNear(rig.child->getWorldPosition(), Vec3(3, -4, 7));

    rig.child->setWorldRotationFromEuler(0, 45, 0);
    expectSameRotation(rig.child->getWorldRotation(), euler(0, 45, 0));

    // Without a parent world and local are one.
    NodePtr root = makeNode("root");
    root->setWorldScale(2, 3, 4);
    expectNear(root->getScale(), Vec3(2, 3, 4));
}

TEST(NodeWorldSpace, WorldSettersNotifyLikeLocalOnes) {
    Rig rig;
    NodeEventLog log;
    log.watch(rig.child);
    rig.child->setEventMask(1);
    rig.child->setWorldPosition(5, 0, 0); // the parent's own origin
    // The coordinates come out of floating-point steps and need not print as exact zeros, so the
    // text is matched by its prefix.
    EXPECT_THAT(log.take(), ElementsAre(testing::StartsWith("child:LocalPositionUpdated("),
                                        "child:TransformChanged(1)"));
    expectNear(rig.child->getPosition(), Vec3(0, 0, 0));
    rig.child->getWorldPosition(); // up to date: an equal value is now a no-op
    rig.child->setWorldPosition(5, 0, 0);
    EXPECT_THAT(log.take(), testing::IsEmpty());
}

TEST(NodeWorldSpace, StaleCachedWorldPositionIsNotTrusted) {
    NodePtr parent = makeNode("parent");
    parent->setPosition(5, 0, 0);
    NodePtr child = makeNode("child", parent); // never read: its cached world position is 0
    // The child really stands at world x = 5. Comparing the new value with the stale 0 would make
    // this call a no-op and leave the child there.
    child->setWorldPosition(0, 0, 0);
    expectNear(child->getPosition(), Vec3(-5, 0, 0));
    expectNear(child->getWorldPosition(), Vec3(0, 0, 0));
}

TEST(NodeWorldSpace, WorldScaleFromAZeroAxisReportsRotation) {
    NodePtr parent = makeNode("parent");
    NodePtr child = makeNode("child", parent);
    child->setScale(1, 0, 1);
    child->setEventMask(1);
    NodeEventLog log;
    log.watch(child);
    // A zero axis leaves a zero column in the world matrix, so no direction can be read from it.
    // Setting such a scale reports rotation with scale, 2 + 4 = 6.
    child->setWorldScale(1, 2, 1);
    EXPECT_THAT(log.take(),
                ElementsAre("child:LocalScaleUpdated(1,2,1)", "child:TransformChanged(6)"));
    expectNear(child->getWorldScale(), Vec3(1, 2, 1));
}

TEST(NodeWorldSpace, TranslateInEachSpace) {
    Rig rig;
    const Vec3 before = rig.child->getWorldPosition();
    // World space: the offset is undone through the parent's turn and the child's own scale,
    // so the node moves by exactly the offset.
    rig.child->translate(Vec3(1, 2, 3), NodeSpace::WORLD);
    // The offset (1, 2, 3) becomes (-3, 2, 1) with the parent's turn undone and (-1.5, 1, 0.5)
    // after dividing by the world scale of 2. The local position goes from (1, 1, 1) to (-0.5, 2,
    // 1.5).
    expectNear(rig.child->getWorldPosition(), Vec3(before.x + 1, before.y + 2, before.z + 3));

    // Local space: along the node's own axes.
    NodePtr node = makeNode("node");
    node->setRotationFromEuler(0, 0, 90);
    // The space defaults to local. The node's x axis points along its parent's y after the 90
    // degree turn, so the step lands on y.
    node->translate(Vec3(1, 0, 0));
    expectNear(node->getPosition(), Vec3(0, 1, 0));

    // Any other space moves nothing but still notifies.
    node->setEventMask(1);
    NodeEventLog log;
    log.watch(node);
    node->translate(Vec3(9, 9, 9), static_cast<NodeSpace>(7));
    expectNear(node->getPosition(), Vec3(0, 1, 0));
    EXPECT_THAT(log.take(), ElementsAre(testing::StartsWith("node:LocalPositionUpdated("),
                                        "node:TransformChanged(1)"));
}

TEST(NodeWorldSpace, ZeroScaleAxisContributesNothing) {
    NodePtr parent = makeNode("parent");
    NodePtr child = makeNode("child", parent);
    child->setScale(1, 0, 1);
    child->getWorldScale(); // the scale translate divides by

    std::vector<std::string> lines =
        kstest::captureLogLines([&] { child->translate(Vec3(1, 4, 1), NodeSpace::WORLD); });
    // The zero axis is reported once per call, and its share of the offset is dropped where a
    // division would give infinity or NaN.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr("zero scale"));
    const Vec3 p = child->getPosition();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    expectNear(p, Vec3(1, 0, 1));

    // This builds on the position (1, 0, 1) left by translate: (2, 3, 4) less that is (1, 3, 3),
    // and the zero y axis turns the 3 into 0.
    lines = kstest::captureLogLines(
        [&] { expectNear(child->inverseTransformPoint(Vec3(2, 3, 4)), Vec3(1, 0, 3)); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr("zero scale"));
}

// The conversion undoes each node's transform from just below the root down to the node itself, so
// the result is relative to the root's frame and not to the true world.
TEST(NodeWorldSpace, InverseTransformPointWalksFromBelowTheRoot) {
    NodePtr root = makeNode("root");
    root->setPosition(100, 100, 100); // the root itself contributes nothing
    EXPECT_EQ(root->inverseTransformPoint(Vec3(1, 2, 3)), Vec3(1, 2, 3));

    NodePtr a = makeNode("a", root);
    NodePtr b = makeNode("b", a);
    a->setPosition(1, 0, 0);
    a->setRotationFromEuler(0, 0, 90);
    a->setScale(2, 2, 2);
    b->setPosition(0, 3, 0);
    // A point placed by a then b comes back to b's local frame.
    const Vec3 local(0.5F, -1, 2);
    // Applies b's offset, then a's scale, turn and position: (0.5, 2, 2), (1, 4, 4), (-4, 1, 4)
    // and finally (-3, 1, 4). The call below has to undo these in reverse.
    Vec3 inA(local.x + 0, local.y + 3, local.z + 0);
    Vec3 world = rotated(Vec3(inA.x * 2, inA.y * 2, inA.z * 2), a->getRotation());
    world.set(world.x + 1, world.y, world.z);
    expectNear(b->inverseTransformPoint(world), local);
}

TEST(NodeWorldSpace, RotateInEachSpace) {
    NodePtr parent = makeNode("parent");
    parent->setRotationFromEuler(0, 90, 0);
    NodePtr node = makeNode("node", parent);
    node->setRotationFromEuler(0, 0, 30);

    node->rotate(euler(0, 0, 15));
    expectNear(node->getEulerAngles(), Vec3(0, 0, 45));

    // World space: the rotation applies about the world axes.
    const Quaternion before = node->getWorldRotation();
    node->rotate(euler(90, 0, 0), NodeSpace::WORLD);
    // The new rotation stands on the left, so it applies after the old one and about the world
    // axes. The turned parent makes these differ from the parent's axes.
    Quaternion expected = euler(90, 0, 0);
    expected.multiply(before);
    expectSameRotation(node->getWorldRotation(), expected);

    NodeEventLog log;
    log.watch(node);
    const Quaternion unchanged = node->getRotation();
    // An unknown space leaves the rotation as it was but still notifies. The first call passes
    // true for coming from scripts, so just the second one logs an event.
    node->rotate(euler(0, 0, 90), static_cast<NodeSpace>(-1), true);
    node->rotate(euler(0, 0, 90), static_cast<NodeSpace>(2), false);
    EXPECT_EQ(node->getRotation(), unchanged);
    EXPECT_THAT(log.take(), ElementsAre("node:LocalRotationUpdated"));
    // Even without a new rotation, the call marks the world rotation for recomputing.
    EXPECT_NE(node->getDirtyFlag() & 2U, 0U);
}

// A node faces along its own -Z, so that axis is rotated into world space and compared with the
// wanted direction. The parent's 45 degree turn must be cancelled in the local rotation.
TEST(NodeWorldSpace, LookAtAndForwardTurnMinusZ) {
    NodePtr parent = makeNode("parent");
    parent->setRotationFromEuler(0, 45, 0);
    NodePtr node = makeNode("node", parent);
    node->setPosition(0, 0, 0);

    node->lookAt(Vec3(10, 0, 0));
    expectNear(rotated(Vec3(0, 0, -1), node->getWorldRotation()), Vec3(1, 0, 0));

    // The input has length 5; the direction is what counts.
    node->setForward(Vec3(0, 0, 5));
    expectNear(rotated(Vec3(0, 0, -1), node->getWorldRotation()), Vec3(0, 0, 1));
}

} // namespace node_world_space_test
