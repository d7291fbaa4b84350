/*
 * Runs short scripts against the registered engine classes and compares the JSON they return, the
 * lines they log and the native state behind them with expected values. Script globals made by one
 * run() call stay for the later steps of the same test, so most steps build on the state left by
 * the ones before. Tests that need no rendering use the first fixture, whose script helpers read
 * and write vector memory directly. A second fixture adds a recording device, a root and a
 * pipeline, and a third adds built-in resources, a program library and two effects. The lifetime
 * tests drop script references, force a collection and then use what is left, so a stale pointer
 * shows up as a wrong value or an ASan report.
 */
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderTexture.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_kestrel_manual.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/renderer/core/MaterialInstance.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/LODGroup.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/PostSettings.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skin.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/PlanarShadowEffect.h"
#include "tests/support/render/SkyboxEffect.h"
#include "tests/support/scene/PipelineRoot.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

// The lights, levels of detail and environment settings on "jsb": their members, the views they
// hand out and what those views may reach once the light or the script object goes.

namespace scene_environment_binding_test {

using kstest::BindingTest;

// A colour's channels as "[r,g,b,a]" (the script's Color shows no fields of its own here).
std::string channelsOf(const ks::Color& c) {
    // std::to_string has no overload for character types, so a narrow channel is promoted and
    // printed as a number: a grey fog gives "[200,200,200,255]".
    return "[" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + "]";
}

// Base fixture for scripts without a device, root or pipeline. The two pipeline fixtures further
// down derive from it and reuse its script helpers, so a change to r, xyz or setX reaches their
// tests too.
class SceneEnvironmentBindingTest : public BindingTest {
protected:
    // The list is filled in the constructor because GoogleTest constructs the fixture before it
    // calls SetUp, so the callbacks are in place when the base set-up runs.
    SceneEnvironmentBindingTest() {
        _registerCallbacks = {register_all_kestrel,  register_all_kestrel_manual,
                              register_all_gfx,      register_all_assets,
                              register_all_geometry, register_all_scene};
    }
    void SetUp() override {
        BindingTest::SetUp();
        // Four decimals are enough to tell a right colour from a wrong formula.
        run("globalThis.r = v => Math.round(v * 1e4) / 1e4;"
            "globalThis.xyz = v => Array.from(new Float32Array(v.underlyingData())).map(r);"

            "globalThis.setX = (v, x) => { new Float32Array(v.underlyingData())[0] = x; };");
    }
    // The base tear-down comes first so that objects queued for destruction while the scripts are
    // being taken down are still covered by the deferredDestroy call after it.
    void TearDown() override {
        BindingTest::TearDown();
        ks::KSObject::deferredDestroy();
    }
};

// The constructor accepts surplus arguments without using them. colorTemperatureRGB starts at zero
// although the temperature is already 6550: the colour is filled in by an assignment to
// colorTemperature, not by construction. The shadow bias is compared through Math.fround on both
// sides, because 0.00001 has no exact float value and would differ from the double literal.
TEST_F(SceneEnvironmentBindingTest, ANewLightHoldsItsDefaultsAndIgnoresArguments) {
    run("var l = new jsb.Light(1, 2);");
    // Each case pairs a function body with the JSON of what it returns. A const or let is
    // therefore local to its case, while globals such as l carry over, so the order of cases
    // matters wherever one of them writes.
    expectCases({
        {"return [l.type, l.visibility, l.colorTemperature, l.baked, l.useColorTemperature]",
         "[5,3992977407,6550,false,false]"},
        {"return [xyz(l.color), xyz(l.colorTemperatureRGB)]", "[[1,1,1],[0,0,0]]"},
        {"return [l.node, l.scene, l.name]", R"([null,null,""])"},
        // Each kind's own type, on the base class's members.
        {"return [new jsb.DirectionalLight().type, new jsb.SphereLight().type,"
         " new jsb.SpotLight().type, new jsb.PointLight().type,"
         " new jsb.RangedDirectionalLight().type]",
         "[0,1,2,3,4]"},
        {"const d = new jsb.DirectionalLight(); return [d.illuminanceHDR, d.illuminanceLDR,"
         " d.shadowSaturation, d.csmLevel, d.csmOptimizationMode, d.shadowInvisibleOcclusionRange]",
         "[65000,1,0.75,3,2,200]"},
        {"const s = new jsb.SpotLight(); return [s.range, s.angle, s.shadowEnabled,"
         " Math.fround(s.shadowBias) === Math.fround(0.00001)]",
         "[0,0,false,true]"},
    });
}

// Cases run in order and share l: the 0.7845 in the third case is the red value left by the 20000
// set in the second, and the last case still finds that temperature. The static conversion returns
// a fresh vector per call, so writing 9 into a reaches neither b nor the light. nt2lm grows with
// the square of the size: 1 gives 39.47842, and 0.15 gives 0.0225 times that, about 0.88826.
TEST_F(SceneEnvironmentBindingTest, ColourTemperatureAndPhotometricStatics) {
    run("var l = new jsb.Light();");
    expectCases({
        // Stored unclamped; only the colour uses the clamped temperature.
        {"l.colorTemperature = 500; return [l.colorTemperature, xyz(l.colorTemperatureRGB)]",
         "[500,[4.5995,0.0398,-0.0918]]"},
        {"l.colorTemperature = 20000; return xyz(l.colorTemperatureRGB)", "[0.7845,0.9925,1.7088]"},
        {"const a = jsb.Light.colorTemperatureToRGB(6500);"
         " const b = jsb.Light.colorTemperatureToRGB(6500); setX(a, 9);"
         " return [a !== b, xyz(b), xyz(l.colorTemperatureRGB)[0]]",
         "[true,[1.044,0.9833,1.0359],0.7845]"},
        {"return [Math.round(jsb.Light.nt2lm(1) * 1e5) / 1e5,"
         " Math.round(jsb.Light.nt2lm(0.15) * 1e6) / 1e6, jsb.Light.nt2lm(0)]",
         "[39.47842,0.888265,0]"},
        // A plain store: the temperature stays.
        {"l.colorTemperatureRGB = {x: 1, y: 2, z: 3};"
         " return [xyz(l.colorTemperatureRGB), l.colorTemperature]",
         "[[1,2,3],20000]"},
    });
}

// A vector property hands out a script object over the light's own memory. Writes through it reach
// the native field, and repeated reads give the same script object, which the identity check on c
// relies on.
TEST_F(SceneEnvironmentBindingTest, VectorMembersAreViewsOfTheLightsOwnFields) {
    run("var l = new jsb.SphereLight(); var c = l.color;");
    auto* light = native<ks::scene::SphereLight>("l");
    ASSERT_NE(light, nullptr);
    // setX bypasses the color setter, so the 0.25 can reach the light only through memory that c
    // and the field share. The native read on the next line confirms it without going through the
    // bindings.
    EXPECT_EQ(json("setX(c, 0.25); return [l.color === c, xyz(l.color)[0]]"), "[true,0.25]");
    EXPECT_FLOAT_EQ(light->getColor().x, 0.25F);
    // Assigning a plain object copies its components into the light's field instead of adopting
    // the object.
    run("l.position = {x: 4, y: 5, z: 6};");
    EXPECT_FLOAT_EQ(light->getPosition().y, 5.0F);
    // A bad value fails and leaves the field.
    auto lines = logOf("l.color = 7;");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to Vec3 failed!")) << joined(lines);
    // The 0.25 written through c earlier is still there, so the failed conversion did not leave a
    // partly written or zeroed vector.
    EXPECT_FLOAT_EQ(light->getColor().x, 0.25F);
    // The view keeps its light alive after the last other reference is dropped.
    run("l = null;");
    // After this collection c is the last thing that refers to the light. Because c points into
    // the light's memory, the write that follows would land in freed memory if the view did not
    // hold its owner.
    collectGarbage();
    EXPECT_EQ(json("setX(c, 0.5); return xyz(c)[0]"), "0.5");
}

// The update flag is read natively after each script step. Nothing in the test clears it, so a
// light that is already marked can't prove anything about a further setter; this is why the angle
// attenuation check uses a light of its own.
TEST_F(SceneEnvironmentBindingTest, LocalLightSettersMarkTheLightForAnUpdate) {
    run("var spot = new jsb.SpotLight(); var sphere = new jsb.SphereLight();"
        " var point = new jsb.PointLight();");
    // The setter takes the full cone angle but spotAngle reads back the cosine of half of it: for
    // PI / 2 that is cos(PI / 4) = 0.7071. The angle property gives the value as it was set,
    // 1.5708.
    EXPECT_EQ(json("spot.spotAngle = Math.PI / 2;"
                   " return [r(spot.spotAngle), r(spot.angle)]"),
              "[0.7071,1.5708]");
    EXPECT_TRUE(native<ks::scene::SpotLight>("spot")->isNeedUpdate());
    // Size never marks; range does, on every local kind.
    run("sphere.size = 3;");
    // This check has to come before range is written on the same sphere, since range sets the flag
    // and would hide whether size had done so.
    EXPECT_FALSE(native<ks::scene::SphereLight>("sphere")->isNeedUpdate());
    run("sphere.range = 2; point.range = 2;");
    EXPECT_TRUE(native<ks::scene::SphereLight>("sphere")->isNeedUpdate());
    EXPECT_TRUE(native<ks::scene::PointLight>("point")->isNeedUpdate());
    // A fresh spot light is needed here, because spot was already marked by its spotAngle
    // assignment.
    run("var s2 = new jsb.SpotLight(); s2.angleAttenuationStrength = 0.5;");
    EXPECT_TRUE(native<ks::scene::SpotLight>("s2")->isNeedUpdate());
}

// The frustum is stored inside the light and script objects point at it. Assignment must therefore
// copy values into that object: replacing it would leave f, and any other holder, on an object the
// light no longer uses.
TEST_F(SceneEnvironmentBindingTest, SpotFrustumIsAssignedIntoTheLightsOwnObject) {
    run("var spot = new jsb.SpotLight(); var f = spot.frustum;"
        "");
    auto* spot = native<ks::scene::SpotLight>("spot");
    ASSERT_NE(spot, nullptr);
    // The address is remembered so that later steps can tell a copy into the same object from a
    // replacement by another one.
    const ks::geometry::Frustum* own = &spot->getFrustum();
    run("spot.frustum = {};");
    EXPECT_EQ(&spot->getFrustum(), own);
    // f was read before the assignment and is still what the property returns, so script code may
    // keep a frustum across assignments. The box shows the same identity between two reads.
    EXPECT_EQ(json("return [spot.frustum === f, spot.aabb === spot.aabb]"), "[true,true]");
    auto lines = logOf("spot.frustum = 3;");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to Frustum failed!")) << joined(lines);
    // A geometry frustum (class "Frustum" on "ns") is copied into the light's own object; a
    // native of another class is a conversion failure.
    lines = logOf(
        "var made = new ns.Frustum(); ns.Frustum.createPerspective(made, 1, 1, 1, 10,"
        " new jsb.Mat4()); spot.frustum = made;");
    EXPECT_TRUE(lines.empty()) << joined(lines);
    EXPECT_EQ(&spot->getFrustum(), own);
    // f was taken long before made existed, yet it reads the new corner: the values were copied
    // under it. f !== made shows that the light did not adopt the script's frustum.
    EXPECT_EQ(json("return [spot.frustum === f, f !== made,"
                   " xyz(f.vertices[4]).join() === xyz(made.vertices[4]).join(),"
                   " xyz(f.vertices[4])[2]]"),
              "[true,true,true,-10]");
    lines = logOf("spot.frustum = new ns.AABB();");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to Frustum failed!")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    // The far corner from the accepted assignment remains, so the rejected AABB did not overwrite
    // any part of this vertex.
    EXPECT_FLOAT_EQ(spot->getFrustum().vertices[4].z, -10.0F);
}

// An object property returns the same script object that was assigned, and null clears it. A
// number given as name is converted to a string, so 5 reads back as "5". destroy() drops the node
// and the name but leaves the type, so the light still answers 3 afterwards.
TEST_F(SceneEnvironmentBindingTest, NodeSceneAndNameFollowTheObjectRule) {
    run("var l = new jsb.PointLight(); var n = new jsb.Node('n'); var rs = new jsb.RenderScene();");
    expectCases({
        {"l.node = n; return l.node === n", "true"},
        {"l.node = null; return l.node", "null"},
        {"l.attachToScene(rs); return l.scene === rs", "true"},
        {"l.attachToScene(undefined); return l.scene", "null"},
        {"l.detachFromScene(); return l.scene", "null"},
        {"l.name = 5; return l.name", R"("5")"},
        {"l.node = n; l.name = 'x'; l.destroy(); return [l.node, l.name, l.type]",
         R"([null,"",3])"},
    });
    // Passing undefined was accepted above as "no scene", but leaving the argument out is an
    // error: the count is checked apart from the value.
    auto lines = logOf("l.attachToScene();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
    lines = logOf("new jsb.RangedDirectionalLight().getDirection(1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 0")) << joined(lines);
    // A receiver without a native object: getters give undefined, the rest does nothing.
    expectCases({
        {"const d = Object.getOwnPropertyDescriptor(jsb.Light.prototype, 'colorTemperature');"
         " const o = {}; d.set.call(o, 3); return [d.get.call(o) === undefined,"
         " jsb.Light.prototype.initialize.call(o) === undefined]",
         "[true,true]"},
    });
    // getDirection returns a view, not a copy: after setX(d, 7) a second call reads 7 in x, next
    // to the 0 and -1 the light started with. Scale, right vector and position come back at their
    // initial values.
    EXPECT_EQ(json("const g = new jsb.RangedDirectionalLight(); const d = g.getDirection();"
                   " const s = g.getScale(); setX(d, 7);"
                   " return [xyz(g.getDirection()), xyz(s), xyz(g.getRight()),"
                   " xyz(g.getPosition())]"),
              "[[7,0,-1],[1,1,1],[1,0,0],[0,0,0]]");
}

// The lights' link to their scene does not keep it alive, so it has to be cleared when the scene
// goes; otherwise the scene getter would read a dead object.
TEST_F(SceneEnvironmentBindingTest, LightsAttachedToARenderSceneForgetItWhenItGoes) {
    // The scene is created inside a function so that no global refers to it once the call returns,
    // which lets the following collection free it. The lights are globals and survive.
    run(R"(
        var sphere = new jsb.SphereLight(); var spot = new jsb.SpotLight();
        (function () {
            const rs = new jsb.RenderScene();
            sphere.attachToScene(rs); spot.attachToScene(rs);
        })();)");
    collectGarbage();
    EXPECT_EQ(json("return [sphere.scene, spot.scene]"), "[null,null]");
}

// Sphere and point lights hand out their box: the wrapper's reference must neither free a part
// of the light nor outlive the box (run under ASan).
TEST_F(SceneEnvironmentBindingTest, ABoxHandedOutOutlivesEitherSide) {
    // Both kinds go through the same steps. The var names are reused, so the second round starts
    // by overwriting the light of the first.
    for (const char* kind : {"SphereLight", "PointLight"}) {
        SCOPED_TRACE(kind);
        // Setting range alone does not resize the box: it still reads half extents of 1 here. The
        // size of 2 and the node's position arrive with the update() call further down.
        run(std::string("var l = new jsb.") + kind +
            "(); l.range = 2; var box = l.aabb; l.node = new jsb.Node('n');");
        EXPECT_EQ(json("return [box === l.aabb, xyz(box.halfExtents)]"), "[true,[1,1,1]]");
        // The box is dropped and collected; the light keeps using it.
        run("box = null;");
        // The script object for the box goes away in this collection. If it released the box as
        // its sole owner, the update() that follows would write into freed memory.
        collectGarbage();
        run("l.node.setWorldPosition({x: 1, y: 2, z: 3}); l.update();");
        EXPECT_EQ(json("const b = l.aabb; return [xyz(b.center), xyz(b.halfExtents)]"),
                  "[[1,2,3],[2,2,2]]");
        // The light goes first; the box stays readable.
        run("var kept = l.aabb; l = null;");
        // Here the order is reversed: the light is collected while kept still refers to its box.
        // The values read next, z of the centre 3 and half extent 2, come from the last update.
        collectGarbage();
        EXPECT_EQ(json("return [xyz(kept.center)[2], xyz(kept.halfExtents)[1]]"), "[3,2]");
        run("kept = null;");
        // This collection drops the last box of the round inside the round, so a double release is
        // reported under the trace of the kind that caused it.
        collectGarbage();
    }
}

// ---- levels of detail

TEST_F(SceneEnvironmentBindingTest, ANewGroupHasNoLevelsAndNothingLocked) {
    run("var g = new jsb.LODGroup(1, 2);");
    expectCases({
        {"return [g.lodCount, g.enabled, g.objectSize, g.node, g.scene,"
         " xyz(g.localBoundaryCenter), g.lodDataArray, g.isLockLevelChanged()]",
         "[0,true,1,null,null,[0,0,0],[],false]"},
        {"const l = g.getLockedLODLevels(); return [l instanceof Uint8Array, l.length]",
         "[true,0]"},
        {"return [g.getVisibleLODLevel(new jsb.Camera(null)), g.getVisibleLODLevel(null)]",
         "[-1,-1]"},
        {"const d = new jsb.LODData(); return [d.screenUsagePercentage, d.models]", "[1,[]]"},
    });
}

// An index is cut to an integer and then to its low eight bits before it is used. Inserting past
// the end appends: 200 on a list of two puts c last. 256 becomes 0, so d goes to the front, and
// -253 becomes 3, which erases c from [3,0,1,2]. Each expected list depends on the cases before
// it.
TEST_F(SceneEnvironmentBindingTest, LevelIndicesKeepTheirLowEightBits) {
    // order() translates the list into positions within a, b, c, d, so [3,0,1,2] reads as d, a, b,
    // c.
    run("var g = new jsb.LODGroup(); var a = new jsb.LODData(), b = new jsb.LODData(),"
        " c = new jsb.LODData(), d = new jsb.LODData();"
        " var order = () => g.lodDataArray.map(x => [a, b, c, d].indexOf(x));");
    expectCases({
        {"g.insertLOD(0, a); return order()", "[0]"},
        {"g.insertLOD(1.9, b); return order()", "[0,1]"},
        {"g.insertLOD(200, c); return order()", "[0,1,2]"},
        {"g.insertLOD(256, d); return order()", "[3,0,1,2]"},
        {"g.eraseLOD(-253); return order()", "[3,0,1]"}, // the low bits of -253 are 3
        {"g.updateLOD(0, c); return order()", "[2,0,1]"},
    });
    // The list holds three levels at this point, so 3 is the first index out of range. Unlike
    // insertLOD, which appends in that case, these two log an error and leave the list as it was.
    for (const char* call : {"updateLOD(3, a)", "eraseLOD(3)"}) {
        SCOPED_TRACE(call);
        const std::string text(call);
        // The method name is cut out of the call text because the expected log line names the
        // method, for example "LODGroup eraseLOD".
        const std::string name = text.substr(0, text.find('('));
        auto lines = logOf(std::string("g.") + call + ";");
        EXPECT_TRUE(hasLine(lines, "LODGroup " + name)) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "error, index out of range.")) << joined(lines);
        EXPECT_EQ(json("return order()"), "[2,0,1]");
    }
}

