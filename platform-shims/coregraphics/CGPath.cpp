/*
 * Builds a path as a flat element list, applying the optional matrix as points enter, so stored
 * coordinates no longer depend on it. Move, line and close keep the current point and subpath
 * start in step with that list, and CGPathApply replays it in order.
 */
#include "platform-shims/coregraphics/CGPath.h"

#include "platform-shims/coregraphics/detail/CGPathData.h"

#include <cmath>

namespace {

bool finite(CGFloat x, CGFloat y) { return std::isfinite(x) && std::isfinite(y); }

CGPoint apply(const CGAffineTransform* m, CGFloat x, CGFloat y) {
    return m ? CGPointApplyAffineTransform({x, y}, *m) : CGPoint{x, y};
}

} // namespace

CGMutablePathRef CGPathCreateMutable() { return new CGPath(); }

CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path) {
    if (!path) return nullptr;
    auto* copy = new CGPath(*path);
    // The copy constructor also copies the count; left at 3, say, the new path would outlive its
    // single owner's release.
    copy->refCount = 1;
    return copy;
}

CGPathRef CGPathRetain(CGPathRef path) {
    if (path) ++const_cast<CGPath*>(path)->refCount;
    return path;
}

void CGPathRelease(CGPathRef path) {
    if (path && --const_cast<CGPath*>(path)->refCount == 0) delete path;
}

void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y) {
    if (!path) return;
    const CGPoint p = apply(m, x, y);
    // Tested after the transform, since a finite input can overflow in the matrix. A dropped point
    // leaves the previous current point in force.
    if (!finite(p.x, p.y)) return;
    path->elements.push_back({kCGPathElementMoveToPoint, p});
    path->hasCurrentPoint = true;
    path->current = path->subpathStart = p;
}

void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y) {
    if (!path) return;
    const CGPoint p = apply(m, x, y);
    if (!finite(p.x, p.y)) return;
    if (!path->hasCurrentPoint) {
        path->elements.push_back({kCGPathElementMoveToPoint, p});
        path->subpathStart = p;
        path->hasCurrentPoint = true;
    } else {
        path->elements.push_back({kCGPathElementAddLineToPoint, p});
    }
    path->current = p;
}

void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect) {
    if (!path) return;
    const CGFloat x0 = rect.origin.x, y0 = rect.origin.y;
    const CGFloat x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
    // The far corner can overflow even when origin and size are finite; checking first avoids
    // adding part of a rectangle.
    if (!finite(x0, y0) || !finite(x1, y1)) return;
    CGPathMoveToPoint(path, m, x0, y0);
    CGPathAddLineToPoint(path, m, x1, y0);
    CGPathAddLineToPoint(path, m, x1, y1);
    CGPathAddLineToPoint(path, m, x0, y1);
    CGPathCloseSubpath(path);
}

void CGPathCloseSubpath(CGMutablePathRef path) {
    if (!path || !path->hasCurrentPoint) return;
    path->elements.push_back({kCGPathElementCloseSubpath, {}});
    // The current point survives the close, so a following line continues from the subpath's start
    // without a new move element.
    path->current = path->subpathStart;
}

bool CGPathIsEmpty(CGPathRef path) { return !path || path->elements.empty(); }

CGPoint CGPathGetCurrentPoint(CGPathRef path) {
    return path && path->hasCurrentPoint ? path->current : CGPoint{};
}

void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction function) {
    if (!path || !function) return;
    for (const CGPath::Element& e : path->elements) {
        // The callback gets a pointer to this local copy, valid only during the call, so writing
        // through it leaves the path unchanged. It must not add elements to this path, as that
        // could invalidate the loop.
        CGPoint point = e.point;
        const CGPathElement element{e.type,
                                    e.type == kCGPathElementCloseSubpath ? nullptr : &point};
        function(info, &element);
    }
}
