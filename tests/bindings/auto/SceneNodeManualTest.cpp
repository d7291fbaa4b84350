/*
 * Runs script code against the bound node and camera classes and compares the outcome with what
 * the native objects hold. A test usually makes a native node, publishes it as a script global,
 * fills the shared float array through `f`, runs one script call and then reads the node, the
 * array or a log of handler calls. That state lives in script globals (`f`, `buffer`, `calls`), so
 * `setScratch` has to run before a fast path that should work, and the listeners have to be
 * registered before the native change whose events are expected. Expected values come either from
 * plain arithmetic or from the native method that the script call mirrors.
 */
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/foundation/geometry/Ray.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Scene.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/scene/CameraBuilders.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The hand-written node methods: the block a node shares with scripts, the scratch array and the
// fast paths over it, and the native node events forwarded to script methods.

namespace scene_node_manual_test {

bool registerScene(se::Object* global) { return register_all_scene(global); }

class SceneNodeManualTest : public kstest::BindingTest {
protected:
    // The restart test repeats this list by hand, in the same order, so a registration added here
    // is needed there too.
    SceneNodeManualTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gfx, registerScene,
                              register_all_scene_manual};
    }

    // The node's script object as the global `name` (made now when it has none).
    static void expose(const char* name, ks::Node* node) {
        // A failing ASSERT leaves only this helper; the calling test goes on without the global.
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(node, &value));
        ASSERT_TRUE(global()->setProperty(name, value));
    }
    static void exposeCamera(const char* name, ks::scene::Camera* camera) {
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(camera, &value));
        ASSERT_TRUE(global()->setProperty(name, value));
    }
    // A 72-byte scratch array the fast paths use, as `f` (floats) and `buffer`.
    static void setScratch() {
        // 72 bytes are 18 floats, which is what `worldMatrixToScreen` reads: a 16-float matrix in
        // slots 0 to 15, then width and height in 16 and 17. `f` is a view over `buffer`, so what
        // native code writes there is visible through `f` without a copy. The call log is emptied
        // here as well.
        run("globalThis.buffer = new ArrayBuffer(72); jsb.Node._setTempFloatArray(buffer);"
            "globalThis.f = new Float32Array(buffer); globalThis.calls = [];");
    }
    // A script method on `name` that records its call and arguments in `calls`.
    static void recordOn(const char* name, const char* method) {
        // The method is set on the object itself, not on the prototype, so other nodes keep
        // theirs. `calls` is looked up when the handler runs, which lets a test clear the log with
        // `calls = []` without recording again. Objects print as their `__tag`, or as `object`
        // without one; null and plain values go through `String`. A call without arguments on `c`
        // is logged as `c._onReAttach()`.
        run(std::string(name) + "." + method + " = function(...a) { calls.push('" + name + "." +
            method + "(' + a.map(v => (v && typeof v === 'object') ? (v.__tag || 'object') : " +
            "String(v)).join(',') + ')'); };");
    }
    // The result is JSON text, so expected strings carry their own quotes and an empty log reads
    // as a pair of quotes, not as an empty string.
    static std::string calls() { return json("return calls.join(' ');"); }
    // Reads the first `count` floats one by one. Each is a 32-bit value widened to double and
    // narrowed again, which loses nothing, so tests may compare the result exactly with native
    // floats.
    static std::vector<float> slots(int count) {
        std::vector<float> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(static_cast<float>(run("f[" + std::to_string(i) + "]").toDouble()));
        }
        return out;
    }
};

TEST_F(SceneNodeManualTest, SharedBlockStartsAsDescribedAndIsTheNodesOwnMemory) {
    ks::IntrusivePtr<ks::Node> node(new ks::Node("n"));
    expose("n", node.get());
    // The block is 20 bytes: four 32-bit words, then four single bytes from offset 16. Later tests
    // use word 0 as the event mask and word 1 as the layer, whose starting value 1073741824 is 1
    // << 30.
    EXPECT_EQ(json("const b = n._initAndReturnSharedBuffer();"
                   "return [b instanceof ArrayBuffer, b.byteLength,"
                   " Array.from(new Uint32Array(b, 0, 4)), Array.from(new Uint8Array(b, 16, 4))];"),
              "[true,20,[0,1073741824,7,0],[0,1,0,0]]");
    // One view is kept in `words` and used in both directions: the script's write reaches
    // `getLayer` without a setter, and the native `setLayer` shows up in the view made earlier. A
    // block that was copied for the script would fail one of the two.
    run("globalThis.words = new Uint32Array(n._initAndReturnSharedBuffer()); words[1] = 5;");
    EXPECT_EQ(node->getLayer(), 5U);
    node->setLayer(9);
    EXPECT_EQ(json("return words[1];"), "9");
    // The same buffer object every time: the node keeps it.
    EXPECT_EQ(json("return n._initAndReturnSharedBuffer() === n._initAndReturnSharedBuffer();"),
              "true");
}