// The change flag is raised when the new list differs from the stored one and stays up until
// resetLockChangeFlag, so a case resets it first when it needs to see the effect of its own call.
// Order counts: [2, 1] after [1, 2] is a change. The comparison uses the numbers as given while
// the store keeps eight bits, so locking [300] twice raises the flag both times. The returned
// array is a copy, and null acts as an empty list.
TEST_F(SceneEnvironmentBindingTest, LockingMarksOnlyAChangedList) {
    run("var g = new jsb.LODGroup();");
    expectCases({
        {"g.lockLODLevels([1, 2]); return g.isLockLevelChanged()", "true"},
        {"g.resetLockChangeFlag(); g.lockLODLevels([1, 2]); return g.isLockLevelChanged()",
         "false"},
        {"g.lockLODLevels([2, 1]); return [g.isLockLevelChanged(),"
         " Array.from(g.getLockedLODLevels())]",
         "[true,[2,1]]"},
        {"g.resetLockChangeFlag(); g.lockLODLevels([300]);"
         " return [g.isLockLevelChanged(), Array.from(g.getLockedLODLevels())]",
         "[true,[44]]"},
        // 300 differs from the stored 44.
        {"g.resetLockChangeFlag(); g.lockLODLevels([300]); return g.isLockLevelChanged()", "true"},
        {"const a = g.getLockedLODLevels(); a[0] = 9; return [a !== g.getLockedLODLevels(),"
         " g.getLockedLODLevels()[0]]",
         "[true,44]"},
        {"g.resetLockChangeFlag(); g.lockLODLevels(null); return [g.isLockLevelChanged(),"
         " g.getLockedLODLevels().length]",
         "[true,0]"},
    });
    // Null was accepted as an empty list, but a plain number has no list form and fails in the
    // conversion.
    auto lines = logOf("g.lockLODLevels(7);");
    EXPECT_TRUE(hasLine(lines, "failed to convert to ksstd::vector")) << joined(lines);
}

