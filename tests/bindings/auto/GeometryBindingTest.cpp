/*
 * Runs short script snippets against the geometry shapes bound on "ns" and checks the JSON text
 * they return or the lines they log. The fixture lists the binding registrations together with a
 * small helper, __xyz, that turns a wrapped vector or quaternion into plain numbers the expected
 * strings can hold. Several tests work from both sides: a snippet leaves a shape in a script
 * global, the test takes the native pointer behind it, writes through one side and reads through
 * the other. Snippets in one test build on the globals of earlier ones, so their order matters.
 */
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_geometry_manual.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Line.h"
#include "kestrel/foundation/geometry/Sphere.h"
#include "kestrel/foundation/geometry/Spline.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"
#include "tests/support/bindings/BindingHarness.h"

#include <string>
#include <vector>

// The shapes on "ns": constructor forms, views and copies, the frustum, the sphere test, the
// spline editing API, and the mapped native fields.

namespace geometry_binding_test {

using kstest::BindingTest;

// __xyz(v): the components of the Vec3 or Quat a script object wraps, undefined when it wraps
// none (the engine's script layer adds x, y, z; the bare bindings do not).
bool xyzBody(se::State& s) {
    se::Object* object = s.args().empty() ? nullptr : s.args()[0].toObject();
    // Returning true without setting a result leaves undefined, not a script error. Inside an
    // array JSON prints that as null, which is how a view that has lost its native vector shows up
    // in the expected text.
    if (object == nullptr) return true;
    std::vector<float> values;
    if (auto* v = object->findTypedPrivateData<ks::Vec3>()) values = {v->x, v->y, v->z};
    // A quaternion gives four numbers, w last, so the identity rotation reads [0,0,0,1] where a
    // vector gives three.
    if (auto* q = object->findTypedPrivateData<ks::Quaternion>()) {
        values = {q->x, q->y, q->z, q->w};
    }
    if (values.empty()) return true;
    return kit::toScript(values, &s.rval());
}
KIT_FUNCTION_ENTRY(xyzEntry, xyzBody, "__xyz")

bool withXyz(se::Object* global) { return global->defineFunction("__xyz", xyzEntry); }

// GoogleTest builds a new fixture object for each test, so the callback list is set afresh in the
// constructor, before the test body runs. A snippet can call __xyz only because withXyz is in that
// list.
class GeometryBindingTest : public BindingTest {
protected:
    GeometryBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_geometry,
                              register_all_geometry_manual, withXyz};
    }
    // A snippet's value as JSON text.
};

TEST_F(GeometryBindingTest, ConstructorsFillTheDocumentedDefaults) {
    // Arguments left out keep their defaults field by field, not shape by shape: Line(1, 2, 3)
    // sets s and leaves e at (0,0,-1), and Triangle(1) changes only the first component of a. A
    // capsule places its two centres at plus and minus halfHeight along its axis when it is built:
    // Capsule(1, 2, 0) gives (2,0,0) and (-2,0,0), and a later write of halfHeight = 7 does not
    // move them. The _type values are distinct powers of two.
    expectCases({
        {"return [new ns.AABB(), new ns.Line(), new ns.Plane(), new ns.Frustum(), "
         "new ns.Capsule(), new ns.Sphere(), new ns.Triangle(), new ns.Ray(), "
         "new ns.Spline()].map(s => s._type);",
         "[8,2,32,128,512,4,64,1,1024]"},
        {"return new ns.ShapeBase(16)._type;", "16"},
        {"const b = new ns.AABB(); return [__xyz(b.center), __xyz(b.halfExtents)];",
         "[[0,0,0],[1,1,1]]"},
        {"const b = new ns.AABB(1, 2, 3, 4, 5, 6); return [__xyz(b.center), __xyz(b.halfExtents)];",
         "[[1,2,3],[4,5,6]]"},
        {"const l = new ns.Line(1, 2, 3); return [__xyz(l.s), __xyz(l.e)];", "[[1,2,3],[0,0,-1]]"},
        {"const p = new ns.Plane(); return [__xyz(p.n), p.d];", "[[0,1,0],0]"},
        {"const s = new ns.Sphere(5); return [__xyz(s._center), s._radius];", "[[5,0,0],1]"},
        {"const t = new ns.Triangle(1); return [__xyz(t.a), __xyz(t.b), __xyz(t.c)];",
         "[[1,0,0],[1,0,0],[0,1,0]]"},
        {"return __xyz(new ns.Ray().d);", "[0,0,-1]"},
        {"const c = new ns.Capsule(2); return [c.radius, c.halfHeight, c.axis, "
         "__xyz(c.ellipseCenter0), __xyz(c.ellipseCenter1), __xyz(c.rotation)];",
         "[2,0.5,1,[0,0.5,0],[0,-0.5,0],[0,0,0,1]]"},
        {"const c = new ns.Capsule(1, 2, 0); c.halfHeight = 7; "
         "return [__xyz(c.ellipseCenter0), __xyz(c.ellipseCenter1)];",
         "[[2,0,0],[-2,0,0]]"},
        // An axis the capsule does not know keeps the centres on y.
        {"const c = new ns.Capsule(1, 2, 9); return __xyz(c.ellipseCenter0);", "[0,2,0]"},
        {"const s = new ns.Spline(); return [s.getMode(), s.getKnotCount()];", "[2,0]"},
        {"const s = new ns.Spline(0, undefined); return [s.getMode(), s.getKnotCount()];", "[0,0]"},
        {"const s = new ns.Spline(1, [{x: 1, y: 2, z: 3}]); return [s.getMode(), "
         "__xyz(s.getKnot(0))];",
         "[1,[1,2,3]]"},
        {"return new ns.ShapeBase() instanceof ns.ShapeBase && "
         "new ns.Sphere() instanceof ns.ShapeBase;",
         "true"},
    });
}

