/*
 * Builds a mutable Core Graphics path and paints it into whichever context is on top of the
 * UIGraphics stack. Construction creates the path and destruction releases it. Painting adds the
 * path to the context without changing the path itself, so one object can be filled, stroked and
 * extended repeatedly.
 */
#include "platform-shims/uikit/UIBezierPath.h"

#include "platform-shims/uikit/UIGraphics.h"

namespace ui {

std::shared_ptr<BezierPath> BezierPath::bezierPath() { return std::make_shared<BezierPath>(); }

std::shared_ptr<BezierPath> BezierPath::bezierPathWithRect(CGRect rect) {
    auto path = std::make_shared<BezierPath>();
    CGPathAddRect(path->_path, nullptr, rect);
    return path;
}

BezierPath::BezierPath() : _path(CGPathCreateMutable()) {}

BezierPath::~BezierPath() { CGPathRelease(_path); }

void BezierPath::moveToPoint(CGPoint point) { CGPathMoveToPoint(_path, nullptr, point.x, point.y); }

void BezierPath::addLineToPoint(CGPoint point) {
    CGPathAddLineToPoint(_path, nullptr, point.x, point.y);
}

void BezierPath::closePath() { CGPathCloseSubpath(_path); }

// Swaps in a new path and keeps the line settings. A pointer obtained earlier from CGPath() no
// longer refers to this object's path.
void BezierPath::removeAllPoints() {
    CGPathRelease(_path);
    _path = CGPathCreateMutable();
}

void BezierPath::fill() const {
    CGContextRef context = GraphicsGetCurrentContext();
    if (!context) return;
    CGContextSaveGState(context);
    // Starting a new path keeps segments left in the context from being filled too.
    CGContextBeginPath(context);
    CGContextAddPath(context, _path);
    CGContextFillPath(context);
    CGContextRestoreGState(context);
}

void BezierPath::stroke() const {
    CGContextRef context = GraphicsGetCurrentContext();
    if (!context) return;
    // Saving the state keeps this path's width, join and cap from leaking into later strokes.
    CGContextSaveGState(context);
    CGContextSetLineWidth(context, _lineWidth);
    CGContextSetLineJoin(context, _lineJoinStyle);
    CGContextSetLineCap(context, _lineCapStyle);
    CGContextBeginPath(context);
    CGContextAddPath(context, _path);
    CGContextStrokePath(context);
    CGContextRestoreGState(context);
}

} // namespace ui