// Levels are tested in list order, and the first whose threshold is not above the usage wins. Size
// 0.6 gives a usage of 0.3, which misses 0.5 but reaches 0.25, so the answer is 1. Size 1 gives
// exactly 0.5 and picks level 0, so an equal value counts as reached. Size 0.1 gives 0.05, below
// the last threshold of 0.1, hence -1.
TEST_F(SceneEnvironmentBindingTest, TheFirstLevelTheUsageReachesIsVisible) {
    // The camera's projection is neither perspective nor scaled: the usage is half the size.
    run(R"(
        var g = new jsb.LODGroup(); g.node = new jsb.Node('n'); var cam = new jsb.Camera(null);
        for (const usage of [0.5, 0.25, 0.1]) {
            const d = new jsb.LODData(); d.screenUsagePercentage = usage; g.insertLOD(9, d);
        })");
    expectCases({
        {"g.objectSize = 0.6; return g.getVisibleLODLevel(cam)", "1"},
        {"g.objectSize = 0.1; return g.getVisibleLODLevel(cam)", "-1"},
        {"g.objectSize = 1; return g.getVisibleLODLevel(cam)", "0"},
        {"return g.getVisibleLODLevel(null)", "-1"},
    });
    // An empty level never qualifies; the next one does (run under ASan).
    EXPECT_EQ(json("g.insertLOD(0, null); g.objectSize = 0.6;"
                   " return [g.lodCount, g.lodDataArray[0], g.getVisibleLODLevel(cam)]"),
              "[4,null,2]");
}

// The list allows duplicates and null entries. eraseModel removes one entry, the first match: [m,
// n, m, null] becomes [n, m, null]. Null is matched like a model, an unknown model changes
// nothing, and clearing an empty list is allowed.
TEST_F(SceneEnvironmentBindingTest, ALevelListsAndErasesItsModels) {
    run("var d = new jsb.LODData(); var m = new jsb.Model(), n = new jsb.Model();"
        " d.addModel(m); d.addModel(n); d.addModel(m); d.addModel(null);");
    expectCases({
        {"const l = d.models; return [l.length, l[0] === m, l[1] === n, l[3]]",
         "[4,true,true,null]"},
        {"d.eraseModel(m); const l = d.models; return [l.length, l[0] === n, l[1] === m]",
         "[3,true,true]"},
        {"d.eraseModel(null); return d.models.length", "2"},
        {"d.eraseModel(new jsb.Model()); return d.models.length", "2"},
        {"d.clearModels(); d.clearModels(); return d.models", "[]"},
    });
}

// The identity check has to happen inside the function, while the scene is alive. It stores just a
// boolean in a global, so nothing of the scene stays reachable for the collection.
TEST_F(SceneEnvironmentBindingTest, AGroupForgetsARenderSceneThatGoes) {
    run(R"(
        var g = new jsb.LODGroup();
        (function () { const rs = new jsb.RenderScene(); g.attachToScene(rs);
                       globalThis.same = g.scene === rs; })();)");
    EXPECT_EQ(json("return same"), "true");
    collectGarbage();
    EXPECT_EQ(json("return g.scene"), "null");
}

// ---- fog

TEST_F(SceneEnvironmentBindingTest, ADisabledFogHoldsTheNoFogType) {
    run("var fog = new jsb.Fog(1, 2);");
    expectCases({
        {"return [fog.enabled, fog.type, r(fog.fogDensity), fog.fogEnd, fog.accurate]",
         "[false,0,0.3,300,false]"},
        {"fog.type = 2; return fog.type", "4"},
        {"fog.enabled = true; return fog.type", "4"},
        {"fog.type = 2; return fog.type", "2"},
    });
    // Without a root nothing reaches a pipeline; the flag alone records the activation.
    run("fog.activate();");
    EXPECT_TRUE(native<ks::scene::Fog>("fog")->isActivated());
}

