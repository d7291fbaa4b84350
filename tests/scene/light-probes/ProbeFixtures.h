#pragma once

// Probe sets the light-probe tests build cells from.

#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/scene/light-probes/Delaunay.h"

#include <random>
#include <vector>

namespace kstest {

inline std::vector<ks::gi::Vertex> probesAt(const std::vector<ks::Vec3>& points) {
    std::vector<ks::gi::Vertex> probes;
    for (const ks::Vec3& p : points) probes.emplace_back(p);
    return probes;
}

// A tetrahedron in general position (no right angles, no symmetric faces).
inline std::vector<ks::Vec3> tetrahedronPoints() {
    return {{0.1F, 0.0F, 0.2F}, {2.0F, 0.3F, 0.0F}, {0.4F, 2.2F, 0.1F}, {0.3F, 0.2F, 1.9F}};
}

// Points spread over a 10-unit box, the same for a given seed.
inline std::vector<ks::Vec3> randomCloud(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-5.0F, 5.0F);
    std::vector<ks::Vec3> points;
    for (int i = 0; i < count; ++i) points.emplace_back(coord(rng), coord(rng), coord(rng));
    return points;
}

inline ks::Vec3 sub(const ks::Vec3& a, const ks::Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline ks::Vec3 cross(const ks::Vec3& a, const ks::Vec3& b) {
    ks::Vec3 out;
    ks::Vec3::cross(a, b, out);
    return out;
}

} // namespace kstest
