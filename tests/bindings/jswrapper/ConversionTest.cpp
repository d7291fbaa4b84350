#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <v8.h>

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <string>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

se::ValueVector gSeen; // the last arguments a native function received
se::Value gReturn;     // what the native function returns next

bool recordBody(se::State& s) {
    gSeen = s.args();
    s.rval() = gReturn;
    return true;
}
void recordWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, recordBody, "js_record");
}

// A string longer than V8 can make.
bool hugeBody(se::State& s) {
    s.rval().setString(std::string(static_cast<size_t>(v8::String::kMaxLength) + 1, 'z'));
    return true;
}
void hugeWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, hugeBody, "js_huge");
}

class ConversionTest : public kstest::ScriptTest {
protected:
    void SetUp() override {
        kstest::ScriptTest::SetUp();
        ASSERT_TRUE(global()->defineFunction("record", recordWrap));
        gReturn.setUndefined();
    }
    void TearDown() override {
        gSeen.clear(); // holds script objects: release them while the engine runs
        gReturn.setUndefined();
        kstest::ScriptTest::TearDown();
    }
};

} // namespace

TEST_F(ConversionTest, ScriptValuesArriveByKind) {
    ASSERT_TRUE(
        eval("record(undefined, null, 1.5, true, 'h\\u00e9', 12n, Symbol('s'), "
             "2n ** 64n + 3n, -(2n ** 63n))"));
    ASSERT_EQ(gSeen.size(), 9U);
    EXPECT_TRUE(gSeen[0].isUndefined());
    EXPECT_TRUE(gSeen[1].isNull());
    EXPECT_EQ(gSeen[2].toDouble(), 1.5);
    EXPECT_TRUE(gSeen[3].toBoolean());
    EXPECT_EQ(gSeen[4].toString(), "h\xC3\xA9"); // UTF-8
    EXPECT_EQ(gSeen[5].getType(), se::Value::Type::BigInt);
    EXPECT_EQ(gSeen[5].toInt64(), 12);
    EXPECT_TRUE(gSeen[6].isUndefined()); // symbols have no se::Value
    EXPECT_EQ(gSeen[7].toInt64(), 3);    // beyond 64 bits: the low 64 bits
    EXPECT_EQ(gSeen[8].toInt64(), INT64_MIN);
}

TEST_F(ConversionTest, ScriptObjectsArriveRootedAndShared) {
    ASSERT_TRUE(eval("var o = {}; record(o, function () {}, [1], new Proxy({}, {}))"));
    ASSERT_EQ(gSeen.size(), 4U);
    se::Object* plain = gSeen[0].toObject();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getRefCount(), 1U); // a new object held by the value alone
    EXPECT_EQ(plain->getRootCount(), 1U);
    EXPECT_TRUE(gSeen[1].toObject()->isFunction());
    EXPECT_TRUE(gSeen[2].toObject()->isArray());
    EXPECT_TRUE(gSeen[3].toObject()->isProxy());
    EXPECT_EQ(gSeen[3].toObject()->getClass(), nullptr);

    // A wrapped object passed twice: one se::Object, rooted once per value.
    se::Class* cls = se::Class::create("Box", global(), nullptr, nullptr);
    ASSERT_TRUE(cls->install());
    int native = 0;
    se::Object* box = se::Object::createObjectWithClass(cls);
    box->setPrivateObject(new se::RawRefPrivateObject<int>(&native));
    ASSERT_TRUE(global()->setProperty("box", se::Value(box)));
    ASSERT_TRUE(eval("record(box, box, new Box())"));
    ASSERT_EQ(gSeen.size(), 3U);
    EXPECT_EQ(gSeen[0].toObject(), box);
    EXPECT_EQ(gSeen[1].toObject(), box);
    EXPECT_EQ(box->getRefCount(), 3U);
    EXPECT_EQ(box->getRootCount(), 2U);
    // An instance made without a native constructor wraps nothing: a new object, no class.
    EXPECT_EQ(gSeen[2].toObject()->getClass(), nullptr);
    EXPECT_EQ(gSeen[2].toObject()->getPrivateData(), nullptr);
}

