#include "app-shell/Game.h"

#include "kestrel/core/platform/ApplicationRegistry.h"

#include <memory>

namespace {

bool gAnyStartScriptFailed = false;

} // namespace

bool Game::anyStartScriptFailed() { return gAnyStartScriptFailed; }

int32_t Game::init() {
    _windowInfo.title = WINDOW_TITLE;
    _debuggerSettings.enabled = false;
    _debuggerSettings.port = 6086;
    _debuggerSettings.address = "0.0.0.0";
    _debuggerSettings.waitForDebugger = false;
    _scriptKey = "";
    ks::BaseGame::init();
    return 0;
}

void Game::onPause() { ks::KestrelApplication::onPause(); }

void Game::onResume() { ks::KestrelApplication::onResume(); }

void Game::onClose() { ks::KestrelApplication::onClose(); }

bool Game::runScript(const std::string& path) {
    const bool ran = ks::BaseGame::runScript(path);
    if (!ran && _failedStartScript.empty()) _failedStartScript = path;
    if (!ran) gAnyStartScriptFailed = true;
    return ran;
}

namespace ks {

// The application entry that the platform's loop calls: this program's game.
int applicationMain(int argc, const char** argv) {
    std::shared_ptr<BaseApplication> game =
        ApplicationRegistry::getInstance()->createApplication<Game>(argc, argv);
    if (game->init() != 0) return -1;
    return game->run(argc, argv);
}

} // namespace ks
