/*
 * Checks the iOS screen, system, network, battery and window modules against shimmed UIKit, POSIX
 * and reachability state. A test puts a shim into a known state, calls a module and compares the
 * answer, or reads the shim back to see what the call did to it. Tests on the OSInterfaces
 * fixture, an alias of PlatformTest, start from default device facts and a virtual clock. The
 * Reachability tests have no fixture, so those that touch the network state reset it themselves.
 * Tests that create managed windows or go through the static Device calls need processPlatform()
 * first.
 */
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/platform/apple/IOSPlatform.h"
#include "kestrel/platform/apple/Reachability.h"
#include "kestrel/platform/apple/modules/Battery.h"
#include "kestrel/platform/apple/modules/Network.h"
#include "kestrel/platform/apple/modules/Screen.h"
#include "kestrel/platform/apple/modules/System.h"
#include "kestrel/platform/apple/modules/SystemWindowManager.h"
#include "kestrel/platform/apple/modules/Vibrator.h"
#include "kestrel/platform/interfaces/modules/Device.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/foundation/UserDefaults.h"
#include "platform-shims/posix/Posix.h"
#include "platform-shims/systemconfiguration/SCNetworkReachability.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIDevice.h"
#include "platform-shims/uikit/UIPasteboard.h"
#include "platform-shims/uikit/UIScreen.h"
#include "platform-shims/uikit/UIView.h"
#include "tests/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace {

using kstest::LogCapture;
using kstest::PlatformTest;

using OSInterfaces = PlatformTest;

TEST_F(OSInterfaces, DPIFollowsIdiomAndScaleAndIsComputedOnce) {
    struct Case {
        bool answersIdiom;
        ui::UserInterfaceIdiom idiom;
        double scale;
        int32_t dpi;
    };
    // The fourth row sets Pad but makes the device not answer the idiom query. The idiom must then
    // be ignored: the result is 326, as for a phone at scale 2, and not the 264 of a pad.
    const Case cases[] = {
        {true, ui::UserInterfaceIdiom::Phone, 3, 489}, {true, ui::UserInterfaceIdiom::Pad, 2, 264},
        {true, ui::UserInterfaceIdiom::TV, 2, 320},    {false, ui::UserInterfaceIdiom::Pad, 2, 326},
        {true, ui::UserInterfaceIdiom::Phone, 2, 326},
    };
    ui::Device* device = ui::Device::currentDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        device->setAnswersUserInterfaceIdiom(c.answersIdiom);
        device->setUserInterfaceIdiom(c.idiom);
        ui::Screen::mainScreen()->setScale(c.scale);
        EXPECT_EQ(ks::Screen::computeDPI(), c.dpi);
    }
    // This object is made after the loop, so it sees the last row's state, a phone at scale 2.
    // Changing the scale to 1 must not alter what it has already answered, whereas the static
    // computeDPI() in the loop follows every change.
    ks::Screen screen;
    const int32_t first = screen.getDPI();
    ui::Screen::mainScreen()->setScale(1);
    EXPECT_EQ(screen.getDPI(), first);
}

// One Screen object answers for all rows, so the orientation has to be read again on each call and
// cannot be kept like the DPI. An unknown orientation counts as portrait, and the two landscape
// turns differ by their sign.
TEST_F(OSInterfaces, OrientationFollowsTheInterface) {
    const std::pair<ui::InterfaceOrientation, int32_t> cases[] = {
        {ui::InterfaceOrientation::Portrait, 0},
        {ui::InterfaceOrientation::PortraitUpsideDown, 180},
        {ui::InterfaceOrientation::LandscapeLeft, 90},
        {ui::InterfaceOrientation::LandscapeRight, -90},
        {ui::InterfaceOrientation::Unknown, 0},
    };
    ks::Screen screen;
    for (const auto& [orientation, degrees] : cases) {
        ui::Application::sharedApplication()->setStatusBarOrientation(orientation);
        EXPECT_EQ(screen.getDeviceOrientation(), degrees) << int(orientation);
    }
}