TEST_F(ConversionTest, StringsKeepEveryByteOnEveryPath) {
    const std::string texts[] = {
        std::string(),
        std::string("ab\0cd", 5),
        std::string("\0", 1),
        std::string("h\xC3\xA9\0\xF0\x9F\x98\x80!", 9), // two-byte string, zero, emoji
        std::string(100000, 'x') + std::string("\0y", 2),
    };
    se::Value result;
    ASSERT_TRUE(eval("var got; function take(s) { got = s; return s.length; }"));
    se::Value take;
    ASSERT_TRUE(global()->getProperty("take", &take));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        // Returned from a native function.
        gReturn.setString(text);
        ASSERT_TRUE(eval("var back = record(); back", &result));
        EXPECT_EQ(result.toString(), text);
        // Handed back as an argument, the script's string arrives whole.
        ASSERT_TRUE(eval("record(back)"));
        ASSERT_EQ(gSeen.size(), 1U);
        EXPECT_EQ(gSeen[0].toString(), text);
        // A property, and an argument of a script function.
        ASSERT_TRUE(global()->setProperty("prop", gReturn));
        ASSERT_TRUE(global()->getProperty("prop", &result));
        EXPECT_EQ(result.toString(), text);
        ASSERT_TRUE(take.toObject()->call({gReturn}, nullptr, &result));
        ASSERT_TRUE(eval("got === back", &result));
        EXPECT_TRUE(result.toBoolean());
    }

    ASSERT_TRUE(global()->defineFunction("huge", hugeWrap));
    ASSERT_TRUE(eval("typeof huge()", &result));
    EXPECT_EQ(result.toString(), "undefined");
}

// Strings V8 has to flatten, that hold invalid UTF-16 or Latin-1 text reach native code as V8's
// own UTF-8 conversion writes them.
TEST_F(ConversionTest, ScriptStringsArriveAsV8WritesThem) {
    const char* const sources[] = {
        "'plain'",
        "'a' + 'b'.repeat(1000) + '\\u00e9'", // a cons string
        "'\\ud800'",                          // a lone surrogate
        "'x\\udc00y\\ud83d\\ude00'",
        "String.fromCharCode(0, 255, 256, 65535)",
        // One-byte (Latin-1) text is widened to UTF-8 by the engine itself: high bytes in the
        // tail, inside whole 8-byte steps, and in a slice of a longer string.
        "'caf\\u00e9'",
        "'\\u00ff\\u0080abcdefgh\\u00e9'.repeat(3)",
        "('0123456789abcdef' + '\\u00e9'.repeat(20) + 'z').substring(3)",
        "String.fromCharCode(0x7f, 0x80, 0xbf, 0xc0, 0xff, 0)",
        // A long ASCII run before the first high byte.
        "'x'.repeat(40) + '\\u00e9' + 'y'.repeat(9) + '\\u00ff'",
    };
    v8::Isolate* isolate = se::ScriptEngine::getInstance()->getIsolate();
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        ASSERT_TRUE(eval((std::string("var s = ") + source + "; record(s)").c_str()));
        ASSERT_EQ(gSeen.size(), 1U);
        se::Value s;
        ASSERT_TRUE(global()->getProperty("s", &s));
        EXPECT_EQ(s.toString(), gSeen[0].toString());
        v8::HandleScope scope(isolate);
        v8::Local<v8::Value> handle;
        ASSERT_TRUE(se::ScriptEngine::getInstance()
                        ->getContext()
                        ->Global()
                        ->Get(se::ScriptEngine::getInstance()->getContext(),
                              v8::String::NewFromUtf8Literal(isolate, "s"))
                        .ToLocal(&handle));
        v8::String::Utf8Value reference(isolate, handle);
        EXPECT_EQ(gSeen[0].toString(), std::string(*reference, size_t(reference.length())));
    }
}