TEST_F(SceneNodeManualTest, SharedBufferCallAddsTheElevenListenersAndTheRegistrationsOneEach) {
    ks::IntrusivePtr<ks::Node> node(new ks::Node("n"));
    expose("n", node.get());
    run("n._initAndReturnSharedBuffer();");
    using N = ks::Node;
    // One call is enough for all eleven; the events registered on demand are counted further down,
    // after their own calls.
    EXPECT_EQ(node->getEventListenerCount<N::ActiveNode>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::ChildAdded>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::ChildRemoved>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::Reattach>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::RemovePersistRootNode>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::SiblingIndexChanged>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::SceneUpdated>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::LocalPositionUpdated>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::LocalRotationUpdated>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::LocalScaleUpdated>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::LocalRTSUpdated>(), 1U);
    // Each of these has a registration function of its own, which takes no argument and returns
    // undefined.
    for (const char* on : {"TransformChanged", "ParentChanged", "MobilityChanged", "LayerChanged",
                           "SiblingOrderChanged", "LightProbeBakingChanged"}) {
        EXPECT_EQ(json(std::string("return n._registerOn") + on + "();"), "undefined") << on;
    }
    EXPECT_EQ(node->getEventListenerCount<N::TransformChanged>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::ParentChanged>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::MobilityChanged>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::LayerChanged>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::SiblingOrderChanged>(), 1U);
    EXPECT_EQ(node->getEventListenerCount<N::LightProbeBakingChanged>(), 1U);
    // An event outside both groups must have gained no listener from any of the calls above.
    EXPECT_EQ(node->getEventListenerCount<N::BatchCreated>(), 0U);
}

TEST_F(SceneNodeManualTest, EventIndexesAreTheScriptTablesSlots) {
    using N = ks::Node;
    // The order is that of the listener test above: the eleven events of the shared-buffer call,
    // then the six registered on demand. The expected numbers are matched by position, so 29
    // belongs to `ActiveNode` and 37 to `LightProbeBakingChanged`; an event added here needs its
    // number at the same place.
    const std::vector<uint32_t> slots = {N::ActiveNode::SLOT,
                                         N::ChildAdded::SLOT,
                                         N::ChildRemoved::SLOT,
                                         N::Reattach::SLOT,
                                         N::RemovePersistRootNode::SLOT,
                                         N::SiblingIndexChanged::SLOT,
                                         N::SceneUpdated::SLOT,
                                         N::LocalPositionUpdated::SLOT,
                                         N::LocalRotationUpdated::SLOT,
                                         N::LocalScaleUpdated::SLOT,
                                         N::LocalRTSUpdated::SLOT,
                                         N::TransformChanged::SLOT,
                                         N::ParentChanged::SLOT,
                                         N::MobilityChanged::SLOT,
                                         N::LayerChanged::SLOT,
                                         N::SiblingOrderChanged::SLOT,
                                         N::LightProbeBakingChanged::SLOT};
    EXPECT_EQ(slots, (std::vector<uint32_t>{29, 18, 19, 26, 27, 24, 31, 32, 33, 34, 35, 13, 20, 21,
                                            22, 23, 37}));
}

TEST_F(SceneNodeManualTest, WithoutANativeNodeNothingIsRegistered) {
    for (const char* method :
         {"_initAndReturnSharedBuffer", "_registerOnTransformChanged", "_registerOnParentChanged",
          "_registerOnMobilityChanged", "_registerOnLayerChanged", "_registerOnSiblingOrderChanged",
          "_registerOnLightProbeBakingChanged"}) {
        // The method is taken from the prototype and called on a plain object, which has no native
        // node behind it. The log must name the source file and the reason.
        const std::vector<std::string> lines =
            logOf(std::string("jsb.Node.prototype.") + method + ".call({});");
        EXPECT_TRUE(hasLine(lines, "jsb: ERROR: File kestrel/bindings/manual/jsb_scene_manual.cpp"))
            << method << "\n"
            << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Invalid Native Object")) << method;
    }
}