TEST_F(OSInterfaces, ScreenRatioKeepOnAndSafeArea) {
    ks::Screen screen;
    // The two scales differ on purpose: an answer of 3 would mean that the logical scale was read
    // instead of the native one. The double 2.88 is narrowed to float on the way, so the
    // comparison is with 2.88f.
    ui::Screen::mainScreen()->setScale(3);
    ui::Screen::mainScreen()->setNativeScale(2.88);
    EXPECT_EQ(screen.getDevicePixelRatio(), 2.88f);
    screen.setKeepScreenOn(true);
    EXPECT_TRUE(ui::Application::sharedApplication()->isIdleTimerDisabled());
    screen.setKeepScreenOn(false);
    EXPECT_FALSE(ui::Application::sharedApplication()->isIdleTimerDisabled());

    EXPECT_EQ(screen.getSafeAreaEdge(), ks::Vec4()); // no interface yet

    // The delegate owns the window and hands out a raw pointer, so that pointer is good only while
    // win holds the window.
    struct Delegate final : ui::ApplicationDelegate {
        ui::Window* window() const override { return win.get(); }
        std::shared_ptr<ui::Window> win;
    };
    auto delegate = std::make_shared<Delegate>();
    delegate->win = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    auto controller = std::make_shared<ui::ViewController>();
    controller->setView(std::make_shared<ui::View>(delegate->win->bounds()));
    // Four different values, so that a swapped edge shows. UIKit orders insets top, left, bottom,
    // right, and the Vec4 has to keep that order in x, y, z, w.
    controller->view()->setSafeAreaInsets({47, 1, 34, 2});
    delegate->win->setRootViewController(controller);
    ui::Application::sharedApplication()->setDelegate(delegate);
    EXPECT_EQ(screen.getSafeAreaEdge(), ks::Vec4(47, 1, 34, 2));
}

// One row: the entry placed first in the preferred languages, the engine's number for it, and the
// engine's short code, which need not be the ISO code ("nl" gives "du").
struct LanguageCase {
    const char* preferred;
    int32_t index;
    const char* shortCode;
};

// The part before the first "-" or "_" decides the language, so "zh-Hans-CN" gives 1 and "pt_BR"
// gives 11, while script and region play no part. A language without an entry, here Swedish, falls
// back to English with index 0. The full code is returned just as it was stored, even for such a
// language.
TEST_F(OSInterfaces, LanguagesMapToTheEngineTable) {
    const LanguageCase cases[] = {
        {"nl-NL", 6, "du"}, {"nb-NO", 13, "no"}, {"sv-SE", 0, "en"},  {"zh-Hans-CN", 1, "zh"},
        {"en-GB", 0, "en"}, {"hi-IN", 19, "hi"}, {"pt_BR", 11, "pt"}, {"ja", 9, "ja"},
    };
    ks::System system;
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.preferred);
        ns::UserDefaults::standardUserDefaults()->setStringArray({c.preferred, "en"},
                                                                 "AppleLanguages");
        EXPECT_EQ(system.getCurrentLanguage(), c.index);
        EXPECT_EQ(system.getCurrentLanguageShortCode(), c.shortCode);
        EXPECT_EQ(system.getCurrentLanguageCode(), c.preferred);
    }
    // shortCodeOf() returns a C string, so the characters are compared here and not the pointers.
    // 20 lies just above the 19 of Hindi and -1 below the first index; both must give a text
    // rather than read outside the table.
    EXPECT_STREQ(ks::System::shortCodeOf(20), "unknown");
    EXPECT_STREQ(ks::System::shortCodeOf(-1), "unknown");
}

