/*
 * Checks the device facts an app reads at start (screen, battery, pasteboard, URLs, locale,
 * preferred languages) and the delayed answer of openURL. Screen, device, application, defaults
 * and pasteboard are shared objects, so tests reset or clear them before relying on their
 * contents. URL and locale parsing are plain table tests without shared state. The openURL test
 * needs the run loop to turn before its callback is delivered.
 */
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/foundation/URL.h"
#include "platform-shims/foundation/UserDefaults.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIDevice.h"
#include "platform-shims/uikit/UIPasteboard.h"
#include "platform-shims/uikit/UIScreen.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(UIKitFacts, DefaultsAreThoseOfAnIPhone) {
    ui::Screen* screen = ui::Screen::mainScreen();
    screen->resetToDefaults();
    EXPECT_EQ(screen->bounds().size.width, 390);
    EXPECT_EQ(screen->bounds().size.height, 844);
    EXPECT_EQ(screen->scale(), 3);
    EXPECT_EQ(screen->nativeScale(), 3);

    ui::Device* device = ui::Device::currentDevice();
    device->resetToDefaults();
    // The idiom is asked for only after the device says it supports the question, the order a
    // caller would use.
    EXPECT_TRUE(device->respondsToUserInterfaceIdiom());
    EXPECT_EQ(device->userInterfaceIdiom(), ui::UserInterfaceIdiom::Phone);
    EXPECT_FALSE(device->systemVersion().empty());

    ui::Application::sharedApplication()->resetToDefaults();
    EXPECT_EQ(ui::Application::sharedApplication()->statusBarOrientation(),
              ui::InterfaceOrientation::Portrait);
    EXPECT_FALSE(ui::Application::sharedApplication()->isIdleTimerDisabled());
}

TEST(UIKitFacts, BatteryReadsOnlyWhileMonitored) {
    ui::Device* device = ui::Device::currentDevice();
    device->resetToDefaults();
    // The values are stored while monitoring is off, yet reads give -1 and Unknown until it is
    // switched on. They then appear without being set again.
    device->setBattery(0.42f, ui::DeviceBatteryState::Charging);
    EXPECT_EQ(device->batteryLevel(), -1.0f);
    EXPECT_EQ(device->batteryState(), ui::DeviceBatteryState::Unknown);
    device->setBatteryMonitoringEnabled(true);
    EXPECT_EQ(device->batteryLevel(), 0.42f);
    EXPECT_EQ(device->batteryState(), ui::DeviceBatteryState::Charging);
    device->resetToDefaults();
}

TEST(UIKitFacts, PasteboardKeepsTheCopiedText) {
    ui::Pasteboard* pasteboard = ui::Pasteboard::generalPasteboard();
    // Cleared first, because text from earlier use would otherwise still be there. An empty
    // pasteboard gives no value, which differs from an empty string.
    pasteboard->clear();
    EXPECT_FALSE(pasteboard->string().has_value());
    pasteboard->setString("h\xC3\xA9llo");
    EXPECT_EQ(pasteboard->string(), std::optional<std::string>("h\xC3\xA9llo"));
}

