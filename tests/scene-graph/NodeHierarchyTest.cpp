/*
 * Checks the node tree, from parent links, child lists and sibling indices to transforms, scenes
 * and activation, and then the block pool that nodes are allocated from. Most tree tests build a
 * few nodes, attach an event log to them, make one change and compare the exact events along with
 * the resulting state. Taking the log also empties it, so each comparison covers what happened
 * since the previous one. A parent pointer and a parent's child list can disagree, and several
 * tests create that state on purpose. Later tests cover very deep chains, worker threads and
 * parents that are freed before their children.
 */
#include "kestrel/foundation/Sanitized.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/scene-graph/BlockPool.h"
#include "kestrel/scene-graph/Node.h"
#include "tests/support/LogLines.h"
#include "tests/support/WrongThread.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using ks::KSObject;
using ks::Mat4;
using ks::Node;
using ks::Quaternion;
using ks::Vec3;
using kstest::makeNode;
using kstest::NodeEventLog;
using kstest::NodePtr;
using kstest::SceneRootNode;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Reads the list itself rather than the parent pointers, so a node that merely points at this
// parent does not show up.
std::vector<std::string> childNames(const Node* node) {
    std::vector<std::string> names;
    for (const auto& child : node->getChildren()) names.push_back(child->getName());
    return names;
}

// Sibling indices must match list positions after every operation.
void expectIndicesMatch(const Node* parent) {
    const auto& children = parent->getChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(children[i]->getSiblingIndex(), static_cast<int32_t>(i))
            << children[i]->getName();
        EXPECT_EQ(children[i]->getParent(), parent);
    }
}

// The tolerance absorbs the rounding left by matrix inversion and decomposition.
void expectNear(const Vec3& v, const Vec3& w, float eps = 1e-4F) {
    EXPECT_NEAR(v.x, w.x, eps);
    EXPECT_NEAR(v.y, w.y, eps);
    EXPECT_NEAR(v.z, w.z, eps);
}

} // namespace

TEST(NodeHierarchy, ReparentingRaisesEventsInOrder) {
    NodeEventLog log;
    NodePtr a = makeNode("a");
    NodePtr b = makeNode("b");
    NodePtr x = makeNode("x", a);
    NodePtr y = makeNode("y", a);
    // Watching starts after the nodes are linked, so the events of the setup do not reach the log.
    for (Node* n : {a.get(), b.get(), x.get(), y.get()}) log.watch(n);

    x->setParent(b);
    // The event argument is the old parent. The old parent reports its loss before the new one
    // reports its gain, and Reattach closes the sequence once both lists are settled.
    EXPECT_THAT(log.take(), ElementsAre("x:ParentChanged(a)", "a:SiblingOrderChanged",
                                        "a:ChildRemoved(x)", "b:ChildAdded(x)", "x:Reattach"));
    EXPECT_THAT(childNames(a), ElementsAre("y"));
    EXPECT_THAT(childNames(b), ElementsAre("x"));
    expectIndicesMatch(a);
    expectIndicesMatch(b);

    x->setParent(b);   // the same parent: nothing
    a->removeChild(x); // not a child of a: nothing
    EXPECT_THAT(log.take(), IsEmpty());

    b->removeChild(x);
    // With no new parent there is no ChildAdded, but Reattach still follows.
    EXPECT_THAT(log.take(), ElementsAre("x:ParentChanged(b)", "b:SiblingOrderChanged",
                                        "b:ChildRemoved(x)", "x:Reattach"));
    EXPECT_EQ(x->getParent(), nullptr);
}

