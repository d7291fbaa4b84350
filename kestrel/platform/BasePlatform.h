#pragma once

#include "kestrel/platform/interfaces/OSInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ks {

class ISystemWindow;

// The application entry: creates, initialises and runs the game. The game shell defines it.
int applicationMain(int argc, const char** argv);

// The engine's view of the operating system: the registered OS interfaces, the per-frame
// function and the life cycle. One per process; main thread only.
class BasePlatform {
public:
    using LoopHandler = std::function<void()>;

    BasePlatform() = default;
    BasePlatform(const BasePlatform&) = delete;
    BasePlatform& operator=(const BasePlatform&) = delete;
    virtual ~BasePlatform();

    // The process's platform, made on the first call; null once it has been destroyed at exit.
    static BasePlatform* getPlatform();

    virtual int32_t init() = 0;
    virtual int32_t run(int argc, const char** argv) = 0;
    virtual int32_t loop() = 0;
    virtual void exit() = 0;
    virtual int32_t getOS() const = 0;
    virtual void setLoopHandler(LoopHandler handler) = 0;
    virtual int32_t getFps() const = 0;
    virtual void setFps(int32_t fps) = 0;
    virtual ISystemWindow* createNativeWindow(uint32_t windowId, uint64_t externalHandle) = 0;
    virtual void runFrame() = 0;
    virtual void onPause() = 0;
    virtual void onResume() = 0;
    virtual void onClose() = 0;
    virtual void onDestroy() = 0;

    // The first registered interface that is a T, in registration order; null when none is.
    template <typename T>
    T* getInterface() const {
        for (const OSInterfacePtr& candidate : _osInterfaces) {
            if (auto* found = dynamic_cast<T*>(candidate.get())) return found;
        }
        return nullptr;
    }

    // Appends the interface; the very same object twice is logged and ignored.
    void registerInterface(const OSInterfacePtr& osInterface);
    const std::vector<OSInterfacePtr>& getInterfaces() const { return _osInterfaces; }

protected:
    // The process-wide pointer that getPlatform answers.
    static void setProcessPlatform(BasePlatform* platform);
    static BasePlatform* processPlatform();

private:
    std::vector<OSInterfacePtr> _osInterfaces;
};

} // namespace ks
