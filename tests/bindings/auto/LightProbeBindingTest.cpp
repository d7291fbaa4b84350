#include "kestrel/bindings/auto/jsb_gi_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/light-probes/LightProbe.h"
#include "kestrel/scene/light-probes/LightProbes.h"
#include "tests/support/bindings/BindingHarness.h"

#include <string>
#include <vector>

// The light-probe classes on "jsb": the records, the tetrahedraliser, the probe data and the
// settings with their forwarding, and what none of them may reach after it is freed.

namespace light_probe_binding_test {

using kstest::BindingTest;

// Test classes that hand native nodes and scenes to scripts until the scene module binds them.
kit::ClassSlot g_testNode;
kit::ClassSlot g_testScene;

bool finalizeBody(se::State& /*s*/) { return true; }
KIT_FINALIZER_ENTRY(finalizeEntry, finalizeBody, "testFinalize")
bool newNodeBody(se::State& s) {
    kit::attach(s, new ks::Node("probe node"));
    return true;
}
KIT_CONSTRUCTOR_ENTRY(newNodeEntry, newNodeBody, finalizeEntry, g_testNode, "testNewNode")
bool newSceneBody(se::State& s) {
    kit::attach(s, new ks::Scene("probe scene"));
    return true;
}
KIT_CONSTRUCTOR_ENTRY(newSceneEntry, newSceneBody, finalizeEntry, g_testScene, "testNewScene")

// __xyz(v): the components of a wrapped Vec3, undefined when it wraps none.
bool xyzBody(se::State& s) {
    se::Object* object = s.args().empty() ? nullptr : s.args()[0].toObject();
    auto* v = object ? object->findTypedPrivateData<ks::Vec3>() : nullptr;
    if (v == nullptr) return true;
    return kit::toScript(std::vector<float>{v->x, v->y, v->z}, &s.rval());
}
KIT_FUNCTION_ENTRY(xyzEntry, xyzBody, "__xyz")

bool registerTestClasses(se::Object* global) {
    se::Class* node = se::Class::create("TestNode", global, nullptr, newNodeEntry);
    kit::finishClass(node, nullptr, 0, nullptr, 0, nullptr, 0, finalizeEntry,
                     typeid(ks::Node).name(), &g_testNode);
    se::Class* scene = se::Class::create("TestScene", global, nullptr, newSceneEntry);
    kit::finishClass(scene, nullptr, 0, nullptr, 0, nullptr, 0, finalizeEntry,
                     typeid(ks::Scene).name(), &g_testScene);
    return global->defineFunction("__xyz", xyzEntry);
}

class LightProbeBindingTest : public BindingTest {
protected:
    LightProbeBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gi, registerTestClasses};
    }
    // The eight corners of a cube of side 2 around the origin, and its centre.
    static constexpr const char* CUBE =
        "var cube = []; for (const x of [-1, 1]) for (const y of [-1, 1]) for (const z of [-1, 1])"
        " cube.push({position: {x: x, y: y, z: z}}); cube.push({position: {x: 0, y: 0, z: 0}});";
};

