// kestrel-game: runs a game bundle folder headless, as the device would run the application.
//   kestrel-game <bundle folder> [--frames N] [--seconds S] [--call-log FILE] [-- game arguments]
// The game ends itself (close, then exit: status 0); a frame or time limit, SIGINT or SIGTERM
// ends it through the system's terminate path instead. The statuses are listed in the usage
// text below.
#include "app-shell/Game.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/manual/jsb_xmlhttprequest.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/network/DownloaderApple.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/apple/IOSPlatform.h"
#include "platform-shims/foundation/Bundle.h"
#include "platform-shims/foundation/Object.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/sdk/PublisherSDK.h"
#include "platform-shims/uikit/UIApplicationMain.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The program's statuses besides 0; the guide (docs/first-game.md) lists the same.
constexpr int EXIT_NOT_STARTED = 1; // also what the driver gives an uncaught launch exception
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SAFETY_NET = ks::IOSPlatform::SAFETY_NET_EXIT_STATUS; // 3
static_assert(ui::ApplicationDriver::UNCAUGHT_EXCEPTION_STATUS == EXIT_NOT_STARTED);
static_assert(EXIT_SAFETY_NET == 3);
// An interrupt that closed the game, which then exited, ends the run as the shell reports the
// signal: 128 + its number, 130 for SIGINT and 143 for SIGTERM. A game that did not exit is
// ended by the safety net, with its status.
constexpr int EXIT_SIGNAL_BASE = 128;

// Under --frames, how long a main thread may show no sign of life (a frame, a run-loop turn)
// before the script it is stuck in is stopped.
constexpr int FRAMES_WATCHDOG_SECONDS = 10;

constexpr const char* USAGE_LINE =
    "usage: kestrel-game <bundle folder> [--frames N] [--seconds S]\n";

constexpr const char* HELP_TEXT =
    "\n"
    "Runs a game bundle headless: jsb-adapter/web-adapter.js, then main.js, then the game's\n"
    "gameTick once a frame, until the game closes and exits itself (__close(), then __exit()).\n"
    "\n"
    "  --frames N    end the run after N frames (a positive whole number)\n"
    "  --seconds S   end the run after S seconds (a positive number)\n"
    "  --call-log F  write every call encoded on the graphics device to the file F\n"
    "                when the run ends (one call a line; each frame ends with its commit)\n"
    "  -- ...        the rest is the game's: the script reads it in jsb.process.argv\n"
    "  -h, --help    show this text\n"
    "\n"
    "A limit ends the game as the system would: pause, close, terminate; the game then has\n"
    "300 frames to exit, paced as any frame (5 seconds at 60 Hz). SIGINT (Ctrl-C) and\n"
    "SIGTERM end it the same way, so that its jsb.onClose runs and its storage is saved;\n"
    "a second signal ends the program at once.\n"
    "Under --frames, a script that does not return for 10 seconds is stopped.\n"
    "\n"
    "Exit status:\n"
    "  0  the game exited by itself, or exited when a limit ended the run\n"
    "  1  the game did not start: service.json missing or unusable, or\n"
    "     jsb-adapter/web-adapter.js or main.js missing or failed\n"
    "  2  bad command line, or no bundle folder at the path\n"
    "  3  a safety net ended the run: the game did not exit within 300 frames\n"
    "     of closing or of being terminated (a limit or a signal included), or a\n"
    "     script did not return by the --seconds limit and was stopped (under\n"
    "     --frames: for 10 seconds)\n"
    "  130  SIGINT: the game was closed after an interrupt (Ctrl-C) and exited\n"
    "  143  SIGTERM: the game was closed after a termination request and exited\n"
    "  A crash gives what the shell shows for the signal, 128 + its number:\n"
    "  139 for SIGSEGV, 134 for an abort (SIGABRT).\n"
    "\n"
    "A game's files (localStorage, jsb.fileUtils.getWritablePath(), downloads, hot updates)\n"
    "are its own: $HOME/.local/share/kestrel/games/<id>/Documents (without HOME,\n"
    "/tmp/kestrel-<uid>/games/<id>/Documents). <id> is the \"identifier\" in the bundle's\n"
    "service.json when it is a plain name (1 to 128 of A-Z a-z 0-9 . _ -, not starting\n"
    "with '.'), else the bundle folder's name, '-' and the 64-bit FNV-1a hash of its\n"
    "absolute path in 16 hex digits. KS_DOCUMENTS_DIR=<folder> puts them in that folder.\n"
    "\n"
    "The guide to a first game: docs/first-game.md.\n";

struct Options {
    std::string bundle;
    uint64_t frames{0};
    double seconds{0.0};
    std::string callLog;
    bool help{false};
};

