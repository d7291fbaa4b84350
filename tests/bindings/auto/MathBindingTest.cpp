/*
 * Evaluates small script snippets that construct jsb math objects and compares the native values
 * behind them with expected numbers. A snippet goes through the script engine into the registered
 * bindings, and the fixture then unwraps the resulting object into a plain list of floats, so one
 * table can cover several classes. Refused calls are judged from the captured log, where forms
 * that failed to convert leave their names, and from the object wrapping nothing. The remaining
 * tests cover the script-side construction hook and the flag that marks a class as generated.
 */
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "tests/support/bindings/BindingHarness.h"

#include <gmock/gmock.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using kstest::BindingTest;

class MathBindingTest : public BindingTest {
protected:
    // Set in the constructor so the list is in place before a test body runs its first snippet.
    MathBindingTest() { _registerCallbacks = {register_all_kestrel}; }

    // The components of the native value a snippet's object wraps; empty when it wraps none.
    static std::vector<float> components(const std::string& code) {
        se::Value value = run(code);
        se::Object* object = value.toObject();
        if (object == nullptr) return {};
        // The probes run in turn and the first one to give a pointer decides the length of the
        // list. Vec4, Quaternion and Color all give four floats, so a matching size does not by
        // itself tell these classes apart.
        if (auto* v = object->findTypedPrivateData<ks::Vec2>()) return {v->x, v->y};
        if (auto* v = object->findTypedPrivateData<ks::Vec3>()) return {v->x, v->y, v->z};
        if (auto* v = object->findTypedPrivateData<ks::Vec4>()) return {v->x, v->y, v->z, v->w};
        if (auto* q = object->findTypedPrivateData<ks::Quaternion>()) {
            return {q->x, q->y, q->z, q->w};
        }
        if (auto* c = object->findTypedPrivateData<ks::Color>()) {
            // The casts are needed because braces refuse an implicit integer to float conversion
            // of a non-constant value.
            return {float(c->r), float(c->g), float(c->b), float(c->a)};
        }
        // Two pointers in the braces cannot become floats, so this picks vector's range
        // constructor and copies the nine elements.
        if (auto* m = object->findTypedPrivateData<ks::Mat3>()) return {m->m, m->m + 9};
        if (auto* m = object->findTypedPrivateData<ks::Mat4>()) return {m->m, m->m + 16};
        return {};
    }
};

