/*
 * Keeps a frustum as eight corners and six planes, filled in one of two ways. The create functions
 * place corners in camera space, transform them and derive the planes from them; update() reads
 * the planes from a matrix and gets the corners through its inverse. Both use the plane order
 * left, right, bottom, top, near, far.
 */
#include "kestrel/foundation/geometry/Frustum.h"

#include "kestrel/foundation/math/Mat4.h"

#include <cmath>

namespace ks::geometry {

namespace {

// Vertex triples (a, b, c) whose plane faces into the volume, in plane order.
constexpr size_t PLANE_VERTICES[6][3] = {
    {1, 6, 5}, {3, 4, 7}, {6, 3, 7}, {0, 5, 4}, {2, 0, 3}, {7, 5, 6},
};

// Clip-cube corners, z = +1 face first.
constexpr std::array<Vec3, 8> NDC_CORNERS = {
    Vec3(1.0F, 1.0F, 1.0F),    Vec3(-1.0F, 1.0F, 1.0F),  Vec3(-1.0F, -1.0F, 1.0F),
    Vec3(1.0F, -1.0F, 1.0F),   Vec3(1.0F, 1.0F, -1.0F),  Vec3(-1.0F, 1.0F, -1.0F),
    Vec3(-1.0F, -1.0F, -1.0F), Vec3(1.0F, -1.0F, -1.0F),
};

// Camera-space corners before the transform.
void setCorners(Frustum* out, float hw, float hh, float fw, float fh, float near, float far) {
    // The camera looks down -z, hence the negated distances. PLANE_VERTICES indexes this order:
    // near corners 0 to 3, far corners 4 to 7.
    auto& v = out->vertices;
    v[0].set(hw, hh, -near);
    v[1].set(-hw, hh, -near);
    v[2].set(-hw, -hh, -near);
    v[3].set(hw, -hh, -near);
    v[4].set(fw, fh, -far);
    v[5].set(-fw, fh, -far);
    v[6].set(-fw, -fh, -far);
    v[7].set(fw, -fh, -far);
}

} // namespace

Frustum::Frustum() : ShapeBase(SHAPE_FRUSTUM) {
    for (auto& plane : planes) plane = new Plane();
}

// Allocates planes of its own first, because the assignment writes through the plane pointers.
Frustum::Frustum(const Frustum& other) : ShapeBase(other) {
    for (auto& plane : planes) plane = new Plane();
    *this = other;
}

Frustum& Frustum::operator=(const Frustum& other) {
    if (this == &other) return *this;
    vertices = other.vertices;
    // Copies the plane values, not the pointers, so a later update of one frustum leaves the other
    // unchanged.
    for (size_t i = 0; i < planes.size(); ++i) *planes[i] = *other.planes[i];
    return *this;
}

Frustum::~Frustum() = default;

void Frustum::createOrthographic(Frustum* out, float width, float height, float near, float far,
                                 const Mat4& transform) {
    const float hw = width * 0.5F;
    const float hh = height * 0.5F;
    setCorners(out, hw, hh, hw, hh, near, far);
    for (Vec3& v : out->vertices) v.transformMat4(v, transform);
    out->updatePlanes();
}

void Frustum::createOrthographic(float width, float height, float near, float far,
                                 const Mat4& transform) {
    createOrthographic(this, width, height, near, far, transform);
}

void Frustum::createPerspective(Frustum* out, float fov, float aspect, float near, float far,
                                const Mat4& transform) {
    // Half the height at distance 1, with fov the full vertical angle in radians. For a right
    // angle, aspect 2, near 1 and far 10, t is 1 and the half sizes are 2 by 1 and 20 by 10.
    const float t = std::tan(fov * 0.5F);
    setCorners(out, t * aspect * near, t * near, t * aspect * far, t * far, near, far);
    for (Vec3& v : out->vertices) v.transformMat4(v, transform);
    out->updatePlanes();
}

void Frustum::split(float near, float far, float aspect, float fov, const Mat4& transform) {
    createPerspective(this, fov, aspect, near, far, transform);
}

void Frustum::update(const Mat4& mat, const Mat4& inverse, float clipSpaceMinZ) {
    const float* m = mat.m;
    // Row 3 plus or minus rows 0, 1, 2 of the view-projection matrix; the near plane is
    // z >= minZ * w, row 2 minus minZ times row 3, for the device's depth range.
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const float sign = side == 0 ? 1.0F : -1.0F;
            // A minimum of -1 gives w = 1, the plain sum of rows 3 and 2; a minimum of 0 drops row
            // 3 and leaves row 2 alone.
            const float w = axis == 2 && side == 0 ? -clipSpaceMinZ : 1.0F;
            Plane& plane = *planes[static_cast<size_t>(axis * 2 + side)];
            plane.n.set(w * m[3] + sign * m[axis], w * m[7] + sign * m[4 + axis],
                        w * m[11] + sign * m[8 + axis]);
            // Negated because a point p lies on the plane when dot(n, p) equals d.
            plane.d = -(w * m[15] + sign * m[12 + axis]);
            const float len = plane.n.length();
            // Normal and d are divided by the same length, so the plane stays where it is and
            // distances to it come out in world units.
            plane.n.set(plane.n.x / len, plane.n.y / len, plane.n.z / len);
            plane.d /= len;
        }
    }
    for (size_t i = 0; i < vertices.size(); ++i) {
        Vec3 corner = NDC_CORNERS[i];
        // The table's -1 face stands for the near limit, which is moved to the device's own
        // minimum depth before unprojecting.
        if (corner.z < 0.0F) corner.z = clipSpaceMinZ;
        Vec3::transformMat4(corner, inverse, vertices[i]);
    }
}

// Planes are rebuilt from the moved corners, so their previous values play no part.
void Frustum::transform(const Mat4& m) {
    for (Vec3& v : vertices) v.transformMat4(v, m);
    updatePlanes();
}

void Frustum::updatePlanes() {
    for (size_t i = 0; i < planes.size(); ++i) {
        const size_t* tri = PLANE_VERTICES[i];
        Plane::fromPoints(planes[i].get(), vertices[tri[0]], vertices[tri[1]], vertices[tri[2]]);
    }
}

} // namespace ks::geometry