// One line on stderr, prefixed with the program's name.
void complain(const std::string& text) {
    std::fprintf(stderr, "kestrel-game: %s\n", text.c_str());
    std::fflush(stderr);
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

// The command line, or what is wrong with it ("" when nothing is).
std::string parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (argument == "--") {
            break; // the game's own arguments
        } else if (argument == "-h" || argument == "--help") {
            options->help = true;
        } else if (argument == "--frames") {
            if (!parseCount(value, &options->frames)) {
                return value ? "--frames needs a positive whole number, not '" +
                                   std::string(value) + "'"
                             : "--frames needs a positive whole number";
            }
            ++i;
        } else if (argument == "--seconds") {
            if (!parseSeconds(value, &options->seconds)) {
                return value ? "--seconds needs a positive number, not '" + std::string(value) + "'"
                             : "--seconds needs a positive number";
            }
            ++i;
        } else if (argument == "--call-log") {
            if (value == nullptr || *value == '\0') return "--call-log needs a file";
            options->callLog = value;
            ++i;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return "unknown option " + argument;
        } else if (!options->bundle.empty()) {
            return "one bundle folder only, not both '" + options->bundle + "' and '" + argument +
                   "'";
        } else if (argument.empty()) {
            return "the bundle folder is an empty path";
        } else {
            options->bundle = argument;
        }
    }
    if (!options->help && options->bundle.empty()) return "no bundle folder given";
    return "";
}

// What must be there before the launch: a missing folder or service list would otherwise end
// in the launch's uncaught exception, which names neither.
int checkBundle(const std::string& bundle) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(bundle, error)) {
        complain("no bundle folder at '" + bundle + "'");
        return EXIT_USAGE;
    }
    const std::string serviceList = (fs::path(bundle) / "service.json").string();
    if (!fs::is_regular_file(serviceList, error)) {
        complain("the bundle has no service list: '" + serviceList + "' is missing");
        return EXIT_NOT_STARTED;
    }
    return 0;
}

std::string& callLogPath() {
    static std::string path;
    return path;
}

// Every call the device encoded, one a line; the completion thread is let finish first.
bool writeCallLog(const std::string& path) {
    mtl::shim::waitForCompletionThread();
    const std::vector<std::string> calls = mtl::shim::CallLog::take();
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    bool written = true;
    for (const std::string& call : calls) {
        written = std::fprintf(file, "%s\n", call.c_str()) >= 0 && written;
    }
    return std::fclose(file) == 0 && written;
}

// The start script that did not run, if any ("" while the game runs).
std::string failedStartScript() {
    const std::shared_ptr<ks::BaseApplication> application =
        ks::ApplicationRegistry::getInstance()->getCurrentApplication();
    const auto* game = dynamic_cast<const Game*>(application.get());
    return game ? game->failedStartScript() : std::string();
}

