/*
 * Turns a camera's view and the main light into the matrices and culling frusta of the light's
 * shadow cameras. CSMLayers::update is the entry: it splits the shadow distance into depth ranges
 * when the settings have changed, then calculateCSM cuts the camera frustum at those ranges and
 * createMatrix fits a light camera around each piece. Fixed-area lights bypass the splits and fill
 * just the special layer. Cascades must be computed from the farthest to the nearest, because the
 * last one's depth is passed on through file-level variables.
 */
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"

#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/render-runtime/RenderSettings.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"

#include <algorithm>
#include <cmath>

namespace ks::pipeline {

namespace {

// Shape type of the frusta cameras and shadow layers hold.
constexpr int32_t ACCURATE_FRUSTUM = 256;
// Start of the first cascade and divisor of the logarithmic split's ratio, so it must stay above
// zero.
constexpr float CAMERA_NEAR = 0.1F;
constexpr float LIGHT_CAMERA_NEAR = 0.1F;
// Splits further apart than this force new cascade distances.
constexpr float SPLIT_DISTANCE_TOLERANCE = 1.0F;
// Each cascade reaches a little into the next one.
constexpr float SPLIT_OVERLAP = 1.005F;
constexpr int32_t OPTIMIZATION_REMOVE_DUPLICATES = 2;
constexpr int32_t OPTIMIZATION_HALF_EXTENTS = 3;

// The last cascade's depth, remembered for the nearer ones (computed after it).
float gLastLayerHalfDepth = 0.0F;
// Shared by all the layers of all CSMLayers objects and without a lock, so the cascades of two
// runs must not interleave.
float gLastLayerCenterDepth = 0.0F;

struct ClipSpace {
    float minZ{-1.0F};
    float signY{1.0F};
};

// Without a device the defaults stand: depth from -1 and y not flipped. Layers can thus be
// constructed before a device exists.
ClipSpace clipSpace() {
    ClipSpace result;
    if (const gfx::Device* device = gfx::Device::getInstance()) {
        result.minZ = device->getCapabilities().clipSpaceMinZ;
        result.signY = device->getCapabilities().clipSpaceSignY;
    }
    return result;
}

// The active pipeline's cascade support; on by default, as the scene data starts.
bool pipelineSupportsCascades() {
    // No settings, or settings that leave the value unset, both count as supported.
    const render::RenderSettings* settings = render::RenderSettings::current();
    const std::optional<bool> supported = settings ? settings->isCSMSupported() : std::nullopt;
    return supported.value_or(true);
}

Mat4 fromRotationTranslation(const Quaternion& rotation, const Vec3& translation) {
    Mat4 out;
    Mat4::fromRotationTranslation(rotation, translation, out);
    return out;
}

Mat4 product(const Mat4& a, const Mat4& b) {
    Mat4 out;
    Mat4::multiply(a, b, out);
    return out;
}

Vec3 transformPoint(const Vec3& point, const Mat4& m) {
    Vec3 out;
    Vec3::transformMat4(point, m, out);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ShadowTransformInfo

ShadowTransformInfo::ShadowTransformInfo(uint32_t level) : _level(level) {
    _validFrustum.setType(ACCURATE_FRUSTUM);
    _splitFrustum.setType(ACCURATE_FRUSTUM);
    _lightViewFrustum.setType(ACCURATE_FRUSTUM);
}

ShadowTransformInfo::~ShadowTransformInfo() = default;

// Fits a light camera around one piece of the view frustum. The piece is rotated into light space
// and boxed there, the camera is placed behind the box, and its position is snapped to texels.
// With onlyForCulling the snap and the three matrices are skipped, so those keep their earlier
// values while the far distance and valid frustum are still renewed. Without a light or light node
// nothing changes at all.
void ShadowTransformInfo::createMatrix(const geometry::Frustum& split,
                                       const scene::DirectionalLight* light, float shadowMapWidth,
                                       bool onlyForCulling) {
    if (!light || !light->getNode()) return;
    Node* lightNode = light->getNode();
    const Quaternion rotation = lightNode->getWorldRotation();
    const float range = light->getShadowInvisibleOcclusionRange();
    const Mat4 rotationOnly = fromRotationTranslation(rotation, Vec3());
    const Mat4 inverseRotation = rotationOnly.inverted(); // inverted once for both uses

    _lightViewFrustum = split;
    // The light's rotation is undone but not its position, so the light node's place in the world
    // has no effect on the result.
    _lightViewFrustum.transform(inverseRotation);

    // Start values are inverted so that the first corner replaces them; this holds for light-space
    // coordinates within plus or minus 100000.
    Vec3 minCorner(100000.0F, 100000.0F, 100000.0F);
    Vec3 maxCorner(-100000.0F, -100000.0F, -100000.0F);
    for (const Vec3& corner : _lightViewFrustum.vertices) {
        Vec3::min(minCorner, corner, minCorner);
        Vec3::max(maxCorner, corner, maxCorner);
    }
    geometry::AABB::fromPoints(minCorner, maxCorner, &_castLightViewBoundingBox);
    // References into the member box, so enlarging halfExtents.z below also changes the stored
    // box, the far distance and the camera position.
    Vec3& center = _castLightViewBoundingBox.center;
    Vec3& halfExtents = _castLightViewBoundingBox.halfExtents;

    float width = 0.0F;
    float height = 0.0F;
    if (light->getCSMOptimizationMode() == OPTIMIZATION_HALF_EXTENTS) {
        width = halfExtents.x;
        height = halfExtents.y;
    } else {
        // The distance between two fixed corners does not change when the frustum is rotated, so
        // the map's extent stays constant while the camera turns. A box-fitted size would vary
        // with the angle and change the world size of a texel.
        width = Vec3::distance(_lightViewFrustum.vertices[0], _lightViewFrustum.vertices[6]);
        height = width;
    }

    const int32_t csmLevel = static_cast<int32_t>(CSMLayers::clampLevel(light->getCSMLevel()));
    if (pipelineSupportsCascades() && csmLevel != 1 &&
        light->getCSMOptimizationMode() == OPTIMIZATION_REMOVE_DUPLICATES) {
        if (static_cast<int32_t>(_level) < csmLevel - 1) {
            halfExtents.z = std::max(
                center.z, gLastLayerHalfDepth + std::fabs(center.z - gLastLayerCenterDepth));
        } else {
            gLastLayerHalfDepth = halfExtents.z;
            gLastLayerCenterDepth = center.z;
        }
    }

    // The far plane ends exactly at the box's far side. With center z -20, half depth 30 and range
    // 200, the camera sits at z 210 looking down -z, and far is 260, which reaches -50. The range
    // leaves room for casters between the light and the visible box.
    _shadowCameraFar = 2.0F * halfExtents.z + range;

    Vec3 position =
        transformPoint(Vec3(center.x, center.y, center.z + halfExtents.z + range), rotationOnly);
    Mat4 world = fromRotationTranslation(rotation, position);

    if (!onlyForCulling) {
        const ClipSpace clip = clipSpace();
        Mat4 projection;
        Mat4::createOrthographic(-width * 0.5F, width * 0.5F, -height * 0.5F, height * 0.5F,
                                 LIGHT_CAMERA_NEAR, _shadowCameraFar, clip.minZ, clip.signY, 0,
                                 projection);
        // Move the light camera by whole shadow-map texels so the map does not shimmer. The
        // grid is measured in a light space that does not move with the camera: in the light
        // camera's own view its position is always the origin, and the snap would do nothing.
        const Mat4 gridProjection = product(projection, inverseRotation);
        Vec3 projected = transformPoint(position, gridProjection);
        // Clip space is 2 units wide, so a 1024 map has texels of about 0.00195. A projected x of
        // 0.005 loses its remainder of about 0.00109 and lands on 0.0039, two whole texels.
        const float texel = 2.0F / shadowMapWidth;
        projected.x -= std::fmod(projected.x, texel);
        projected.y -= std::fmod(projected.y, texel);
        position = transformPoint(projected, gridProjection.inverted());

        // Rebuilt from the snapped position, so the view matrix and the valid frustum below agree
        // with each other.
        world = fromRotationTranslation(rotation, position);
        _matShadowView = world.inverted();
        _matShadowProj = projection;
        _matShadowViewProj = product(projection, _matShadowView);
    }

    calculateValidFrustumOrtho(world, width, height, LIGHT_CAMERA_NEAR, _shadowCameraFar);
}

void ShadowTransformInfo::copyToValidFrustum(const geometry::Frustum& frustum) {
    _validFrustum = frustum;
    _validFrustum.setType(frustum.getType());
}

void ShadowTransformInfo::calculateValidFrustumOrtho(const Mat4& transform, float width,
                                                     float height, float near, float far) {
    geometry::Frustum::createOrthographic(&_validFrustum, width, height, near, far, transform);
}

void ShadowTransformInfo::calculateSplitFrustum(float start, float end, float aspect, float fov,
                                                const Mat4& transform) {
    _splitFrustum.split(start, end, aspect, fov, transform);
}

// ---------------------------------------------------------------------------------------------
// CSMLayerInfo

CSMLayerInfo::CSMLayerInfo(uint32_t level) : ShadowTransformInfo(level) {
    // Levels 0 to 3 fill two columns by two rows, each scaled by half. Level 0 gets the offset
    // (-0.5, 0.5) and level 3 gets (0.5, -0.5), with y multiplied by the device's sign.
    const float column = static_cast<float>(level % 2);
    const float row = static_cast<float>(level / 2);
    _csmAtlas = Vec4(0.5F, 0.5F, column - 0.5F, (0.5F - row) * clipSpace().signY);
}

CSMLayerInfo::~CSMLayerInfo() = default;

// ---------------------------------------------------------------------------------------------
// CSMLayers

CSMLayers::CSMLayers() : _specialLayer(std::make_unique<ShadowTransformInfo>(1)) {
    for (uint32_t i = 0; i < MAX_LEVELS; ++i) _layers[i] = std::make_unique<CSMLayerInfo>(i);
}

CSMLayers::~CSMLayers() = default;

// Brings any setting into the valid layer count: 0 or a negative value becomes 1, so levels - 1 is
// always a usable index.
uint32_t CSMLayers::clampLevel(int32_t csmLevel) {
    return static_cast<uint32_t>(std::clamp<int32_t>(csmLevel, 1, MAX_LEVELS));
}

CSMLayerInfo* CSMLayers::getLayer(uint32_t level) const {
    return level < MAX_LEVELS ? _layers[level].get() : nullptr;
}

// Each early return leaves the layers as they were last computed. The splits are cached, while the
// matrices are recomputed on every call that gets through, since they follow the camera.
void CSMLayers::update(PipelineSceneData* sceneData, const scene::Camera* camera) {
    if (!sceneData || !camera || !camera->getScene()) return;
    const scene::Shadows* shadows = sceneData->getShadows();
    scene::DirectionalLight* light = camera->getScene()->getMainLight();
    if (!shadows || !light) return;
    const bool csmSupported = sceneData->getCSMSupported();
    const uint32_t wanted = csmSupported ? clampLevel(light->getCSMLevel()) : 1;

    if (!shadows->isEnabled() || !light->isShadowEnabled()) return;
    if (light->isShadowFixedArea()) {
        updateFixedArea(light);
        return;
    }
    const float distance = light->getShadowDistance();
    // The stored distance moves only on a new split, so small changes add up: from 100, 100.6
    // keeps the splits and 101.2 renews them. A changed lambda is noticed only through the light's
    // update flag.
    if (light->isCSMNeedUpdate() || wanted != _levelCount ||
        std::fabs(_shadowDistance - distance) > SPLIT_DISTANCE_TOLERANCE) {
        splitFrustumLevels(light, csmSupported);
        light->setCSMNeedUpdate(false);
        _levelCount = wanted;
        _shadowDistance = distance;
    }
    calculateCSM(camera, sceneData, light);
}

void CSMLayers::splitFrustumLevels(scene::DirectionalLight* light, bool csmSupported) {
    const float distance = light->getShadowDistance();
    if (!csmSupported) {
        _layers[0]->setSplitCameraNear(CAMERA_NEAR);
        _layers[0]->setSplitCameraFar(distance);
        return;
    }
    const uint32_t levels = clampLevel(light->getCSMLevel());
    const float lambda = light->getCSMLayerLambda();
    const float ratio = distance / CAMERA_NEAR;
    _layers[0]->setSplitCameraNear(CAMERA_NEAR);
    for (uint32_t i = 1; i < levels; ++i) {
        // Blend of the logarithmic and the uniform split.
        const float step = static_cast<float>(i) / static_cast<float>(levels);
        const float logSplit = CAMERA_NEAR * std::pow(ratio, step);
        const float uniformSplit = CAMERA_NEAR + (distance - CAMERA_NEAR) * step;
        // Lambda 1 is purely logarithmic, 0 purely uniform. For distance 100, four levels and
        // lambda 0.5, the first split blends 0.56 and 25.08 into 12.82; layer 0 then ends at 12.88
        // while layer 1 starts at 12.82.
        const float split = lambda * logSplit + (1.0F - lambda) * uniformSplit;
        _layers[i - 1]->setSplitCameraFar(split * SPLIT_OVERLAP);
        _layers[i]->setSplitCameraNear(split);
    }
    _layers[levels - 1]->setSplitCameraFar(distance);
}

// Here the light node's own position places the shadow camera, with no dependence on the view
// camera. The cascade layers are not touched.
void CSMLayers::updateFixedArea(const scene::DirectionalLight* light) {
    Node* node = light->getNode();
    if (!node) return;
    const float size = light->getShadowOrthoSize();
    const float near = light->getShadowNear();
    const float far = light->getShadowFar();
    const Mat4 world = fromRotationTranslation(node->getWorldRotation(), node->getWorldPosition());
    const Mat4 view = world.inverted();
    const ClipSpace clip = clipSpace();
    Mat4 projection;
    Mat4::createOrthographic(-size, size, -size, size, -near, far, clip.minZ, clip.signY, 0,
                             projection);
    _specialLayer->setMatShadowView(view);
    _specialLayer->setMatShadowProj(projection);
    _specialLayer->setMatShadowViewProj(product(projection, view));
    // The ortho size is a half extent, hence doubled for the frustum's full width and height.
    _specialLayer->calculateValidFrustumOrtho(world, size * 2.0F, size * 2.0F, near, far);
}

void CSMLayers::calculateCSM(const scene::Camera* camera, const PipelineSceneData* sceneData,
                             const scene::DirectionalLight* light) {
    const uint32_t csmLevel = clampLevel(light->getCSMLevel());
    const bool cascaded = sceneData->getCSMSupported() && csmLevel != 1;
    const uint32_t levels = cascaded ? csmLevel : 1;
    float texels = sceneData->getShadows()->getShadowMapSize().x;
    // Each cascade owns half the atlas width, so a 2048 map snaps to a grid of 1024 texels.
    if (cascaded) texels *= 0.5F;
    // A map of less than one texel would make the texel size divide by zero or nearly so; the
    // layers keep their previous state.
    if (texels < 0.999F) return;

    Node* cameraNode = camera->getNode();
    if (!cameraNode) return;
    const Mat4 cameraWorld =
        fromRotationTranslation(cameraNode->getWorldRotation(), cameraNode->getWorldPosition());
    const float aspect = camera->getAspect();
    const float fov = camera->getFov();

    // Counts down so that the last cascade stores its depth before the nearer ones read it. The
    // test precedes the decrement, which makes the unsigned index safe to run down to 0.
    for (uint32_t i = levels; i-- > 0;) {
        CSMLayerInfo& layer = *_layers[i];
        layer.calculateSplitFrustum(layer.getSplitCameraNear(), layer.getSplitCameraFar(), aspect,
                                    fov, cameraWorld);
        layer.createMatrix(layer.getSplitFrustum(), light, texels, false);
    }

    if (cascaded) {
        _specialLayer->calculateSplitFrustum(CAMERA_NEAR, light->getShadowDistance(), aspect, fov,
                                             cameraWorld);
        // One frustum over the whole shadow distance, for culling only. It runs after the loop
        // because, in the duplicate-removing mode with three or more cascades, it reads the depth
        // the last cascade has just stored.
        _specialLayer->createMatrix(_specialLayer->getSplitFrustum(), light, texels, true);
    } else {
        // With a single layer the special layer mirrors it, so its matrices and frustum are valid
        // without a second fit.
        const CSMLayerInfo& first = *_layers[0];
        _specialLayer->setShadowCameraFar(first.getShadowCameraFar());
        _specialLayer->setMatShadowView(first.getMatShadowView());
        _specialLayer->setMatShadowProj(first.getMatShadowProj());
        _specialLayer->setMatShadowViewProj(first.getMatShadowViewProj());
        _specialLayer->copyToValidFrustum(first.getValidFrustum());
    }
}

} // namespace ks::pipeline
