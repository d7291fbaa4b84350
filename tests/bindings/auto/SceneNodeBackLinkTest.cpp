#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/manual/jsb_kestrel_manual.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Scene.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <memory>
#include <string>
#include <vector>

// What a node's parent and scene links reach once the script let go of the parent or the scene,
// or destroyed it: a node keeps what it is attached to, a tree dropped whole is still collected,
// and what was destroyed reads null from below. Run under AddressSanitizer, a link into a freed
// scene or parent shows as a use after free.

namespace scene_node_back_link_test {

class SceneNodeBackLinkTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    SceneNodeBackLinkTest() {
        _registerCallbacks = {register_all_kestrel, register_all_kestrel_manual, register_all_scene,
                              register_all_scene_manual};
    }
    // Collects, then finishes what was destroyed, as a frame would.
    void settle() {
        collectGarbage();
        ks::KSObject::deferredDestroy();
    }
};

struct AfterCollection {
    const char* name;
    const char* setup; // builds inside a function, keeps some nodes in globals
    const char* check; // statements that return the value
    const char* expected;
};

// Whatever the script keeps still reaches its parent and scene once the rest was let go.
TEST_F(SceneNodeBackLinkTest, AKeptNodeKeepsWhatItIsAttachedTo) {
    const AfterCollection cases[] = {
        {"the scene of a child", R"(
            var n = new jsb.Node('ball');
            (function () { new jsb.Scene('world').addChild(n); })();)",
         "return [n.getScene().name, n.getParent().name, n.getParent() === n.getScene()]",
         R"(["world","world",true])"},
        {"a grandchild's whole chain", R"(
            var g = new jsb.Node('g');
            (function () {
                const s = new jsb.Scene('world'); const p = new jsb.Node('p');
                s.addChild(p); p.insertChild(g, 0);
            })();)",
         "return [g.getScene().name, g.getParent().name, g.getParent().getParent().name,"
         " g.getPathInHierarchy()]",
         R"(["world","p","world","p/g"])"},
        {"a plain parent", R"(
            var c = new jsb.Node('c');
            (function () { const p = new jsb.Node('p'); c.setParent(p); p.setPositionInternal(1, 2, 3, false); })();)",
         "return [c.getParent().name, c.getParent().getChildByName('c') === c]", R"(["p",true])"},
        {"a parent whose script object came back from the tree", R"(
            var leaf;
            (function () {
                const top = new jsb.Node('top'); const mid = new jsb.Node('mid');
                top.addChild(mid); mid.addChild(new jsb.Node('leaf'));
                globalThis.top = top;
            })();)",
         // The middle node's and the leaf's first script objects went; the new leaf object
         // keeps the chain once the top is let go too.
         "leaf = top.getChildByName('mid').getChildByName('leaf'); delete globalThis.top;"
         "return true",
         "true"},
        {"a leaf reached before its parent", R"(
            var low;
            (function () {
                const top = new jsb.Node('top'); const mid = new jsb.Node('mid');
                top.addChild(mid); mid.addChild(new jsb.Node('leaf'));
                globalThis.top = top;
            })();)",
         // A walk that visits after the children hands out the leaf first.
         "top.walk(null, n => { if (n.name === 'leaf') low = n; }); delete globalThis.top;"
         "return low.name",
         R"("leaf")"},
        {"the scene after a move inside it", R"(
            var m = new jsb.Node('m');
            (function () {
                const s = new jsb.Scene('world'); const a = new jsb.Node('a');
                const b = new jsb.Node('b'); s.addChild(a); s.addChild(b);
                a.addChild(m); m.setParent(b, true);
            })();)",
         "return [m.getParent().name, m.getScene().name]", R"(["b","world"])"},
        {"the scene a walk reaches", R"(
            var top = new jsb.Node('top');
            (function () {
                const s = new jsb.Scene('world'); s.addChild(top);
                top.addChild(new jsb.Node('leaf'));
            })();)",
         "const seen = []; top.walk(n => seen.push(n.name + ':' + n.getScene().name));"
         "return seen",
         R"(["top:world","leaf:world"])"},
        {"the scene setScene takes from the parent", R"(
            var n = new jsb.Node('n');
            (function () {
                const s = new jsb.Scene('world'); const p = new jsb.Node('p');
                s.addChild(p); p.addChild(n);
            })();)",
         "jsb.Node.setScene(n); return n.getScene().name", R"("world")"},
    };
    for (const AfterCollection& c : cases) {
        run(c.setup);
        settle();
        EXPECT_EQ(json(c.check), c.expected) << c.name;
    }
    // The leaves of the fourth and fifth cases: their objects came back after the top was let go.
    settle();
    EXPECT_EQ(
        json("return [leaf, low].map(n => [n.getParent().name, n.getParent().getParent().name])"),
        R"([["mid","top"],["mid","top"]])");
}