TEST_F(GeometryBindingTest, BadConstructionsLogAndMakeNoShape) {
    struct Bad {
        const char* code;
        const char* line;
    };
    // Each entry pairs a call with the log line it must cause. The counts lie outside the accepted
    // forms, such as three numbers for an AABB that takes none or six; the rest have an acceptable
    // count but a value that does not convert, such as {} where the spline wants an array of
    // knots.
    const Bad cases[] = {
        {"new ns.ShapeBase()", "wrong number of arguments: 0, was expecting 1"},
        {"new ns.AABB(1, 2, 3)", "Illegal arguments for construction of AABB"},
        {"new ns.Line(1, 2, 3, 4, 5, 6, 7)", "Illegal arguments for construction of Line"},
        {"new ns.Sphere(1, 2, 3, 4, 5)", "Illegal arguments for construction of Sphere"},
        {"new ns.Capsule(1, 2, 3, 4)", "Illegal arguments for construction of Capsule"},
        {"new ns.Triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)",
         "Illegal arguments for construction of Triangle"},
        {"new ns.Frustum(5)", "Illegal arguments for construction of Frustum"},
        {"new ns.Spline(1, 2, 3)", "Illegal arguments for construction of Spline"},
        {"new ns.Spline(1, {})", "Illegal arguments for construction of Spline"},
    };
    for (const Bad& c : cases) {
        // The capture is made anew for each case, so a line logged by one constructor cannot
        // satisfy the check of the next.
        kstest::CapturedLog log;
        se::Value made = run(c.code);
        const std::vector<std::string> lines = kstest::logLines(log.stop());
        EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
        // A failed constructor still yields a script object, only with no native shape behind it.
        // This check is an ASSERT because the next line dereferences the object.
        ASSERT_TRUE(made.isObject()) << c.code;
        EXPECT_EQ(made.toObject()->getPrivateObject(), nullptr) << c.code;
    }
    // The failed frustum form reports its own conversion first.
    const std::vector<std::string> lines = logOf("new ns.Frustum(5)");
    EXPECT_TRUE(hasLine(lines, "js_new_ks_geometry_Frustum__SWIG_1")) << joined(lines);
}

