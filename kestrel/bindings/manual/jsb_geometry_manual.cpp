#include "kestrel/bindings/manual/jsb_geometry_manual.h"

#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Capsule.h"
#include "kestrel/foundation/geometry/Line.h"
#include "kestrel/foundation/geometry/Plane.h"
#include "kestrel/foundation/geometry/Ray.h"
#include "kestrel/foundation/geometry/Sphere.h"
#include "kestrel/foundation/geometry/Triangle.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace {

namespace geo = ks::geometry;

// One mapped field: its name, byte offset and byte size in the buffer scripts get.
struct NativeField {
    const char* name;
    int32_t offset;
    int32_t size;
};

// The offsets are an interface with the scripts: the field blocks must keep them.
static_assert(std::is_standard_layout_v<geo::LineFields> && offsetof(geo::LineFields, s) == 16 &&
              offsetof(geo::LineFields, e) == 28 && sizeof(geo::LineFields) == 40);
static_assert(std::is_standard_layout_v<geo::PlaneFields> && offsetof(geo::PlaneFields, n) == 16 &&
              offsetof(geo::PlaneFields, d) == 28 && sizeof(geo::PlaneFields) == 32);
static_assert(std::is_standard_layout_v<geo::RayFields> && offsetof(geo::RayFields, o) == 16 &&
              offsetof(geo::RayFields, d) == 28 && sizeof(geo::RayFields) == 40);
static_assert(std::is_standard_layout_v<geo::TriangleFields> &&
              offsetof(geo::TriangleFields, a) == 16 && offsetof(geo::TriangleFields, b) == 28 &&
              offsetof(geo::TriangleFields, c) == 40 && sizeof(geo::TriangleFields) == 56);
static_assert(std::is_standard_layout_v<geo::SphereFields> &&
              offsetof(geo::SphereFields, _radius) == 16 &&
              offsetof(geo::SphereFields, _center) == 20 && sizeof(geo::SphereFields) == 32);
static_assert(std::is_standard_layout_v<geo::AABBFields> &&
              offsetof(geo::AABBFields, center) == 16 &&
              offsetof(geo::AABBFields, halfExtents) == 28 &&
              offsetof(geo::AABBFields, valid) == 40 && sizeof(geo::AABBFields) == 48);
static_assert(
    std::is_standard_layout_v<geo::CapsuleFields> && offsetof(geo::CapsuleFields, radius) == 16 &&
    offsetof(geo::CapsuleFields, halfHeight) == 20 && offsetof(geo::CapsuleFields, axis) == 24 &&
    offsetof(geo::CapsuleFields, center) == 28 && offsetof(geo::CapsuleFields, rotation) == 40 &&
    offsetof(geo::CapsuleFields, ellipseCenter0) == 56 &&
    offsetof(geo::CapsuleFields, ellipseCenter1) == 68 && sizeof(geo::CapsuleFields) == 80);

// "underlyingData": a new ArrayBuffer over the shape's field block (never its header). The
// buffer keeps the shape's script object, and so the shape, alive while it lives, and is
// detached when that object loses the shape.
template <typename Shape, typename Fields>
bool underlyingData(se::State& s) {
    auto* self = kit::self<Shape>(s);
    if (self == nullptr) return false;
    Fields* block = self;
    se::Object* buffer = se::createNativeMemoryView(s.thisObject(), block, sizeof(Fields));
    if (buffer == nullptr) return false;
    s.rval().setObject(buffer);
    buffer->decRef();
    return true;
}

// "__nativeFields__" of one class: {name: {fieldName, fieldOffset, fieldSize}} in order.
bool fieldTable(std::initializer_list<NativeField> fields, se::Value* to) {
    se::RootedObjectHandle table(se::Object::createPlainObject());
    if (!table) return false;
    for (const NativeField& field : fields) {
        se::Value entry;
        jsb_detail::toPlainObject({{"fieldName", se::Value(field.name)},
                                   {"fieldOffset", se::Value(field.offset)},
                                   {"fieldSize", se::Value(field.size)}},
                                  &entry);
        table->setProperty(field.name, entry);
    }
    to->setObject(table.get());
    return true;
}

