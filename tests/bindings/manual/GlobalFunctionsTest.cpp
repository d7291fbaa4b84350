/*
 * Runs short scripts against the global functions and the jsb object, then checks the results, the
 * side effects and the log lines that bad arguments produce. The base fixture starts a script
 * engine with a recording application before each test, so effects are read from that
 * application's members, from the UIKit shims, from the edit box manager or from captured log
 * text. A binding call that refuses its arguments logs an error but throws nothing, which is why
 * eval still succeeds and the log has to be searched. Two tests bypass the script function and
 * hand an options object straight to readInputBoxOptions. The platform object is shared by all
 * tests in the program.
 */
#include "kestrel/bindings/manual/jsb_global_functions.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/apple/IOSPlatform.h"
#include "kestrel/platform/interfaces/modules/ISystem.h"
#include "kestrel/ui/edit-box/EditBox.h"
#include "kestrel/ui/edit-box/EditboxManager.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIDevice.h"
#include "platform-shims/uikit/UIPasteboard.h"
#include "tests/bindings/manual/GlobalTestSupport.h"

#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <thread>

using kstest::CapturedLog;
using testing::HasSubstr;

namespace {

// The platform with its OS interfaces, made once for the program.
ks::IOSPlatform* platform() {
    // The static initializer runs on the first call only and keeps its result, even a null one
    // from a failed cast; SetUp turns that null into a test failure.
    static ks::IOSPlatform* const instance = [] {
        auto* p = dynamic_cast<ks::IOSPlatform*>(ks::BasePlatform::getPlatform());
        // Calls init() only while no ISystem interface can be found, so a platform that already
        // has its interfaces is not set up a second time.
        if (p && p->getInterface<ks::ISystem>() == nullptr) p->init();
        return p;
    }();
    return instance;
}

class GlobalFunctionsTest : public kstest::GlobalScriptTest {
protected:
    void SetUp() override {
        // A failure here returns before the base SetUp, so no engine is started. The test
        // framework then skips the test body but still calls TearDown.
        ASSERT_NE(platform(), nullptr);
        GlobalScriptTest::SetUp();
    }
};

// The report of the call adapter that every failed body ends with.
std::string failedCall(const char* name) {
    // The name is that of the C++ wrapper, such as JSB_openURL, not the name the script calls.
    return std::string("[ERROR]: E/ [ERROR] Failed to invoke ") + name + "\n";
}

} // namespace

TEST_F(GlobalFunctionsTest, GlobalsExistAfterStartInTheirOrder) {
    // The filter keeps the property order of jsb itself, so the order of the want list has no
    // effect. Other properties are ignored, while a missing or moved name changes the joined
    // string.
    EXPECT_EQ(text("var want = ['garbageCollect', 'dumpNativePtrToSeObjectMap', 'loadImage',"
                   "  'saveImageData', 'openURL', 'copyTextToClipboard',"
                   "  'setPreferredFramesPerSecond', 'destroyImage', 'showInputBox',"
                   "  'hideInputBox', 'setCursorEnabled', 'saveByteCode',"
                   "  'createExternalArrayBuffer', 'process', 'zipUtils'];"
                   "Object.getOwnPropertyNames(jsb).filter(function (n) {"
                   "  return want.indexOf(n) >= 0; }).join()"),
              "garbageCollect,dumpNativePtrToSeObjectMap,loadImage,saveImageData,openURL,"
              "copyTextToClipboard,setPreferredFramesPerSecond,destroyImage,showInputBox,"
              "hideInputBox,setCursorEnabled,saveByteCode,createExternalArrayBuffer,process,"
              "zipUtils");
    // The same method on the global object, where the filter also removes the language's own
    // built-ins.
    EXPECT_EQ(text("var names = ['require', 'requireModule', '__getPlatform', '__getOS',"
                   "  '__getOSVersion', '__supportHPE', '__getCurrentLanguage',"
                   "  '__getCurrentLanguageCode', '__restartVM', '__close', '__isObjectValid',"
                   "  '__exit', 'performance', 'TextEncoder', 'TextDecoder'];"
                   "Object.getOwnPropertyNames(globalThis).filter(function (n) {"
                   "  return names.indexOf(n) >= 0; }).join()"),
              "require,requireModule,__getPlatform,__getOS,__getOSVersion,__supportHPE,"
              "__getCurrentLanguage,__getCurrentLanguageCode,__restartVM,__close,"
              "__isObjectValid,__exit,performance,TextEncoder,TextDecoder");
    // There is no filter here: adding, removing or moving an enumerable member of zipUtils changes
    // this result.
    EXPECT_EQ(text("Object.keys(jsb.zipUtils).join()"),
              "inflateMemory,inflateGZipFile,isGZipFile,isGZipBuffer,inflateKSZFile,"
              "inflateKSZBuffer,isKSZFile,isKSZBuffer,setPvrEncryptionKeyPart,"
              "setPvrEncryptionKey,setMaxInflateLength,getMaxInflateLength");
    EXPECT_EQ(text("typeof performance.now"), "function");
}