TEST_F(LightProbeBindingTest, RecordsStartAsDocumented) {
    expectCases({
        {"const v = new jsb.Vertex(); return [v.coefficients, __xyz(v.position), "
         "__xyz(v.normal)];",
         "[[],[0,0,0],[0,0,0]]"},
        {"return __xyz(new jsb.Vertex({x: 1, y: 2, z: 3}).position);", "[1,2,3]"},
        {"const t = new jsb.Tetrahedron(); return [t.invalid, t.vertex0, t.vertex1, t.vertex2, "
         "t.vertex3, t.neighbours, t.isOuterCell(), t.isInnerTetrahedron(), t.contain(-1), "
         "t.sphere.radiusSquared, __xyz(t.offset)];",
         "[false,-1,-1,-1,-1,[-1,-1,-1,-1],true,false,true,0,[0,0,0]]"},
        {"const t = new jsb.Tetrahedron(null, 1, 2, 3); return [t.vertex0, t.vertex3, "
         "t.sphere.radiusSquared];",
         "[1,-1,0]"},
        {"const t = new jsb.Tetrahedron(); t.neighbours = [7]; return t.neighbours;", "[7,0,0,0]"},
        {"const c = new jsb.CircumSphere(1, 2); return [c.radiusSquared, __xyz(c.center)];",
         "[0,[0,0,0]]"},
    });
    // Five arguments: the circumsphere of the four probes.
    run("var d = new jsb.Delaunay([{position: {x: 0, y: 0, z: 0}}, {position: {x: 2, y: 0, z: 0}},"
        " {position: {x: 0, y: 2, z: 0}}, {position: {x: 0, y: 0, z: 2}}]);"
        "var t = new jsb.Tetrahedron(d, 0, 1, 2, 3);");
    EXPECT_EQ(json("return [__xyz(t.sphere.center), t.sphere.radiusSquared];"), "[[1,1,1],3]");
    expectCases({
        {"return [t.isInCircumSphere({x: 1, y: 1, z: 1}), t.isInCircumSphere({x: 0, y: 0, z: 0}),"
         " new jsb.Tetrahedron().isInCircumSphere({x: 0, y: 0, z: 0})];",
         "[true,false,false]"},
        // Changes through in-place reads reach the record.
        {"const s = t.sphere; s.radiusSquared = 9; return t.sphere.radiusSquared;", "9"},
        {"const v = new jsb.Vertex(); const p = v.position; "
         "new jsb.Vertex().position; v.position = {x: 5, y: 0, z: 0}; return __xyz(p);",
         "[5,0,0]"},
    });
}

TEST_F(LightProbeBindingTest, RefusedRecordsAndListsLogTheirLines) {
    struct Bad {
        const char* code;
        const char* line;
    };
    const Bad cases[] = {
        {"new jsb.Vertex(1, 2)", "Illegal arguments for construction of Vertex"},
        {"new jsb.Tetrahedron(d, 1)", "Illegal arguments for construction of Tetrahedron"},
        {"new jsb.Delaunay()", "wrong number of arguments: 0, was expecting 1"},
        // An inner cell whose probes the Delaunay does not hold, or without a Delaunay.
        {"new jsb.Tetrahedron(d, 0, 1, 2, 9)", "Illegal arguments for construction of Tetrahedron"},
        {"new jsb.Tetrahedron(null, 0, 1, 2, 3)",
         "Illegal arguments for construction of Tetrahedron"},
        {"new jsb.Tetrahedron(d, -5, 1, 2, 3)",
         "Illegal arguments for construction of Tetrahedron"},
    };
    run("var d = new jsb.Delaunay([{}, {}, {}, {}]);");
    for (const Bad& c : cases) {
        kstest::CapturedLog log;
        se::Value made = run(c.code);
        const std::vector<std::string> lines = kstest::logLines(log.stop());
        EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
        ASSERT_TRUE(made.isObject());
        EXPECT_EQ(made.toObject()->getPrivateObject(), nullptr) << c.code;
    }
    // A bad element is logged by index; the list keeps its length and the good elements.
    const std::vector<std::string> lines = logOf(
        "var data = new jsb.LightProbesData();"
        "data.probes = [{position: {x: 1, y: 2, z: 3}}, {position: 5}];");
    EXPECT_EQ(countLines(lines, "vector N2ks2gi6VertexE convert error at 1"), 1u) << joined(lines);
    EXPECT_EQ(json("const p = data.probes; return [p.length, __xyz(p[0].position)];"),
              "[2,[1,2,3]]");
}

TEST_F(LightProbeBindingTest, DelaunayBuildsTheSameCellsEveryTime) {
    run(CUBE);
    run("var d = new jsb.Delaunay(cube); var a = d.build(), b = d.build();");
    expectCases({
        {"return a.length > 0 && a.every(t => t instanceof jsb.Tetrahedron);", "true"},
        {"return JSON.stringify(a.map(t => [t.vertex0, t.vertex1, t.vertex2, t.vertex3, "
         "t.neighbours])) === JSON.stringify(b.map(t => [t.vertex0, t.vertex1, t.vertex2, "
         "t.vertex3, t.neighbours]));",
         "true"},
        {"return new jsb.Delaunay(undefined).build().length;", "0"},
    });
    // The Delaunay owns its list: it still builds after every other reference is gone.
    run("var kept = new jsb.Delaunay(cube.slice()); cube = null;");
    collectGarbage();
    EXPECT_EQ(json("return kept.build().length === a.length;"), "true");
}