// Holds the --seconds deadline against a script that never returns (a loop in main.js, a timer
// or onClose): the run-loop limit cannot end a main thread that is stuck inside a script. Past
// the deadline, a main thread that has shown no sign of life (a frame, a run-loop turn) for
// STALL is stopped with V8's TerminateExecution, and the run ends with status 3.
// Under --frames the same guard watches from the start, with a longer stall: a frame stuck in
// a loop would otherwise never reach the frame limit.
// A sign of life is a count the main thread bumps, not a time: the watchdog reads the clock as
// it looks, from a stall before the deadline on, so that a frame reads none for it.
class ScriptWatchdog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto STALL = std::chrono::milliseconds(1000);
    static constexpr auto FRAMES_STALL = std::chrono::seconds(FRAMES_WATCHDOG_SECONDS);
    // After the stop, how long the main thread has to come back before the watchdog ends the
    // process itself (a loop in native code cannot be stopped).
    static constexpr auto GRACE = std::chrono::milliseconds(2000);

    // A positive `seconds` holds that deadline; `frames` (> 0) watches from now until then.
    void start(double seconds, uint64_t frames) {
        _seconds = seconds;
        const Clock::time_point now = Clock::now();
        _secondsDeadline = now + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
        _deadline = frames > 0 ? now : _secondsDeadline;
        _frames = frames;
        _thread = std::thread([this] { watch(); });
    }
    ~ScriptWatchdog() {
        {
            std::lock_guard lock(_mutex);
            _finished = true;
        }
        _wake.notify_all();
        if (_thread.joinable()) _thread.join();
    }

    // The main thread is alive here; ends the run when the watchdog has stopped a script.
    void beat() {
        // Only the main thread writes the count.
        _beats.store(_beats.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (_stopped.load()) endRun();
    }

private:
    void watch() {
        ks::setCurrentThreadName("watchdog");
        std::unique_lock lock(_mutex);
        // Nothing to watch until a stall before the deadline: one sleep until then, not a
        // wake-up a frame. From then on the count is read at each look, so that at the deadline
        // it is known whether the main thread beat within the last stall. Under --frames the
        // start is the deadline, and the start counts as a sign of life.
        const Clock::time_point firstLook = _frames > 0 ? _deadline : _deadline - STALL;
        if (_wake.wait_until(lock, firstLook, [this] { return _finished; })) return;
        uint64_t seen = _beats.load(std::memory_order_relaxed);
        Clock::time_point seenAt = Clock::now(); // a stall is timed from the last change seen
        while (!_finished) {
            const Clock::time_point now = Clock::now();
            const uint64_t beats = _beats.load(std::memory_order_relaxed);
            if (beats != seen) {
                seen = beats;
                seenAt = now;
            } else if (now >= _deadline && now - seenAt >= stall()) {
                _framesStop.store(framesPhase());
                _stopped.store(true);
                // The stuck script says where it is before it stops (a native loop cannot).
                se::ScriptEngine::terminateExecutionWithLocation(std::chrono::milliseconds(200));
                // The main thread ends the run at its next beat; if it never comes, end it here.
                if (_wake.wait_for(lock, GRACE, [this] { return _finished; })) return;
                endRun();
            }
            _wake.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    [[noreturn]] void endRun() {
        static std::once_flag once;
        std::call_once(once, [this] {
            complain(stopText());
            const std::string where = se::ScriptEngine::stoppedScriptLocation();
            if (!where.empty()) complain("  at " + where);
        });
        std::fflush(stdout);
        // No clean-up: it would run the game's scripts again, and the stuck one is still on the
        // main thread's stack.
        std::_Exit(EXIT_SAFETY_NET);
    }

    // Before the --seconds deadline, a run with --frames is held to the longer stall.
    bool framesPhase() const {
        return _frames > 0 && (_seconds <= 0.0 || Clock::now() < _secondsDeadline);
    }
    Clock::duration stall() const {
        return framesPhase() ? Clock::duration(FRAMES_STALL) : Clock::duration(STALL);
    }
    // What the stop says: the limit that was held when the script was stopped.
    std::string stopText() const {
        char limit[64];
        if (_framesStop.load()) {
            std::snprintf(limit, sizeof limit, "%d seconds (--frames %llu)",
                          FRAMES_WATCHDOG_SECONDS, static_cast<unsigned long long>(_frames));
            return std::string("a script did not return within ") + limit + ": it was stopped";
        }
        std::snprintf(limit, sizeof limit, "%g", _seconds);
        return std::string("a script did not return by the time limit (--seconds ") + limit +
               "): it was stopped";
    }

    // What beat() reads each frame, first.
    std::atomic<uint64_t> _beats{0};
    std::atomic<bool> _stopped{false};
    double _seconds{0.0};
    uint64_t _frames{0};
    Clock::time_point _secondsDeadline{};
    Clock::time_point _deadline{};
    std::atomic<bool> _framesStop{false};
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _finished{false};
    std::thread _thread;
};

// What the checks after each run-loop event and at each frame's end read, on one line: apart,
// these few flags sat on four, each a cold miss an idle frame pays for.
struct alignas(64) RunChecks {
    // The first SIGINT or SIGTERM is only noted here (the main thread closes the game at its
    // next check); a second one ends the program at once, as the user asked twice.
    volatile std::sig_atomic_t stopSignal = 0;
    // The status of a handled interrupt, 0 before one; main thread.
    int interruptStatus = 0;
    // Frames counted at the end of each engine tick; restarts do not reset the count.
    uint64_t framesRun = 0;
    // Set once the run loop's limit (or an interrupt) has ended the run: the terminate runs.
    bool runEnding = false;
    bool startFailed = false;
    bool saidNothingLeftToRun = false;
};
constinit RunChecks gChecks;

extern "C" void onStopSignal(int signal) {
    if (gChecks.stopSignal != 0) _exit(EXIT_SIGNAL_BASE + signal);
    gChecks.stopSignal = signal;
}

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// True once an interrupt is being handled: the first check after the signal says so, and makes
// every later end of the game (its exit, the safety net) end with the signal's status.
[[gnu::hot]] bool takeInterrupt(ks::BasePlatform* platform) {
    if (gChecks.interruptStatus != 0) return true;
    const int signal = gChecks.stopSignal;
    if (signal == 0) return false;
    gChecks.interruptStatus = EXIT_SIGNAL_BASE + signal;
    complain(std::string("interrupted (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
             "): closing the game");
    if (auto* ios = dynamic_cast<ks::IOSPlatform*>(platform)) {
        ios->setExitStatusOverride(gChecks.interruptStatus);
    }
    return true;
}

// Once, while the run goes on: a game whose adapter waits for no timer or frame callback and
// that has no request open can only end on a close or a limit. A frame callback that threw
// before it asked for the next frame leaves a game like that, running empty frames. The adapter
// says when nothing waits (a game with a gameTick of its own is judged only if it says so too),
// so a frame with something waiting costs one test here.
[[gnu::hot]] void reportNothingLeftToRun(const ks::IOSPlatform* platform) {
    if (gChecks.saidNothingLeftToRun || !Game::scriptsSayNothingWaits()) return;
    if (platform == nullptr || platform->isClosed() || !se::ScriptEngine::isValid()) return;
    if (XMLHttpRequest::scriptRequestsInFlight() > 0 ||
        ks::network::DownloaderApple::openTaskCount() > 0) {
        return;
    }
    gChecks.saidNothingLeftToRun = true;
    complain("the game has nothing left to run: it ends on __close or a time limit");
}

// Ends a game whose start scripts did not run; true once it has (the failed script is known).
// Out of line: the check after every run-loop event stays a few loads.
[[gnu::noinline, gnu::cold]] bool abandonFailedStart(ks::BasePlatform* platform) {
    const std::string script = failedStartScript();
    if (script.empty()) return false;
    complain("the game did not start: " + script + " did not run (see above)");
    // Terminate then runs no frames, as after an exit the game asked for.
    if (auto* ios = dynamic_cast<ks::IOSPlatform*>(platform))
        ios->abandonGame();
    else
        platform->exit();
    return true;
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
    const std::string problem = parseOptions(argc, argv, &options);
    if (!problem.empty()) {
        complain(problem);
        std::fputs(USAGE_LINE, stderr);
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(USAGE_LINE, stdout);
        std::fputs(HELP_TEXT, stdout);
        return 0;
    }
    if (const int status = checkBundle(options.bundle); status != 0) return status;

    // Absolute: a full path made from a relative bundle would be searched for again under the
    // bundle by readers that take full paths (the skeleton files were not found).
    std::error_code absoluteError;
    const std::filesystem::path bundlePath =
        std::filesystem::absolute(options.bundle, absoluteError);
    ns::Bundle::setMainBundlePath(absoluteError ? options.bundle : bundlePath.string());
    // No sound card is needed: OpenAL plays into its null device unless told otherwise.
    setenv("ALSOFT_DRIVERS", "null", 0);
    signInHeadlessPlayer();

    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    if (platform == nullptr || platform->init() != 0) return -1;
    platform->run(argc, const_cast<const char**>(argv));

    static ScriptWatchdog watchdog;
    if (options.seconds > 0.0 || options.frames > 0) {
        watchdog.start(options.seconds, options.frames);
    }
    static ks::events::AfterTick::Listener frameCounter;
    frameCounter.bind([platform, ios = dynamic_cast<const ks::IOSPlatform*>(platform)] {
        ++gChecks.framesRun;
        // A frame's sign of life is its end, as a run-loop turn's is (the terminate's frames
        // run outside the run loop).
        watchdog.beat();
        // Also inside the terminate's frames, so that the status is the signal's.
        takeInterrupt(platform);
        if (!gChecks.runEnding) reportNothingLeftToRun(ios);
    });
    installStopSignals();
    // Checked after every run-loop event: a game whose start scripts did not run would only
    // run empty frames, so the run ends at once, without the terminate frames.
    std::function<bool()> done = [platform, limit = options.frames] {
        watchdog.beat();
        if (takeInterrupt(platform)) {
            gChecks.runEnding = true;
            return true;
        }
        if (!gChecks.startFailed && Game::anyStartScriptFailed())
            gChecks.startFailed = abandonFailedStart(platform);
        gChecks.runEnding = gChecks.startFailed || (limit > 0 && gChecks.framesRun >= limit);
        return gChecks.runEnding;
    };
    ui::ApplicationDriver::setRunLimit(options.seconds, std::move(done));
    if (!options.callLog.empty()) {
        callLogPath() = options.callLog;
        mtl::shim::CallLog::setEnabled(true);
        mtl::shim::CallLog::setCommitNotes(true);
        // The game's exit ends the process from inside the run loop: written at exit.
        std::atexit([] {
            if (!writeCallLog(callLogPath())) {
                complain("could not write the call log to '" + callLogPath() + "'");
            }
        });
    }
    // No autorelease pool is needed here: nothing is autoreleased on this platform layer.
    const int result = ui::UIApplicationMain(argc, argv, nullptr, "AppDelegate");
    const auto* ios = dynamic_cast<const ks::IOSPlatform*>(platform);
    // A game that did not exit when an interrupt closed it was ended by the safety net.
    if (ios != nullptr && ios->isEndedBySafetyNet() &&
        (result == 0 || gChecks.interruptStatus != 0))
        return EXIT_SAFETY_NET;
    if (gChecks.interruptStatus != 0) return gChecks.interruptStatus;
    if (gChecks.startFailed) return EXIT_NOT_STARTED;
    return result;
}
