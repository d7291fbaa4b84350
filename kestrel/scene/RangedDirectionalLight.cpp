/*
 * Mirrors its node's world position, scale and two rotated axes into the light, and keeps the last
 * values while there is no node or its changed flags are zero.
 */
#include "kestrel/scene/RangedDirectionalLight.h"

#include "kestrel/scene-graph/Node.h"

namespace ks::scene {

RangedDirectionalLight::RangedDirectionalLight() { _type = LightType::RANGED_DIRECTIONAL; }

RangedDirectionalLight::~RangedDirectionalLight() = default;

void RangedDirectionalLight::initialize() {
    Light::initialize();
    setIlluminance(65000.0F);
}

void RangedDirectionalLight::update() {
    if (!_node || _node->getChangedFlags() == 0) return;
    _position = _node->getWorldPosition();
    const Quaternion& rotation = _node->getWorldRotation();
    // Restarts from the local axis because transformQuat turns the vector in place: a half turn
    // about Y gives (0, 0, 1).
    _direction.set(0.0F, 0.0F, -1.0F);
    _direction.transformQuat(rotation);
    _right.set(1.0F, 0.0F, 0.0F);
    _right.transformQuat(rotation);
    _scale = _node->getWorldScale();
}

float RangedDirectionalLight::getIlluminance() const {
    return readByMode(_illuminanceHDR, _illuminanceLDR);
}

void RangedDirectionalLight::setIlluminance(float value) {
    writeByMode(_illuminanceHDR, _illuminanceLDR, value);
}

} // namespace ks::scene
