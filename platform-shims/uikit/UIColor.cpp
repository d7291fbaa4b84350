/*
 * Owns one sRGB colour object from construction to destruction and installs it as the fill or
 * stroke colour of the current drawing context.
 */
#include "platform-shims/uikit/UIColor.h"

#include "platform-shims/coregraphics/CGContext.h"
#include "platform-shims/uikit/UIGraphics.h"

namespace ui {

std::shared_ptr<Color> Color::colorWithRed(CGFloat red, CGFloat green, CGFloat blue,
                                           CGFloat alpha) {
    return std::make_shared<Color>(red, green, blue, alpha);
}

Color::Color(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
    : _color(CGColorCreateSRGB(red, green, blue, alpha)) {}

Color::~Color() { CGColorRelease(_color); }

// Null outputs are skipped, so a caller may ask for single components. Indexing up to k[3] relies
// on the constructor making an sRGB colour, with alpha after the three colour components.
void Color::getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const {
    const CGFloat* k = CGColorGetComponents(_color);
    if (red) *red = k[0];
    if (green) *green = k[1];
    if (blue) *blue = k[2];
    if (alpha) *alpha = k[3];
}

void Color::set() const {
    setFill();
    setStroke();
}

void Color::setFill() const { CGContextSetFillColorWithColor(GraphicsGetCurrentContext(), _color); }

void Color::setStroke() const {
    CGContextSetStrokeColorWithColor(GraphicsGetCurrentContext(), _color);
}

} // namespace ui
