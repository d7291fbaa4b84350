/*
 * Holds the settings of a directional light for the renderer to read. Setters come in two kinds:
 * the five that feed shader macros push them at once through activate, while the others only store
 * a number. Illuminance is kept in two fields, one for each mode; the plain accessors choose
 * between them, and the HDR and LDR ones address a field directly. The direction normally comes
 * from the node through update.
 */
#pragma once

#include "kestrel/scene/Light.h"

namespace ks::scene {

// The sun: the scene's main light and shadow caster. Its direction is the node's forward, not
// normalised.
class DirectionalLight final : public Light {
public:
    DirectionalLight();
    ~DirectionalLight() override;

    void initialize() override;
    void update() override;
    // Pushes the shadow macros to the root's pipeline; nothing without one.
    void activate() const;

    const Vec3& getDirection() const { return _direction; }
    // Replaced by the next update that finds the node changed.
    void setDirection(const Vec3& direction) { _direction = direction; }
    // HDR or LDR field by the pipeline's HDR flag.
    float getIlluminance() const;
    void setIlluminance(float value);
    float getIlluminanceHDR() const { return _illuminanceHDR; }
    // Writes this field whatever the current mode is, unlike setIlluminance.
    void setIlluminanceHDR(float value) { _illuminanceHDR = value; }
    float getIlluminanceLDR() const { return _illuminanceLDR; }
    void setIlluminanceLDR(float value) { _illuminanceLDR = value; }

    // These five re-push the shadow macros.
    bool isShadowEnabled() const { return _shadowEnabled; }
    void setShadowEnabled(bool enabled);
    int32_t getShadowPcf() const { return _shadowPcf; }
    // Reaches the pipeline only while shadows are enabled; until then the value waits in the
    // field.
    void setShadowPcf(int32_t pcf);
    bool isShadowFixedArea() const { return _shadowFixedArea; }
    void setShadowFixedArea(bool fixedArea);
    int32_t getCSMLevel() const { return _csmLevel; }
    // Stored without clamping; any level below 2 makes activate choose shadow type 1.
    void setCSMLevel(int32_t level);
    bool isCSMLayersTransition() const { return _csmLayersTransition; }
    // Pushed only when activate chooses shadow type 2; otherwise just stored.
    void setCSMLayersTransition(bool transition);

    bool isCSMNeedUpdate() const { return _csmNeedUpdate; }
    // Plain storage: this class neither raises nor clears the flag on its own.
    void setCSMNeedUpdate(bool needUpdate) { _csmNeedUpdate = needUpdate; }
    int32_t getCSMOptimizationMode() const { return _csmOptimizationMode; }
    // Unlike the level, the mode feeds no macro, so nothing is pushed here.
    void setCSMOptimizationMode(int32_t mode) { _csmOptimizationMode = mode; }
    float getShadowBias() const { return _shadowBias; }
    void setShadowBias(float bias) { _shadowBias = bias; }
    float getShadowNormalBias() const { return _shadowNormalBias; }
    void setShadowNormalBias(float bias) { _shadowNormalBias = bias; }
    float getShadowSaturation() const { return _shadowSaturation; }
    void setShadowSaturation(float saturation) { _shadowSaturation = saturation; }
    float getShadowDistance() const { return _shadowDistance; }
    void setShadowDistance(float distance) { _shadowDistance = distance; }
    float getShadowInvisibleOcclusionRange() const { return _shadowInvisibleOcclusionRange; }
    void setShadowInvisibleOcclusionRange(float range) { _shadowInvisibleOcclusionRange = range; }
    float getCSMLayerLambda() const { return _csmLayerLambda; }
    void setCSMLayerLambda(float lambda) { _csmLayerLambda = lambda; }
    float getShadowNear() const { return _shadowNear; }
    void setShadowNear(float shadowNear) { _shadowNear = shadowNear; }
    float getShadowFar() const { return _shadowFar; }
    void setShadowFar(float shadowFar) { _shadowFar = shadowFar; }
    float getShadowOrthoSize() const { return _shadowOrthoSize; }
    void setShadowOrthoSize(float size) { _shadowOrthoSize = size; }
    float getCSMTransitionRange() const { return _csmTransitionRange; }
    // A flag: stores 1.0 when set and 0.0 when clear.
    void setCSMTransitionRange(bool enabled) { _csmTransitionRange = enabled ? 1.0F : 0.0F; }

private:
    bool _shadowEnabled{false};
    bool _csmNeedUpdate{false};
    bool _shadowFixedArea{false};
    bool _csmLayersTransition{false};
    int32_t _shadowPcf{0};
    // Enough for shadow type 2 wherever CSM is supported and the area is not fixed.
    int32_t _csmLevel{3};
    int32_t _csmOptimizationMode{2};
    float _illuminanceHDR{65000.0F};
    float _illuminanceLDR{1.0F};
    float _shadowBias{0.0F};
    float _shadowNormalBias{0.0F};
    float _shadowSaturation{0.75F};
    float _shadowDistance{50.0F};
    float _shadowInvisibleOcclusionRange{200.0F};
    float _csmLayerLambda{0.75F};
    float _shadowNear{0.1F};
    float _shadowFar{10.0F};
    float _shadowOrthoSize{1.0F};
    float _csmTransitionRange{0.05F};
    // The same vector initialize sets; its length is about 1.73, so readers must not take it for a
    // unit vector.
    Vec3 _direction{1.0F, -1.0F, -1.0F};
};

} // namespace ks::scene
