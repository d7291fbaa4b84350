/*
 * Stores one curve per segment between neighbouring keys and turns linear progress through a
 * segment into eased progress. A segment starts with its type, followed by room for nine x, y
 * points that only Bézier curves use. setCurve samples the curve once, and getCurvePercent then
 * interpolates between the samples.
 */
#include "kestrel/editor-support/spine/CurveTimeline.h"

#include "kestrel/editor-support/spine/MathUtil.h"

#include <cmath>

namespace spine {

SPINE_RTTI_IMPL(CurveTimeline, Timeline)

CurveTimeline::CurveTimeline(int frameCount) {
    // The last key starts no segment, so 5 keys need 4 curves. Zeroed storage means each segment
    // begins as LINEAR.
    if (frameCount > 1) _curves.setSize(size_t(frameCount - 1) * BEZIER_SIZE, 0);
}

CurveTimeline::~CurveTimeline() = default;

size_t CurveTimeline::getFrameCount() const { return _curves.size() / BEZIER_SIZE + 1; }

void CurveTimeline::setLinear(size_t frameIndex) { _curves[frameIndex * BEZIER_SIZE] = LINEAR; }

void CurveTimeline::setStepped(size_t frameIndex) { _curves[frameIndex * BEZIER_SIZE] = STEPPED; }

void CurveTimeline::setCurve(size_t frameIndex, float cx1, float cy1, float cx2, float cy2) {
    // Forward differences at steps of 0.1 replace evaluating the cubic per point. Control points
    // at 1/3 and 2/3 make the higher differences vanish, so x runs 0.1, 0.2 up to 0.9.
    const float tmpx = (-cx1 * 2 + cx2) * 0.03f, tmpy = (-cy1 * 2 + cy2) * 0.03f;
    const float dddfx = ((cx1 - cx2) * 3 + 1) * 0.006f, dddfy = ((cy1 - cy2) * 3 + 1) * 0.006f;
    float ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
    float dfx = cx1 * 0.3f + tmpx + dddfx * 0.16666667f,
          dfy = cy1 * 0.3f + tmpy + dddfy * 0.16666667f;
    size_t i = frameIndex * BEZIER_SIZE;
    _curves[i++] = BEZIER;
    float x = dfx, y = dfy;
    for (size_t n = i + BEZIER_SIZE - 1; i < n; i += 2) {
        _curves[i] = x;
        _curves[i + 1] = y;
        dfx += ddfx;
        dfy += ddfy;
        ddfx += dddfx;
        ddfy += dddfy;
        x += dfx;
        y += dfy;
    }
}

float CurveTimeline::getCurvePercent(size_t frameIndex, float percent) {
    percent = MathUtil::clamp(percent, 0, 1);
    size_t i = frameIndex * BEZIER_SIZE;
    const float type = _curves[i];
    if (type == LINEAR) return percent;
    if (type == STEPPED) return 0;
    i++;
    float x = 0;
    for (size_t start = i, n = i + BEZIER_SIZE - 1; i < n; i += 2) {
        x = _curves[i];
        if (x >= percent) {
            // The curve's start at (0, 0) is not stored, so the first piece is interpolated from
            // there.
            if (i == start) return _curves[i + 1] * percent / x;
            const float prevX = _curves[i - 2], prevY = _curves[i - 1];
            return prevY + (_curves[i + 1] - prevY) * (percent - prevX) / (x - prevX);
        }
    }
    // Past the ninth sample, i - 1 is its y, and the last piece runs on to the implied end at (1,
    // 1).
    const float y = _curves[i - 1];
    return y + (1 - y) * (percent - x) / (1 - x);
}

float CurveTimeline::getCurveType(size_t frameIndex) { return _curves[frameIndex * BEZIER_SIZE]; }

float CurveTimeline::wrapAngle(float r) {
    // NaN and infinite angles (a NaN time) have no turn to take off; the turns are counted in
    // double, where no angle overflows them (the int count did past some 2e9 degrees).
    if (!std::isfinite(r)) return r;
    // For 270 degrees this truncates 16383.75 to 16383, which is one turn to take off, giving -90.
    const double turns = std::trunc(16384.499999999996 - double(r / 360));
    return r - float((16384 - turns) * 360);
}

} // namespace spine
