/*
 * Drives the game SDK service from both sides: script code sends messages over the native bridge,
 * and fake publisher and ad-mediation SDKs record the calls the service makes and play back its
 * outcomes. A message travels from script to the service, is queued on the main queue, reaches the
 * SDK, and its answer comes back through the queue into the script array `got`. Time and the main
 * queue are virtual, so nothing happens until a test advances the clock or runs the queue. The SDK
 * fakes, the queue, the clock and the bridge callback are process-wide, so the fixture resets them
 * around each test. Launching comes first, and the service hears script messages only after one
 * virtual second.
 */
#include "app-shell/services/GameSDKService.h"
#include "kestrel/bindings/manual/JavaScriptObjCBridge.h"
#include "kestrel/bindings/manual/JsbBridge.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/Object.h"
#include "platform-shims/objc-runtime/Runtime.h"
#include "platform-shims/sdk/AdMediationSDK.h"
#include "platform-shims/sdk/PublisherSDK.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <thread>

using kstest::CapturedLog;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// The shim clock counts in nanoseconds; this factor lets the tests write waits in milliseconds, so
// 1000 * MS is one second.
constexpr uint64_t MS = NSEC_PER_MSEC;

std::shared_ptr<ns::Dictionary> userData(
    std::initializer_list<std::pair<const char*, ns::ObjectPtr>> entries) {
    auto dictionary = ns::Dictionary::dictionary();
    for (const auto& [key, value] : entries) dictionary->setObject(value, key);
    return dictionary;
}

ns::ObjectPtr text(const char* value) { return ns::String::stringWithUTF8String(value); }

class GameSDKServiceTest : public kstest::ScriptTest {
protected:
    // The binding has to be listed before SetUp runs, because the script evaluated there already
    // constructs a ScriptNativeBridge.
    GameSDKServiceTest() { _registerCallbacks = {register_script_native_bridge}; }

    // The clock is made virtual and leftovers of an earlier test are dropped before the script
    // engine starts. The evaluation comes last, as it needs the running engine.
    void SetUp() override {
        shim::DispatchClock::setVirtual(true);
        shim::mainqueue::discardAll();
        sdk::PublisherSDK::shared().reset();
        sdk::AdMediationSDK::shared().reset();
        JsbBridge::sharedInstance()->setCallback(nullptr);
        kstest::ScriptTest::SetUp();
        // Each call from native is stored as an array of its arguments, so one reply with data
        // reads [["name","data"]] and one without data reads [["name"]].
        ASSERT_TRUE(
            eval("var got = []; var channel = new ScriptNativeBridge();"
                 "channel.onNative = function() { got.push(Array.from(arguments)); };"));
    }
    // Pending blocks are discarded before the service is released and the engine goes down, so
    // none of them can run in a later test. The real clock returns at the very end.
    void TearDown() override {
        sdk::PublisherSDK::shared().reset();
        shim::mainqueue::discardAll();
        JsbBridge::sharedInstance()->setCallback(nullptr);
        _service.reset();
        kstest::ScriptTest::TearDown();
        shim::DispatchClock::setVirtual(false);
    }

