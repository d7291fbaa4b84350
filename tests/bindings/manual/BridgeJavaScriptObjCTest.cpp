/*
 * Checks calls from script into Objective-C class methods through
 * JavaScriptObjCBridge.callStaticMethod, which takes a class name, a selector and the arguments. A
 * probe class registered with the runtime shim offers methods with different type encodings, and
 * the bridge converts arguments and results according to them. The tests compare the script-side
 * type and text of each result with the captured log. A shared counter tells whether a native
 * method body really ran, which separates calls rejected beforehand from those that fail on their
 * result.
 */
#include "kestrel/bindings/manual/JavaScriptObjCBridge.h"
#include "platform-shims/objc-runtime/Runtime.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <string>

using kstest::CapturedLog;
using testing::HasSubstr;
using testing::Not;

namespace {

// Counts runs of the probe's class methods. It is reset in SetUp and again before each failure
// case, so a case can expect exactly 0 or 1.
int gProbeCalls = 0;

// Stands for an object that is neither a string, a number nor a dictionary. The bridge hands such
// an object to the script as its description text.
struct DescribedObject final : objc::Object {
    std::string description() const override { return "<probe object>"; }
};

// A returning method of one encoding: hands its argument back.
template <typename T>
void addEcho(objc::Class* cls, const char* name, const char* types) {
    // Arguments 0 and 1 of an Objective-C call are the receiver and the selector, so the first
    // real argument is at index 2. The types string lists the return type first, then "@:" for
    // those two, then the parameters. T must match both letters of the encoding.
    cls->addClassMethod(name, types, [](objc::Invocation& inv) {
        ++gProbeCalls;
        inv.setReturnValue<T>(inv.getArgument<T>(2));
    });
}

// The value is copied into the method, so a returned object stays alive as long as the method
// does. Callers name objc::id explicitly so that nullptr and pointers to derived objects convert
// to it.
template <typename T>
void addConstant(objc::Class* cls, const char* name, const char* types, T value) {
    cls->addClassMethod(name, types, [value](objc::Invocation& inv) {
        ++gProbeCalls;
        inv.setReturnValue<T>(value);
    });
}

// Called from SetUp, so the same class name is registered again for each test in this fixture.
void registerProbeClass() {
    objc::Class* cls = objc::registerClass("KSBridgeProbe");
    // "i@:ii" reads as an int result, receiver, selector and two ints. The operands are therefore
    // at 2 and 3, and the call with 1 and 2 gives 3.
    cls->addClassMethod("add:to:", "i@:ii", [](objc::Invocation& inv) {
        ++gProbeCalls;
        inv.setReturnValue<int32_t>(inv.getArgument<int32_t>(2) + inv.getArgument<int32_t>(3));
    });
    addEcho<int32_t>(cls, "echoInt:", "i@:i");
    addEcho<uint32_t>(cls, "echoUInt:", "I@:I");
    addEcho<int16_t>(cls, "echoShort:", "s@:s");
    addEcho<uint16_t>(cls, "echoUShort:", "S@:S");
    addEcho<int64_t>(cls, "echoLong:", "q@:q");
    addEcho<uint64_t>(cls, "echoULong:", "Q@:Q");
    addEcho<float>(cls, "echoFloat:", "f@:f");
    addEcho<double>(cls, "echoDouble:", "d@:d");
    addEcho<int8_t>(cls, "echoChar:", "c@:c");
    addEcho<uint8_t>(cls, "echoUChar:", "C@:C");
    addEcho<bool>(cls, "echoBool:", "B@:B");
    addEcho<objc::id>(cls, "echoObject:", "@@:@");
    // Echoing null gives undefined, which is also what a failed call gives. This method reports
    // from the native side that a null object really arrived.
    cls->addClassMethod("isNil:", "B@:@", [](objc::Invocation& inv) {
        ++gProbeCalls;
        inv.setReturnValue<bool>(inv.getArgument<objc::id>(2) == nullptr);
    });
    // Two boxed truths that differ in how they are boxed: this one reaches the script as the
    // number 1, the next as the boolean true.
    addConstant<objc::id>(cls, "boxedChar", "@@:", ns::Number::numberWithBool(true));
    addConstant<objc::id>(cls, "boxedBool", "@@:", ns::Number::boolean(true));
    // The bridge has no conversion for a number boxed with encoding "l", so it logs the type and
    // returns undefined.
    addConstant<objc::id>(cls, "boxedOdd", "@@:", ns::Number::numberWithEncoding("l", 3));
    addConstant<objc::id>(cls, "dictionary", "@@:", ns::Dictionary::dictionary());
    addConstant<objc::id>(cls, "described", "@@:", std::make_shared<DescribedObject>());
    addConstant<objc::id>(cls, "nothingBoxed", "@@:", nullptr);
    cls->addClassMethod("nothing", "v@:", [](objc::Invocation&) { ++gProbeCalls; });
    cls->addClassMethod("takesPointer:", "v@:^i", [](objc::Invocation&) { ++gProbeCalls; });
    cls->addClassMethod("returnsStruct",
                        "{CGPoint=dd}@:", [](objc::Invocation&) { ++gProbeCalls; });
    // The selector exists only on the instance side, so a static call must fail to find it. The
    // body does not touch gProbeCalls.
    cls->addInstanceMethod("instanceOnly:", "i@:i",
                           [](objc::Invocation& inv) { inv.setReturnValue<int32_t>(1); });
}

class BridgeJavaScriptObjCTest : public kstest::ScriptTest {
protected:
    BridgeJavaScriptObjCTest() { _registerCallbacks = {register_javascript_objc_bridge}; }
    void SetUp() override {
        registerProbeClass();
        gProbeCalls = 0;
        kstest::ScriptTest::SetUp();
        // A fatal failure here makes the test framework skip the test body, so the tests can rely
        // on the global bridge object.
        ASSERT_TRUE(eval("var bridge = new JavaScriptObjCBridge();"));
    }
    // "type:text" of the call's result.
    static std::string call(const std::string& args) {
        // The arguments are pasted in as script source, so strings need their own quotes.
        // Prefixing typeof keeps the number 1, the text "1" and true apart, and a call without a
        // result reads "undefined:undefined". The surrounding function keeps r out of the global
        // scope.
        se::Value v;
        const std::string code = "(function(){ var r = bridge.callStaticMethod(" + args +
                                 "); "
                                 "return typeof r + ':' + String(r); })()";
        EXPECT_TRUE(eval(code.c_str(), &v)) << args;
        return v.toString();
    }
};

} // namespace