TEST_F(MathBindingTest, ConstructorFormsBuildTheirValues) {
    // Declared with `var` in a run of their own, so that the snippets of the table, which run
    // separately, can refer to them.
    run("var a3 = new jsb.Vec3(1, 2, 3), b3 = new jsb.Vec3(4, 6, 8);"
        "var a4 = new jsb.Vec4(1, 1, 1, 1), b4 = new jsb.Vec4(2, 3, 4, 5);"
        "var m4 = new jsb.Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);");
    // A turn by pi about z has w = cos(pi / 2), which is not exactly 0 in float. The axis handed
    // in has length 2, yet z is expected as sin(pi / 2) = 1, so the axis must be normalised.
    const float half = std::cos(3.14159265F / 2);
    struct Case {
        const char* code;
        std::vector<float> expected;
    };
    // Two values of one class give second minus first: (4 - 1, 6 - 2, 8 - 3) = (3, 4, 5). Color
    // channels wrap at 256: 300 becomes 44, -1 becomes 255, and 5 - 10 becomes 251. Mat3 from a
    // Mat4 takes the first three numbers of the first three groups of four, so 4, 8 and 12 to 16
    // drop out.
    const Case cases[] = {
        {"new jsb.Vec2()", {0, 0}},
        {"new jsb.Vec2(1, 2)", {1, 2}},
        {"new jsb.Vec2('3', true)", {3, 1}},
        {"new jsb.Vec2(new Float32Array([5, 6, 7]))", {5, 6}},
        {"new jsb.Vec2({x: 7, y: 8})", {7, 8}},
        {"new jsb.Vec2(new jsb.Vec2(9, 10))", {9, 10}},
        {"new jsb.Vec3(a3, b3)", {3, 4, 5}},
        {"new jsb.Vec4(a4, b4)", {1, 2, 3, 4}},
        {"new jsb.Vec4(new Float32Array([1, 2, 3, 4]).buffer)", {1, 2, 3, 4}},
        // Too short for the data form: the record form reads it as an object without components.
        {"new jsb.Vec4(new Float32Array([1, 2]))", {0, 0, 0, 0}},
        {"new jsb.Color()", {0, 0, 0, 0}},
        {"new jsb.Color(300, -1, 0, 255)", {44, 255, 0, 255}},
        {"new jsb.Color(0xff0000ff)", {255, 0, 0, 255}},
        {"new jsb.Color(new jsb.Color(10, 0, 0, 0), new jsb.Color(5, 0, 0, 0))", {251, 0, 0, 0}},
        {"new jsb.Color(new Uint8Array([1, 2, 3, 4]))", {1, 2, 3, 4}},
        {"new jsb.Quat()", {0, 0, 0, 1}},
        {"new jsb.Quat(new jsb.Vec3(0, 0, 2), Math.PI)", {0, 0, 1, half}},
        {"new jsb.Mat3()", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"new jsb.Mat3(m4)", {1, 2, 3, 5, 6, 7, 9, 10, 11}},
        {"new jsb.Mat4()", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"new jsb.Mat4(m4)", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        const std::vector<float> got = components(c.code);
        // Must be fatal: the loop below indexes `expected` by the size of `got`, and would read
        // past its end if `got` were longer.
        ASSERT_EQ(got.size(), c.expected.size()) << c.code;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], c.expected[i], 1e-5) << c.code << " component " << i;
        }
    }
}

