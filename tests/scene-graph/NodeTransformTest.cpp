/*
 * Exercises a node's local transform setters, its world matrix composed on demand, and the small
 * memory block it shares with scripts. A setter writes the local value, records the change in two
 * separate sets of bits (changed flags and dirty flags) and sends events, which the tests collect
 * in a NodeEventLog. Reading a world value then composes the parent chain and clears the dirty
 * bits along it. In both sets position is 1, rotation 2 and scale 4, so 7 stands for the whole
 * transform. Changed flags belong to a global version, so tests call Node::resetChangedFlags() to
 * start a new one before they check them.
 */
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/scene-graph/Node.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using ks::Mat4;
using ks::Node;
using ks::Quaternion;
using ks::TransformBit;
using ks::Vec3;
using kstest::makeNode;
using kstest::NodeEventLog;
using kstest::NodePtr;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

void expectNear(const Vec3& v, float x, float y, float z, float eps = 1e-4F) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// Elements 12 to 14 hold the translation, which the checks further down read directly.
void expectMatrixNear(const Mat4& a, const Mat4& b, float eps = 1e-4F) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], eps) << "element " << i;
}

// Takes degrees, unlike std::sin and std::cos in the angle test below.
Quaternion quatFromEuler(float x, float y, float z) {
    Quaternion q;
    Quaternion::fromEuler(x, y, z, q);
    return q;
}

// The arguments run rotation, translation, scale. The last two share a type, so swapping them
// still compiles but builds a different matrix.
Mat4 rts(const Quaternion& r, const Vec3& t, const Vec3& s) {
    Mat4 m;
    Mat4::fromRTS(r, t, s, m);
    return m;
}

// Gives its tests a script engine with global() and eval(). The tests declared with plain
// TEST(Node, ...) run without one.
class NodeScriptTest : public kstest::ScriptTest {};

} // namespace

// The block is four 32-bit words followed by four flag bytes, and script views index it by fixed
// offsets: word 1 is the layer, byte 17 active, byte 18 static. The layer 1 << 30 reads as
// 0,0,0,64 because the low byte comes first and 64 * 2^24 = 2^30. Moving a field would break
// scripts that use these offsets.
TEST_F(NodeScriptTest, SharedBlockIsTheMemoryScriptsSee) {
    NodePtr node = makeNode("");
    EXPECT_EQ(node->getName(), "New Node");
    // With a start of 0, rfind can match at index 0 only, so this is a starts-with test.
    EXPECT_EQ(node->getUuid().rfind("Node.", 0), 0U) << node->getUuid();
    EXPECT_NE(makeNode("other")->getUuid(), node->getUuid());

    se::Object* buffer = node->getSharedBufferObject();
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(global()->setProperty("block", se::Value(buffer)));
    se::Value bytes;
    ASSERT_TRUE(eval("Array.from(new Uint8Array(block)).join(',')", &bytes));
    // eventMask 0, layer 1 << 30, transformFlags 7, siblingIndex 0, then the four flag bytes.
    EXPECT_EQ(bytes.toString(), "0,0,0,0,0,0,0,64,7,0,0,0,0,0,0,0,0,1,0,0");

    // Both sides write the same bytes.
    ASSERT_TRUE(eval("new Uint32Array(block)[1] = 5; new Uint8Array(block)[18] = 1;"));
    EXPECT_EQ(node->getLayer(), 5U);
    EXPECT_TRUE(node->isStatic());
    node->setActive(false);
    se::Value active;
    ASSERT_TRUE(eval("new Uint8Array(block)[17]", &active));
    EXPECT_EQ(active.toInt32(), 0);
    // Clears the global so that the script side no longer holds the buffer after the test.
    ASSERT_TRUE(eval("block = undefined"));
}

