/*
 * Drives the script-to-native message channel from both ends: script code calls sendToNative on a
 * ScriptNativeBridge and the shared JsbBridge hands the strings to one receiver, while
 * sendToScript goes the other way into the channel's onNative function. JsbBridgeWrapper sits on
 * top, occupying that receiver slot and fanning messages out to listeners by event name. The
 * bridge and wrapper are process-wide instances, so the tests clear the receiver around each case
 * and broadcast Close where they need new instances. Results are read back as recorded pairs, as
 * JSON from the script, or as captured log text.
 */
#include "kestrel/bindings/manual/JavaScriptObjCBridge.h"
#include "kestrel/bindings/manual/JsbBridge.h"
#include "kestrel/bindings/manual/JsbBridgeWrapper.h"
#include "kestrel/foundation/Events.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <string>
#include <utility>
#include <vector>

using kstest::CapturedLog;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Pair;

namespace {

using Message = std::pair<std::string, std::string>;

// receive() stores a lambda holding this fixture's address in the shared bridge. TearDown
// therefore clears the callback before the base teardown, so that no later script message can
// reach a destroyed fixture. SetUp clears it too, which gives each test an empty receiver slot.
class BridgeChannelTest : public kstest::ScriptTest {
protected:
    BridgeChannelTest() { _registerCallbacks = {register_script_native_bridge}; }
    void SetUp() override {
        kstest::ScriptTest::SetUp();
        JsbBridge::sharedInstance()->setCallback(nullptr);
    }
    void TearDown() override {
        JsbBridge::sharedInstance()->setCallback(nullptr);
        kstest::ScriptTest::TearDown();
    }
    void receive() {
        JsbBridge::sharedInstance()->setCallback(
            [this](const std::string& name, const std::string& arg) {
                _received.emplace_back(name, arg);
            });
    }
    // Installs a channel whose onNative records each call's arguments.
    static void openChannel() {
        // The two globals persist across later eval() calls, and the global channel reference also
        // keeps the object from being collected. Recording the whole arguments list keeps a
        // one-argument call distinct from one with an empty second argument. ASSERT_TRUE returns
        // only from this helper, so the calling test carries on after a failure.
        ASSERT_TRUE(
            eval("var got = []; var channel = new ScriptNativeBridge();"
                 "channel.onNative = function() { got.push(Array.from(arguments)); };"));
    }
    // Uses EXPECT because a fatal assertion needs a void function. Serializing to JSON lets a test
    // compare order, argument count and text in a single string.
    static std::string got() {
        se::Value v;
        EXPECT_TRUE(eval("JSON.stringify(got)", &v));
        return v.toString();
    }

    std::vector<Message> _received;
};

} // namespace

TEST_F(BridgeChannelTest, SendToNativeHandsBothStringsToTheReceiver) {
    receive();
    ASSERT_TRUE(
        eval("var channel = new ScriptNativeBridge();"
             "channel.sendToNative('login');"
             "channel.sendToNative('ad', 'reward');"
             "channel.sendToNative(5);"
             "channel.sendToNative('x', 2.5);"
             "channel.sendToNative(null, undefined);"));
    // Numbers arrive as their text, null and undefined as empty strings, and an omitted second
    // argument also as an empty string, so the receiver cannot tell the last three apart.
    EXPECT_THAT(_received, ElementsAre(Pair("login", ""), Pair("ad", "reward"), Pair("5", ""),
                                       Pair("x", "2.5"), Pair("", "")));
}

TEST_F(BridgeChannelTest, SendToNativeRefusesBadArguments) {
    receive();
    ASSERT_TRUE(eval("var channel = new ScriptNativeBridge();"));
    struct Case {
        const char* code;
        const char* line;
    };
    const Case cases[] = {
        {"channel.sendToNative({})", "Converting first argument failed!\n"},
        {"channel.sendToNative(true)", "Converting first argument failed!\n"},
        {"channel.sendToNative('a', true)", "Converting second argument failed!\n"},
        {"channel.sendToNative()",
         "wrong number of arguments: 0, was expecting at least 1 and less than 3\n"},
        {"channel.sendToNative('a', 'b', 'c')",
         "wrong number of arguments: 3, was expecting at least 1 and less than 3\n"},
    };
    // A refused call does not throw into the script: eval() still succeeds, the result is
    // undefined, and only the log shows the failure. The capture is per case, so one case's line
    // cannot satisfy the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CapturedLog log;
        se::Value result;
        ASSERT_TRUE(eval(c.code, &result));
        EXPECT_TRUE(result.isUndefined());
        const std::string out = log.stop();
        EXPECT_THAT(out, HasSubstr(c.line));
        EXPECT_THAT(out, HasSubstr("[ERROR] Failed to invoke ScriptNativeBridge_sendToNative"));
    }
    CapturedLog log;
    ASSERT_TRUE(eval("channel.sendToNative({})"));
    EXPECT_THAT(log.stop(), HasSubstr("jsb: ERROR: File "));
    // Nothing clears the list between cases, so this covers the refused calls above together. That
    // includes ('a', true), where the first argument was good but the message still was not
    // delivered in part.
    EXPECT_THAT(_received, IsEmpty());
}

