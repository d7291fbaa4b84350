#pragma once

#include "kestrel/application/KestrelApplication.h"
#include "kestrel/platform/interfaces/modules/ISystemWindow.h"

#include <cstdint>
#include <string>

namespace ks {

// The game's application: runs the start scripts after the engine and the script host are up.
// The game shell derives the game from it and sets its window and debugger settings.
class BaseGame : public KestrelApplication {
public:
    struct DebuggerSettings {
        bool enabled{true};
        int32_t port{6086};
        std::string address{"0.0.0.0"};
        bool waitForDebugger{false};
    };

    int32_t init() override;

protected:
    std::string _scriptKey;
    DebuggerSettings _debuggerSettings;
    ISystemWindowInfo _windowInfo;
};

} // namespace ks
