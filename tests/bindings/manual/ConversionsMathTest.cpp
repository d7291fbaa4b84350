/*
 * Runs script snippets through sevalue_to_native, and native vectors, rectangles and pointers
 * through native_to_sevalue, then checks the results together with the text the conversions log.
 * The fixture registers two script classes, whose constructors store a native object inside the
 * script object, so the same conversions can be tried on plain objects and on wrapped ones. Script
 * code travels from value() through the evaluator into a conversion and ends in a comparison with
 * a native value, while the opposite direction ends in json() or in checks on the wrapper object.
 * Where messages matter, a CapturedLog is opened before the conversion and stop() hands back the
 * text, which HasReport searches for a function and message pair.
 */
#include "kestrel/bindings/manual/jsb_conversions.h"

#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <v8.h>

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <typeinfo>

using testing::HasSubstr;
using testing::Not;

namespace {

// Assigned by registerVectors and read by the constructor callbacks when a script runs new Vec2 or
// new Vec3, so registration has to come before such a script. Tests also compare these pointers
// with getClass() to see which class a wrapper got.
se::Class* gVec2Class = nullptr;
se::Class* gVec3Class = nullptr;

// Script classes for the wrapped form: new Vec3(x, y, z) owns a native ks::Vec3.
template <typename V>
bool js_new_vec(se::State& s) {
    // An argument that is not passed leaves its member as the default constructor set it, so new
    // Vec2(1) writes x and keeps the default y.
    auto native = std::make_shared<V>();
    const se::ValueVector& args = s.args();
    if (args.size() > 0) native->x = args[0].toFloat();
    if (args.size() > 1) native->y = args[1].toFloat();
    // Decided at compile time: for Vec2, two floats wide, the branch is discarded, so the template
    // compiles although that type has no z. Vec3 has at least 12 bytes, more than 8, and keeps it.
    if constexpr (sizeof(V) > 2 * sizeof(float)) {
        if (args.size() > 2) native->z = args[2].toFloat();
    }
    // The private object receives the shared pointer, so the native vector lives on after the
    // local one goes out of scope here.
    s.thisObject()->setPrivateObject(new se::SharedPtrPrivateObject<V>(native));
    return true;
}
void js_new_Vec2Wrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, js_new_vec<ks::Vec2>, nullptr, gVec2Class, "js_new_Vec2");
}
void js_new_Vec3Wrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, js_new_vec<ks::Vec3>, nullptr, gVec3Class, "js_new_Vec3");
}

// Both classes must install before either enters the registry, so a failed install returns false
// with no type mapped. The registry entry is what lets native_to_sevalue find a class for a native
// pointer. Vec4 has no entry here, and NativePointersAreWrappedOnce relies on that for its failing
// case.
bool registerVectors(se::Object* global) {
    gVec2Class = se::Class::create("Vec2", global, nullptr, js_new_Vec2Wrap);
    gVec3Class = se::Class::create("Vec3", global, nullptr, js_new_Vec3Wrap);
    if (!gVec2Class->install() || !gVec3Class->install()) return false;
    se::ClassTypeRegistry::add<ks::Vec2>(gVec2Class);
    se::ClassTypeRegistry::add<ks::Vec3>(gVec3Class);
    return true;
}

class ConversionsMathTest : public kstest::ScriptTest {
protected:
    // gtest constructs the fixture before it calls SetUp, so the list is already filled when
    // set-up code runs.
    ConversionsMathTest() { _registerCallbacks = {registerVectors}; }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A snippet that
    // fails to evaluate is recorded with its source, and the test goes on with whatever v holds.
    static se::Value value(const char* code) {
        se::Value v;
        EXPECT_TRUE(eval(code, &v)) << code;
        return v;
    }
    static std::string json(const se::Value& v) {
        // The global property makes the value reachable from script code and is overwritten by the
        // next call. JSON.stringify lists string keys in the order they were created, so the
        // expected texts also pin the order in which a conversion sets its properties.
        EXPECT_TRUE(global()->setProperty("handed", v));
        se::Value text;
        EXPECT_TRUE(eval("JSON.stringify(handed)", &text));
        return text.toString();
    }
};

