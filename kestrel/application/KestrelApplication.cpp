#include "kestrel/application/KestrelApplication.h"

#include "kestrel/application/Engine.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/manual/jsb_global.h"
#include "kestrel/bindings/manual/jsb_global_init.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/ISystemWindow.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"

namespace ks {

KestrelApplication::KestrelApplication() : _engine(std::make_shared<Engine>()) {}

KestrelApplication::~KestrelApplication() {
    if (_engine) {
        _engine->getStatusListeners().removeEventListener(_engineStatusListenerId);
        // The script engine may outlive this application while the engine is shared: it must
        // not report exceptions to an application that is gone.
        if (se::ScriptEngine* scripts = se::ScriptEngine::getInstance()) {
            scripts->setExceptionCallback(nullptr);
        }
    }
    _argv.clear();
    _engine.reset();
}

int32_t KestrelApplication::init() {
    if (_engine->init() != 0) return -1;

    // Nothing on the first init; after a restart, the previous init's listener.
    _engine->getStatusListeners().removeEventListener(_engineStatusListenerId);

    BasePlatform* platform = BasePlatform::getPlatform();
    auto* windows = platform ? platform->getInterface<ISystemWindowManager>() : nullptr;
    _systemWindow = windows ? windows->getWindow(ISystemWindow::MAIN_WINDOW_ID) : nullptr;

    _engineStatusListenerId = _engine->getStatusListeners().addEventListener(
        [this](BaseEngine* /*engine*/, event::Event<BaseEngine::EngineStatusChange>& event) {
            switch (event.get<0>()) {
            case BaseEngine::ON_START: onStart(); break;
            case BaseEngine::ON_PAUSE: onPause(); break;
            case BaseEngine::ON_RESUME: onResume(); break;
            case BaseEngine::ON_CLOSE: onClose(); break;
            default: break;
            }
        });

    jsb_init_file_operation_delegate();
    se::ScriptEngine* scripts = se::ScriptEngine::getInstance();
    if (scripts) {
        scripts->setExceptionCallback(
            [this](const char* location, const char* message, const char* stack) {
                handleException(location, message, stack);
            });
    }
    jsb_register_all_modules();
    if (scripts) scripts->start(); // a failed start is logged by the script host

    if (_systemWindow) {
        const Size size = _systemWindow->getViewSize(); // physical pixels already
        events::Resize::broadcast(static_cast<int>(size.width), static_cast<int>(size.height),
                                  _systemWindow->getWindowId());
    } else {
        KS_LOG_ERROR("KestrelApplication: the main window does not exist");
    }
    return 0;
}

int32_t KestrelApplication::run(int /*argc*/, const char** /*argv*/) { return _engine->run(); }

void KestrelApplication::pause() { _engine->pause(); }

void KestrelApplication::resume() { _engine->resume(); }

void KestrelApplication::restart() { _engine->restart(); }

void KestrelApplication::close() {
    if (_systemWindow) _systemWindow->closeWindow();
}

void KestrelApplication::setArguments(int argc, const char** argv) {
    _argv.clear();
    if (argc <= 0 || !argv) return;
    _argv.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) _argv.emplace_back(argv[i] ? argv[i] : "");
}

void KestrelApplication::onClose() { _engine->close(); }

void KestrelApplication::enableScriptDebugger(const std::string& serverAddr, int32_t port,
                                              bool isWait) {
    jsb_enable_script_debugger(serverAddr, port, isWait);
}

bool KestrelApplication::runScript(const std::string& path) {
    return jsb_run_script_file(path, nullptr);
}

void KestrelApplication::handleException(const char* location, const char* message,
                                         const char* stack) {
    KS_LOG_ERROR_POS(
        "\nUncaught Exception:\n - location :  %s\n - msg : %s\n - detail : \n"
        "      %s\n",
        location ? location : "", message ? message : "", stack ? stack : "");
}

void KestrelApplication::setScriptKey(const std::string& key) { jsb_set_script_key(key); }

} // namespace ks
