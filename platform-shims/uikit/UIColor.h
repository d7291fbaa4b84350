#pragma once

#include "platform-shims/coregraphics/CGColor.h"

#include <memory>

namespace ui {

// An immutable RGBA colour, components clamped to 0–1.
class Color {
public:
    static std::shared_ptr<Color> colorWithRed(CGFloat red, CGFloat green, CGFloat blue,
                                               CGFloat alpha);
    Color(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    ~Color();
    Color(const Color&) = delete;
    Color& operator=(const Color&) = delete;

    CGColorRef CGColor() const { return _color; } // owned by this colour
    void getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const;

    // Make this the fill and/or stroke colour of the current context (none: nothing).
    void set() const;
    void setFill() const;
    void setStroke() const;

private:
    CGColorRef _color;
};

} // namespace ui