// "[ERROR]: jsb: ERROR: File <conversions>: Line: N, Function: <function>\n" then the message.
MATCHER_P2(HasReport, function, message, "") {
    const std::string& out = arg;
    const std::string head =
        "[ERROR]: jsb: ERROR: File kestrel/bindings/manual/"
        "jsb_conversions_spec: Line: ";
    // A log may hold several reports, so each position line is tried in turn until one matches
    // both the function and the message.
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const size_t fn = out.find(std::string(", Function: ") + function + "\n", at);
        const size_t next = out.find('\n', at);
        // A function name found beyond the end of this position line belongs to a later report and
        // must not be paired with this one.
        if (fn == std::string::npos || fn > next) continue;
        const size_t msg = out.find(std::string("[ERROR]: ") + message + "\n", fn);
        // The message must appear before the next position line. After the last report find
        // returns npos, the largest size_t, so the comparison then holds for any message found.
        if (msg != std::string::npos && msg < out.find(head, at + 1)) return true;
    }
    return false;
}

} // namespace

TEST_F(ConversionsMathTest, PlainObjectsFillThePropertiesTheyHave) {
    // Distinct starting values show which members a conversion left alone: z is absent from the
    // first object and must still be 9 afterwards.
    ks::Vec3 v(7, 8, 9);
    {
        kstest::CapturedLog log;
        EXPECT_TRUE(sevalue_to_native(value("({x: 1, y: 2})"), &v));
        const std::string out = log.stop();
        EXPECT_THAT(out, HasReport("set_member_field", "Property 'z' is not set"));
        EXPECT_THAT(out, Not(HasSubstr("'x'")));
    }
    EXPECT_EQ(v, ks::Vec3(1, 2, 9));
    // Members are coerced the way scripts coerce numbers: '3' becomes 3, true becomes 1 and null
    // becomes 0.
    EXPECT_TRUE(sevalue_to_native(value("({x: '3', y: true, z: null})"), &v));
    EXPECT_EQ(v, ks::Vec3(3, 1, 0));
    EXPECT_TRUE(sevalue_to_native(value("({__proto__: {x: 5, y: 6, z: undefined}})"), &v));
    EXPECT_EQ(v, ks::Vec3(5, 6, 0)); // inherited and undefined properties count as present

    ks::Color c(1, 2, 3, 4);
    {
        kstest::CapturedLog log;
        // A missing property does not fail the conversion. Each one is reported separately, and b
        // and a keep their 3 and 4.
        EXPECT_TRUE(sevalue_to_native(value("({r: 255, g: 128})"), &c));
        const std::string out = log.stop();
        EXPECT_THAT(out, HasReport("set_member_field", "Property 'b' is not set"));
        EXPECT_THAT(out, HasReport("set_member_field", "Property 'a' is not set"));
    }
    EXPECT_EQ(c, ks::Color(255, 128, 3, 4));

    ks::Vec4 v4;
    ks::Quaternion q;
    ks::Size size;
    ks::Rect rect;
    ks::gfx::Rect gfxRect;
    EXPECT_TRUE(sevalue_to_native(value("({x: 1, y: 2, z: 3, w: 4})"), &v4));
    EXPECT_EQ(v4, ks::Vec4(1, 2, 3, 4));
    EXPECT_TRUE(sevalue_to_native(value("({x: 0, y: 0, z: 1, w: 0})"), &q));
    EXPECT_EQ(q, ks::Quaternion(0, 0, 1, 0));
    // The extra type property is ignored. Objects that native_to_sevalue makes from a Size carry
    // such a field, so they can be passed back in.
    EXPECT_TRUE(sevalue_to_native(value("({width: 3, height: 4, type: 99})"), &size));
    EXPECT_EQ(size, ks::Size(3, 4));
    EXPECT_TRUE(sevalue_to_native(value("({x: 1, y: 2, width: 3, height: 4})"), &rect));
    EXPECT_EQ(rect, ks::Rect(1, 2, 3, 4));
    // This rectangle has a signed position and an unsigned extent, hence the negative x and the 3U
    // below.
    EXPECT_TRUE(sevalue_to_native(value("({x: -1, y: 2, width: 3, height: 4})"), &gfxRect));
    EXPECT_EQ(gfxRect.x, -1);
    EXPECT_EQ(gfxRect.width, 3U);
}