TEST(NodeHierarchy, RefusesLoops) {
    NodePtr root = makeNode("root");
    NodePtr child = makeNode("child", root);
    NodePtr leaf = makeNode("leaf", child);
    NodeEventLog log;
    for (Node* n : {root.get(), child.get(), leaf.get()}) log.watch(n);

    // Three targets by two ways of linking give six attempts: the root itself, its child and its
    // grandchild, each refused with exactly one log line and no event.
    for (Node* target : {root.get(), child.get(), leaf.get()}) {
        for (bool pointOnly : {false, true}) {
            // modifyParent points the parent without listing: the same loop follows.
            const auto lines = kstest::captureLogLines(
                [&] { pointOnly ? root->modifyParent(target) : root->setParent(target); });
            ASSERT_EQ(lines.size(), 1U);
            EXPECT_THAT(lines[0], HasSubstr("cannot become a child of itself"));
        }
    }
    // Keeping the world transform must not bypass the loop check, nor touch the local values
    // before it: the log below has no LocalRTSUpdated.
    child->setParent(child, true);
    EXPECT_THAT(log.take(), IsEmpty());
    EXPECT_EQ(root->getParent(), nullptr);
    EXPECT_EQ(child->getParent(), root.get());
    root->updateWorldTransform(); // follows the parents to an end
    EXPECT_TRUE(leaf->isChildOf(root));
    // A node counts as a child of itself, which is what lets one ancestor test refuse both
    // self-parenting and longer loops.
    EXPECT_TRUE(leaf->isChildOf(leaf));
    EXPECT_FALSE(root->isChildOf(leaf));
    EXPECT_FALSE(root->isChildOf(nullptr));
    // The tree still walks to an end.
    std::vector<std::string> order;
    root->walk([&](Node* n) { order.push_back("pre " + n->getName()); },
               [&](Node* n) { order.push_back("post " + n->getName()); });
    EXPECT_THAT(order, ElementsAre("pre root", "pre child", "pre leaf", "post leaf", "post child",
                                   "post root"));
}

TEST(NodeHierarchy, KeepingTheWorldTransform) {
    NodePtr parent = makeNode("parent");
    const Quaternion r = [] {
        Quaternion q;
        Quaternion::fromEuler(0, 90, 0, q);
        return q;
    }();
    // The null position and scale leave those two as they are; they are set separately below.
    parent->setRTSInternal(&r, nullptr, nullptr, false);
    parent->setPosition(10, 0, 0);
    parent->setScale(2, 2, 2);
    NodePtr node = makeNode("node");
    node->setPosition(1, 2, 3);
    // Taken while the node has no parent, so it is simply the local transform: position (1, 2, 3),
    // no rotation, scale 1.
    const Mat4 world = node->getWorldMatrix();

    NodeEventLog log;
    log.watch(node);
    node->setParent(parent, true);
    // The new locals are computed before the parent changes. The parent is not watched, so its
    // ChildAdded is absent here.
    EXPECT_THAT(log.take(),
                ElementsAre("node:LocalRTSUpdated", "node:ParentChanged(null)", "node:Reattach"));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(node->getWorldMatrix().m[i], world.m[i], 1e-4F);
    // World scale 1 under a parent of scale 2 needs a local scale of 1 / 2 = 0.5.
    expectNear(node->getScale(), Vec3(0.5F, 0.5F, 0.5F));

    // Back to the root keeps it too: the locals become the world values.
    node->setParent(nullptr, true);
    expectNear(node->getPosition(), Vec3(1, 2, 3));
    expectNear(node->getScale(), Vec3(1, 1, 1));

    // Same parent, keeping the world transform: only the world cache is refreshed.
    node->setParent(parent);
    node->setPosition(0, 0, 1);
    log.take();
    node->setParent(parent, true);
    EXPECT_THAT(log.take(), IsEmpty());
    // Nothing is left to recompute, because the call has already brought the world cache up to
    // date with the position set above.
    EXPECT_EQ(node->getDirtyFlag(), 0U);
    expectNear(node->getPosition(), Vec3(0, 0, 1));
}

