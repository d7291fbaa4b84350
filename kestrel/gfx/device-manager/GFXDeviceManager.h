#pragma once

#include "kestrel/gfx/base/GFXDef.h"

namespace ks::gfx {

class Device;

// Makes the process-wide graphics device: the Metal device, behind the device agent while the
// device-thread setting is on, else the Empty device. Main thread only. Instances hold no
// state (scripts may construct one); everything is static.
class DeviceManager final {
public:
    DeviceManager() = default;

    // The existing device, else a new one initialised with `info`; null when none starts.
    static Device* create(const DeviceInfo& info);
    // The same with a copy of getDeviceInfo().
    static Device* create();

    // The process-wide device description that the engine copies for every new device.
    static DeviceInfo& getDeviceInfo();

    // On at start; turned off for the rest of the process once the Metal device fails.
    static bool isDetachDeviceThread();
    static void setDetachDeviceThread(bool detach);
};

} // namespace ks::gfx
