#pragma once

#include "kestrel/scene/RangedLight.h"

namespace ks::geometry {
class Frustum;
} // namespace ks::geometry

namespace ks::scene {

// A cone of light along the node's forward; its frustum is the cone's for shadow culling.
class SpotLight final : public RangedLight {
public:
    SpotLight();
    ~SpotLight() override;

    void initialize() override;
    void update() override;

    const Vec3& getDirection() const { return _direction; }
    float getSize() const { return _size; }
    void setSize(float size) { _size = size; }
    // The cosine of half the cone angle.
    float getSpotAngle() const { return _spotAngle; }
    // Takes the full cone angle in radians.
    void setSpotAngle(float angle);
    float getAngle() const { return _angle; }
    float getAngleAttenuationStrength() const { return _angleAttenuationStrength; }
    void setAngleAttenuationStrength(float strength) {
        _angleAttenuationStrength = strength;
        _needUpdate = true;
    }
    const geometry::Frustum& getFrustum() const { return *_frustum; }
    // Copies into the light's own frustum.
    void setFrustum(const geometry::Frustum& frustum);
    bool isShadowEnabled() const { return _shadowEnabled; }
    void setShadowEnabled(bool enabled) { _shadowEnabled = enabled; }
    float getShadowPcf() const { return _shadowPcf; }
    void setShadowPcf(float pcf) { _shadowPcf = pcf; }
    float getShadowBias() const { return _shadowBias; }
    void setShadowBias(float bias) { _shadowBias = bias; }
    float getShadowNormalBias() const { return _shadowNormalBias; }
    void setShadowNormalBias(float bias) { _shadowNormalBias = bias; }

private:
    float _size{0.0F};
    float _angle{0.0F};
    float _spotAngle{0.0F};
    float _angleAttenuationStrength{0.0F};
    Vec3 _direction;
    IntrusivePtr<geometry::Frustum> _frustum;
    bool _shadowEnabled{false};
    float _shadowPcf{0.0F};
    float _shadowBias{0.00001F};
    float _shadowNormalBias{0.0F};
};

} // namespace ks::scene