TEST(NodeHierarchy, SingularParentKeepsTheLocalValues) {
    NodePtr flat = makeNode("flat");
    // A zero on one axis makes the determinant zero, so the parent's world matrix has no inverse
    // and no local transform could restore the old world one.
    flat->setScale(1, 0, 1);
    NodePtr node = makeNode("node");
    node->setPosition(1, 2, 3);
    node->setScale(3, 3, 3);
    const auto lines = kstest::captureLogLines([&] { node->setParent(flat, true); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr("[WARN"));
    EXPECT_THAT(lines[0], HasSubstr("14300"));
    expectNear(node->getPosition(), Vec3(1, 2, 3));
    expectNear(node->getScale(), Vec3(3, 3, 3));
    // The failed inversion costs the world transform, not the move: the node is still re-parented,
    // with one warning.
    EXPECT_EQ(node->getParent(), flat.get());
}

TEST(NodeHierarchy, NodeOnlyLinkedByModifyParentStopsAfterParentChanged) {
    NodePtr stepParent = makeNode("step");
    NodePtr other = makeNode("other");
    NodePtr node = makeNode("node");
    // This sets the pointer without entering the node in the parent's list, so the later move
    // finds a parent that does not list it.
    node->modifyParent(stepParent);
    EXPECT_THAT(childNames(stepParent), IsEmpty());

    NodeEventLog log;
    for (Node* n : {stepParent.get(), other.get(), node.get()}) log.watch(n);
    node->setParent(other);
    EXPECT_THAT(log.take(), ElementsAre("node:ParentChanged(step)"));
    // The pointer has moved on although the new parent's list was not filled: the two sides
    // disagree, and callers cannot infer membership from getParent() alone.
    EXPECT_EQ(node->getParent(), other.get());
    EXPECT_THAT(childNames(other), IsEmpty());
}

TEST(NodeHierarchy, SceneReachesTheWholeSubtreeParentsFirst) {
    ks::IntrusivePtr<SceneRootNode> scene = new SceneRootNode("scene");
    NodePtr branch = makeNode("branch");
    NodePtr leafA = makeNode("leafA", branch);
    NodePtr leafB = makeNode("leafB", branch);
    NodeEventLog log;
    for (Node* n : {branch.get(), leafA.get(), leafB.get()}) log.watch(n);

    branch->setParent(scene);
    const auto lines = log.take();
    // Just the first three lines are compared: the scene must reach the whole subtree, parent
    // before children, ahead of the events of the move itself.
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                ElementsAre("branch:SceneUpdated", "leafA:SceneUpdated", "leafB:SceneUpdated"));
    for (Node* n : {branch.get(), leafA.get(), leafB.get()})
        EXPECT_EQ(n->getScene(), scene->asScene());

    // Leaving for no parent keeps the scene; a move inside the same scene sends nothing.
    NodePtr inner = makeNode("inner", scene);
    leafA->setParent(nullptr);
    EXPECT_EQ(leafA->getScene(), scene->asScene());
    log.take();
    // Both the old parent and the new one belong to the scene, so there is no scene change to
    // announce.
    leafB->setParent(inner);
    for (const std::string& line : log.take()) EXPECT_THAT(line, testing::Not(HasSubstr("Scene")));
}

