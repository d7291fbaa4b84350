#include "app-shell/Game.h"

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/core/platform/ApplicationRegistry.h"

#include <memory>

namespace {

bool gAnyStartScriptFailed = false;
bool gScriptsSayNothingWaits = false;

// __setPendingWork(pending): told only when the answer changes, so an idle frame calls nothing.
bool setPendingWork(se::State& s) {
    const se::ValueVector& args = s.args();
    gScriptsSayNothingWaits = !args.empty() && args[0].isBoolean() && !args[0].toBoolean();
    return true;
}

void setPendingWorkWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, setPendingWork, "setPendingWork");
}

// Added before every start of the script engine (its register callbacks are used up by each).
bool registerPendingWork(se::Object* global) {
    gScriptsSayNothingWaits = false;
    if (global == nullptr) return true;
    global->defineFunction("__setPendingWork", setPendingWorkWrap);
    // What the scripts said goes with them: the scripts of a restart have said nothing yet.
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) {
        engine->addBeforeCleanupHook([] { gScriptsSayNothingWaits = false; });
    }
    return true;
}

} // namespace

[[gnu::hot]] bool Game::anyStartScriptFailed() { return gAnyStartScriptFailed; }

[[gnu::hot]] bool Game::scriptsSayNothingWaits() { return gScriptsSayNothingWaits; }

int32_t Game::init() {
    _windowInfo.title = WINDOW_TITLE;
    _debuggerSettings.enabled = false;
    _debuggerSettings.port = 6086;
    _debuggerSettings.address = "0.0.0.0";
    _debuggerSettings.waitForDebugger = false;
    _scriptKey = "";
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) {
        engine->addRegisterCallback(registerPendingWork);
    }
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