TEST_F(SceneNodeManualTest, ScratchArrayIsCheckedAndFastPathsRefuseBadReceivers) {
    ks::IntrusivePtr<ks::Node> node(new ks::Node("n"));
    node->setPosition(1.0F, 2.0F, 3.0F);
    expose("n", node.get());
    // Nothing set yet in this engine: the fast path does nothing but say so.
    std::vector<std::string> lines = logOf("n._setPosition();");
    // This check works only before the first successful `_setTempFloatArray`, so it has to stay
    // ahead of `setScratch`.
    EXPECT_EQ(countLines(lines, "no scratch array"), 1U) << joined(lines);

    lines = logOf("jsb.Node._setTempFloatArray();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
    // The first value holds 72 bytes but is a view, not an ArrayBuffer; the second is an
    // ArrayBuffer one float too short, 68 bytes instead of 72. Size and type are therefore both
    // checked.
    for (const char* bad : {"new Float32Array(18)", "new ArrayBuffer(68)", "5", "null"}) {
        lines = logOf(std::string("jsb.Node._setTempFloatArray(") + bad + ");");
        EXPECT_TRUE(hasLine(lines, "needs an ArrayBuffer of at least 72 bytes")) << bad;
    }
    // The rejected values must not have been kept as the scratch array, so the setter still
    // changes nothing and x stays 1.
    run("n._setPosition();");
    EXPECT_FLOAT_EQ(node->getPosition().x, 1.0F);

    setScratch();
    // A count of 3 and the position (7, 8, 9). If one of the bad receivers below were wrongly
    // resolved to the node, x would turn from 1 to 7.
    run("f[0] = 3; f[1] = 7; f[2] = 8; f[3] = 9;");
    // `n` only supplies the function here; the receiver is a plain object, a script object of
    // another kind, or the prototype, which is of the right class but has no node of its own.
    for (const char* receiver : {"{}", "new Uint8Array(4)", "jsb.Node.prototype"}) {
        lines = logOf(std::string("n._setPosition.call(") + receiver + ");");
        EXPECT_EQ(countLines(lines, "js_scene_Node_setPosition: the receiver is no Node"), 1U)
            << receiver << "\n"
            << joined(lines);
    }
    EXPECT_FLOAT_EQ(node->getPosition().x, 1.0F);
    // A real native object of the wrong class: a node passed to a camera getter. The getter has to
    // return before it writes, which is why slot 0 must still hold the count 3 afterwards.
    lines = logOf("jsb.Camera.prototype.getMatView.call(n);");
    EXPECT_TRUE(hasLine(lines, "the receiver is no Camera")) << joined(lines);
    EXPECT_EQ(json("return f[0];"), "3"); // untouched
    // The same array contents with the right receiver do move the node, so the refusals above were
    // due to the receiver and not to the data.
    run("n._setPosition();");
    EXPECT_FLOAT_EQ(node->getPosition().x, 7.0F);
}

TEST_F(SceneNodeManualTest, ScratchArrayIsHeldUntilReplacedAndForgottenAtRestart) {
    ks::IntrusivePtr<ks::Node> node(new ks::Node("n"));
    expose("n", node.get());
    setScratch();
    // The script drops every reference; the scratch array must still be the one written.
    run("globalThis.buffer = undefined; globalThis.f = undefined;");
    // After this collection only the native side can still be holding the buffer, so the next call
    // shows whether it really does.
    collectGarbage();
    run("n._getWorldPosition();"); // a freed buffer would be written here (ASan)
    // The native pointer keeps the node alive across the restart, but its script object and all
    // globals belong to the old engine. That is why the registrations are given again before
    // `start`, and why the node is exposed again and the scratch array set again afterwards.
    kstest::engine()->cleanup();
    se::ClassTypeRegistry::clear(); // as between the tests' own engine starts
    kstest::engine()->addRegisterCallback(register_all_kestrel);
    kstest::engine()->addRegisterCallback(register_all_gfx);
    kstest::engine()->addRegisterCallback(registerScene);
    kstest::engine()->addRegisterCallback(register_all_scene_manual);
    ASSERT_TRUE(kstest::engine()->start());
    expose("n", node.get());
    node->setPosition(4.0F, 5.0F, 6.0F);
    const std::vector<std::string> lines = logOf("n._getWorldPosition();");
    // The array from before the restart must not be used any more: the call reports the missing
    // array just as in a fresh engine.
    EXPECT_EQ(countLines(lines, "no scratch array"), 1U) << joined(lines);
    setScratch();
    run("n._getWorldPosition();");
    EXPECT_EQ(json("return Array.from(f.slice(0, 3));"), "[4,5,6]");
}

TEST_F(SceneNodeManualTest, SettersFollowTheirCountAndFlagRules) {
    ks::IntrusivePtr<ks::Node> node(new ks::Node("n"));
    expose("n", node.get());
    setScratch();
    struct Case {
        const char* code;
        ks::Vec3 position;
        ks::Vec3 scale;
    };
    // Slot 0 is the number of values, cut to a whole number, and the values follow from slot 1.
    // With 2 the z component keeps its old value; with 3, 4 or -1 all three are taken. The rows
    // run in order on one node and build on each other: 2.9 is cut to 2, so z stays at the 99 set
    // by the row before, and -1 then replaces it with 7. Moving a row changes what the later ones
    // must expect.
    const Case cases[] = {
        {"f.set([2, 1, 2, 99]); n._setPosition();", {1, 2, 0}, {1, 1, 1}},
        {"f.set([3, 1, 2, 99]); n._setPosition();", {1, 2, 99}, {1, 1, 1}},
        {"f.set([2.9, 5, 6, 7]); n._setPosition();", {5, 6, 99}, {1, 1, 1}},
        {"f.set([-1, 5, 6, 7]); n._setPosition();", {5, 6, 7}, {1, 1, 1}},
        {"f.set([2, 3, 4, 50]); n._setScale();", {5, 6, 7}, {3, 4, 1}},
        {"f.set([4, 3, 4, 50]); n._setScale();", {5, 6, 7}, {3, 4, 50}},
    };
    for (const Case& c : cases) {
        run(c.code);
        EXPECT_EQ(node->getPosition(), c.position) << c.code;
        EXPECT_EQ(node->getScale(), c.scale) << c.code;
    }
}

TEST_F(SceneNodeManualTest, SetRTSMovesOnlyTheFlaggedPartsAndRaisesOnlyTheirBits) {
    ks::IntrusivePtr<ks::Node> node(new ks::Node("n"));
    expose("n", node.get());
    setScratch();
    // Bit 0 of the mask word lets `TransformChanged` through; with the mask at 0 the recorder
    // would stay empty whatever the setter did.
    run("n._initAndReturnSharedBuffer(); n._registerOnTransformChanged();"
        "new Uint32Array(n._initAndReturnSharedBuffer())[0] = 1;");
    recordOn("n", "_onTransformChanged");
    // Recorded only to show its absence: it must not appear in `calls` when the change comes from
    // script.
    recordOn("n", "_onLocalPositionRotationScaleUpdated");
    // The layout is a flag before each part: slot 0 for the rotation in 1 to 4, slot 5 for the
    // position in 6 to 8, slot 9 for the scale in 10 to 12. Flags are cut to whole numbers, so the
    // 0.9 in slot 9 counts as 0 and the scale stays at 1.
    run("f.set([0, 0, 0, 0.7071, 0.7071, 1, 4, 5, 6, 0.9, 2, 2, 2]); n._setRTS();");
    EXPECT_EQ(node->getPosition(), ks::Vec3(4, 5, 6));
    EXPECT_EQ(node->getRotation(), ks::Quaternion());
    EXPECT_EQ(node->getScale(), ks::Vec3(1, 1, 1));
    // From script: no LocalRTSUpdated, and the event carries the position bit alone.
    EXPECT_EQ(calls(), "\"n._onTransformChanged(1)\"");

    // Now rotation and scale are flagged and the position is not. The event bits are 1 for
    // position, 2 for rotation and 4 for scale, so the handler gets 2 + 4 = 6, and the 9s in the
    // position slots are ignored.
    run("calls = []; f.set([1, 0, 0, 0.6, 0.8, 0, 9, 9, 9, 1, 2, 2, 2]); n._setRTS();");
    EXPECT_EQ(node->getPosition(), ks::Vec3(4, 5, 6));
    EXPECT_FLOAT_EQ(node->getRotation().z, 0.6F);
    EXPECT_EQ(node->getScale(), ks::Vec3(2, 2, 2));
    EXPECT_EQ(calls(), "\"n._onTransformChanged(6)\"");
}

TEST_F(SceneNodeManualTest, RotateForJSPicksItsSpaceAndReportsTheLocalRotation) {
    ks::IntrusivePtr<ks::Node> parent(new ks::Node("p"));
    ks::IntrusivePtr<ks::Node> node(new ks::Node("n"));
    node->setParent(parent.get());
    // The parent turned 90 degrees about y: local and world rotations about x differ.
    parent->setRotationFromEuler(0.0F, 90.0F, 0.0F);
    expose("n", node.get());
    setScratch();
    run("n._initAndReturnSharedBuffer(); n._registerOnTransformChanged();"
        "new Uint32Array(n._initAndReturnSharedBuffer())[0] = 1;");
    recordOn("n", "_onTransformChanged");
    // Recorded although no case expects it: were the rotation event raised by a script call, it
    // would turn up in `calls` and fail the exact comparison.
    recordOn("n", "_onLocalRotationUpdated");

    const float h = std::sqrt(0.5F);
    // Half of 90 degrees has the same sine and cosine, the square root of 0.5, so this is a
    // quarter turn about x.
    ks::Quaternion turnX(h, 0.0F, 0.0F, h);
    // The expected local result of a world-space turn about x, from an identity local rotation.
    const ks::Quaternion w = parent->getWorldRotation();
    // Computes inverse(w) * turnX * w. `inverse` and `multiply` change the object they are called
    // on, so the work is done on a copy and `w` is still intact for the last factor.
    ks::Quaternion worldTurn = w;
    worldTurn.inverse();
    worldTurn.multiply(turnX);
    worldTurn.multiply(w);
    struct Case {
        const char* slots;
        ks::Quaternion expected;
    };
    // Slot 0 is the number of values, 1 to 4 the rotation and 5 the space. The space value follows
    // two rules: below 1 it drops to 0, from 1 on it goes to the nearest whole number. Neither
    // rule alone meets all rows: plain rounding would turn 0.6 into world space, and plain
    // truncation would turn 1.6 into it.
    const Case cases[] = {
        {"[4, h, 0, 0, h, 1]", turnX},              // four values: local, slot 5 unread
        {"[5, h, 0, 0, h, 0.4]", turnX},            // truncates to 0: local
        {"[5, h, 0, 0, h, 1]", worldTurn},          // world
        {"[5, h, 0, 0, h, 0.6]", turnX},            // truncates to 0 as well
        {"[5, h, 0, 0, h, 1.4]", worldTurn},        // rounds to 1
        {"[5, h, 0, 0, h, 1.6]", ks::Quaternion()}, // rounds to 2: no such space, unchanged
        {"[5, h, 0, 0, h, 2]", ks::Quaternion()},
    };
    for (const Case& c : cases) {
        // Each case starts from the identity rotation. Reading the Euler angles first clears their
        // stale mark; then 11 is stored as an angle without turning the node, so that it can be
        // told apart later from a recomputed value. The order matters, because a stale mark left
        // over from `setRotation` would make the last check pass by itself.
        node->setRotation(0.0F, 0.0F, 0.0F, 1.0F);
        node->getEulerAngles(); // fresh before the call
        node->setRotationFromEulerForJS(11.0F, 0.0F, 0.0F);
        node->getWorldRotation(); // up to date: the call's own dirty bit shows
        ASSERT_EQ(node->getDirtyFlag(), 0U);
        // The log is cleared here because the reset above may have raised events too. `h` has to
        // be defined before `f.set`, since the rows refer to it by name.
        run(std::string("calls = []; globalThis.h = Math.SQRT1_2; f.set(") + c.slots +
            "); n._rotateForJS();");
        const ks::Quaternion& r = node->getRotation();
        EXPECT_NEAR(r.x, c.expected.x, 1e-5) << c.slots;
        EXPECT_NEAR(r.y, c.expected.y, 1e-5) << c.slots;
        EXPECT_NEAR(r.z, c.expected.z, 1e-5) << c.slots;
        EXPECT_NEAR(r.w, c.expected.w, 1e-5) << c.slots;
        // The answer overwrites the input from slot 0 on, so it lies one slot lower than the
        // rotation passed in. It is reported for an unknown space as well, where it is the
        // unchanged identity.
        const std::vector<float> out = slots(4);
        EXPECT_EQ(out, (std::vector<float>{r.x, r.y, r.z, r.w})) << c.slots;
        // Bit value 2 is the rotation bit, the same one the handler receives below. Both are
        // expected in every row, including those that leave the rotation as it was.
        EXPECT_EQ(node->getDirtyFlag() & 2U, 2U) << c.slots;
        EXPECT_EQ(calls(), "\"n._onTransformChanged(2)\"") << c.slots;
        // The Euler angles were marked stale: the stored 11 is recomputed.
        EXPECT_NE(node->getEulerAngles().x, 11.0F) << c.slots;
    }
}

TEST_F(SceneNodeManualTest, EulerAnglesConvertOnceAndOnlyTheEulerSetterReportsRotation) {
    ks::IntrusivePtr<ks::Node> node(new ks::Node("n"));
    expose("n", node.get());
    setScratch();
    run("n._initAndReturnSharedBuffer();");
    recordOn("n", "_onLocalRotationUpdated");
    // Here the four values start at slot 0, with no count in front. They are a quarter turn about
    // z, which the Euler read below must give as 90. `inside` takes the log length straight after
    // the call, so 0 means no rotation event was raised from within it.
    run("f.set([0, 0, Math.SQRT1_2, Math.SQRT1_2]); n._setRotation();"
        "globalThis.inside = calls.length;");
    EXPECT_EQ(json("return inside;"), "0");
    run("n._getEulerAngles();");
    const std::vector<float> first = slots(3);
    EXPECT_NEAR(first[2], 90.0F, 1e-3);
    // A stored value that the rotation does not give: a second read that converted again would
    // overwrite it.
    node->setRotationFromEulerForJS(1.0F, 2.0F, 3.0F);
    // The earlier read has already done the conversion, so this one must return the stored 1, 2,
    // 3.
    run("n._getEulerAngles();");
    EXPECT_EQ(slots(3), (std::vector<float>{1.0F, 2.0F, 3.0F}));

    // The handler runs before the fast path returns.
    run("calls = []; f.set([0, 0, 45]); n._setRotationFromEuler(); globalThis.inside = "
        "calls.length;");
    EXPECT_EQ(json("return inside;"), "1");
    // 45 degrees about z gives a z component of sin(22.5 degrees), about 0.3827. Only the
    // beginning is compared, since the remaining digits depend on float rounding.
    EXPECT_EQ(json("return calls[0].startsWith('n._onLocalRotationUpdated(0,0,0.38');"), "true");
}

TEST_F(SceneNodeManualTest, WorldGettersBringTheChainUpToDate) {
    ks::IntrusivePtr<ks::Node> p(new ks::Node("p"));
    ks::IntrusivePtr<ks::Node> c(new ks::Node("c"));
    c->setParent(p.get());
    expose("p", p.get());
    expose("c", c.get());
    setScratch();
    // Both setters read the same slots, so each `f.set` must come right before its own call.
    run("f.set([3, 1, 2, 3]); p._setPosition(); f.set([3, 1, 0, 0]); c._setPosition();");
    run("c._getWorldPosition();");
    // The parent at (1, 2, 3) plus the child's offset (1, 0, 0). The dirty flags checked next show
    // that reading the child also brought the parent up to date.
    EXPECT_EQ(json("return Array.from(f.slice(0, 3));"), "[2,2,3]");
    EXPECT_EQ(p->getDirtyFlag(), 0U);
    EXPECT_EQ(c->getDirtyFlag(), 0U);

    // Makes the chain stale again. The child's offset of 1 now counts double, so its world
    // position becomes (1 + 2 * 1, 2, 3) = (3, 2, 3), as the first row expects.
    p->setScale(2.0F, 2.0F, 2.0F);
    struct Case {
        const char* method;
        std::vector<float> expected;
    };
    ks::Mat4 world = c->getWorldMatrix();
    ks::Mat4 rs = c->getWorldRS();
    ks::Mat4 rt = c->getWorldRT();
    const Case cases[] = {
        {"_getWorldPosition", {3, 2, 3}},
        {"_getWorldScale", {2, 2, 2}},
        {"_getWorldRotation", {0, 0, 0, 1}},
        {"_getWorldMatrix", std::vector<float>(world.m, world.m + 16)},
        {"_getWorldRS", std::vector<float>(rs.m, rs.m + 16)},
        {"_getWorldRT", std::vector<float>(rt.m, rt.m + 16)},
        {"_getForward", {0, 0, -1}},
        {"_getUp", {0, 1, 0}},
        {"_getRight", {1, 0, 0}},
    };
    for (const Case& k : cases) {
        // The fill makes a slot that the getter left unwritten show up as -7. The length of the
        // expected list decides how many slots are read: 3, 4 or 16.
        run(std::string("f.fill(-7); c.") + k.method + "();");
        EXPECT_EQ(slots(static_cast<int>(k.expected.size())), k.expected) << k.method;
    }
    // The point lies 2 along z from the child's world position, and the scale of 2 halves that, so
    // the local point comes to (0, 0, 1). The script call reads its input from slots 0 to 2 and
    // puts the result in the same place.
    const ks::Vec3 local = c->inverseTransformPoint(ks::Vec3(3.0F, 2.0F, 5.0F));
    run("f.set([3, 2, 5]); c._inverseTransformPoint();");
    EXPECT_EQ(slots(3), (std::vector<float>{local.x, local.y, local.z}));
}

TEST_F(SceneNodeManualTest, CameraMatrixGettersCopyWithoutUpdating) {
    kstest::SceneDevice scene;
    ks::IntrusivePtr<ks::Node> eye(new ks::Node("eye"));
    auto window = scene.makeWindow(100, 50);
    auto camera = scene.makeCamera(window.get(), eye.get());
    // The matrices copied next belong to this update. The eye is moved afterwards without another
    // one, so a script getter that refreshed the camera would return something else.
    camera->update(true);
    const ks::Mat4 view = camera->getMatView();
    const ks::Mat4 viewProj = camera->getMatViewProj();
    eye->setPosition(0.0F, 0.0F, 10.0F); // a later update would change both
    exposeCamera("cam", camera.get());
    setScratch();
    run("cam.getMatView();");
    EXPECT_EQ(slots(16), std::vector<float>(view.m, view.m + 16));
    run("cam.getMatViewProj();");
    EXPECT_EQ(slots(16), std::vector<float>(viewProj.m, viewProj.m + 16));
    // The native matrix is unchanged too: the script call did not trigger an update as a side
    // effect.
    EXPECT_EQ(camera->getMatView(), view);

    // Brings in the moved eye, so the native conversions and their script counterparts below work
    // from the same state.
    camera->update(true);
    const ks::Vec3 screen = camera->worldToScreen(ks::Vec3(1.0F, 2.0F, -3.0F));
    run("f.set([1, 2, -3]); cam.worldToScreen();");
    EXPECT_EQ(slots(3), (std::vector<float>{screen.x, screen.y, screen.z}));

    const ks::Vec3 world = camera->screenToWorld(ks::Vec3(10.0F, 20.0F, 0.5F));
    run("f.set([10, 20, 0.5]); cam.screenToWorld();");
    EXPECT_EQ(slots(3), (std::vector<float>{world.x, world.y, world.z}));
    const ks::geometry::Ray ray = camera->screenPointToRay(30.0F, 40.0F);
    run("f.set([30, 40]); cam.screenPointToRay();");
    // Two floats go in and six come out, the ray's origin followed by its direction, so the result
    // runs past the input slots.
    EXPECT_EQ(slots(6), (std::vector<float>{ray.o.x, ray.o.y, ray.o.z, ray.d.x, ray.d.y, ray.d.z}));
    ks::Mat4 model;
    // Elements 12 and 13 hold the x and y translation. The script builds the same matrix by hand,
    // with ones on the diagonal slots 0, 5, 10 and 15.
    model.m[12] = 1.0F;
    model.m[13] = 2.0F;
    const ks::Mat4 onScreen = camera->worldMatrixToScreen(model, 100, 50);
    // Width and height are truncated to whole numbers.
    run("f.fill(0); f[0] = f[5] = f[10] = f[15] = 1; f[12] = 1; f[13] = 2; f[16] = 100.7;"
        " f[17] = 50.2; cam.worldMatrixToScreen();");
    // Equality with the native result for 100 by 50 is what shows the truncation: 100.7 and 50.2
    // used as they are would scale differently.
    EXPECT_EQ(slots(16), std::vector<float>(onScreen.m, onScreen.m + 16));
}

TEST_F(SceneNodeManualTest, ParentingForwardsInTheNodesOrder) {
    ks::IntrusivePtr<ks::Node> p(new ks::Node("p"));
    ks::IntrusivePtr<ks::Node> c(new ks::Node("c"));
    p->setActiveInHierarchy(true);
    expose("p", p.get());
    expose("c", c.get());
    // The tags are what `calls` prints for a node passed as an argument, so the expected text can
    // tell P from C.
    run("globalThis.calls = []; p.__tag = 'P'; c.__tag = 'C';"
        "p._initAndReturnSharedBuffer(); c._initAndReturnSharedBuffer();");
    for (const char* target : {"p", "c"}) {
        for (const char* method : {"_onChildAdded", "_onChildRemoved", "_onReAttach",
                                   "_onActiveNode", "_onParentChanged"}) {
            recordOn(target, method);
        }
    }
    c->setParent(p.get());
    // ParentChanged was not registered: nothing for it.
    EXPECT_EQ(calls(), "\"p._onChildAdded(C) c._onReAttach() c._onActiveNode(true)\"");

    // Registrations add up: nothing replaces the first one, so a single change of parent is
    // reported twice below.
    run("calls = []; c._registerOnParentChanged(); c._registerOnParentChanged();");
    c->setActiveInHierarchy(true); // as the script's handler would have written it
    c->setParent(nullptr);
    // `_onParentChanged` gets the parent being left, P, and not the new one, which is null here.
    // Both of its calls come before the old parent hears of the removal.
    EXPECT_EQ(calls(),
              "\"c._onParentChanged(P) c._onParentChanged(P) p._onChildRemoved(C) "
              "c._onReAttach() c._onActiveNode(false)\"");
}

TEST_F(SceneNodeManualTest, EventArgumentsAndGates) {
    ks::IntrusivePtr<ks::Node> p(new ks::Node("p"));
    std::vector<ks::IntrusivePtr<ks::Node>> kids;
    for (const char* name : {"a", "b", "c"}) {
        kids.emplace_back(new ks::Node(name));
        kids.back()->setParent(p.get());
    }
    // The middle one of three children, so a move to the end really changes its index.
    ks::Node* n = kids[1].get();
    expose("n", n);
    run("globalThis.calls = []; globalThis.words = new Uint32Array(n._initAndReturnSharedBuffer());"
        "n._registerOnTransformChanged(); n._registerOnLayerChanged();");
    for (const char* method : {"_onSiblingIndexChanged", "_onTransformChanged", "_onLayerChanged",
                               "_onLocalPositionRotationScaleUpdated", "_onLocalPositionUpdated"}) {
        recordOn("n", method);
    }
    // A negative index means the end: with three children -1 becomes 2, and the handler receives
    // the resolved index.
    n->setSiblingIndex(-1);
    EXPECT_EQ(calls(), "\"n._onSiblingIndexChanged(2)\"");

    run("calls = [];");
    n->setPosition(1.0F, 0.0F, 0.0F); // mask bit 0 clear: no TransformChanged
    n->setLayer(8);
    n->setLayer(8); // the same layer: nothing
    // The position handler has run although the mask is 0: the mask holds back `TransformChanged`
    // but not the local update events.
    EXPECT_EQ(calls(), "\"n._onLocalPositionUpdated(1,0,0) n._onLayerChanged(8)\"");

    run("calls = []; words[0] = 1;");
    const ks::Quaternion q(0.0F, 0.0F, 0.0F, 1.0F);
    const ks::Vec3 pos(1.0F, 2.0F, 3.0F);
    const ks::Vec3 scale(4.0F, 5.0F, 6.0F);
    // The native call takes rotation, position, scale, while the handler receives position,
    // rotation, scale: three, four and three numbers. The last argument, false, marks a change
    // that does not come from script, so the combined event is raised, unlike in the `_setRTS`
    // test. All three parts were given, hence 1 + 2 + 4 = 7.
    n->setRTSInternal(&q, &pos, &scale, false);
    EXPECT_EQ(calls(),
              "\"n._onLocalPositionRotationScaleUpdated(1,2,3,0,0,0,1,4,5,6) "
              "n._onTransformChanged(7)\"");
    // With the mask cleared again `TransformChanged` stops at once, without touching the
    // registration.
    run("calls = []; words[0] = 0;");
    n->setPosition(9.0F, 0.0F, 0.0F);
    EXPECT_EQ(calls(), "\"n._onLocalPositionUpdated(9,0,0)\"");
}

TEST_F(SceneNodeManualTest, AMethodThatIsNotAFunctionIsReportedAndTheOthersStillRun) {
    ks::IntrusivePtr<ks::Node> n(new ks::Node("n"));
    expose("n", n.get());
    // The method is replaced after registering and the new value still counts, because the
    // listener looks it up by name each time the event is raised.
    run("globalThis.calls = []; n._initAndReturnSharedBuffer(); n._initAndReturnSharedBuffer();"
        "n._onLocalScaleUpdated = 5;");
    recordOn("n", "_onLocalPositionUpdated");
    const std::vector<std::string> lines = kstest::captureLogLines([&] {
        n->setScale(2.0F, 2.0F, 2.0F);
        n->setPosition(1.0F, 1.0F, 1.0F);
    });
    // One scale change with two registrations gives two lines. The failed call does not stop the
    // position events that follow.
    EXPECT_EQ(countLines(lines, "_onLocalScaleUpdated is not a function: 5"), 2U) << joined(lines);
    // Registered twice: called twice.
    EXPECT_EQ(calls(), "\"n._onLocalPositionUpdated(1,1,1) n._onLocalPositionUpdated(1,1,1)\"");
}

// How often each event of the shared-buffer call was raised on a node, counted by native
// listeners added beside the forwarding ones.
class RaiseCounter {
public:
    // The counters are created in a fixed order, so entry i of two `RaiseCounter` objects is the
    // same event; the test below relies on this when it adds up parent and child.
    explicit RaiseCounter(ks::Node* node) {
        count<ks::Node::ActiveNode>(node, "_onActiveNode");
        count<ks::Node::ChildAdded>(node, "_onChildAdded");
        count<ks::Node::ChildRemoved>(node, "_onChildRemoved");
        count<ks::Node::Reattach>(node, "_onReAttach");
        count<ks::Node::RemovePersistRootNode>(node, "_onRemovePersistRootNode");
        count<ks::Node::SiblingIndexChanged>(node, "_onSiblingIndexChanged");
        count<ks::Node::SceneUpdated>(node, "_onSceneUpdated");
        count<ks::Node::LocalPositionUpdated>(node, "_onLocalPositionUpdated");
        count<ks::Node::LocalRotationUpdated>(node, "_onLocalRotationUpdated");
        count<ks::Node::LocalScaleUpdated>(node, "_onLocalScaleUpdated");
        count<ks::Node::LocalRTSUpdated>(node, "_onLocalPositionRotationScaleUpdated");
    }
    // Script method name to raise count, in the table's order.
    const std::vector<std::pair<std::string, int>>& raises() const { return *_raises; }

private:
    template <typename E>
    void count(ks::Node* node, const char* method) {
        // The entry is made at 0 before any raise, so an event that never happens is still listed
        // and can be noticed.
        _raises->emplace_back(method, 0);
        const size_t at = _raises->size() - 1;
        // The listener holds a shared reference to the list, so it stays valid if the node raises
        // events after the counter is gone. It keeps an index and not a pointer to its entry,
        // because later `emplace_back` calls may move the entries.
        node->addEventListener<E>(
            [raises = _raises, at](ks::Node*, ks::event::Event<E>&) { ++(*raises)[at].second; });
    }
    std::shared_ptr<std::vector<std::pair<std::string, int>>> _raises{
        std::make_shared<std::vector<std::pair<std::string, int>>>()};
};

// The eleven handlers of the shared-buffer call are registered like the others: while the
// script has not defined one, every raise of its event writes one "[SE_ERROR]" line naming it,
// once per registration, and the native operation goes on. A handler defined later is called
// from the next raise on, without a line.
TEST_F(SceneNodeManualTest, EveryRaiseOfAnUndefinedHandlerIsReportedOncePerRegistration) {
    // The parent is in a scene and has another child, so that the child's move raises the
    // scene and sibling events too.
    ks::IntrusivePtr<ks::Scene> world(new ks::Scene("world"));
    ks::IntrusivePtr<ks::Node> p(new ks::Node("p"));
    ks::IntrusivePtr<ks::Node> sibling(new ks::Node("sibling"));
    ks::IntrusivePtr<ks::Node> c(new ks::Node("c"));
    p->setParent(world.get());
    // Added first, so the child arrives at index 1 and `setSiblingIndex(0)` is a real move.
    sibling->setParent(p.get());
    p->setActiveInHierarchy(true);
    c->setObjectFlags(c->getObjectFlags() | ks::KSObject::DONT_DESTROY); // persistent root
    expose("p", p.get());
    expose("c", c.get());
    // The child registers twice: each of its raises is reported twice.
    run("globalThis.calls = []; p._initAndReturnSharedBuffer();"
        "c._initAndReturnSharedBuffer(); c._initAndReturnSharedBuffer();");
    // These native listeners are added once per node, so they count raises, while the script side
    // answers once per registration.
    const RaiseCounter onParent(p.get());
    const RaiseCounter onChild(c.get());
    const ks::Quaternion q(0.0F, 0.0F, 0.0F, 1.0F);
    const ks::Vec3 two(2.0F, 2.0F, 2.0F);
    // Every event of the table, some of them more than once.
    const auto raiseAll = [&] {
        return kstest::captureLogLines([&] {
            c->setParent(p.get());
            c->setSiblingIndex(0);
            for (int frame = 1; frame <= 2; ++frame) {
                const auto f = static_cast<float>(frame);
                // Position and scale differ from what the previous `setRTSInternal` left: in the
                // second round the position goes from (2, 2, 2) to (2, 0, 0) and the scale from 2
                // to 3. Each of these setters therefore makes a real change.
                c->setPosition(f, 0.0F, 0.0F);
                c->setRotation(0.0F, 0.0F, 0.6F, 0.8F);
                c->setScale(f + 1.0F, f + 1.0F, f + 1.0F);
                c->setRTSInternal(&q, &two, &two, false);
            }
            c->setParent(nullptr);
        });
    };
    const std::vector<std::string> lines = raiseAll();
    EXPECT_EQ(c->getPosition(), two); // the operations went on
    EXPECT_EQ(c->getParent(), nullptr);
    size_t total = 0;
    for (size_t i = 0; i < onChild.raises().size(); ++i) {
        const std::string& method = onChild.raises()[i].first;
        SCOPED_TRACE(method);
        // The parent registered once and the child twice. An event raised once on the parent and
        // twice on the child, for example, must give 1 + 2 * 2 = 5 lines.
        const int raised = onParent.raises()[i].second + 2 * onChild.raises()[i].second;
        EXPECT_GT(raised, 0); // the table's every event was raised
        EXPECT_EQ(countLines(lines, method + " is not a function: undefined"),
                  static_cast<size_t>(raised))
            << joined(lines);
        total += static_cast<size_t>(raised);
    }
    // The per-event counts add up to all error lines in the log, so nothing else was reported
    // while the events ran.
    EXPECT_EQ(countLines(lines, "[SE_ERROR]"), total) << joined(lines);
    EXPECT_EQ(countLines(lines, "is not a function"), total) << joined(lines);
    EXPECT_EQ(calls(), "\"\"");

    // Defined now, on the prototype: called from the next raise on, twice for the child.
    run("jsb.Node.prototype._onLocalScaleUpdated = function(x) { calls.push('scale ' + x); };");
    const std::vector<std::string> after = kstest::captureLogLines([&] {
        c->setScale(5.0F, 5.0F, 5.0F);
        p->setScale(6.0F, 6.0F, 6.0F);
    });
    EXPECT_EQ(countLines(after, "is not a function"), 0U) << joined(after);
    // The child's change is logged twice and the parent's once, following their registrations.
    // Only the first argument, x, is recorded.
    EXPECT_EQ(calls(), "\"scale 5 scale 5 scale 6\"");
    run("delete jsb.Node.prototype._onLocalScaleUpdated;");

    // A handler registered on demand is reported the same way.
    run("c._registerOnLayerChanged();");
    const std::vector<std::string> layers = kstest::captureLogLines([&] {
        // Two different layers, since setting the same one again raises nothing. With a single
        // registration that makes one line for each change.
        c->setLayer(2);
        c->setLayer(4);
    });
    EXPECT_EQ(countLines(layers, "_onLayerChanged is not a function: undefined"), 2U)
        << joined(layers);
}

// A node made natively reaches a handler as a new script object of its class, "_ctor" run, and
// the next event reuses it.
TEST_F(SceneNodeManualTest, ANativeChildGetsItsScriptObjectOnce) {
    ks::IntrusivePtr<ks::Node> p(new ks::Node("p"));
    // Has to be in place before the first node is exposed. Exposing `p` runs it as well, which is
    // why the count goes back to 0 before the child appears.
    run("globalThis.ctors = 0; jsb.Node.prototype._ctor = function() { ctors++; };");
    expose("p", p.get());
    run("ctors = 0; globalThis.seen = []; p._initAndReturnSharedBuffer();"
        "p._onChildAdded = function(c) { seen.push(c); };"
        "p._onChildRemoved = function(c) { seen.push(c); };");
    // Not exposed on purpose: its script object is first made when the parent's `_onChildAdded`
    // needs an argument. `seen` then keeps that object reachable, so the removal event must pass
    // the very same one.
    ks::IntrusivePtr<ks::Node> c(new ks::Node("c"));
    c->setParent(p.get());
    c->setParent(nullptr);
    EXPECT_EQ(
        json("return [ctors, seen.length, seen[0] === seen[1], seen[0] instanceof jsb.Node];"),
        "[1,2,true,true]");
}

// The light-probe listener keeps its script object as a plain pointer: once that object is
// collected the node calls nothing (ASan shows a call through a freed object).
TEST_F(SceneNodeManualTest, ACollectedLightProbeListenerCallsNothing) {
    ks::IntrusivePtr<ks::Node> node(new ks::Node("n"));
    // The handler sits on the prototype and refers only to the counter, so it does not keep the
    // node's script object alive.
    run("globalThis.baked = 0;"
        "jsb.Node.prototype._onLightProbeBakingChanged = function() { baked++; };");
    expose("n", node.get());
    run("n._registerOnLightProbeBakingChanged();");
    node->emitLightProbeBakingChanged();
    // Shows that the listener works while the object exists; without this the unchanged 1 at the
    // end would prove nothing.
    EXPECT_EQ(json("return baked;"), "1");
    run("globalThis.n = undefined;");
    collectGarbage();
    // The global was the script's only reference, so the registration itself must not have kept
    // the object alive. The native node is still held by `node`, and the second emit therefore
    // happens on a live node without a script object.
    EXPECT_EQ(node->getScriptObject(), nullptr);
    node->emitLightProbeBakingChanged();
    EXPECT_EQ(json("return baked;"), "1");
}

} // namespace scene_node_manual_test
