#pragma once

#include "kestrel/application/BaseGame.h"

#include <cstdint>

// The game's application: its window title, the script debugger off and no script key.
class Game : public ks::BaseGame {
public:
    static constexpr const char* WINDOW_TITLE = "qorv-mobile";

    int32_t init() override;
    void onPause() override;
    void onResume() override;
    void onClose() override;

    // The settings init writes, for the shell's own checks.
    const ks::ISystemWindowInfo& windowInfo() const { return _windowInfo; }
    const DebuggerSettings& debuggerSettings() const { return _debuggerSettings; }
    const std::string& scriptKey() const { return _scriptKey; }
};
