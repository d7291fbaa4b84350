/*
 * Builds an upright capsule centred on the origin from three stacked grids: bottom cap, torso and
 * top cap. The height segments are shared out by the part of the height that each section takes.
 * Each section notes its first vertex, emits rows from bottom to top, then has its triangles
 * appended from that vertex. Sections repeat the row where they meet, so each can keep its own
 * normals and texture rows.
 */
#include "kestrel/assets/primitives/Primitive.h"
#include "kestrel/assets/primitives/detail/Grid.h"

#include <algorithm>
#include <cmath>

namespace ks {

IGeometry capsule(float radiusTop, float radiusBottom, float height,
                  const std::optional<ICapsuleOptions>& options) {
    const ICapsuleOptions opts = options.value_or(ICapsuleOptions{});
    // Zero counts would divide by zero in the ring angles and texture rows.
    const uint32_t sides = std::max(opts.sides, 1U);
    const uint32_t heightSegments = std::max(opts.heightSegments, 1U);
    const float arc = opts.arc;
    const float fs = static_cast<float>(sides);
    const float fh = static_cast<float>(heightSegments);

    const float half = height / 2.0F;
    // What the two radii leave of the height for the straight part; it turns negative when they
    // add up to more than the height.
    const float torso = height - radiusTop - radiusBottom;
    // With the default radii 0.5 and 0.5, height 2 and 32 segments, the shares are 0.25, 0.5 and
    // 0.25, which give 8, 16 and 8 rows.
    const float pb = height != 0.0F ? radiusBottom / height : 0.0F;
    const float pt = height != 0.0F ? torso / height : 0.0F;
    const float pa = height != 0.0F ? radiusTop / height : 0.0F;
    // A section whose ring count comes out 0 (a zero radius or torso) still gets one ring step.
    const auto rings = [&](float proportion) {
        // Compared as a float before the cast: a negative torso gives a negative count, and
        // converting that to unsigned would be undefined.
        const float count = std::floor(proportion * fh);
        return count >= 1.0F ? static_cast<uint32_t>(count) : 1U;
    };
    const uint32_t bottomRings = rings(pb);
    const uint32_t torsoRows = rings(pt);
    const uint32_t topRings = rings(pa);
    // Centre heights of the bottom and top cap spheres, also the ends of the torso: -0.5 and 0.5
    // for the defaults.
    const float yb = radiusBottom - half;
    const float ya = torso + radiusBottom - half;

    IGeometry geometry;
    std::vector<float>& positions = geometry.positions;
    // These streams are optional in IGeometry, so they are filled here and moved in at the end.
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<uint32_t> indices;
    auto emit = [&](float px, float py, float pz, float nx, float ny, float nz, float u, float v) {
        positions.insert(positions.end(), {px, py, pz});
        normals.insert(normals.end(), {nx, ny, nz});
        uvs.insert(uvs.end(), {u, v});
    };
    auto vertexCount = [&] { return static_cast<uint32_t>(positions.size() / 3); };

    uint32_t base = vertexCount();
    for (uint32_t r = 0; r <= bottomRings; ++r) {
        // Runs from 0 at the bottom pole to a quarter turn at the torso; the row at the pole is
        // sides + 1 vertices in one place.
        const float theta = (PI * static_cast<float>(r) / static_cast<float>(bottomRings)) * 0.5F;
        const float sinTheta = std::sin(theta);
        const float cosTheta = std::cos(theta);
        const float y = yb - radiusBottom * cosTheta;
        for (uint32_t i = 0; i <= sides; ++i) {
            // Starts a quarter turn back, on the -x side. The last column repeats the first
            // position with u = 1, so the texture can close.
            const float phi = TWO_PI * static_cast<float>(i) / fs - PI / 2.0F;
            const float sinPhi = std::sin(phi);
            const float cosPhi = std::cos(phi);
            emit(radiusBottom * sinTheta * sinPhi, y, radiusBottom * sinTheta * cosPhi,
                 sinTheta * sinPhi, -cosTheta, sinTheta * cosPhi, static_cast<float>(i) / fs,
                 static_cast<float>(r) / fh);
        }
    }
    detail::appendGridTriangles(indices, base, bottomRings, sides);

    base = vertexCount();
    // A torso of no height has a flat side: no slope, and no division by its height.
    const float slope = torso != 0.0F ? (radiusBottom - radiusTop) / torso : 0.0F;
    for (uint32_t y = 0; y <= torsoRows; ++y) {
        const float t = static_cast<float>(y) / static_cast<float>(torsoRows);
        const float radius = radiusBottom + t * (radiusTop - radiusBottom);
        const float yt = yb + t * torso;
        const float v = pb + t * pt;
        for (uint32_t x = 0; x <= sides; ++x) {
            const float u = static_cast<float>(x) / fs;
            // For the default arc this starts at -PI / 2 like the caps' phi, so the columns of the
            // three sections line up.
            const float theta = arc * u - arc / 4.0F;
            const float sinTheta = std::sin(theta);
            const float cosTheta = std::cos(theta);
            Vec3 normal(sinTheta, slope, cosTheta);
            normal.normalize();
            emit(radius * sinTheta, yt, radius * cosTheta, normal.x, normal.y, normal.z, u, v);
        }
    }
    detail::appendGridTriangles(indices, base, torsoRows, sides);

    base = vertexCount();
    for (uint32_t r = 0; r <= topRings; ++r) {
        // Carries on from a quarter turn to PI, so -cosTheta rises from 0 to 1 and the rows still
        // go upwards, as the winding needs.
        const float theta =
            PI / 2.0F + (PI * static_cast<float>(r) / static_cast<float>(topRings)) * 0.5F;
        const float sinTheta = std::sin(theta);
        const float cosTheta = std::cos(theta);
        const float y = ya - radiusTop * cosTheta;
        for (uint32_t i = 0; i <= sides; ++i) {
            const float phi = PI * 2.0F * static_cast<float>(i) / fs - PI / 2.0F;
            const float sinPhi = std::sin(phi);
            const float cosPhi = std::cos(phi);
            emit(radiusTop * sinTheta * sinPhi, y, radiusTop * sinTheta * cosPhi, sinTheta * sinPhi,
                 -cosTheta, sinTheta * cosPhi, static_cast<float>(i) / fs,
                 (1.0F - pa) + static_cast<float>(r) / fh);
        }
    }
    detail::appendGridTriangles(indices, base, topRings, sides);

    geometry.normals = std::move(normals);
    geometry.uvs = std::move(uvs);
    geometry.indices = std::move(indices);
    const float m = std::max(radiusTop, radiusBottom);
    // The distance to the poles, which are the farthest points as long as neither radius is larger
    // than half the height.
    geometry.boundingRadius = half;
    geometry.minPos = Vec3(-m, -half, -m);
    geometry.maxPos = Vec3(m, half, m);
    return geometry;
}

} // namespace ks
