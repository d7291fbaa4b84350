/*
 * Provides the single process-wide device record, created on first use; its constructor and later
 * resets share the same starting values.
 */
#include "platform-shims/uikit/UIDevice.h"

namespace ui {

Device* Device::currentDevice() {
    static Device device;
    return &device;
}

void Device::resetToDefaults() {
    _answersIdiom = true;
    _idiom = UserInterfaceIdiom::Phone;
    _systemVersion = "17.5";
    _batteryMonitoring = false;
    _batteryLevel = 0.8f;
    _batteryState = DeviceBatteryState::Unplugged;
}

} // namespace ui
