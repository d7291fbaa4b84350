#pragma once

#include "platform-shims/coregraphics/CGGeometry.h"

#include <cstddef>

// An immutable RGBA colour, components 0 to 1. Reference counted.
struct CGColor;
using CGColorRef = CGColor*;

CGColorRef CGColorCreateSRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
CGColorRef CGColorRetain(CGColorRef color);
void CGColorRelease(CGColorRef color); // null is allowed
size_t CGColorGetNumberOfComponents(CGColorRef color);
// Four components, red, green, blue and alpha; null for a null colour.
const CGFloat* CGColorGetComponents(CGColorRef color);
CGFloat CGColorGetAlpha(CGColorRef color);