// Sets the field table on the class's constructor.
template <typename Shape>
void mapFields(const char* scriptName, std::initializer_list<NativeField> fields) {
    se::Class* cls = se::ClassTypeRegistry::find<Shape>();
    se::Object* proto = cls ? cls->getProto() : nullptr;
    if (proto == nullptr) {
        SE_REPORT_LINE("jsb_geometry_manual: no class %s to map fields on", scriptName);
        return;
    }
    se::Value constructor;
    se::Value table;
    if (proto->getProperty("constructor", &constructor) && constructor.isObject() &&
        fieldTable(fields, &table)) {
        constructor.toObject()->setProperty("__nativeFields__", table);
    }
}

} // namespace

// The shapes' hand-written members that the rows of jsb_geometry_auto.toml name; the generated
// register_all_geometry_manual installs them.
namespace geometry_manual {

// script: ns.Line.underlyingData() -> ArrayBuffer -- the line's fields, at the offsets of
// ns.Line.__nativeFields__
bool js_ks_geometry_Line_underlyingData(se::State& s) {
    return underlyingData<geo::Line, geo::LineFields>(s);
}
// script: ns.Plane.underlyingData() -> ArrayBuffer -- the plane's fields, at the offsets of
// ns.Plane.__nativeFields__
bool js_ks_geometry_Plane_underlyingData(se::State& s) {
    return underlyingData<geo::Plane, geo::PlaneFields>(s);
}
// script: ns.Ray.underlyingData() -> ArrayBuffer -- the ray's fields, at the offsets of
// ns.Ray.__nativeFields__
bool js_ks_geometry_Ray_underlyingData(se::State& s) {
    return underlyingData<geo::Ray, geo::RayFields>(s);
}
// script: ns.Triangle.underlyingData() -> ArrayBuffer -- the triangle's fields, at the offsets
// of ns.Triangle.__nativeFields__
bool js_ks_geometry_Triangle_underlyingData(se::State& s) {
    return underlyingData<geo::Triangle, geo::TriangleFields>(s);
}
// script: ns.Sphere.underlyingData() -> ArrayBuffer -- the sphere's fields, at the offsets of
// ns.Sphere.__nativeFields__
bool js_ks_geometry_Sphere_underlyingData(se::State& s) {
    return underlyingData<geo::Sphere, geo::SphereFields>(s);
}
// script: ns.AABB.underlyingData() -> ArrayBuffer -- the box's fields, at the offsets of
// ns.AABB.__nativeFields__
bool js_ks_geometry_AABB_underlyingData(se::State& s) {
    return underlyingData<geo::AABB, geo::AABBFields>(s);
}
// script: ns.Capsule.underlyingData() -> ArrayBuffer -- the capsule's fields, at the offsets of
// ns.Capsule.__nativeFields__
bool js_ks_geometry_Capsule_underlyingData(se::State& s) {
    return underlyingData<geo::Capsule, geo::CapsuleFields>(s);
}

// Run first by register_all_geometry_manual: each mapped class's field table, a value on its
// constructor.
bool setUp(se::Object* global) {
    se::Value ns;
    jsb_get_or_create_namespace(global, "ns", &ns);
    mapFields<geo::Line>("Line", {{"s", 16, 12}, {"e", 28, 12}});
    mapFields<geo::Plane>("Plane", {{"n", 16, 12}, {"d", 28, 4}});
    mapFields<geo::Ray>("Ray", {{"o", 16, 12}, {"d", 28, 12}});
    mapFields<geo::Triangle>("Triangle", {{"a", 16, 12}, {"b", 28, 12}, {"c", 40, 12}});
    mapFields<geo::Sphere>("Sphere", {{"_center", 20, 12}, {"_radius", 16, 4}});
    mapFields<geo::AABB>("AABB", {{"center", 16, 12}, {"halfExtents", 28, 12}});
    mapFields<geo::Capsule>("Capsule", {{"radius", 16, 4},
                                        {"halfHeight", 20, 4},
                                        {"axis", 24, 4},
                                        {"center", 28, 12},
                                        {"rotation", 40, 16},
                                        {"ellipseCenter0", 56, 12},
                                        {"ellipseCenter1", 68, 12}});
    se::ScriptEngine::getInstance()->clearException();
    return true;
}

} // namespace geometry_manual
