#include "kestrel/assets/primitives/Primitive.h"

#include "kestrel/foundation/Log.h"

namespace ks {

namespace {

// The record the shape wants, or nothing (with a log line) when the variant holds another one.
template <size_t INDEX>
std::optional<std::variant_alternative_t<INDEX, PrimitiveGeometryOptions>> optionsAt(
    const std::optional<PrimitiveGeometryOptions>& options, const char* shape) {
    if (!options) return std::nullopt;
    if (options->index() == INDEX) return std::get<INDEX>(*options);
    KS_LOG_ERROR_POS(
        "createGeometry: the options (alternative %zu) are not those of the %s; "
        "its defaults are used",
        options->index(), shape);
    return std::nullopt;
}

// The cylinder and the cone share one record type: either of its two places serves both.
std::optional<ICylinderOptions> cylinderOptions(
    const std::optional<PrimitiveGeometryOptions>& options, const char* shape) {
    if (options && options->index() == 5) return std::get<5>(*options);
    return optionsAt<4>(options, shape);
}

} // namespace

IGeometry createGeometry(PrimitiveType type,
                         const std::optional<PrimitiveGeometryOptions>& options) {
    switch (type) {
    case PrimitiveType::SPHERE: return sphere(0.5F, optionsAt<7>(options, "sphere"));
    case PrimitiveType::CYLINDER:
        return cylinder(0.5F, 0.5F, 2.0F, cylinderOptions(options, "cylinder"));
    case PrimitiveType::CONE: return cone(0.5F, 1.0F, cylinderOptions(options, "cone"));
    case PrimitiveType::CAPSULE: return capsule(0.5F, 0.5F, 2.0F, optionsAt<2>(options, "capsule"));
    case PrimitiveType::TORUS: return torus(0.4F, 0.1F, optionsAt<8>(options, "torus"));
    case PrimitiveType::PLANE: return plane(optionsAt<6>(options, "plane"));
    case PrimitiveType::QUAD: return quad(optionsAt<0>(options, "quad"));
    case PrimitiveType::BOX: return box(optionsAt<1>(options, "box"));
    }
    return box(); // an unknown shape number: the default box, options ignored
}

} // namespace ks
