#pragma once

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec4.h"

#include <array>

namespace ks::render {

// A value copy of one cascaded-shadow layer, frozen for one camera.
struct ShadowLayerCopy {
    Mat4 matShadowView;
    Mat4 matShadowProj;
    Mat4 matShadowViewProj;
    geometry::Frustum validFrustum;
    geometry::Frustum splitFrustum;
    geometry::Frustum lightViewFrustum;
    geometry::AABB castLightViewBoundingBox{0.0F, 0.0F, 0.0F, 1.0F, 1.0F, 1.0F};
    float shadowCameraFar{0.0F};
    float splitCameraNear{0.0F};
    float splitCameraFar{0.0F};
    Vec4 csmAtlas;
};

// The cascaded-shadow layers of one (camera, directional light) pair during one setup.
struct CameraShadowLayers {
    std::array<ShadowLayerCopy, 4> layers;
    ShadowLayerCopy specialLayer;
    float shadowDistance{0.0F};
};

} // namespace ks::render
