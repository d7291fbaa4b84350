#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/scene/Light.h"

namespace ks::scene {

// What the sphere, spot and point lights share: a position, a range whose box follows at the
// next update, and a luminance kept in both an HDR and an LDR field.
class RangedLight : public Light {
public:
    const Vec3& getPosition() const { return _position; }
    void setPosition(const Vec3& position) { _position = position; }
    float getRange() const { return _range; }
    // The box follows at the next update.
    void setRange(float range) {
        _range = range;
        _needUpdate = true;
    }
    // HDR or LDR field by the pipeline's HDR flag.
    float getLuminance() const { return readByMode(_luminanceHDR, _luminanceLDR); }
    void setLuminance(float value) { writeByMode(_luminanceHDR, _luminanceLDR, value); }
    float getLuminanceHDR() const { return _luminanceHDR; }
    void setLuminanceHDR(float value) { _luminanceHDR = value; }
    float getLuminanceLDR() const { return _luminanceLDR; }
    void setLuminanceLDR(float value) { _luminanceLDR = value; }
    const geometry::AABB& getAABB() const { return *_aabb; }
    bool isNeedUpdate() const { return _needUpdate; }

protected:
    RangedLight() = default;
    ~RangedLight() override = default;

    // The default luminances of a light of the given size: 1700 nits over nt2lm(size) in HDR
    // mode (the HDR field is left alone in LDR mode), 1 in LDR.
    void initializeLuminance(float size);
    // When the node moved or a setting changed: takes the node's world position and spans the
    // box over the range; false (nothing done) otherwise. The caller clears _needUpdate.
    bool followNode();

    bool _needUpdate{false};
    float _luminanceHDR{0.0F};
    float _luminanceLDR{0.0F};
    float _range{0.0F};
    Vec3 _position;
    // A counted object of its own: a script wrapper of the box holds a reference and must never
    // free a part of the light.
    IntrusivePtr<geometry::AABB> _aabb{new geometry::AABB()};
};

} // namespace ks::scene
