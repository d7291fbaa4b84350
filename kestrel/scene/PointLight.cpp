#include "kestrel/scene/PointLight.h"

#include "kestrel/scene-graph/Node.h"

namespace ks::scene {

PointLight::PointLight() { _type = LightType::POINT; }

PointLight::~PointLight() = default;

void PointLight::initialize() {
    Light::initialize();
    _range = 1.0F;
    if (isHDRMode()) _luminanceHDR = 1700.0F / nt2lm(1.0F);
    _luminanceLDR = 1.0F;
}

void PointLight::update() {
    if (!_node || (_node->getChangedFlags() == 0 && !_needUpdate)) return;
    _node->updateWorldTransform();
    _position = _node->getWorldPosition();
    _aabb->set(_position, Vec3(_range, _range, _range));
    _needUpdate = false;
}

float PointLight::getLuminance() const { return readByMode(_luminanceHDR, _luminanceLDR); }

void PointLight::setLuminance(float value) { writeByMode(_luminanceHDR, _luminanceLDR, value); }

} // namespace ks::scene
