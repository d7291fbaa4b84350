// kestrel-game: runs a game bundle folder headless, as the device would run the application.
//   kestrel-game <bundle folder> [--frames N] [--seconds S]
// The game ends itself (close, then exit: status 0); a frame or time limit ends it through the
// system's terminate path instead.
#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/platform/BasePlatform.h"
#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/foundation/Object.h"
#include "platform-shims/sdk/PublisherSDK.h"
#include "platform-shims/uikit/UIApplicationMain.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace {

struct Options {
    std::string bundle;
    uint64_t frames{0};
    double seconds{0.0};
};

void printUsage() {
    std::fprintf(stderr, "usage: kestrel-game <bundle folder> [--frames N] [--seconds S]\n");
}

bool parseCount(const char* text, uint64_t* out) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0) return false;
    *out = value;
    return true;
}

bool parseSeconds(const char* text, double* out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0.0) return false;
    *out = value;
    return true;
}

bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--frames") == 0) {
            if (i + 1 >= argc || !parseCount(argv[++i], &options->frames)) return false;
        } else if (std::strcmp(argument, "--seconds") == 0) {
            if (i + 1 >= argc || !parseSeconds(argv[++i], &options->seconds)) return false;
        } else if (argument[0] == '-' || !options->bundle.empty()) {
            return false;
        } else {
            options->bundle = argument;
        }
    }
    return !options->bundle.empty();
}

// The fake publisher SDK has no account screen here: it logs this player in.
void signInHeadlessPlayer() {
    auto user = ns::Dictionary::dictionary();
    user->setObject(ns::String::stringWithUTF8String("headless-player"), "userId");
    user->setObject(ns::String::stringWithUTF8String("Kestrel"), "nickname");
    sdk::PublisherSDK::shared().setLoginUserData(user);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        printUsage();
        return 2;
    }
    ns::Bundle::setMainBundlePath(options.bundle);
    // No sound card is needed: OpenAL plays into its null device unless told otherwise.
    setenv("ALSOFT_DRIVERS", "null", 0);
    signInHeadlessPlayer();

    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    if (platform == nullptr || platform->init() != 0) return -1;
    platform->run(argc, const_cast<const char**>(argv));

    // Frames counted at the end of each engine tick; restarts do not reset the count.
    static uint64_t framesRun = 0;
    static ks::events::AfterTick::Listener frameCounter;
    frameCounter.bind([] { ++framesRun; });
    std::function<bool()> frameLimitReached;
    if (options.frames > 0) {
        frameLimitReached = [limit = options.frames] { return framesRun >= limit; };
    }
    ui::ApplicationDriver::setRunLimit(options.seconds, std::move(frameLimitReached));
    // No autorelease pool is needed here: nothing is autoreleased on this platform layer.
    return ui::UIApplicationMain(argc, argv, nullptr, "AppDelegate");
}
