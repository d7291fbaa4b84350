/*
 * Builds two flat shapes centred on the origin: a subdivided plane in XZ that faces up, and a
 * single unit quad in XY that faces +z. The plane's vertices are emitted row by row and its
 * indices rely on that order. In both, normals and texture coordinates can be switched off, which
 * leaves those optional streams unset.
 */
#include "kestrel/assets/primitives/Primitive.h"

#include <algorithm>
#include <cmath>

namespace ks {

IGeometry plane(const std::optional<IPlaneOptions>& options) {
    const IPlaneOptions opts = options.value_or(IPlaneOptions{});
    const float width = opts.width;
    const float length = opts.length;
    const float hw = width / 2.0F;
    const float hl = length / 2.0F;
    // A zero segment count would divide by zero.
    const uint32_t ws = std::max(opts.widthSegments, 1U);
    const uint32_t ls = std::max(opts.lengthSegments, 1U);

    IGeometry geometry;
    std::vector<float> uvs;
    // Rows start at +hl and go towards -z, so v grows away from +z. The default 10 x 10 segments
    // give 121 vertices and 600 indices.
    for (uint32_t i = 0; i <= ls; ++i) {
        for (uint32_t j = 0; j <= ws; ++j) {
            const float u = static_cast<float>(j) / static_cast<float>(ws);
            const float v = static_cast<float>(i) / static_cast<float>(ls);
            geometry.positions.insert(geometry.positions.end(),
                                      {-hw + u * width, 0.0F, hl - v * length});
            if (opts.includeUV) uvs.insert(uvs.end(), {u, v});
        }
    }
    std::vector<uint32_t> indices;
    indices.reserve(static_cast<size_t>(ws) * ls * 6);
    for (uint32_t i = 0; i < ls; ++i) {
        for (uint32_t j = 0; j < ws; ++j) {
            const uint32_t a = i * (ws + 1) + j;
            const uint32_t b = a + 1;
            const uint32_t c = (i + 1) * (ws + 1) + j;
            const uint32_t d = c + 1;
            // Going along +x and then -z turns counter-clockwise seen from above, which matches
            // the +y normal; reversing the rows would flip the faces.
            indices.insert(indices.end(), {a, b, c, b, d, c});
        }
    }
    geometry.indices = std::move(indices);
    if (opts.includeNormal) {
        std::vector<float> normals;
        const size_t vertexCount = static_cast<size_t>(ws + 1) * (ls + 1);
        normals.reserve(vertexCount * 3);
        for (size_t v = 0; v < vertexCount; ++v) normals.insert(normals.end(), {0.0F, 1.0F, 0.0F});
        geometry.normals = std::move(normals);
    }
    // Left unset when not wanted, so that a reader sees no stream instead of an empty one.
    if (opts.includeUV) geometry.uvs = std::move(uvs);
    geometry.boundingRadius = std::sqrt(width * width + length * length);
    geometry.minPos = Vec3(-hw, 0.0F, -hl);
    geometry.maxPos = Vec3(hw, 0.0F, hl);
    return geometry;
}

IGeometry quad(const std::optional<IGeometryOptions>& options) {
    const IGeometryOptions opts = options.value_or(IGeometryOptions{});
    IGeometry geometry;
    geometry.positions = {-0.5F, -0.5F, 0.0F, -0.5F, 0.5F,  0.0F,
                          0.5F,  0.5F,  0.0F, 0.5F,  -0.5F, 0.0F};
    // The corners are stored bottom left, top left, top right, bottom right; (0, 3, 1) and (3, 2,
    // 1) wind counter-clockwise seen from +z.
    geometry.indices = std::vector<uint32_t>{0, 3, 1, 3, 2, 1};
    if (opts.includeNormal) {
        geometry.normals = std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    }
    if (opts.includeUV) geometry.uvs = std::vector<float>{0, 0, 0, 1, 1, 1, 1, 0};
    // Half the diagonal of the unit square, the square root of 0.5.
    geometry.boundingRadius = 0.70710677F;
    geometry.minPos = Vec3(-0.5F, -0.5F, 0.0F);
    geometry.maxPos = Vec3(0.5F, 0.5F, 0.0F);
    return geometry;
}

} // namespace ks
