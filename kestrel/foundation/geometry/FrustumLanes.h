#pragma once

#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Plane.h"
#include "kestrel/foundation/math/Vec3.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

namespace ks::geometry {

// A frustum's six planes copied beside each other once per walk (the frustum keeps each plane in
// a heap object of its own), four to a vector, the two spare lanes holding planes every box
// passes (zero normal, d at minus infinity). A box is tested against all six in a few vector
// steps without a branch per plane, lane by lane with the sums of intersectsAabbFrustum, so it
// gets the same answer as from that test.
struct FrustumLanes {
    using Float4 = float __attribute__((vector_size(16)));
    using Int4 = int32_t __attribute__((vector_size(16)));
    static constexpr uint32_t GROUPS = 2;
    static_assert(std::tuple_size_v<decltype(Frustum::planes)> <= GROUPS * 4);

    explicit FrustumLanes(const Frustum& frustum) {
        for (Float4& lanes : d) lanes = Float4{} - std::numeric_limits<float>::infinity();
        for (size_t i = 0; i < frustum.planes.size(); ++i) {
            const Plane& plane = *frustum.planes[i];
            const size_t g = i / 4;
            const size_t lane = i % 4;
            nx[g][lane] = plane.n.x;
            ny[g][lane] = plane.n.y;
            nz[g][lane] = plane.n.z;
            ax[g][lane] = std::fabs(plane.n.x);
            ay[g][lane] = std::fabs(plane.n.y);
            az[g][lane] = std::fabs(plane.n.z);
            d[g][lane] = plane.d;
        }
    }

    // Bit i set when lane i of a comparison holds.
    static uint32_t laneBits(Int4 lanes) {
#if defined(__SSE__)
        return static_cast<uint32_t>(__builtin_ia32_movmskps(reinterpret_cast<Float4>(lanes)));
#else
        return static_cast<uint32_t>(lanes[0] & 1) | static_cast<uint32_t>(lanes[1] & 2) |
               static_cast<uint32_t>(lanes[2] & 4) | static_cast<uint32_t>(lanes[3] & 8);
#endif
    }

    // The signed distances of a point to the group's planes, and a box's projected radii.
    Float4 distance(uint32_t g, const Vec3& p) const {
        return nx[g] * p.x + ny[g] * p.y + nz[g] * p.z;
    }
    Float4 radius(uint32_t g, const Vec3& h) const {
        return ax[g] * h.x + ay[g] * h.y + az[g] * h.z;
    }

    // False when the box lies wholly behind one of the planes.
    bool touches(const Vec3& center, const Vec3& halfExtents) const {
        const Int4 behind0 = distance(0, center) + radius(0, halfExtents) < d[0];
        const Int4 behind1 = distance(1, center) + radius(1, halfExtents) < d[1];
        return laneBits(behind0 | behind1) == 0;
    }

    Float4 nx[GROUPS]{}, ny[GROUPS]{}, nz[GROUPS]{};
    Float4 ax[GROUPS]{}, ay[GROUPS]{}, az[GROUPS]{}; // |n|, for the projected radius
    Float4 d[GROUPS]{};
};

} // namespace ks::geometry