TEST_F(LightProbeBindingTest, DataInterpolatesAndWritesItsResultsBack) {
    run(CUBE);
    run("var data = new jsb.LightProbesData(); data.probes = cube;"
        "data.tetrahedrons = new jsb.Delaunay(cube).build();"
        "var weights = {x: 0, y: 0, z: 0, w: 0};"
        "var cell = data.getInterpolationWeights({x: 0.2, y: 0.3, z: 0.1}, 0, weights);");
    expectCases({
        {"return [cell >= 0, (weights.x + weights.y + weights.z + weights.w).toFixed(3)];",
         "[true,\"1.000\"]"},
        {"return [data.empty(), data.hasCoefficients()];", "[false,false]"},
        {"const out = []; return [data.getInterpolationSHCoefficients(0, weights, out), "
         "out.length];",
         "[false,0]"},
    });
    // With nine coefficients on every probe the blend fills the given array.
    run("var probes = data.probes; probes.forEach((p, i) => { p.coefficients = "
        "Array.from({length: 9}, () => ({x: 1, y: 2, z: 3})); }); data.probes = probes;"
        "var coefficients = [];"
        "var found = data.getInterpolationSHCoefficients(cell, weights, coefficients);");
    EXPECT_EQ(json("return [found, coefficients.length, coefficients.every(c => c instanceof "
                   "jsb.Vec3), __xyz(coefficients[4]).map(v => v.toFixed(3))];"),
              "[true,9,true,[\"1.000\",\"2.000\",\"3.000\"]]");
    // A cell index the data does not hold is refused, the array left as it was.
    EXPECT_EQ(json("const out = [1]; return [data.getInterpolationSHCoefficients(999, weights, "
                   "out), data.getInterpolationSHCoefficients(-1, weights, out), out];"),
              "[false,false,[1]]");

    // A cell naming no probe ends the walk there: zero weights and a line.
    run("var bad = new jsb.LightProbesData(); bad.probes = cube;"
        "var t = new jsb.Tetrahedron(); t.vertex0 = 0; t.vertex1 = 1; t.vertex2 = 2; "
        "t.vertex3 = 40; bad.tetrahedrons = [t];");
    const std::vector<std::string> lines = logOf(
        "var w = {x: 5, y: 5, z: 5, w: 5};"
        "var badCell = bad.getInterpolationWeights({x: 0, y: 0, z: 0}, 0, w);");
    EXPECT_TRUE(hasLine(lines, "names a probe outside the 9 probes")) << joined(lines);
    EXPECT_EQ(json("return [badCell, w.x, w.y, w.z, w.w];"), "[0,0,0,0,0]");
}

TEST_F(LightProbeBindingTest, ProbeListsMergeOrReplace) {
    run("var data = new jsb.LightProbesData();"
        "var v = new jsb.Vertex({x: 1, y: 1, z: 1}); v.normal = {x: 0, y: 1, z: 0};"
        "v.coefficients = [{x: 1, y: 1, z: 1}]; data.probes = [v];");
    expectCases({
        {"data._probes = [{position: {x: 4, y: 0, z: 0}}]; const p = data.probes; "
         "return [p.length, __xyz(p[0].position), __xyz(p[0].normal), "
         "p[0].coefficients.length];",
         "[1,[4,0,0],[0,1,0],1]"},
        {"data.probes = [{position: {x: 5, y: 0, z: 0}}]; const p = data.probes; "
         "return [p.length, __xyz(p[0].position), __xyz(p[0].normal), "
         "p[0].coefficients.length];",
         "[1,[5,0,0],[0,0,0],0]"},
        {"const a = data.probes, b = data.probes; a[0].position = {x: 9, y: 9, z: 9}; "
         "return [a !== b, a[0] !== b[0], __xyz(data.probes[0].position)];",
         "[true,true,[5,0,0]]"},
    });
    const std::vector<std::string> lines = logOf("data.probes = {};");
    EXPECT_TRUE(hasLine(lines, "failed to convert to ksstd::vector")) << joined(lines);
    expectCases({
        {"return data.probes.length;", "1"},
        {"data._probes = undefined; return data.probes.length;", "0"},
    });
}

