/*
 * Stores the authored skin settings and forwards edits to the linked Skin; activate links one and
 * copies the values over, while null just unlinks.
 */
#include "kestrel/scene/Skin.h"

namespace ks::scene {

SkinInfo::SkinInfo() = default;

SkinInfo::~SkinInfo() = default;

void SkinInfo::activate(Skin* resource) {
    _resource = resource;
    if (!_resource) return;
    _resource->setEnabled(_enabled);
    _resource->setBlurRadius(_blurRadius);
    _resource->setSSSIntensity(_sssIntensity);
}

void SkinInfo::setEnabled(bool value) {
    if (_enabled == value) return;
    _enabled = value;
    if (_resource) _resource->setEnabled(value);
}

void SkinInfo::setBlurRadius(float value) {
    _blurRadius = value;
    if (_resource) _resource->setBlurRadius(value);
}

void SkinInfo::setSSSIntensity(float value) {
    _sssIntensity = value;
    if (_resource) _resource->setSSSIntensity(value);
}

// Copies the values without linking: later edits of the info do not arrive unless it is also
// linked to this skin.
void Skin::initialize(const SkinInfo& info) {
    _enabled = info.isEnabled();
    _blurRadius = info.getBlurRadius();
    _sssIntensity = info.getSSSIntensity();
}

} // namespace ks::scene
