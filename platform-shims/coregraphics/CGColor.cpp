/*
 * Reference-counted handles for colours and a device RGB colour space. Creation hands out a count
 * of one, and the release that brings the count to zero deletes the object. The counts are plain
 * integers, so threads sharing a handle must synchronise retain and release.
 */
#include "platform-shims/coregraphics/CGColor.h"
#include "platform-shims/coregraphics/CGColorSpace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

struct CGColorSpace {
    int32_t refCount = 1;
};

struct CGColor {
    int32_t refCount = 1;
    CGFloat components[4];
};

namespace {

// NaN is caught first because clamp would let it through. So -0.5 gives 0, 1.5 gives 1 and NaN
// gives 0.
CGFloat unit(CGFloat v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

} // namespace

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() { return new CGColorSpace(); }

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space) {
    if (space) ++space->refCount;
    return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
    if (space && --space->refCount == 0) delete space;
}

CGColorRef CGColorCreateSRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    return new CGColor{1, {unit(red), unit(green), unit(blue), unit(alpha)}};
}

CGColorRef CGColorRetain(CGColorRef color) {
    if (color) ++color->refCount;
    return color;
}

void CGColorRelease(CGColorRef color) {
    if (color && --color->refCount == 0) delete color;
}

size_t CGColorGetNumberOfComponents(CGColorRef color) { return color ? 4 : 0; }

// The pointer leads into the colour itself, so it is valid only while a reference is held.
const CGFloat* CGColorGetComponents(CGColorRef color) {
    return color ? color->components : nullptr;
}

CGFloat CGColorGetAlpha(CGColorRef color) { return color ? color->components[3] : 0.0; }
