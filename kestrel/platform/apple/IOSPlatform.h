#pragma once

#include "kestrel/platform/UniversalPlatform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MyTimer;

namespace ks {

// The platform on iOS: the display link drives the frames; the application delegate's bridge
// drives the life cycle.
class IOSPlatform : public UniversalPlatform {
public:
    // Frames run after a close (requested by the game or by the system's terminate) before the
    // platform ends the game itself, for a game that never asks to exit: about 5 s at 60 Hz.
    static constexpr int32_t MAX_FRAMES_AFTER_CLOSE = 300;
    // The process status when that bound ended a closed game: not 0, so that a run ended by the
    // safety net reads differently from a game that exited by itself.
    static constexpr int SAFETY_NET_EXIT_STATUS = 3;

    IOSPlatform();
    ~IOSPlatform() override;

    int32_t init() override;
    int32_t run(int argc, const char** argv) override;
    int32_t loop() override;
    void exit() override;
    int32_t getFps() const override;
    void setFps(int32_t fps) override;
    ISystemWindow* createNativeWindow(uint32_t windowId, uint64_t externalHandle) override;
    void runFrame() override;
    void onPause() override;
    void onResume() override;
    void onClose() override;
    void onDestroy() override;

    void requestClose();
    // For the shell when a game's start scripts did not run: there is nothing for terminate
    // frames to wait for, and the game misused nothing, so this ends it without a warning.
    void abandonGame() { _quit = true; }

    // The status the process ends with when the game then exits: the shell sets it when an
    // interrupt closes the game. The safety net still ends with its own status. Negative: the
    // usual statuses.
    void setExitStatusOverride(int status) { _exitStatusOverride = status; }
    int exitStatusOverride() const { return _exitStatusOverride; }

    bool isCloseRequested() const { return _closeRequested; }
    // True once the game was closed, by its own close or by the system's terminate.
    bool isClosed() const { return _closed; }
    bool isQuitRequested() const { return _quit; }
    // True once the bound above ended a game that did not exit when closed or terminated.
    bool isEndedBySafetyNet() const { return _endedBySafetyNet; }
    MyTimer* getTimer() const { return _timer.get(); }

private:
    void destroyAndExit(int status = 0);
    // Seconds between two frames of the display link (its rate, held to the display's).
    double frameDuration() const;
    // Waits (on the dispatch clock) until `due`, the next frame's time; returns the time the
    // rhythm goes on from.
    static uint64_t waitForFrame(uint64_t due, uint64_t interval);
    // The exit deferred from a main-queue block, unless a frame has carried it out since.
    void exitIfPending();

    std::unique_ptr<MyTimer> _timer;
    std::vector<std::string> _arguments; // from run, for the launch
    bool _closeRequested{false};
    bool _quit{false};
    bool _destroyed{false};
    bool _exitPending{false};
    bool _launching{false};   // inside loop's application entry
    bool _terminating{false}; // inside onDestroy's frames, which end at the game's exit
    bool _endedBySafetyNet{false};
    bool _closed{false};
    int _exitStatusOverride{-1};
    int32_t _frameDepth{0};
    int32_t _framesAfterClose{0};
    // What a deferred exit finds this platform by: gone with it.
    std::shared_ptr<IOSPlatform*> _self{std::make_shared<IOSPlatform*>(this)};
};

} // namespace ks
