#include "kestrel/platform/apple/IOSPlatform.h"

#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/platform/apple/MyTimer.h"
#include "kestrel/platform/apple/modules/Accelerometer.h"
#include "kestrel/platform/apple/modules/Battery.h"
#include "kestrel/platform/apple/modules/Network.h"
#include "kestrel/platform/apple/modules/Screen.h"
#include "kestrel/platform/apple/modules/System.h"
#include "kestrel/platform/apple/modules/SystemWindow.h"
#include "kestrel/platform/apple/modules/SystemWindowManager.h"
#include "kestrel/platform/apple/modules/Vibrator.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/posix/Posix.h"
#include "platform-shims/quartzcore/DisplayLink.h"

#include <chrono>
#include <new>
#include <thread>

namespace ks {

namespace {

void broadcastWindowEvent(int32_t type) {
    WindowEvent event;
    event.type = type; // the platform's own events carry no size and window 0
    events::WindowEvent::broadcast(event);
}

} // namespace

BasePlatform* BasePlatform::getPlatform() {
    static const bool created = [] {
        static IOSPlatform platform; // destroyed at exit, when its destructor clears the pointer
        setProcessPlatform(&platform);
        return true;
    }();
    (void)created;
    return processPlatform();
}

IOSPlatform::IOSPlatform() = default;

IOSPlatform::~IOSPlatform() = default;

int32_t IOSPlatform::init() {
    _timer = std::make_unique<MyTimer>(this, 60);
    registerInterface(std::make_shared<Accelerometer>());
    registerInterface(std::make_shared<Battery>());
    registerInterface(std::make_shared<Network>());
    registerInterface(std::make_shared<Screen>());
    registerInterface(std::make_shared<System>());
    registerInterface(std::make_shared<Vibrator>());
    registerInterface(std::make_shared<SystemWindowManager>());
    return 0;
}

// The launch comes later, from the application delegate: the arguments wait for it, so that
// the game sees its command line (jsb.process.argv).
int32_t IOSPlatform::run(int argc, const char** argv) {
    _arguments.clear();
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        if (argv[i] != nullptr) _arguments.emplace_back(argv[i]);
    }
    return 0;
}

