/*
 * Stores a list of knots and evaluates points on the curve they define, as line segments, cubic
 * Bezier pieces or a Catmull-Rom curve. getPoint does the evaluation: it derives the segment count
 * from the mode and knot count, turns t into a segment and a local t, then blends that segment's
 * knots by weight. getPoints samples through it at even steps of t. Edits by index pass through
 * checkIndex, except insertion, which appends when the index is too large.
 */
#include "kestrel/foundation/geometry/Spline.h"

#include "kestrel/foundation/Log.h"

#include <cmath>
#include <new>
#include <utility>

namespace ks::geometry {

namespace {

Vec3 weighted(const Vec3& a, float wa, const Vec3& b, float wb) {
    return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb};
}

Vec3 weighted(const Vec3& p0, float w0, const Vec3& p1, float w1, const Vec3& p2, float w2,
              const Vec3& p3, float w3) {
    return {p0.x * w0 + p1.x * w1 + p2.x * w2 + p3.x * w3,
            p0.y * w0 + p1.y * w1 + p2.y * w2 + p3.y * w3,
            p0.z * w0 + p1.z * w1 + p2.z * w2 + p3.z * w3};
}

} // namespace

Spline::Spline(SplineMode mode, std::vector<Vec3> knots)
    : ShapeBase(SHAPE_SPLINE), _mode(mode), _knots(std::move(knots)) {}

Spline* Spline::create(SplineMode mode, const std::vector<Vec3>& knots) {
    return new (std::nothrow) Spline(mode, knots);
}

Spline* Spline::clone(const Spline& s) { return new (std::nothrow) Spline(s._mode, s._knots); }

Spline* Spline::copy(Spline* out, const Spline& s) {
    out->_mode = s._mode;
    out->_knots = s._knots;
    return out;
}

void Spline::setModeAndKnots(SplineMode mode, const std::vector<Vec3>& knots) {
    _mode = mode;
    _knots = knots;
}

void Spline::insertKnot(uint32_t index, const Vec3& knot) {
    if (index >= _knots.size()) {
        _knots.push_back(knot);
        return;
    }
    // Later knots move up by one, so indices held by a caller from this position on refer to other
    // knots afterwards.
    _knots.insert(_knots.begin() + index, knot);
}

bool Spline::checkIndex(uint32_t index, const char* operation) const {
    if (index < _knots.size()) return true;
    // Indices come from scripts: refuse rather than touch memory past the knots.
    KS_LOG_WARNING("Spline error: %s knot index %u out of range (%u knots).", operation, index,
                   getKnotCount());
    return false;
}

void Spline::removeKnot(uint32_t index) {
    if (!checkIndex(index, "removeKnot")) return;
    _knots.erase(_knots.begin() + index);
}

void Spline::setKnot(uint32_t index, const Vec3& knot) {
    if (!checkIndex(index, "setKnot")) return;
    _knots[index] = knot;
}

Vec3 Spline::getKnot(uint32_t index) const {
    if (!checkIndex(index, "getKnot")) return {};
    return _knots[index];
}

Vec3 Spline::getPoint(float t, uint32_t index) const {
    const auto n = static_cast<uint32_t>(_knots.size());
    uint32_t segments = 0;
    switch (_mode) {
    case SplineMode::LINEAR:
    case SplineMode::CATMULL_ROM:
        if (n < 2) {
            KS_LOG_WARNING("Spline error: less than 2 knots.");
            return {};
        }
        // Neighbouring segments share a knot here: 5 knots make 4 segments.
        segments = n - 1;
        break;
    case SplineMode::BEZIER:
        if (n < 4 || n % 4 != 0) {
            KS_LOG_WARNING("Spline error: less than 4 knots or not a multiple of 4.");
            return {};
        }
        // Bezier segments share no knots: 8 knots make 2 segments, and they join only if knot 4
        // repeats knot 3.
        segments = n / 4;
        break;
    default: return {};
    }

    // A NaN t counts as 0: it must never reach the segment index below.
    if (!(t > 0.0F)) t = 0.0F;
    if (t > 1.0F) t = 1.0F;

    if (index == ALL_SEGMENTS) {
        // Each segment gets an equal share of t, whatever its length. With 3 linear knots, delta
        // is 0.5, so t = 0.75 gives index 1 and a local t of 0.25 / 0.5 = 0.5.
        const float delta = 1.0F / static_cast<float>(segments);
        index = static_cast<uint32_t>(t / delta);
        // t = 1 lands one past the last segment; returning the last knot keeps index + 1 within
        // the vector.
        if (index >= segments) return _knots[n - 1];
        t = std::fmod(t, delta) / delta;
    } else if (index >= segments) {
        return _knots[n - 1];
    }

    switch (_mode) {
    case SplineMode::LINEAR: return weighted(_knots[index], 1.0F - t, _knots[index + 1], t);
    case SplineMode::BEZIER: {
        const Vec3* p = &_knots[static_cast<size_t>(index) * 4];
        const float s = 1.0F - t;
        return weighted(p[0], s * s * s, p[1], 3.0F * t * s * s, p[2], 3.0F * t * t * s, p[3],
                        t * t * t);
    }
    default: {
        // Only Catmull-Rom gets here. The first and last segments lack an outer neighbour, so
        // their end knot is used twice.
        const Vec3& p0 = _knots[index == 0 ? 0 : index - 1];
        const Vec3& p1 = _knots[index];
        const Vec3& p2 = _knots[index + 1];
        const Vec3& p3 = index + 2 < n ? _knots[index + 2] : _knots[index + 1];
        const float t2 = t * t;
        const float t3 = t2 * t;
        // The weights sum to 1. At t = 0 only p1 counts and at t = 1 only p2, which makes the
        // curve pass through its knots.
        return weighted(p0, -0.5F * t3 + t2 - 0.5F * t, p1, 1.5F * t3 - 2.5F * t2 + 1.0F, p2,
                        -1.5F * t3 + 2.0F * t2 + 0.5F * t, p3, 0.5F * t3 - 0.5F * t2);
    }
    }
}

std::vector<Vec3> Spline::getPoints(uint32_t num, uint32_t index) const {
    std::vector<Vec3> points;
    if (num == 0) return points;
    if (num == 1) {
        points.push_back(getPoint(0.0F, index));
        return points;
    }
    points.reserve(num);
    // Both ends are sampled: num = 5 gives t = 0, 0.25, 0.5, 0.75 and 1. A single point is handled
    // above because last would be 0 here.
    const float last = static_cast<float>(num - 1);
    for (uint32_t i = 0; i < num; ++i) {
        points.push_back(getPoint(static_cast<float>(i) / last, index));
    }
    return points;
}

} // namespace ks::geometry
