/*
 * Builds an upright cylinder or cone centred on the origin: a side grid from bottom to top, then a
 * flat disc for each end that has a radius. Vertex and index totals are worked out first and the
 * vectors sized to them; emit and triangle then write through running counters. The totals and the
 * later writes must therefore agree exactly. A cone is the same shape with a top radius of 0.
 */
#include "kestrel/assets/primitives/Primitive.h"

#include <algorithm>
#include <cmath>

namespace ks {

IGeometry cylinder(float radiusTop, float radiusBottom, float height,
                   const std::optional<ICylinderOptions>& options) {
    const ICylinderOptions opts = options.value_or(ICylinderOptions{});
    // Zero segment counts would divide by zero.
    const uint32_t l = std::max(opts.radialSegments, 1U);
    const uint32_t hs = std::max(opts.heightSegments, 1U);
    const float arc = opts.arc;
    const float half = height / 2.0F;
    // Must count the same ends as the buildCap calls below, since the buffers are sized from it.
    const uint32_t caps = (radiusTop > 0.0F ? 1U : 0U) + (radiusBottom > 0.0F ? 1U : 0U);

    // The side takes (l + 1) x (hs + 1) vertices and a cap 2l + 1: l centres and l + 1 rim points.
    // The defaults give 66 + 2 x 65 = 196 vertices and 192 + 192 = 384 indices.
    size_t vertexCount = static_cast<size_t>(l + 1) * (hs + 1);
    size_t indexCount = static_cast<size_t>(6) * l * hs;
    if (opts.capped) {
        vertexCount += static_cast<size_t>(caps) * (2 * l + 1);
        indexCount += static_cast<size_t>(3) * l * caps;
    }
    std::vector<float> positions(vertexCount * 3);
    std::vector<float> normals(vertexCount * 3);
    std::vector<float> uvs(vertexCount * 2);
    std::vector<uint32_t> indices(indexCount);
    uint32_t vertex = 0;
    size_t index = 0;
    // Writes by index without a bounds check; a new emit call needs its vertex added to
    // vertexCount first.
    auto emit = [&](const Vec3& p, const Vec3& n, float u, float v) {
        positions[vertex * 3] = p.x;
        positions[vertex * 3 + 1] = p.y;
        positions[vertex * 3 + 2] = p.z;
        normals[vertex * 3] = n.x;
        normals[vertex * 3 + 1] = n.y;
        normals[vertex * 3 + 2] = n.z;
        uvs[vertex * 2] = u;
        uvs[vertex * 2 + 1] = v;
        ++vertex;
    };
    auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
        indices[index++] = a;
        indices[index++] = b;
        indices[index++] = c;
    };

    const float diff = radiusTop - radiusBottom;
    const float sign = diff > 0.0F ? 1.0F : (diff < 0.0F ? -1.0F : 0.0F);
    // A flat cylinder has no side slope (and no division by its height).
    const float slope = height != 0.0F ? -diff * diff / height * sign : 0.0F;

    for (uint32_t i = 0; i <= hs; ++i) {
        const float v = static_cast<float>(i) / static_cast<float>(hs);
        const float radius = radiusBottom + v * diff;
        for (uint32_t j = 0; j <= l; ++j) {
            const float u = static_cast<float>(j) / static_cast<float>(l);
            const float theta = arc * u;
            const float sinTheta = std::sin(theta);
            const float cosTheta = std::cos(theta);
            Vec3 normal(sinTheta, slope, cosTheta);
            normal.normalize();
            emit({radius * sinTheta, v * height - half, radius * cosTheta}, normal,
                 std::fmod((1.0F - u) * 2.0F, 1.0F), v);
        }
    }
    for (uint32_t i = 0; i < hs; ++i) {
        for (uint32_t j = 0; j < l; ++j) {
            // With l = 32 the first cell is a = 0, d = 1, b = 33, c = 34, giving (0, 1, 33) and
            // (1, 34, 33), counter-clockwise seen from outside.
            const uint32_t a = i * (l + 1) + j;
            const uint32_t d = a + 1;
            const uint32_t b = a + l + 1;
            const uint32_t c = b + 1;
            triangle(a, d, b);
            triangle(d, c, b);
        }
    }

    auto buildCap = [&](float radius, bool top) {
        const float s = top ? 1.0F : -1.0F;
        const uint32_t centreBase = vertex;
        // One copy of the centre per triangle, so triangle k uses centreBase + k.
        for (uint32_t k = 0; k < l; ++k) emit({0.0F, s * half, 0.0F}, {0.0F, s, 0.0F}, 0.5F, 0.5F);
        const uint32_t rimBase = vertex;
        for (uint32_t k = 0; k <= l; ++k) {
            const float theta = static_cast<float>(k) / static_cast<float>(l) * arc;
            const float sinTheta = std::sin(theta);
            const float cosTheta = std::cos(theta);
            // The sign in u mirrors the bottom disc against the top one, because it is looked at
            // from below.
            emit({radius * sinTheta, s * half, radius * cosTheta}, {0.0F, s, 0.0F},
                 0.5F - 0.5F * s * sinTheta, 0.5F + 0.5F * cosTheta);
        }
        for (uint32_t k = 0; k < l; ++k) {
            // The two orders wind opposite ways, so that the top faces up and the bottom faces
            // down.
            if (top) {
                triangle(rimBase + k + 1, centreBase + k, rimBase + k);
            } else {
                triangle(centreBase + k, rimBase + k + 1, rimBase + k);
            }
        }
    };
    if (opts.capped) {
        // An end without a radius gets no disc, even when capped.
        if (radiusBottom > 0.0F) buildCap(radiusBottom, false);
        if (radiusTop > 0.0F) buildCap(radiusTop, true);
    }

    IGeometry geometry;
    geometry.positions = std::move(positions);
    geometry.normals = std::move(normals);
    geometry.uvs = std::move(uvs);
    geometry.indices = std::move(indices);
    const float m = std::max(radiusTop, radiusBottom);
    // The distance from the centre to the wider rim: about 1.118 for radius 0.5 and height 2.
    geometry.boundingRadius = std::sqrt(m * m + half * half);
    geometry.minPos = Vec3(-m, -half, -m);
    geometry.maxPos = Vec3(m, half, m);
    return geometry;
}

// The zero top radius leaves the bottom disc as the one possible cap. The tip is still a full row
// of vertices in one place.
IGeometry cone(float radius, float height, const std::optional<ICylinderOptions>& options) {
    return cylinder(0.0F, radius, height, options);
}

} // namespace ks
