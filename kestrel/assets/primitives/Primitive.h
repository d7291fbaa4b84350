#pragma once

#include "kestrel/foundation/math/MathBase.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace ks {

struct CustomAttribute {
    gfx::Attribute attr;
    std::vector<float> values;
};

// A CPU-side shape: vertex streams and indices that the mesh utilities turn into a mesh.
struct IGeometry {
    std::vector<float> positions;
    std::optional<std::vector<float>> normals;
    std::optional<std::vector<float>> uvs;
    std::optional<std::vector<float>> tangents;
    std::optional<std::vector<float>> colors;
    std::optional<std::vector<gfx::Attribute>> attributes;
    std::optional<std::vector<CustomAttribute>> customAttributes;
    std::optional<float> boundingRadius;
    std::optional<Vec3> minPos;
    std::optional<Vec3> maxPos;
    std::optional<std::vector<uint32_t>> indices;
    std::optional<gfx::PrimitiveMode> primitiveMode;
    std::optional<bool> doubleSided;
};

inline constexpr float TWO_PI = 6.2831855F;

struct IGeometryOptions {
    bool includeNormal{true};
    bool includeUV{true};
};

struct IBoxOptions : IGeometryOptions {
    std::optional<float> width;
    std::optional<float> height;
    std::optional<float> length;
    std::optional<uint32_t> widthSegments;
    std::optional<uint32_t> heightSegments;
    std::optional<uint32_t> lengthSegments;
};

struct IPlaneOptions : IGeometryOptions {
    float width{10.0F};
    float length{10.0F};
    uint32_t widthSegments{10};
    uint32_t lengthSegments{10};
};

struct ISphereOptions : IGeometryOptions {
    uint32_t segments{32};
};

// No generator takes it; it keeps its place in PrimitiveGeometryOptions.
struct ICircleOptions : IGeometryOptions {
    uint32_t segments{64};
};

struct ICylinderOptions : IGeometryOptions {
    uint32_t radialSegments{32};
    uint32_t heightSegments{1};
    bool capped{true};
    float arc{TWO_PI};
};

struct ICapsuleOptions {
    uint32_t sides{32};
    uint32_t heightSegments{32};
    float arc{TWO_PI};
};

struct ITorusOptions {
    uint32_t radialSegments{32};
    uint32_t tubularSegments{32};
    float arc{TWO_PI};
};

// The cylinder (index 4) and the cone (index 5) share a record type; pick them by index.
using PrimitiveGeometryOptions =
    std::variant<IGeometryOptions, IBoxOptions, ICapsuleOptions, ICircleOptions, ICylinderOptions,
                 ICylinderOptions, IPlaneOptions, ISphereOptions, ITorusOptions>;

enum class PrimitiveType : uint32_t {
    BOX = 0,
    SPHERE = 1,
    CYLINDER = 2,
    CONE = 3,
    CAPSULE = 4,
    TORUS = 5,
    PLANE = 6,
    QUAD = 7,
};

// The shape's generator with its default arguments. Options of another shape are refused with a
// log line and the shape is built with its defaults; a number past 7 builds the default box.
IGeometry createGeometry(PrimitiveType type,
                         const std::optional<PrimitiveGeometryOptions>& options = std::nullopt);

IGeometry box(const std::optional<IBoxOptions>& options = std::nullopt);
IGeometry plane(const std::optional<IPlaneOptions>& options = std::nullopt);
IGeometry quad(const std::optional<IGeometryOptions>& options = std::nullopt);
IGeometry sphere(float radius = 0.5F, const std::optional<ISphereOptions>& options = std::nullopt);
IGeometry cylinder(float radiusTop = 0.5F, float radiusBottom = 0.5F, float height = 2.0F,
                   const std::optional<ICylinderOptions>& options = std::nullopt);
IGeometry cone(float radius = 0.5F, float height = 1.0F,
               const std::optional<ICylinderOptions>& options = std::nullopt);
IGeometry capsule(float radiusTop = 0.5F, float radiusBottom = 0.5F, float height = 2.0F,
                  const std::optional<ICapsuleOptions>& options = std::nullopt);
IGeometry torus(float radius = 0.4F, float tube = 0.1F,
                const std::optional<ITorusOptions>& options = std::nullopt);

} // namespace ks
