/*
 * Orders the game's start: descriptor set layout and debugger first, then the base init, then the
 * script key and both scripts.
 */
#include "kestrel/application/BaseGame.h"

#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"

namespace ks {

int32_t BaseGame::init() {
    pipeline::GlobalDSManager::setDescriptorSetLayout();
    if (_debuggerSettings.enabled) {
        enableScriptDebugger(_debuggerSettings.address, _debuggerSettings.port,
                             _debuggerSettings.waitForDebugger);
    }
    const int32_t result = KestrelApplication::init();
    // Any non-zero code goes back to the caller unchanged, and neither script runs.
    if (result != 0) return result;
    setScriptKey(_scriptKey);
    runScript("jsb-adapter/web-adapter.js");
    runScript("main.js");
    return 0;
}

} // namespace ks
