#pragma once

#include "kestrel/foundation/geometry/Capsule.h"
#include "kestrel/foundation/geometry/Spline.h"
#include "kestrel/foundation/math/Vec3.h"

#include <cstdint>
#include <vector>

namespace ks {
struct Mat4;
namespace geometry {
class Frustum;
} // namespace geometry
} // namespace ks

namespace se {
class Object;
class State;
class Value;
} // namespace se

// The geometry members the module's table cannot express.
namespace geometry_ext {

// The script capsule: its ellipse centres start on the y axis and are then placed for the axis,
// so an axis outside 0 to 2 keeps them there.
ks::geometry::Capsule capsule(float radius, float halfHeight, int32_t axis);

// frustum.vertices: a new array of eight views of the corners; set from an array, corner by
// corner (a corner that does not convert keeps its value).
bool js_ks_geometry_Frustum_vertices_get(se::State& s);
bool js_ks_geometry_Frustum_vertices_set(se::State& s);
// frustum.planes: a new array of the six planes' own script objects; set from an array, each
// element copied into the plane at its index.
bool js_ks_geometry_Frustum_planes_get(se::State& s);
bool js_ks_geometry_Frustum_planes_set(se::State& s);
// frustum.createOrthographic(width, height, near, far, transform), or the static form with an
// out frustum first.
bool js_ks_geometry_Frustum_createOrthographic(se::State& s);
// Frustum.createPerspective on out; nothing without out.
void createPerspective(ks::geometry::Frustum* out, float fov, float aspect, float near, float far,
                       const ks::Mat4& transform);

// sphere.intersect(frustum or plane): a Boolean for a frustum (or a plain object), the plane
// test's Number for a plane.
bool js_ks_geometry_Sphere_intersect(se::State& s);

// Knot edits that move or free the knot storage: the knot views handed out are cut off first.
void setKnots(ks::geometry::Spline& spline, const std::vector<ks::Vec3>& knots);
void clearKnots(ks::geometry::Spline& spline);
void addKnot(ks::geometry::Spline& spline, const ks::Vec3& knot);
void setModeAndKnots(ks::geometry::Spline& spline, ks::geometry::SplineMode mode,
                     const std::vector<ks::Vec3>& knots);
void insertKnot(ks::geometry::Spline& spline, uint32_t index, const ks::Vec3& knot);
void removeKnot(ks::geometry::Spline& spline, uint32_t index);
// Cuts off every script view of the spline's knots.
void detachKnotViews(const ks::geometry::Spline& spline);

// spline.getKnot(index): a view of the knot in the spline; undefined (with the spline's warning)
// past the knot count.
bool js_ks_geometry_Spline_getKnot(se::State& s);
// Spline.copy(out, spline): out's script object, its spline given the other's mode and knots.
bool js_ks_geometry_Spline_copy_static(se::State& s);

// A spline argument read into a script-default spline (Catmull-Rom, no knots).
struct SplineValue {
    ks::geometry::Spline value{ks::geometry::SplineMode::CATMULL_ROM};
};
bool sevalue_to_native(const se::Value& from, SplineValue* to, se::Object* ctx = nullptr);

} // namespace geometry_ext
