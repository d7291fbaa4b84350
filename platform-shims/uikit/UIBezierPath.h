#pragma once

#include "platform-shims/coregraphics/CGContext.h"
#include "platform-shims/coregraphics/CGPath.h"

#include <memory>

namespace ui {

// A path with its own line settings, drawn into the current context.
class BezierPath {
public:
    static std::shared_ptr<BezierPath> bezierPath();
    static std::shared_ptr<BezierPath> bezierPathWithRect(CGRect rect);
    BezierPath();
    ~BezierPath();
    BezierPath(const BezierPath&) = delete;
    BezierPath& operator=(const BezierPath&) = delete;

    void moveToPoint(CGPoint point);
    void addLineToPoint(CGPoint point);
    void closePath();
    void removeAllPoints();
    bool isEmpty() const { return CGPathIsEmpty(_path); }
    CGPathRef CGPath() const { return _path; }

    CGFloat lineWidth() const { return _lineWidth; }
    void setLineWidth(CGFloat lineWidth) { _lineWidth = lineWidth; }
    CGLineJoin lineJoinStyle() const { return _lineJoinStyle; }
    void setLineJoinStyle(CGLineJoin join) { _lineJoinStyle = join; }
    CGLineCap lineCapStyle() const { return _lineCapStyle; }
    void setLineCapStyle(CGLineCap cap) { _lineCapStyle = cap; }

    // Fill with the current context's fill colour, or stroke with its stroke colour and this
    // path's line settings. Without a current context nothing is drawn.
    void fill() const;
    void stroke() const;

private:
    CGMutablePathRef _path;
    CGFloat _lineWidth{1.0};
    CGLineJoin _lineJoinStyle{kCGLineJoinMiter};
    CGLineCap _lineCapStyle{kCGLineCapButt};
};

} // namespace ui
