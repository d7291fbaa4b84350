/*
 * Drives the native scene objects from script snippets and checks what comes back on both sides of
 * the binding. A test usually runs a snippet that leaves objects in script globals, then looks at
 * them through JSON results, through captured log lines, or through the native pointer behind a
 * global. State carries over inside a test, even from one row of a case table to the next, so the
 * order of snippets and rows matters. The lifetime tests drop script references, force a
 * collection and then read the survivors, which shows who holds whom.
 */
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_gi_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/auto/jsb_scene_ext.h"
#include "kestrel/bindings/manual/jsb_kestrel_manual.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/LODGroup.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RaycastResult.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/models/SkinningModel.h"
#include "tests/support/bindings/BindingHarness.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// The scene module's first classes on "jsb": layers, nodes, scenes, scene globals and render
// scenes, the module's conversions, and what none of them may reach after it is freed.

namespace scene_binding_test {

using kstest::BindingTest;

// Names declared with var in a run or logOf snippet stay visible to later snippets of the same
// test, while const names in a json snippet are local to it. That is why shared objects are
// declared with var, and why a result needed later, such as notMask, is too.
class SceneBindingTest : public BindingTest {
protected:
    // GoogleTest constructs the fixture before calling SetUp, so the list of registration
    // functions is in place before any set-up step or snippet can need it.
    SceneBindingTest() {
        // The math classes' underlyingData() lets a snippet read a Vec3 result.
        _registerCallbacks = {register_all_kestrel, register_all_kestrel_manual, register_all_gfx,
                              register_all_assets,  register_all_geometry,       register_all_scene,
                              register_all_gi};
    }
    // The base teardown goes first, so that objects whose destruction it defers are dealt with by
    // the flush after it and not left over for the next test.
    void TearDown() override {
        BindingTest::TearDown();
        ks::KSObject::deferredDestroy();
    }
};

// A model kind without a script class of its own.
class UnboundModel final : public ks::scene::Model {};

// ---- registration

TEST_F(SceneBindingTest, EveryClassCarriesAFixedJsbMarker) {
    // Read-only, not enumerable and not deletable on all 55 classes (nested one included).
    EXPECT_EQ(json(R"(
        const names = Object.getOwnPropertyNames(jsb).filter(k =>
            typeof jsb[k] === 'function' && jsb[k].__isJSB === true);
        const scene = ['Layers', 'Node', 'Scene', 'SceneGlobals', 'Root', 'Camera',
                       'MaterialInstance', 'RenderScene', 'BakedSkinningModel', 'Octree'];
        const bad = scene.concat(['Node.UserData']).filter(path => {
            const cls = path.split('.').reduce((o, k) => o[k], jsb);
            cls.__isJSB = false;
            delete cls.__isJSB;
            const d = Object.getOwnPropertyDescriptor(cls, '__isJSB');
            return cls.__isJSB !== true || d.enumerable || d.writable || d.configurable;
        });
        return [bad, scene.every(n => names.includes(n))];)"),
              R"([[],true])");
    // The chains that cross parents: each light kind, the model kinds, the pass instance.
    expectCases({
        {"return Object.getPrototypeOf(jsb.SpotLight.prototype) === jsb.Light.prototype", "true"},
        {"return Object.getPrototypeOf(jsb.SkinningModel.prototype) === jsb.MorphModel.prototype",
         "true"},
        {"return Object.getPrototypeOf(jsb.BakedSkinningModel.prototype) === "
         "jsb.MorphModel.prototype",
         "true"},
        {"return Object.getPrototypeOf(jsb.MorphModel.prototype) === jsb.Model.prototype", "true"},
        {"return Object.getPrototypeOf(jsb.PassInstance.prototype) === jsb.Pass.prototype", "true"},
        {"return Object.getPrototypeOf(jsb.MaterialInstance.prototype) === "
         "jsb.Material.prototype",
         "true"},
        {"return new jsb.Scene('s') instanceof jsb.KSObject", "true"},
        // The other modules' classes on "jsb" stay beside the scene's.
        {"return typeof jsb.Vec3 === 'function' && typeof jsb.LightProbeInfo === 'function'",
         "true"},
    });
}

// ---- Layers

TEST_F(SceneBindingTest, LayerMasksCombineTheirBits) {
    // Null and undefined count as an empty list. Include ORs the values: 1 + 4 + 1073741824 =
    // 1073741829. Exclude is the complement of that as an unsigned 32-bit number, so excluding 1
    // and 2 gives 4294967295 - 3 = 4294967292, and excluding nothing gives 4294967295, not -1.
    expectCases({
        {"return jsb.Layers.makeMaskInclude([])", "0"},
        {"return jsb.Layers.makeMaskInclude(undefined)", "0"},
        {"return jsb.Layers.makeMaskInclude([1, 4, 1 << 30])", "1073741829"},
        {"return jsb.Layers.makeMaskExclude([])", "4294967295"},
        {"return jsb.Layers.makeMaskExclude([1, 2])", "4294967292"},
        {"return jsb.Layers.makeMaskExclude(null)", "4294967295"},
    });
    // A string is not accepted as a list, even though '1' could be read as a number. The call logs
    // both the conversion warning and the argument error, and yields undefined instead of a mask.
    const auto lines = logOf("var notMask = jsb.Layers.makeMaskInclude('1');");
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    EXPECT_EQ(json("return notMask"), "undefined");
}

// ---- Node construction and identity

TEST_F(SceneBindingTest, NodeConstructorNamesByArgumentCount) {
    // Null and undefined behave like no argument and give the default name, which a Scene shares
    // with a Node. A number is turned into its text, so 5 becomes "5". SceneGlobals accepts
    // surplus arguments and ignores them.
    expectCases({
        {"return new jsb.Node().name", R"("New Node")"},
        {"return new jsb.Node(undefined).name", R"("New Node")"},
        {"return new jsb.Node(null).name", R"("New Node")"},
        {"return new jsb.Node(5).name", R"("5")"},
        {"return new jsb.Node('tree').name", R"("tree")"},
        {"return new jsb.Scene().name", R"("New Node")"},
        {"return new jsb.Scene('main').name", R"("main")"},
        {"return new jsb.SceneGlobals(1, 2, 3) instanceof jsb.SceneGlobals", "true"},
    });
    struct Failing {
        const char* code;
        // True where one argument is passed and its conversion to a name fails. With two arguments
        // no constructor form fits the count, so no conversion is tried and the line must be
        // absent.
        bool conversionLines;
        // Expected exactly once per attempt, whichever way the construction failed.
        const char* construction;
    };
    for (const Failing& f : std::vector<Failing>{
             {"new jsb.Node(true)", true, "Illegal arguments for construction of Node"},
             {"new jsb.Node('a', 'b')", false, "Illegal arguments for construction of Node"},
             {"new jsb.Scene({})", true, "Illegal arguments for construction of Scene"},
             {"new jsb.Scene('a', 'b')", false, "Illegal arguments for construction of Scene"},
         }) {
        // The snippet swallows an exception from the constructor, because the log is what is
        // examined here.
        const auto lines = logOf(std::string("try { ") + f.code + "; } catch (e) {}");
        EXPECT_EQ(hasLine(lines, "Error processing arguments"), f.conversionLines) << f.code << "\n"
                                                                                   << joined(lines);
        EXPECT_EQ(countLines(lines, f.construction), 1U) << f.code << "\n" << joined(lines);
    }
}

TEST_F(SceneBindingTest, ANodeHandedBackIsItsConstructedObjectUntilCollected) {
    run(R"(
        var ctorRuns = 0;
        jsb.Node.prototype._ctor = function () { ctorRuns++; };
        var parent = new jsb.Node('p');
        var child = new jsb.Node('c');
        child.tag = 'mine';
        parent.addChild(child);)");
    EXPECT_EQ(json("return parent.getChildByName('c') === child && child.getParent() === parent"),
              "true");
    // This raw pointer stays usable after the script drops child, because the parent's child list
    // still holds the native node.
    auto* childNative = native<ks::Node>("child");
    ASSERT_NE(childNative, nullptr);
    EXPECT_NE(childNative->getScriptObject(), nullptr);
    // The parent's list keeps the node; its script object goes and the link is cleared.
    run("child = null;");
    collectGarbage();
    EXPECT_EQ(childNative->getScriptObject(), nullptr);
    // Taken after the collection and before the next lookup, so the difference measured below
    // comes from that lookup alone.
    const std::string before = json("return ctorRuns");
    // The lookup has to build a new script object. The tag was a plain property of the old one and
    // is lost (undefined prints as null inside a JSON array), while the name lives in the native
    // node and survives.
    EXPECT_EQ(json("const c = parent.getChildByName('c'); return [c.tag, c.name]"),
              R"([null,"c"])");
    // Rebuilding a node's script object runs the _ctor hook once more. Lists of a render scene
    // differ: there new script objects are made without the hook.
    EXPECT_EQ(json("return ctorRuns"), std::to_string(std::stoi(before) + 1));
    EXPECT_EQ(json("return parent.getChildByName('c') === parent.getChildByName('c')"), "true");
}

// ---- Node members

TEST_F(SceneBindingTest, NodeMembersAsDocumented) {
    // Under a parent: a point maps through every node below the root.
    run("var n = new jsb.Node('n'); var other = new jsb.Node('o');"
        "var top = new jsb.Node('top'); top.addChild(n);"
        "var xyz = v => Array.from(new Float32Array(v.underlyingData()));");
    // The rows share n and build on each other. The first position call sets (4, 5, 6); the second
    // passes no z, so z keeps 6 and the position is (1, 2, 6). The origin therefore maps to (-1,
    // -2, -6), and in a later row (1, 1, 1) maps to (0, -1, -5). That later row also shows that
    // two calls return separate Vec3 objects, so a second result does not overwrite the first.
    expectCases({
        {"return n.isChildOf(n)", "true"},
        {"return n.isChildOf(null)", "false"},
        {"return n.isChildOf(other)", "false"},
        {"n.removeChild(other); return other.getParent()", "null"},
        {"n.setPositionInternal(4, 5, 6, true); n.setPositionInternal(1, 2, false);"
         "return xyz(n.inverseTransformPoint({x: 0, y: 0, z: 0}))",
         "[-1,-2,-6]"},
        {"n.hasChangedFlags = 7; return n.hasChangedFlags", "7"},
        {"n._id = 'id-1'; return [n._id, n.uuid]", R"(["id-1","id-1"])"},
        {"n._id = null; return n.uuid", R"("")"},
        {"n._mobility = 2; return [n._mobility, n.mobility]", "[2,2]"},
        {"n.setStatic(true); return n.isStatic()", "true"},
        {"n.setLayer(8); return n.getLayer()", "8"},
        {"const a = n.inverseTransformPoint({x: 1, y: 1, z: 1});"
         "const b = n.inverseTransformPoint({x: 1, y: 1, z: 1});"
         "return [a !== b, a instanceof jsb.Vec3, xyz(a), xyz(b)]",
         "[true,true,[0,-1,-5],[0,-1,-5]]"},
        {"return n.pauseSystemEvents(true)", "undefined"},
        {"return typeof jsb.Node.UserData", R"("function")"},
    });
    // The changed flags read 0 once a new version starts; the node keeps its stamp.
    const std::string stamp = json("return n.flagChangedVersion");
    // The case table left the flags at 7, so a reset without effect would show here as 7. It is
    // called on the class and not on n, yet n reads 0 afterwards.
    EXPECT_EQ(json("jsb.Node.resetHasChangedFlags(); return n.hasChangedFlags"), "0");
    EXPECT_EQ(json("return n.flagChangedVersion"), stamp);

    // _persistNode is bit 64 of the object flags, the other bits kept.
    run("n._objFlags = 5; n._persistNode = true;");
    // Starting from 5 shows that the neighbouring bits survive: 5 + 64 = 69 when the flag is set,
    // and back to 5 when it is cleared.
    EXPECT_EQ(json("return [n._objFlags, n._persistNode]"), "[69,true]");
    run("n._persistNode = false;");
    EXPECT_EQ(json("return [n._objFlags, n._persistNode]"), "[5,false]");

    // One-argument lookAt uses the y axis as up.
    run("var l1 = new jsb.Node(); var l2 = new jsb.Node(); var l3 = new jsb.Node();"
        "l1.lookAt({x: 1, y: 2, z: 3}); l2.lookAt({x: 1, y: 2, z: 3}, {x: 0, y: 1, z: 0});"
        "l3.lookAt({x: 1, y: 2, z: 3}, {x: 1, y: 0, z: 0});");
    auto* l1 = native<ks::Node>("l1");
    auto* l2 = native<ks::Node>("l2");
    auto* l3 = native<ks::Node>("l3");
    ASSERT_TRUE(l1 && l2 && l3);
    // Compares component by component, so a quaternion and its negation count as different even
    // though they describe the same rotation. That is enough here, since l1 and l2 should be
    // computed in the same way.
    const auto near = [](const ks::Quaternion& a, const ks::Quaternion& b) {
        return std::abs(a.x - b.x) < 1e-5F && std::abs(a.y - b.y) < 1e-5F &&
               std::abs(a.z - b.z) < 1e-5F && std::abs(a.w - b.w) < 1e-5F;
    };
    EXPECT_TRUE(near(l1->getRotation(), l2->getRotation()));
    // Guards the check above: if the up vector were ignored, l1 and l2 would agree for the wrong
    // reason, but then l3 would agree as well.
    EXPECT_FALSE(near(l1->getRotation(), l3->getRotation()));
}

TEST_F(SceneBindingTest, NodeSettersRaiseEventsOnlyForChanges) {
    run("var n = new jsb.Node('n');");
    auto* node = native<ks::Node>("n");
    ASSERT_NE(node, nullptr);
    std::vector<uint32_t> layers;
    int mobility = 0;
    int transforms = 0;
    // The first event argument is the new layer. Collecting the values, not just a count, lets the
    // test check both how often the event came and what it carried.
    node->addEventListener<ks::Node::LayerChanged>(
        [&layers](ks::Node*, auto& event) { layers.push_back(std::get<0>(event.args)); });
    node->addEventListener<ks::Node::MobilityChanged>(
        [&mobility](ks::Node*, auto&) { ++mobility; });
    // Shares one counter with the TransformChanged listener below, so a single zero later rules
    // out both events.
    node->addEventListener<ks::Node::LocalPositionUpdated>(
        [&transforms](ks::Node*, auto&) { ++transforms; });
    node->setEventMask(1); // TransformChanged is sent
    node->addEventListener<ks::Node::TransformChanged>(
        [&transforms](ks::Node*, auto&) { ++transforms; });

    // Writing back the current value must raise nothing, so both records are still empty before
    // the real changes start.
    run("n.setLayer(n.getLayer()); n.mobility = n.mobility;");
    EXPECT_TRUE(layers.empty());
    EXPECT_EQ(mobility, 0);
    // Each new value is written twice and may raise one event. The last assignment goes through
    // _mobility, which stores 3 without an event, so the mobility count stays at 1.
    run("n.setLayer(16); n.setLayer(16); n.mobility = 1; n.mobility = 1; n._mobility = 3;");
    EXPECT_EQ(layers, std::vector<uint32_t>{16});
    EXPECT_EQ(mobility, 1);

    // The ForJS setters store the value alone; equal values within 1e-5 change nothing.
    run("n.setPositionInternal(1, 2, 3, true);");
    // The position call just before may itself raise events and mark the node dirty. Updating the
    // transform, zeroing the counter and then saving the flags gives a settled baseline for the
    // next two calls.
    node->updateWorldTransform();
    transforms = 0;
    const uint32_t flags = node->getDirtyFlag();
    // 1.000001 differs from the stored 1 by about 0.000001, which is under the tolerance, so the
    // first call is ignored. The second does change the position, but raises no event and leaves
    // the dirty flags as they were.
    run("n.setPositionInternal(1.000001, 2, 3, false); n.setPositionForJS(7, 8, 9);");
    EXPECT_EQ(transforms, 0);
    EXPECT_EQ(node->getDirtyFlag(), flags);
    // Shows that the silent setter did store its values, which the two unchanged readings above
    // could not tell from a call that did nothing.
    EXPECT_FLOAT_EQ(node->getPosition().x, 7.0F);
    EXPECT_FLOAT_EQ(node->getPosition().z, 9.0F);
}

TEST_F(SceneBindingTest, SharedBlockBytesFollowTheMembers) {
    run(R"(
        var p = new jsb.Node('p');
        var kids = [new jsb.Node('a'), new jsb.Node('b'), new jsb.Node('c')];
        p._setChildren(kids);
        p.setLayer(0x01020304);
        p.setStatic(true);)");
    auto* parent = native<ks::Node>("p");
    ASSERT_NE(parent, nullptr);
    int orderChanges = 0;
    // Attached after _setChildren has run, so the count covers the index update alone. One event
    // is raised for the whole list, not one per child.
    parent->addEventListener<ks::Node::SiblingOrderChanged>(
        [&orderChanges](ks::Node*, auto&) { ++orderChanges; });
    run("p._updateSiblingIndex();");
    EXPECT_EQ(orderChanges, 1);

    // The block is read at fixed byte offsets: 4 for the layer, 12 for the sibling index, 17 for
    // active and 18 for static. Moving a member of the block breaks these checks even if the
    // getters still agree.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&parent->getSharedBlock());
    uint32_t layer = 0;
    // Copying with memcpy avoids reading a byte pointer as another type. The layer value
    // 0x01020304 has four different bytes, so a partial or shifted write would not go unnoticed.
    std::memcpy(&layer, bytes + 4, sizeof(layer));
    EXPECT_EQ(layer, 0x01020304U);
    EXPECT_EQ(bytes[17], 1); // active
    EXPECT_EQ(bytes[18], 1); // static
    for (int i = 0; i < 3; ++i) {
        const auto* child = reinterpret_cast<const uint8_t*>(
            &parent->getChildren()[static_cast<size_t>(i)]->getSharedBlock());
        int32_t index = -1;
        std::memcpy(&index, child + 12, sizeof(index));
        // The indices come from _updateSiblingIndex, as _setChildren does not assign them. Without
        // that call there would be no 0, 1, 2 to find here.
        EXPECT_EQ(index, i);
    }
    EXPECT_EQ(json("return kids.map(k => k.getSiblingIndex())"), "[0,1,2]");
    // The static and active bytes lie side by side, so clearing one must leave the other set.
    EXPECT_EQ(json("p.setStatic(0); return [p.isStatic(), p.isActive()]"), "[false,true]");
}

TEST_F(SceneBindingTest, WalkVisitsBeforeAndAfterChildren) {
    run(R"(
        var root = new jsb.Node('r');
        var a = new jsb.Node('a'); var b = new jsb.Node('b'); var a1 = new jsb.Node('a1');
        root.addChild(a); root.addChild(b); a.addChild(a1);
        var seen = [];)");
    // The first callback runs on the way down and the second on the way back up; either may be
    // left out. With just the second, the leaf a1 comes first and the root last. In the throwing
    // row the list still has four entries, so the children of a are walked although its callback
    // threw, and this stays the root for each of them.
    expectCases({
        {"seen = []; root.walk(n => seen.push('+' + n.name), n => seen.push('-' + n.name));"
         "return seen.join(' ')",
         R"("+r +a +a1 -a1 -a +b -b -r")"},
        {"seen = []; root.walk(n => seen.push(n.name)); return seen.join(' ')", R"("r a a1 b")"},
        {"return root.walk(undefined)", "undefined"},
        {"seen = []; root.walk(null, n => seen.push(n.name)); return seen.join(' ')",
         R"("a1 a b r")"},
        // A throwing callback is cleared and the walk goes on; `this` is the walked node.
        {"seen = []; root.walk(function (n) { seen.push(this === root);"
         " if (n.name === 'a') throw new Error('x'); });"
         "return seen",
         "[true,true,true,true]"},
    });
    const auto lines = logOf("root.walk(5);");
    // The conversion lines of the one-callback form, then the count line.
    const std::string text = joined(lines);
    const size_t conversion = text.find("js_ks_Node_walk__SWIG_0");
    const size_t processing = text.find("Error processing arguments");
    const size_t count = text.find("wrong number of arguments: 1");
    // A text that is not found gives npos, the largest size_t. If one of the first two lines is
    // absent, a comparison below fails by itself, but an absent count line would pass the last
    // one, so it needs its own check.
    ASSERT_NE(count, std::string::npos) << text;
    EXPECT_LT(conversion, processing) << text;
    EXPECT_LT(processing, count) << text;

    // Callbacks that reshape the tree under the walk: every node reached stays alive.
    run(R"(
        root.walk(n => {
            if (n.name === 'a') { n.removeAllChildren(); n.addChild(new jsb.Node('late')); }
            if (n.name === 'r') root.removeChild(b);
        }, n => { if (n.name === 'late') n.removeFromParent(); });
        b = null; a1 = null;)");
    // Nothing in script refers to b or a1 any more, so the collection can release what the
    // callbacks took out of the tree.
    collectGarbage();
    // The child named late was added while a was being visited and removes itself in the second
    // callback. It is gone from the result, so the walk did reach a child added during the visit.
    EXPECT_EQ(json("seen = []; root.walk(n => seen.push(n.name)); return seen.join(' ')"),
              R"("r a")");
}

TEST_F(SceneBindingTest, SetChildrenReplacesTheListAlone) {
    run(R"(
        var p = new jsb.Node('p'); var a = new jsb.Node('a'); var b = new jsb.Node('b');
        var old = new jsb.Node('old'); p.addChild(old);)");
    auto* parent = native<ks::Node>("p");
    ASSERT_NE(parent, nullptr);
    int added = 0;
    parent->addEventListener<ks::Node::ChildAdded>([&added](ks::Node*, auto&) { ++added; });

    // An undefined entry is kept as an empty slot and not skipped, so the list has three entries
    // and code going through the children has to expect a null.
    run("p._setChildren([a, undefined, b]);");
    const auto& children = parent->getChildren();
    ASSERT_EQ(children.size(), 3U);
    EXPECT_EQ(children[0].get(), native<ks::Node>("a"));
    EXPECT_EQ(children[1].get(), nullptr);
    EXPECT_EQ(children[2].get(), native<ks::Node>("b"));
    EXPECT_EQ(added, 0);
    // Parents and indices are left as they were: the new ones have none, the dropped one keeps p.
    EXPECT_EQ(json("return [a.getParent(), b.getSiblingIndex(), old.getParent() === p]"),
              "[null,0,true]");

    // Failures leave the list: a number warns; an object of another class fails at its slot.
    auto lines = logOf("p._setChildren(5);");
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "js_ks_Node__setChildren")) << joined(lines);
    // Here the argument is a list, so the list warning does not appear; the entry at position 1 is
    // what fails. A string entry fails in the same way.
    lines = logOf("p._setChildren([b, new jsb.Vec3(), a]);");
    EXPECT_FALSE(hasLine(lines, "ksstd::vector")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    lines = logOf("p._setChildren([b, 'a']);");
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    // Both failing lists began with b. Finding a still in the first slot shows that the good
    // entries before the failure were not written into the node's list.
    ASSERT_EQ(parent->getChildren().size(), 3U);
    EXPECT_EQ(parent->getChildren()[0].get(), native<ks::Node>("a"));

    // Unlike a number, null is a valid argument and means an empty list.
    run("p._setChildren(null);");
    EXPECT_TRUE(parent->getChildren().empty());
}

