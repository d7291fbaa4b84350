#pragma once

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec4.h"

#include <array>
#include <cstdint>

namespace ks::scene {
class Camera;
class DirectionalLight;
} // namespace ks::scene

namespace ks::render {

class PipelineRuntime;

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

// The pair's layers, computed for this camera on first request in a setup and kept in the
// native pipeline's cache until the next setup. Null for a null or node-less light, or when
// shadow maps are off. A pipeline that is not the native one raises std::bad_cast. The pointer
// is valid until the next insertion into the cache.
const CameraShadowLayers* getCameraShadowLayers(PipelineRuntime* pipeline,
                                                const scene::Camera* camera,
                                                const scene::DirectionalLight* light);

// The frustum that culls the casters of one light level: the camera's own under planar
// shadows, else the cached entry's (null without one). A level of 4 or more gives null.
const geometry::Frustum* getShadowCullingFrustum(PipelineRuntime* pipeline,
                                                 const scene::Camera* camera,
                                                 const scene::DirectionalLight* light,
                                                 uint32_t level);

} // namespace ks::render