    // Runs the main queue until nothing is due, as the main run loop would.
    static void runMainQueue() {
        while (shim::mainqueue::runOneDue(shim::DispatchClock::now())) {}
    }
    // Runs only the blocks queued when called: a block that another thread posts meanwhile
    // waits for the next call, whatever the scheduling.
    static void runQueuedBlocks() {
        // The count is read once, before the first block runs. With two blocks pending, at most
        // two run, even if the first one queues a third.
        for (size_t n = shim::mainqueue::pendingCount(); n > 0; --n) {
            if (!shim::mainqueue::runOneDue(shim::DispatchClock::now())) break;
        }
    }
    static void advance(uint64_t nanoseconds) {
        shim::DispatchClock::advanceBy(nanoseconds);
        runMainQueue();
    }
    // Each call replaces the service of the previous launch. The options are passed as a plain
    // pointer, so the caller keeps the dictionary alive during the call. A failed ASSERT leaves
    // only this helper, not the test that called it.
    void launch(const ns::Dictionary* options = nullptr) {
        _service = GameSDKService::create();
        ASSERT_NE(_service, nullptr);
        EXPECT_TRUE(_service->applicationDidFinishLaunchingWithOptions(nullptr, options));
    }
    // Launch and the one-second wait for the receiver.
    void launchAndWait() {
        launch();
        advance(1000 * MS);
    }
    // The text is pasted into script source, so string arguments carry their own quotes:
    // "'iosLogin', 'x'" becomes channel.sendToNative('iosLogin', 'x').
    static void send(const char* args) {
        ASSERT_TRUE(eval((std::string("channel.sendToNative(") + args + ")").c_str()));
    }
    // Returns the replies as JSON text, so a test can compare names, data, number and order in one
    // string; "[]" means that nothing reached the script.
    static std::string got() {
        se::Value v;
        EXPECT_TRUE(eval("JSON.stringify(got)", &v));
        return v.toString();
    }

    std::shared_ptr<GameSDKService> _service;
};

} // namespace

TEST_F(GameSDKServiceTest, LoginRoundTripAfterTheReceiverIsInstalled) {
    sdk::PublisherSDK& publisher = sdk::PublisherSDK::shared();
    publisher.setLoginUserData(userData({{"uid", text("u-secret-42")},
                                         {"token", text("tok-secret-77")},
                                         {"idfa", text("idfa-secret-00")}}));
    CapturedLog log;
    launch();
    send("'iosLogin'"); // within the first second: no receiver yet
    // One millisecond short of the wait: 999 here and 1 below add up to the 1000 at which the
    // receiver appears, which pins the delay from both sides.
    advance(999 * MS);
    send("'iosLogin'");
    EXPECT_THAT(publisher.calls(), ElementsAre("start"));

    advance(1 * MS); // the receiver and the delegate are installed now
    EXPECT_THAT(publisher.calls(), ElementsAre("start", "setDelegate"));
    send("'iosLogin', 'ignored'");
    EXPECT_THAT(publisher.calls(), Not(Contains("login"))); // the script call returned first
    runMainQueue(); // the login, then the SDK's success callback
    EXPECT_THAT(publisher.calls(), ElementsAre("start", "setDelegate", "login"));

    se::Value reply;
    ASSERT_TRUE(
        eval("var r = JSON.parse(got[0][1]);"
             "[got.length, got[0][0], r.idfa, r.uid, r.token].join('|')",
             &reply));
    // The reply carries 10000 as idfa although the SDK supplied another value; uid and token pass
    // through unchanged.
    EXPECT_EQ(reply.toString(), "1|iosLoginBack|10000|u-secret-42|tok-secret-77");

    const std::string out = log.stop();
    for (const char* line : {
             "[INFO]: [GameSDK] 服务初始化\n",
             "[INFO]: [GameSDK] 应用启动完成，开始注册 JSB Bridge\n",
             "[INFO]: [GameSDK] 开始注册 JSB Bridge 回调\n",
             "[INFO]: [GameSDK] JSB Bridge 回调注册完成\n",
             "[INFO]: [GameSDK] 初始化第三方 SDK\n",
             "[INFO]: [GameSDK] 收到 JS 调用: iosLogin ignored\n",
             "[INFO]: [GameSDK] 点击登录\n",
             "[INFO]: [GameSDK] 登录回调-登录成功 - {uid, token, idfa}\n",
             "[INFO]: [GameSDK] 登录成功，返回数据: {uid, token, idfa}\n",
             "[INFO]: [GameSDK] 调用 JS 回调: iosLoginBack 数据: {uid, token, idfa}\n",
         }) {
        // The login lines list only the keys of the data, in braces, which is what lets the check
        // for secret values below hold.
        EXPECT_THAT(out, HasSubstr(line));
    }
    // Dropped without notice before the receiver existed: only one message was heard.
    EXPECT_EQ(out.find("收到 JS 调用"), out.rfind("收到 JS 调用"));
    // Login data never reaches the log.
    for (const char* secret : {"u-secret-42", "tok-secret-77", "idfa-secret-00", "10000"}) {
        EXPECT_THAT(out, Not(HasSubstr(secret))) << secret;
    }
}