TEST_F(ConversionsMathTest, WrappedObjectsAreCopiedWhenTheClassMatches) {
    ks::Vec3 v;
    EXPECT_TRUE(sevalue_to_native(value("new Vec3(1, 2, 3)"), &v));
    EXPECT_EQ(v, ks::Vec3(1, 2, 3));

    // A wrapped Vec2 is not 16 bytes of Vec4: refused, nothing copied.
    ks::Vec4 v4(9, 9, 9, 9);
    kstest::CapturedLog log;
    EXPECT_FALSE(sevalue_to_native(value("new Vec2(1, 2)"), &v4));
    const std::string out = log.stop();
    // The class test itself is silent: an overloaded constructor tries the next form after
    // this refusal, and only the conversion's own report may print.
    EXPECT_THAT(out, Not(HasSubstr("wraps a native")));
    EXPECT_THAT(out, HasReport("sevalue_to_native", "Convert parameter to Vec4 failed!"));
    EXPECT_EQ(v4, ks::Vec4(9, 9, 9, 9));

    ks::Mat4 m;
    // A marker to prove that a refusal leaves the matrix untouched. A plain object with a bad
    // element behaves differently: the Matrices test shows it resetting its target.
    m.m[0] = 5;
    kstest::CapturedLog log2;
    EXPECT_FALSE(sevalue_to_native(value("new Vec3()"), &m));
    EXPECT_THAT(log2.stop(),
                HasReport("sevalue_to_native", "Convert parameter to Matrix4 failed!"));
    EXPECT_EQ(m.m[0], 5.0F);
}

TEST_F(ConversionsMathTest, Matrices) {
    ks::Mat3 m3;
    // Makes the target differ from a default matrix, so the comparison after the failure proves
    // that it was reset.
    m3.m[0] = 2;
    {
        kstest::CapturedLog log;
        // m08 is missing. Matrices need the full set of elements, unlike vectors, and the eight
        // nines that were present do not survive in the target either.
        EXPECT_FALSE(sevalue_to_native(
            value("({m00: 9, m01: 9, m02: 9, m03: 9, m04: 9, m05: 9, m06: 9, m07: 9})"), &m3));
        EXPECT_EQ(log.stop(), ""); // a missing element is not reported
    }
    EXPECT_EQ(m3, ks::Mat3());
    {
        kstest::CapturedLog log;
        // Matrix elements are not coerced: the string '1' is refused here although a vector
        // accepts '3' for x. The number in the message is the element index, 4 for m04.
        EXPECT_FALSE(sevalue_to_native(value("({m00: 1, m01: 2, m02: 3, m03: 4, m04: '1', "
                                             "m05: 6, m06: 7, m07: 8, m08: 9})"),
                                       &m3));
        const std::string out = log.stop();
        EXPECT_THAT(out, HasSubstr("[ERROR]: [SE_ERROR]  (kestrel/bindings/manual/"
                                   "jsb_conversions_spec, "));
        EXPECT_THAT(out, HasSubstr("): 4, not supported type in matrix\n"));
    }
    EXPECT_EQ(m3, ks::Mat3());
    EXPECT_TRUE(sevalue_to_native(value("({m00: 1, m01: 2, m02: 3, m03: 4, m04: 5, m05: 6, "
                                        "m06: 7, m07: 8, m08: 9})"),
                                  &m3));
    EXPECT_EQ(m3, ks::Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9));

    ks::Mat4 m4;
    ASSERT_TRUE(sevalue_to_native(value("Float32Array.from({length: 16}, (_, i) => i + 1)"), &m4));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m4.m[i], static_cast<float>(i + 1));
    // Two floats replace m[0] and m[1]; m[2] still holds the 3 written by the sixteen-element
    // array before it, so this step depends on that one.
    ASSERT_TRUE(sevalue_to_native(value("new Float32Array([0, 0])"), &m4));
    EXPECT_EQ(m4.m[1], 0.0F);
    EXPECT_EQ(m4.m[2], 3.0F); // a shorter array overwrites its own elements only

    // A longer one must not write past the matrix.
    ks::Mat3 before = m3;
    kstest::CapturedLog log;
    // Sixteen floats take 64 bytes and a Matrix3 holds nine, 36 bytes. The whole array is refused
    // rather than cut short, so the earlier contents stay.
    EXPECT_FALSE(sevalue_to_native(value("new Float32Array(16)"), &m3));
    EXPECT_THAT(log.stop(), HasReport("sevalue_to_native",
                                      "Typed array of 64 bytes is longer "
                                      "than a Matrix3 (36 bytes)"));
    EXPECT_EQ(m3, before);
}