// initialize() writes a complete set of settings, so a property left out is replaced by the info's
// default, not kept from the fog. The fog is enabled with type 1 beforehand to make that visible:
// after {} it is disabled and reads 4.
TEST_F(SceneEnvironmentBindingTest, FogInitializeReadsEveryPropertyItIsGiven) {
    run("var fog = new jsb.Fog(); fog.enabled = true; fog.type = 1;");
    auto lines = logOf("fog.initialize({});");
    // An empty object logs one line for each property it lacks, ten in all. This count has to
    // change when a setting is added to or removed from the conversion.
    EXPECT_EQ(countLines(lines, "is not set"), 10U) << joined(lines);
    EXPECT_EQ(json("return [fog.enabled, fog.type, fog.fogStart]"), "[false,4,0.5]");
    EXPECT_EQ(channelsOf(native<ks::scene::Fog>("fog")->getFogColor()), "[200,200,200,255]");
    // With enabled set to true the requested type 3 is kept, whereas the empty object above ended
    // at 4. Properties left out here still fall back to their defaults.
    EXPECT_EQ(json("fog.initialize({enabled: true, type: 3, fogTop: 7});"
                   " return [fog.enabled, fog.type, fog.fogTop]"),
              "[true,3,7]");
    // A wrapped info is read through its getters.
    EXPECT_EQ(json("const i = new jsb.FogInfo(); i._enabled = true; i._type = 2; i._fogEnd = 9;"
                   " fog.initialize(i); return [fog.type, fog.fogEnd]"),
              "[2,9]");
    lines = logOf("fog.initialize(5);");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to FogInfo failed!")) << joined(lines);
    // The number was refused before anything was copied: the type is still the 2 that came from
    // the wrapped info.
    EXPECT_EQ(json("return fog.type"), "2");
}

// A direct assignment on the fog starts from an empty colour: {r: 255} logs three missing channels
// and stores zeros for them. The info's underscore setter fills in over the stored colour, so the
// same object keeps 200, 200 and 255.
TEST_F(SceneEnvironmentBindingTest, FogColourSettersDifferOnMissingChannels) {
    run("var fog = new jsb.Fog(); var info = new jsb.FogInfo();");
    auto lines = logOf("fog.fogColor = {r: 255};");
    EXPECT_EQ(countLines(lines, "is not set"), 3U) << joined(lines);
    EXPECT_EQ(channelsOf(native<ks::scene::Fog>("fog")->getFogColor()), "[255,0,0,0]");
    // colorArray holds the channels scaled to 0..1, so 255 becomes 1. Its fourth value is 1 even
    // though the stored alpha is 0, so alpha must not be read from here.
    EXPECT_EQ(json("return xyz(fog.colorArray)"), "[1,0,0,1]");
    run("info._fogColor = {r: 255};");
    EXPECT_EQ(channelsOf(native<ks::scene::FogInfo>("info")->getFogColor()), "[255,200,200,255]");
    EXPECT_EQ(json("return fog.fogColor === fog.fogColor"), "true");
    lines = logOf("fog.fogColor = 1;");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to Color failed!")) << joined(lines);
}

// Public setters store in the info and pass the value on to the linked fog; underscore setters
// store in the info alone. Before activate() there is no fog to pass to, so fogDensity 0.9 leaves
// the fog at 0.3, and activate() then hands over what has been stored.
TEST_F(SceneEnvironmentBindingTest, AnInfoPassesPublicChangesToItsFog) {
    run("var fog = new jsb.Fog(); var info = new jsb.FogInfo(); info._type = 2;"
        " info.fogDensity = 0.9;");
    EXPECT_EQ(json("return [r(fog.fogDensity), info._resource]"), "[0.3,null]");
    run("info.activate(fog);");
    // The fog is still disabled after activate(), so it reads 4 although the info holds 2;
    // enabling through the info sends the type again and gives 2. A public setter compares with
    // the info's own value first, so enabled = true is dropped when the info already holds true,
    // even if the fog was switched off directly. Going through false and back to true reaches the
    // fog and also delivers the _type of 3 stored earlier.
    expectCases({
        {"return [info._resource === fog, info._resource === info._resource, r(fog.fogDensity),"
         " fog.type]",
         "[true,true,0.9,4]"},
        {"info.enabled = true; return [fog.enabled, fog.type]", "[true,2]"},
        {"info._type = 3; info._fogEnd = 11; return [fog.type, fog.fogEnd]", "[2,300]"},
        // Equal values do nothing, even when the fog differs.
        {"fog.enabled = false; info.enabled = true; return fog.enabled", "false"},
        {"info.enabled = false; info.enabled = true; return [fog.enabled, fog.type]", "[true,3]"},
        {"info.fogColor = {r: 0, g: 255, b: 0, a: 1}; return xyz(fog.colorArray)[1]", "1"},
        {"info.type = 1; return fog.type", "1"},
        {"info.activate(null); info.type = 2; return [info._resource, fog.type]", "[null,1]"},
    });
}

// An info names its fog without a reference: once a script's fog goes, the info only stores
// (run under ASan).
TEST_F(SceneEnvironmentBindingTest, AnInfoForgetsAFogThatGoes) {
    // The fog exists only as an argument inside the function, so no script variable holds it
    // afterwards and the collection can free it.
    run("var info = new jsb.FogInfo(); (function () { info.activate(new jsb.Fog()); })();");
    collectGarbage();
    EXPECT_EQ(json("info.enabled = true; info.type = 2; info.fogColor = {r: 1, g: 2, b: 3, a: 4};"
                   " info.fogDensity = 2; return [info._resource, info.type, info.fogDensity]"),
              "[null,2,2]");
    // The native pointer is checked as well, because a script null could also come from a failed
    // conversion of a stale address.
    EXPECT_EQ(native<ks::scene::FogInfo>("info")->getResource(), nullptr);
}

// ---- shadows

TEST_F(SceneEnvironmentBindingTest, NewShadowsAndTheirColourArray) {
    run("var sh = new jsb.Shadows(1);");
    expectCases({
        {"return [sh.type, xyz(sh.size), xyz(sh.normal), sh.enabled,"
         " sh.material, sh.instancingMaterial]",
         "[2,[1024,1024],[0,1,0],false,null,null]"},
        // The default colour (0, 0, 0, 76) over 255.
        {"const a = sh.getShadowColor4f(); const b = sh.getShadowColor4f(); a[3] = 5;"
         " return [a instanceof Float32Array, a !== b, Array.from(b).map(r),"
         " b[3] === Math.fround(76 / 255)]",
         "[true,true,[0,0,0,0.298],true]"},
        {"sh.type = 0; return sh.type", "2"},
        {"return sh.getShadowMapSize()", "1024"},
    });
    // The same size still marks the map dirty.
    run("sh.setShadowMapSize(1024);");
    EXPECT_TRUE(native<ks::scene::Shadows>("sh")->isShadowMapDirty());
    auto lines = logOf("sh.initialize(3);");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to ShadowInfo failed!")) << joined(lines);
}

// Type 0 is kept while the shadows are enabled, even though no material could be made for it. Once
// they are disabled, the same assignment reads back as 2.
TEST_F(SceneEnvironmentBindingTest, PlanarShadowsKeepTheirTypeWhileEnabled) {
    // Without the effect nothing is made, without a root nothing is set; destroy with no
    // materials does nothing.
    run("var sh = new jsb.Shadows(); sh.enabled = true; sh.type = 0;");
    EXPECT_EQ(json("sh.destroy(); return [sh.type, sh.material, sh.instancingMaterial]"),
              "[0,null,null]");
    EXPECT_EQ(json("sh.enabled = false; sh.type = 0; return sh.type"), "2");
}

// Planar shadows make their materials also before there is a root or pipeline.
TEST_F(SceneEnvironmentBindingTest, PlanarShadowsMakeTheirMaterialsWithoutAPipeline) {
    ks::ProgramLib library;
    ks::IntrusivePtr<ks::EffectAsset> effect = kstest::registerPlanarShadowEffect(library);
    run("var sh = new jsb.Shadows(); sh.type = 0; var before = sh.material;"
        " sh.enabled = true; sh.type = 0;");
    auto* shadows = native<ks::scene::Shadows>("sh");
    ASSERT_NE(shadows, nullptr);
    EXPECT_EQ(json("return [before, sh.material instanceof jsb.Material,"
                   " sh.instancingMaterial instanceof jsb.Material, sh.type]"),
              "[null,true,true,0]");
    ASSERT_NE(shadows->getInstancingMaterial(), nullptr);
    EXPECT_EQ(shadows->getInstancingMaterial()->getEffectName(), "pipeline/planar-shadow");
    // The passes go before the library that describes their programs.
    EXPECT_EQ(json("sh.destroy(); return [sh.material, sh.instancingMaterial]"), "[null,null]");
    // The registered effect would otherwise stay findable for later tests, and the one above that
    // expects no materials without the effect would depend on the order of the tests.
    ks::EffectAsset::remove(effect.get());
}

