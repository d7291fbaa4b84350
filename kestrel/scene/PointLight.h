#pragma once

#include "kestrel/scene/RangedLight.h"

namespace ks::scene {

// A light at a point; its box spans its range.
class PointLight final : public RangedLight {
public:
    PointLight();
    ~PointLight() override;

    void initialize() override;
    void update() override;
};

} // namespace ks::scene
