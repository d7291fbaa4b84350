#pragma once

#include <string>

namespace ui {

enum class UserInterfaceIdiom : int {
    Unspecified = -1,
    Phone = 0,
    Pad = 1,
    TV = 2,
    CarPlay = 3,
    Mac = 5,
};

enum class DeviceBatteryState : int { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

// Facts of the device the game runs on, with an iPhone's defaults; tests set them.
// Main thread only.
class Device {
public:
    static Device* currentDevice();

    // Very old systems do not answer the idiom query; respondsToUserInterfaceIdiom says so.
    bool respondsToUserInterfaceIdiom() const { return _answersIdiom; }
    UserInterfaceIdiom userInterfaceIdiom() const { return _idiom; }
    const std::string& systemVersion() const { return _systemVersion; }

    bool isBatteryMonitoringEnabled() const { return _batteryMonitoring; }
    void setBatteryMonitoringEnabled(bool enabled) { _batteryMonitoring = enabled; }
    // -1 and Unknown while monitoring is off, as on the device.
    float batteryLevel() const { return _batteryMonitoring ? _batteryLevel : -1.0f; }
    DeviceBatteryState batteryState() const {
        return _batteryMonitoring ? _batteryState : DeviceBatteryState::Unknown;
    }

    // Device facts for tests.
    void setAnswersUserInterfaceIdiom(bool answers) { _answersIdiom = answers; }
    void setUserInterfaceIdiom(UserInterfaceIdiom idiom) { _idiom = idiom; }
    void setSystemVersion(const std::string& version) { _systemVersion = version; }
    void setBattery(float level, DeviceBatteryState state) {
        _batteryLevel = level;
        _batteryState = state;
    }
    void resetToDefaults();

private:
    Device() { resetToDefaults(); }

    bool _answersIdiom{true};
    UserInterfaceIdiom _idiom{UserInterfaceIdiom::Phone};
    std::string _systemVersion;
    bool _batteryMonitoring{false};
    float _batteryLevel{0.8f};
    DeviceBatteryState _batteryState{DeviceBatteryState::Unplugged};
};

} // namespace ui
