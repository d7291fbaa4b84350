#pragma once

#include "kestrel/core/platform/BaseApplication.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ks {

class ISystemWindow;

// The application of one running game: owns the engine, starts the script host in a fixed
// order and turns the engine's status changes into its start, pause, resume and close hooks.
// Main thread only.
class KestrelApplication : public BaseApplication {
public:
    KestrelApplication();
    ~KestrelApplication() override;

    int32_t init() override;
    int32_t run(int argc, const char** argv) override;
    void pause() override;
    void resume() override;
    void restart() override;
    void close() override;
    std::shared_ptr<BaseEngine> getEngine() const override { return _engine; }
    const std::vector<std::string>& getArguments() const override { return _argv; }
    void setArguments(int argc, const char** argv) override;

    virtual void onStart() {}
    virtual void onPause() {}
    virtual void onResume() {}
    virtual void onClose();
    virtual void enableScriptDebugger(const std::string& serverAddr, int32_t port, bool isWait);
    virtual bool runScript(const std::string& path);
    virtual void handleException(const char* location, const char* message, const char* stack);
    virtual void setScriptKey(const std::string& key);

    ISystemWindow* getSystemWindow() const { return _systemWindow; }
    int32_t getEngineStatusListenerId() const { return _engineStatusListenerId; }

private:
    ISystemWindow* _systemWindow{nullptr};
    std::shared_ptr<BaseEngine> _engine;
    int32_t _engineStatusListenerId{0};
    std::vector<std::string> _argv;
};

} // namespace ks
