#pragma once

#include "kestrel/editor-support/spine/RTTI.h"
#include "kestrel/editor-support/spine/SpineObject.h"

namespace spine {

class Interpolation;
class Skeleton;

// Deforms world-space vertices as the renderer emits them: begin once per frame, transform per
// vertex, end after the last one.
class VertexEffect : public SpineObject {
    SPINE_RTTI_DECL_BASE
public:
    VertexEffect();
    ~VertexEffect() override;
    virtual void begin(Skeleton& skeleton) = 0;
    virtual void transform(float& x, float& y) = 0;
    virtual void end() = 0;
};

// Shakes each vertex by a random offset within ±jitter per axis.
class JitterVertexEffect : public VertexEffect {
    SPINE_RTTI_DECL
public:
    JitterVertexEffect(float jitterX, float jitterY);
    void begin(Skeleton& skeleton) override;
    void transform(float& x, float& y) override;
    void end() override;

    float getJitterX() const { return _jitterX; }
    void setJitterX(float v) { _jitterX = v; }
    float getJitterY() const { return _jitterY; }
    void setJitterY(float v) { _jitterY = v; }

private:
    float _jitterX;
    float _jitterY;
};

// Turns vertices around a centre by an angle that fades out with distance.
class SwirlVertexEffect : public VertexEffect {
    SPINE_RTTI_DECL
public:
    SwirlVertexEffect(float radius, Interpolation& interpolation);
    void begin(Skeleton& skeleton) override;
    void transform(float& x, float& y) override;
    void end() override;

    float getCenterX() const { return _centerX; }
    void setCenterX(float v) { _centerX = v; }
    float getCenterY() const { return _centerY; }
    void setCenterY(float v) { _centerY = v; }
    float getRadius() const { return _radius; }
    void setRadius(float v) { _radius = v; }
    // Written in degrees, kept and read in radians.
    float getAngle() const { return _angle; }
    void setAngle(float degrees);
    float getWorldX() const { return _worldX; }
    void setWorldX(float v) { _worldX = v; }
    float getWorldY() const { return _worldY; }
    void setWorldY(float v) { _worldY = v; }

private:
    float _centerX = 0, _centerY = 0;
    float _radius;
    float _angle = 0;
    float _worldX = 0, _worldY = 0;
    Interpolation& _interpolation;
};

} // namespace spine
