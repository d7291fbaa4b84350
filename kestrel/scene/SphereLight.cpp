#include "kestrel/scene/SphereLight.h"

#include "kestrel/scene-graph/Node.h"

namespace ks::scene {

SphereLight::SphereLight() { _type = LightType::SPHERE; }

SphereLight::~SphereLight() = default;

void SphereLight::initialize() {
    Light::initialize();
    constexpr float SIZE = 0.15F;
    _range = 1.0F;
    _size = SIZE;
    if (isHDRMode()) _luminanceHDR = 1700.0F / nt2lm(SIZE);
    _luminanceLDR = 1.0F;
}

void SphereLight::update() {
    if (!_node || (_node->getChangedFlags() == 0 && !_needUpdate)) return;
    _node->updateWorldTransform();
    _position = _node->getWorldPosition();
    _aabb->set(_position, Vec3(_range, _range, _range));
    _needUpdate = false;
}

float SphereLight::getLuminance() const { return readByMode(_luminanceHDR, _luminanceLDR); }

void SphereLight::setLuminance(float value) { writeByMode(_luminanceHDR, _luminanceLDR, value); }

} // namespace ks::scene
