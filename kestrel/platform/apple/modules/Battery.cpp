#include "kestrel/platform/apple/modules/Battery.h"

#include "platform-shims/uikit/UIDevice.h"

namespace ks {

float Battery::getBatteryLevel() const {
    ui::Device* device = ui::Device::currentDevice();
    device->setBatteryMonitoringEnabled(true); // the level reads -1 while monitoring is off
    return device->batteryLevel();
}

} // namespace ks
