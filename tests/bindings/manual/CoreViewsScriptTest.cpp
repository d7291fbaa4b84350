#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Vec3.h"
#include "tests/bindings/manual/KestrelManualTestSupport.h"

#include <string>

namespace {

using kstest::KestrelManualTest;

class CoreViewsScriptTest : public KestrelManualTest {
protected:
    template <typename T>
    T* nativeOf(const std::string& code) {
        se::Value value;
        EXPECT_TRUE(eval(code.c_str(), &value)) << code;
        se::Object* object = value.toObject();
        return object ? object->findTypedPrivateData<T>() : nullptr;
    }
};

TEST_F(CoreViewsScriptTest, UnderlyingDataViewsTheNativeMemory) {
    struct Case {
        const char* make;
        const char* length;
    };
    const Case cases[] = {
        {"new jsb.Vec2()", "8"},  {"new jsb.Vec3()", "12"}, {"new jsb.Vec4()", "16"},
        {"new jsb.Mat3()", "36"}, {"new jsb.Mat4()", "64"}, {"new jsb.Quat()", "16"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(std::string("var v = ") + c.make +
                       "; var b = v.underlyingData();"
                       "(b instanceof ArrayBuffer) + ':' + b.byteLength + ':' +"
                       "(b !== v.underlyingData())"),
                  std::string("true:") + c.length + ":true")
            << c.make;
    }
    auto* vector = nativeOf<ks::Vec3>("var v3 = new jsb.Vec3(1, 2, 3); v3");
    ASSERT_NE(vector, nullptr);
    run("new Float32Array(v3.underlyingData())[1] = 1.5;");
    EXPECT_EQ(vector->y, 1.5F);
    vector->z = 7;
    EXPECT_EQ(text("new Float32Array(v3.underlyingData())[2]"), "7");
    // The buffer keeps its value alive: once the vector is dropped the memory is still its, and
    // the vector goes only with the last buffer over it.
    run("var kept = new jsb.Vec3(4, 5, 6).underlyingData(); v3 = null;");
    kstest::engine()->garbageCollect();
    EXPECT_EQ(text("Array.from(new Float32Array(kept)).join()"), "4,5,6");
    const uint32_t whileKept = se::Object::getLiveCount();
    run("kept = null;");
    kstest::engine()->garbageCollect();
    EXPECT_LT(se::Object::getLiveCount(), whileKept);
    EXPECT_EQ(text("typeof jsb.Vec3.prototype.underlyingData.call({})"), "undefined");
}

TEST_F(CoreViewsScriptTest, ColorDataIsACopyAndTakesAnyFourByteTypedArray) {
    auto* color = nativeOf<ks::Color>("var c = new jsb.Color(255, 128, 0, 255); c");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(
        text("var d = c._data; (d instanceof Uint8ClampedArray) + ':' + Array.from(d).join()"),
        "true:255,128,0,255");
    run("d[0] = 1;");
    EXPECT_EQ(color->r, 255);
    run("c._data = new Uint8Array([1, 2, 3, 4]);");
    EXPECT_EQ((std::to_string(color->r) + std::to_string(color->g) + std::to_string(color->b) +
               std::to_string(color->a)),
              "1234");
    run("c._data = new Uint16Array([0x0605, 0x0807]);");
    EXPECT_EQ(color->r, 5);
    EXPECT_EQ(color->a, 8);
    struct Case {
        const char* value;
        const char* line;
    };
    const Case refused[] = {
        {"[9, 9, 9, 9]", "It is not a TypeArray"},
        {"7", "It is not a TypeArray"},
        {"new Uint8Array(3)", "Invalid TypedArray size"},
        {"new Uint32Array(2)", "Invalid TypedArray size"},
    };
    for (const Case& c : refused) {
        const auto lines = logOf(std::string("c._data = ") + c.value);
        EXPECT_TRUE(hasLine(lines, c.line)) << c.value << "\n" << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Function: js_engine_Color_set_data")) << joined(lines);
        EXPECT_EQ(color->r, 5) << c.value;
    }
}

TEST_F(CoreViewsScriptTest, OnErrorReceivesScriptErrorsUntilTheEngineEnds) {
    defineCallbackCounter();
    run("var seen = [];"
        "jsb.onError(function (location, message, stack) {"
        "  countCallback(); seen.push([typeof location, String(message), typeof stack]); });");
    auto lines = logOf("jsb.onError('not a function')");
    EXPECT_TRUE(hasLine(lines, "expect 1 arguments of Function type, 1 provided")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "[SE_ERROR]")) << joined(lines);

    kstest::CapturedLog quiet;
    eval("null.y;"); // an uncaught error: reported to the callbacks, not thrown at us
    quiet.stop();
    EXPECT_EQ(kstest::gCallbacks, 1); // the earlier function is still the one installed
    const std::string seen = text("JSON.stringify(seen)");
    EXPECT_NE(seen.find("[\"string\",\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("TypeError"), std::string::npos) << seen;

    // A restarted engine never calls the function of the run that installed it (that function
    // is released at the clean-up: a call would read freed memory, which AddressSanitizer shows).
    restartEngine();
    kstest::CapturedLog quietAgain;
    eval("null.z;");
    quietAgain.stop();
    EXPECT_EQ(kstest::gCallbacks, 1);
}

} // namespace
