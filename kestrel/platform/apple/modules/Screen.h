#pragma once

#include "kestrel/platform/interfaces/modules/IScreen.h"

namespace ks {

class Screen : public IScreen {
public:
    // Computed once per process, then cached.
    int32_t getDPI() const override;
    float getDevicePixelRatio() const override;
    int32_t getDeviceOrientation() const override;
    bool isDisplayStats() override;
    void setDisplayStats(bool isShow) override;
    void setKeepScreenOn(bool keepScreenOn) override;
    Vec4 getSafeAreaEdge() const override;

    // The rule behind getDPI, from the current screen and device facts, without the cache.
    static int32_t computeDPI();
};

} // namespace ks