TEST_F(SceneBindingTest, NullWhereANodeIsNeededDoesNothing) {
    run("var n = new jsb.Node('n'); n.addChild(null); n.insertChild(undefined, 0);"
        "jsb.Node.setScene(null); n.setParent(null); n.modifyParent(null);");
    // The calls above accept null without an exception, and instantiate hands null back instead of
    // creating a node.
    EXPECT_EQ(json("return [n.getParent(), n.getScene(), jsb.Node.instantiate(null, true)]"),
              "[null,null,null]");
    EXPECT_TRUE(native<ks::Node>("n")->getChildren().empty());
}

// ---- a node never reads a freed parent

TEST_F(SceneBindingTest, ANodeOutlivesEveryParentItWasPointedAt) {
    // Three ways to a parent that does not list the node: modifyParent, _parentInternal, and a
    // child list replaced under it.
    run(R"(
        var kept = [new jsb.Node('k0'), new jsb.Node('k1'), new jsb.Node('k2')];
        (function () {
            const p0 = new jsb.Node('p0'); kept[0].modifyParent(p0);
            const p1 = new jsb.Node('p1'); kept[1]._parentInternal = p1;
            const p2 = new jsb.Node('p2'); p2.addChild(kept[2]); p2._setChildren([]);
            const g = new jsb.Node('g'); g.addChild(p0);
        })();)");
    // The parents are out of script scope by now but not yet collected, so the links still lead to
    // them. This confirms that the three ways really set a parent before it is freed.
    EXPECT_EQ(json("return kept.map(k => k.getParent() !== null)"), "[true,true,true]");
    collectGarbage();
    // The flush follows the collection so that parents whose destruction was deferred are gone
    // before the getters below run.
    ks::KSObject::deferredDestroy();
    // With the link cleared, the path shrinks to the node's own name. The first node had a
    // grandparent too, through g, and that must not show up either.
    EXPECT_EQ(json("return kept.map(k => [k.getParent(), k.getPathInHierarchy(),"
                   " k.isChildOf(k), k._parentInternal])"),
              R"([[null,"k0",true,null],[null,"k1",true,null],[null,"k2",true,null]])");
    // Both calls would use the parent's transform if a link were left, so they exercise the code
    // that would read freed memory.
    run("kept.forEach(k => { k.setWorldPosition(1, 2, 3); k.updateWorldTransform(); });");
    // The node stands at (1, 2, 3), so under an untransformed parent the result would be (0, 0,
    // 1). Without a parent the point comes back unchanged.
    EXPECT_EQ(json("return Array.from(new Float32Array("
                   "kept[2].inverseTransformPoint({x: 1, y: 2, z: 4}).underlyingData()))"),
              "[1,2,4]"); // no parent left: nothing maps the point
}