TEST_F(GlobalFunctionsTest, AnExistingJsbObjectIsExtendedNotReplaced) {
    // The holder class was installed on jsb by a register callback that ran first.
    EXPECT_EQ(text("typeof jsb.JSBNativeDataHolder + ',' + typeof jsb.loadImage"),
              "function,function");
    // The C++ side must be able to reach the jsb object as well once the start has finished.
    EXPECT_NE(jsb_global_get_jsb_object(), nullptr);
}

TEST_F(GlobalFunctionsTest, PlatformFacts) {
    // The version is set on the shim's device before the script asks for it, so the expected text
    // does not depend on the host.
    ui::Device::currentDevice()->setSystemVersion("16.4.1");
    EXPECT_EQ(text("[__getOS(), __getPlatform(), __supportHPE(), __getOSVersion()].join()"),
              "iOS,4,false,16.4.1");
    // typeof binds tighter than +, so two results of "string" are joined without a separator. The
    // language values themselves are not compared.
    EXPECT_EQ(text("typeof __getCurrentLanguage() + typeof __getCurrentLanguageCode()"),
              "stringstring");
}

TEST_F(GlobalFunctionsTest, IsObjectValidNeedsABoundNativeObject) {
    // Plain objects, numbers and undefined are valid questions with the answer false; just the
    // instance of a bound class gives true.
    EXPECT_EQ(text("[__isObjectValid({}), __isObjectValid(3), __isObjectValid(undefined),"
                   " __isObjectValid(new jsb.JSBNativeDataHolder())].join()"),
              "false,false,false,true");
    // Exactly one argument is accepted. A wrong count gives undefined rather than false, so a
    // script can tell a bad call from an invalid object.
    for (const char* call : {"__isObjectValid()", "__isObjectValid({}, {})"}) {
        SCOPED_TRACE(call);
        CapturedLog capture;
        EXPECT_EQ(text(std::string("String(") + call + ")"), "undefined");
        const std::string log = capture.stop();
        EXPECT_THAT(log, HasSubstr("Invalid number of arguments: "));
        EXPECT_THAT(log, HasSubstr(". Expecting: 1\n"));
        EXPECT_THAT(log, HasSubstr(failedCall("JSB_isObjectValid")));
    }
}

TEST_F(GlobalFunctionsTest, PerformanceNowStartsAgainWithEachScriptRun) {
    // The engine started in SetUp, so this wait puts the first reading at 200 ms or more. That
    // leaves room for the reading after the restart to be clearly smaller if the count began
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    se::Value first;
    se::Value second;
    ASSERT_TRUE(eval("performance.now()", &first));
    ASSERT_TRUE(eval("performance.now()", &second));
    EXPECT_GE(first.toDouble(), 200.0);
    EXPECT_GE(second.toDouble(), first.toDouble());
    // The earlier readings are plain numbers held in C++, so they can still be compared after the
    // engine that produced them has been cleaned up.
    restart();
    se::Value afterRestart;
    ASSERT_TRUE(eval("performance.now()", &afterRestart));
    EXPECT_LT(afterRestart.toDouble(), first.toDouble());
}

