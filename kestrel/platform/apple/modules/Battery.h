/*
 * Reads the device's battery level, turning battery monitoring on first.
 */
#pragma once

#include "kestrel/platform/interfaces/modules/IBattery.h"

namespace ks {

class Battery : public IBattery {
public:
    float getBatteryLevel() const override;
};

} // namespace ks