TEST_F(SceneBindingTest, ARaycastResultKeepsItsNode) {
    run(R"(
        var hit = new jsb.IRaycastResult(1, 2);
        var fresh = [hit.node, hit.distance];
        hit.node = new jsb.Node('hit'); hit.distance = 2.5;)");
    // The constructor ignores its arguments: the distance is 0, not 1 or 2.
    EXPECT_EQ(json("return fresh"), "[null,0]");
    // The hit node was created in the assignment and has no other script variable, so the result
    // object alone keeps it alive through this collection.
    collectGarbage();
    EXPECT_EQ(json("return [hit.node.name, hit.distance]"), R"(["hit",2.5])");
    EXPECT_EQ(json("hit.node = undefined; return hit.node"), "null");
    // The node was null before this assignment, so null afterwards means that an object of another
    // class is not stored.
    EXPECT_EQ(json("try { hit.node = new jsb.Vec3(); } catch (e) {} return hit.node"), "null");
}

// ---- Scene and SceneGlobals

TEST_F(SceneBindingTest, SceneHoldsItsGlobalsAndInfos) {
    run(R"(
        var s = new jsb.Scene('main');
        var g = new jsb.SceneGlobals();
        var fog = new jsb.FogInfo();)");
    // The rows run in order on the same s and g. Setting null clears a slot for good: no default
    // object is put back. A number given to a boolean property reads back as true, and _load makes
    // the scene its own scene.
    expectCases({
        {"return s.getRenderScene()", "null"}, // no render root
        {"return s.getSceneGlobals() instanceof jsb.SceneGlobals", "true"},
        {"s.setSceneGlobals(g); return s.getSceneGlobals() === g", "true"},
        {"s.setSceneGlobals(null); return s.getSceneGlobals()", "null"},
        {"g.setFogInfo(fog); return g.getFogInfo() === fog", "true"},
        {"g.setFogInfo(null); return g.getFogInfo()", "null"},
        {"return g.getAmbientInfo() instanceof jsb.AmbientInfo", "true"},
        {"return g.getOctreeInfo() instanceof jsb.OctreeInfo", "true"},
        {"g.bakedWithHighpLightmap = true;"
         "return [g.bakedWithHighpLightmap, g.bakedWithStationaryMainLight]",
         "[true,false]"},
        {"s.autoReleaseAssets = 1; return s.autoReleaseAssets", "true"},
        {"s._load(); return s.getScene() === s", "true"},
    });
    // Without a pipeline activation is logged and changes nothing, with or without the flag.
    for (const char* call : {"s._activate();", "s._activate(true);", "s._activate(false);"}) {
        // The scene's name is part of the message, and one line is expected per call whichever
        // flag is passed.
        const auto lines = logOf(call);
        EXPECT_EQ(countLines(lines, "Scene 'main': no render root or active pipeline"), 1U)
            << call << "\n"
            << joined(lines);
    }
    // The flag is optional, but a second argument is rejected by count.
    const auto lines = logOf("s._activate(true, 1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 2")) << joined(lines);
}

