#include "kestrel/scene/SpotLight.h"

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/scene-graph/Node.h"

#include <cmath>
#include <numbers>

namespace ks::scene {

SpotLight::SpotLight() : _aabb(new geometry::AABB()), _frustum(new geometry::Frustum()) {
    _type = LightType::SPOT;
}

SpotLight::~SpotLight() = default;

void SpotLight::initialize() {
    Light::initialize();
    constexpr float SIZE = 0.15F;
    _size = SIZE;
    if (isHDRMode()) _luminanceHDR = 1700.0F / nt2lm(SIZE);
    _luminanceLDR = 1.0F;
    _range = static_cast<float>(std::cos(std::numbers::pi / 6.0));
    _direction.set(1.0F, -1.0F, -1.0F);
}

void SpotLight::setSpotAngle(float angle) {
    _angle = angle;
    _spotAngle = std::cos(angle * 0.5F);
    _needUpdate = true;
}

void SpotLight::setFrustum(const geometry::Frustum& frustum) { *_frustum = frustum; }

void SpotLight::update() {
    if (!_node || (_node->getChangedFlags() == 0 && !_needUpdate)) return;
    _node->updateWorldTransform();
    _position = _node->getWorldPosition();
    _direction = _forward;
    _direction.transformQuat(_node->getWorldRotation());
    _direction.normalize();
    _aabb->set(_position, Vec3(_range, _range, _range));

    const Mat4 view = _node->getWorldRT().inverted();
    Mat4 projection;
    Mat4::createPerspective(_angle, 1.0F, 0.001F, _range, true, -1.0F, 1.0F, 0, projection);
    Mat4 viewProjection;
    Mat4::multiply(projection, view, viewProjection);
    _frustum->update(viewProjection, viewProjection.inverted());
    _needUpdate = false;
}

float SpotLight::getLuminance() const { return readByMode(_luminanceHDR, _luminanceLDR); }

void SpotLight::setLuminance(float value) { writeByMode(_luminanceHDR, _luminanceLDR, value); }

} // namespace ks::scene
