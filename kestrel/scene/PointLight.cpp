/*
 * Sets up a point light with unit range and luminance; update clears _needUpdate only when
 * followNode returns true.
 */
#include "kestrel/scene/PointLight.h"

namespace ks::scene {

PointLight::PointLight() { _type = LightType::POINT; }

PointLight::~PointLight() = default;

void PointLight::initialize() {
    Light::initialize();
    _range = 1.0F;
    initializeLuminance(1.0F);
}

void PointLight::update() {
    if (followNode()) _needUpdate = false;
}

} // namespace ks::scene