// Freeing the node must detach a buffer that a script still holds. The buffer and a view made
// earlier both shrink to length 0, a write is ignored and a read gives undefined; otherwise the
// view would reach into freed memory.
TEST_F(NodeScriptTest, ScriptKeepingTheBlockPastTheNodeReadsNothing) {
    {
        NodePtr node = makeNode("short-lived");
        ASSERT_TRUE(global()->setProperty("kept", se::Value(node->getSharedBufferObject())));
        ASSERT_TRUE(eval("var keptView = new Uint32Array(kept);"));
    } // the node and its block are gone
    se::Value length;
    ASSERT_TRUE(eval("kept.byteLength + keptView.length", &length));
    EXPECT_EQ(length.toInt32(), 0);
    se::Value write;
    ASSERT_TRUE(eval("keptView[1] = 42; keptView[1]", &write));
    EXPECT_TRUE(write.isUndefined());
    ASSERT_TRUE(eval("kept = undefined; keptView = undefined;"));
    // Lets the engine finalize the buffer object when its node is already gone, so cleanup that
    // reached back into the node would show up here.
    collectGarbage();
}

TEST(Node, WithoutScriptEngineKeepsItsBlockAndHasNoBuffer) {
    NodePtr node = makeNode("plain");
    EXPECT_EQ(node->getSharedBufferObject(), nullptr);
    node->setLayer(3);
    EXPECT_EQ(node->getSharedBlock().layer, 3U);
    EXPECT_EQ(node->getDirtyFlag(), 7U);
}

// The tolerance acts like 1e-5 times the larger of 1 and the values: around 1000 it is about 0.01,
// so a step of 0.009 is dropped and one of 0.02 is stored. Infinity minus infinity is NaN, and an
// ordered comparison with NaN is false, so neither special value passes as equal to itself.
TEST(Node, LocalSettersCompareApproximately) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    const float NaN = std::nanf("");
    struct Case {
        const char* what;
        float current;
        float next;
        bool stored;
    };
    const Case cases[] = {
        {"equal", 2.0F, 2.0F, false},
        {"below the absolute floor near 0", 0.0F, 9e-6F, false},
        {"above the absolute floor near 0", 0.0F, 2e-5F, true},
        {"relative to a large value", 1000.0F, 1000.009F, false},
        {"beyond relative tolerance", 1000.0F, 1000.02F, true},
        {"infinity is always stored", INF, INF, true},
        {"NaN is always stored", NaN, NaN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NodePtr node = makeNode("n");
        // The starting value goes in before the log watches and before the new version begins, so
        // its event and its changed flag can't be mistaken for the effect of the second call.
        node->setPosition(c.current, 0.0F, 0.0F);
        NodeEventLog log;
        log.watch(node);
        Node::resetChangedFlags();
        node->setPosition(c.next, 0.0F, 0.0F);
        EXPECT_EQ(!log.lines.empty(), c.stored);
        EXPECT_EQ(node->getChangedFlags() != 0, c.stored);
    }
}

// The last argument of the Internal setters says whether the call came from scripts; if so, the
// Local...Updated event is left out. TransformChanged depends on the event mask instead: it is
// silent while the mask is 0 and sent once it is 1, whoever the caller is.
TEST(Node, TransformEventsFollowTheMaskAndTheCaller) {
    NodePtr node = makeNode("n");
    NodeEventLog log;
    log.watch(node);

    node->setPositionInternal(1, 2, 3, false);
    node->setScaleInternal(2, 2, 2, true);
    EXPECT_THAT(log.take(), ElementsAre("n:LocalPositionUpdated(1,2,3)"));

    node->setEventMask(1);
    node->setPositionInternal(4, 5, 6, true); // from scripts: no local notification back
    node->setRotationInternal(0, 0, 1, 0, false);
    EXPECT_THAT(log.take(), ElementsAre("n:TransformChanged(1)", "n:TransformChanged(2)",
                                        "n:LocalRotationUpdated"));

    // No equality test for Euler angles and RTS: the same value notifies again.
    node->setRotationFromEuler(0, 0, 0);
    node->setRotationFromEuler(0, 0, 0);
    const Quaternion q;
    node->setRTSInternal(&q, nullptr, nullptr, false);
    node->setRTSInternal(nullptr, nullptr, nullptr, true);
    // Each Euler call gives two lines. The bulk setter reports in the opposite order, its own
    // event before TransformChanged, and with three null pointers it sends nothing.
    EXPECT_THAT(log.take(), ElementsAre("n:TransformChanged(2)", "n:LocalRotationUpdated",
                                        "n:TransformChanged(2)", "n:LocalRotationUpdated",
                                        "n:LocalRTSUpdated", "n:TransformChanged(2)"));

    node->setLayer(7);
    node->setLayer(7);
    node->setMobility(2);
    node->setMobility(2);
    node->_setMobility(3);
    // _setMobility stores its value without an event, so the single MobilityChanged comes from the
    // first setMobility(2).
    EXPECT_THAT(log.take(), ElementsAre("n:LayerChanged(7)", "n:MobilityChanged"));
    EXPECT_EQ(node->getMobility(), 3);
}

