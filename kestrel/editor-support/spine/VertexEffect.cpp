/*
 * Implements easing curves and the vertex effects that move world positions in place. The swirl
 * relies on begin to fix its centre before transform runs, and it takes its falloff from an
 * Interpolation.
 */
#include "kestrel/editor-support/spine/VertexEffect.h"

#include "kestrel/editor-support/spine/Interpolation.h"
#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/Skeleton.h"

#include <cmath>

namespace spine {

SPINE_RTTI_IMPL_NOPARENT(Interpolation)
SPINE_RTTI_IMPL(PowInterpolation, Interpolation)
SPINE_RTTI_IMPL(PowOutInterpolation, Interpolation)
SPINE_RTTI_IMPL_NOPARENT(VertexEffect)
SPINE_RTTI_IMPL(JitterVertexEffect, VertexEffect)
SPINE_RTTI_IMPL(SwirlVertexEffect, VertexEffect)

float Interpolation::interpolate(float start, float end, float a) {
    return std::fma(end - start, apply(a), start);
}

Interpolation::~Interpolation() = default;

float PowInterpolation::apply(float a) {
    // For power 2, 0.25 gives 0.125 and 0.75 gives 0.875. In the second half the base is negative,
    // so an even power needs the negative divisor.
    if (a <= 0.5f) return std::pow(a * 2, float(power)) * 0.5f;
    return std::pow((a - 1) * 2, float(power)) / (power % 2 == 0 ? -2.0f : 2.0f) + 1;
}

float PowOutInterpolation::apply(float a) {
    // For power 2, 0.5 gives 0.75; the sign again makes up for the negative base.
    return std::fma(std::pow(a - 1, float(power)), power % 2 == 0 ? -1.0f : 1.0f, 1.0f);
}

VertexEffect::VertexEffect() = default;
VertexEffect::~VertexEffect() = default;

JitterVertexEffect::JitterVertexEffect(float jitterX, float jitterY)
    : _jitterX(jitterX), _jitterY(jitterY) {}

void JitterVertexEffect::begin(Skeleton&) {}

void JitterVertexEffect::transform(float& x, float& y) {
    x += MathUtil::randomTriangular(-_jitterX, _jitterX);
    y += MathUtil::randomTriangular(-_jitterY, _jitterY);
}

void JitterVertexEffect::end() {}

// The interpolation is held by reference and must outlive the effect.
SwirlVertexEffect::SwirlVertexEffect(float radius, Interpolation& interpolation)
    : _radius(radius), _interpolation(interpolation) {}

void SwirlVertexEffect::setAngle(float degrees) { _angle = degrees * DEG_RAD; }

void SwirlVertexEffect::begin(Skeleton& skeleton) {
    // Overwrites whatever setWorldX and setWorldY stored.
    _worldX = skeleton.getX() + _centerX;
    _worldY = skeleton.getY() + _centerY;
}

void SwirlVertexEffect::transform(float& x, float& y) {
    const float dx = x - _worldX, dy = y - _worldY;
    const float dist = MathUtil::sqrt(dx * dx + dy * dy);
    // Passing this test implies a positive radius, so the division is defined. With radius 100 and
    // distance 25 the curve gets 0.75; at the centre it gets 1.
    if (dist < _radius) {
        const float theta = _interpolation.interpolate(0, _angle, (_radius - dist) / _radius);
        const float cs = MathUtil::cos(theta), sn = MathUtil::sin(theta);
        x = cs * dx - sn * dy + _worldX;
        y = sn * dx + cs * dy + _worldY;
    }
}

void SwirlVertexEffect::end() {}

} // namespace spine