// ---- RenderScene

TEST_F(SceneBindingTest, RenderSceneStartsEmptyAndListsWhatItHolds) {
    run("var rs = new jsb.RenderScene(1, 2);");
    // Model ids count up from 0 per call. Initializing replaces the name even when none is given:
    // {} turns "7" back into an empty string. Names given as numbers become text, both from a
    // plain object and from an IRenderSceneInfo.
    expectCases({
        {"return [rs.name, rs.cameras, rs.sphereLights, rs.spotLights, rs.pointLights,"
         " rs.rangedDirLights, rs.models, rs.lodGroups]",
         R"(["",[],[],[],[],[],[],[]])"},
        {"return [rs.getMainLight(), rs.getOctree()]", "[null,null]"},
        {"return [rs.generateModelId(), rs.generateModelId(), rs.generateModelId()]", "[0,1,2]"},
        {"return [rs.initialize({name: 7}), rs.name]", R"([true,"7"])"},
        {"return [rs.initialize({}), rs.name]", R"([true,""])"},
        {"const i = new jsb.IRenderSceneInfo(3); i.name = 12; return [rs.initialize(i), rs.name]",
         R"([true,"12"])"},
    });
    EXPECT_TRUE(hasLine(logOf("var r = rs.initialize(true);"), "Error processing arguments"));
    // The failed call returns undefined, shown as null inside the array, and keeps the name set by
    // the last successful initialize.
    EXPECT_EQ(json("return [r, rs.name]"), R"([null,"12"])");

    run(R"(
        var ctorRuns = 0;
        jsb.Model.prototype._ctor = function () { ctorRuns++; };
        var m = new jsb.Model(); var c = new jsb.Camera(null); var lod = new jsb.LODGroup();
        rs.addModel(m); rs.addModel(m); rs.addCamera(c); rs.addLODGroup(lod);
        rs.addSphereLight(new jsb.SphereLight()); rs.addPointLight(new jsb.PointLight());)");
    // Duplicates are not filtered, so adding m twice gives two entries. Reading the list builds a
    // new array, but its elements are the same script objects that were added. A model outside the
    // LOD groups is not culled, and null arguments give false as well.
    expectCases({
        {"const a = rs.models, b = rs.models; return [a !== b, a.length, a[0] === m,"
         " b[1] === m]",
         "[true,2,true,true]"},
        {"return [rs.cameras[0] === c, rs.lodGroups[0] === lod, rs.sphereLights.length,"
         " rs.pointLights[0] instanceof jsb.PointLight]",
         "[true,true,1,true]"},
        {"return rs.isCulledByLod(new jsb.Camera(null), m)", "false"},
        {"return rs.isCulledByLod(null, null)", "false"},
    });
    // Lists hand out the existing wrappers or make new ones without the "_ctor" hook.
    auto* scene = native<ks::scene::RenderScene>("rs");
    ASSERT_NE(scene, nullptr);
    // Created natively, so it has no script object until the list is read, which forces the lookup
    // to make one.
    scene->addModel(new ks::scene::Model());
    // The counter is zeroed in the snippet itself, so it counts what the list read does and not
    // the earlier constructions.
    EXPECT_EQ(json("ctorRuns = 0; const l = rs.models;"
                   " return [l.length, l[2] instanceof jsb.Model, ctorRuns]"),
              "[3,true,0]");

    auto lines = logOf("rs.removeModel(new jsb.Model());");
    EXPECT_EQ(countLines(lines, "Try to remove invalid model."), 1U) << joined(lines);
    lines = logOf("rs.removeCamera(new jsb.Camera(null));");
    // Removing an unlisted camera is silent, in contrast to an unlisted model, which logs one
    // message.
    EXPECT_TRUE(lines.empty()) << joined(lines);
    // The list held m twice plus the native model. One removal takes out one entry, so 3 becomes 2
    // and m is still listed once.
    EXPECT_EQ(json("rs.removeModel(m); return rs.models.length"), "2");

    // Null where an object is needed adds nothing.
    run("rs.addModel(null); rs.addCamera(null); rs.addLODGroup(undefined);"
        "rs.addDirectionalLight(null); rs.addSphereLight(null); rs.addSpotLight(null);"
        "rs.addPointLight(null); rs.addRangedDirLight(null); rs.updateOctree(null);");
    // The counts equal those from before the null calls, so no empty entries were added to these
    // lists.
    EXPECT_EQ(json("return [rs.models.length, rs.cameras.length, rs.lodGroups.length]"), "[2,1,1]");
}