TEST(Node, EulerAnglesAndAngle) {
    NodePtr node = makeNode("n");
    node->setRotationFromEulerForJS(10, 20, 30);
    expectNear(node->getEulerAngles(), 10, 20, 30);
    EXPECT_EQ(node->getRotation(), Quaternion()); // only the cached angles changed
    EXPECT_EQ(node->getDirtyFlag(), 7U);

    node->setAngle(90);
    // A turn of 90 degrees about z has a half angle of 45, so z and w are both about 0.7071.
    EXPECT_NEAR(node->getRotation().z, std::sin(3.14159265F / 4), 1e-6F);
    EXPECT_NEAR(node->getRotation().w, std::cos(3.14159265F / 4), 1e-6F);
    EXPECT_FLOAT_EQ(node->getAngle(), 90);

    // A rotation set as a quaternion is read back as angles on demand.
    const Quaternion q = quatFromEuler(0, 0, 45);
    node->setRotation(q.x, q.y, q.z, q.w);
    expectNear(node->getEulerAngles(), 0, 0, 45);
}

// A walk marks the subtree and stamps it with the current version. A second position change finds
// that stamp and stops, so repeated moves between two resets cost one walk.
TEST(Node, InvalidationWalksTheSubtreeOncePerVersion) {
    NodePtr root = makeNode("root");
    NodePtr child = makeNode("child", root);
    NodePtr leaf = makeNode("leaf", child);
    Node::resetChangedFlags();

    root->setPosition(1, 0, 0);
    EXPECT_EQ(leaf->getChangedFlags(), 1U);
    leaf->setChangedFlags(0); // a walk would write it again
    root->setPosition(2, 0, 0);
    EXPECT_EQ(leaf->getChangedFlags(), 0U) << "a second change in one version walked again";

    Node::resetChangedFlags();
    EXPECT_EQ(root->getChangedFlags(), 0U);
    root->setPosition(3, 0, 0);
    EXPECT_EQ(leaf->getChangedFlags(), 1U);
    EXPECT_EQ(leaf->getFlagChangedVersion(), Node::getGlobalFlagChangeVersion());

    // A rotation reaches descendants as rotation and position.
    Node::resetChangedFlags();
    const Quaternion q = quatFromEuler(0, 90, 0);
    root->setRotation(q.x, q.y, q.z, q.w);
    // Turning the root leaves its own position alone but swings its descendants around it, so they
    // get 2 | 1 = 3 while the root gets 2.
    EXPECT_EQ(root->getChangedFlags(), 2U);
    EXPECT_EQ(child->getChangedFlags(), 3U);
    EXPECT_EQ(leaf->getChangedFlags(), 3U);
    EXPECT_EQ(leaf->getDirtyFlag(), 7U);

    // A destroyed node is no longer invalidated.
    leaf->destroyImmediate();
    // A fresh version is needed: under the old stamp the walk could be skipped for that reason
    // alone, and the check below would prove nothing about destroyed nodes.
    Node::resetChangedFlags();
    leaf->invalidateChildren(TransformBit::POSITION);
    EXPECT_EQ(leaf->getChangedFlags(), 0U);
}

