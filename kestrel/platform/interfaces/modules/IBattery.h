#pragma once

#include "kestrel/platform/interfaces/OSInterface.h"

namespace ks {

class IBattery : public OSInterface {
public:
    // 0 to 1; -1 when the level cannot be read.
    virtual float getBatteryLevel() const = 0;
};

} // namespace ks