TEST_F(GeometryBindingTest, FieldViewsReachTheShapeAndCopiesDoNot) {
    // These are var globals because later snippets, and the native lookups below, find them by
    // name. The view c is taken before box.center is assigned, so it can show whether the
    // assignment writes into the field or replaces it.
    run("var box = new ns.AABB(); var c = box.center; box.center = {x: 4, y: 5, z: 6};"
        "var spline = new ns.Spline(0, [{x: 1, y: 0, z: 0}, {x: 2, y: 0, z: 0}]);");
    // The view read before a write sees it: one object per field, over the field itself.
    EXPECT_EQ(json("return [__xyz(c), box.center === c];"), "[[4,5,6],true]");
    auto* box = native<ks::geometry::AABB>("box");
    ASSERT_NE(box, nullptr);
    box->center = ks::Vec3(7, 8, 9);
    EXPECT_EQ(json("return __xyz(c);"), "[7,8,9]");

    auto* spline = native<ks::geometry::Spline>("spline");
    ASSERT_NE(spline, nullptr);
    EXPECT_EQ(json("return __xyz(spline.getKnot(0));"), "[1,0,0]");
    // Assigning an element in place does not reallocate the vector, so a view over knot 0 stays
    // valid and must show the new value.
    spline->_knots[0] = ks::Vec3(3, 3, 3);
    EXPECT_EQ(json("const k = spline.getKnot(0); return [__xyz(k), spline.getKnot(0) === k];"),
              "[[3,3,3],true]");
    // getKnots and getPoint hand out copies.
    run("var copies = spline.getKnots(); var point = spline.getPoint(0);");
    // The copies were taken while knot 0 held (3,3,3). Changing it to (9,9,9) now must not show in
    // them; getPoint(0) gave the first knot's position, so it expects the same old value.
    spline->_knots[0] = ks::Vec3(9, 9, 9);
    EXPECT_EQ(json("return [__xyz(copies[0]), __xyz(point)];"), "[[3,3,3],[3,3,3]]");
}

TEST_F(GeometryBindingTest, FrustumListsShareTheirPlanesAndCopyOnWrite) {
    // Reading planes builds a new array each time, but its six Plane objects are the same ones.
    // Assigning a list shorter than the frustum's own is allowed: one plane fills entry 0 and the
    // other five read distance 0, and one vertex fills the first of eight. Vertices are views, so
    // v[0], read before the assignment, shows (1,2,3) after it. A frustum built from another has
    // its own vertices and keeps (1,2,3) when the source changes.
    expectCases({
        {"const f = new ns.Frustum(); const a = f.planes, b = f.planes; "
         "return [a !== b, a.length, a.every((p, i) => p === b[i]), "
         "a.every(p => p instanceof ns.Plane)];",
         "[true,6,true,true]"},
        {"const f = new ns.Frustum(); const before = f.planes.map(p => p.d); "
         "f.planes = [new ns.Plane(1, 0, 0, 3)]; const after = f.planes; "
         "return [__xyz(after[0].n), after[0].d, after.slice(1).map(p => p.d), before];",
         "[[1,0,0],3,[0,0,0,0,0],[0,0,0,0,0,0]]"},
        {"const f = new ns.Frustum(); const v = f.vertices; f.vertices = [{x: 1, y: 2, z: 3}]; "
         "return [v.length, __xyz(v[0]), __xyz(f.vertices[1])];",
         "[8,[1,2,3],[0,0,0]]"},
        {"const f = new ns.Frustum(); f.vertices = [{x: 1, y: 2, z: 3}]; "
         "const g = new ns.Frustum(f); f.vertices = [{x: 0, y: 0, z: 0}]; "
         "return __xyz(g.vertices[0]);",
         "[1,2,3]"},
    });
}