// Names differ between the settings and the shadows: planeHeight arrives as distance,
// planeDirection as normal, and the single size fills both components. The bias reads 1
// afterwards, neither the 3 set before nor the 9 passed in, so a caller who needs a bias must set
// it after initialize().
TEST_F(SceneEnvironmentBindingTest, ShadowsInitializeSkipsThePlaneBias) {
    run("var sh = new jsb.Shadows(); sh.planeBias = 3;");
    auto lines = logOf(
        "sh.initialize({enabled: true, type: 1, planeHeight: 2, maxReceived: 7,"
        " size: 512, planeBias: 9, planeDirection: {x: 1, y: 0, z: 0},"
        " shadowColor: {r: 1, g: 2, b: 3, a: 4}});");
    // The object names each setting the conversion reads, including the bias, so no line about a
    // missing one may appear.
    EXPECT_FALSE(hasLine(lines, "is not set")) << joined(lines);
    EXPECT_EQ(json("return [sh.enabled, sh.type, sh.distance, sh.maxReceived, xyz(sh.size),"
                   " sh.planeBias, xyz(sh.normal)]"),
              "[true,1,2,7,[512,512],1,[1,0,0]]");
    EXPECT_EQ(channelsOf(native<ks::scene::Shadows>("sh")->getShadowColor()), "[1,2,3,4]");
}

// The link works as it does for fog: public setters store and forward, underscore setters only
// store. The type of 1 shows as 2 until the shadows are enabled. After planeHeight = 4 and
// _distance = 9 the two sides differ, 4 in the shadows and 9 in the info. _size = {x: 512} keeps
// the stored y of 256, and shadowMapSize reads x.
TEST_F(SceneEnvironmentBindingTest, AShadowsInfoPassesPublicChangesOn) {
    run("var sh = new jsb.Shadows(); var info = new jsb.ShadowsInfo(); info._type = 1;"
        " info.activate(sh);");
    expectCases({
        {"return [info._resource === sh, sh.type]", "[true,2]"},
        {"info.enabled = true; return [sh.enabled, sh.type]", "[true,1]"},
        {"info.planeHeight = 4; info._distance = 9; return [sh.distance, info.planeHeight]",
         "[4,9]"},
        {"info.shadowMapSize = 256; return [xyz(sh.size), xyz(info._size)]",
         "[[256,256],[256,256]]"},
        {"info._size = {x: 512}; return [info.shadowMapSize, xyz(info._size)]", "[512,[512,256]]"},

        {"sh.enabled = false; info.enabled = true; return sh.enabled", "false"},
    });
    // Only green is given, so the other channels keep the default (0, 0, 0, 76).
    run("info._shadowColor = {g: 9};"); // over the stored colour
    EXPECT_EQ(channelsOf(native<ks::scene::ShadowsInfo>("info")->getShadowColor()), "[0,9,0,76]");
    // The plane from a node changes the info alone.
    run("var n = new jsb.Node('p'); n.setWorldPosition({x: 0, y: 5, z: 0});"
        " info.setPlaneFromNode(n); info.setPlaneFromNode(null);");
    EXPECT_EQ(json("return [xyz(info._normal), info._distance, sh.distance]"), "[[0,1,0],5,4]");
}

// Run under ASan: the info's setters only store once its shadows are gone.
TEST_F(SceneEnvironmentBindingTest, AShadowsInfoForgetsShadowsThatGo) {
    // The shadows are reachable from the info's link alone, and that link is not a reference, so
    // the collection frees them. The setters that follow each have a value to forward and would
    // write through the link if it were not cleared.
    run("var info = new jsb.ShadowsInfo(); (function () { info.activate(new jsb.Shadows()); })();");
    collectGarbage();
    EXPECT_EQ(json("info.enabled = true; info.type = 0; info.planeHeight = 1;"
                   " info.shadowMapSize = 64; info.shadowColor = {r: 1, g: 1, b: 1, a: 1};"
                   " info.planeDirection = {x: 0, y: 0, z: 1}; return [info._resource,"
                   " info.shadowMapSize]"),
              "[null,64]");
}

// ---- skin and post settings

TEST_F(SceneEnvironmentBindingTest, SkinSettingsPassOnlyPublicChanges) {
    run("var info = new jsb.SkinInfo(1); var skin = new jsb.Skin(2);");
    expectCases({
        {"return [info.isEnabled(), r(info.getBlurRadius()), info.getSSSIntensity(),"
         " skin.enabled, r(skin.blurRadius), skin.sssIntensity]",
         "[true,0.01,3,true,0.01,3]"},
        {"info.setEnabled(true); info._blurRadius = 0.5; info.activate(skin);"
         " return [skin.blurRadius, info._resource === skin]",
         "[0.5,true]"},
        {"info._blurRadius = 0.25; return skin.blurRadius", "0.5"},
        {"info.setBlurRadius(2); info.setSSSIntensity(4); info.setEnabled(false);"
         " return [skin.blurRadius, skin.sssIntensity, skin.enabled]",
         "[2,4,false]"},
        {"info.activate(null); info.setBlurRadius(7); return [info._resource, skin.blurRadius]",
         "[null,2]"},
    });
    // Only a wrapped info is copied.
    auto lines = logOf("skin.initialize({enabled: true});");
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    EXPECT_EQ(json("return skin.enabled"), "false");
}

// initialize() copies the settings and also resets the activated flag, so activate() has to follow
// it, not precede it.
TEST_F(SceneEnvironmentBindingTest, PostSettingsInitializeClearsTheActivation) {
    run("var post = new jsb.PostSettings(); var info = new jsb.PostSettingsInfo();"
        " info._toneMappingType = 1;");
    auto* post = native<ks::scene::PostSettings>("post");
    ASSERT_NE(post, nullptr);
    run("post.activate();");
    EXPECT_TRUE(post->isActivated());
    run("post.initialize(info);");
    EXPECT_FALSE(post->isActivated());
    EXPECT_EQ(json("return post.toneMappingType"), "1");
    EXPECT_TRUE(hasLine(logOf("post.initialize({});"), "Error processing arguments"));
    // The public setter gives the post settings 2; the underscore setter then changes the info
    // alone to 3, which is why the two sides read differently.
    EXPECT_EQ(json("info.activate(post); info.toneMappingType = 2; info._toneMappingType = 3;"
                   " return [post.toneMappingType, info.toneMappingType, info._resource === post]"),
              "[2,3,true]");
    // info.activate(post) also activates the post settings: the flag was false after initialize()
    // and nothing else in between sets it.
    EXPECT_TRUE(post->isActivated());
}

// Run under ASan: once a script's skin or post settings go, their info only stores.
TEST_F(SceneEnvironmentBindingTest, SkinAndPostInfosForgetWhatGoes) {
    // Both targets are created as arguments inside one function, so a single collection covers the
    // two links.
    run("var skinInfo = new jsb.SkinInfo(); var postInfo = new jsb.PostSettingsInfo();"
        " (function () { skinInfo.activate(new jsb.Skin());"
        " postInfo.activate(new jsb.PostSettings()); })();");
    collectGarbage();
    EXPECT_EQ(json("skinInfo.setEnabled(false); skinInfo.setBlurRadius(1);"
                   " skinInfo.setSSSIntensity(2); postInfo.toneMappingType = 1;"
                   " return [skinInfo._resource, postInfo._resource, postInfo.toneMappingType,"
                   " skinInfo.getSSSIntensity()]"),
              "[null,null,1,2]");
}

// ---- skybox

TEST_F(SceneEnvironmentBindingTest, ANewSkyAndItsSettingsHoldTheirDefaults) {
    run("var info = new jsb.SkyboxInfo(1); var sky = new jsb.Skybox(2);");
    expectCases({
        {"return [info.enabled, info.useHDR, info.useIBL, info.applyDiffuseMap,"
         " info.envLightingType, info.rotationAngle, info.envmap, info.diffuseMap,"
         " info.reflectionMap, info.skyboxMaterial, info._resource, info._envmap]",
         "[false,true,false,false,0,0,null,null,null,null,null,null]"},
        {"return [sky.model, sky.enabled, sky.useHDR, sky.useIBL, sky.useDiffuseMap, sky.isRGBE,"
         " sky.envmap, sky.diffuseMap, sky.getSkyboxMaterial(), sky.getRotationAngle(),"
         " sky.getReflectionMap(), sky.isUsingConvolutionMap()]",
         "[null,false,true,false,false,false,null,null,null,0,null,false]"},
    });
}

