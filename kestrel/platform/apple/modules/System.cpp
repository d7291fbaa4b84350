#include "kestrel/platform/apple/modules/System.h"

#include "kestrel/foundation/Log.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/foundation/URL.h"
#include "platform-shims/foundation/UserDefaults.h"
#include "platform-shims/posix/Posix.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIDevice.h"
#include "platform-shims/uikit/UIPasteboard.h"

#include <sys/utsname.h>

#include <iterator>
#include <memory>
#include <vector>

namespace ks {

namespace {

struct LanguageEntry {
    const char* code;
    int32_t index;
};

// In the order they are compared; "nl" and "nb" are the system's codes for 6 and 13.
constexpr LanguageEntry LANGUAGES[] = {
    {"zh", 1},  {"en", 0},  {"fr", 2},  {"it", 3},  {"de", 4},  {"es", 5},  {"nl", 6},
    {"ru", 7},  {"ko", 8},  {"ja", 9},  {"hu", 10}, {"pt", 11}, {"ar", 12}, {"nb", 13},
    {"pl", 14}, {"tr", 15}, {"uk", 16}, {"ro", 17}, {"bg", 18}, {"hi", 19},
};

constexpr const char* SHORT_CODES[] = {
    "en", "zh", "fr", "it", "de", "es", "du", "ru", "ko", "ja",
    "hu", "pt", "ar", "no", "pl", "tr", "uk", "ro", "bg", "hi",
};

// The first preferred language, when the user defaults hold a non-empty list.
const std::string* firstPreferredLanguage(std::vector<std::string>& storage) {
    auto languages =
        ns::UserDefaults::standardUserDefaults()->stringArrayForKey(ns::AppleLanguagesKey);
    if (!languages || languages->empty()) return nullptr;
    storage = std::move(*languages);
    return &storage.front();
}

} // namespace

int32_t System::getOSType() const { return static_cast<int32_t>(OSType::IPHONE); }

std::string System::getDeviceModel() const {
    struct utsname systemInfo {};
    if (posix::uname(&systemInfo) != 0) {
        KS_LOG_ERROR("System: the kernel's identification cannot be read");
        return std::string();
    }
    return systemInfo.machine;
}

int32_t System::languageIndexOf(const std::string& languageCode) {
    for (const LanguageEntry& entry : LANGUAGES) {
        if (languageCode == entry.code) return entry.index;
    }
    return 0;
}

const char* System::shortCodeOf(int32_t index) {
    constexpr auto count = static_cast<int32_t>(std::size(SHORT_CODES));
    return index >= 0 && index < count ? SHORT_CODES[index] : "unknown";
}

int32_t System::getCurrentLanguage() const {
    std::vector<std::string> storage;
    const std::string* preferred = firstPreferredLanguage(storage);
    if (!preferred) return 0;
    const auto components = ns::Locale::componentsFromLocaleIdentifier(*preferred);
    const auto language = components.find(ns::LocaleLanguageCode);
    return language == components.end() ? 0 : languageIndexOf(language->second);
}

std::string System::getCurrentLanguageCode() const {
    std::vector<std::string> storage;
    const std::string* preferred = firstPreferredLanguage(storage);
    // Without a preferred language the game gets the same language as index 0 names.
    return preferred ? *preferred : std::string("en");
}

std::string System::getSystemVersion() const {
    return ui::Device::currentDevice()->systemVersion();
}

std::string System::getCurrentLanguageShortCode() const {
    return shortCodeOf(getCurrentLanguage());
}

void System::copyTextToClipboard(const std::string& text) {
    ui::Pasteboard::generalPasteboard()->setString(text);
}

bool System::openURL(const std::string& url) {
    const std::shared_ptr<ns::URL> target = ns::URL::URLWithString(url);
    if (!target) {
        KS_LOG_ERROR("openURL: \"%s\" is not a URL", url.c_str());
        return false;
    }
    if (!ns::RunLoop::isMainThread()) {
        KS_LOG_ERROR("openURL: called off the main thread; \"%s\" not opened", url.c_str());
        return false;
    }
    // The answer outlives this call: a late completion writes into it harmlessly.
    struct Answer {
        bool arrived{false};
        bool success{false};
    };
    auto answer = std::make_shared<Answer>();
    ui::Application::sharedApplication()->openURL(target, {}, [answer](bool success) {
        answer->arrived = true;
        answer->success = success;
    });
    // The completion comes on the main queue. Waiting in the tracking mode lets main-queue
    // blocks run but not the frame timer, which is only in the default mode: no frame runs
    // inside the caller's frame.
    ns::RunLoop::mainRunLoop()->runForSeconds(ns::TrackingRunLoopMode, OPEN_URL_WAIT_SECONDS,
                                              [answer] { return answer->arrived; });
    if (!answer->arrived) {
        KS_LOG_WARNING("openURL: no answer for \"%s\" within %d ms", url.c_str(),
                       static_cast<int>(OPEN_URL_WAIT_SECONDS * 1000));
        return false;
    }
    return answer->success;
}

} // namespace ks