TEST_F(GeometryBindingTest, SphereIntersectAnswersByTheShapeItIsGiven) {
    // Both m and f stay as globals for the snippets below, and m is used again by the orthographic
    // calls near the end. The frustum opens 90 degrees along negative z from 1 to 100, so at z =
    // -10 it reaches 10 units to each side and holds the unit sphere there, while z = 10 lies
    // behind it.
    run("var m = new jsb.Mat4(); var f = new ns.Frustum();"
        "ns.Frustum.createPerspective(f, Math.PI / 2, 1, 1, 100, m);");
    // Against a frustum the answer is a boolean, against a plane a number. The default plane has
    // normal (0,1,0) and distance 0, so a unit sphere's signed distance is its centre's y: -5 is
    // wholly behind and gives -1, 5 is wholly in front and gives 0, and 0 touches the plane and
    // gives 1.
    expectCases({
        {"return new ns.Sphere(0, 0, -10, 1).intersect(f);", "true"},
        {"return new ns.Sphere(0, 0, 10, 1).intersect(f);", "false"},
        // A plain object reads as a frustum whose planes are all defaults.
        {"return typeof new ns.Sphere().intersect({});", "\"boolean\""},
        {"return [new ns.Sphere(0, -5, 0, 1).intersect(new ns.Plane()), "
         "new ns.Sphere(0, 5, 0, 1).intersect(new ns.Plane()), "
         "new ns.Sphere(0, 0, 0, 1).intersect(new ns.Plane())];",
         "[-1,0,1]"},
    });
    // The number 5 converts to neither shape. Both one-argument overloads are tried and each logs
    // its own failure before the shared argument count line.
    const std::vector<std::string> lines = logOf("new ns.Sphere().intersect(5)");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to Frustum failed!")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Convert parameter to Plane failed!")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "js_ks_geometry_Sphere_intersect__SWIG_0")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "js_ks_geometry_Sphere_intersect__SWIG_1")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1")) << joined(lines);
    // With several overloads there is no single expected count to report, so the message stops
    // after the number given. The static createPerspective below has one form and does name its
    // count.
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);

    const std::vector<std::string> five =
        logOf("ns.Frustum.createPerspective(new ns.Frustum(), 1, 1, 1, 100)");
    EXPECT_TRUE(hasLine(five, "wrong number of arguments: 5, was expecting 6")) << joined(five);
    // Without an out frustum nothing is filled, and nothing breaks; the member form fills its
    // own frustum, the static one its first argument.
    EXPECT_EQ(json("ns.Frustum.createPerspective(null, 1, 1, 1, 100, m); "
                   "const g = new ns.Frustum(), h = new ns.Frustum(); "
                   "g.createOrthographic(2, 2, 1, 10, m); g.createOrthographic(h, 4, 4, 1, 10, m); "
                   "g.createOrthographic(null, 4, 4, 1, 10, m); "
                   "return [__xyz(g.vertices[0]), __xyz(h.vertices[0])];"),
              "[[1,1,-1],[2,2,-1]]");
    const std::vector<std::string> ortho = logOf("new ns.Frustum().createOrthographic(1, 2)");
    EXPECT_TRUE(hasLine(ortho, "wrong number of arguments: 2")) << joined(ortho);
}

TEST_F(GeometryBindingTest, SplineEditsFollowTheScriptContract) {
    // An insert index past the end appends: index 100 on three knots puts the new one at index 3.
    // Spline.copy returns the very object it filled, and clone accepts a plain object carrying
    // _mode and _knots. In mode 0, t = 0.5 between x = 0 and x = 2 gives x = 1, and getPoints(3)
    // samples both ends and the middle.
    expectCases({
        {"const s = new ns.Spline(0, [{x: 0, y: 0, z: 0}, {x: 1, y: 0, z: 0}, "
         "{x: 2, y: 0, z: 0}]); s.insertKnot(100, {x: 9, y: 9, z: 9}); "
         "return [s.getKnotCount(), __xyz(s.getKnot(3))];",
         "[4,[9,9,9]]"},
        {"const s = new ns.Spline(0, [{x: 0, y: 0, z: 0}]); s.clearKnots(); "
         "return s.getKnotCount();",
         "0"},
        {"const out = new ns.Spline(); const src = new ns.Spline(1, [{x: 1, y: 1, z: 1}]); "
         "return [ns.Spline.copy(out, src) === out, out.getMode(), out.getKnotCount()];",
         "[true,1,1]"},
        {"const s = ns.Spline.create(1); return [s instanceof ns.Spline, s.getMode(), "
         "s.getKnotCount()];",
         "[true,1,0]"},
        {"const c = ns.Spline.clone({_mode: 0, _knots: [{x: 1, y: 2, z: 3}]}); "
         "return [c.getMode(), __xyz(c.getKnot(0))];",
         "[0,[1,2,3]]"},
        {"const s = new ns.Spline(0, [{x: 0, y: 0, z: 0}, {x: 2, y: 0, z: 0}]); "
         "return [__xyz(s.getPoint(0.5)), s.getPoints(3).map(__xyz)];",
         "[[1,0,0],[[0,0,0],[1,0,0],[2,0,0]]]"},
    });
    const std::vector<std::string> one =
        logOf("var lone = new ns.Spline(0, [{x: 1, y: 1, z: 1}]); var p = lone.getPoint(0.5);");
    EXPECT_TRUE(hasLine(one, "Spline error: less than 2 knots.")) << joined(one);
    // With one knot there is nothing to interpolate, so the result is the zero vector and not the
    // lone knot's (1,1,1).
    EXPECT_EQ(json("return __xyz(p);"), "[0,0,0]");

    // Unlike insertKnot, setKnot does not bring an index past the end into range: it logs and
    // leaves both the count and the existing knot as they were. Reading such an index gives
    // undefined.
    const std::vector<std::string> past = logOf("lone.setKnot(5, {x: 7, y: 7, z: 7});");
    EXPECT_TRUE(hasLine(past, "setKnot knot index 5 out of range")) << joined(past);
    EXPECT_EQ(json("return [lone.getKnotCount(), __xyz(lone.getKnot(0))];"), "[1,[1,1,1]]");
    EXPECT_EQ(json("return lone.getKnot(3) === undefined;"), "true");
}