TEST(NodeHierarchy, SiblingIndex) {
    struct Case {
        int32_t index;
        std::vector<std::string> order;
        // The index the event should carry, or -1 when no event is expected.
        int32_t reported;
    };
    // The child "a" starts at 0 among three. A negative index counts from the end: -1 becomes 3 -
    // 1 = 2, and -3 becomes 0, its present place. An index past the end moves the child last, yet
    // the event carries the number as requested, 100 rather than 2. At -10 the index is still
    // below zero after adding 3, and the order stays as it was.
    const Case cases[] = {
        {-1, {"b", "c", "a"}, 2},   {100, {"b", "c", "a"}, 100},
        {1, {"b", "a", "c"}, 1},    {-3, {"a", "b", "c"}, -1}, // already there: no event
        {-10, {"a", "b", "c"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A fresh tree for each case, so that one move does not set the starting order of the
        // next.
        NodePtr parent = makeNode("p");
        NodePtr a = makeNode("a", parent);
        NodePtr b = makeNode("b", parent);
        NodePtr cc = makeNode("c", parent);
        NodeEventLog log;
        log.watch(parent);
        log.watch(a);
        a->setSiblingIndex(c.index);
        EXPECT_EQ(childNames(parent), c.order);
        expectIndicesMatch(parent);
        if (c.reported >= 0) {
            EXPECT_THAT(log.take(),
                        ElementsAre("p:SiblingOrderChanged",
                                    "a:SiblingIndexChanged(" + std::to_string(c.reported) + ")"));
        } else {
            EXPECT_THAT(log.take(), IsEmpty());
        }
    }

    NodePtr locked = makeNode("locked");
    NodePtr first = makeNode("first", locked);
    NodePtr second = makeNode("second", locked);
    // The flag sits on the parent, but it is the child's setSiblingIndex that has to honour it:
    // one log line and an unchanged order.
    locked->setObjectFlags(KSObject::LOCKED_CHILD_ORDER);
    const auto lines = kstest::captureLogLines([&] { second->setSiblingIndex(0); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr("3821"));
    EXPECT_THAT(childNames(locked), ElementsAre("first", "second"));

    NodePtr parent = makeNode("p");
    NodePtr x = makeNode("x");
    NodePtr y = makeNode("y", parent);
    // "x" has no parent yet, so the call both attaches it and moves it ahead of "y"; the index of
    // "y" has to shift from 0 to 1.
    parent->insertChild(x, 0);
    EXPECT_THAT(childNames(parent), ElementsAre("x", "y"));
    expectIndicesMatch(parent);
}

TEST(NodeHierarchy, Lookups) {
    NodePtr root = makeNode("root");
    NodePtr a = makeNode("a", root);
    NodePtr b = makeNode("b", a);
    NodePtr twin = makeNode("b", a);

    std::vector<std::string> lines = kstest::captureLogLines([&] {
        EXPECT_EQ(root->getChildByName(""), nullptr);
        EXPECT_EQ(root->getChildByUuid(""), nullptr);
    });
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_THAT(lines[0], testing::AllOf(HasSubstr("INFO"), HasSubstr("Invalid name")));
    EXPECT_THAT(lines[1], testing::AllOf(HasSubstr("INFO"), HasSubstr("Invalid uuid")));
    EXPECT_EQ(a->getChildByName("b"), b.get()); // the first match
    EXPECT_EQ(a->getChildByUuid(twin->getUuid()), twin.get());
    EXPECT_EQ(root->getChildByName("b"), nullptr); // direct children only

    struct Case {
        const char* path;
        Node* expected;
    };
    // Empty segments are skipped, so repeated, leading and trailing slashes do not matter, and a
    // path with no segments at all names the starting node. "b" fails because the first segment is
    // looked up among the direct children of root.
    const Case cases[] = {
        {"a/b", b.get()},    {"//a///b/", b.get()}, {"", root.get()},
        {"///", root.get()}, {"a/x", nullptr},      {"b", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(root->getChildByPath(c.path), c.expected) << c.path;

    EXPECT_EQ(root->getPathInHierarchy(), "root");
    // The topmost node is left out of the path unless it is the node being asked, so the result
    // can be passed to getChildByPath on that top node.
    EXPECT_EQ(a->getPathInHierarchy(), "a");
    EXPECT_EQ(b->getPathInHierarchy(), "a/b");
    EXPECT_EQ(Node::getIdxOfChild(a->getChildren(), twin), 1);
    EXPECT_EQ(Node::getIdxOfChild(a->getChildren(), root), -1);
}

TEST(NodeHierarchy, ActivationRequests) {
    NodePtr parent = makeNode("parent");
    // Sets the state directly. Changes made through setActive or setParent merely raise a request
    // event, so the test has to play the part of whoever answers it.
    parent->setActiveInHierarchy(true);
    NodePtr child = makeNode("child");
    NodeEventLog log;
    log.watch(child);

    child->setParent(parent); // inactive in the hierarchy under an active parent
    EXPECT_THAT(log.take(), ElementsAre("child:ParentChanged(null)", "child:Reattach",
                                        "child:ActiveNode(true)"));
    child->setActiveInHierarchy(true);
    child->setActive(false);
    // The value is unchanged, so the second call adds no event.
    child->setActive(false);
    EXPECT_THAT(log.take(), ElementsAre("child:ActiveNode(false)"));
    child->setActive(true);
    EXPECT_THAT(log.take(), ElementsAre("child:ActiveNode(true)"));

    // Without a parent an active-in-hierarchy node is asked to deactivate.
    child->setParent(nullptr);
    EXPECT_THAT(log.take(), testing::Contains("child:ActiveNode(false)"));

    // A persistent root leaves the scene level.
    ks::IntrusivePtr<SceneRootNode> scene = new SceneRootNode("scene");
    NodePtr keeper = makeNode("keeper");
    keeper->setObjectFlags(KSObject::DONT_DESTROY);
    log.watch(keeper);
    keeper->setParent(scene);
    // Moving from no parent to directly under the scene keeps the node at root level, so it stays
    // persistent. Going under an ordinary node is what ends that.
    EXPECT_THAT(log.take(), testing::Not(testing::Contains("keeper:RemovePersistRootNode")));
    keeper->setParent(parent);
    EXPECT_THAT(log.take(), testing::Contains("keeper:RemovePersistRootNode"));
}

TEST(NodeHierarchy, DestructionHooks) {
    NodePtr root = makeNode("root");
    NodePtr dying = makeNode("dying", root);
    NodePtr kid = makeNode("kid", dying);
    NodePtr sibling = makeNode("sibling", root);
    NodeEventLog log;
    for (Node* n : {root.get(), dying.get(), kid.get()}) log.watch(n);

    // The parent goes first; its child goes with it and stays in its list.
    EXPECT_FALSE(dying->onPreDestroyBase());
    // Here the event argument is the node itself, unlike in a re-parenting, where it is the old
    // parent.
    EXPECT_THAT(log.take(), ElementsAre("dying:ParentChanged(dying)", "root:SiblingOrderChanged",
                                        "root:ChildRemoved(dying)"));
    EXPECT_THAT(childNames(root), ElementsAre("sibling"));
    expectIndicesMatch(root);
    EXPECT_EQ(dying->getParent(), root.get()); // the pointer itself is left
    // The listeners are gone after the hook, so the log can hear nothing more from this node.
    EXPECT_EQ(dying->getEventListenerCount<Node::ParentChanged>(), 0U);

    EXPECT_TRUE(kid->onPreDestroyBase());
    EXPECT_THAT(childNames(dying), ElementsAre("kid"));
    EXPECT_THAT(log.take(), IsEmpty());
}

TEST(NodeHierarchy, DestroyDeactivatesAndDeferredDestroyDetaches) {
    NodePtr root = makeNode("root");
    root->setActiveInHierarchy(true);
    NodePtr child = makeNode("child", root);
    NodeEventLog log;
    log.watch(child);
    // Deactivation happens inside destroy(), while leaving the parent's list waits for the
    // deferred pass.
    EXPECT_TRUE(child->destroy());
    EXPECT_FALSE(child->isActive());
    EXPECT_THAT(log.take(), ElementsAre("child:ActiveNode(false)"));
    KSObject::deferredDestroy();
    EXPECT_TRUE(child->isDestroyed());
    EXPECT_THAT(childNames(root), IsEmpty());
}

TEST(NodeHierarchy, RemovingAndReplacingChildren) {
    NodePtr root = makeNode("root");
    std::vector<NodePtr> kids;
    for (const char* name : {"a", "b", "c"}) kids.push_back(makeNode(name, root));
    NodeEventLog log;
    log.watch(root);
    root->removeAllChildren();
    // Removal runs from the back, so the remaining children keep their indices.
    EXPECT_THAT(log.take(), ElementsAre("root:SiblingOrderChanged", "root:ChildRemoved(c)",
                                        "root:SiblingOrderChanged", "root:ChildRemoved(b)",
                                        "root:SiblingOrderChanged", "root:ChildRemoved(a)"));
    for (const NodePtr& kid : kids) EXPECT_EQ(kid->getParent(), nullptr);

    // A child held only by its parent lives as long as the parent's list holds it.
    { NodePtr orphan = makeNode("orphan", root); }
    ASSERT_EQ(root->getChildren().size(), 1U);
    // The list held the last reference, so taking the node out also ends its life; it must not be
    // used after this call.
    root->getChildren()[0]->removeFromParent();
    EXPECT_TRUE(root->getChildren().empty());
    log.take();

    std::vector<NodePtr> replacement = {kids[2], kids[0]};
    // The list is swapped as a whole and in the given order, with no events for what left or
    // arrived.
    root->_setChildren(std::move(replacement));
    EXPECT_THAT(childNames(root), ElementsAre("c", "a"));
    EXPECT_THAT(log.take(), IsEmpty());

    NodePtr clone = makeNode("clone");
    // Puts the clone in the state instantiate has to resolve: a parent pointer with no entry in
    // that parent's list. The pointer is cleared without a ParentChanged event.
    clone->modifyParent(root);
    log.watch(clone);
    EXPECT_EQ(Node::instantiate(clone, true), clone.get());
    EXPECT_EQ(clone->getParent(), nullptr);
    EXPECT_THAT(log.take(), ElementsAre("clone:BatchCreated(true)"));
    EXPECT_EQ(Node::instantiate(nullptr, false), nullptr);
}

TEST(NodeHierarchy, DeletingAParentLeavesNoDanglingParentPointer) {
    NodePtr child = makeNode("child");
    {
        NodePtr parent = makeNode("parent");
        child->setParent(parent);
    }
    EXPECT_EQ(child->getParent(), nullptr);
    // A stale pointer would be followed here, since the world position is computed through the
    // parents.
    EXPECT_EQ(child->getWorldPosition(), Vec3());
}

TEST(NodeHierarchy, ChildrenReleasedByDestructDoNotPointAtTheDeletedParent) {
    NodePtr child = makeNode("child");
    {
        NodePtr parent = makeNode("parent");
        parent->setPosition(1, 2, 3);
        child->setParent(parent);
        // This empties the child list while the parent is still alive, so its deletion cannot rely
        // on that list to find the children whose pointers need clearing.
        parent->destruct();
        EXPECT_TRUE(parent->getChildren().empty());
        EXPECT_EQ(parent->getScene(), nullptr);
    } // the parent is deleted here
    EXPECT_EQ(child->getParent(), nullptr);
    child->setPosition(0, 0, 1);
    EXPECT_EQ(child->getWorldPosition(), Vec3(0, 0, 1)); // no walk into freed memory
}

// Every walk of the tree runs without recursion: a chain far deeper than the stack allows is
// updated, walked, re-parented and destroyed.
TEST(NodeHierarchy, AChainAHundredThousandDeepIsUpdatedReparentedAndDestroyed) {
    constexpr int DEPTH = 100000;
    NodePtr top = makeNode("top");
    // Raw pointers do not keep the nodes alive: top is held by its own pointer and each later node
    // by its parent's list.
    std::vector<Node*> chain{top.get()};
    chain.reserve(DEPTH + 1);
    for (int i = 0; i < DEPTH; ++i) {
        NodePtr node = makeNode("n", chain.back());
        node->setPosition(0, 1, 0);
        chain.push_back(node.get()); // the parent keeps it
    }
    Node* bottom = chain.back();
    top->setPosition(1, 2, 3);
    bottom->updateWorldTransform();
    // Each of the 100000 nodes adds 1 to y, so the bottom is at 2 + 100000 = 100002, a value a
    // float still holds exactly.
    EXPECT_EQ(bottom->getWorldPosition(), Vec3(1, 2 + DEPTH, 3));
    // A second change walks the chain down again.
    top->setPosition(0, 0, 0);
    EXPECT_EQ(bottom->getWorldPosition(), Vec3(0, DEPTH, 0));

    int pre = 0;
    int post = 0;
    top->walk([&pre](Node*) { ++pre; },
              [&post, bottom, &pre](Node* node) {
                  // Post-order: the bottom is left first, once every node was entered.
                  if (post++ == 0) {
                      EXPECT_TRUE(node == bottom && pre == DEPTH + 1);
                  }
              });
    EXPECT_EQ(pre, DEPTH + 1);
    EXPECT_EQ(post, DEPTH + 1);

    // The lower half moves under the top: the bottom is about half as deep.
    Node* middle = chain[DEPTH / 2];
    middle->setParent(top);
    // From the middle, chain[50000], to the bottom there are 50000 steps of 1, plus the middle's
    // own step below top: 50001.
    EXPECT_EQ(bottom->getWorldPosition(), Vec3(0, DEPTH / 2 + 1, 0));
    // A loop is still refused at that depth.
    const auto lines = kstest::captureLogLines([&] { middle->setParent(bottom); });
    EXPECT_THAT(lines, ElementsAre(HasSubstr("cannot become a child of itself")));
    EXPECT_EQ(middle->getParent(), top.get());

    top->destroy();
    KSObject::deferredDestroy();
    // The pointers are dropped before the nodes they refer to are freed.
    chain.clear();
    top = nullptr; // deletes both chains, one node after another
}

#ifndef NDEBUG
namespace {
// The tree and its transforms are the main thread's: each mutator fails on another thread.
TEST(NodeDeathTest, MutatingTheTreeOnAWorkerFails) {
    // This style runs the test binary afresh for each death check instead of continuing from a
    // plain fork, which matters because the statements use another thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    NodePtr parent = makeNode("parent");
    NodePtr child = makeNode("child");
    EXPECT_DEATH(kstest::callOnWorker([&] { child->setParent(parent.get()); }),
                 kstest::onWorkerFailure("Node::setParent"));
    // addChild is reported under the name of setParent, because it does its work through that
    // method.
    EXPECT_DEATH(kstest::callOnWorker([&] { parent->addChild(child.get()); }),
                 kstest::onWorkerFailure("Node::setParent"));
    EXPECT_DEATH(kstest::callOnWorker([&] { child->setPosition(1.0F, 2.0F, 3.0F); }),
                 kstest::onWorkerFailure("Node::setPosition"));
    EXPECT_DEATH(kstest::callOnWorker([&] { child->setWorldScale(2.0F, 2.0F, 2.0F); }),
                 kstest::onWorkerFailure("Node::setWorldScale"));
    EXPECT_DEATH(kstest::callOnWorker([&] { child->setActive(false); }),
                 kstest::onWorkerFailure("Node::setActive"));
    // The parent has no children here, so the thread check has to come before the loop over them.
    EXPECT_DEATH(kstest::callOnWorker([&] { parent->removeAllChildren(); }),
                 kstest::onWorkerFailure("Node::removeAllChildren"));
}
} // namespace
#endif

// However a node got its parent pointer (listed, pointed by modifyParent, or dropped from a
// replaced child list), it never reads the parent after that one is freed; a node freed first
// leaves nothing behind in its parent.
TEST(NodeParentLinkTest, ANodeNeverKeepsAFreedParent) {
    ks::IntrusivePtr<ks::Node> pointed(new ks::Node("pointed"));
    ks::IntrusivePtr<ks::Node> dropped(new ks::Node("dropped"));
    ks::IntrusivePtr<ks::Node> listed(new ks::Node("listed"));
    {
        ks::IntrusivePtr<ks::Node> parent(new ks::Node("parent"));
        pointed->modifyParent(parent.get());
        parent->addChild(dropped.get());
        // Dropping a child from the list this way leaves its parent pointer set, as checked below,
        // so freeing the parent has to reach nodes it no longer lists.
        parent->_setChildren({});
        parent->addChild(listed.get());
        {
            // This one is freed before the parent. If the parent still remembered it, clearing the
            // pointers later would write into freed memory.
            ks::IntrusivePtr<ks::Node> brief(new ks::Node("brief"));
            brief->modifyParent(parent.get());
        }
        EXPECT_EQ(dropped->getParent(), parent.get());
    } // the parent is freed here
    for (const auto* node : {pointed.get(), dropped.get(), listed.get()}) {
        EXPECT_EQ(node->getParent(), nullptr) << node->getName();
        EXPECT_EQ(node->getPathInHierarchy(), node->getName());
    }
}

// The pool behind nodes: whole cache lines a block, blocks of a fresh pool one after another,
// freed blocks taken again, spans that never hand out a block twice or past their end.
TEST(BlockPoolTest, BlocksAreWholeLinesSideBySideAndReused) {
    ks::BlockPool pool(100);
    // 100 bytes round up to two 64-byte lines.
    EXPECT_EQ(pool.blockBytes(), 128U);
    std::vector<char*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(static_cast<char*>(pool.take()));
    for (char* block : blocks) EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0U);
#if !defined(KS_SANITIZED_BUILD) // sanitized builds take every block from the heap
    for (size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i], blocks[i - 1] + 128);
    pool.give(blocks[1]);
    // The block given back last is the first to be taken again.
    EXPECT_EQ(pool.take(), blocks[1]);
#else
    // The heap may return another address, so the entry is replaced; otherwise the final loop
    // would give back a stale pointer.
    pool.give(blocks[1]);
    blocks[1] = static_cast<char*>(pool.take());
#endif
    for (char* block : blocks) pool.give(block);
}

TEST(BlockPoolTest, BlocksOfSeveralSpansNeverOverlap) {
    // 2048 KiB / 300 KiB leaves room for six whole blocks, so the 20 taken below need four spans:
    // 6 + 6 + 6 + 2.
    constexpr size_t BYTES = 300 * 1024; // six blocks to a 2 MiB span
    ks::BlockPool pool(BYTES);
    std::vector<char*> blocks;
    for (int i = 0; i < 20; ++i) {
        blocks.push_back(static_cast<char*>(pool.take()));
        std::memset(blocks.back(), i, BYTES); // the whole block is writable
    }
    for (int i = 0; i < 20; ++i) {
        // Each block was filled with its own number, so an overlap with a later block would show
        // up as a changed first or last byte.
        EXPECT_EQ(blocks[i][0], static_cast<char>(i));
        EXPECT_EQ(blocks[i][BYTES - 1], static_cast<char>(i));
    }
    std::vector<char*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    // Once sorted by address, neighbours at least one block apart prove that no two blocks
    // overlap.
    for (size_t i = 1; i < sorted.size(); ++i) EXPECT_GE(sorted[i] - sorted[i - 1], BYTES);
    for (char* block : blocks) pool.give(block);
    // A block larger than a span is the heap's, whole.
    ks::BlockPool large(3 << 20);
    auto* block = static_cast<char*>(large.take());
    std::memset(block, 1, large.blockBytes());
    large.give(block);
}

// What the 2D walk reads of a node (world matrix, shared block, changed flags, user data,
// children) falls on two cache lines of its line-aligned block.
TEST(BlockPoolTest, NodesComeFromThePoolWithTheirWalkFieldsOnTwoLines) {
    std::vector<NodePtr> nodes;
    for (int i = 0; i < 3; ++i) nodes.push_back(makeNode("n"));
    for (const NodePtr& node : nodes) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(node.get()) % 64, 0U);
        // Relies on the world matrix lying directly before the shared block, so its start is found
        // by stepping back one Mat4.
        const auto first = reinterpret_cast<uintptr_t>(&node->getSharedBlock()) - sizeof(Mat4);
        // One past the child list, minus one byte, is the last byte of the list object itself; its
        // elements live elsewhere.
        const auto last = reinterpret_cast<uintptr_t>(&node->getChildren() + 1) - 1;
        // A difference of 1 between the line numbers means exactly two lines. A field added
        // between these members could push the end onto a third.
        EXPECT_EQ(last / 64 - first / 64, 1U);
    }
    // A subclass of another size lives on the heap, and goes back there.
    struct WiderNode final : Node {
        WiderNode() : Node("wider") {}
        // 24 more bytes make the object larger than the pool's block, so allocation and release
        // both have to go by the real size.
        double extra[3]{};
    };
    NodePtr wider = new WiderNode();
    wider->setParent(nodes[0].get());
    EXPECT_EQ(nodes[0]->getChildren().size(), 1U);
    // The wider node loses its parent here but survives through its own pointer, and is freed
    // separately on the next line.
    nodes.clear();
    wider = nullptr;
}
