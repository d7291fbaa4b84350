/*
 * Checks how notifications reach observers, how the audio session reports interruptions through
 * them, and in what order the application driver calls its delegate and posts its own. The
 * notification center, audio session and application are shared by the whole process. The tests
 * therefore remove their observers, whose callbacks refer to local variables, and put the shared
 * state back before they return.
 */
#include "platform-shims/avfoundation/AVAudioSession.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/NotificationCenter.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/objc-runtime/Runtime.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIApplicationMain.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(NotificationCenter, DeliversByNameAndSenderWithUserInfo) {
    ns::NotificationCenter& center = ns::NotificationCenter::defaultCenter();
    // Compared with the count at the end, so observers registered elsewhere in the process do not
    // matter.
    const size_t before = center.observerCount();
    auto sender = ns::String::stringWithUTF8String("sender");
    std::vector<std::string> seen;
    const uint64_t any = center.addObserverForName(
        "Test.A", false, [&](const ns::Notification& n) { seen.push_back("any " + n.name()); });
    // With a sender given, posts from other senders or from none are filtered out. The -1 stands
    // for a post without user info or without a number under k.
    const uint64_t fromSender =
        center.addObserverForName("Test.A", sender.get(), false, [&](const ns::Notification& n) {
            auto value =
                n.userInfo() ? ns::objectAs<ns::Number>(n.userInfo()->objectForKey("k")) : nullptr;
            seen.push_back("sender " + std::to_string(value ? value->longLongValue() : -1));
        });
    auto info = ns::Dictionary::dictionary();
    info->setObject(ns::Number::numberWithInt(7), "k");
    center.postNotificationName("Test.A", sender, info);
    center.postNotificationName("Test.A", nullptr);
    center.postNotificationName("Test.B", sender);
    // The first post reaches both observers in the order they were added, the second has no sender
    // and reaches the unfiltered one, and Test.B reaches neither.
    EXPECT_EQ(seen, (std::vector<std::string>{"any Test.A", "sender 7", "any Test.A"}));
    center.removeObserver(any);
    center.removeObserver(fromSender);
    EXPECT_EQ(center.observerCount(), before);
}

TEST(NotificationCenter, MainQueueObserversRunOnTheMainThread) {
    ns::NotificationCenter& center = ns::NotificationCenter::defaultCenter();
    bool onMain = false;
    const uint64_t token = center.addObserverForName(
        "Test.Main", true, [&](const ns::Notification&) { onMain = ns::RunLoop::isMainThread(); });
    std::thread([&center] { center.postNotificationName("Test.Main", nullptr); }).join();
    EXPECT_FALSE(onMain) << "queued, not run on the poster's thread";
    // The queued callback needs this loop to run, for at most a second. Had it run on the posting
    // thread instead, isMainThread would have given false and the check below would fail.
    ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 1.0, [&] { return onMain; });
    EXPECT_TRUE(onMain);
    center.removeObserver(token);
}

TEST(AudioSession, CategoryActivationAndInterruptions) {
    av::AudioSession& session = *av::AudioSession::sharedInstance();
    // The session is shared, so settings left by earlier code must not affect the checks.
    session.resetToDefaults();
    EXPECT_TRUE(session.setCategory(av::AVAudioSessionCategoryAmbient));
    EXPECT_EQ(session.category(), av::AVAudioSessionCategoryAmbient);
    // The category accepted a moment ago is now refused, which shows that the failure and the
    // filled error come from this switch and not from the value.
    session.setCategoryRefused(true);
    ns::ErrorPtr error;
    EXPECT_FALSE(session.setCategory(av::AVAudioSessionCategoryAmbient, &error));
    EXPECT_NE(error, nullptr);
    session.setCategoryRefused(false);

    EXPECT_TRUE(session.setActive(true));
    std::vector<int64_t> types;
    // The observer asks for the main queue, yet the types are checked without running a loop. This
    // relies on a post made from the main thread being delivered before the post returns.
    const uint64_t token = ns::NotificationCenter::defaultCenter().addObserverForName(
        av::AVAudioSessionInterruptionNotification, &session, true, [&](const ns::Notification& n) {
            types.push_back(ns::objectAs<ns::Number>(
                                n.userInfo()->objectForKey(av::AVAudioSessionInterruptionTypeKey))
                                ->longLongValue());
        });
    session.postInterruption(av::AVAudioSessionInterruptionTypeBegan);
    EXPECT_FALSE(session.isActive());
    session.postInterruption(av::AVAudioSessionInterruptionTypeEnded);
    EXPECT_EQ(types, (std::vector<int64_t>{1, 0}));
    ns::NotificationCenter::defaultCenter().removeObserver(token);
    session.resetToDefaults();
}