TEST_F(GameSDKServiceTest, RewardedAdAnswersOnceWithItsOutcome) {
    struct Case {
        bool completed;
        const char* reply;
        const char* line;
    };
    // The outcome travels as the text "true" or "false", not as a script boolean, hence the quotes
    // inside the expected JSON.
    const Case cases[] = {
        {true, R"([["iosRewardVideoAdBack","true"]])",
         "[INFO]: [GameSDK] 完成激励广告任务回调-携带参数-customData\n"},
        {false, R"([["iosRewardVideoAdBack","false"]])", "[INFO]: [GameSDK] 未完成激励广告\n"},
    };
    launchAndWait();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.completed);
        // The handler looks up the global `got` on every call, so assigning a new array is enough
        // to count this case's replies from zero.
        ASSERT_TRUE(eval("got = [];"));
        sdk::PublisherSDK::shared().setRewardedAdCompleted(c.completed);
        // A capture per case keeps the first case's lines from satisfying the second one's
        // expectations.
        CapturedLog log;
        send("'iosRewardVideoAd'");
        runMainQueue();
        EXPECT_EQ(got(), c.reply);
        const std::string out = log.stop();
        EXPECT_THAT(out, HasSubstr("[INFO]: [GameSDK] 点击激励广告\n"));
        EXPECT_THAT(out, HasSubstr(c.line));
    }
    EXPECT_THAT(sdk::PublisherSDK::shared().calls(), Contains("showRewardedAd:customData"));
}

TEST_F(GameSDKServiceTest, InterstitialAdOnlyLogsItsOutcome) {
    launchAndWait();
    for (bool shown : {true, false}) {
        sdk::PublisherSDK::shared().setInterstitialShown(shown);
        CapturedLog log;
        send("'iosInterstitialAdShow'");
        runMainQueue();
        const std::string out = log.stop();
        EXPECT_THAT(out, HasSubstr("[INFO]: [GameSDK] 开始插屏广告\n"));
        EXPECT_THAT(out, HasSubstr(shown ? "[INFO]: [GameSDK] 插屏广告展示成功\n"
                                         : "[INFO]: [GameSDK] 插屏广告展示失败\n"));
    }
    // Checked after both outcomes: neither a shown nor a failed interstitial sends anything to the
    // script.
    EXPECT_EQ(got(), "[]");
}

TEST_F(GameSDKServiceTest, RepliesFromAnotherThreadWaitForTheMainQueue) {
    launchAndWait();
    sdk::PublisherSDK& publisher = sdk::PublisherSDK::shared();
    publisher.setCallbackThread(sdk::PublisherSDK::CallbackThread::WORKER);
    send("'iosRewardVideoAd'");
    // The one block is the request itself: sending a message only queues the work.
    ASSERT_EQ(shim::mainqueue::pendingCount(), 1U);
    // Running the queue until it is empty could also pick up the worker's answer if it arrived in
    // time, and the check that `got` is still empty would then depend on scheduling.
    runQueuedBlocks();          // the operation starts; the SDK answers on its own thread
    publisher.waitForWorkers(); // the answer was given off the main thread...
    EXPECT_EQ(got(), "[]");     // ...and has not entered the script there
    // Again one block, but now it is the answer, posted by the worker and waiting for the main
    // queue.
    EXPECT_EQ(shim::mainqueue::pendingCount(), 1U);
    runMainQueue();
    EXPECT_EQ(got(), R"([["iosRewardVideoAdBack","true"]])");
}

