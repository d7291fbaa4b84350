#pragma once

#include "kestrel/foundation/TargetEvent.h"

#include <cstdint>
#include <memory>

namespace ks {

class Scheduler;

// The engine of one application, as the platform and the application see it. Destroyed through
// the shared pointer that created it, which knows the concrete type. Main thread only.
class BaseEngine : public std::enable_shared_from_this<BaseEngine> {
public:
    enum EngineStatus : int32_t {
        ON_START = 0,
        ON_PAUSE = 1,
        ON_RESUME = 2,
        ON_CLOSE = 3,
    };

    // Raised on the engine's own listener list; listeners get (engine, status).
    struct EngineStatusChange : event::TargetEvent<BaseEngine, EngineStatus> {
        static constexpr const char* NAME = "EngineStatusChange";
    };
    using StatusListeners = event::TargetEventListenerList<EngineStatusChange>;

    BaseEngine(const BaseEngine&) = delete;
    BaseEngine& operator=(const BaseEngine&) = delete;

    virtual int32_t init() = 0;
    virtual int32_t run() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual int32_t restart() = 0;
    virtual void close() = 0;
    virtual uint32_t getTotalFrames() const = 0;
    virtual void setPreferredFramesPerSecond(int32_t fps) = 0;
    virtual std::shared_ptr<Scheduler> getScheduler() const = 0;
    virtual bool isInited() const = 0;

    StatusListeners& getStatusListeners() { return *_statusListeners; }

protected:
    BaseEngine() : _statusListeners(std::make_unique<StatusListeners>()) {}
    ~BaseEngine() = default;

    void emitStatus(EngineStatus status) { _statusListeners->emit(this, status); }

private:
    std::unique_ptr<StatusListeners> _statusListeners;
};

} // namespace ks
