#include "kestrel/application/Engine.h"

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/audio/AudioEngine.h"
#include "kestrel/bindings/input-events/EventDispatcher.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/HandleScopeGuard.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseApplication.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/foundation/SteadyClock.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/device-manager/GFXDeviceManager.h"
#include "kestrel/network/HttpClient.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/IScreen.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/scene-graph/KSObject.h"

#include <new>

namespace ks {

namespace {

constexpr double INITIAL_SMOOTHED_NS = 16666667.0;

// Process-wide: neither per engine nor reset by a restart (resetFrameTime resets the clock).
// One cache line: what a tick reads, its constants included (as literals they sit in two
// constant pools far apart, two more cold lines a frame).
struct alignas(64) EngineClock {
    double smoothedFrameTimeNs = INITIAL_SMOOTHED_NS;
    int64_t lastFrameStartNs = 0;
    Engine::TimeSource timeSource = steadyNowNs;
    float frameTime = 0.0f; // 0 until a second tick has started
    bool hasLastFrameStart = false;
    double intervalWeight = 0.9;
    double smoothedWeight = 0.1;
    float nsPerSecond = 1000000000.0f;
    Engine::TeardownObserver teardownObserver = nullptr;

    void resetFrameTime() {
        smoothedFrameTimeNs = INITIAL_SMOOTHED_NS;
        frameTime = 0.0f;
        hasLastFrameStart = false;
    }

