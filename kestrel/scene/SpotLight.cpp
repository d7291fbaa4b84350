/*
 * Keeps a spot light's world direction and culling frustum in step with its node. Changing the
 * angle only marks the light; update() rebuilds both when followNode() returns true, then clears
 * the mark.
 */
#include "kestrel/scene/SpotLight.h"

#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/scene-graph/Node.h"

#include <cmath>
#include <numbers>

namespace ks::scene {

SpotLight::SpotLight() : _frustum(new geometry::Frustum()) { _type = LightType::SPOT; }

SpotLight::~SpotLight() = default;

void SpotLight::initialize() {
    Light::initialize();
    constexpr float SIZE = 0.15F;
    _size = SIZE;
    initializeLuminance(SIZE);
    _range = static_cast<float>(std::cos(std::numbers::pi / 6.0));
    _direction.set(1.0F, -1.0F, -1.0F);
}

void SpotLight::setSpotAngle(float angle) {
    _angle = angle;
    // A full angle of 60 degrees (about 1.047 radians) is stored as cos 30 degrees, about 0.866.
    _spotAngle = std::cos(angle * 0.5F);
    _needUpdate = true;
}

void SpotLight::setFrustum(const geometry::Frustum& frustum) { *_frustum = frustum; }

void SpotLight::update() {
    if (!followNode()) return;
    _direction = _forward;
    _direction.transformQuat(_node->getWorldRotation());
    _direction.normalize();

    // The light acts as a camera: square aspect, _angle as field of view, _range as far plane.
    const Mat4 view = _node->getWorldRT().inverted();
    Mat4 projection;
    Mat4::createPerspective(_angle, 1.0F, 0.001F, _range, true, -1.0F, 1.0F, 0, projection);
    Mat4 viewProjection;
    Mat4::multiply(projection, view, viewProjection);
    _frustum->update(viewProjection, viewProjection.inverted());
    _needUpdate = false;
}

} // namespace ks::scene