TEST_F(OSInterfaces, MissingOrDamagedPreferredLanguagesMeanEnglish) {
    ks::System system;
    ns::UserDefaults* defaults = ns::UserDefaults::standardUserDefaults();
    // Four ways the setting can be unusable: no key at all, an empty array, a string where an
    // array is expected, and an array whose first entry is empty. Reading the first element
    // without checking type and length would break on the middle two.
    const std::function<void()> damage[] = {
        [&] { defaults->removeObjectForKey("AppleLanguages"); },
        [&] { defaults->setStringArray({}, "AppleLanguages"); },
        [&] { defaults->setString("nl-NL", "AppleLanguages"); },
        [&] { defaults->setStringArray({""}, "AppleLanguages"); },
    };
    for (const auto& apply : damage) {
        apply();
        EXPECT_EQ(system.getCurrentLanguage(), 0);
        EXPECT_EQ(system.getCurrentLanguageShortCode(), "en");
    }
    // The loop ends with an array holding an empty string, so the key is removed again before the
    // full code is checked for a missing setting.
    defaults->removeObjectForKey("AppleLanguages");
    EXPECT_EQ(system.getCurrentLanguageCode(), "en");
}

TEST(Reachability, FlagsMapToNetworkStatus) {
    struct Case {
        uint32_t flags;
        int32_t status;
        const char* what;
    };
    // The bits are those of SCNetworkReachabilityFlags: 0x2 reachable, 0x4 connection required,
    // 0x8 on traffic, 0x10 intervention required, 0x20 on demand, 0x40000 cellular. So 0xE is
    // reachable plus a connection that traffic brings up by itself, status 1, and adding 0x10
    // gives 0x1E, status 0, because a user would have to act. Cellular turns the status into 2,
    // but not without the reachable bit.
    const Case cases[] = {
        {0x0, 0, "nothing"},
        {0x2, 1, "reachable"},
        {0x40002, 2, "reachable over cellular"},
        {0x40000, 0, "cellular flag without reachable"},
        {0x6, 0, "connection required"},
        {0xE, 1, "connection required, on traffic"},
        {0x26, 1, "connection required, on demand"},
        {0x1E, 0, "on traffic but intervention required"},
        {0x40006, 2, "cellular wins over connection required"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ks::Reachability::statusFromFlags(c.flags), c.status) << c.what;
    }
}

TEST(Reachability, NetworkTypeReadsTheCurrentFlags) {
    shim::NetworkState::reset();
    ks::Network network;
    // The reset state counts as reachable without cellular, hence 1. The same Network object is
    // asked throughout, so a status remembered from an earlier call would fail the checks below.
    EXPECT_EQ(network.getNetworkType(), 1);
    shim::NetworkState::setFlags(kSCNetworkReachabilityFlagsReachable |
                                 kSCNetworkReachabilityFlagsIsWWAN);
    EXPECT_EQ(network.getNetworkType(), 2);
    shim::NetworkState::setFlags(0); // flight mode
    EXPECT_EQ(network.getNetworkType(), 0);
    // The flags go back to reachable before reading them is made to fail. The 0 that follows can
    // then come only from the failed read and not from the flags.
    shim::NetworkState::setFlags(kSCNetworkReachabilityFlagsReachable);
    shim::NetworkState::setFlagsReadable(false);
    EXPECT_EQ(network.getNetworkType(), 0);
    shim::NetworkState::reset();
    ks::PendingReleaseList::releaseAll();
    EXPECT_EQ(network.getNetworkType(), 1); // the process probe outlives the tick's releases
}

TEST(Reachability, NewProbesAreReleasedAtTheEndOfTheTickUnlessKept) {
    shim::NetworkState::reset();
    // Probes still waiting from earlier tests are released before counting. What remains may
    // include the process-wide probe, so the checks compare with this base number and not with
    // zero.
    ks::PendingReleaseList::releaseAll();
    const int live = shim::NetworkState::liveProbes();
    ks::Reachability* probe = ks::Reachability::createForAnyAddress();
    ASSERT_NE(probe, nullptr);
    // The count of 1 belongs to the pending release list, not to the caller. After releaseAll()
    // the pointer is dangling, so code that wants the probe beyond the tick has to take its own
    // reference first.
    EXPECT_EQ(probe->getRefCount(), 1);
    EXPECT_EQ(shim::NetworkState::liveProbes(), live + 1);
    ks::PendingReleaseList::releaseAll();
    EXPECT_EQ(shim::NetworkState::liveProbes(), live);

    // A failed creation must give null rather than an object without a probe behind it. The reset
    // afterwards matters, since the failure switch is process-wide and would reach later tests.
    shim::NetworkState::setCreationFails(true);
    EXPECT_EQ(ks::Reachability::createForAnyAddress(), nullptr);
    shim::NetworkState::reset();
}