// Where a node is no longer attached, it names no scene it is not in, and reads null once the
// scene went; nothing it read was freed memory.
TEST_F(SceneNodeBackLinkTest, ANodeOutsideAScenePartsFromIt) {
    const AfterCollection cases[] = {
        {"moved under a plain node", R"(
            var n = new jsb.Node('n');
            (function () {
                const s = new jsb.Scene('world'); s.addChild(n);
                const kid = new jsb.Node('kid'); n.addChild(kid);
                n.setParent(new jsb.Node('plain'));
            })();)",
         "return [n.getParent().name, n.getScene(), n.getChildByName('kid').getScene()]",
         R"(["plain",null,null])"},
        {"a copy", R"(
            var copy;
            (function () {
                const s = new jsb.Scene('world'); const n = new jsb.Node('n');
                s.addChild(n); n.addChild(new jsb.Node('kid'));
                copy = jsb.Node.instantiate(n, false);
            })();)",
         "return [copy.name, copy.getParent(), copy.getScene(),"
         " copy.getChildByName('kid').getScene()]",
         R"(["n",null,null,null])"},
        {"taken out of its scene", R"(
            var out = new jsb.Node('out');
            (function () { const s = new jsb.Scene('world'); s.addChild(out); out.removeFromParent(); })();)",
         "return [out.getParent(), out.getScene()]", "[null,null]"},
        {"its scene's list replaced", R"(
            var dropped = new jsb.Node('dropped');
            (function () { const s = new jsb.Scene('world'); s.addChild(dropped); s._setChildren([]); })();)",
         "return [dropped.getParent(), dropped.getScene()]", "[null,null]"},
    };
    for (const AfterCollection& c : cases) {
        run(c.setup);
        settle();
        EXPECT_EQ(json(c.check), c.expected) << c.name;
    }
}

// A scene or a parent that is destroyed is gone for every node below it, however long the
// script keeps those nodes; the nodes below the next level keep their own parent.
TEST_F(SceneNodeBackLinkTest, WhatIsDestroyedReadsNullFromBelow) {
    run(R"(
        var s = new jsb.Scene('world'); var p = new jsb.Node('p'); var c = new jsb.Node('c');
        var g = new jsb.Node('g'); s.addChild(p); p.addChild(c); c.addChild(g);
        var q = new jsb.Node('q'); var k = new jsb.Node('k'); s.addChild(q); q.addChild(k);
        var before = [c.getScene() === s, k.getScene() === s];
        s._destroy();
        q._destroy();)");
    auto* scene = native<ks::Scene>("s");
    ASSERT_NE(scene, nullptr);
    settle();
    EXPECT_EQ(json("return before"), "[true,true]");
    EXPECT_EQ(json("return [s.isValid, p.getParent(), p.getScene(), c.getParent().name,"
                   " c.getScene(), g.getParent().name, g.getScene(), g.getPathInHierarchy()]"),
              R"([false,null,null,"p",null,"c",null,"c/g"])");
    EXPECT_EQ(json("return [q.isValid, k.getParent(), k.getScene()]"), "[false,null,null]");
    // A node taken from the destroyed scene joins another one as any node would.
    EXPECT_EQ(json("const t = new jsb.Scene('next'); t.addChild(p);"
                   "return [p.getScene().name, g.getScene().name]"),
              R"(["next","next"])");
    run("s = null; q = null;");
    settle();
    EXPECT_EQ(json("return [p.getParent().name, k.getParent()]"), R"(["next",null])");
}

// The keeps are between script objects: a tree the script dropped as a whole goes, whichever
// node it held last, and what it kept alone lives on.
TEST_F(SceneNodeBackLinkTest, ATreeDroppedWholeIsCollected) {
    run(R"(
        var last = new jsb.Node('last');
        (function () {
            const s = new jsb.Scene('world'); const p = new jsb.Node('p');
            s.addChild(p); p.addChild(last); p.addChild(new jsb.Node('sibling'));
            globalThis.scene = s; globalThis.parent = p;
        })();)");
    ks::WeakLink<ks::Node> scene;
    ks::WeakLink<ks::Node> parent;
    ks::WeakLink<ks::Node> last;
    scene = native<ks::Scene>("scene");
    parent = native<ks::Node>("parent");
    last = native<ks::Node>("last");
    ASSERT_TRUE(scene && parent && last);
    run("delete globalThis.scene; delete globalThis.parent;");
    settle();
    EXPECT_TRUE(scene && parent && last); // the kept leaf keeps its chain
    run("last = null;");
    settle();
    EXPECT_EQ(scene.get(), nullptr);
    EXPECT_EQ(parent.get(), nullptr);
    EXPECT_EQ(last.get(), nullptr);

    // A node kept after it left the tree keeps none of it.
    run(R"(
        var left = new jsb.Node('left');
        (function () {
            const s = new jsb.Scene('world'); s.addChild(left); left.setParent(null);
            globalThis.scene = s;
        })();)");
    scene = native<ks::Scene>("scene");
    run("delete globalThis.scene;");
    settle();
    EXPECT_EQ(scene.get(), nullptr);
    EXPECT_EQ(json("return [left.getParent(), left.getScene()]"), "[null,null]");
}

// The render scene a kept node's scene owns is still the one the render root draws.
TEST_F(SceneNodeBackLinkTest, AKeptCameraNodeStillReachesItsRenderScene) {
    run(R"(
        var eye = new jsb.Node('eye');
        (function () { const s = new jsb.Scene('world'); s.addChild(eye); })();)");
    settle();
    auto* eye = native<ks::Node>("eye");
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(eye->getScene(), nullptr);
    ks::scene::RenderScene* renderScene = eye->getScene()->getRenderScene();
    ASSERT_NE(renderScene, nullptr);
    bool listed = false;
    for (const auto& scene : root->getScenes()) listed = listed || scene.get() == renderScene;
    EXPECT_TRUE(listed);
}

} // namespace scene_node_back_link_test