TEST(Node, WorldTransformComposesTheChainOnDemand) {
    NodePtr root = makeNode("root");
    NodePtr child = makeNode("child", root);
    NodePtr leaf = makeNode("leaf", child);
    const Quaternion r1 = quatFromEuler(0, 90, 0);
    const Quaternion r2 = quatFromEuler(30, 0, 0);
    root->setRTSInternal(&r1, nullptr, nullptr, false);
    root->setPosition(1, 2, 3);
    root->setScale(2, 2, 2);
    child->setPosition(0, 0, -1);
    child->setRotation(r2.x, r2.y, r2.z, r2.w);
    leaf->setPosition(1, 0, 0);

    // Mat4::multiply puts its argument on the right, so this builds root * child * leaf, and a
    // point passes through the leaf's transform first.
    Mat4 expected = rts(r1, {1, 2, 3}, {2, 2, 2});
    expected.multiply(rts(r2, {0, 0, -1}, {1, 1, 1}));
    expected.multiply(rts(Quaternion(), {1, 0, 0}, {1, 1, 1}));
    expectMatrixNear(leaf->getWorldMatrix(), expected);
    EXPECT_EQ(root->getDirtyFlag(), 0U); // the chain was brought up to date
    EXPECT_EQ(child->getDirtyFlag(), 0U);
    expectNear(leaf->getWorldPosition(), expected.m[12], expected.m[13], expected.m[14]);
    expectNear(leaf->getWorldScale(), 2, 2, 2);

    // Only a position change below: the rotation part stays, the translation follows.
    child->setPosition(0, 1, 0);
    Mat4 moved = rts(r1, {1, 2, 3}, {2, 2, 2});
    moved.multiply(rts(r2, {0, 1, 0}, {1, 1, 1}));
    moved.multiply(rts(Quaternion(), {1, 0, 0}, {1, 1, 1}));
    expectMatrixNear(leaf->getWorldMatrix(), moved);

    // getWorldRS drops the translation. getWorldRT keeps it but drops the scale, so its first
    // basis column has length 1 and not the 2 inherited from the root.
    const Mat4 rs = leaf->getWorldRS();
    EXPECT_EQ(rs.m[12], 0.0F);
    EXPECT_EQ(rs.m[13], 0.0F);
    EXPECT_EQ(rs.m[14], 0.0F);
    const Mat4 rt = leaf->getWorldRT();
    EXPECT_NEAR(Vec3(rt.m[0], rt.m[1], rt.m[2]).length(), 1.0F, 1e-5F);
    expectNear(Vec3(rt.m[12], rt.m[13], rt.m[14]), moved.m[12], moved.m[13], moved.m[14]);
}

TEST(Node, SetMatrixDecomposesAndNotifies) {
    NodePtr node = makeNode("n");
    NodeEventLog log;
    log.watch(node);
    node->setEventMask(1);
    const Quaternion r = quatFromEuler(0, 0, 90);
    // The matrix columns have lengths 1, 2 and 3, which must be divided out before the rotation
    // can be read. All three parts are reported in one event, 1 + 2 + 4 = 7.
    node->setMatrix(rts(r, {4, 5, 6}, {1, 2, 3}));
    expectNear(node->getPosition(), 4, 5, 6);
    expectNear(node->getScale(), 1, 2, 3);
    expectNear(node->getEulerAngles(), 0, 0, 90);
    EXPECT_THAT(log.take(), ElementsAre("n:LocalRTSUpdated", "n:TransformChanged(7)"));
}

TEST(Node, ChangeCountersAdvance) {
    // The counters are static and shared with other tests, so the checks are relative to the
    // values found here.
    const uint32_t before = Node::getGlobalFlagChangeVersion();
    Node::resetChangedFlags();
    EXPECT_EQ(Node::getGlobalFlagChangeVersion(), before + 1);

    const uint32_t frame = Node::getClearFrame();
    Node::clearNodeArray();
    // The clear frame runs from 0 to 1000 and then wraps: 999 goes to 1000, and 1000 goes to 0.
    EXPECT_EQ(Node::getClearFrame(), frame < 1000 ? frame + 1 : 0U);
    // 1001 calls make one full cycle, so the wrap is crossed wherever the counter started.
    for (int i = 0; i < 1001; ++i) Node::clearNodeArray();
    EXPECT_LE(Node::getClearFrame(), 1000U);
}
