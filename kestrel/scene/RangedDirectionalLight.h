#pragma once

#include "kestrel/scene/Light.h"

namespace ks::scene {

// A directional light confined to the box of its node.
class RangedDirectionalLight final : public Light {
public:
    RangedDirectionalLight();
    ~RangedDirectionalLight() override;

    void initialize() override;
    void update() override;

    const Vec3& getDirection() const { return _direction; }
    const Vec3& getPosition() const { return _position; }
    const Vec3& getScale() const { return _scale; }
    const Vec3& getRight() const { return _right; }
    // HDR or LDR field by the pipeline's HDR flag.
    float getIlluminance() const;
    void setIlluminance(float value);
    float getIlluminanceHDR() const { return _illuminanceHDR; }
    void setIlluminanceHDR(float value) { _illuminanceHDR = value; }
    float getIlluminanceLDR() const { return _illuminanceLDR; }
    void setIlluminanceLDR(float value) { _illuminanceLDR = value; }

private:
    float _illuminanceHDR{65000.0F};
    float _illuminanceLDR{1.0F};
    Vec3 _direction{0.0F, 0.0F, -1.0F};
    Vec3 _position;
    Vec3 _scale{1.0F, 1.0F, 1.0F};
    Vec3 _right{1.0F, 0.0F, 0.0F};
};

} // namespace ks::scene