// The application driver's life cycle, as the delegate and the notification observers see it.
class DriverTestDelegate final : public objc::Object, public ui::ApplicationLifecycleDelegate {
public:
    // The delegate is created from its class name, so the test holds no instance to ask; a static
    // list lets both sides reach the same events.
    static std::vector<std::string>& events() {
        static std::vector<std::string> list;
        return list;
    }
    ui::Window* window() const override { return nullptr; }
    bool applicationDidFinishLaunchingWithOptions(ui::Application*,
                                                  const ns::Dictionary*) override {
        events().push_back("launch");
        return true;
    }
    void applicationDidBecomeActive(ui::Application*) override { events().push_back("active"); }
    void applicationWillResignActive(ui::Application*) override { events().push_back("resign"); }
    void applicationDidEnterBackground(ui::Application*) override {
        events().push_back("background");
    }
    void applicationWillEnterForeground(ui::Application*) override {
        events().push_back("foreground");
    }
};

TEST(ApplicationDriver, PostsBecameActiveAndWillEnterForeground) {
    // The name must be registered before UIApplicationMain is given it, as that is how the
    // delegate is found and built.
    objc::registerClass("DriverTestDelegate")->setAllocInit([] {
        return std::make_shared<DriverTestDelegate>();
    });
    std::vector<std::string>& events = DriverTestDelegate::events();
    events.clear();
    ns::NotificationCenter& center = ns::NotificationCenter::defaultCenter();
    const uint64_t active = center.addObserverForName(
        ui::UIApplicationDidBecomeActiveNotification, true, [&](const ns::Notification&) {
            // Records the state at the moment of delivery: the 0 in the expected list shows that
            // the application already counts as active when the notification arrives.
            events.push_back(
                "N active " +
                std::to_string(int(ui::Application::sharedApplication()->applicationState())));
        });
    const uint64_t foreground = center.addObserverForName(
        ui::UIApplicationWillEnterForegroundNotification, true,
        [&](const ns::Notification&) { events.push_back("N foreground"); });
    // Queued beforehand because UIApplicationMain does not return until termination is requested.
    // The block runs from its main loop, after the launch and the first activation.
    dispatch_async(dispatch_get_main_queue(), [] {
        ui::ApplicationDriver::enterBackground();
        ui::ApplicationDriver::enterBackground(); // already there: nothing
        ui::ApplicationDriver::enterForeground();
        ui::ApplicationDriver::requestTerminate();
    });
    EXPECT_EQ(ui::UIApplicationMain(0, nullptr, nullptr, "DriverTestDelegate"), 0);
    // The delegate hears of each change before the matching observer. The second enterBackground
    // adds no entry, and termination from the active state adds the last resign without a
    // background.
    EXPECT_EQ(events, (std::vector<std::string>{"launch", "active", "N active 0", "resign",
                                                "background", "foreground", "N foreground",
                                                "active", "N active 0", "resign"}));
    center.removeObserver(active);
    center.removeObserver(foreground);
    ui::ApplicationDriver::reset();
    ui::Application::sharedApplication()->resetToDefaults();
}

} // namespace
