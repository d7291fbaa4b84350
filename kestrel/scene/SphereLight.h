#pragma once

#include "kestrel/scene/RangedLight.h"

namespace ks::scene {

// A light of some size at a point; its box spans its range.
class SphereLight final : public RangedLight {
public:
    SphereLight();
    ~SphereLight() override;

    void initialize() override;
    void update() override;

    float getSize() const { return _size; }
    void setSize(float size) { _size = size; }

private:
    float _size{0.0F};
};

} // namespace ks::scene
