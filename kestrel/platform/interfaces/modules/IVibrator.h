/*
 * Abstract contract for vibrating the device; the call returns no result.
 */
#pragma once

#include "kestrel/platform/interfaces/OSInterface.h"

namespace ks {

class IVibrator : public OSInterface {
public:
    virtual void vibrate(float duration) = 0;
};

} // namespace ks
