/*
 * Builds a sphere centred on the origin as a grid of latitude rows from the bottom pole to the
 * top, with the same segment count both ways. The default 32 segments give 33 x 33 = 1089 vertices
 * and 6144 indices.
 */
#include "kestrel/assets/primitives/Primitive.h"
#include "kestrel/assets/primitives/detail/Grid.h"

#include <algorithm>
#include <cmath>

namespace ks {

IGeometry sphere(float radius, const std::optional<ISphereOptions>& options) {
    const ISphereOptions opts = options.value_or(ISphereOptions{});
    const uint32_t n = std::max(opts.segments, 1U); // zero segments would divide by zero
    const float fn = static_cast<float>(n);

    IGeometry geometry;
    std::vector<float> normals;
    std::vector<float> uvs;
    for (uint32_t i = 0; i <= n; ++i) {
        const float theta = PI * static_cast<float>(i) / fn;
        const float sinTheta = std::sin(theta);
        const float cosTheta = std::cos(theta);
        for (uint32_t j = 0; j <= n; ++j) {
            // The first and last columns share positions but have u = 0 and u = 1, so the texture
            // does not run backwards over the seam.
            const float phi = PI * 2.0F * static_cast<float>(j) / fn - PI / 2.0F;
            // A unit direction: it serves as the normal, and scaled by the radius as the position.
            const float x = sinTheta * std::sin(phi);
            const float y = -cosTheta;
            const float z = sinTheta * std::cos(phi);
            geometry.positions.insert(geometry.positions.end(),
                                      {radius * x, radius * y, radius * z});
            normals.insert(normals.end(), {x, y, z});
            uvs.insert(uvs.end(), {static_cast<float>(j) / fn, static_cast<float>(i) / fn});
        }
    }
    std::vector<uint32_t> indices;
    // Relies on rows going upwards and columns by growing phi; swapping either turns the triangles
    // inwards.
    detail::appendGridTriangles(indices, 0, n, n);
    geometry.normals = std::move(normals);
    geometry.uvs = std::move(uvs);
    geometry.indices = std::move(indices);
    geometry.boundingRadius = radius;
    geometry.minPos = Vec3(-radius, -radius, -radius);
    geometry.maxPos = Vec3(radius, radius, radius);
    return geometry;
}

} // namespace ks
