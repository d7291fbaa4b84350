#pragma once

#include "platform-shims/coregraphics/CGGeometry.h"

#include <cstddef>

// A device-independent path of straight segments. Reference counted; not thread-safe.
struct CGPath;
using CGPathRef = const CGPath*;
using CGMutablePathRef = CGPath*;

enum CGPathElementType {
    kCGPathElementMoveToPoint = 0,
    kCGPathElementAddLineToPoint = 1,
    kCGPathElementCloseSubpath = 4,
};

struct CGPathElement {
    CGPathElementType type;
    CGPoint* points; // one point for move and line, none for close
};

using CGPathApplierFunction = void (*)(void* info, const CGPathElement* element);

CGMutablePathRef CGPathCreateMutable();
CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path);
CGPathRef CGPathRetain(CGPathRef path);
void CGPathRelease(CGPathRef path); // null is allowed

// A non-finite point is dropped: it would poison every later drawing of the path.
void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
// Without a current point a line starts a subpath at its end point.
void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect);
void CGPathCloseSubpath(CGMutablePathRef path);

bool CGPathIsEmpty(CGPathRef path);
CGPoint CGPathGetCurrentPoint(CGPathRef path);
void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction function);
