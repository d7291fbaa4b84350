#pragma once

#include "kestrel/gfx/base/GFXDevice.h"

#include <cstdint>

namespace ks::gfx {

// A complete device that skips every GPU operation: objects keep their base state (sizes,
// hashes, tables, bindings), so the engine and scripts run without a GPU. Its owner calls
// destroy() before deleting it.
class EmptyDevice : public Device {
public:
    static EmptyDevice* getInstance() { return emptyInstance; }

    EmptyDevice();
    ~EmptyDevice() override;

    KS_GFX_DEVICE_USING_CREATE_WRAPPERS()

    // Skip the GPU; present paces a display-less frame loop at about 60 frames per second.
    KS_GFX_DECLARE_DEVICE_BACKEND()

protected:
    bool doInit(const DeviceInfo& info) override;
    void doDestroy() override;

private:
    static EmptyDevice* emptyInstance;
};

} // namespace ks::gfx