TEST_F(BridgeChannelTest, ScriptMessagesWithoutAReceiverAreDroppedQuietly) {
    // The return value says whether a receiver was there to take the message. It is false here and
    // true for the same call once receive() has run.
    EXPECT_FALSE(JsbBridge::sharedInstance()->callByScript("a", "b"));
    CapturedLog log;
    ASSERT_TRUE(eval("new ScriptNativeBridge().sendToNative('iosLogin')"));
    EXPECT_EQ(log.stop(), "");
    receive();
    EXPECT_TRUE(JsbBridge::sharedInstance()->callByScript("a", "b"));
    EXPECT_THAT(_received, ElementsAre(Pair("a", "b")));
}

TEST_F(BridgeChannelTest, NativeMessagesReachOnNativeWithOneOrTwoArguments) {
    openChannel();
    JsbBridge* jb = JsbBridge::sharedInstance();
    // An empty second string is left out of the call, so onNative sees one argument, exactly as
    // when it is omitted. A null name is still delivered, as an empty string.
    jb->sendToScript("restartGame", "");
    jb->sendToScript("iosRewardVideoAdBack", "true");
    jb->sendToScript("named");
    jb->sendToScript(nullptr, nullptr);
    EXPECT_EQ(got(), R"([["restartGame"],["iosRewardVideoAdBack","true"],["named"],[""]])");
    se::Value same;
    ASSERT_TRUE(eval("typeof channel.onNative", &same));
    EXPECT_EQ(same.toString(), "function");
}

TEST_F(BridgeChannelTest, NativeMessagesWithoutChannelOrFunctionAreDropped) {
    EXPECT_EQ(ScriptNativeBridge::current(), nullptr);
    JsbBridge::sharedInstance()->sendToScript("early", "x"); // no channel yet
    ASSERT_TRUE(eval("var got = []; var channel = new ScriptNativeBridge();"));
    JsbBridge::sharedInstance()->sendToScript("early", "y"); // no onNative yet
    // Values that are not functions are kept but never called.
    ASSERT_TRUE(eval("channel.onNative = 5;"));
    JsbBridge::sharedInstance()->sendToScript("early", "z");
    se::Value kept;
    ASSERT_TRUE(eval("channel.onNative", &kept));
    EXPECT_EQ(kept.toInt32(), 5);
    // Assigning null has to detach the function set just before it; otherwise "late" would be
    // recorded and the final list would not be empty.
    ASSERT_TRUE(
        eval("channel.onNative = function(n) { got.push([n]); }; channel.onNative = null;"));
    JsbBridge::sharedInstance()->sendToScript("late", "");
    EXPECT_EQ(got(), "[]");
}

TEST_F(BridgeChannelTest, AnOlderChannelGoingAwayLeavesTheNewerOneCurrent) {
    ASSERT_TRUE(
        eval("var got = []; var older = new ScriptNativeBridge();"
             "var newer = new ScriptNativeBridge();"
             "newer.onNative = function(n) { got.push([n]); };"
             "older = null;"));
    // Dropping the script reference does not destroy the native object at once, so a collection is
    // forced before looking at current(). The older channel's destruction must not reset the
    // pointer that now belongs to the newer one.
    collectGarbage();
    ASSERT_NE(ScriptNativeBridge::current(), nullptr);
    JsbBridge::sharedInstance()->sendToScript("still", "");
    EXPECT_EQ(got(), R"([["still"]])");
    ASSERT_TRUE(eval("newer = null;"));
    collectGarbage();
    EXPECT_EQ(ScriptNativeBridge::current(), nullptr);
    JsbBridge::sharedInstance()->sendToScript("gone", ""); // dropped, no crash
}