// The underscore maps keep their map for undefined and null; `_envmap` clears it.
TEST_F(SceneEnvironmentBindingTest, SkySettingsUnderscoreMapsStoreByTheirOwnRule) {
    run("var info = new jsb.SkyboxInfo(); var a = new jsb.TextureCube();"
        " var b = new jsb.TextureCube(); var m = new jsb.Material();");
    expectCases({
        {"info._envmapHDR = a; info._envmapHDR = undefined; info._reflectionLDR = b;"
         " info._reflectionLDR = null; return [info._envmapHDR === a, info._reflectionLDR === b]",
         "[true,true]"},
        // An object without a native object stores none.
        {"info._diffuseMapHDR = a; info._diffuseMapHDR = {}; return info._diffuseMapHDR", "null"},
        {"info._envmap = b; const same = info._envmapHDR === b; info._envmap = undefined;"
         " return [same, info._envmapHDR]",
         "[true,null]"},
        {"info._editableMaterial = m; info._editableMaterial = null;"
         " return [info._editableMaterial === m, info.skyboxMaterial === m]",
         "[true,true]"},
        {"info._enabled = true; info._useHDR = false; info._envLightingType = 2;"
         " info._rotationAngle = 3; return [info.enabled, info.useHDR, info.envLightingType,"
         " info.useIBL, info.applyDiffuseMap, info.rotationAngle]",
         "[true,false,2,true,true,3]"},
    });
    // A value of another kind fails and leaves the field.
    auto lines = logOf("info._envmapLDR = a; info._envmapLDR = 3;");
    // The log names the setter that failed, so the text breaks if the property or its binding
    // function is renamed.
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_SkyboxInfo__envmapLDR_set")) << joined(lines);
    EXPECT_EQ(json("return info._envmapLDR === a"), "true");
    // A native object of another class has to fail the same way as a number; accepting the node
    // would leave a wrongly typed pointer in the map's slot.
    lines = logOf("info._envmapLDR = new jsb.Node('n');");
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    EXPECT_EQ(json("return info._envmapLDR === a"), "true");
}

// The type is the one stored value behind useIBL and applyDiffuseMap. While it is 0, setting
// either flag to true changes nothing. A type other than 0 needs an environment map for the
// current mode, so the map has to be set before the type.
TEST_F(SceneEnvironmentBindingTest, SkyLightingFlagsFollowTheLightingType) {
    run("var info = new jsb.SkyboxInfo(); var cube = new jsb.TextureCube();");
    EXPECT_EQ(json("info.useIBL = true; info.applyDiffuseMap = true;"
                   " return [info.useIBL, info.applyDiffuseMap]"),
              "[false,false]");
    // Image-based lighting without the mode's environment map falls back to 0 and warns.
    auto lines = logOf("info.envLightingType = 1;");
    EXPECT_TRUE(hasLine(lines, "15001")) << joined(lines);
    EXPECT_EQ(json("return info.envLightingType"), "0");
    // Without a pipeline the mode is HDR: the public map is the HDR one.
    expectCases({
        {"info.envmap = cube; info.envLightingType = 2;"
         " return [info._envmapHDR === cube, info.envLightingType, info.useIBL,"
         " info.applyDiffuseMap]",
         "[true,2,true,true]"},
        {"info.envLightingType = 7; return [info.envLightingType, info.useIBL]", "[7,true]"},
    });
    // An empty environment map resets the type and clears the diffuse map.
    lines = logOf("info.diffuseMap = cube; info.envmap = null;");
    EXPECT_TRUE(hasLine(lines, "15001")) << joined(lines);
    EXPECT_EQ(json("return [info.envLightingType, info.envmap, info.diffuseMap]"), "[0,null,null]");
}

// The method has two forms, picked by the number of arguments. One and four match neither, and the
// message then gives the count without an expected number, since there is no single one.
TEST_F(SceneEnvironmentBindingTest, SkyMaterialPropertyTakesTwoOrThreeArguments) {
    run("var info = new jsb.SkyboxInfo();");
    for (const char* call :
         {"info.setMaterialProperty('a');", "info.setMaterialProperty('a', 1, 0, 2);"}) {
        SCOPED_TRACE(call);
        auto lines = logOf(call);
        EXPECT_TRUE(hasLine(lines, "wrong number of arguments:")) << joined(lines);
        EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    }
    // A name of another kind: the form's conversion lines, then the dispatcher's count line.
    auto lines = logOf("info.setMaterialProperty(true, 1);");
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 2")) << joined(lines);
    // Without a linked, enabled skybox the arguments are converted and nothing else happens.
    EXPECT_TRUE(logOf("info.setMaterialProperty('a', 1); info.setMaterialProperty('a', [1, 2], 0);")
                    .empty());
}

// The conversion reads six settings; enabled is given, so the five others are logged and take
// their defaults. The sky stores the values and builds nothing: it is enabled afterwards, yet its
// model stays null.
TEST_F(SceneEnvironmentBindingTest, SkyInitializeReadsItsSettingsIntoTheSky) {
    run("var sky = new jsb.Skybox();");
    auto lines = logOf("sky.initialize({enabled: true});");
    EXPECT_EQ(countLines(lines, "is not set"), 5U) << joined(lines);
    EXPECT_EQ(json("return [sky.enabled, sky.useIBL, sky.useDiffuseMap, sky.useHDR, sky.model]"),
              "[true,false,false,true,null]");
    lines = logOf("sky.initialize(3);");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to SkyboxInfo failed!")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_Skybox_initialize")) << joined(lines);
    EXPECT_EQ(json("return sky.enabled"), "true");
}

// Maps are passed as a pair, high range first. Without a pipeline the high-range one is active, so
// envmap gives a and the reflection map gives b.
TEST_F(SceneEnvironmentBindingTest, SkyMapsAndMaterialWithoutAPipeline) {
    run("var sky = new jsb.Skybox(); var a = new jsb.TextureCube(); var b = new jsb.TextureCube();"
        " var m = new jsb.Material();");
    auto* sky = native<ks::scene::Skybox>("sky");
    ASSERT_NE(sky, nullptr);
    expectCases({
        {"sky.setEnvMaps(a, b); sky.setReflectionMaps(b, a);"
         " return [sky.envmap === a, sky.getReflectionMap() === b]",
         "[true,true]"},
        // The material set is the one activate builds from: none is built yet.
        {"sky.setSkyboxMaterial(m); sky.setRotationAngle(2);"
         " return [sky.getSkyboxMaterial(), sky.getRotationAngle()]",
         "[null,2]"},
    });
    // Either value of useDiffuseMap empties both diffuse maps.
    for (const char* value : {"true", "false"}) {
        SCOPED_TRACE(value);
        // The maps are set again on each pass; otherwise the second value would be tested on slots
        // the first had already emptied.
        run(std::string("sky.setDiffuseMaps(a, b); sky.useDiffuseMap = ") + value + ";");
        EXPECT_EQ(sky->getDiffuseMapHDR(), nullptr);
        EXPECT_EQ(sky->getDiffuseMapLDR(), nullptr);
    }
    auto lines = logOf("sky.setEnvMaps(a, 1);");
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    // The first argument was valid and the second was not. The low-range slot still holds b from
    // the earlier call, so the bad value neither replaced nor cleared it.
    EXPECT_EQ(sky->getEnvmapLDR(), native<ks::TextureCube>("b"));
}

// Values set before activate() are handed over by it, here the rotation of 1. Afterwards the
// public setters reach the sky and the underscore ones do not, so _rotationAngle = 5 leaves it at
// 1. useIBL and useDiffuseMap on the sky follow the info's type in both directions.
TEST_F(SceneEnvironmentBindingTest, SkySettingsPassPublicChangesToTheirSky) {
    run("var info = new jsb.SkyboxInfo(); var sky = new jsb.Skybox(); var cube = new"
        " jsb.TextureCube(); info.rotationAngle = 1; info.activate(sky);");
    expectCases({
        {"return [info._resource === sky, sky.getRotationAngle()]", "[true,1]"},
        {"info._rotationAngle = 5; info._enabled = true; return [sky.getRotationAngle(),"
         " sky.enabled]",
         "[1,false]"},
        {"info.rotationAngle = 2; info.useHDR = true; return [sky.getRotationAngle(), sky.useHDR]",
         "[2,true]"},
        {"info.envmap = cube; info.envLightingType = 2;"
         " return [sky.envmap === cube, sky.useIBL, sky.useDiffuseMap]",
         "[true,true,true]"},
        {"info.envLightingType = 0; return [sky.useIBL, sky.useDiffuseMap]", "[false,false]"},
        {"info.activate(null); info.rotationAngle = 9; return [info._resource,"
         " sky.getRotationAngle()]",
         "[null,2]"},
    });
}

