#pragma once

#include "kestrel/foundation/geometry/ShapeBase.h"
#include "kestrel/foundation/math/Vec3.h"

#include <cstdint>
#include <vector>

namespace ks::geometry {

enum class SplineMode : int32_t {
    LINEAR = 0,      // straight segments between consecutive knots
    BEZIER = 1,      // cubic, four knots per segment
    CATMULL_ROM = 2, // through the knots
};

class Spline final : public ShapeBase {
public:
    static constexpr uint32_t ALL_SEGMENTS = 0xFFFFFFFFU;

    explicit Spline(SplineMode mode = SplineMode::LINEAR, std::vector<Vec3> knots = {});
    Spline(const Spline&) = default;
    Spline& operator=(const Spline&) = default;

    // New splines with no owner yet (count 0); null when allocation fails.
    static Spline* create(SplineMode mode, const std::vector<Vec3>& knots);
    static Spline* clone(const Spline& s);
    static Spline* copy(Spline* out, const Spline& s);

    void setMode(SplineMode mode) { _mode = mode; }
    SplineMode getMode() const { return _mode; }
    void setKnots(const std::vector<Vec3>& knots) { _knots = knots; }
    const std::vector<Vec3>& getKnots() const { return _knots; }
    void setModeAndKnots(SplineMode mode, const std::vector<Vec3>& knots);
    void clearKnots() { _knots.clear(); }
    uint32_t getKnotCount() const { return static_cast<uint32_t>(_knots.size()); }

    void addKnot(const Vec3& knot) { _knots.push_back(knot); }
    // Inserts before index; an index at or past the end appends.
    void insertKnot(uint32_t index, const Vec3& knot);
    // Indices at or past the knot count are refused with a warning.
    void removeKnot(uint32_t index);
    void setKnot(uint32_t index, const Vec3& knot);
    // (0, 0, 0) for an index out of range.
    Vec3 getKnot(uint32_t index) const;

    // t in [0, 1] over the whole spline, or within segment index when one is given.
    Vec3 getPoint(float t, uint32_t index = ALL_SEGMENTS) const;
    std::vector<Vec3> getPoints(uint32_t num, uint32_t index = ALL_SEGMENTS) const;

    SplineMode _mode;
    std::vector<Vec3> _knots;

private:
    bool checkIndex(uint32_t index, const char* operation) const;
};

} // namespace ks::geometry
