/*
 * Gives a sphere light unit range and a default size and luminance, and clears its update flag
 * when followNode() returns true.
 */
#include "kestrel/scene/SphereLight.h"

namespace ks::scene {

SphereLight::SphereLight() { _type = LightType::SPHERE; }

SphereLight::~SphereLight() = default;

void SphereLight::initialize() {
    Light::initialize();
    constexpr float SIZE = 0.15F;
    _range = 1.0F;
    _size = SIZE;
    initializeLuminance(SIZE);
}

void SphereLight::update() {
    if (followNode()) _needUpdate = false;
}

} // namespace ks::scene