TEST_F(ConversionsMathTest, Shapes) {
    ks::geometry::AABB box;
    {
        kstest::CapturedLog log;
        EXPECT_TRUE(
            sevalue_to_native(value("({halfExtents: 3, center: {x: 1, y: 2, z: 3}})"), &box));
        const std::string out = log.stop();
        EXPECT_THAT(out, HasReport("sevalue_to_native", "Convert parameter to Vec3 failed!"));
        EXPECT_THAT(out, HasReport("set_member_field", "Convert property 'halfExtents' failed"));
    }
    EXPECT_EQ(box.center, ks::Vec3(1, 2, 3));
    EXPECT_EQ(box.halfExtents, ks::Vec3(1, 1, 1));

    ks::geometry::Plane plane;
    EXPECT_TRUE(sevalue_to_native(value("({n: {x: 0, y: 0, z: 1}, d: 2})"), &plane));
    EXPECT_EQ(plane.n, ks::Vec3(0, 0, 1));
    EXPECT_EQ(plane.d, 2.0F);

    ks::geometry::Frustum frustum;
    {
        kstest::CapturedLog log;
        // Three of the six planes and none of the eight corners are supplied, so the log should
        // hold 3 plane failures and 8 corner failures while the call still returns true. p(i) sets
        // d to i, which makes planes[0] to planes[2] end with d of 1 to 3, and planes[3] keeps its
        // default normal.
        EXPECT_TRUE(sevalue_to_native(value("var p = i => ({n: {x: i, y: 0, z: 0}, d: i}); "
                                            "({planes: [p(1), p(2), p(3)], vertices: []})"),
                                      &frustum));
        const std::string out = log.stop();
        size_t planes = 0;
        size_t corners = 0;
        // Each search restarts one character past the previous hit, which counts every occurrence
        // and ends at npos.
        for (size_t at = out.find("Convert parameter to Plane failed!"); at != std::string::npos;
             at = out.find("Convert parameter to Plane failed!", at + 1)) {
            ++planes;
        }
        for (size_t at = out.find("Convert parameter to Vec3 failed!"); at != std::string::npos;
             at = out.find("Convert parameter to Vec3 failed!", at + 1)) {
            ++corners;
        }
        EXPECT_EQ(planes, 3U);
        EXPECT_EQ(corners, 8U);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frustum.planes[i]->d, static_cast<float>(i + 1));
    EXPECT_EQ(frustum.planes[3]->n, ks::Vec3(0, 1, 0));

    // Starts with a mode and a knot that both differ from what the next object asks for, so either
    // one being ignored would show.
    ks::geometry::Spline spline(ks::geometry::SplineMode::LINEAR, {ks::Vec3(1, 1, 1)});
    // A null list is accepted as an empty one and removes the existing knot. The number 5 further
    // down is a failed property instead and leaves the knots as they were.
    EXPECT_TRUE(sevalue_to_native(value("({_mode: 1, _knots: null})"), &spline));
    EXPECT_EQ(spline.getMode(), ks::geometry::SplineMode::BEZIER);
    EXPECT_EQ(spline.getKnotCount(), 0U);
    EXPECT_TRUE(sevalue_to_native(value("({_mode: 2, _knots: [{x: 1, y: 2, z: 3}]})"), &spline));
    ASSERT_EQ(spline.getKnotCount(), 1U);
    EXPECT_EQ(spline.getKnot(0), ks::Vec3(1, 2, 3));
    {
        kstest::CapturedLog log;
        EXPECT_TRUE(sevalue_to_native(value("({_knots: 5})"), &spline));
        const std::string out = log.stop();
        EXPECT_THAT(out, HasReport("set_member_field", "Property '_mode' is not set"));
        EXPECT_THAT(out, HasReport("set_member_field", "Convert property '_knots' failed"));
    }
    EXPECT_EQ(spline.getKnotCount(), 1U);
}

TEST_F(ConversionsMathTest, Vec3Lists) {
    std::vector<ks::Vec3> list;
    kstest::CapturedLog log;
    // One array may mix wrapped and plain elements. The 7 fails at index 2, yet the call returns
    // true and its slot remains, so the list has three entries and later indices would not shift.
    EXPECT_TRUE(sevalue_to_native(value("[new Vec3(1, 2, 3), {x: 4, y: 5, z: 6}, 7]"), &list));
    // typeid names differ between compilers, so the expected text is built from the same
    // expression instead of being spelled out.
    EXPECT_THAT(log.stop(), HasSubstr(std::string("E/ vector ") + typeid(ks::Vec3).name() +
                                      " convert error at 2\n"));
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0], ks::Vec3(1, 2, 3));
    EXPECT_EQ(list[1], ks::Vec3(4, 5, 6));
    kstest::CapturedLog log2;
    EXPECT_FALSE(sevalue_to_native(value("({})"), &list));
    EXPECT_THAT(log2.stop(), HasSubstr("E/ [warn] failed to convert to ksstd::vector\n"));
}