int32_t IOSPlatform::loop() {
    _launching = true;
    std::vector<const char*> argv;
    argv.reserve(_arguments.size() + 1);
    for (const std::string& argument : _arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // A failed start leaves no loop handler: frames do nothing.
    applicationMain(static_cast<int>(_arguments.size()), argv.data());
    _launching = false;
    // An exit the start scripts asked for: the entry has returned and let go of the game, so
    // the release tears the engine down; no frame runs.
    if (_exitPending && !_destroyed) {
        _exitPending = false;
        destroyAndExit();
        return 0;
    }
    if (_timer) _timer->start();
    return 0;
}

void IOSPlatform::exit() {
    if (!_closeRequested) {
        // The game goes on running until it closes: say so once, or it waits without a word.
        // While the system terminates, an exit without a close is what ends the frames; and a
        // game that exits from its close handler (the terminate's close) did close.
        if (!_quit && !_terminating && !_closed) {
            KS_LOG_WARNING(
                "__exit() was called before __close(): the game must call __close() "
                "first; it keeps running until it does");
        }
        _quit = true;
        return;
    }
    // Tearing the engine down inside its own frame would pull the script engine from under
    // the script that asked to exit: finish the frame first.
    if (_frameDepth > 0) {
        _exitPending = true;
        return;
    }
    // The same for the start scripts, which run inside the application entry (which also holds
    // the game, so a release there would not tear the engine down): exit once it has returned.
    if (_launching) {
        _exitPending = true;
        return;
    }
    // A main-queue block (a download or SDK callback) may have a script call on the stack just
    // as a frame does: exit once the block has returned, or at the end of a frame before that.
    if (shim::mainqueue::runningDepth() > 0) {
        if (_exitPending) return;
        _exitPending = true;
        dispatch_async(dispatch_get_main_queue(), [self = std::weak_ptr<IOSPlatform*>(_self)] {
            if (const std::shared_ptr<IOSPlatform*> platform = self.lock()) {
                (*platform)->exitIfPending();
            }
        });
        return;
    }
    destroyAndExit();
}

void IOSPlatform::exitIfPending() {
    if (!_exitPending || _destroyed || _frameDepth > 0) return;
    _exitPending = false;
    destroyAndExit();
}

void IOSPlatform::destroyAndExit(int status) {
    onDestroy();
    // The safety net's status holds over an interrupt's: the game did not exit when closed.
    const bool override = _exitStatusOverride >= 0 && status != SAFETY_NET_EXIT_STATUS;
    posix::exit(override ? _exitStatusOverride : status);
}

double IOSPlatform::frameDuration() const {
    const ca::DisplayLink* link = _timer ? _timer->getDisplayLink() : nullptr;
    return link ? link->duration() : 1.0 / ca::DisplayLink::maximumFramesPerSecond();
}

uint64_t IOSPlatform::waitForFrame(uint64_t due, uint64_t interval) {
    const uint64_t now = shim::DispatchClock::now();
    // A frame that ran late starts the rhythm again instead of running the missed ones at once.
    if (now >= due) return now - due >= interval ? now : due;
    if (shim::DispatchClock::isVirtual()) {
        shim::DispatchClock::advanceTo(due);
    } else {
        std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
    }
    return due;
}

int32_t IOSPlatform::getFps() const { return _timer ? _timer->getFPS() : 0; }

void IOSPlatform::setFps(int32_t fps) {
    if (_timer) _timer->changeFPS(fps);
}

ISystemWindow* IOSPlatform::createNativeWindow(uint32_t windowId, uint64_t externalHandle) {
    // A handle comes from scripts as a plain number: only one this platform handed out names a
    // window, anything else is refused rather than ever taken for an address.
    if (externalHandle != 0 && externalHandle != SystemWindow::gameViewHandle()) {
        KS_LOG_ERROR("createNativeWindow: handle 0x%llx was not issued by this platform",
                     static_cast<unsigned long long>(externalHandle));
        return nullptr;
    }
    return new (std::nothrow) SystemWindow(windowId, externalHandle);
}

[[gnu::hot]] void IOSPlatform::runFrame() {
    ++_frameDepth;
    UniversalPlatform::runFrame();
    --_frameDepth;
    if (_frameDepth > 0 || _destroyed) return;
    if (_exitPending) {
        _exitPending = false;
        destroyAndExit();
        return;
    }
    if (_closeRequested && ++_framesAfterClose >= MAX_FRAMES_AFTER_CLOSE) {
        KS_LOG_WARNING("The game did not exit within %d frames after closing; exiting",
                       MAX_FRAMES_AFTER_CLOSE);
        _endedBySafetyNet = true;
        destroyAndExit(SAFETY_NET_EXIT_STATUS);
    }
}

void IOSPlatform::onPause() {
    if (_timer) _timer->pause();
    broadcastWindowEvent(WindowEvent::HIDDEN);
}

void IOSPlatform::onResume() {
    if (_timer) _timer->resume();
    broadcastWindowEvent(WindowEvent::SHOWN);
}

void IOSPlatform::onClose() {
    _closed = true;
    broadcastWindowEvent(WindowEvent::CLOSE);
}

void IOSPlatform::onDestroy() {
    if (_destroyed) return;
    if (!_closeRequested && !_quit) {
        // The system is terminating: frames until the game asks to exit, but never more than
        // the bound, so that a game that never asks still ends. They are paced as the display
        // link paces any frame (the close's 1000 fps is held to the display's rate), so that
        // the bound is the grace it says, not a fraction of a second.
        const auto interval = static_cast<uint64_t>(frameDuration() * double(NSEC_PER_SEC));
        uint64_t due = shim::DispatchClock::now();
        int32_t frames = 0;
        _terminating = true;
        while (!_quit && !_closeRequested && !_destroyed && frames < MAX_FRAMES_AFTER_CLOSE) {
            if (frames > 0) due = waitForFrame(due + interval, interval);
            runFrame();
            ++frames;
        }
        _terminating = false;
        if (_destroyed) return; // the game closed and exited inside those frames
        if (!_quit && !_closeRequested) {
            KS_LOG_WARNING("The game did not exit within %d frames of terminating; releasing it",
                           MAX_FRAMES_AFTER_CLOSE);
            _endedBySafetyNet = true;
        }
    }
    _destroyed = true;
    UniversalPlatform::onDestroy();
    _loopHandler = nullptr; // it calls into the engine just released
}

void IOSPlatform::requestClose() {
    // A close asked for while the close is handled (an onClose that closes again) is the same
    // close: handling it again would recurse until the script stack runs out.
    if (_closeRequested) return;
    _closeRequested = true;
    onClose();
}

} // namespace ks