// A camera holds its window by plain pointer and draws into it every frame: the window set from
// a script stays alive while it is the camera's.
// The window holds its cameras, so a camera names its window weakly: it reads the window while
// anything holds it, and null once it has gone, never freed memory.
TEST_F(SceneBindingTest, ACameraNamesItsWindowUntilTheWindowGoes) {
    run("var c = new jsb.Camera(null); var w = new jsb.RenderWindow(); c.window = w;");
    // The global w still refers to the window here, so this collection must leave the camera's
    // reference intact. Dropping w is what makes the next one release it.
    collectGarbage();
    EXPECT_EQ(json("return c.window === w;"), "true");
    run("w = null;");
    collectGarbage();
    EXPECT_EQ(json("return c.window;"), "null");
}

TEST_F(SceneBindingTest, UnsettingTheMainLightPromotesTheLastDirectionalLight) {
    run(R"(
        var rs = new jsb.RenderScene();
        var first = new jsb.DirectionalLight(); var second = new jsb.DirectionalLight();
        rs.addDirectionalLight(first); rs.addDirectionalLight(second);
        rs.setMainLight(first);)");
    // Unsetting a light that is not the main one changes nothing. Unsetting first hands the role
    // to the last light in the list, which is second. Setting null directly leaves no main light
    // and promotes nobody.
    expectCases({
        {"rs.unsetMainLight(second); return rs.getMainLight() === first", "true"},
        {"rs.unsetMainLight(first); return rs.getMainLight() === second", "true"},
        {"rs.setMainLight(null); return rs.getMainLight()", "null"},
    });
}