TEST_F(ConversionsMathTest, PlainObjectsForScripts) {
    se::Value out;
    ASSERT_TRUE(native_to_sevalue(ks::Size(3, 4), &out));
    EXPECT_EQ(json(out), "{\"width\":3,\"height\":4,\"type\":6}");
    ASSERT_TRUE(native_to_sevalue(ks::Rect(1, 2, 3, 4), &out));
    EXPECT_EQ(json(out), "{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"type\":7}");
    // 4294967295 is the largest 32-bit unsigned value; passing through a signed integer would
    // print -1 instead.
    ASSERT_TRUE(native_to_sevalue(ks::gfx::Rect{-1, 2, 4294967295U, 4}, &out));
    EXPECT_EQ(json(out), "{\"x\":-1,\"y\":2,\"width\":4294967295,\"height\":4}");
    // 0.5 is exact in a float. A value such as 0.1F would print extra digits once widened to a
    // script number.
    ASSERT_TRUE(native_to_sevalue(ks::Vec2(0.5F, -1), &out));
    EXPECT_EQ(json(out), "{\"x\":0.5,\"y\":-1}");
    EXPECT_FALSE(out.isAutoRooted());
}

TEST_F(ConversionsMathTest, NativePointersAreWrappedOnce) {
    // Counts how often wrapping calls _ctor. The hook must be on the prototype before the first
    // pointer is converted.
    ASSERT_TRUE(eval("var ctorRuns = 0; Vec3.prototype._ctor = function () { ++ctorRuns; }"));
    ks::Vec3 member(1, 2, 3);
    se::Value first;
    // Starts as true so that the first call has to write false for the check to pass.
    bool existing = true;
    ASSERT_TRUE(native_to_sevalue(&member, &first, &existing));
    EXPECT_FALSE(existing);
    ASSERT_NE(first.toObject(), nullptr);
    EXPECT_EQ(first.toObject()->getClass(), gVec3Class);
    EXPECT_TRUE(first.isAutoRooted());

    se::Value second;
    // The same address gives back the same script object. This second value is not rooted, since
    // the first one already holds the root.
    ASSERT_TRUE(native_to_sevalue(&member, &second, &existing));
    EXPECT_TRUE(existing);
    EXPECT_EQ(second.toObject(), first.toObject());
    EXPECT_FALSE(second.isAutoRooted());

    se::Value runs;
    ASSERT_TRUE(eval("ctorRuns", &runs));
    EXPECT_EQ(runs.toInt32(), 1);
    // The script object reads the native member; the holder never deletes it.
    ks::Vec3 copy;
    ASSERT_TRUE(sevalue_to_native(second, &copy));
    EXPECT_EQ(copy, member);

    ks::Vec3* none = nullptr;
    // A null pointer is a success that yields script null, not an error.
    ASSERT_TRUE(native_to_sevalue(none, &second));
    EXPECT_TRUE(second.isNull());

    ks::Vec4 unbound;
    kstest::CapturedLog log;
    // Vec4 is not in the class registry, so there is nothing to wrap it with, and the message
    // names the native type.
    EXPECT_FALSE(native_to_sevalue(&unbound, &second));
    EXPECT_THAT(log.stop(), HasSubstr(std::string("E/ No script class for native type ") +
                                      typeid(ks::Vec4).name() + "\n"));

    first.setUndefined(); // let the wrapper go before the member does
    second.setUndefined();
    // Both values must be cleared first: a rooted wrapper would survive this collection and keep
    // pointing at a local variable about to leave scope.
    collectGarbage();
}

namespace {
struct Base {
    // The virtual destructor makes the type polymorphic, so typeid on a Base reference reports
    // Derived.
    virtual ~Base() = default;
};
struct Derived : Base {};
} // namespace

TEST_F(ConversionsMathTest, DynamicTypesFallBackToTheStaticClass) {
    // Only Base is mapped. Any script class would serve here, as the test checks which class is
    // chosen and not how it behaves.
    se::ClassTypeRegistry::add<Base>(gVec2Class);
    Derived object;
    Base* asBase = &object;
    se::Value out;
    // The dynamic type Derived has no entry of its own, so the lookup falls back to the class of
    // the pointer's static type and then records it for Derived.
    ASSERT_TRUE(native_to_sevalue(asBase, &out));
    EXPECT_EQ(out.toObject()->getClass(), gVec2Class);
    EXPECT_EQ(se::ClassTypeRegistry::find<Derived>(), gVec2Class); // found directly next time
    out.setUndefined();
    collectGarbage();
}