TEST_F(GlobalFunctionsTest, ApplicationAndEngineRequests) {
    // The recording application only notes the requests, so neither the restart nor the close
    // stops the rest of this script.
    ASSERT_TRUE(eval("__restartVM(); __close(); jsb.setPreferredFramesPerSecond(30);"));
    EXPECT_EQ(_application->restarts, 1);
    EXPECT_EQ(_application->closes, 1);
    EXPECT_EQ(_application->engine->preferredFps, std::vector<int32_t>{30});

    // Without an argument the call logs an error and passes nothing on: the list of frame rates
    // still has the one entry from above.
    CapturedLog capture;
    ASSERT_TRUE(eval("jsb.setPreferredFramesPerSecond()"));
    EXPECT_THAT(capture.stop(), HasSubstr("[SE_ERROR]  (kestrel/bindings/manual/jsb_global, "));
    EXPECT_EQ(_application->engine->preferredFps.size(), 1U);
}

TEST_F(GlobalFunctionsTest, ExitAsksThePlatform) {
    // The call returns to the script instead of ending the process, which is what lets the next
    // line look at the request.
    ASSERT_TRUE(eval("__exit()"));
    EXPECT_TRUE(platform()->isQuitRequested());
}

TEST_F(GlobalFunctionsTest, ProcessArgvListsTheApplicationArguments) {
    EXPECT_EQ(text("JSON.stringify(jsb.process.argv)"), "[]");
    // Changing the arguments after the first read shows that argv is produced again on each read,
    // not fixed when the engine starts.
    _application->arguments = {"-scene", "main"};
    EXPECT_EQ(text("JSON.stringify(jsb.process.argv)"), "[\"-scene\",\"main\"]");
    // Outside strict mode, assigning to an accessor without a setter is silently dropped. The
    // length therefore stays 2; had the 1 been stored, its length would be undefined.
    EXPECT_EQ(text("jsb.process.argv = 1; jsb.process.argv.length"), "2"); // no setter
}

