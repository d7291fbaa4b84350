#pragma once

#include "platform-shims/coregraphics/CGGeometry.h"

namespace ui {

// The device's screen. Bounds are in points, oriented like the interface. Defaults are those of a
// 6.1-inch iPhone in portrait: 390 x 844 points, scale and native scale 3. Main thread only.
class Screen {
public:
    static Screen* mainScreen();

    CGRect bounds() const { return _bounds; }
    CGFloat scale() const { return _scale; }
    CGFloat nativeScale() const { return _nativeScale; }

    // Device facts, set by tests and by the interface rotation.
    void setBounds(const CGRect& bounds) { _bounds = bounds; }
    void setScale(CGFloat scale) { _scale = scale; }
    void setNativeScale(CGFloat scale) { _nativeScale = scale; }
    void resetToDefaults();

private:
    Screen() { resetToDefaults(); }

    CGRect _bounds{};
    CGFloat _scale{3.0};
    CGFloat _nativeScale{3.0};
};

} // namespace ui
