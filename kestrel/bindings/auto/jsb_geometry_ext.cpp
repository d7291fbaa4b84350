/*
 * Holds the geometry bindings whose arguments, results or lifetimes need hand-made steps. Script
 * arrays stand for a frustum's corners and planes, overloads are told apart by argument count or
 * by trying conversions in turn, and spline knots are handed out as views into the spline's own
 * storage. Because those views point at the knots themselves, the knot edits here cut them off
 * before changing the spline, and a script has to ask for the knot again afterwards.
 */
#include "kestrel/bindings/auto/jsb_geometry_ext.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Plane.h"
#include "kestrel/foundation/geometry/Sphere.h"
#include "kestrel/foundation/math/Mat4.h"

namespace {
constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_geometry_ext.cpp";
} // namespace

namespace geometry_ext {

ks::geometry::Capsule capsule(float radius, float halfHeight, int32_t axis) {
    ks::geometry::Capsule made(radius, halfHeight, axis);
    made.center = ks::Vec3();
    made.rotation = ks::Quaternion();
    // With halfHeight 2 the centres start at (0, 2, 0) and (0, -2, 0). They have to be set before
    // updateEllipseCenters, because for an axis it does not place these start values are the
    // result.
    made.ellipseCenter0 = ks::Vec3(0.0F, halfHeight, 0.0F);
    made.ellipseCenter1 = ks::Vec3(0.0F, -halfHeight, 0.0F);
    made.updateEllipseCenters();
    return made;
}

// ---- Frustum

bool js_ks_geometry_Frustum_vertices_get(se::State& s) {
    auto* self = kit::self<ks::geometry::Frustum>(s);
    if (self == nullptr) return true;
    // Each read builds a new array, so putting another vector into one of its slots does not reach
    // the frustum; changing a view's own components does, as the view points into `vertices`.
    se::RootedObjectHandle array(se::Object::createArrayObject(self->vertices.size()));
    if (!array) return false;
    se::Value element;
    for (uint32_t i = 0; i < self->vertices.size(); ++i) {
        if (!kit::viewToScript(&self->vertices[i], s, &element)) {
            return kit::reportConversion(SOURCE_FILE, __LINE__,
                                         "js_ks_geometry_Frustum_vertices_get");
        }
        array->setArrayElement(i, element);
    }
    s.rval().setObject(array.get());
    return true;
}

bool js_ks_geometry_Frustum_vertices_set(se::State& s) {
    auto* self = kit::self<ks::geometry::Frustum>(s);
    if (self == nullptr) return true;
    se::Object* list = s.args()[0].toObject();
    if (list == nullptr) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_geometry_Frustum_vertices_set");
    }
    se::Value element;
    for (uint32_t i = 0; i < self->vertices.size(); ++i) {
        list->getArrayElement(i, &element);
        ks::Vec3 vertex;
        // Converting into a local first keeps a half-read vector out of the frustum: a corner
        // changes only when its whole element converts.
        if (::sevalue_to_native(element, &vertex)) self->vertices[i] = vertex;
    }
    return true;
}

bool js_ks_geometry_Frustum_planes_get(se::State& s) {
    auto* self = kit::self<ks::geometry::Frustum>(s);
    if (self == nullptr) return true;
    se::RootedObjectHandle array(se::Object::createArrayObject(self->planes.size()));
    if (!array) return false;
    se::Value element;
    for (uint32_t i = 0; i < self->planes.size(); ++i) {
        // The planes are separate objects held by pointer, so they go out through pointerToScript
        // and not, like the corners, as views into the frustum's storage.
        if (!kit::pointerToScript(self->planes[i].get(), &element)) {
            return kit::reportConversion(SOURCE_FILE, __LINE__,
                                         "js_ks_geometry_Frustum_planes_get");
        }
        array->setArrayElement(i, element);
    }
    s.rval().setObject(array.get());
    return true;
}

bool js_ks_geometry_Frustum_planes_set(se::State& s) {
    auto* self = kit::self<ks::geometry::Frustum>(s);
    if (self == nullptr) return true;
    se::Object* list = s.args()[0].toObject();
    if (list == nullptr) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, "js_ks_geometry_Frustum_planes_set");
    }
    se::Value element;
    for (uint32_t i = 0; i < self->planes.size(); ++i) {
        list->getArrayElement(i, &element);
        // Into the frustum's own plane: its script object stays the one scripts hold.
        if (self->planes[i]) ::sevalue_to_native(element, self->planes[i].get());
    }
    return true;
}

