#pragma once

#include "kestrel/platform/interfaces/modules/IVibrator.h"

namespace ks {

// The device has no vibration the game may drive: nothing happens.
class Vibrator : public IVibrator {
public:
    void vibrate(float /*duration*/) override {}
};

} // namespace ks
