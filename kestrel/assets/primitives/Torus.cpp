/*
 * Builds a ring around the y axis, centred on the origin, as a grid: rows go round the tube's
 * cross-section and columns go along the ring. An arc below a full turn leaves the two ends of the
 * tube open.
 */
#include "kestrel/assets/primitives/Primitive.h"
#include "kestrel/assets/primitives/detail/Grid.h"

#include <algorithm>
#include <cmath>

namespace ks {

IGeometry torus(float radius, float tube, const std::optional<ITorusOptions>& options) {
    const ITorusOptions opts = options.value_or(ITorusOptions{});
    // Zero segment counts would divide by zero.
    const uint32_t rs = std::max(opts.radialSegments, 1U);
    const uint32_t ts = std::max(opts.tubularSegments, 1U);

    IGeometry geometry;
    std::vector<float> normals;
    std::vector<float> uvs;
    for (uint32_t i = 0; i <= rs; ++i) {
        // The last row repeats the first with v = 1, which closes the tube without sharing texture
        // coordinates.
        const float theta = TWO_PI * static_cast<float>(i) / static_cast<float>(rs);
        const float sinTheta = std::sin(theta);
        const float cosTheta = std::cos(theta);
        for (uint32_t j = 0; j <= ts; ++j) {
            const float phi = opts.arc * static_cast<float>(j) / static_cast<float>(ts);
            const float sinPhi = std::sin(phi);
            const float cosPhi = std::cos(phi);
            // Distance of this row from the y axis: for the defaults 0.5 on the outside and 0.3 on
            // the inside.
            const float ring = radius + tube * cosTheta;
            geometry.positions.insert(geometry.positions.end(),
                                      {sinPhi * ring, tube * sinTheta, cosPhi * ring});
            // Points away from the centre of the tube, so the ring radius has no part in it.
            normals.insert(normals.end(), {sinPhi * cosTheta, sinTheta, cosPhi * cosTheta});
            uvs.insert(uvs.end(), {static_cast<float>(j) / static_cast<float>(ts),
                                   static_cast<float>(i) / static_cast<float>(rs)});
        }
    }
    std::vector<uint32_t> indices;
    detail::appendGridTriangles(indices, 0, rs, ts);
    geometry.normals = std::move(normals);
    geometry.uvs = std::move(uvs);
    geometry.indices = std::move(indices);
    geometry.boundingRadius = radius + tube;
    // Covers the full ring whatever the arc is.
    geometry.minPos = Vec3(-radius - tube, -tube, -radius - tube);
    geometry.maxPos = Vec3(radius + tube, tube, radius + tube);
    return geometry;
}

} // namespace ks