// Run under ASan: once a script's skybox goes, its info only stores.
TEST_F(SceneEnvironmentBindingTest, SkySettingsForgetASkyThatGoes) {
    run("var info = new jsb.SkyboxInfo(); var cube = new jsb.TextureCube();"
        " (function () { info.activate(new jsb.Skybox()); })();");
    collectGarbage();
    // Each call here would normally touch the sky, so together they cover the ways a stale link
    // could be used. The type of 2 does not last: later steps switch to low range and pass a null
    // environment map, and image-based lighting falls back to 0 without one.
    EXPECT_EQ(json("info.enabled = true; info.envmap = cube; info.envLightingType = 2;"
                   " info.useIBL = true; info.applyDiffuseMap = false; info.diffuseMap = cube;"
                   " info.reflectionMap = cube; info.rotationAngle = 3; info.useHDR = false;"
                   " info.updateEnvMap(null); info.setMaterialProperty('a', 1);"
                   " return [info._resource, info.envLightingType, info.rotationAngle]"),
              "[null,0,3]");
}

// ---- reflection probes

TEST_F(SceneEnvironmentBindingTest, ANewProbeHoldsItsIdAndNothingMade) {
    run("var p = new jsb.ReflectionProbe(7);");
    expectCases({
        {"return [p.getProbeId(), p.resolution, p.probeType, p.needRender(), p.validate(),"
         " p.clearFlag, p.visibility]",
         "[7,256,0,false,false,0,0]"},
        {"return [p.camera, p.node, p.boundingBox, p.cubemap, p.realtimePlanarTexture,"
         " p.getCameraNode(), p.previewSphere, p.previewPlane]",
         "[null,null,null,null,null,null,null,null]"},
        {"const a = p.bakedCubeTextures; return [a.length, a !== p.bakedCubeTextures]", "[0,true]"},
        {"const a = p.renderArea(); const b = p.renderArea(); setX(a, 3);"
         " return [a instanceof jsb.Vec2, a !== b, xyz(b)]",
         "[true,true,[256,256]]"},
    });
    // Unlike the other classes here, the probe needs its id and takes exactly one argument; a
    // missing or surplus one is logged.
    for (const char* make : {"new jsb.ReflectionProbe();", "new jsb.ReflectionProbe(1, 2);"}) {
        SCOPED_TRACE(make);
        auto lines = logOf(make);
        EXPECT_TRUE(hasLine(lines, "was expecting 1")) << joined(lines);
    }
}

TEST_F(SceneEnvironmentBindingTest, ProbeReflectGivesANewPointPerCall) {
    EXPECT_EQ(json("const f = () => jsb.ReflectionProbe.reflect({x: 1, y: 2, z: 3},"
                   " {x: 0, y: 1, z: 0}, 0.5); const a = f(); const b = f();"
                   " return [a instanceof jsb.Vec3, a !== b, xyz(a), xyz(b)]"),
              "[true,true,[1,-1,3],[1,-1,3]]");
    auto lines = logOf("jsb.ReflectionProbe.reflect(3, {x: 0, y: 1, z: 0}, 0);");
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_ReflectionProbe_reflect_static")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
}

// Before initialize the probe has no camera, node or box: its setters store into it alone.
TEST_F(SceneEnvironmentBindingTest, ProbeSettersBeforeInitializeStoreOnly) {
    run("var p = new jsb.ReflectionProbe(1); var c = new jsb.TextureCube();"
        " var n = new jsb.Node('preview');");
    expectCases({
        {"p.clearFlag = -1; p.visibility = 5; p.probeType = 1;"
         " return [p.clearFlag, p.visibility, p.probeType, p.camera]",
         "[-1,5,1,null]"},
        {"const v = p.size; p.size = {x: 2, y: 3, z: 4};"
         " return [v === p.size, xyz(v), p.boundingBox]",
         "[true,[2,3,4],null]"},
        {"p.backgroundColor = {x: 0.5, y: 0.25, z: 0, w: 1};"
         " return [p.backgroundColor.x, p.backgroundColor.y]",
         "[0.5,0.25]"},
        {"p.cubemap = c; p.previewSphere = n; p.setNeedRender(true);"
         " return [p.validate(), p.cubemap === c, p.previewSphere === n, p.needRender()]",
         "[true,true,true,true]"},
        {"p.cubemap = null; p.previewSphere = undefined; return [p.validate(), p.previewSphere]",
         "[false,null]"},
    });
    auto* probe = native<ks::scene::ReflectionProbe>("p");
    ASSERT_NE(probe, nullptr);
    EXPECT_FLOAT_EQ(probe->getBackgroundColor().x, 0.5F);
    // The script reads -1 while the native field holds the same 32 bits as an unsigned value, so
    // no flag is lost on the way in or out.
    EXPECT_EQ(probe->getClearFlag(), 0xFFFFFFFFU);
    auto lines = logOf("p.size = 3;");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to Vec3 failed!")) << joined(lines);
    EXPECT_FLOAT_EQ(probe->getBoudingSize().x, 2.0F);
}

// ---- end to end: scripts configure a render scene under a root with a pipeline

class SceneEnvironmentPipelineTest : public SceneEnvironmentBindingTest {
protected:
    // Each step needs the one before: the render core and the root are built on the initialized
    // device, and the pipeline can be set once the root is initialized. The pipeline pointer isn't
    // kept here; later code reaches it through root->getPipeline().
    void SetUp() override {
        SceneEnvironmentBindingTest::SetUp();
        ASSERT_TRUE(device.initialize(ks::gfx::DeviceInfo()));
        renderCore = std::make_unique<ks::RenderCore>(&device);
        root = std::make_unique<ks::Root>(&device);
        kstest::mainSystemWindow(); // the pipeline activates on the main window's swapchain
        root->_initialize();
        ASSERT_TRUE(root->setRenderPipeline(new kstest::StateCountingPipeline()));
    }
    // Taken down in reverse: scripts first, as their objects may still refer to scenes and lights
    // of the root, then the root, then the objects its removal queued. The device goes last
    // because the render core and the root were built on it.
    void TearDown() override {
        SceneEnvironmentBindingTest::TearDown();
        root.reset();
        ks::KSObject::deferredDestroy();
        renderCore.reset();
        device.destroy();
    }
    // Gives nullopt both for a missing macro and for one that holds another type. The type test
    // comes before std::get, which would throw on a mismatch, so a comparison fails with a message
    // instead of ending the test by an exception.
    std::optional<int32_t> intMacro(const std::string& name) {
        const ks::MacroRecord& macros = root->getPipeline()->getMacros();
        const auto it = macros.find(name);
        if (it == macros.end() || !std::holds_alternative<int32_t>(it->second)) return std::nullopt;
        return std::get<int32_t>(it->second);
    }

    // Declared before the render core and the root because members are destroyed in reverse order:
    // if a test ends early, the device still outlives both.
    ks::gfx::test::RecordingDevice device;
    std::unique_ptr<ks::RenderCore> renderCore;
    std::unique_ptr<ks::Root> root;
};

TEST_F(SceneEnvironmentPipelineTest, ScriptsSetLightsAndFogIntoThePipeline) {
    ks::scene::IRenderSceneInfo info;
    info.name = "s";
    se::Value scene;
    // The scene is made natively by the root and then wrapped, so rs in the script refers to the
    // scene that the root already knows.
    ASSERT_TRUE(kit::pointerToScript(root->createScene(info), &scene));
    global()->setProperty("rs", scene);
    // The fog type is set while the info is still disabled and reaches the fog when enabled turns
    // true, so the result ends in 2. The script returns one joined string, which avoids a separate
    // call for each check.
    EXPECT_EQ(run(R"((() => {
        const light = new jsb.DirectionalLight();
        light.initialize();
        rs.addDirectionalLight(light);
        rs.setMainLight(light);
        light.shadowFixedArea = true;
        light.shadowEnabled = true;
        const fogInfo = new jsb.FogInfo();
        const fog = new jsb.Fog();
        globalThis.keptFog = fog; // the info holds no reference
        fogInfo.activate(fog);
        fogInfo.type = 2;
        fogInfo.enabled = true;
        return (rs.getMainLight() === light) + '|' + fog.type;
    })())")
                  .toString(),
              "true|2");
    // The macros show that the script's changes travelled past the fog and the light into the
    // pipeline itself.
    EXPECT_EQ(intMacro("KS_USE_FOG"), 2);
    EXPECT_EQ(intMacro("KS_DIR_LIGHT_SHADOW_TYPE"), 1);
    // Shadows off with a pipeline: the macro follows.
    run("rs.getMainLight().shadowEnabled = false;");
    EXPECT_EQ(intMacro("KS_DIR_LIGHT_SHADOW_TYPE"), 0);
}