TEST_F(ConversionTest, ReturnedNumbersKeepTheirValue) {
    struct Case {
        double value;
        const char* check; // a script test of the returned value r
    };
    const Case cases[] = {
        {0.0, "Object.is(r, 0)"},
        {-0.0, "Object.is(r, -0)"},
        {7.0, "r === 7"},
        {-2147483648.0, "r === -2147483648"},
        {2147483647.0, "r === 2147483647"},
        {2147483648.0, "r === 2147483648"},
        {1.5, "r === 1.5"},
        {-1e300, "r === -1e300"},
        {std::numeric_limits<double>::quiet_NaN(), "Number.isNaN(r)"},
        {std::numeric_limits<double>::infinity(), "r === Infinity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        gReturn.setDouble(c.value);
        se::Value result;
        ASSERT_TRUE(eval((std::string("var r = record(); ") + c.check).c_str(), &result));
        EXPECT_TRUE(result.toBoolean());
    }
    // Small integers and doubles as arguments.
    ASSERT_TRUE(eval("record(-1, 1073741823, 1073741824, -0, 2.5)"));
    ASSERT_EQ(gSeen.size(), 5U);
    EXPECT_EQ(gSeen[0].toDouble(), -1.0);
    EXPECT_EQ(gSeen[1].toDouble(), 1073741823.0);
    EXPECT_EQ(gSeen[2].toDouble(), 1073741824.0);
    EXPECT_TRUE(std::signbit(gSeen[3].toDouble()));
    EXPECT_EQ(gSeen[4].toDouble(), 2.5);
}

TEST_F(ConversionTest, ReturnedBigIntsBecomeNumbersWithACappedWarning) {
    const char* warning = "[WARN]: int64 value is out of range for double\n";
    gReturn.setInt64(1LL << 53);
    se::Value result;
    {
        CapturedLog capture;
        ASSERT_TRUE(eval("record()", &result));
        EXPECT_THAT(capture.stop(), HasSubstr(warning));
    }
    EXPECT_EQ(result.getType(), se::Value::Type::Number);
    EXPECT_EQ(result.toDouble(), 9007199254740992.0);

    gReturn.setInt64((1LL << 53) - 1); // in range: silent
    {
        CapturedLog capture;
        ASSERT_TRUE(eval("record()", &result));
        EXPECT_EQ(capture.stop(), "");
    }
    gReturn.setInt64(-(1LL << 53));
    {
        CapturedLog capture;
        ASSERT_TRUE(eval("for (var i = 0; i < 99; ++i) record();"));
        const std::string out = capture.stop();
        size_t lines = 0;
        for (size_t at = out.find(warning); at != std::string::npos;
             at = out.find(warning, at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 99U);
    }
    {
        CapturedLog capture; // the 101st out-of-range return
        ASSERT_TRUE(eval("record()", &result));
        EXPECT_EQ(capture.stop(), "");
    }
    EXPECT_EQ(result.toDouble(), -9007199254740992.0);
}

TEST_F(ConversionTest, ReturnedObjectsAndEmptyHandles) {
    se::Object* object = se::Object::createPlainObject();
    gReturn.setObject(object);
    object->decRef();
    se::Value result;
    ASSERT_TRUE(eval("var back = record(); typeof back", &result));
    EXPECT_EQ(result.toString(), "object");
    ASSERT_TRUE(eval("back = null;"));
    se::Object* emptied = se::Object::createPlainObject();
    gReturn.setObject(emptied);
    emptied->decRef();
    collectGarbage(); // the plain object's script side is gone; the value still holds it
    ASSERT_TRUE(eval("typeof record()", &result));
    EXPECT_EQ(result.toString(), "undefined");
}
