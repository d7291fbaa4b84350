#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/scene/Light.h"

namespace ks::scene {

// A light at a point; its box spans its range.
class PointLight final : public Light {
public:
    PointLight();
    ~PointLight() override;

    void initialize() override;
    void update() override;

    const Vec3& getPosition() const { return _position; }
    void setPosition(const Vec3& position) { _position = position; }
    float getRange() const { return _range; }
    // The box follows at the next update.
    void setRange(float range) {
        _range = range;
        _needUpdate = true;
    }
    // HDR or LDR field by the pipeline's HDR flag.
    float getLuminance() const;
    void setLuminance(float value);
    float getLuminanceHDR() const { return _luminanceHDR; }
    void setLuminanceHDR(float value) { _luminanceHDR = value; }
    float getLuminanceLDR() const { return _luminanceLDR; }
    void setLuminanceLDR(float value) { _luminanceLDR = value; }
    const geometry::AABB& getAABB() const { return *_aabb; }
    bool isNeedUpdate() const { return _needUpdate; }

private:
    bool _needUpdate{false};
    float _luminanceHDR{0.0F};
    float _luminanceLDR{0.0F};
    float _range{0.0F};
    Vec3 _position;
    // A counted object of its own, as the spot light's: a script wrapper of the box holds a
    // reference and must never free a part of the light.
    IntrusivePtr<geometry::AABB> _aabb{new geometry::AABB()};
};

} // namespace ks::scene