// script: ns.Frustum.createOrthographic(out: ns.Frustum or null, width: float, height: float, near:
// float, far: float, transform: jsb.Mat4) -- the static form
// script: ns.Frustum.createOrthographic(width: float, height: float, near: float, far: float,
// transform: jsb.Mat4)
bool js_ks_geometry_Frustum_createOrthographic(se::State& s) {
    const se::ValueVector& args = s.args();
    const size_t argc = args.size();
    float width = 0.0F;
    float height = 0.0F;
    float near = 0.0F;
    float far = 0.0F;
    ks::Mat4 transform;
    // The count alone picks the form. With 6 arguments the frustum to fill is the first one and
    // `this` is not looked up; with 5 it is `this`. Another count ends in the no-form report.
    if (argc == 6) {
        constexpr const char* NAME = "js_ks_geometry_Frustum_createOrthographic_static__SWIG_0";
        kit::PointerTo<ks::geometry::Frustum> out;
        if (!kit::convert(args[0], &out, s, SOURCE_FILE, __LINE__, NAME)) {
            return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
        }
        kit::convert(args[1], &width, s, SOURCE_FILE, __LINE__, NAME);
        kit::convert(args[2], &height, s, SOURCE_FILE, __LINE__, NAME);
        kit::convert(args[3], &near, s, SOURCE_FILE, __LINE__, NAME);
        kit::convert(args[4], &far, s, SOURCE_FILE, __LINE__, NAME);
        if (!kit::convert(args[5], &transform, s, SOURCE_FILE, __LINE__, NAME)) {
            return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
        }
        // Without an out frustum there is nothing to fill.
        if (out.value != nullptr) {
            ks::geometry::Frustum::createOrthographic(out.value, width, height, near, far,
                                                      transform);
        }
        return true;
    }
    if (argc == 5) {
        constexpr const char* NAME = "js_ks_geometry_Frustum_createOrthographic__SWIG_1";
        auto* self = kit::self<ks::geometry::Frustum>(s);
        if (self == nullptr) return true;
        kit::convert(args[0], &width, s, SOURCE_FILE, __LINE__, NAME);
        kit::convert(args[1], &height, s, SOURCE_FILE, __LINE__, NAME);
        kit::convert(args[2], &near, s, SOURCE_FILE, __LINE__, NAME);
        kit::convert(args[3], &far, s, SOURCE_FILE, __LINE__, NAME);
        if (!kit::convert(args[4], &transform, s, SOURCE_FILE, __LINE__, NAME)) {
            return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
        }
        self->createOrthographic(width, height, near, far, transform);
        return true;
    }
    return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
}

void createPerspective(ks::geometry::Frustum* out, float fov, float aspect, float near, float far,
                       const ks::Mat4& transform) {
    if (out != nullptr)
        ks::geometry::Frustum::createPerspective(out, fov, aspect, near, far, transform);
}

// ---- Sphere

// script: ns.Sphere.intersect(frustum: ns.Frustum) -> bool
// script: ns.Sphere.intersect(plane: ns.Plane) -> int32
bool js_ks_geometry_Sphere_intersect(se::State& s) {
    const size_t argc = s.args().size();
    if (argc != 1) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    auto* self = kit::self<ks::geometry::Sphere>(s);
    if (self == nullptr) return true;
    const se::Value& shape = s.args()[0];
    ks::geometry::Frustum frustum;
    // The frustum is tried first, so an argument that both conversions accept is answered as a
    // frustum.
    if (kit::convert(shape, &frustum, s, SOURCE_FILE, __LINE__,
                     "js_ks_geometry_Sphere_intersect__SWIG_0")) {
        // The frustum test's number is reduced to a Boolean, where a nonzero result reads as true;
        // the plane test below hands its number on unchanged.
        s.rval().setBoolean(self->intersect(frustum) != 0);
        return true;
    }
    ks::geometry::Plane plane;
    if (kit::convert(shape, &plane, s, SOURCE_FILE, __LINE__,
                     "js_ks_geometry_Sphere_intersect__SWIG_1")) {
        s.rval().setInt32(self->intersect(plane));
        return true;
    }
    return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
}

