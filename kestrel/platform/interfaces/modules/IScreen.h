#pragma once

#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/platform/interfaces/OSInterface.h"

#include <cstdint>

namespace ks {

class IScreen : public OSInterface {
public:
    virtual int32_t getDPI() const = 0;
    virtual float getDevicePixelRatio() const = 0;
    // 0, 90, -90 or 180.
    virtual int32_t getDeviceOrientation() const = 0;
    virtual bool isDisplayStats() = 0;
    virtual void setDisplayStats(bool isShow) = 0;
    virtual void setKeepScreenOn(bool keepScreenOn) = 0;
    // x top, y left, z bottom, w right, in points.
    virtual Vec4 getSafeAreaEdge() const = 0;
};

} // namespace ks
