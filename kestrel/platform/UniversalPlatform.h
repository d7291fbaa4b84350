#pragma once

#include "kestrel/platform/BasePlatform.h"

namespace ks {

// What every platform shares: the loop handler and the stored frame rate.
class UniversalPlatform : public BasePlatform {
public:
    ~UniversalPlatform() override;

    int32_t run(int argc, const char** argv) override;
    void exit() override {}
    int32_t getOS() const override;
    void setLoopHandler(LoopHandler handler) override;
    int32_t getFps() const override { return _fps; }
    void setFps(int32_t fps) override { _fps = fps; }
    void runFrame() override;
    void onPause() override {}
    void onResume() override {}
    void onClose() override {}
    // Releases every application.
    void onDestroy() override;

protected:
    LoopHandler _loopHandler;
    int32_t _fps{60};
};

} // namespace ks