TEST_F(GameSDKServiceTest, SdkEventsReachTheScriptOrTheLog) {
    launchAndWait();
    sdk::PublisherSDK& publisher = sdk::PublisherSDK::shared();
    CapturedLog log;
    // Of these five events only the logout is passed on to the script; payment and role upload
    // results end in the log.
    publisher.simulateLoggedOut();
    publisher.simulatePayment(true);
    publisher.simulatePayment(false);
    publisher.simulateRoleUpload(true);
    publisher.simulateRoleUpload(false);
    runMainQueue();
    const std::string out = log.stop();
    EXPECT_EQ(got(), R"([["restartGame"]])"); // the name alone
    for (const char* line : {
             "[INFO]: [GameSDK] 退出回调-SDK已登录出\n",
             "[INFO]: [GameSDK] 调用 JS 回调: restartGame 数据: \n",
             "[INFO]: [GameSDK] 支付回调-支付成功\n",
             "[INFO]: [GameSDK] 支付回调-支付失败\n",
             "[INFO]: [GameSDK] 上报角色回调-上报角色成功\n",
             "[INFO]: [GameSDK] 上报角色回调-上报角色失败\n",
         }) {
        EXPECT_THAT(out, HasSubstr(line));
    }
}

TEST_F(GameSDKServiceTest, OtherMessagesAreLoggedAndIgnored) {
    launchAndWait();
    CapturedLog log;
    // Two near misses, one with an extra letter and one in other case, show that names are matched
    // exactly.
    send("'iosLoginX', 'payload'");
    send("'IOSLOGIN'");
    // A known message would leave one block pending here, so zero means that no operation was
    // scheduled.
    EXPECT_EQ(shim::mainqueue::pendingCount(), 0U);
    const std::string out = log.stop();
    EXPECT_THAT(out, HasSubstr("[INFO]: [GameSDK] 收到 JS 调用: iosLoginX payload\n"));
    // The space before the line end separates the name from the data, which is empty here.
    EXPECT_THAT(out, HasSubstr("[INFO]: [GameSDK] 收到 JS 调用: IOSLOGIN \n"));
    EXPECT_THAT(sdk::PublisherSDK::shared().calls(), ElementsAre("start", "setDelegate"));
    EXPECT_EQ(got(), "[]");
}

TEST_F(GameSDKServiceTest, LoginDataWithoutAJsonFormIsLoggedAndNotSent) {
    launchAndWait();
    // Raw bytes have no JSON type, so this single entry makes the whole dictionary impossible to
    // serialize.
    auto blob = std::make_shared<ns::Data>(std::vector<uint8_t>{1, 2, 3});
    sdk::PublisherSDK::shared().setLoginUserData(
        userData({{"uid", text("u-secret-42")}, {"blob", blob}}));
    CapturedLog log;
    send("'iosLogin'");
    runMainQueue();
    const std::string out = log.stop();
    // The error names the offending key but no value, so the uid beside it stays out of the log.
    EXPECT_THAT(
        out, HasSubstr("[INFO]: [GameSDK] 登录数据序列化失败: value of no JSON type at 'blob'\n"));
    EXPECT_THAT(out, Not(HasSubstr("u-secret-42")));
    EXPECT_EQ(got(), "[]");
}