// ---- Spline

void detachKnotViews(const ks::geometry::Spline& spline) { kit::detachElementViews(spline._knots); }

// The order matters in each knot edit: the views are found through the knots as they are stored
// now. After the edit the storage may have moved or gone, and views left on it would read freed
// memory.
void setKnots(ks::geometry::Spline& spline, const std::vector<ks::Vec3>& knots) {
    detachKnotViews(spline);
    spline.setKnots(knots);
}

void clearKnots(ks::geometry::Spline& spline) {
    detachKnotViews(spline);
    spline.clearKnots();
}

// Even an append can move the earlier knots: when the storage is full, growing it puts them in a
// new block, so views of unchanged knots are cut off too.
void addKnot(ks::geometry::Spline& spline, const ks::Vec3& knot) {
    detachKnotViews(spline);
    spline.addKnot(knot);
}

void setModeAndKnots(ks::geometry::Spline& spline, ks::geometry::SplineMode mode,
                     const std::vector<ks::Vec3>& knots) {
    detachKnotViews(spline);
    spline.setModeAndKnots(mode, knots);
}

// With knots A, B and C, inserting at 1 moves B to slot 2; a view still bound to slot 1 would show
// the new knot in place of B.
void insertKnot(ks::geometry::Spline& spline, uint32_t index, const ks::Vec3& knot) {
    detachKnotViews(spline);
    spline.insertKnot(index, knot);
}

void removeKnot(ks::geometry::Spline& spline, uint32_t index) {
    // A refused index changes nothing, views included.
    if (index < spline.getKnotCount()) detachKnotViews(spline);
    // With 3 knots, index 3 skips the detaching but still gets here, where the spline refuses it;
    // index 2 detaches first. The test above has to keep the spline's own limit, or a removal
    // could leave live views behind.
    spline.removeKnot(index);
}

// script: ns.Spline.getKnot(index: uint32) -> jsb.Vec3 or undefined -- a view; past the knots
// undefined, with a warning
bool js_ks_geometry_Spline_getKnot(se::State& s) {
    const size_t argc = s.args().size();
    if (argc != 1) return kit::reportNoForm(SOURCE_FILE, __LINE__, argc);
    auto* self = kit::self<ks::geometry::Spline>(s);
    if (self == nullptr) return true;
    uint32_t index = 0;
    kit::convert(s.args()[0], &index, s, SOURCE_FILE, __LINE__,
                 "js_ks_geometry_Spline_getKnot__SWIG_0");
    // With 3 knots, index 2 is the last to get a view; index 3 would take an address past the
    // storage below. Returning true with no result set gives the script undefined and not an
    // exception.
    if (index >= self->getKnotCount()) {
        self->getKnot(index); // its warning names the index and the count
        return true;
    }
    if (!kit::viewToScript(&self->_knots[index], s, &s.rval())) {
        return kit::reportConversion(SOURCE_FILE, __LINE__,
                                     "js_ks_geometry_Spline_getKnot__SWIG_0");
    }
    return true;
}

// script: ns.Spline.copy(out: ns.Spline or null, from: ns.Spline) -> ns.Spline -- out itself
bool js_ks_geometry_Spline_copy_static(se::State& s) {
    constexpr const char* NAME = "js_ks_geometry_Spline_copy_static";
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    kit::PointerTo<ks::geometry::Spline> out;
    if (!kit::convert(s.args()[0], &out, s, SOURCE_FILE, __LINE__, NAME)) return false;
    // The source is read into a separate spline before out is touched. A failed conversion
    // therefore leaves out and its knot views as they were, and one spline passed as both
    // arguments is copied from that separate value.
    SplineValue from;
    if (!kit::convert(s.args()[1], &from, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (out.value == nullptr) return true;
    detachKnotViews(*out.value);
    ks::geometry::Spline::copy(out.value, from.value);
    // Hands back the very script object passed in, so `copy(a, b) === a`; with a null out no
    // result is set and the script gets undefined.
    s.rval() = s.args()[0];
    return true;
}

bool sevalue_to_native(const se::Value& from, SplineValue* to, se::Object* ctx) {
    // Forwards to the global converters with the inner spline as target, so the argument is read
    // over the default that SplineValue holds.
    return ::sevalue_to_native(from, &to->value, ctx);
}

} // namespace geometry_ext