TEST_F(OSInterfaces, SystemFacts) {
    ks::System system;
    EXPECT_EQ(system.getOSType(), 4);
    EXPECT_EQ(system.getDeviceModel(), "iPhone14,7");
    // The model is read on each call, so a changed machine name shows at once. It is put back by
    // hand below because the fixture does not reset it, and another test here expects
    // "iPhone14,7".
    shim::Posix::setMachine("iPad13,1");
    EXPECT_EQ(system.getDeviceModel(), "iPad13,1");
    shim::Posix::setMachine("iPhone14,7");
    ui::Device::currentDevice()->setSystemVersion("16.4.1");
    EXPECT_EQ(system.getSystemVersion(), "16.4.1");
    // The text ends in a character of three UTF-8 bytes, to show that the clipboard gets the bytes
    // unchanged and not only ASCII.
    system.copyTextToClipboard("copied \xE2\x9C\x93");
    EXPECT_EQ(ui::Pasteboard::generalPasteboard()->string(), "copied \xE2\x9C\x93");

    ks::Battery battery;
    ui::Device::currentDevice()->setBattery(0.35f, ui::DeviceBatteryState::Unplugged);
    EXPECT_EQ(battery.getBatteryLevel(), 0.35f); // monitoring switched on by the call
}

// UIKit gives its answer in a completion handler, while openURL() returns it directly, so the
// method has to wait for the handler. Passing nullptr as responder brings back the default answer,
// true.
TEST_F(OSInterfaces, OpenURLReturnsTheAnswerOfTheCompletion) {
    ks::System system;
    ui::Application* app = ui::Application::sharedApplication();
    EXPECT_TRUE(system.openURL("https://example.com/page"));
    app->setOpenURLResponder([](const ns::URL&) { return false; });
    EXPECT_FALSE(system.openURL("https://example.com/page"));
    app->setOpenURLResponder(nullptr);

    // The answer takes a second: it is waited for, without running frames meanwhile.
    ks::IOSPlatform platform;
    // A platform with a running loop is set up so that frames could be counted. If the wait were
    // done by running the main loop in its normal mode, the handler would fire and frames would no
    // longer be 0.
    platform.init();
    int frames = 0;
    platform.setLoopHandler([&frames] { ++frames; });
    platform.loop();
    app->setOpenURLCompletionDelay(1.0);
    EXPECT_TRUE(system.openURL("tel:123"));
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(app->openedURLs().back(), "tel:123");
}

TEST_F(OSInterfaces, OpenURLRefusesBadTextAndStopsWaitingAtTheBound) {
    ks::System system;
    ui::Application* app = ui::Application::sharedApplication();
    LogCapture log;
    // Text that does not form a URL is refused before the application is asked, so nothing appears
    // among the opened URLs.
    EXPECT_FALSE(system.openURL("not a url"));
    EXPECT_TRUE(app->openedURLs().empty());

    // The answer comes after 5 seconds but the wait ends after 2, so the call returns false
    // although the URL may still open. The elapsed time can be compared exactly because the
    // fixture made the clock virtual.
    app->setOpenURLCompletionDelay(5.0);
    const uint64_t before = shim::DispatchClock::now();
    EXPECT_FALSE(system.openURL("https://example.com"));
    EXPECT_EQ(shim::DispatchClock::now() - before, 2 * uint64_t(NSEC_PER_SEC));
    EXPECT_EQ(log.stop(),
              (std::vector<std::string>{
                  "[ERROR]: openURL: \"not a url\" is not a URL",
                  "[WARN]: openURL: no answer for \"https://example.com\" within 2000 ms"}));
    // The late answer finds its record still alive.
    ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 5.0);
    // By now openURL() has long returned, so the completion must not write to anything on its
    // stack. An empty queue shows that the late completion has run and left nothing behind.
    EXPECT_EQ(shim::mainqueue::pendingCount(), 0U);
}

