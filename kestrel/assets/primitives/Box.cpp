/*
 * Builds a box centred on the origin from optional sizes and segment counts. Six table entries
 * each name three corners of the box; buildFace lays a grid of vertices between them and appends
 * it, with its triangles, to vectors that the six calls share. Neighbouring faces share no
 * vertices, so normals stay flat up to the edges: a box of one segment each way has 24 vertices
 * and 36 indices.
 */
#include "kestrel/assets/primitives/Primitive.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ks {

namespace {

// The first three fields index `corners` in box(). The cross product of the u edge and the v edge
// must point along `normal`, or the triangles wind the wrong way; `tangent` follows the u edge.
struct Face {
    uint32_t origin, uCorner, vCorner;
    Vec3 normal;
    float tangent[4];
};

constexpr std::array<Face, 6> FACES{{
    {2, 3, 1, {0, 0, 1}, {-1, 0, 0, 1}},
    {4, 5, 7, {0, 0, -1}, {-1, 0, 0, 1}},
    {7, 6, 2, {0, 1, 0}, {-1, 0, 0, 1}},
    {1, 0, 4, {0, -1, 0}, {-1, 0, 0, 1}},
    {1, 4, 2, {1, 0, 0}, {0, 0, -1, 1}},
    {5, 0, 6, {-1, 0, 0}, {0, 0, 1, 1}},
}};

} // namespace

IGeometry box(const std::optional<IBoxOptions>& options) {
    const IBoxOptions opts = options.value_or(IBoxOptions{});
    const float hw = opts.width.value_or(1.0F) / 2.0F;
    const float hh = opts.height.value_or(1.0F) / 2.0F;
    const float hl = opts.length.value_or(1.0F) / 2.0F;
    // A zero segment count would divide by zero: one segment is the least a face can have.
    const uint32_t ws = std::max(opts.widthSegments.value_or(1), 1U);
    const uint32_t hs = std::max(opts.heightSegments.value_or(1), 1U);
    const uint32_t ls = std::max(opts.lengthSegments.value_or(1), 1U);

    const Vec3 corners[8] = {{-hw, -hh, hl}, {hw, -hh, hl},   {hw, hh, hl},   {-hw, hh, hl},
                             {hw, -hh, -hl}, {-hw, -hh, -hl}, {-hw, hh, -hl}, {hw, hh, -hl}};

    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<float> tangents;
    std::vector<uint32_t> indices;

    auto buildFace = [&](const Face& face, uint32_t uSegments, uint32_t vSegments) {
        // Taken before the face adds vertices, because its indices count from here.
        const auto base = static_cast<uint32_t>(positions.size() / 3);
        const Vec3& o = corners[face.origin];
        const Vec3 du(o, corners[face.uCorner]);
        const Vec3 dv(o, corners[face.vCorner]);
        for (uint32_t i = 0; i <= vSegments; ++i) {
            for (uint32_t j = 0; j <= uSegments; ++j) {
                const float u = static_cast<float>(j) / static_cast<float>(uSegments);
                const float v = static_cast<float>(i) / static_cast<float>(vSegments);
                positions.insert(positions.end(),
                                 {o.x + u * du.x + v * dv.x, o.y + u * du.y + v * dv.y,
                                  o.z + u * du.z + v * dv.z});
                normals.insert(normals.end(), {face.normal.x, face.normal.y, face.normal.z});
                uvs.insert(uvs.end(), {u, v});
                tangents.insert(tangents.end(), std::begin(face.tangent), std::end(face.tangent));
            }
        }
        for (uint32_t i = 0; i < vSegments; ++i) {
            for (uint32_t j = 0; j < uSegments; ++j) {
                // With 2 x 1 segments and base 0, the first cell has a = 0, b = 1, c = 3, d = 4
                // and gives (0, 1, 3) and (3, 1, 4).
                const uint32_t a = base + i * (uSegments + 1) + j;
                const uint32_t b = a + 1;
                const uint32_t c = a + uSegments + 1;
                const uint32_t d = c + 1;
                indices.insert(indices.end(), {a, b, c, c, b, d});
            }
        }
    };
    buildFace(FACES[0], ws, hs);
    // On the two x faces u runs along the length, so the length count comes first.
    buildFace(FACES[4], ls, hs);
    buildFace(FACES[1], ws, hs);
    buildFace(FACES[5], ls, hs);
    buildFace(FACES[3], ws, ls);
    buildFace(FACES[2], ws, ls);

    IGeometry geometry;
    geometry.positions = std::move(positions);
    geometry.normals = std::move(normals);
    geometry.uvs = std::move(uvs);
    geometry.tangents = std::move(tangents);
    geometry.indices = std::move(indices);
    // Half the diagonal, the distance to a corner: about 0.866 for the unit box.
    geometry.boundingRadius = std::sqrt(hw * hw + hh * hh + hl * hl);
    geometry.minPos = Vec3(-hw, -hh, -hl);
    geometry.maxPos = Vec3(hw, hh, hl);
    return geometry;
}

} // namespace ks