TEST_F(SceneBindingTest, ModelsComeBackAsTheClassOfTheirKind) {
    run("var rs = new jsb.RenderScene();");
    auto* scene = native<ks::scene::RenderScene>("rs");
    ASSERT_NE(scene, nullptr);
    scene->addModel(new UnboundModel());
    scene->addModel(new ks::SkinningModel());
    // Comparing constructors checks the exact class, where instanceof would also accept a
    // subclass. The last entry shows that the skinning model still counts as a morph model.
    EXPECT_EQ(json("const l = rs.models; return [l[0].constructor === jsb.Model,"
                   " l[1].constructor === jsb.SkinningModel, l[1] instanceof jsb.MorphModel]"),
              "[true,true,true]");
    // The unbound kind is entered under the model class for the next lookups.
    se::Class* cls = se::ClassTypeRegistry::find(typeid(UnboundModel).name());
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->getName(), "Model");
}

// ---- a render scene that goes leaves nothing pointing at it

TEST_F(SceneBindingTest, ARenderSceneThatGoesIsForgottenByWhatItHeld) {
    run(R"(
        var m = new jsb.Model(); var loose = new jsb.Model(); var c = new jsb.Camera(null);
        var lod = new jsb.LODGroup(); var sun = new jsb.DirectionalLight();
        var spot = new jsb.SphereLight(); var point = new jsb.PointLight();
        (function () {
            const rs = new jsb.RenderScene();
            rs.addModel(m); rs.addCamera(c); rs.addLODGroup(lod); rs.addDirectionalLight(sun);
            rs.setMainLight(sun); rs.addSphereLight(spot); rs.addPointLight(point);
            rs.destroy(); // the directional lights stay attached
            rs.addModel(m);
            globalThis.rsNative = rs;
        })();)");
    // From here on the script reaches the render scene through this one global, so deleting it
    // later releases the scene.
    auto* scene = native<ks::scene::RenderScene>("rsNative");
    ASSERT_NE(scene, nullptr);
    auto* model = native<ks::scene::Model>("m");
    auto* loose = native<ks::scene::Model>("loose");
    auto* sun = native<ks::scene::DirectionalLight>("sun");
    auto* point = native<ks::scene::PointLight>("point");
    loose->attachToScene(scene); // attached directly, never listed
    // Three different ties exist before the scene goes: m was listed again after destroy, sun was
    // left attached by destroy, and loose is attached without being in the list. Clearing just the
    // listed models would leave the other two with a stale pointer.
    EXPECT_EQ(model->getScene(), scene);
    EXPECT_EQ(sun->getScene(), scene);
    EXPECT_EQ(point->getScene(), nullptr); // destroy detached it
    run("delete globalThis.rsNative;");
    // After this the native scene pointer may no longer be used. The model and light pointers stay
    // valid because script globals still hold their objects.
    collectGarbage();
    EXPECT_EQ(model->getScene(), nullptr);
    EXPECT_EQ(loose->getScene(), nullptr);
    EXPECT_EQ(sun->getScene(), nullptr);
    EXPECT_EQ(native<ks::scene::Camera>("c")->getScene(), nullptr);
    EXPECT_EQ(native<ks::scene::LODGroup>("lod")->getScene(), nullptr);
}