TEST_F(LightProbeBindingTest, SettingsStartAlikeAndForwardOnceActivated) {
    const char* read =
        "return [o.giScale, o.lightProbeSphereVolume, o.giSamples, o.bounces, o.reduceRinging, "
        "o.showProbe, o.showWireframe, o.showConvex, o.data, o._giScale, "
        "o._lightProbeSphereVolume, o._giSamples, o._bounces, o._reduceRinging, o._showProbe, "
        "o._showWireframe, o._showConvex, o._data];";
    const char* defaults = "[1,1,1024,2,0,true,true,false,null,1,1,1024,2,0,true,true,false,null]";
    EXPECT_EQ(json(std::string("const o = new jsb.LightProbes(); ") + read), defaults);
    EXPECT_EQ(json(std::string("const o = new jsb.LightProbeInfo(); ") + read), defaults);

    run("var info = new jsb.LightProbeInfo(); var lp = new jsb.LightProbes();"
        "var d = new jsb.LightProbesData(); info.giSamples = 7; info.data = d;"
        "info.activate(new TestScene(), lp);");
    expectCases({
        // activate copies every setting and the data.
        {"return [lp.giSamples, lp.data === d, lp._data === d];", "[7,true,true]"},
        {"info.giScale = 3; return lp.giScale;", "3"},
        {"info._giScale = 4; return [info.giScale, lp.giScale];", "[4,3]"},
        {"lp.giScale = 5; info.giScale = 4; return lp.giScale;", "5"},
        {"info.showProbe = undefined; return [info.showProbe, lp.showProbe];", "[false,false]"},
        {"info.data = null; return [info.data, lp.data];", "[null,null]"},
        {"lp.data = d; lp._data = null; return lp.data === d;", "true"},
        {"lp.data = null; return [lp.data, lp.empty()];", "[null,true]"},
    });
    // Null infos and LightProbes are refused natively: nothing is read through them.
    expectCases({
        {"const l = new jsb.LightProbes(); l.giScale = 8; l.initialize(null); "
         "const i = new jsb.LightProbeInfo(); i.activate(null, null); i.giScale = 9; "
         "return [l.giScale, i.giScale];",
         "[8,9]"},
    });
    expectCases({
        {"const n = new TestNode(); const i = new jsb.LightProbeInfo(); "
         "return [i.addNode(n), i.addNode(n), i.isUniqueNode(), i.addNode(null), "
         "i.removeNode(n), i.removeNode(n)];",
         "[true,false,true,false,true,false]"},
    });
    const std::vector<std::string> lines = logOf("info.update(1, 2);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 2")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    // update() rebuilds from the nodes: with none the data is emptied, not left null.
    EXPECT_EQ(json("info.update(); return info.data !== null && info.data.empty();"), "true");
}

// The info holds its scene, nodes and LightProbes without owning them: whatever a script gave it
// stays alive with it, and a LightProbes freed first unlinks itself.
TEST_F(LightProbeBindingTest, AnInfoNeverReachesWhatWasFreed) {
    run("var info = new jsb.LightProbeInfo();"
        "(function () { const n = new TestNode(); info.addNode(n); n.keep = 1;"
        "  info.activate(new TestScene(), new jsb.LightProbes()); })();");
    collectGarbage();
    auto* info = native<ks::gi::LightProbeInfo>("info");
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->getResource(), nullptr);
    ASSERT_NE(info->getScene(), nullptr);
    EXPECT_EQ(info->getScene()->getName(), "probe scene");
    ASSERT_EQ(info->getNodes().size(), 1u);
    EXPECT_EQ(info->getNodes()[0].node->getName(), "probe node");
    run("info.giScale = 6; info.update(false);");
    EXPECT_EQ(info->getResource()->getGIScale(), 6.0F);

    // A LightProbes activated by the native side only, then freed by its script object.
    run("var lp = new jsb.LightProbes(); var other = new jsb.LightProbeInfo();"
        "other.activate(null, lp); lp = null;");
    auto* other = native<ks::gi::LightProbeInfo>("other");
    ASSERT_NE(other, nullptr);
    // The info's script object keeps it: collect the info's hold first.
    run("other = new jsb.LightProbeInfo();");
    other->addRef();
    collectGarbage();
    run("new jsb.LightProbes();");
    collectGarbage();
    EXPECT_EQ(other->getResource(), nullptr);
    other->setGIScale(2.0F); // would write through a freed LightProbes
    other->release();
}

} // namespace light_probe_binding_test
