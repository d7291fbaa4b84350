#pragma once

#include "kestrel/renderer/gfx-base/GFXDevice.h"

#include <cstdint>

namespace ks::gfx {

// The Metal device. The Metal backend is not built yet: initialize() fails, so the engine falls
// back to the Empty device. The factories make nothing until then.
class KSMTLDevice final : public Device {
public:
    static KSMTLDevice* getInstance() { return mtlInstance; }

    KSMTLDevice();
    ~KSMTLDevice() override;

    KS_GFX_DEVICE_USING_CREATE_WRAPPERS()

    KS_GFX_DECLARE_DEVICE_BACKEND()

protected:
    bool doInit(const DeviceInfo& info) override;
    void doDestroy() override {}

private:
    static KSMTLDevice* mtlInstance;
};

} // namespace ks::gfx
