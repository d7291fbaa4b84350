#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Scene.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// A node's scene and parent links never name what went: a scene that is freed or destroyed, and
// a parent that is destroyed, read null from every node below them; a move or a copy takes the
// scene of where the node now is.

using ks::IntrusivePtr;
using ks::KSObject;
using ks::Node;
using ks::Scene;
using kstest::makeNode;
using kstest::NodeEventLog;
using kstest::NodePtr;
using testing::ElementsAre;

namespace {

struct FreedSceneCase {
    const char* name;
    // Builds under the scene and returns the node that is kept after the scene goes.
    std::function<NodePtr(Scene*)> keep;
};

} // namespace

// However a kept node was parted from its scene, it reads no scene once the scene is freed.
TEST(NodeSceneLink, AFreedSceneIsForgottenByEveryNodeThatNamedIt) {
    const FreedSceneCase cases[] = {
        {"a child still listed", [](Scene* s) { return makeNode("n", s); }},
        {"a grandchild", [](Scene* s) { return makeNode("g", makeNode("p", s).get()); }},
        {"taken out with no new parent",
         [](Scene* s) {
             NodePtr n = makeNode("n", s);
             n->setParent(nullptr);
             return n;
         }},
        {"dropped from the list",
         [](Scene* s) {
             NodePtr n = makeNode("n", s);
             s->_setChildren({});
             return n;
         }},
        {"pointed away from its parent",
         [](Scene* s) {
             NodePtr n = makeNode("n", s);
             n->modifyParent(nullptr);
             return n;
         }},
    };
    for (const FreedSceneCase& c : cases) {
        NodePtr kept;
        {
            IntrusivePtr<Scene> scene(new Scene("world"));
            scene->load();
            kept = c.keep(scene.get());
            ASSERT_EQ(kept->getScene(), scene.get()) << c.name;
        } // the scene is freed here
        EXPECT_EQ(kept->getScene(), nullptr) << c.name;
        Node::setScene(kept.get()); // takes its parent's, which reads none either
        EXPECT_EQ(kept->getScene(), nullptr) << c.name;
    }
}

// Destroying a scene or a plain parent parts the nodes below it: the children read no parent and
// the whole subtree no scene, while a grandchild keeps its own parent.
TEST(NodeSceneLink, ADestroyedSceneOrParentIsGoneFromBelow) {
    for (const bool destroyScene : {true, false}) {
        SCOPED_TRACE(destroyScene ? "scene destroyed" : "parent destroyed");
        IntrusivePtr<Scene> scene(new Scene("world"));
        NodePtr p = makeNode("p", scene.get());
        NodePtr c = makeNode("c", p.get());
        NodePtr g = makeNode("g", c.get());
        NodePtr other = makeNode("other", scene.get());
        Node* const destroyed = destroyScene ? static_cast<Node*>(scene.get()) : p.get();
        Node* const child = destroyScene ? p.get() : c.get();
        ASSERT_TRUE(destroyed->destroy());
        KSObject::deferredDestroy();

        EXPECT_TRUE(destroyed->getChildren().empty());
        EXPECT_EQ(child->getParent(), nullptr);
        for (Node* below : {p.get(), c.get(), g.get()}) {
            if (below != destroyed) {
                EXPECT_EQ(below->getScene(), nullptr) << below->getName();
            }
        }
        EXPECT_EQ(g->getParent(), c.get());
        EXPECT_EQ(c->getChildren().size(), 1U);
        // A sibling outside the destroyed subtree keeps the scene that still lives.
        EXPECT_EQ(other->getScene(), destroyScene ? nullptr : scene.get());
    }
}

// The scene follows the new parent, none included; leaving for no parent keeps it, as before.
TEST(NodeSceneLink, AMoveTakesTheSceneOfTheNewParent) {
    IntrusivePtr<Scene> world(new Scene("world"));
    IntrusivePtr<Scene> next(new Scene("next"));
    NodePtr n = makeNode("n", world.get());
    NodePtr kid = makeNode("kid", n.get());
    NodeEventLog log;
    log.watch(n.get());
    log.watch(kid.get());

    NodePtr plain = makeNode("plain");
    n->setParent(plain.get());
    EXPECT_EQ(n->getScene(), nullptr);
    EXPECT_EQ(kid->getScene(), nullptr);
    auto scenes = [&log] {
        std::vector<std::string> lines;
        for (const std::string& line : log.take()) {
            if (line.find("Scene") != std::string::npos) lines.push_back(line);
        }
        return lines;
    };
    EXPECT_THAT(scenes(), ElementsAre("n:SceneUpdated", "kid:SceneUpdated"));

    n->setParent(next.get());
    EXPECT_EQ(kid->getScene(), next.get());
    EXPECT_THAT(scenes(), ElementsAre("n:SceneUpdated", "kid:SceneUpdated"));
    n->setParent(nullptr);
    EXPECT_EQ(kid->getScene(), next.get());
    // Back under a plain node that names no scene: nothing to tell when both have none.
    NodePtr loose = makeNode("loose");
    n->setParent(loose.get());
    EXPECT_EQ(n->getScene(), nullptr);
    log.take();
    kid->setParent(makeNode("bare").get());
    EXPECT_THAT(scenes(), testing::IsEmpty());
}

// A copy stands outside every scene until it is added to one; a scene copied whole is its own.
TEST(NodeSceneLink, ACopyNamesNoSceneItIsNotIn) {
    IntrusivePtr<Scene> world(new Scene("world"));
    NodePtr copy = makeNode("copy", world.get());
    NodePtr kid = makeNode("kid", copy.get());
    EXPECT_EQ(Node::instantiate(copy.get(), false), copy.get());
    EXPECT_EQ(copy->getParent(), nullptr);
    EXPECT_EQ(copy->getScene(), nullptr);
    EXPECT_EQ(kid->getScene(), nullptr);
    EXPECT_EQ(kid->getParent(), copy.get());

    IntrusivePtr<Scene> copiedScene(new Scene("copied"));
    NodePtr inside = makeNode("inside", copiedScene.get());
    EXPECT_EQ(Node::instantiate(copiedScene.get(), false), copiedScene.get());
    EXPECT_EQ(copiedScene->getScene(), copiedScene.get());
    EXPECT_EQ(inside->getScene(), copiedScene.get());
}