TEST_F(OSInterfaces, WindowManagerNumbersWindowsAndReportsTheScreenInPixels) {
    ASSERT_NE(kstest::processPlatform(), nullptr);
    ks::SystemWindowManager manager;
    ks::ISystemWindowInfo info;
    info.width = 100;
    info.height = 100;
    // Ids start at 1 in a new manager and follow the order of creation. An id that was not given
    // out yields null.
    ks::ISystemWindow* first = manager.createWindow(info);
    ks::ISystemWindow* second = manager.createWindow(info);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->getWindowId(), 1U);
    EXPECT_EQ(second->getWindowId(), 2U);
    EXPECT_EQ(manager.getWindow(2), second);
    EXPECT_EQ(manager.getWindow(3), nullptr);
    EXPECT_EQ(manager.getWindows().size(), 2U);

    // The requested 100 x 100 is ignored, as is setViewSize(): the size is that of the screen in
    // pixels, 390 x 844 points at scale 3, which is 1170 x 2532.
    EXPECT_EQ(first->getViewSize(), ks::Size(1170, 2532));
    first->setViewSize(10, 10);
    EXPECT_EQ(first->getViewSize(), ks::Size(1170, 2532));
    EXPECT_EQ(first->getWindowHandle(), 0U); // no game view yet

    struct Delegate final : ui::ApplicationDelegate {
        ui::Window* window() const override { return win.get(); }
        std::shared_ptr<ui::Window> win;
    };
    auto delegate = std::make_shared<Delegate>();
    delegate->win = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    auto controller = std::make_shared<ui::ViewController>();
    controller->setView(std::make_shared<ui::View>(delegate->win->bounds()));
    delegate->win->setRootViewController(controller);
    ui::Application::sharedApplication()->setDelegate(delegate);
    // The window was created before there was a delegate, yet now reports the root view. The
    // handle is therefore looked up on each call, and callers should not keep a 0 they got early.
    EXPECT_EQ(first->getWindowHandle(), reinterpret_cast<uintptr_t>(controller->view()));
}

TEST_F(OSInterfaces, DeviceAnswersThroughTheRegisteredInterfaces) {
    // The static Device calls find their modules through the platform, so it has to be initialised
    // first. The values below are the shim defaults. The fixture does not reset the network state,
    // so the network type of 1 relies on other tests putting it back.
    ASSERT_NE(kstest::processPlatform(), nullptr);
    EXPECT_EQ(ks::Device::getDevicePixelRatio(), 3.0f);
    EXPECT_EQ(ks::Device::getDeviceModel(), "iPhone14,7");
    EXPECT_EQ(ks::Device::getDeviceOrientation(), 0);
    EXPECT_EQ(ks::Device::getNetworkType(), 1);
    ks::Device::setKeepScreenOn(true);
    EXPECT_TRUE(ui::Application::sharedApplication()->isIdleTimerDisabled());
    ks::Device::vibrate(0.5f); // nothing to observe, nothing to break
}

TEST_F(OSInterfaces, DisplayStatsGoThroughTheScriptEngine) {
    ks::Screen screen;
    EXPECT_FALSE(screen.isDisplayStats()); // no script engine

    se::ScriptEngine engine;
    // The callback registers nothing and reports success, so the engine starts without a ks
    // object. That gives the second case: an engine is there, but the script side of the display
    // stats is missing.
    engine.addRegisterCallback([](se::Object*) { return true; });
    ASSERT_TRUE(engine.start());
    {
        LogCapture log; // the script host reports the missing object in its own words
        EXPECT_FALSE(screen.isDisplayStats());
    }
    // The script object keeps the flag in shown and reaches it through this, so the calls must be
    // made with ks.debug as receiver. Setting and then reading back covers both directions.
    ASSERT_TRUE(
        engine.evalString("var ks = {debug: {shown: false, isDisplayStats() { return this.shown; },"
                          " setDisplayStats(v) { this.shown = v; }}};"));
    screen.setDisplayStats(true);
    EXPECT_TRUE(screen.isDisplayStats());
    screen.setDisplayStats(false);
    EXPECT_FALSE(screen.isDisplayStats());
    engine.cleanup();
}

} // namespace