TEST_F(GameSDKServiceTest, AdMediationKeyComesFromLaunchOptionOrEnvironment) {
    // The variable is cleared first, so that the lookup without options yields the built-in
    // default and not a value from the machine running the test.
    unsetenv(GameSDKService::SDK_KEY_ENVIRONMENT);
    const std::string buildDefault = GameSDKService::adMediationSDKKey(nullptr);
    sdk::AdMediationSDK& mediation = sdk::AdMediationSDK::shared();

    auto options = userData({{GameSDKService::SDK_KEY_LAUNCH_OPTION, text("option-key")}});
    // Three launches follow: with option and variable both set the option wins, with the variable
    // alone that is used, and with neither the built-in default remains.
    setenv(GameSDKService::SDK_KEY_ENVIRONMENT, "environment-key", 1);
    launch(options.get());
    launch(nullptr);
    unsetenv(GameSDKService::SDK_KEY_ENVIRONMENT);
    CapturedLog log;
    launch(nullptr);
    const std::string out = log.stop();

    std::vector<std::string> keys;
    for (const auto& init : mediation.initializations()) {
        keys.push_back(init.sdkKey);
        EXPECT_EQ(init.mediationProvider, sdk::AdMediationSDK::MEDIATION_PROVIDER_SELF);
    }
    // With an empty default the third launch logs a line and skips the mediation SDK, leaving two
    // initializations; otherwise there are three.
    if (buildDefault.empty()) {
        EXPECT_THAT(keys, ElementsAre("option-key", "environment-key"));
        EXPECT_THAT(out, HasSubstr("[GameSDK] ad-mediation SDK key is not set"));
    } else {
        EXPECT_THAT(keys, ElementsAre("option-key", "environment-key", buildDefault));
    }
    // The publisher SDK starts on every launch, whatever the key. No delegate is set because the
    // clock never moves in this test.
    EXPECT_THAT(sdk::PublisherSDK::shared().calls(), ElementsAre("start", "start", "start"));
}

TEST_F(GameSDKServiceTest, InitStateObserverLogsTheStateAndTheEnvironment) {
    sdk::PublisherSDK& publisher = sdk::PublisherSDK::shared();
    publisher.setEnvironment("sandbox");
    CapturedLog log;
    // No service has been launched here, so the observer works without one.
    publisher.postInitState(1);
    publisher.postInitState(2);
    // Joining the thread guarantees that the post has been made before the queue runs.
    std::thread([&publisher] { publisher.postInitState(3); }).join();
    runMainQueue(); // a post from another thread is delivered on the main queue
    const std::string out = log.stop();
    EXPECT_THAT(out, HasSubstr("[INFO]: PLRTorvane-初始化状态：1\n"));
    EXPECT_THAT(out, HasSubstr("[INFO]: 当前环境为:sandbox\n"));
    // Together with the next check this places the environment line between states 2 and 3; the
    // last check shows that it appears just once.
    EXPECT_LT(out.find("初始化状态：2"), out.find("当前环境为"));
    EXPECT_LT(out.find("当前环境为"), out.find("初始化状态：3"));
    EXPECT_THAT(out, HasSubstr("[INFO]: PLRTorvane-初始化状态：3\n"));
    EXPECT_EQ(out.find("当前环境为"), out.rfind("当前环境为"));
}

TEST_F(GameSDKServiceTest, IsMadeByNameAndAnswersOnlyWhatItImplements) {
    objc::Class* cls = objc::classFromString("GameSDKService");
    ASSERT_NE(cls, nullptr);
    auto service = cls->createInstance();
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(
        service->respondsToSelector(objc::selectorFromString(SDKDelegate::DID_FINISH_LAUNCHING)));
    EXPECT_TRUE(
        service->respondsToSelector(objc::selectorFromString("application:openURL:options:")));
    EXPECT_FALSE(service->respondsToSelector(objc::registerSelector(SDKDelegate::WILL_TERMINATE)));
    EXPECT_NE(GameSDKService::shared(), nullptr);
    EXPECT_EQ(GameSDKService::shared(), GameSDKService::shared());

    // The instance comes back under a more general type; the cast is valid because the class was
    // looked up by this very name.
    auto typed = std::static_pointer_cast<GameSDKService>(service);
    EXPECT_TRUE(typed->applicationOpenURL(nullptr, "game://open", nullptr));
    EXPECT_THAT(sdk::PublisherSDK::shared().calls(), ElementsAre("handleOpenURL:game://open"));
    CapturedLog log;
    // A null callback name makes the call a no-op: the data is dropped and not even a log line is
    // written.
    typed->callJSCallback(nullptr, "x"); // nothing at all
    EXPECT_EQ(log.stop(), "");
}
