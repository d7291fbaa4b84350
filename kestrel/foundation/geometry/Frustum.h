#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/Plane.h"
#include "kestrel/foundation/geometry/ShapeBase.h"
#include "kestrel/foundation/math/Vec3.h"

#include <array>

namespace ks {
struct Mat4;
} // namespace ks

namespace ks::geometry {

// A camera volume: eight corners and six inward-facing planes. It owns its planes; copies get
// planes of their own.
class Frustum final : public ShapeBase {
public:
    Frustum();
    Frustum(const Frustum& other);
    // Copies corners and each plane's n and d; the planes themselves are kept.
    Frustum& operator=(const Frustum& other);
    ~Frustum() override;

    // Corners 0-3 at z = -near, 4-7 at z = -far (camera space), placed by transform.
    static void createOrthographic(Frustum* out, float width, float height, float near, float far,
                                   const Mat4& transform);
    void createOrthographic(float width, float height, float near, float far,
                            const Mat4& transform);
    // fov in radians.
    static void createPerspective(Frustum* out, float fov, float aspect, float near, float far,
                                  const Mat4& transform);
    // createPerspective on this frustum, for the slice [near, far] (the camera code's order).
    void split(float near, float far, float aspect, float fov, const Mat4& transform);

    // Planes from a view-projection matrix, corners from its inverse; the matrix maps depth to
    // clipSpaceMinZ..1 (-1 for the usual cube, 0 for a device whose clip space starts at 0).
    void update(const Mat4& m, const Mat4& inverse, float clipSpaceMinZ = -1.0F);
    // Moves the corners by m and rebuilds the planes from them.
    void transform(const Mat4& m);

    std::array<Vec3, 8> vertices;
    std::array<IntrusivePtr<Plane>, 6> planes;

private:
    void updatePlanes();
};

} // namespace ks::geometry