TEST_F(MathBindingTest, AWrappedValueOfAnotherClassReachesItsOwnForm) {
    // A Quat given to Mat3 fails the Mat3 and Mat4 forms and lands on the Quat form. Each
    // failed form logs its conversion failure under its own form name; the call succeeds.
    std::vector<std::string> lines;
    {
        kstest::CapturedLog log;
        const std::vector<float> got = components("new jsb.Mat3(new jsb.Quat(0, 0, 0, 1))");
        // Copied out of the block because the capture ends with it, while the checks below still
        // need the lines.
        lines = kstest::logLines(log.stop());
        EXPECT_EQ(got, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    }
    EXPECT_TRUE(hasLine(lines, "Function: js_new_ks_Mat3__SWIG_3")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Function: js_new_ks_Mat3__SWIG_4")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "wraps a native")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "Illegal arguments")) << joined(lines);
}

TEST_F(MathBindingTest, RefusedCallsWrapNothingAndSayWhy) {
    // An empty `scriptName` marks the case that is accepted after all; `failedForms` lists the
    // forms that were tried and could not convert the arguments.
    struct Case {
        const char* code;
        const char* scriptName;
        std::vector<const char*> failedForms;
    };
    // Three numbers match no Vec4 form, so nothing is tried and no form is logged. A single number
    // sends Vec2 and Quat through two forms each. Mat4 needs 16 floats of 4 bytes, 64 in total, so
    // a buffer of 60 is too short.
    const Case cases[] = {
        {"new jsb.Vec4(1, 2, 3)", "Vec4", {}},
        {"new jsb.Vec2(5)", "Vec2", {"js_new_ks_Vec2__SWIG_2", "js_new_ks_Vec2__SWIG_4"}},
        {"new jsb.Quat(1)",
         "Quat",
         {"js_new_ks_Quaternion__SWIG_2", "js_new_ks_Quaternion__SWIG_3"}},
        // A short buffer fails the data form rather than be read past its end.
        {"new jsb.Mat4(new ArrayBuffer(60))",
         "Mat4",
         {"js_new_ks_Mat4__SWIG_2", "js_new_ks_Mat4__SWIG_3"}},
        {"new jsb.Color(new Uint8Array([1, 2, 3]).subarray(1))", "", {}},
    };
    for (const Case& c : cases) {
        kstest::CapturedLog log;
        se::Value value = run(c.code);
        const std::vector<std::string> lines = kstest::logLines(log.stop());
        ASSERT_TRUE(value.isObject()) << c.code;
        if (c.scriptName[0] == '\0') {
            // Color's packed form takes any value that is no data: a short buffer is packed 0.
            EXPECT_EQ(components(c.code), (std::vector<float>{0, 0, 0, 0})) << c.code;
            continue;
        }
        // A refused construction still yields a script object; what tells it apart is that no
        // native value is attached.
        EXPECT_EQ(value.toObject()->getPrivateObject(), nullptr) << c.code;
        // The prefix stops just before the source line number and the next check resumes after it,
        // so the number itself is not pinned.
        const std::string illegal =
            std::string("[SE_ERROR]  (generated/kestrel/bindings/auto/jsb_kestrel_auto.cpp, ");
        EXPECT_TRUE(hasLine(lines, illegal)) << joined(lines);
        EXPECT_TRUE(
            hasLine(lines, std::string("): Illegal arguments for construction of ") + c.scriptName))
            << joined(lines);
        EXPECT_TRUE(hasLine(lines, "E/ [ERROR] Failed to invoke js_new_ks_")) << joined(lines);
        for (const char* form : c.failedForms) {
            EXPECT_TRUE(hasLine(lines, std::string("Function: ") + form)) << joined(lines);
        }
        // An exact count also catches a form that was tried without being listed; for Vec4 it
        // demands zero.
        EXPECT_EQ(countLines(lines, "Error processing arguments"), c.failedForms.size())
            << joined(lines);
    }
}

TEST_F(MathBindingTest, TheScriptCtorHookRunsOnceLookedUpEvenAfterAFailure) {
    // The first call has three arguments, which Vec4 refuses, and the hook still records 3. The
    // empty call records 0, and the call made after the replacement records 4 instead of
    // 'replaced'.
    run("var calls = []; jsb.Vec4.prototype._ctor = function () {"
        "  calls.push(arguments.length); };"
        "new jsb.Vec4(1, 2, 3); new jsb.Vec4();"
        "jsb.Vec4.prototype._ctor = function () { calls.push('replaced'); };"
        "new jsb.Vec4(1, 2, 3, 4);");
    se::Value calls = run("JSON.stringify(calls)");
    // The hook is looked up at the first construction and kept: the replacement is not seen.
    EXPECT_EQ(calls.toString(), "[3,0,4]");
}

TEST_F(MathBindingTest, ClassesAreRegisteredAsGeneratedClasses) {
    const char* names[] = {"Vec2", "Color", "Vec3", "Vec4", "Mat3", "Mat4", "Quat"};
    for (const char* name : names) {
        const std::string c = std::string("jsb.") + name;
        EXPECT_TRUE(run(c + ".__isJSB").toBoolean()) << name;
        // Neither the write nor the delete may take effect, which the repeated read below
        // confirms.
        run(c + ".__isJSB = false; delete " + c + ".__isJSB;");
        EXPECT_TRUE(run(c + ".__isJSB").toBoolean()) << name;
        EXPECT_FALSE(run("Object.keys(" + c + ").indexOf('__isJSB') >= 0").toBoolean()) << name;
        EXPECT_TRUE(run("new " + c + "().__isJSB === undefined").toBoolean()) << name;
    }
    // The registry is searched by native type, and the class found carries the script name, which
    // differs from the native one here.
    se::Class* quat = se::ClassTypeRegistry::find<ks::Quaternion>();
    ASSERT_NE(quat, nullptr);
    EXPECT_EQ(quat->getName(), "Quat");
}

} // namespace