TEST_F(BridgeJavaScriptObjCTest, RoundTripsEveryEncoding) {
    struct Case {
        const char* args;
        const char* expected;
    };
    // Values are chosen to expose a wrong width or sign. 4000000000 does not fit a signed 32-bit
    // integer, 65535 would read as -1 in a signed short, and 200 as -56 in a signed char. The two
    // 9007199254740991 cases are the limit up to which a script number holds integers exactly. 0.1
    // would change if it passed through a float, while 1.5 would not.
    const Case cases[] = {
        {"'KSBridgeProbe', 'add:to:', 1, 2", "number:3"},
        {"'KSBridgeProbe', 'echoInt:', -7", "number:-7"},
        {"'KSBridgeProbe', 'echoInt:', 2.9", "number:2"}, // truncated toward zero
        {"'KSBridgeProbe', 'echoUInt:', 4000000000", "number:4000000000"},
        {"'KSBridgeProbe', 'echoShort:', -300", "number:-300"},
        {"'KSBridgeProbe', 'echoUShort:', 65535", "number:65535"},
        {"'KSBridgeProbe', 'echoLong:', -9007199254740991", "number:-9007199254740991"},
        {"'KSBridgeProbe', 'echoULong:', 9007199254740991", "number:9007199254740991"},
        {"'KSBridgeProbe', 'echoFloat:', 1.5", "number:1.5"},
        {"'KSBridgeProbe', 'echoDouble:', 0.1", "number:0.1"},
        {"'KSBridgeProbe', 'echoChar:', -5", "number:-5"},
        {"'KSBridgeProbe', 'echoUChar:', 200", "number:200"},
        {"'KSBridgeProbe', 'echoBool:', true", "boolean:true"},
        {"'KSBridgeProbe', 'echoBool:', false", "boolean:false"},
        {"'KSBridgeProbe', 'echoObject:', 'h\\u00e9llo'", "string:h\u00e9llo"},
        {"'KSBridgeProbe', 'echoObject:', 2.5", "number:2.5"}, // boxed as "d"
        {"'KSBridgeProbe', 'echoObject:', null", "undefined:undefined"},
        {"'KSBridgeProbe', 'isNil:', undefined", "boolean:true"},
        {"'KSBridgeProbe', 'boxedChar'", "number:1"},
        {"'KSBridgeProbe', 'boxedBool'", "boolean:true"},
        {"'KSBridgeProbe', 'described'", "string:<probe object>"},
        {"'KSBridgeProbe', 'nothingBoxed'", "undefined:undefined"},
        {"'KSBridgeProbe', 'nothing'", "undefined:undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        CapturedLog log;
        EXPECT_EQ(call(c.args), c.expected);
        // Some cases expect undefined, which a failed call would return too, so a log without
        // errors is what proves success.
        EXPECT_THAT(log.stop(), Not(HasSubstr("ERROR")));
    }
}

TEST_F(BridgeJavaScriptObjCTest, FailuresReportTheirCodeAndLeaveUndefined) {
    // The codes follow the stage that fails: -5 for an unknown class, -3 for a method not found,
    // -2 for a wrong argument count and -1 for a type that cannot be converted.
    struct Case {
        const char* args;
        int code;
        const char* platformLine; // empty: the failure adds no line of its own
        bool methodRuns;
    };
    const Case cases[] = {
        {"'NoSuchClass', 'add:to:', 1, 2", -5, "", false},
        {"'KSBridgeProbe', 'neverRegistered:', 1", -3, "", false},
        {"'KSBridgeProbe', 'instanceOnly:', 1", -3,
         "KSBridgeProbe.instanceOnly: method isn't found!", false},
        {"'KSBridgeProbe', 'add:to:', 1", -2, "", false},
        {"'KSBridgeProbe', 'add:to:', 1, 2, 3", -2, "", false},
        {"'KSBridgeProbe', 'echoInt:', true", -1, "Unsupported argument type: i", false},
        {"'KSBridgeProbe', 'echoBool:', 1", -1, "Unsupported argument type: B", false},
        {"'KSBridgeProbe', 'echoObject:', {}", -1, "Unsupported argument type, se::Value::Type: 5",
         false},
        {"'KSBridgeProbe', 'echoObject:', 10n", -1, "Unsupported argument type, se::Value::Type: 6",
         false},
        // A string is passed only where the method takes an object.
        {"'KSBridgeProbe', 'echoInt:', 'x'", -1, "Unsupported argument type: i", false},
        {"'KSBridgeProbe', 'takesPointer:', 1", -1, "Unsupported argument type: ^i", false},
        // An unsupported return type is found only after the call.
        {"'KSBridgeProbe', 'returnsStruct'", -1, "not support return type = {CGPoint=dd}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        gProbeCalls = 0;
        CapturedLog log;
        EXPECT_EQ(call(c.args), "undefined:undefined");
        const std::string out = log.stop();
        // The trailing line break pins the whole code, so that -1 could not be matched by a longer
        // number such as -10.
        EXPECT_THAT(out, HasSubstr("failed, result code: " + std::to_string(c.code) + "\n"));
        EXPECT_THAT(out, HasSubstr("[SE_ERROR]  ("));
        EXPECT_THAT(out,
                    HasSubstr("[ERROR] Failed to invoke JavaScriptObjCBridge_callStaticMethod"));
        if (c.platformLine[0] != '\0') {
            EXPECT_THAT(out, HasSubstr(std::string("[INFO]: ") + c.platformLine + "\n"));
        } else {
            EXPECT_THAT(out, Not(HasSubstr("[INFO]")));
        }
        // Argument problems must be found before the method is invoked, so that a refused call has
        // no side effects. Only the unsupported return type lets the body run first.
        EXPECT_EQ(gProbeCalls, c.methodRuns ? 1 : 0);
    }
    CapturedLog log;
    call("'NoSuchClass', 'add:to:', 1, 2");
    EXPECT_THAT(log.stop(), HasSubstr("call (NoSuchClass.add:to:) failed, result code: -5"));
}

TEST_F(BridgeJavaScriptObjCTest, ReturnedObjectsWithoutAScriptFormLogAndSucceed) {
    {
        // The inner block ends this capture before the next one starts.
        CapturedLog log;
        EXPECT_EQ(call("'KSBridgeProbe', 'dictionary'"), "undefined:undefined");
        const std::string out = log.stop();
        EXPECT_THAT(out, HasSubstr("[ERROR]: [ERROR] file "));
        EXPECT_THAT(out, HasSubstr("[ERROR]: JavaScriptObjCBridge doesn't support to bind "
                                   "NSDictionary!\n"));
        // Unlike a return type the bridge cannot handle, an object that merely lacks a script form
        // does not fail the call: the error is logged, the script gets undefined and no invocation
        // failure is reported.
        EXPECT_THAT(out, Not(HasSubstr("Failed to invoke")));
    }
    CapturedLog log;
    EXPECT_EQ(call("'KSBridgeProbe', 'boxedOdd'"), "undefined:undefined");
    const std::string out = log.stop();
    EXPECT_THAT(out, HasSubstr("[ERROR]: Unknown number type: l\n"));
    EXPECT_THAT(out, Not(HasSubstr("Failed to invoke")));
}

TEST_F(BridgeJavaScriptObjCTest, RefusesBadNamesAndTooFewArguments) {
    struct Case {
        const char* args;
        const char* line;
    };
    const Case cases[] = {
        {"'KSBridgeProbe'", "wrong number of arguments: 1, was expecting >=2\n"},
        {"true, 'add:to:'", "Converting class name failed!\n"},
        {"'KSBridgeProbe', {}", "Converting method name failed!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        CapturedLog log;
        EXPECT_EQ(call(c.args), "undefined:undefined");
        const std::string out = log.stop();
        EXPECT_THAT(out, HasSubstr(c.line));
        EXPECT_THAT(out,
                    HasSubstr("[ERROR] Failed to invoke JavaScriptObjCBridge_callStaticMethod"));
    }
    CapturedLog log;
    call("7, 'add:to:', 1, 2"); // a number names a class by its text
    // Code -5 shows that the number was accepted as the name "7" and that only the class lookup
    // failed.
    EXPECT_THAT(log.stop(), HasSubstr("call (7.add:to:) failed, result code: -5"));
}
