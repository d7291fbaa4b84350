#pragma once

#include "kestrel/application/BaseGame.h"

#include <cstdint>
#include <string>

// The game's application: its window title, the script debugger off and no script key.
class Game : public ks::BaseGame {
public:
    static constexpr const char* WINDOW_TITLE = "qorv-mobile";

    int32_t init() override;
    void onPause() override;
    void onResume() override;
    void onClose() override;
    // Runs a start script as the application does, remembering the first that could not run
    // (missing, or failed to compile or throw), so that the program can end a game that never
    // started instead of running its empty frames.
    bool runScript(const std::string& path) override;
    const std::string& failedStartScript() const { return _failedStartScript; }
    // Whether any game of this process had a start script fail: a flag the run loop can read at
    // every turn for nothing, before it looks up the game for the script's name. Main thread.
    static bool anyStartScriptFailed();
    // Whether the running scripts said, through the global __setPendingWork(false) that the
    // template's adapter calls after a frame, that no timer or frame callback waits any longer.
    // False until they say so, after they say otherwise and once the script engine cleans up.
    // The program reads it after every frame for nothing, where reading a script property a
    // frame cost an idle frame more than the rest of its native work. Main thread.
    static bool scriptsSayNothingWaits();

    // The settings init writes, for the shell's own checks.
    const ks::ISystemWindowInfo& windowInfo() const { return _windowInfo; }
    const DebuggerSettings& debuggerSettings() const { return _debuggerSettings; }
    const std::string& scriptKey() const { return _scriptKey; }

private:
    std::string _failedStartScript;
};