TEST(NSURL, MakesURLsOnlyFromValidText) {
    struct Case {
        const char* text;
        bool valid;
        const char* scheme;
    };
    // Schemes come back in lower case, and a relative path is valid with an empty scheme. A space
    // or a double quote spoils the text. A scheme must start with a letter and may not hold "*",
    // which rules out the last two rows.
    const Case cases[] = {
        {"https://example.com/a?b=c", true, "https"},
        {"MAILTO:someone@example.com", true, "mailto"},
        {"relative/path", true, ""},
        {"", false, ""},
        {"https://exa mple.com", false, ""},
        {"https://example.com/\"quoted\"", false, ""},
        {"1abc:rest", false, ""},
        {"ht*tp://x", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = ns::URL::URLWithString(c.text);
        // Stops the test on a mismatch; a URL that is rightly null then skips the scheme check.
        ASSERT_EQ(url != nullptr, c.valid);
        if (url) {
            EXPECT_EQ(url->scheme(), c.scheme);
        }
    }
}

TEST(NSLocale, SplitsLocaleIdentifiers) {
    struct Case {
        const char* identifier;
        const char* language;
        const char* script;
        const char* country;
    };
    // Both "-" and "_" separate parts. Four letters are a script, while two letters or three
    // digits such as "419" are a country. Text from "@" on is ignored, and the language is put in
    // lower case.
    const Case cases[] = {
        {"nl-NL", "nl", "", "NL"},   {"zh-Hans-CN", "zh", "Hans", "CN"},
        {"en_US", "en", "", "US"},   {"EN", "en", "", ""},
        {"es-419", "es", "", "419"}, {"de-DE@calendar=gregorian", "de", "", "DE"},
    };
    // Turns an absent key into an empty string, so the table can write "" for a part the
    // identifier lacks.
    auto get = [](const std::map<std::string, std::string>& m, const char* key) {
        const auto it = m.find(key);
        return it == m.end() ? std::string() : it->second;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const auto components = ns::Locale::componentsFromLocaleIdentifier(c.identifier);
        EXPECT_EQ(get(components, ns::LocaleLanguageCode), c.language);
        EXPECT_EQ(get(components, ns::LocaleScriptCode), c.script);
        EXPECT_EQ(get(components, ns::LocaleCountryCode), c.country);
    }
    EXPECT_TRUE(ns::Locale::componentsFromLocaleIdentifier("").empty());
}

TEST(NSUserDefaults, PreferredLanguagesCanBeMissingOrDamaged) {
    ns::UserDefaults* defaults = ns::UserDefaults::standardUserDefaults();
    defaults->resetToDefaults();
    EXPECT_EQ(defaults->stringArrayForKey("AppleLanguages"),
              (std::vector<std::string>{"en-US", "en"}));
    // A missing key gives no value and does not fall back to the default list.
    defaults->removeObjectForKey("AppleLanguages");
    EXPECT_FALSE(defaults->stringArrayForKey("AppleLanguages").has_value());
    // Now the key exists but holds a single string, which must not be read as a list of one.
    defaults->setString("nl-NL", "AppleLanguages");
    EXPECT_FALSE(defaults->stringArrayForKey("AppleLanguages").has_value());
    defaults->resetToDefaults();
}

TEST(UIApplication, OpenURLAnswersLaterOnTheMainQueue) {
    // Switches the shared dispatch clock to virtual time; the last line of the test switches it
    // back for the tests that follow.
    shim::DispatchClock::setVirtual(true);
    // Work left on the main queue by an earlier test would otherwise run inside this test's run
    // loop.
    shim::mainqueue::discardAll();
    ui::Application* app = ui::Application::sharedApplication();
    app->resetToDefaults();

    // Three states are told apart: no answer yet, success and refusal. The callbacks write to this
    // local by reference, so they must have run before the test ends.
    std::optional<bool> answer;
    app->openURL(ns::URL::URLWithString("https://example.com"), {},
                 [&answer](bool success) { answer = success; });
    EXPECT_FALSE(answer.has_value()); // never inside the call
    // Zero seconds is enough, since an answer without a delay is already waiting on the queue.
    ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.0);
    EXPECT_EQ(answer, std::optional<bool>(true));

    answer.reset();
    // Accepts "tel" and nothing else, so the https URL is refused and the callback gets false.
    app->setOpenURLResponder([](const ns::URL& url) { return url.scheme() == "tel"; });
    app->setOpenURLCompletionDelay(1.5);
    app->openURL(ns::URL::URLWithString("https://example.com"), {},
                 [&answer](bool success) { answer = success; });
    // The answer is due at 1.5 seconds. This run stops at 1.0 without it, and the next reaches 2.0
    // and delivers it.
    ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 1.0);
    EXPECT_FALSE(answer.has_value());
    ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 1.0);
    EXPECT_EQ(answer, std::optional<bool>(false));
    // The refused URL is listed too: the record holds what was asked for, not what succeeded.
    EXPECT_EQ(app->openedURLs(),
              (std::vector<std::string>{"https://example.com", "https://example.com"}));

    // Drops the responder and the delay, which would otherwise change later openURL calls.
    app->resetToDefaults();
    shim::DispatchClock::setVirtual(false);
}

} // namespace