TEST_F(BridgeChannelTest, WrapperListenersAreDeduplicatedAndRemovedByName) {
    ks::events::Close::broadcast(); // fresh shared instances
    JsbBridgeWrapper* wrapper = JsbBridgeWrapper::sharedInstance();
    std::vector<std::string> calls;
    // Listeners are held by shared_ptr because function objects cannot be compared. The pointer is
    // the identity used here for both duplicates and removal, so a caller must keep it to remove
    // the listener later.
    auto first = std::make_shared<JsbBridgeWrapper::OnScriptEventListener>(
        [&calls](const std::string& arg) { calls.push_back("first:" + arg); });
    auto second = std::make_shared<JsbBridgeWrapper::OnScriptEventListener>(
        [&calls](const std::string& arg) { calls.push_back("second:" + arg); });

    wrapper->addScriptEventListener("login", first);
    wrapper->addScriptEventListener("login", first); // kept once
    wrapper->addScriptEventListener("login", second);
    wrapper->addScriptEventListener("ad", second);
    ASSERT_TRUE(eval("new ScriptNativeBridge().sendToNative('login', 'u')"));
    // Listeners run in the order they were added, and the repeated add neither doubles "first" nor
    // moves it.
    EXPECT_THAT(calls, ElementsAre("first:u", "second:u"));

    calls.clear();
    EXPECT_TRUE(wrapper->removeScriptEventListener("login", first));
    // The result tells whether the event name is known, not whether a listener was removed. The
    // first call already took "first" out, yet the second still returns true.
    EXPECT_TRUE(wrapper->removeScriptEventListener("login", first)); // array still there
    EXPECT_FALSE(wrapper->removeScriptEventListener("unknown", first));
    wrapper->removeAllListenersForEvent("login");
    wrapper->triggerEvent("login", "a");
    wrapper->triggerEvent("ad", "b");
    wrapper->triggerEvent("nobody", "c");
    // "login" lost its last listener through removeAllListenersForEvent, so "a" goes nowhere. The
    // same listener registered under "ad" is unaffected and receives "b".
    EXPECT_THAT(calls, ElementsAre("second:b"));

    CapturedLog log;
    wrapper->addScriptEventListener("ad", nullptr);
    EXPECT_THAT(log.stop(), HasSubstr("[ERROR]: JsbBridgeWrapper: no listener given for \"ad\"\n"));
    // The listeners refer to the local vector calls, so the shared wrapper must let go of them
    // before this function returns.
    wrapper->removeAllListeners();
}

TEST_F(BridgeChannelTest, WrapperTakesTheReceiverAndAnswersThroughTheChannel) {
    ks::events::Close::broadcast(); // fresh shared instances
    receive();                      // the receiver before the wrapper exists
    JsbBridgeWrapper* wrapper = JsbBridgeWrapper::sharedInstance();
    openChannel();
    // A listener that removes itself and adds another while the event runs.
    std::shared_ptr<JsbBridgeWrapper::OnScriptEventListener> echo;
    // The lambda captures echo by reference because the variable is still null when the lambda is
    // built; a copy would stay null. The local pointer also keeps the listener alive after it
    // removes itself halfway through its own run.
    echo = std::make_shared<JsbBridgeWrapper::OnScriptEventListener>([&](const std::string& arg) {
        wrapper->removeScriptEventListener("ping", echo);
        wrapper->addScriptEventListener(
            "ping",
            std::make_shared<JsbBridgeWrapper::OnScriptEventListener>([](const std::string&) {}));
        wrapper->dispatchEventToScript("pong", arg.c_str());
    });
    wrapper->addScriptEventListener("ping", echo);
    // The first ping swaps echo for a listener that does nothing and answers "pong" with "hi". The
    // second ping reaches only the replacement, so no ["pong","again"] follows.
    ASSERT_TRUE(eval("channel.sendToNative('ping', 'hi'); channel.sendToNative('ping', 'again');"));
    EXPECT_EQ(got(), R"([["pong","hi"]])");
    EXPECT_THAT(_received, IsEmpty()); // the earlier receiver no longer hears scripts
    wrapper->removeAllListeners();
}

TEST_F(BridgeChannelTest, CloseReleasesBothSharedInstances) {
    receive();
    JsbBridgeWrapper* wrapper = JsbBridgeWrapper::sharedInstance();
    int heard = 0;
    wrapper->addScriptEventListener("x", std::make_shared<JsbBridgeWrapper::OnScriptEventListener>(
                                             [&heard](const std::string&) { ++heard; }));
    ks::events::Close::broadcast();
    // Fresh instances: no receiver, no listeners.
    EXPECT_FALSE(JsbBridge::sharedInstance()->callByScript("x", ""));
    // The instance is fetched again because the broadcast released the one wrapper points to. The
    // counter staying at 0 shows that the listener went with it.
    JsbBridgeWrapper::sharedInstance()->triggerEvent("x", "");
    EXPECT_EQ(heard, 0);
    ks::events::Close::broadcast();
}