// ---- the sky, planar shadows and probes with a pipeline, its program library, the built-in
// cube and the test tree's sky and planar-shadow effects

class SceneSkyPipelineTest : public SceneEnvironmentPipelineTest {
protected:
    // An ASSERT in the parent's SetUp leaves only that function, so the failure has to be tested
    // here before anything is built on a device or root that may be unusable. The library must
    // exist before the two effects are registered into it.
    void SetUp() override {
        SceneEnvironmentPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        builtins = std::make_unique<ks::BuiltinResMgr>();
        builtins->initBuiltinRes();
        programLib = std::make_unique<ks::ProgramLib>();
        skyEffect = kstest::registerSkyboxEffect(*programLib);
        planarEffect = kstest::registerPlanarShadowEffect(*programLib);
    }
    // Skips the parent's TearDown and repeats its steps, because the built-ins, the effects and
    // the library have to go after the root but before the device. Calling the parent's version
    // would destroy the device too early.
    void TearDown() override {
        // Scripts go first, then the root; the library and built-ins outlive the passes.
        SceneEnvironmentBindingTest::TearDown();
        root.reset();
        builtins.reset();
        // The effects are removed while the fixture's references still hold them; clearing those
        // first would leave nothing to pass here.
        ks::EffectAsset::remove(skyEffect.get());
        ks::EffectAsset::remove(planarEffect.get());
        skyEffect = nullptr;
        planarEffect = nullptr;
        programLib.reset();
        ks::KSObject::deferredDestroy();
        renderCore.reset();
        device.destroy();
    }
    // Returns the macro with its type, unlike intMacro, since some values here are booleans.
    // Comparing variants also compares the held type, so an integer 0 does not match false.
    std::optional<ks::MacroValue> macro(const std::string& name) {
        const ks::MacroRecord& macros = root->getPipeline()->getMacros();
        const auto it = macros.find(name);
        if (it == macros.end()) return std::nullopt;
        return it->second;
    }

    std::unique_ptr<ks::BuiltinResMgr> builtins;
    std::unique_ptr<ks::ProgramLib> programLib;
    ks::IntrusivePtr<ks::EffectAsset> skyEffect;
    ks::IntrusivePtr<ks::EffectAsset> planarEffect;
};

// Switching on a sky that has no maps, material or settings makes what it needs at once: a model,
// a material instance, a mesh and an environment map. Without the registered sky effect and the
// built-in resources of this fixture there would be nothing to make them from.
TEST_F(SceneSkyPipelineTest, EnablingAFreshSkyBuildsItsBoxAndMaterial) {
    run("var sky = new jsb.Skybox();");
    auto* sky = native<ks::scene::Skybox>("sky");
    ASSERT_NE(sky, nullptr);
    run("sky.enabled = true;");
    EXPECT_EQ(json("return [sky.model instanceof jsb.Model,"
                   " sky.getSkyboxMaterial() instanceof jsb.MaterialInstance,"
                   " sky.envmap !== null, sky.isRGBE]"),
              "[true,true,true,false]");
    ASSERT_NE(sky->getMesh(), nullptr);
    ASSERT_NE(sky->getSkyboxMaterial(), nullptr);
    EXPECT_EQ(sky->getSkyboxMaterial()->getEffectName(), "pipeline/skybox");
    const ks::MacroRecord& defines = (*sky->getSkyboxMaterial()->getPasses())[0]->getDefines();
    // Asserted before at(), which throws when the key is missing. The define must be present with
    // the value false, not merely absent.
    ASSERT_TRUE(defines.contains("USE_RGBE_CUBEMAP"));
    EXPECT_EQ(defines.at("USE_RGBE_CUBEMAP"), ks::MacroValue(false));
    EXPECT_EQ(macro("KS_USE_IBL"), ks::MacroValue(0));
    EXPECT_EQ(macro("KS_USE_HDR"), ks::MacroValue(true));
    // Undefined stores false.
    EXPECT_EQ(json("sky.enabled = undefined; return sky.enabled"), "false");
}

// Each mode has its own set of maps, and the public properties address the set of the current
// mode. The underscore setters fill the slots before activate(), so the link starts with type 2
// and a low-range set that lacks a diffuse map.
TEST_F(SceneSkyPipelineTest, SwitchingToLowRangeFollowsTheModesMaps) {
    run(R"(
        var hdr = new jsb.TextureCube(); var ldr = new jsb.TextureCube();
        var diffuse = new jsb.TextureCube(); var other = new jsb.TextureCube();
        var info = new jsb.SkyboxInfo(); var sky = new jsb.Skybox();
        info._envmapHDR = hdr; info._envmapLDR = ldr; info._diffuseMapHDR = diffuse;
        info._envLightingType = 2;
        info.activate(sky);)");
    EXPECT_EQ(
        json("return [info.envLightingType, sky.useIBL, sky.useDiffuseMap, sky.envmap === hdr]"),
        "[2,true,true,true]");
    // No low-range diffuse map: the type falls back to 1 with its warning.
    auto lines = logOf("info.useHDR = false;");
    EXPECT_TRUE(hasLine(lines, "15000")) << joined(lines);
    expectCases({
        {"return [info.useHDR, info.envLightingType, info.envmap === ldr, sky.envmap === ldr,"
         " sky.useHDR]",
         "[false,1,true,true,false]"},
        {"info.diffuseMap = other; return [info.diffuseMap === other,"
         " info._diffuseMapLDR === other, info._diffuseMapHDR === diffuse]",
         "[true,true,true]"},
    });
    EXPECT_EQ(macro("KS_USE_HDR"), ks::MacroValue(false));
}

// Enabled planar shadows make both materials; the macro follows the kind.
TEST_F(SceneSkyPipelineTest, PlanarShadowsMakeTheirMaterials) {
    // Enabling has to come before the type, since a type assigned while disabled is not kept and
    // makes no materials.
    run("var sh = new jsb.Shadows(); sh.enabled = true; sh.type = 0;");
    EXPECT_EQ(json("return [sh.material instanceof jsb.Material,"
                   " sh.instancingMaterial instanceof jsb.Material]"),
              "[true,true]");
    // The macro has its own numbering: type 0 on the script side appears as 1 here.
    EXPECT_EQ(macro("KS_SHADOW_TYPE"), ks::MacroValue(1));
}

// After initialize() the setters that only stored before also act: clear flag and background
// colour go on to the camera, and size reshapes the box. The box is centred on the probe node at
// (1, 2, 3), and size is used directly as the half extents.
TEST_F(SceneSkyPipelineTest, AnInitializedProbeDrivesItsCameraAndBox) {
    run("var p = new jsb.ReflectionProbe(3); var n = new jsb.Node('probe');"
        " n.setWorldPosition({x: 1, y: 2, z: 3}); var cn = new jsb.Node('camera');"
        " p.initialize(n, cn);");
    expectCases({
        {"return [p.node === n, p.getCameraNode() === cn, p.camera !== null,"
         " p.realtimePlanarTexture !== null]",
         "[true,true,true,true]"},
        {"p.clearFlag = 7; p.backgroundColor = {x: 0.5, y: 0.25, z: 0.125, w: 1};"
         " const c = p.camera.clearColor; return [p.camera.clearFlag, c.x, c.y, c.z]",
         "[7,0.5,0.25,0.125]"},
        {"p.size = {x: 2, y: 3, z: 4}; const b = p.boundingBox;"
         " return [xyz(b.center), xyz(b.halfExtents)]",
         "[[1,2,3],[2,3,4]]"},
        // Writing through the size view does not move the box.
        {"setX(p.size, 9); return [xyz(p.size)[0], xyz(p.boundingBox.halfExtents)[0]]", "[9,2]"},
    });
    auto* probe = native<ks::scene::ReflectionProbe>("p");
    ASSERT_NE(probe, nullptr);
    // One texture is made for each of the six cube faces. The script array is built per read, so
    // baked is a snapshot of the list while its entries are the probe's textures.
    run("p.initBakedTextures(); var baked = p.bakedCubeTextures;");
    ASSERT_EQ(probe->getBakedCubeTextures().size(), 6U);
    EXPECT_EQ(json("return [baked.length, baked[0] instanceof jsb.RenderTexture,"
                   " baked !== p.bakedCubeTextures]"),
              "[6,true,true]");
    // The textures already exist, so the setter has to resize them as well as store the number;
    // the loop checks both sides of each one on the native objects.
    run("p.resolution = 512;");
    for (const auto& texture : probe->getBakedCubeTextures()) {
        EXPECT_EQ(texture->getWidth(), 512U);
        EXPECT_EQ(texture->getHeight(), 512U);
    }
}

} // namespace scene_environment_binding_test