TEST_F(GlobalFunctionsTest, ClipboardAndURLTakeTextByTheTextRule) {
    // A number counts as text and arrives as "12.5", whereas the boolean and the plain object in
    // the table below are refused.
    ASSERT_TRUE(eval("jsb.copyTextToClipboard(12.5)"));
    EXPECT_EQ(ui::Pasteboard::generalPasteboard()->string().value_or(""), "12.5");
    // A surplus argument is ignored, so one argument is the minimum for openURL and not an exact
    // count.
    ASSERT_TRUE(eval("jsb.openURL('https://example.com/page', 'ignored')"));
    EXPECT_EQ(ui::Application::sharedApplication()->openedURLs().back(),
              "https://example.com/page");

    struct Case {
        const char* call;
        const char* message;
        const char* wrapper;
    };
    // The first two cases have enough arguments of the wrong kind, the third has too few. Both
    // kinds of failure must also end with the adapter's report for the wrapper.
    const Case cases[] = {
        {"jsb.openURL({})", "[ERROR]: url is invalid!\n", "JSB_openURL"},
        {"jsb.copyTextToClipboard(true)", "[ERROR]: text is invalid!\n", "JSB_copyTextToClipboard"},
        {"jsb.openURL()", "wrong number of arguments: 0, was expecting 1\n", "JSB_openURL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        CapturedLog capture;
        ASSERT_TRUE(eval(c.call));
        const std::string log = capture.stop();
        EXPECT_THAT(log, HasSubstr(c.message));
        EXPECT_THAT(log, HasSubstr(failedCall(c.wrapper)));
    }
    // The precondition report names the module and the function.
    CapturedLog capture;
    // The expected text stops before the line number, so moving code in the binding's source does
    // not break the match.
    ASSERT_TRUE(eval("jsb.openURL(null, 1); jsb.openURL([])"));
    EXPECT_THAT(capture.stop(), HasSubstr("jsb: ERROR: File kestrel/bindings/manual/jsb_global: "
                                          "Line: "));
}

TEST_F(GlobalFunctionsTest, ExternalArrayBuffers) {
    // Size zero is accepted but yields null, not an empty buffer.
    EXPECT_EQ(text("String(jsb.createExternalArrayBuffer(0))"), "null");
    // The script must find the new memory already zeroed: all 16 bytes are read before anything is
    // written to them.
    EXPECT_EQ(text("var b = new Uint8Array(jsb.createExternalArrayBuffer(16));"
                   "b.length + ':' + b.every(function (x) { return x === 0; })"),
              "16:true");
    CapturedLog capture;
    ASSERT_TRUE(eval("jsb.createExternalArrayBuffer()"));
    EXPECT_THAT(capture.stop(), HasSubstr("wrong number of arguments: 0, was expecting 1"));
}

// Sizes that are not whole byte counts are refused, not wrapped to another size.
TEST_F(GlobalFunctionsTest, ExternalArrayBufferSizesMustBeWholeByteCounts) {
    // A plain conversion to 32 bits would hide these errors: 4294967297 is 2^32 + 1 and would wrap
    // to 1, and 1.5 would be cut to 1. Likewise -0.5 would be cut to 0, which is a valid size.
    const char* const refused[] = {"-1", "1.5", "-0.5", "NaN", "Infinity", "4294967297"};
    for (const char* size : refused) {
        SCOPED_TRACE(size);
        CapturedLog capture;
        // A refusal gives undefined, which keeps it apart from the null returned for size zero.
        EXPECT_EQ(text(std::string("String(jsb.createExternalArrayBuffer(") + size + "))"),
                  "undefined");
        const std::string log = capture.stop();
        EXPECT_THAT(log, HasSubstr("size must be a whole number from 0 to 4294967295"));
        EXPECT_THAT(log, HasSubstr("jsb: ERROR: File kestrel/bindings/manual/jsb_global: "));
    }
    // An odd size is kept exactly and not rounded up to an alignment.
    EXPECT_EQ(text("jsb.createExternalArrayBuffer(3).byteLength"), "3");
}

TEST_F(GlobalFunctionsTest, ArgumentCountsOfTheOtherFunctions) {
    struct Case {
        const char* call;
        const char* message;
    };
    // saveByteCode appears twice because it has two separate checks: the count first needs both
    // paths, and then an object in place of a path fails the conversion with another message.
    const Case cases[] = {
        {"jsb.saveByteCode('a.js')", "[ERROR]: Invalid number of arguments\n"},
        {"jsb.saveByteCode({}, 'a.bc')", "[ERROR]: Error processing arguments\n"},
        {"jsb.setCursorEnabled()", "[ERROR]: Invalid number of arguments\n"},
        {"jsb.showInputBox()", "wrong number of arguments: 0, was expecting 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        CapturedLog capture;
        ASSERT_TRUE(eval(c.call));
        EXPECT_THAT(capture.stop(), HasSubstr(c.message));
    }
}

// Holds script source that evaluates to the value under test, together with the message its
// refusal must log.
struct OptionCase {
    const char* options;
    const char* message; // null: accepted
};

TEST_F(GlobalFunctionsTest, InputBoxOptionsAreCheckedInTableOrder) {
    // defaultValue, maxLength and multiple are required, and the other options may be absent. In
    // the Object.create case the required ones are own but not enumerable and confirmType comes
    // from the prototype, so options have to be looked up by name, not by listing keys. In the
    // isBold case textAlignment is written first and is also wrong, yet isBold is reported. The
    // number 7 has no options at all and fails like an object without the first one.
    const OptionCase cases[] = {
        {"({defaultValue: '', maxLength: 10, multiple: false})", nullptr},
        {"({defaultValue: '', maxLength: 10})", "multiple is invalid!"},
        {"({maxLength: 10, multiple: false})", "defaultValue is invalid!"},
        {"({defaultValue: 1, maxLength: 10, multiple: false})", "defaultValue is invalid!"},
        {"({defaultValue: '', maxLength: '10', multiple: false})", "maxLength is invalid!"},
        {"({defaultValue: '', maxLength: 1, multiple: false, underlineColor: 'red'})",
         "underlinrColor is invalid!"},
        // Present but undefined, and inherited: still read, and then of the wrong kind.
        {"({defaultValue: '', maxLength: 1, multiple: false, fontSize: undefined})",
         "fontSize is invalid!"},
        {"Object.create({confirmType: 5}, {defaultValue: {value: ''}, maxLength: {value: 1},"
         " multiple: {value: true}})",
         "confirmType is invalid!"},
        // The first failing option in table order is the one reported.
        {"({defaultValue: '', maxLength: 1, multiple: false, textAlignment: 'x', isBold: 1})",
         "isBold is invalid!"},
        {"7", "defaultValue is invalid!"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.options);
        se::Value value;
        ASSERT_TRUE(eval(c.options, &value));
        ks::InputBoxOptions options;
        // Capturing begins after the options were evaluated, so the log holds the reader's output
        // alone and an accepted case can demand that it is empty.
        CapturedLog capture;
        const bool ok = jsb_global_detail::readInputBoxOptions(value.toObject(), &options);
        const std::string log = capture.stop();
        if (c.message == nullptr) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(log, "");
        } else {
            EXPECT_FALSE(ok);
            EXPECT_THAT(log, HasSubstr(std::string("[ERROR]: ") + c.message + "\n"));
            EXPECT_THAT(log, HasSubstr("Function: JSB_showInputBox\n"));
        }
    }
}

TEST_F(GlobalFunctionsTest, InputBoxOptionsFillTheRecord) {
    se::Value value;
    // Nearly every option is given a value here; fontSize and isBold are left out so that their
    // defaults can be checked below. The maxLength of -1 must pass as a signed number.
    ASSERT_TRUE(
        eval("({defaultValue: 'abc', maxLength: -1, multiple: true, confirmHold: true,"
             " confirmType: 'done', inputType: 'number', originX: 1, originY: 2,"
             " width: 300, height: 40, fontColor: 0xff00ff, isItalic: true,"
             " underlineColor: 7, backgroundColor: 9, textAlignment: 2})",
             &value));
    ks::InputBoxOptions o;
    ASSERT_TRUE(jsb_global_detail::readInputBoxOptions(value.toObject(), &o));
    EXPECT_EQ(o.defaultValue, "abc");
    EXPECT_EQ(o.maxLength, -1);
    EXPECT_TRUE(o.multiple);
    EXPECT_TRUE(o.confirmHold);
    EXPECT_EQ(o.confirmType, "done");
    EXPECT_EQ(o.inputType, "number");
    EXPECT_EQ(o.originX + o.originY + o.width + o.height, 1 + 2 + 300 + 40);
    EXPECT_EQ(o.fontSize, 20U); // absent: the default
    EXPECT_EQ(o.fontColor, 0xff00ffU);
    EXPECT_TRUE(o.isItalic);
    EXPECT_FALSE(o.isBold);
    EXPECT_EQ(o.underlineColor, 7U);
    EXPECT_EQ(o.backgroundColor, 9U);
    EXPECT_EQ(o.textAlignment, 2U);
}

TEST_F(GlobalFunctionsTest, ShowInputBoxShowsOnlyValidOptions) {
    // The call leaves out multiple and is refused. The message is captured but not compared, since
    // the table of option cases covers it.
    CapturedLog quiet;
    ASSERT_TRUE(eval("jsb.showInputBox({defaultValue: 'typed', maxLength: 10})"));
    quiet.stop();
    EditboxManager* manager = EditboxManager::sharedInstance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getCurrentViewInUse(), nullptr); // refused: nothing shown

    ASSERT_TRUE(eval("jsb.showInputBox({defaultValue: 'typed', maxLength: 10, multiple: false})"));
    // The same call with multiple added is accepted, so the view and its text can come only from
    // this second request.
    EXPECT_NE(manager->getCurrentViewInUse(), nullptr);
    EXPECT_EQ(manager->getCurrentText(), "typed");
    // A refused binding call leaves eval true as well, so this shows just that the script ran to
    // its end with two arguments given.
    ASSERT_TRUE(eval("jsb.hideInputBox(1, 2)"));
}