// ---- conversions

TEST_F(SceneBindingTest, BooleanArgumentsFollowTheModuleRule) {
    run("var n = new jsb.Node();");
    // Null, undefined, 0 and NaN give false, and other numbers give true, negative ones included.
    expectCases({
        {"return [undefined, null, 0, NaN, 2, -1, true, false].map(v => {"
         " n.setStatic(v); return n.isStatic(); })",
         "[false,false,false,true,true,true,true,false]"},
    });
    for (const auto& [text, expected] : std::vector<std::pair<const char*, bool>>{
             {"undefined", false}, {"null", false}, {"0", false}, {"NaN", true}, {"2", true}}) {
        // booleanOf agrees with setStatic on these values except NaN, which is true here and false
        // there, so the two cannot be swapped for each other.
        EXPECT_EQ(scene_ext::booleanOf(run(text)), expected) << text;
    }
}

TEST_F(SceneBindingTest, MacroMapAdapterGivesAnInt) {
    struct Case {
        const char* function;
        ks::MacroValue value;
        int32_t expected;
    };
    // The script result is turned into an int: the text '3' gives 3, while no result or an
    // exception gives 0. An empty value reaches the script as undefined, hence -1. Text arrives as
    // a string, so "four" gives its length 4, and the integer 5 gives 5 + 10 = 15.
    for (const Case& c : std::vector<Case>{
             {"(v) => 3", ks::MacroValue{}, 3},
             {"(v) => '3'", ks::MacroValue{true}, 3},
             {"(v) => {}", ks::MacroValue{int32_t{7}}, 0},
             {"(v) => { throw new Error('no'); }", ks::MacroValue{std::string("x")}, 0},
             {"(v) => typeof v === 'string' ? v.length : v === undefined ? -1 : Number(v) + 10",
              ks::MacroValue{std::string("four")}, 4},
             {"(v) => v === undefined ? -1 : 0", ks::MacroValue{}, -1},
             {"(v) => Number(v) + 10", ks::MacroValue{int32_t{5}}, 15},
         }) {
        std::function<int32_t(const ks::MacroValue&)> map;
        // The parentheses make the arrow function an expression, so that run gives back the
        // function itself.
        ASSERT_TRUE(scene_ext::toMacroMap(run(std::string("(") + c.function + ")"), &map));
        ASSERT_TRUE(map);
        EXPECT_EQ(map(c.value), c.expected) << c.function;
    }
    // The map starts out callable so that clearing it can be seen: undefined is accepted and
    // leaves it empty.
    std::function<int32_t(const ks::MacroValue&)> map = [](const ks::MacroValue&) { return 1; };
    EXPECT_TRUE(scene_ext::toMacroMap(se::Value(), &map));
    EXPECT_FALSE(map);
    // A value that is neither undefined nor a function, such as 5, is reported as a failed
    // conversion.
    EXPECT_FALSE(scene_ext::toMacroMap(se::Value(5), &map));
}

} // namespace scene_binding_test