    // The frame time is real time: the smoothed interval between the starts of consecutive
    // ticks, so that timers keep pace with the clock whatever the work inside a tick costs.
    void startFrame(int64_t startNs) {
        if (hasLastFrameStart) {
            const auto interval = static_cast<double>(startNs - lastFrameStartNs);
            smoothedFrameTimeNs = intervalWeight * interval + smoothedWeight * smoothedFrameTimeNs;
            // A float quotient of two floats, rounded once: the same as through double.
            frameTime = static_cast<float>(smoothedFrameTimeNs) / nsPerSecond;
        }
        lastFrameStartNs = startNs;
        hasLastFrameStart = true;
    }
};
static_assert(sizeof(EngineClock) == 64);

// Constant-initialised: ready before any code runs, whatever the order of the units.
constinit EngineClock gClock;

void teardownStep(const char* step) {
    if (gClock.teardownObserver) gClock.teardownObserver(step);
}

ISystemWindowManager* windowManager() {
    BasePlatform* platform = BasePlatform::getPlatform();
    return platform ? platform->getInterface<ISystemWindowManager>() : nullptr;
}

// Reads global[name] as an object, creating a plain one when it is anything else.
se::Object* objectProperty(se::Object* owner, const char* name, se::Value* holder) {
    if (!owner->getProperty(name, holder) || !holder->isObject()) {
        se::RootedObjectHandle created(se::Object::createPlainObject());
        if (!created) return nullptr;
        holder->setObject(created.get());
        owner->setProperty(name, *holder);
    }
    return holder->toObject();
}

} // namespace

void Engine::DeviceDestroyer::operator()(gfx::Device* device) const {
    device->destroy();
    delete device;
}

Engine::Engine() {
    _windowEventListener = std::make_unique<events::WindowEvent::Listener>();
    _scriptEngine.reset(new (std::nothrow) se::ScriptEngine());
    _windowEventListener->bind([this](const WindowEvent& event) { onWindowEvent(event); });
}

// The script engine, then the listener (leaving the bus with its callback), go with the members.
Engine::~Engine() { destroy(); }

int32_t Engine::init() {
    KS_CHECK_MAIN_THREAD("Engine::init");
    _scheduler = std::make_shared<Scheduler>();
    _fs.reset(createPlatformFileUtils());
    // The device lays out its bindings by the classic pipeline's set mapping.
    gfx::DeviceManager::getDeviceInfo().bindingMappingInfo = pipeline::pipelineBindingMapping;
    _gfxDevice.reset(gfx::DeviceManager::create());
    _renderCore = std::make_unique<RenderCore>(_gfxDevice.get());
    _programLib.reset(new (std::nothrow) ProgramLib());
    _builtinResMgr.reset(new (std::nothrow) BuiltinResMgr());
    EventDispatcher::init();
    // Queued before the application queues the modules, so it runs first at the script start.
    if (_scriptEngine) _scriptEngine->addRegisterCallback(registerWindowObject);
    raiseStatus(ON_START);
    _inited = true;
    return 0;
}

int32_t Engine::run() {
    BasePlatform* platform = BasePlatform::getPlatform();
    if (!platform) return 0;
    // The platform may outlive the engine: the handler only ticks an engine that still exists.
    std::weak_ptr<BaseEngine> weak = weak_from_this();
    platform->setLoopHandler([weak] {
        if (std::shared_ptr<BaseEngine> engine = weak.lock()) {
            static_cast<Engine*>(engine.get())->tick();
        }
    });
    return 0;
}

int32_t Engine::restart() {
    _restartRequested = true;
    return 0;
}

void Engine::close() {
    AudioEngine::stopAll();
    PendingReleaseList::releaseAll();
    if (_scheduler) {
        _scheduler->removeAllPostedFunctions();
        _scheduler->unscheduleAll();
    }
}

void Engine::setPreferredFramesPerSecond(int32_t fps) {
    if (fps == 0) return;
    if (fps < 0) {
        // The rate comes from scripts: a negative one would stop or break the display link.
        KS_LOG_WARNING("Engine: preferred frame rate %d refused", fps);
        return;
    }
    if (BasePlatform* platform = BasePlatform::getPlatform()) platform->setFps(fps);
    _frameIntervalNs = static_cast<int64_t>(1.0 / fps * 1000000000.0);
}

// Hot, as every function an idle frame runs: the linker packs them into a few pages, where an
// idle frame, which starts with a cold cache, would otherwise pay for some thirty.
[[gnu::hot]] void Engine::tick() {
    KS_CHECK_MAIN_THREAD("Engine::tick");
    if (_gfxDevice) _gfxDevice->frameSync();
    if (_restartRequested) {
        doRestart();
        _restartRequested = false;
    }
    ++_totalFrames;
    // A bus that no listener ever joined has no container yet: nothing to tell, and nothing to
    // make and touch each frame for it.
    if (event::BusEventListenerDB<events::BeforeTick>::ctn) events::BeforeTick::broadcast();
    gClock.startFrame(gClock.timeSource());
    // Held for the frame: a script callback inside the update must not free it under us.
    std::shared_ptr<Scheduler> scheduler = _scheduler;
    if (scheduler) scheduler->update(gClock.frameTime);
    if (_scriptEngine) _scriptEngine->handlePromiseExceptions();
    events::Tick::broadcast(gClock.frameTime);
    PendingReleaseList::releaseAll();
    if (scheduler) scheduler->runPostedFunctions();
    events::AfterTick::broadcast();
}

void Engine::doRestart() {
    events::RestartVM::broadcast();
    destroy();
    if (std::shared_ptr<BaseApplication> application =
            ApplicationRegistry::getInstance()->getCurrentApplication()) {
        application->init();
    }
}

void Engine::destroy() {
    KS_CHECK_MAIN_THREAD("Engine::destroy");
    teardownStep("releasePendingObjects");
    PendingReleaseList::releaseAll();
    teardownStep("destroyHttpClient");
    network::HttpClient::destroyInstance();
    teardownStep("clearScheduler");
    if (_scheduler) {
        _scheduler->removeAllPostedFunctions();
        _scheduler->unscheduleAll();
    }
    teardownStep("deferredDestroy");
    KSObject::deferredDestroy();
    teardownStep("endAudio");
    AudioEngine::end();
    teardownStep("destroyEventDispatcher");
    EventDispatcher::destroy();
    teardownStep("cleanupScriptEngine");
    if (_scriptEngine) _scriptEngine->cleanup();
    teardownStep("destroySkeletonCacheMgr");
    if (spine::SkeletonCacheMgr::getInstanceIfExists()) spine::SkeletonCacheMgr::destroyInstance();
    teardownStep("destroyMiddlewareManager");
    if (middleware::MiddlewareManager::getInstanceIfExists()) {
        middleware::MiddlewareManager::destroyInstance();
    }
    teardownStep("deferredDestroyAgain");
    KSObject::deferredDestroy();
    teardownStep("deleteBuiltinResAndProgramLib");
    _builtinResMgr.reset();
    _programLib.reset();
    teardownStep("destroyRenderingModule");
    // Everything the render core keeps for the device (the render graph's modules and pipeline,
    // the frame graph's pools, the pipeline states) goes with its owner, before the device.
    _renderCore.reset();
    teardownStep("destroyDevice");
    _gfxDevice.reset();
    teardownStep("deleteFileUtils");
    _fs.reset();
    teardownStep("releaseScheduler");
    _scheduler.reset();
    teardownStep("clearInited");
    _inited = false;
}

void Engine::onWindowEvent(const WindowEvent& event) {
    switch (event.type) {
    case WindowEvent::SHOWN:
    case WindowEvent::RESTORED:
        raiseStatus(ON_RESUME);
        events::EnterForeground::broadcast();
        break;
    case WindowEvent::SIZE_CHANGED:
    case WindowEvent::RESIZED:
        if (ISystemWindowManager* windows = windowManager()) {
            if (ISystemWindow* window = windows->getWindow(event.windowId)) {
                window->setViewSize(static_cast<uint32_t>(event.width),
                                    static_cast<uint32_t>(event.height));
            }
        }
        events::Resize::broadcast(event.width, event.height, event.windowId);
        break;
    case WindowEvent::HIDDEN:
    case WindowEvent::MINIMIZED:
        raiseStatus(ON_PAUSE);
        events::EnterBackground::broadcast();
        break;
    case WindowEvent::CLOSE:
        raiseStatus(ON_CLOSE);
        events::Close::broadcast();
        setPreferredFramesPerSecond(1000);
        break;
    case WindowEvent::ENTER: events::WindowEnter::broadcast(); break;
    case WindowEvent::LEAVE: events::WindowLeave::broadcast(); break;
    default: break;
    }
}

bool Engine::registerWindowObject(se::Object* global) {
    ISystemWindowManager* windows = windowManager();
    ISystemWindow* window = windows ? windows->getWindow(ISystemWindow::MAIN_WINDOW_ID) : nullptr;
    if (!window || !global) {
        KS_LOG_ERROR("Engine: no main window to describe to the scripts");
        return true; // the other modules still register
    }
    const BasePlatform* platform = BasePlatform::getPlatform();
    const IScreen* screen = platform ? platform->getInterface<IScreen>() : nullptr;
    float ratio = screen ? screen->getDevicePixelRatio() : 1.0f;
    if (!(ratio > 0.0f)) ratio = 1.0f;
    const uint64_t handle = window->getWindowHandle();
    const Size viewSize = window->getViewSize();

    se::HandleScopeGuard scope;
    se::Value jsbHolder;
    se::Object* jsb = objectProperty(global, "jsb", &jsbHolder);
    se::Value windowHolder;
    se::Object* windowObject = jsb ? objectProperty(jsb, "window", &windowHolder) : nullptr;
    if (!windowObject) return true;
    windowObject->setProperty("innerWidth",
                              se::Value(static_cast<int32_t>(viewSize.width / ratio)));
    windowObject->setProperty("innerHeight",
                              se::Value(static_cast<int32_t>(viewSize.height / ratio)));
    se::Value handleValue;
    handleValue.setUint64(handle);
    windowObject->setProperty("windowHandle", handleValue);
    return true;
}

float Engine::getFrameTime() { return gClock.frameTime; }

double Engine::getSmoothedFrameTimeNs() { return gClock.smoothedFrameTimeNs; }

void Engine::resetFrameTime() { gClock.resetFrameTime(); }

void Engine::setTimeSource(TimeSource source) { gClock.timeSource = source ? source : steadyNowNs; }

void Engine::setTeardownObserver(TeardownObserver observer) { gClock.teardownObserver = observer; }

} // namespace ks