// A knot view handed out must never read storage the spline has replaced or freed.
TEST_F(GeometryBindingTest, KnotStorageMovesCutOffTheViewsHandedOut) {
    // Each of these may move, shift or free the knot vector's elements, so each must detach all
    // views, even for a knot whose value would survive, such as knot 0 under addKnot. A new
    // editing call that can reallocate belongs in this list.
    const char* moves[] = {
        "s.addKnot({x: 5, y: 5, z: 5})",
        "s.insertKnot(0, {x: 5, y: 5, z: 5})",
        "s.removeKnot(0)",
        "s.setKnots([{x: 5, y: 5, z: 5}])",
        "s.clearKnots()",
        "s.setModeAndKnots(1, [])",
        "ns.Spline.copy(s, new ns.Spline())",
    };
    for (const char* move : moves) {
        SCOPED_TRACE(move);
        // Each round starts from a fresh two-knot spline, with both views taken before the move; a
        // view fetched afterwards would be over the new storage and prove nothing.
        run("var s = new ns.Spline(0, [{x: 1, y: 1, z: 1}, {x: 2, y: 2, z: 2}]);"
            "var k0 = s.getKnot(0), k1 = s.getKnot(1);");
        run(move);
        collectGarbage();
        // The nulls mean that __xyz found no native vector behind either view: they were detached,
        // not left pointing at old memory.
        EXPECT_EQ(json("return [__xyz(k0), __xyz(k1)];"), "[null,null]");
    }
    // A refused index moves nothing: the views stay, and so do they after setKnot, which
    // writes in place.
    run("var s = new ns.Spline(0, [{x: 1, y: 1, z: 1}]); var k = s.getKnot(0); s.removeKnot(5);");
    EXPECT_EQ(json("return [s.getKnotCount(), __xyz(k)];"), "[1,[1,1,1]]");
    run("var s = new ns.Spline(0, [{x: 1, y: 1, z: 1}]); var k = s.getKnot(0);"
        "s.setKnot(0, {x: 4, y: 4, z: 4});");
    EXPECT_EQ(json("return __xyz(k);"), "[4,4,4]");
}

TEST_F(GeometryBindingTest, NativeFieldTablesListEveryFieldInOrder) {
    // Fields start after a 16-byte header. A sphere has its radius at 16 and its centre at 20, 32
    // bytes in all, although the table lists _center first: listing order is not offset order. The
    // byte lengths cover the whole object with its padding, so a triangle's 16 + 36 = 52 bytes
    // become 56. Reordering or resizing a native member changes these numbers, and script that
    // reads through the offsets depends on them. The name d is a 4-byte float on Plane but a
    // 12-byte vector on Ray.
    expectCases({
        {"return ns.Sphere.__nativeFields__;",
         "{\"_center\":{\"fieldName\":\"_center\",\"fieldOffset\":20,\"fieldSize\":12},"
         "\"_radius\":{\"fieldName\":\"_radius\",\"fieldOffset\":16,\"fieldSize\":4}}"},
        {"return Object.values(ns.Capsule.__nativeFields__).map(f => [f.fieldName, "
         "f.fieldOffset, f.fieldSize]);",
         "[[\"radius\",16,4],[\"halfHeight\",20,4],[\"axis\",24,4],[\"center\",28,12],"
         "[\"rotation\",40,16],[\"ellipseCenter0\",56,12],[\"ellipseCenter1\",68,12]]"},
        {"return [ns.Plane.__nativeFields__.d.fieldSize, ns.Ray.__nativeFields__.d.fieldSize, "
         "Object.keys(ns.Triangle.__nativeFields__), Object.keys(ns.AABB.__nativeFields__), "
         "Object.keys(ns.Line.__nativeFields__)];",
         "[4,12,[\"a\",\"b\",\"c\"],[\"center\",\"halfExtents\"],[\"s\",\"e\"]]"},
        {"return [new ns.Line(), new ns.Plane(), new ns.Ray(), new ns.Triangle(), "
         "new ns.Sphere(), new ns.AABB(), new ns.Capsule()].map(s => "
         "s.underlyingData().byteLength);",
         "[40,32,40,56,32,48,80]"},
        {"return [typeof ns.Frustum.prototype.underlyingData, "
         "typeof ns.Spline.__nativeFields__];",
         "[\"undefined\",\"undefined\"]"},
    });
}

