#pragma once

#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/Events.h"

#include <cstdint>
#include <memory>

namespace se {
class Object;
class ScriptEngine;
} // namespace se

namespace ks {

class BuiltinResMgr;
class FileUtils;
class ProgramLib;
class RenderCore;

namespace gfx {
class Device;
} // namespace gfx

// The engine of one application: owns the engine-wide services, runs one tick per display
// refresh, turns window events into status changes and global events, performs restarts between
// frames and tears everything down in a fixed order. Main thread only.
class Engine final : public BaseEngine {
public:
    // Monotonic nanoseconds; tests replace the steady clock to drive the frame time.
    using TimeSource = int64_t (*)();
    // Told the name of each teardown step as it begins (test observation).
    using TeardownObserver = void (*)(const char* step);

    static constexpr int64_t DEFAULT_FRAME_INTERVAL_NS = 16666667;

    Engine();
    ~Engine();

    int32_t init() override;
    int32_t run() override;
    void pause() override {}
    void resume() override {}
    int32_t restart() override;
    void close() override;
    uint32_t getTotalFrames() const override { return _totalFrames; }
    void setPreferredFramesPerSecond(int32_t fps) override;
    std::shared_ptr<Scheduler> getScheduler() const override { return _scheduler; }
    bool isInited() const override { return _inited; }

    void tick();
    void doRestart();
    void destroy();
    void onWindowEvent(const WindowEvent& event);
    // Register callback of the script engine: the window properties on jsb.window.
    static bool registerWindowObject(se::Object* global);

    int64_t getFrameIntervalNs() const { return _frameIntervalNs; }
    bool isRestartRequested() const { return _restartRequested; }
    se::ScriptEngine* getScriptEngine() const { return _scriptEngine.get(); }
    gfx::Device* getDevice() const { return _gfxDevice.get(); }
    FileUtils* getFileUtils() const { return _fs.get(); }

    // The frame time in seconds that the scheduler and the Tick event get (process-wide).
    static float getFrameTime();
    static double getSmoothedFrameTimeNs();
    // Back to the process-start values (dt 0, smoothed 1/60 s); for tests.
    static void resetFrameTime();
    static void setTimeSource(TimeSource source);
    static void setTeardownObserver(TeardownObserver observer);

private:
    // A device is destroyed before it is deleted.
    struct DeviceDestroyer {
        void operator()(gfx::Device* device) const;
    };

    void raiseStatus(EngineStatus status) { emitStatus(status); }

    std::shared_ptr<Scheduler> _scheduler;
    int64_t _frameIntervalNs{DEFAULT_FRAME_INTERVAL_NS};
    uint32_t _totalFrames{0};
    bool _restartRequested{false};
    bool _inited{false};
    // The engine's services, in the order they are destroyed backwards: the built-in resources
    // and the program library first, then what the render core keeps for the device, the
    // device, the file utilities, the script engine and the window listener. destroy() releases
    // the first five in the same order for a restart.
    std::unique_ptr<events::WindowEvent::Listener> _windowEventListener;
    std::unique_ptr<se::ScriptEngine> _scriptEngine;
    std::unique_ptr<FileUtils> _fs;
    std::unique_ptr<gfx::Device, DeviceDestroyer> _gfxDevice;
    std::unique_ptr<RenderCore> _renderCore;
    std::unique_ptr<ProgramLib> _programLib;
    std::unique_ptr<BuiltinResMgr> _builtinResMgr;
};

} // namespace ks