TEST_F(GeometryBindingTest, UnderlyingDataReadsAndWritesTheLiveShape) {
    // The typed arrays take a byte offset and an element count, so 20 and 3 cover the centre and
    // 16 and 1 the radius. Over a whole buffer, float index 4 is byte 16, the first field after
    // the header.
    run("var sphere = new ns.Sphere(1, 2, 3, 4);"
        "var center = new Float32Array(sphere.underlyingData(), 20, 3);"
        "var radius = new Float32Array(sphere.underlyingData(), 16, 1);");
    EXPECT_EQ(json("return [Array.from(center), radius[0]];"), "[[1,2,3],4]");
    run("radius[0] = 2;");
    auto* sphere = native<ks::geometry::Sphere>("sphere");
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->_radius, 2.0F);
    // The same array made before this native write must show it, so the buffer cannot be a
    // snapshot taken when underlyingData was called.
    sphere->_center = ks::Vec3(7, 8, 9);
    EXPECT_EQ(json("return Array.from(center);"), "[7,8,9]");

    // Two buffers of one line see each other's writes.
    EXPECT_EQ(json("const l = new ns.Line(); const a = new Float32Array(l.underlyingData()), "
                   "b = new Float32Array(l.underlyingData()); a[4] = 6; "
                   "return [b[4], __xyz(l.s)];"),
              "[6,[6,0,0]]");
}

// The buffer's first 16 bytes stand where the shape's header is: writing them must leave the
// shape whole (its dispatch pointer, count and type), and the buffer keeps the shape alive.
TEST_F(GeometryBindingTest, HeaderBytesOfTheBufferNeverReachTheShape) {
    // Only the byte arrays leave the function, so each shape is reachable through its buffer alone
    // when the collection runs. The fill stops before byte 16, the first field. Bytes 16 and 17
    // sum to 0 for every default shape, since on a little-endian machine even a radius of 1.0 has
    // zeros in its two low bytes.
    run("var bytes = ['Line', 'Plane', 'Ray', 'Triangle', 'Sphere', 'AABB', 'Capsule'].map(n => {"
        "  const shape = new ns[n](); const b = new Uint8Array(shape.underlyingData());"
        "  b.fill(0xff, 0, 16); if (n === 'AABB') b[40] = 7; return b; });");
    collectGarbage();
    EXPECT_EQ(json("return ['Line', 'Plane', 'Ray', 'Triangle', 'Sphere', 'AABB', 'Capsule']"
                   ".map(n => { const s = new ns[n](); new Uint8Array(s.underlyingData())"
                   ".fill(0xff, 0, 16); return s._type; });"),
              "[2,32,1,64,4,8,512]");
    // The shapes behind the first buffers are still alive and whole.
    EXPECT_EQ(json("return bytes.map(b => b[16] + b[17]);"), "[0,0,0,0,0,0,0]");
    run("var box = new ns.AABB(); new Uint8Array(box.underlyingData())[40] = 7;");
    auto* box = native<ks::geometry::AABB>("box");
    ASSERT_NE(box, nullptr);
    // Byte 40 follows the 16-byte header and two 12-byte vectors, so it is the AABB's valid
    // member, which the field table does not list.
    EXPECT_EQ(box->valid, 7);
    EXPECT_EQ(box->_type, ks::geometry::SHAPE_AABB);
    EXPECT_EQ(box->getRefCount(), 1);
    // Dropping the last references lets the collector release the shapes whose header bytes were
    // overwritten in the buffer. A destroyed dispatch pointer or count would do its damage here.
    run("bytes = null; box = null;");
    collectGarbage();
}

} // namespace geometry_binding_test
